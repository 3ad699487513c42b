// The descriptor owner: the 64-bit file size, positioned reads, reading in
// pieces and the write loop that every file the library reads or writes
// goes through.
#include "system/descriptor.h"
#include "system/file_pieces.h"

#include "common/tempdir.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <thread>

namespace {

using uipack_test::Bytes;
using uipack_test::pseudo_random;

class Descriptor : public uipack_test::TempDir {};

TEST_F(Descriptor, FileSizeIsSixtyFourBitsAndOnlyForWhatHasOne) {
    // A sparse file past 4 GiB, whose size no 32-bit count holds.
    const std::string big = path("big");
    {
        const int fd = open(big.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, off_t(5) << 30), 0);
        close(fd);
    }
    uipack::sys::InputFile file(big.c_str());
    ASSERT_TRUE(file);
    EXPECT_EQ(uipack::sys::file_size(file.fd()), int64_t(5) << 30);

    // A device has no st_size and is sized by seeking.
    const int dev = open("/dev/zero", O_RDONLY);
    ASSERT_GE(dev, 0);
    EXPECT_GE(uipack::sys::file_size(dev), 0);
    close(dev);

    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    EXPECT_EQ(uipack::sys::file_size(pipe_fds[0]), -1); // a fifo has no size
    close(pipe_fds[0]);
    close(pipe_fds[1]);
}

TEST_F(Descriptor, ReadAtStopsAtTheEndAndDoesNotMoveThePosition) {
    const Bytes content = pseudo_random(1000, 3);
    uipack::sys::InputFile file(write("f", content).c_str());
    ASSERT_TRUE(file);
    uint8_t out[64];
    EXPECT_EQ(uipack::sys::read_at(file.fd(), out, sizeof out, 990), 10);
    EXPECT_EQ(Bytes(out, out + 10), Bytes(content.begin() + 990, content.end()));
    EXPECT_EQ(uipack::sys::read_at(file.fd(), out, sizeof out, 5000), 0);
    EXPECT_FALSE(uipack::sys::read_exactly_at(file.fd(), out, sizeof out, 990));
    EXPECT_TRUE(uipack::sys::read_exactly_at(file.fd(), out, sizeof out, 936));
    EXPECT_EQ(lseek(file.fd(), 0, SEEK_CUR), 0);
}

TEST_F(Descriptor, ReadPiecesFeedsEveryByteOrStopsWhenTheSinkSaysSo) {
    const Bytes content = pseudo_random(600 * 1024, 4); // several heap pieces
    for (const bool stop : {false, true}) {
        uipack::sys::InputFile file(write("f", content).c_str());
        ASSERT_TRUE(file);
        Bytes got;
        int calls = 0;
        const bool ok = uipack::sys::read_pieces(file.fd(), [&](const uint8_t *p, uint32_t n) {
            got.insert(got.end(), p, p + n);
            return !stop || ++calls < 2;
        });
        EXPECT_EQ(ok, !stop);
        if (stop) { // two pieces, the first bytes of the file
            ASSERT_LT(got.size(), content.size());
            EXPECT_EQ(Bytes(content.begin(), content.begin() + got.size()), got);
        } else {
            EXPECT_EQ(got, content);
        }
    }
}

TEST_F(Descriptor, WriteAllLoopsOverShortWritesAndTellsWhyItFails) {
    // A pipe takes a write larger than its buffer only part by part.
    const Bytes content = pseudo_random(1 << 20, 5);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    Bytes got;
    std::thread reader([&] {
        uint8_t buf[4096];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0)
            got.insert(got.end(), buf, buf + n);
    });
    EXPECT_TRUE(uipack::sys::write_all(fds[1], content.data(), content.size()));
    close(fds[1]);
    reader.join();
    close(fds[0]);
    EXPECT_EQ(got, content);

    const int full = open("/dev/full", O_WRONLY);
    if (full < 0)
        GTEST_SKIP() << "no /dev/full here";
    errno = 0;
    EXPECT_FALSE(uipack::sys::write_all(full, content.data(), 100));
    EXPECT_EQ(errno, ENOSPC);
    close(full);
}

} // namespace
