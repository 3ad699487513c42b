// Simultaneous exponentiation a^ea * b^eb mod m, for public operands.
#pragma once

#include "KCDSA/bignum/ct.h"
#include "KCDSA/bignum/inner.h"

namespace uipack::bn {

// out[0..n) = a^ea * b^eb mod m, fully reduced, for an odd modulus of
// 1..kMaxModulus words (m[n-1] != 0), bases of n words below R and
// exponents of at most kMaxExponent2 words each (zero counts allowed). One
// chain of squarings serves both exponents, each with its own sliding
// window of odd powers. Not constant-time: verification only. Uses the
// process-wide Montgomery context (mont_init), and for moduli that
// bn_VectorRoute takes BN_ModExp's 52-bit vector products (ifma.h).
constexpr uint32_t kMaxExponent2 = 16;
// Whether BN_ModExp (and bn_ModExp2) run moduli of n words on the 52-bit
// vector products on this processor: 16 to 64 words, odd counts included.
bool bn_VectorRoute(uint32_t n);

void bn_ModExp2(word *out, const word *a, const word *ea, uint32_t nea, const word *b,
                const word *eb, uint32_t neb, const word *m, uint32_t n);

// The same with b's power taken from a comb table of b for the same
// modulus (C.M, whose m[n-1] must be nonzero), eb of C.ebits bits: one
// product per comb column in the last C.span steps of a's chain, no table
// to build. The table's entries are read by index: public exponents only.
void bn_ModExp2Comb(word *out, const word *a, const word *ea, uint32_t nea, const CtComb &C,
                    const word *eb);

} // namespace uipack::bn
