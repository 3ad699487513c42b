// The tool on files of 2 GiB and more (sparse, so they cost no disk space
// but take a while to read).
#include "signature/sign_keys.h"
#include "tools/tool_run.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace {

using uipack_test::run_tool;
using uipack_test::ToolRun;

class ToolLongTest : public uipack_test::TempDir {
  protected:
    void SetUp() override {
        if (std::string(UIPACK_TOOL_PATH).empty())
            GTEST_SKIP() << "the uipack tool is not built";
        TempDir::SetUp();
    }
};

// The CRC of a file just over 2 GiB is its true CRC or an error; never the
// library's 0xFFFFFFFF taken for an answer.
TEST_F(ToolLongTest, Crc32OfAFileOf2GiBOrMore) {
    const off_t size = (off_t(1) << 31) + 3;
    std::string big = path("big.bin");
    int fd = open(big.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size - 3), 0);
    ASSERT_EQ(pwrite(fd, "end", 3, size - 3), 3);
    close(fd);

    std::vector<unsigned char> zeros(1 << 20);
    uLong crc = crc32(0, Z_NULL, 0);
    for (off_t left = size - 3; left > 0; left -= off_t(zeros.size()))
        crc = crc32(crc, zeros.data(), uInt(left < off_t(zeros.size()) ? left : zeros.size()));
    crc = crc32(crc, reinterpret_cast<const Bytef *>("end"), 3);
    char expected[16];
    snprintf(expected, sizeof expected, "%08lx", crc);

    ToolRun r = run_tool({"crc32", big});
    if (r.status == 0) {
        EXPECT_EQ(r.out, std::string(expected) + "  " + big + "\n");
    } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(uipack_test::contains(r.err, "cannot compute the CRC of '" + big +
                                                     "': it is too large (2147483651 bytes)"))
            << r.err;
    }
}

// Sizes past 2 GiB are printed from 64-bit values, never wrapped to a
// negative 32-bit count.
TEST_F(ToolLongTest, VerifyTellsTheSizeOfAFileOver2GiB) {
    const uint64_t size = (uint64_t(1) << 31) + 1000;
    const std::string big = path("big.bin");
    int fd = open(big.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t(size)), 0);
    close(fd);
    const signtest::KeyFiles k = signtest::key_files()[0];
    ToolRun r = run_tool({"sign", big, "--key", k.private_key});
    ASSERT_EQ(r.status, 0) << r.err;
    r = run_tool({"verify", big, "--key", k.public_key});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "'" + big + "': signature valid (44-byte trailer, " + std::to_string(size) +
                         " bytes signed)\n");
    if (uipack_test::json_parser_found())
        uipack_test::expect_json(run_tool({"verify", "--json", big, "--key", k.public_key}), 0,
                                 {{"signed_bytes", std::to_string(size)}});
}

} // namespace
