// The CRC-32 of a file of more than 2 GiB, whose length no 32-bit count
// holds: a sparse file of zeros with a few bytes at its end, against zlib.
#include "common/tempdir.h"

#include <uipack/package.h>

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

namespace {

class FileCrcLong : public uipack_test::TempDir {};

TEST_F(FileCrcLong, FileLargerThanTwoGiB) {
    const off_t zeros = (off_t(1) << 31) + 4096;
    const char tail[] = "the end of a large file";
    const std::string file = path("large");
    const int fd = open(file.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, tail, sizeof tail, zeros), ssize_t(sizeof tail));
    close(fd);

    std::vector<uint8_t> block(size_t(1) << 20);
    uLong expected = crc32(0, nullptr, 0);
    for (off_t at = 0; at < zeros; at += off_t(block.size()))
        expected = crc32(expected, block.data(), uInt(std::min<off_t>(zeros - at, block.size())));
    expected = crc32(expected, reinterpret_cast<const Bytef *>(tail), sizeof tail);
    EXPECT_EQ(QzMakeCRC32External(file.c_str()), uint32_t(expected));
}

} // namespace
