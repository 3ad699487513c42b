// Current local time and file times. Every case fixes its time zone, so the
// results are the same on any machine.
#include <uipack/system.h>

#include "common/tempdir.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

namespace {

// Checks the current time in local time, file times read as UTC and file times written from local
// standard time. The fixture gives each test a temporary directory and restores TZ afterwards,
// because the zone belongs to the whole process and would leak into later tests. A test picks its
// zone first, then compares what the library returns with hand-built records, or what it wrote
// with the times that stat reports.
class Time : public uipack_test::TempDir {
  protected:
    void SetUp() override {
        TempDir::SetUp();
        const char *tz = getenv("TZ");
        // An unset TZ is remembered apart from an empty one, and the value is copied because a
        // later setenv may invalidate the pointer from getenv.
        had_tz_ = tz != nullptr;
        if (tz)
            saved_tz_ = tz;
    }
    void TearDown() override {
        if (had_tz_)
            setenv("TZ", saved_tz_.c_str(), 1);
        else
            unsetenv("TZ");
        // Changing the environment is not enough: localtime_r need not look at TZ again until
        // tzset has run.
        tzset();
        TempDir::TearDown();
    }
    static void zone(const char *tz) {
        setenv("TZ", tz, 1);
        tzset();
    }
    // Sets both times of p to the UTC calendar time given.
    static void set_mtime(const std::string &p, int y, int mo, int d, int h, int mi, int s) {
        struct tm tm = {};
        tm.tm_year = y - 1900;
        tm.tm_mon = mo - 1;
        tm.tm_mday = d;
        tm.tm_hour = h;
        tm.tm_min = mi;
        tm.tm_sec = s;
        struct timespec ts[2];
        // timegm reads the fields as UTC whatever zone is set, so the expected times do not depend
        // on the library or on TZ.
        ts[0].tv_sec = ts[1].tv_sec = timegm(&tm);
        ts[0].tv_nsec = ts[1].tv_nsec = 0;
        // Not following links lets a test give a link a time of its own while its target keeps
        // another.
        ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << p;
    }
    static struct stat stat_of(const std::string &p) {
        struct stat st = {};
        // stat follows links, so for a link this reports the times of the target.
        EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
        return st;
    }

  private:
    bool had_tz_ = false;
    std::string saved_tz_;
};

// Takes the fields in calendar order, while QzkTime stores the second first. The weekday stays 0
// where a test does not depend on it.
QzkTime record(int y, int mo, int d, int h, int mi, int s, int wd = 0) {
    return QzkTime{s, mi, h, d, mo, y, wd};
}

void expect_fields(const QzkTime &t, const QzkTime &want) {
    // The unary plus hands EXPECT_EQ a value instead of a reference to the member.
    EXPECT_EQ(+t.second, +want.second);
    EXPECT_EQ(+t.minute, +want.minute);
    EXPECT_EQ(+t.hour, +want.hour);
    EXPECT_EQ(+t.day, +want.day);
    EXPECT_EQ(+t.month, +want.month);
    EXPECT_EQ(+t.year, +want.year);
    EXPECT_EQ(+t.weekday, +want.weekday);
}

TEST_F(Time, RecordLayoutIsSevenLittleEndianWords) {
    static_assert(sizeof(QzkTime) == 28, "28 bytes");
    QzkTime t = record(2004, 1, 3, 14, 5, 9, 6);
    const unsigned char *b = reinterpret_cast<const unsigned char *>(&t);
    EXPECT_EQ(b[0], 9);
    // Five 4-byte fields precede the year, which puts it at offset 20. 2004 is 0x07D4, so the
    // bytes are 0xD4 and 0x07: 212 + 7 * 256.
    EXPECT_EQ(b[20] | b[21] << 8, 2004);
    EXPECT_EQ(b[24], 6);
}

TEST_F(Time, CurrentTimeIsLocal) {
    // POSIX zones count westwards: XST-5:30 is ahead of UTC and YST+9 behind it. The half hour
    // makes the minutes differ from UTC too.
    for (const char *tz : {"UTC0", "XST-5:30", "YST+9"}) {
        zone(tz);
        QzkTime t;
        // The filler makes a field that the call leaves unwritten show up as a wrong value.
        std::memset(&t, 0xEE, sizeof t);
        // Retry if the second turned over between the two readings.
        for (int attempt = 0; attempt < 5; ++attempt) {
            time_t before = time(nullptr);
            QzkGetCurrentTime(&t);
            if (time(nullptr) == before) {
                struct tm tm;
                localtime_r(&before, &tm);
                expect_fields(t, record(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                                        tm.tm_min, tm.tm_sec, tm.tm_wday));
                break;
            }
        }
    }
    QzkGetCurrentTime(nullptr); // ignored
}

TEST_F(Time, FileTimeIsTheModificationTimeInUtc) {
    const std::string f = write("f", "x");
    const std::string link = path("link");
    ASSERT_EQ(symlink("f", link.c_str()), 0);
    set_mtime(f, 2004, 1, 3, 14, 5, 9);
    set_mtime(link, 2004, 3, 1, 0, 30, 0);
    // The expected records stay the same in all three zones, which shows that no local offset
    // enters the result.
    for (const char *tz : {"UTC0", "EST5", "JST-9"}) {
        zone(tz);
        QzkTime t;
        ASSERT_EQ(QzkGetFileTime(f.c_str(), &t), 1) << tz;
        expect_fields(t, record(2004, 1, 3, 14, 5, 9, 6)); // a Saturday
        // The link itself, not its target.
        ASSERT_EQ(QzkGetFileTime(link.c_str(), &t), 1) << tz;
        expect_fields(t, record(2004, 3, 1, 0, 30, 0, 1));
    }

    QzkTime untouched;
    std::memset(&untouched, 0xAB, sizeof untouched);
    // A failed call must leave the caller's record as it was, byte for byte.
    QzkTime t = untouched;
    EXPECT_EQ(QzkGetFileTime(path("missing").c_str(), &t), 0);
    EXPECT_EQ(std::memcmp(&t, &untouched, sizeof t), 0);
    EXPECT_EQ(QzkGetFileTime(nullptr, &t), 0);
    EXPECT_EQ(QzkGetFileTime(f.c_str(), nullptr), 0);
}

TEST_F(Time, SetFileTimeReadsLocalStandardTime) {
    const std::string f = write("f", "x");
    struct Case {
        const char *tz;
        QzkTime given;
        time_t utc; // expected calendar seconds
    } cases[] = {
        // 2004-01-03 14:05:09 local at UTC+2 is 12:05:09 UTC.
        {"XST-2", record(2004, 1, 3, 14, 5, 9), 1073131509},
        {"UTC0", record(2004, 1, 3, 14, 5, 9, 99), 1073138709}, // weekday ignored
        // Daylight saving is not in effect whatever the date: summer noon
        // at CET reads as UTC+1.
        {"CET-1CEST,M3.5.0,M10.5.0/3", record(2004, 7, 1, 12, 0, 0), 1088679600},
        // 30 February 2004 is normalised to 1 March.
        {"UTC0", record(2004, 2, 30, 0, 0, 0), 1078099200},
        // One second before the epoch is a time, not a failure.
        {"UTC0", record(1969, 12, 31, 23, 59, 59), -1},
    };
    for (const Case &c : cases) {
        zone(c.tz);
        ASSERT_EQ(QzkSetFileTime(f.c_str(), &c.given), 1) << c.tz;
        struct stat st = stat_of(f);
        EXPECT_EQ(st.st_mtime, c.utc) << c.tz;
        // One call sets the access time as well as the modification time.
        EXPECT_EQ(st.st_atime, c.utc) << c.tz;
    }
}

TEST_F(Time, SetFileTimeFollowsLinksAndRoundTripsByTheOffset) {
    const std::string f = write("f", "x");
    const std::string link = path("link");
    ASSERT_EQ(symlink("f", link.c_str()), 0);
    zone("XST-3");
    QzkTime t = record(2010, 6, 15, 8, 0, 0);
    ASSERT_EQ(QzkSetFileTime(link.c_str(), &t), 1);
    // 08:00 at UTC+3 is 05:00 UTC. The time lands on the target although the call was given the
    // link.
    EXPECT_EQ(stat_of(f).st_mtime, 1276588800 - 3 * 3600);

    // Read back (UTC) and written again (local): moves by the offset.
    ASSERT_EQ(QzkGetFileTime(f.c_str(), &t), 1);
    // The 05:00 read back as UTC is now taken as local time and becomes 02:00 UTC, six hours
    // before the 08:00 first given.
    ASSERT_EQ(QzkSetFileTime(f.c_str(), &t), 1);
    EXPECT_EQ(stat_of(f).st_mtime, 1276588800 - 6 * 3600);
    // With a zero offset, reading and writing back changes nothing.
    zone("UTC0");
    ASSERT_EQ(QzkGetFileTime(f.c_str(), &t), 1);
    ASSERT_EQ(QzkSetFileTime(f.c_str(), &t), 1);
    EXPECT_EQ(stat_of(f).st_mtime, 1276588800 - 6 * 3600);
}

TEST_F(Time, UnrepresentableTimesLeaveTheFileAlone) {
    zone("UTC0");
    const std::string f = write("f", "x");
    set_mtime(f, 2004, 1, 3, 14, 5, 9);
    const QzkTime bad[] = {
        record(INT32_MIN, 1, 1, 0, 0, 0),          // year - 1900 overflows
        record(2004, INT32_MIN, 1, 0, 0, 0),       // month - 1 overflows
        record(INT32_MAX, 12, INT32_MAX, 0, 0, 0), // beyond any calendar
    };
    for (size_t i = 0; i < sizeof bad / sizeof bad[0]; ++i) {
        EXPECT_EQ(QzkSetFileTime(f.c_str(), &bad[i]), 0) << i;
        // This is still the 14:05:09 UTC that set_mtime gave the file.
        EXPECT_EQ(stat_of(f).st_mtime, 1073138709) << i;
    }
    // The record is a valid one, so the failures below come from the path or the null argument.
    QzkTime t = record(2004, 1, 1, 0, 0, 0);
    EXPECT_EQ(QzkSetFileTime(path("missing").c_str(), &t), 0);
    EXPECT_EQ(QzkSetFileTime(nullptr, &t), 0);
    EXPECT_EQ(QzkSetFileTime(f.c_str(), nullptr), 0);
}

} // namespace
