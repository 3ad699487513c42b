// The two pieces of process-wide state of the system layer under several
// threads at once: mLock in QzkGetCurrentTime and the counter of temporary
// names. Also run under ThreadSanitizer.
#include <uipack/system.h>

#include <gtest/gtest.h>

#include <pthread.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Drives each piece of process-wide state from eight threads at once and judges the result on the
// main thread after the joins. The time test accepts a record only when it equals the local time
// of a second between two clock readings taken around the call. The name test gives each thread
// its own list and merges the lists into a set, where a repeated name shows as a missing element.
class SharedState : public ::testing::Test {};

bool agrees(const QzkTime &t, time_t when) {
    // localtime_r fills a local buffer; localtime would share one static result between the
    // threads.
    struct tm tm;
    localtime_r(&when, &tm);
    return t.second == tm.tm_sec && t.minute == tm.tm_min && t.hour == tm.tm_hour &&
           t.day == tm.tm_mday && t.month == tm.tm_mon + 1 && t.year == tm.tm_year + 1900 &&
           t.weekday == tm.tm_wday;
}

TEST_F(SharedState, ConcurrentTimeReadersGetWholeRecords) {
    // The zone is set before the first thread starts, because setenv must not run while other
    // threads may read the environment.
    setenv("TZ", "XST-5:30", 1);
    tzset();
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&mismatches] {
            for (int round = 0; round < 2000; ++round) {
                const time_t before = time(nullptr);
                QzkTime t;
                QzkGetCurrentTime(&t);
                const time_t after = time(nullptr);
                bool ok = false;
                // The second can turn over during the call, so each second from before to after is
                // tried.
                for (time_t w = before; w <= after && !ok; ++w)
                    ok = agrees(t, w);
                if (!ok)
                    ++mismatches;
            }
        });
    }
    // A host may take the exported lock for conversions of its own meanwhile.
    for (int i = 0; i < 200; ++i) {
        pthread_mutex_lock(&mLock);
        const time_t now = time(nullptr);
        struct tm tm;
        localtime_r(&now, &tm);
        pthread_mutex_unlock(&mLock);
    }
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST_F(SharedState, TemporaryNamesFromManyThreadsAreDistinct) {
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
        // A refused name leaves its list short, which keeps failure apart from repetition.
        EXPECT_EQ(list.size(), size_t(per_thread));
        distinct.insert(list.begin(), list.end());
    }
    EXPECT_EQ(distinct.size(), size_t(threads * per_thread));
}

} // namespace
