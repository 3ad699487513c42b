// Current local time and file times in the 28-byte QzkTime record, read and
// written byte by byte.
#include <uipack/system.h>

#include "system/byte_order.h"
#include "system/inner.h"

#include <sys/stat.h>
#include <time.h>
#include <utime.h>

#include <climits>
#include <cstddef>
#include <cstdint>

static_assert(sizeof(QzkTime) == 28, "QzkTime is seven packed 32-bit fields");
static_assert(offsetof(QzkTime, second) == 0 && offsetof(QzkTime, minute) == 4 &&
                  offsetof(QzkTime, hour) == 8 && offsetof(QzkTime, day) == 12 &&
                  offsetof(QzkTime, month) == 16 && offsetof(QzkTime, year) == 20 &&
                  offsetof(QzkTime, weekday) == 24,
              "QzkTime field order");
static_assert(alignof(QzkTime) == 1, "QzkTime needs no alignment");

extern "C" {
// Statically initialised, so it exists before any call and never needs an
// init call or a guard.
UIPACK_API pthread_mutex_t mLock = PTHREAD_MUTEX_INITIALIZER;
}

namespace uipack::sys {
namespace {

// Field i of the record, as the byte offset 4 * i.
enum Field { Second, Minute, Hour, Day, Month, Year, Weekday };

void put32(QzkTime *record, Field f, int32_t v) {
    store32(reinterpret_cast<uint8_t *>(record) + 4 * f, uint32_t(v));
}

int32_t get32(const QzkTime *record, Field f) {
    return int32_t(load32(reinterpret_cast<const uint8_t *>(record) + 4 * f));
}

// v + delta as an int, or false when it does not fit (a year of INT32_MIN
// cannot become a tm_year).
bool shifted(int32_t v, int64_t delta, int &out) {
    int64_t r = int64_t(v) + delta;
    if (r < INT_MIN || r > INT_MAX)
        return false;
    out = int(r);
    return true;
}

// RAII hold of mLock.
class TimeLock {
  public:
    TimeLock() { pthread_mutex_lock(&mLock); }
    ~TimeLock() { pthread_mutex_unlock(&mLock); }
    TimeLock(const TimeLock &) = delete;
    TimeLock &operator=(const TimeLock &) = delete;
};

// Writes the seven fields of tm (month plus 1, year plus 1900), each
// little-endian.
void time_store(QzkTime *record, const struct tm &tm) {
    put32(record, Second, tm.tm_sec);
    put32(record, Minute, tm.tm_min);
    put32(record, Hour, tm.tm_hour);
    put32(record, Day, tm.tm_mday);
    put32(record, Month, int32_t(uint32_t(tm.tm_mon) + 1));
    put32(record, Year, int32_t(uint32_t(tm.tm_year) + 1900));
    put32(record, Weekday, tm.tm_wday);
}

} // namespace

void current_time(QzkTime *record) {
    time_t now = time(nullptr);
    if (now == time_t(-1))
        return;
    struct tm tm;
    bool converted;
    {
        // The re-entrant conversion, still under the lock: it keeps the
        // documented serialisation while never touching the C library's
        // shared result, which other code may convert into under a lock of
        // its own.
        TimeLock hold;
        converted = localtime_r(&now, &tm) != nullptr;
    }
    if (converted)
        time_store(record, tm);
}

int16_t file_time(const char *path, QzkTime *record) {
    if (!path || !record)
        return 0;
    struct stat st;
    if (lstat(path, &st) != 0)
        return 0;
    struct tm tm;
    if (!gmtime_r(&st.st_mtime, &tm))
        return 0;
    time_store(record, tm);
    return 1;
}

int16_t set_file_time(const char *path, const QzkTime *record) {
    if (!path || !record)
        return 0;
    struct tm tm = {};
    tm.tm_sec = get32(record, Second);
    tm.tm_min = get32(record, Minute);
    tm.tm_hour = get32(record, Hour);
    tm.tm_mday = get32(record, Day);
    if (!shifted(get32(record, Month), -1, tm.tm_mon) ||
        !shifted(get32(record, Year), -1900, tm.tm_year))
        return 0;
    tm.tm_isdst = 0;
    // mktime sets tm_wday only on success, so a -1 that is a real time (one
    // second before the epoch) is told apart from a failure.
    tm.tm_wday = -1;
    time_t t = mktime(&tm);
    if (t == time_t(-1) && tm.tm_wday == -1)
        return 0;
    struct utimbuf times = {t, t};
    return utime(path, &times) == 0 ? 1 : 0;
}

} // namespace uipack::sys

using namespace uipack::sys;

extern "C" {

UIPACK_API void QzkGetCurrentTime(QzkTime *record) {
    if (!record)
        return;
    current_time(record);
}

UIPACK_API int16_t QzkGetFileTime(const char *path, QzkTime *record) {
    return file_time(path, record);
}

UIPACK_API int16_t QzkSetFileTime(const char *path, const QzkTime *record) {
    return set_file_time(path, record);
}

} // extern "C"
