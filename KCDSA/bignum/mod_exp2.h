// Simultaneous exponentiation a^ea * b^eb mod m, for public operands.
#pragma once

#include "KCDSA/bignum/ct.h"
#include "KCDSA/bignum/ifma.h"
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

// Fixed-base tables of two bases a and b for one modulus, for exponents of
// ebits bits: a comb (Lim and Lee) of kFixedTeeth rows of `span` bits for
// each base, entry c of a base's table the product of base^(2^(i*span))
// over the set bits i of c, in the Montgomery form of the route that built
// it (the word kernels' R = 2^(32n), or the vector products' R' where
// bn_VectorRoute took the modulus then). a^ea * b^eb then costs span - 1
// squarings and at most 2 * span products, against about ebits squarings
// for bn_ModExp2; building costs about 2 * ebits squarings and
// 2^(kFixedTeeth+1) products. Public values only: entries are read by index.
constexpr unsigned kFixedTeeth = 6;
struct FixedPair {
    uint32_t n, ebits, span;
    bool vector; // built on the 52-bit vector products
    word m[kSingle];
    union {
        alignas(64) word w[2][1u << kFixedTeeth][kSingle];
#ifdef UIPACK_BN_IFMA
        alignas(64) uint64_t v[2][1u << kFixedTeeth][kIfmaLanes];
#endif
    } entry;
};

// Builds T for bases a and b (n words each, below R) modulo m (odd, n words
// with m[n-1] != 0, 1 <= n <= kMaxModulus - 1) and exponents of
// 1 <= ebits <= 32 * kMaxExponent2 bits, on the route bn_VectorRoute(n)
// gives now.
void bn_FixedPairInit(FixedPair *T, const word *a, const word *b, uint32_t ebits, const word *m,
                      uint32_t n);
// Whether T's entries are in the form of the route that n takes now (a
// feature turned off since T was built calls for a new one).
bool bn_FixedPairCurrent(const FixedPair &T);
// out[0..T.n) = a^ea * b^eb mod m, fully reduced, for exponents below
// 2^T.ebits (ceil(T.ebits/32) words each). T must be current.
void bn_ModExp2Fixed(word *out, const FixedPair &T, const word *ea, const word *eb);

} // namespace uipack::bn
