// HAS-160 written straight from the tables of the standard, one step at a
// time with the tables indexed, and padding done on a copy of the message's
// tail: a model that shares no code with the library's unrolled, buffered
// implementation.
#pragma once

#include "digest_test_support.h"

namespace digest_test {

namespace model {

// The standard's tables, written out directly.
constexpr int kOrder[4][20] = {
    {18, 0, 1, 2, 3, 19, 4, 5, 6, 7, 16, 8, 9, 10, 11, 17, 12, 13, 14, 15},
    {18, 3, 6, 9, 12, 19, 15, 2, 5, 8, 16, 11, 14, 1, 4, 17, 7, 10, 13, 0},
    {18, 12, 5, 14, 7, 19, 0, 9, 2, 11, 16, 4, 13, 6, 15, 17, 8, 1, 10, 3},
    {18, 7, 2, 13, 8, 19, 3, 14, 9, 4, 16, 15, 10, 5, 0, 17, 11, 6, 1, 12}};
constexpr int kExtra[4][4][4] = {{{0, 1, 2, 3}, {4, 5, 6, 7}, {8, 9, 10, 11}, {12, 13, 14, 15}},
                                 {{3, 6, 9, 12}, {15, 2, 5, 8}, {11, 14, 1, 4}, {7, 10, 13, 0}},
                                 {{12, 5, 14, 7}, {0, 9, 2, 11}, {4, 13, 6, 15}, {8, 1, 10, 3}},
                                 {{7, 2, 13, 8}, {3, 14, 9, 4}, {15, 10, 5, 0}, {11, 6, 1, 12}}};
constexpr int kShiftA[20] = {5, 11, 7, 15, 6, 13, 8, 14, 7, 12, 9, 11, 8, 15, 6, 12, 9, 14, 5, 13};
constexpr int kShiftB[4] = {10, 17, 25, 30};
constexpr uint32_t kK[4] = {0, 0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC};

inline uint32_t rol(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

inline void model_block(uint32_t h[5], const uint8_t *b) {
    uint32_t x[20];
    for (int i = 0; i < 16; ++i)
        x[i] = uint32_t(b[4 * i]) | uint32_t(b[4 * i + 1]) << 8 | uint32_t(b[4 * i + 2]) << 16 |
               uint32_t(b[4 * i + 3]) << 24;
    uint32_t a = h[0], bb = h[1], c = h[2], d = h[3], e = h[4];
    for (int r = 0; r < 4; ++r) {
        for (int k = 0; k < 4; ++k) {
            const int *g = kExtra[r][k];
            x[16 + k] = x[g[0]] ^ x[g[1]] ^ x[g[2]] ^ x[g[3]];
        }
        for (int j = 0; j < 20; ++j) {
            uint32_t f = r == 0 ? (bb & c) | (~bb & d) : r == 2 ? c ^ (bb | ~d) : bb ^ c ^ d;
            uint32_t t = rol(a, kShiftA[j]) + f + e + x[kOrder[r][j]] + kK[r];
            e = d;
            d = c;
            c = rol(bb, kShiftB[r]);
            bb = a;
            a = t;
        }
    }
    h[0] += a, h[1] += bb, h[2] += c, h[3] += d, h[4] += e;
}

} // namespace model

// The model: whole blocks from the message, then the padded tail.
inline std::string model_has160(const uint8_t *m, uint64_t n) {
    uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    uint64_t whole = n / 64 * 64;
    for (uint64_t i = 0; i < whole; i += 64)
        model::model_block(h, m + i);
    Bytes tail(m + whole, m + n);
    tail.push_back(0x80);
    while (tail.size() % 64 != 56)
        tail.push_back(0);
    for (int i = 0; i < 8; ++i)
        tail.push_back(uint8_t((n * 8) >> (8 * i)));
    for (size_t i = 0; i < tail.size(); i += 64)
        model::model_block(h, tail.data() + i);
    uint8_t out[20];
    for (int i = 0; i < 20; ++i)
        out[i] = uint8_t(h[i / 4] >> (8 * (i % 4)));
    return hex(out, 20);
}

} // namespace digest_test
