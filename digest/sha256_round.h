// The SHA-256 round (FIPS 180-2, section 6.2.2) for code that keeps the
// working variables in scalar registers: the portable block function, the
// SSSE3 one and the scalar rounds of the NEON one.
#pragma once

#include "digest/md.h"

namespace uipack::digest {

// The sigma functions as nested rotations, rotr(rotr(rotr(x, 9) ^ x, 11) ^ x,
// 2) = rotr(x, 2) ^ rotr(x, 13) ^ rotr(x, 22) and so on: the same number of
// operations as three separate rotations, without the copies of x that a
// two-operand instruction set needs for them.
inline uint32_t big_sigma0(uint32_t x) {
    return rotr(rotr(rotr(x, 9) ^ x, 11) ^ x, 2);
}
inline uint32_t big_sigma1(uint32_t x) {
    return rotr(rotr(rotr(x, 14) ^ x, 5) ^ x, 6);
}

// One round with schedule word w and round constant k; the caller rotates
// the names of the eight working variables and declares ab and bc.
// Ch(e, f, g) = g ^ (e & (f ^ g)); Maj(a, b, c) = b ^ ((a ^ b) & (b ^ c)),
// where b ^ c is the a ^ b of the round before, carried in bc.
#define SHA256_ROUND(a, b, c, d, e, f, g, h, w, k)                                                 \
    do {                                                                                           \
        h += big_sigma1(e) + (g ^ (e & (f ^ g))) + (k) + (w);                                      \
        d += h;                                                                                    \
        ab = a ^ b;                                                                                \
        h += big_sigma0(a) + (b ^ (ab & bc));                                                      \
        bc = ab;                                                                                   \
    } while (0)

} // namespace uipack::digest
