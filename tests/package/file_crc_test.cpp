// The CRC-32 of a file: files around the eight-byte step of the table code
// and the sizes of the read pieces (4 KiB on the stack for short files,
// 256 KiB otherwise) against zlib, and the error value for what cannot be
// opened or read.
#include "common/tempdir.h"
#include "package/file_crc.h"

#include <uipack/package.h>

#include <zlib.h>

#include <cerrno>

namespace {

using uipack_test::Bytes;

class FileCrc : public uipack_test::TempDir {};

TEST_F(FileCrc, FilesAgainstZlib) {
    for (size_t n :
         {0, 1, 7, 8, 9, 1000, 4095, 4096, 4097, 65537, 262143, 262144, 262145, 3 * 262144 + 100}) {
        Bytes data = uipack_test::pseudo_random(n, n + 1);
        const std::string file = write("f" + std::to_string(n), data);
        const uint32_t expected = uint32_t(crc32(0, data.data(), uInt(n)));
        EXPECT_EQ(QzMakeCRC32External(file.c_str()), expected) << n;
        EXPECT_EQ(QzMakeCRC32(file.c_str()), expected) << n;
    }
    EXPECT_EQ(QzMakeCRC32External(write("digits", std::string("123456789")).c_str()), 0xCBF43926u);
}

// A directory opens but every read of it fails.
TEST_F(FileCrc, WhatCannotBeReadGivesAllOnes) {
    EXPECT_EQ(QzMakeCRC32External(path("missing").c_str()), 0xFFFFFFFFu);
    EXPECT_EQ(QzMakeCRC32External(dir().c_str()), 0xFFFFFFFFu);
    EXPECT_EQ(QzMakeCRC32(nullptr), 0xFFFFFFFFu);
}

// Inside the library the failure is told apart from the CRC: its errno is the
// answer, and all ones is a CRC like any other.
TEST_F(FileCrc, TheInternalCallGivesTheReason) {
    uint32_t crc = 7;
    bool opened = true;
    EXPECT_EQ(uipack::package::file_crc(path("missing").c_str(), &crc, &opened), ENOENT);
    EXPECT_FALSE(opened);
    EXPECT_EQ(uipack::package::file_crc(dir().c_str(), &crc, &opened), EISDIR);
    EXPECT_TRUE(opened);
    EXPECT_EQ(uipack::package::file_crc(nullptr, &crc), EINVAL);
    EXPECT_EQ(crc, 7u);
    EXPECT_EQ(uipack::package::file_crc(write("ones", Bytes(4, 0xFF)).c_str(), &crc), 0);
    EXPECT_EQ(crc, 0xFFFFFFFFu);
}

} // namespace
