// Base-2 Fermat tests of four moduli at once, one in each 64-bit lane of
// AVX2 registers (fermat_x4.cpp), for parameter generation's candidates p.
//
// A lane holds its number in 28-bit limbs, so a vpmuludq multiplies four
// limb pairs at once and a column of products fits a lane. Four 2048-bit
// numbers then take about 2.6 times as long as one on the word kernels'
// mulx rows. One number gains nothing from it: the lanes are the numbers.
//
// The moduli are public (candidate primes): the code branches on them.
#pragma once

#include "KCDSA/bignum/inner.h"

namespace uipack::bn {

// Word counts the four-lane test takes: 16 to 64 (the limbs of a 2048-bit
// number, 74, are as many as a column of products leaves room for).
constexpr uint32_t kX4MinWords = 16;
constexpr uint32_t kX4MaxWords = 64;

// Whether this processor runs the four-lane test (AVX2, as the CPU probe
// answers) for moduli of n words. Always false on hosts other than x86-64.
bool fermat_x4_available(uint32_t n);

// pass[k] = whether 2^(m[k] - 1) = 1 mod m[k], for four odd moduli above 1
// of n words each (top words may be zero; the moduli may be the same).
// Only where fermat_x4_available(n). Uses about 17 KB of stack.
void fermat2_x4(const word *const m[4], uint32_t n, bool pass[4]);

} // namespace uipack::bn
