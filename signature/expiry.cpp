// Expiry dates: the "YYYY-MM-DD" text, its conversion to local midnight, and
// the checks whether a key has expired.
#include "signature/keys.h"

#include <time.h>

// Dates after 2038 need a 64-bit time_t; 32-bit hosts get one from the
// build (_TIME_BITS=64).
static_assert(sizeof(time_t) == 8, "64-bit time_t");

namespace uipack::keys {
namespace {

// Decimal value of the n digits at s (already checked to be digits).
int digits_value(const char *s, int n) {
    int v = 0;
    for (int i = 0; i < n; ++i)
        v = v * 10 + (s[i] - '0');
    return v;
}

// Whether the loaded key holds a time that has not come yet: 1 or 0, -4
// when the clock cannot be read, -5 when the key object cannot be released.
int32_t expiry_test(KeyObjectGuard &key) {
    const time_t now = time(nullptr);
    const int32_t answer = now == time_t(-1) ? -4 : expiry_answer(key.get()->ED, int64_t(now));
    return key.release() ? answer : -5;
}

} // namespace

bool date_fields(const char *text, int *year, int *month, int *day) {
    static constexpr char kTemplate[] = "YYYY-MM-DD";
    if (text == nullptr)
        return false;
    for (size_t i = 0;; ++i) {
        const char t = kTemplate[i], c = text[i];
        if (t == '\0') {
            if (c != '\0')
                return false;
            break;
        }
        if (t == '-' ? c != '-' : (c < '0' || c > '9'))
            return false;
    }
    *year = digits_value(text, 4);
    *month = digits_value(text + 5, 2);
    *day = digits_value(text + 8, 2);
    return true;
}

uint64_t expiry_from_date(const char *text) {
    int year = 0, month = 0, day = 0;
    if (!date_fields(text, &year, &month, &day))
        return 0;
    struct tm tm = {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_isdst = 0; // read as standard time
    const time_t t = mktime(&tm);
    if (t == time_t(-1) || int64_t(t) <= 0)
        return 0;
    return uint64_t(int64_t(t));
}

int32_t expiry_answer(uint64_t ed, int64_t now) {
    if (ed >> 63)
        return 0;
    // As unsigned 64-bit numbers: a clock before 1970 widens to 2^63 or
    // more and so lies after every ED that passed the test above.
    return ed > uint64_t(now) ? 1 : 0;
}

namespace {

// CheckExpirationDate and QzCheckExpirationDate, with their results.
int32_t file_expiry(const char *path) {
    if (path == nullptr)
        return -1;
    KeyObjectGuard key;
    if (key.get() == nullptr)
        return -2;
    if (read_key_file(path, KCDSA_PUBLIC_KEY, key.get()) != kOk)
        return -3;
    return expiry_test(key);
}

// CheckExpirationDateM and QzCheckExpirationDateM, with their results.
int32_t record_expiry(const KCDSA_KeyData *data) {
    if (data == nullptr)
        return -1;
    KeyObjectGuard key;
    if (key.get() == nullptr)
        return -2;
    if (data->keyKind > 1)
        return -4;
    const uint32_t kind = data->keyKind == 0 ? KCDSA_PRIVATE_KEY : KCDSA_PUBLIC_KEY;
    if (read_key_record(data, kind, key.get()) != kOk)
        return -3;
    return expiry_test(key);
}

} // namespace

} // namespace uipack::keys

using namespace uipack::keys;

extern "C" {

int32_t CheckExpirationDate(const char *path) {
    return file_expiry(path);
}

int32_t CheckExpirationDateM(const KCDSA_KeyData *data) {
    return record_expiry(data);
}

int32_t QzCheckExpirationDate(const char *path) {
    return file_expiry(path);
}

int32_t QzCheckExpirationDateM(const KCDSA_KeyData *data) {
    return record_expiry(data);
}

} // extern "C"
