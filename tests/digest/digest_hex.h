// Hexadecimal digests, free of the test framework so that the benchmarks
// can check their digests with the same code as the tests.
#pragma once

#include "digest/inner.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace digest_test {

inline std::string hex(const uint8_t *p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// SHA-256 of data in one piece through the given block function.
inline std::string sha256_with(uipack::digest::BlockFn blocks, const void *data, size_t n) {
    SHA256_Context c;
    uipack::digest::sha256_init(&c);
    uipack::digest::sha256_update(&c, data, uint32_t(n), blocks);
    uint8_t d[32];
    uipack::digest::sha256_final(&c, d, blocks);
    return hex(d, 32);
}

} // namespace digest_test
