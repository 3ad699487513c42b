// QzkGetCurrentTime from several threads at once: every record is whole and
// agrees with the time read around it. Also run under ThreadSanitizer.
#include <uipack/system.h>

#include <gtest/gtest.h>

#include <pthread.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

std::atomic<int> mismatches{0};

bool agrees(const QzkTime &t, time_t when) {
    struct tm tm;
    localtime_r(&when, &tm);
    return t.second == tm.tm_sec && t.minute == tm.tm_min && t.hour == tm.tm_hour &&
           t.day == tm.tm_mday && t.month == tm.tm_mon + 1 && t.year == tm.tm_year + 1900 &&
           t.weekday == tm.tm_wday;
}

void reader(int rounds) {
    for (int i = 0; i < rounds; ++i) {
        time_t before = time(nullptr);
        QzkTime t;
        QzkGetCurrentTime(&t);
        time_t after = time(nullptr);
        bool ok = false;
        for (time_t w = before; w <= after && !ok; ++w)
            ok = agrees(t, w);
        if (!ok)
            ++mismatches;
    }
}

TEST(TimeThreads, ConcurrentReadersGetWholeRecords) {
    setenv("TZ", "XST-5:30", 1);
    tzset();
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back(reader, 2000);
    // A host may take the exported lock for its own conversions meanwhile.
    for (int i = 0; i < 200; ++i) {
        pthread_mutex_lock(&mLock);
        time_t now = time(nullptr);
        struct tm tm;
        localtime_r(&now, &tm);
        pthread_mutex_unlock(&mLock);
    }
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(mismatches.load(), 0);
}

} // namespace
