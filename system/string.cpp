// Strings and characters: 8-bit, NUL-terminated, case rules of the "C"
// locale whatever locale the host has set.
#include "system/inner.h"

#include <cstring>

namespace uipack::sys {

uint32_t string_length(const char *string) {
    return uint32_t(strlen(string));
}

// The C library's tolower follows the host's locale and is undefined for
// negative values other than EOF; this maps A-Z only and passes every other
// int through.
int32_t to_lower(int32_t c) {
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

int32_t compare_prefix(const char *a, const char *b, uint32_t count) {
    return strncmp(a, b, count);
}

} // namespace uipack::sys

using namespace uipack::sys;

extern "C" {

char *QzkStrcat(char *destination, const char *source) {
    return strcat(destination, source);
}

char *QzkStrchr(const char *string, int16_t c) {
    return const_cast<char *>(strchr(string, c & 0xFF));
}

int32_t QzkStrcmp(const char *a, const char *b) {
    return strcmp(a, b);
}

char *QzkStrcpy(char *destination, const char *source) {
    return strcpy(destination, source);
}

uint32_t QzkStrlen(const char *string) {
    return string_length(string);
}

char *QzkStrstr(const char *string, const char *substring) {
    return const_cast<char *>(strstr(string, substring));
}

// Like to_lower, in the "C" locale whatever the host's: a-z only, every
// other int passed through.
int32_t QzkToupper(int32_t c) {
    return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c;
}

int32_t QzkTolower(int32_t c) {
    return to_lower(c);
}

int32_t QzkStrnicmp(const char *a, const char *b, uint32_t count) {
    return compare_prefix(a, b, count);
}

char *QzkStrncpy(char *destination, const char *source, uint32_t count) {
    return strncpy(destination, source, count);
}

char *QzkStrlwr(char *string) {
    uint32_t n = string_length(string);
    for (uint32_t i = 0; i < n; ++i)
        string[i] = char(to_lower(static_cast<signed char>(string[i])) & 0xFF);
    return string;
}

} // extern "C"
