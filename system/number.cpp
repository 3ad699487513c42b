// Digit strings of base 2 to 16 to numbers, and the digit classifiers.
#include <uipack/system.h>

namespace {

constexpr int32_t MinBase = 2, MaxBase = 16;

// Value of a hexadecimal digit in either case, or -1.
constexpr int digit(char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                  : -1;
}

static_assert(digit('0') == 0 && digit('9') == 9 && digit('c') == 12 && digit('F') == 15 &&
                  digit('g') == -1 && digit(' ') == -1,
              "hexadecimal digits");

} // namespace

extern "C" {

UIPACK_API int32_t QZHexChar2Num(char c) {
    const int v = digit(c);
    return v < 0 ? 0 : v;
}

UIPACK_API int32_t QZIsNumeralChar(char c, int32_t base) {
    if (base < MinBase || base > MaxBase)
        return 0;
    const int v = digit(c);
    return v >= 0 && v < base ? 1 : 0;
}

UIPACK_API double QZStr2NumA(const char *s, int32_t base) {
    if (!s || base < MinBase || base > MaxBase)
        return 0.0;
    const bool negative = *s == '-';
    if (*s == '-' || *s == '+')
        ++s;
    double value = 0.0;
    for (int v; *s && (v = digit(*s)) >= 0 && v < base; ++s)
        value = value * base + v;
    // Negation flips the sign bit, so "-0" gives -0.0.
    return negative ? -value : value;
}

} // extern "C"
