// The process's own memory figures from /proc/self, for the tests and
// benchmarks that bound a peak.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace uipack_test {

// A kB figure from /proc/self/status ("VmRSS:", "VmHWM:"), in bytes; 0 when
// it cannot be read.
inline uint64_t status_bytes(const char *field) {
    FILE *f = std::fopen("/proc/self/status", "r");
    if (!f)
        return 0;
    char line[256];
    uint64_t kb = 0;
    const size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, n) == 0)
            kb = std::strtoull(line + n, nullptr, 10);
    std::fclose(f);
    return kb * 1024;
}

// Resets the high-water mark VmHWM to the present resident set (clear_refs
// 5); false where the kernel does not offer that.
inline bool reset_peak() {
    FILE *f = std::fopen("/proc/self/clear_refs", "w");
    return f && std::fputs("5", f) >= 0 && std::fclose(f) == 0;
}

} // namespace uipack_test
