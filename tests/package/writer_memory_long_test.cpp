// The writer's memory does not grow with the source: packing a source of
// 1 GiB - 1 byte raises the peak resident set by no more than 16 MiB plus
// 4 MiB per compressing thread.
#include "common/proc_status.h"
#include "common/tempdir.h"

#include <uipack/package.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

using uipack_test::pseudo_random;

class WriterMemory : public uipack_test::TempDir {};

TEST_F(WriterMemory, PeakDoesNotGrowWithTheSource) {
    constexpr uint64_t kSize = (1ull << 30) - 1;
    const std::string src = path("big.bin"), pkg = path("big.uip");
    // Mostly holes, with a stretch of noise every 64 MiB.
    const int fd = open(src.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t(kSize)), 0);
    const uipack_test::Bytes noise = pseudo_random(1u << 20, 8);
    for (uint64_t at = 0; at + noise.size() < kSize; at += 64u << 20)
        ASSERT_EQ(pwrite(fd, noise.data(), noise.size(), off_t(at)), ssize_t(noise.size()));
    close(fd);

    for (const unsigned threads : {1u, 8u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        const pid_t child = fork();
        if (child == 0) {
            setenv("UIPACK_THREADS", std::to_string(threads).c_str(), 1);
            if (!uipack_test::reset_peak())
                _exit(2);
            const uint64_t base = uipack_test::status_bytes("VmRSS:");
            const bool ok = QzCompress(src.c_str(), pkg.c_str()) == 1;
            const uint64_t growth = ok ? uipack_test::status_bytes("VmHWM:") - base : 0;
            _exit(::write(report[1], &growth, sizeof growth) == sizeof growth && ok ? 0 : 1);
        }
        close(report[1]);
        uint64_t growth = 0;
        const bool got = read(report[0], &growth, sizeof growth) == sizeof growth;
        close(report[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 2)
            GTEST_SKIP() << "the peak cannot be reset (no /proc/self/clear_refs)";
        ASSERT_TRUE(got && WEXITSTATUS(status) == 0) << "the pack failed";
        std::printf("%u threads: peak growth %llu KiB\n", threads,
                    static_cast<unsigned long long>(growth / 1024));
        EXPECT_LE(growth, (16u << 20) + threads * (4u << 20)) << growth / 1024 << " KiB";
        ASSERT_EQ(QzIsQzcFile(pkg.c_str()), 1);
        unlink(pkg.c_str());
    }
}

} // namespace
