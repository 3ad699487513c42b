// Standard input and output for host programs.
#include <uipack/system.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>

namespace {

// Counts above the 16-bit result saturate instead of wrapping negative,
// which would read as an error.
int16_t count16(int n) {
    return n < 0 ? int16_t(-1) : n > INT16_MAX ? INT16_MAX : int16_t(n);
}

constexpr size_t PrintBufferSize = 512;

} // namespace

extern "C" {

UIPACK_API int16_t QzkGetChar(void) {
    const int c = std::getchar();
    return c == EOF ? int16_t(-1) : int16_t(c & 0xFF);
}

UIPACK_API int16_t QzkPrintf(const char *format, ...) {
    if (!format)
        return -1;
    char buffer[PrintBufferSize];
    va_list args;
    va_start(args, format);
    // Bounded: text of 512 characters or more is cut to the first 511.
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0)
        return -1;
    return count16(std::printf("%s", buffer));
}

UIPACK_API int16_t QzkSPrintf(char *buffer, const char *format, ...) {
    if (!buffer || !format)
        return -1;
    va_list args;
    va_start(args, format);
    // The interface carries no capacity: the caller sizes buffer for the
    // whole text.
    const int n = std::vsprintf(buffer, format, args);
    va_end(args);
    return count16(n);
}

} // extern "C"
