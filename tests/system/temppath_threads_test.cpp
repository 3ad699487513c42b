// Temporary names built on several threads at once never repeat. Also run
// under ThreadSanitizer.
#include <uipack/system.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Eight threads each build 2000 names from the same path and number inside one process, so only
// the clock and the counter can tell the names apart. Each thread fills its own list, and the set
// merged after the joins must hold all 16000.
TEST(TempPathThreads, NamesFromManyThreadsAreDistinct) {
    constexpr int threads = 8, per_thread = 2000;
    std::vector<std::vector<std::string>> names(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&names, t] {
            char out[256];
            for (int i = 0; i < per_thread; ++i) {
                if (QzkGetPathTempFile("/var/tmp/target", 5, out, sizeof out) == 1)
                    names[t].push_back(out);
            }
        });
    }
    for (std::thread &w : workers)
        w.join();
    std::set<std::string> distinct;
    for (const auto &list : names) {
        EXPECT_EQ(list.size(), size_t(per_thread));
        distinct.insert(list.begin(), list.end());
    }
    EXPECT_EQ(distinct.size(), size_t(threads * per_thread));
}

} // namespace
