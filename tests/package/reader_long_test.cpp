// Packages larger than the address space the reader is given: restored and
// queried in a child process whose RLIMIT_AS lies far below the package's
// size, so that a reader holding the package (or the content) in memory
// fails outright.
#include "common/tempdir.h"
#include "package/big_package.h"

#include <uipack/package.h>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace {

constexpr uint64_t kSize = 512ull << 20;
// Address space the child may add to what it has mapped when it starts.
constexpr uint64_t kHeadroom = 48ull << 20;

// Bytes of address space this process has mapped now.
uint64_t mapped_now() {
    unsigned long pages = 0;
    FILE *f = fopen("/proc/self/statm", "r");
    if (f) {
        if (fscanf(f, "%lu", &pages) != 1)
            pages = 0;
        fclose(f);
    }
    return uint64_t(pages) * uint64_t(sysconf(_SC_PAGESIZE));
}

// The child's exit status when the limit cannot be set: an emulator such as
// qemu-user maps far more than the package's size before main runs.
constexpr int kCannotLimit = 100;

// Runs fn in a child process limited to its current mappings plus
// kHeadroom; fn's result (0 to 255) is the child's exit status.
template <class F> int limited(F fn) {
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const uint64_t limit = mapped_now() + kHeadroom;
        rlimit r = {rlim_t(limit), rlim_t(limit)};
        if (limit >= kSize / 2 || setrlimit(RLIMIT_AS, &r) != 0)
            _exit(kCannotLimit);
        _exit(fn());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

class BigPackage : public uipack_test::TempDir {};

TEST_F(BigPackage, RestoresAndAnswersUnderAnAddressSpaceLimit) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer runtime needs more address space than the limit leaves";
#endif
    const int probe = limited([] { return 0; });
    if (probe == kCannotLimit)
        GTEST_SKIP() << "the address-space limit cannot be set below the package's size here "
                        "(this process maps too much, as under an emulator)";
    ASSERT_EQ(probe, 0);
    for (const bool stored : {true, false}) {
        SCOPED_TRACE(stored ? "stored" : "deflated");
        const std::string pkg = path("big.uip"), out = path("big.bin");
        ASSERT_TRUE(bigpkg::write_package(pkg, "big.bin", kSize, !stored, stored));
        EXPECT_EQ(limited([&] { return int(QzUncompress(pkg.c_str(), out.c_str())); }), 1);
        EXPECT_TRUE(bigpkg::holds_content(out, kSize, !stored));
        EXPECT_EQ(limited([&] {
                      char name[64];
                      return QzIsQzcFile(pkg.c_str()) == 1 &&
                             QzGetUncompressedFileSize(pkg.c_str()) == int32_t(kSize) &&
                             QzGetUncompressedFileName(pkg.c_str(), name, 63) == 1 &&
                             std::string(name) == "big.bin";
                  }),
                  1);
        ASSERT_EQ(unlink(out.c_str()), 0);
        ASSERT_EQ(unlink(pkg.c_str()), 0);
    }
}

} // namespace
