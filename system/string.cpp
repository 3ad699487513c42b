// Strings and characters: 8-bit, NUL-terminated, case rules of the "C"
// locale whatever locale the host has set.
#include <uipack/system.h>

#include <cstring>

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
    return uint32_t(strlen(string));
}

char *QzkStrstr(const char *string, const char *substring) {
    return const_cast<char *>(strstr(string, substring));
}

// The C library's toupper/tolower follow the host's locale and are undefined
// for negative values other than EOF; these map A-Z / a-z only and pass every
// other int through.
int32_t QzkToupper(int32_t c) {
    return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c;
}

int32_t QzkTolower(int32_t c) {
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

int32_t QzkStrnicmp(const char *a, const char *b, uint32_t count) {
    return strncmp(a, b, count);
}

char *QzkStrncpy(char *destination, const char *source, uint32_t count) {
    return strncpy(destination, source, count);
}

char *QzkStrlwr(char *string) {
    uint32_t n = QzkStrlen(string);
    for (uint32_t i = 0; i < n; ++i)
        string[i] = char(QzkTolower(static_cast<signed char>(string[i])) & 0xFF);
    return string;
}

} // extern "C"
