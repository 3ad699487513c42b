// A package of 1 GiB content restored from a pipe: the process's peak
// resident memory grows by no more than 8 MiB on the way.
#include "big_package.h"
#include "common/tempdir.h"

#include <uipack/stream.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr uint64_t kSize = 0x3FFFFFFF; // the largest content: 1 GiB - 1
constexpr uint64_t kGrowth = 8u << 20;

// A field of /proc/self/status in bytes, or 0.
uint64_t status_bytes(const char *field) {
    FILE *f = fopen("/proc/self/status", "r");
    if (!f)
        return 0;
    char line[256];
    unsigned long long kib = 0;
    const size_t n = strlen(field);
    while (fgets(line, sizeof line, f))
        if (strncmp(line, field, n) == 0 && line[n] == ':')
            sscanf(line + n + 1, "%llu", &kib);
    fclose(f);
    return uint64_t(kib) * 1024;
}

// Resets the peak resident size to the current one.
bool reset_peak() {
    const int fd = open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    const bool done = fd >= 0 && write(fd, "5", 1) == 1;
    if (fd >= 0)
        close(fd);
    return done;
}

class StreamLong : public uipack_test::TempDir {};

TEST_F(StreamLong, OneGibibyteThroughAPipeInConstantMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer runtime's own memory use hides the reader's";
#endif
    const std::string pkg = path("big.uip"), out = path("big.bin");
    ASSERT_TRUE(bigpkg::write_package(pkg, "big.bin", kSize, true, false));
    if (!reset_peak() || status_bytes("VmHWM") == 0)
        GTEST_SKIP() << "the peak resident size cannot be reset or read here";

    // cat feeds the pipe from a process of its own, so that only the reader
    // counts here.
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    char cat[] = "cat", *argv[] = {cat, const_cast<char *>(pkg.c_str()), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawnp(&pid, "cat", &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);

    ASSERT_TRUE(reset_peak());
    const uint64_t before = status_bytes("VmRSS");
    EXPECT_EQ(QzUnpackStream(fds[0], out.c_str(), nullptr, 0, nullptr, 0, nullptr, nullptr), 1);
    const uint64_t peak = status_bytes("VmHWM");
    close(fds[0]);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_LE(peak - before, kGrowth) << "peak " << peak << ", before " << before;
    printf("peak resident growth streaming 1 GiB: %llu KiB\n",
           (unsigned long long)((peak - before) / 1024));
    EXPECT_TRUE(bigpkg::holds_content(out, kSize, true));
}

} // namespace
