// The attached-signature trailer below the signing functions: the two size
// readers, the append that leaves a file whole or as it was, and the file
// digest read in large pieces.
#include "common/tempdir.h"
#include "package/fixture.h"
#include "signature/file_digest.h"
#include "signature/trailer.h"

#include <uipack/digest.h>
#include <uipack/signature.h>
#include <uipack/system.h>

#include <gtest/gtest.h>

namespace {

using uipack_test::Bytes;
using uipack_test::pseudo_random;
using uipack_test::read_file;

class Trailer : public uipack_test::TempDir {};

Bytes ending_in(uint32_t field, size_t before = 10) {
    Bytes b = pseudo_random(before, 7);
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(field >> (8 * i)));
    return b;
}

TEST_F(Trailer, SizeReadersAgreeOnTheLastFourBytes) {
    struct Case {
        uint32_t field;
        int32_t file, mem;
    } cases[] = {
        {40, 44, 44},         {52, 56, 56},         {0, 4, 4}, {0x7FFFFFFB, 0x7FFFFFFF, 0x7FFFFFFF},
        {0x7FFFFFFC, -6, -2}, // L + 4 no longer a 32-bit size
        {0x80000000, -6, -2}, {0xFFFFFFFF, -6, -2},
    };
    for (const Case &c : cases) {
        for (size_t before : {size_t(0), size_t(1000)}) {
            const Bytes b = ending_in(c.field, before);
            const std::string f = write("f", b);
            EXPECT_EQ(QZGetSizeAttachedSigFile(f.c_str()), c.file) << c.field;
            EXPECT_EQ(QZGetSizeAttachedSigMem(b.data(), uint32_t(b.size())), c.mem) << c.field;
        }
    }
}

TEST_F(Trailer, SizeReadersRefuseWhatHoldsNoLengthField) {
    EXPECT_EQ(QZGetSizeAttachedSigFile(nullptr), -1);
    EXPECT_EQ(QZGetSizeAttachedSigFile(path("missing").c_str()), -3);
    EXPECT_EQ(QZGetSizeAttachedSigFile(write("three", Bytes{1, 2, 3}).c_str()), -4);
    EXPECT_EQ(QZGetSizeAttachedSigFile(write("empty", Bytes{}).c_str()), -4);
    EXPECT_EQ(QZGetSizeAttachedSigFile(dir().c_str()), -5); // a directory cannot be read
    const uint8_t b[4] = {40, 0, 0, 0};
    EXPECT_EQ(QZGetSizeAttachedSigMem(nullptr, 4), -1);
    EXPECT_EQ(QZGetSizeAttachedSigMem(b, 3), -1);
    EXPECT_EQ(QZGetSizeAttachedSigMem(b, 4), 44);
}

TEST_F(Trailer, AppendAddsSignatureAndLittleEndianLength) {
    const Bytes content = pseudo_random(300, 3);
    const std::string f = write("f", content);
    const Bytes sig = pseudo_random(52, 4);
    ASSERT_TRUE(uipack::signature::append_trailer(f.c_str(), sig.data(), 52));
    Bytes expected = content;
    expected.insert(expected.end(), sig.begin(), sig.end());
    expected.insert(expected.end(), {52, 0, 0, 0});
    EXPECT_EQ(read_file(f), expected);
    EXPECT_EQ(QZGetSizeAttachedSigFile(f.c_str()), 56);
    EXPECT_FALSE(uipack::signature::append_trailer(path("missing").c_str(), sig.data(), 52));
    EXPECT_FALSE(uipack_test::exists(path("missing")));
}

// A write that fails part way (the file may not grow past its limit) takes
// the partial trailer back off: the file is byte for byte what it was.
TEST_F(Trailer, FailedAppendLeavesTheFileAsItWas) {
    const Bytes content = pseudo_random(4096, 5);
    const Bytes sig = pseudo_random(40, 6);
    for (rlim_t room : {rlim_t(0), rlim_t(1), rlim_t(20), rlim_t(43)}) {
        const std::string f = write("f", content);
        const bool ok = pkgtest::with_file_size_limit(content.size() + room, [&] {
            return uipack::signature::append_trailer(f.c_str(), sig.data(), 40);
        });
        EXPECT_FALSE(ok) << room;
        EXPECT_EQ(read_file(f), content) << room;
    }
}

TEST_F(Trailer, FileDigestIsTheDigestOfTheBytes) {
    using uipack::signature::digest_file;
    using uipack::signature::kToEnd;
    const Bytes data = pseudo_random(600 * 1024 + 77, 9);
    const std::string f = write("f", data);
    // Around the 1024-byte reads of old and the 256 KiB pieces of now.
    for (size_t n :
         {size_t(0), size_t(1), size_t(1023), size_t(1024), size_t(1025), size_t(256 * 1024 - 1),
          size_t(256 * 1024), size_t(256 * 1024 + 1), data.size()}) {
        uint8_t want[20], got[20], whole[20];
        HAS160_Context c;
        HAS160_Init(&c);
        HAS160_Update(&c, data.data(), uint32_t(n));
        HAS160_Final(&c, want);
        const int32_t fd = QzkOpenFile(f.c_str(), QZK_OPEN_READ, 0);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(digest_file(fd, n, got)) << n;
        QzkCloseFile(fd);
        EXPECT_EQ(Bytes(want, want + 20), Bytes(got, got + 20)) << n;

        const std::string g = write("g", Bytes(data.begin(), data.begin() + n));
        const int32_t gd = QzkOpenFile(g.c_str(), QZK_OPEN_READ, 0);
        ASSERT_TRUE(digest_file(gd, kToEnd, whole)) << n;
        QzkCloseFile(gd);
        EXPECT_EQ(Bytes(want, want + 20), Bytes(whole, whole + 20)) << n;
    }
    // A file shorter than the length asked for gives no digest.
    uint8_t d[20];
    const int32_t fd = QzkOpenFile(f.c_str(), QZK_OPEN_READ, 0);
    EXPECT_FALSE(digest_file(fd, data.size() + 1, d));
    QzkCloseFile(fd);
}

} // namespace
