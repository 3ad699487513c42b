// Constant-time arithmetic for the signature scheme's secrets.
//
// Everything here runs in a time, and touches memory at addresses, that
// depend only on the word counts and bit counts passed in, never on the
// values of the operands: no branch and no memory index depends on an
// operand word. Moduli are public; routines that prepare a modulus
// (ct_modulus_init) may branch on it.
//
// Numbers are plain word arrays of a fixed length (the modulus's word
// count n), least significant first, and keep that length whatever their
// value: no normalising, no leading-zero search.
//
// The multiplication kernels underneath (bn_Mul, bn_Sqr and the rows of
// limbs.h) loop over counts only; the reductions here replace the
// data-dependent final subtraction of mont_redc with a masked one.
#pragma once

#include "KCDSA/bignum/inner.h"

#ifdef UIPACK_CT_CHECK
#include <valgrind/memcheck.h>
#endif

namespace uipack::bn {

// An odd modulus prepared for constant-time Montgomery arithmetic. Unlike
// the process-wide context of mont_init, each holder keeps its own.
struct CtModulus {
    alignas(64) word m[kSingle]; // the modulus, n words
    word rr[kSingle];            // R^2 mod m, R = 2^(32n)
    word one[kSingle];           // R mod m: 1 in Montgomery form
    word minv;                   // -m^(-1) mod 2^32
    uint64_t minv64;             // -m^(-1) mod 2^64 (64-bit limb paths; n even)
    uint64_t minv64_hi;          // the next limb of -m^(-1) mod 2^128 (n >= 4)
    uint32_t n;
};

// Prepares M for the odd modulus m of n words, 1 <= n <= 64. Top words
// may be zero (a modulus padded to an even word count for the 64-bit
// rows); R is 2^(32n) all the same.
void ct_modulus_init(CtModulus *M, const word *m, uint32_t n);

// Masks: all ones when the condition holds, else zero.
inline word ct_barrier(word x) {
    // Hides x from the optimiser so that mask arithmetic is not turned back
    // into a branch.
    __asm__("" : "+r"(x));
    return x;
}
inline word ct_mask_nonzero(word x) {
    return ct_barrier(word(0) - ((x | (word(0) - x)) >> 31));
}
inline word ct_mask_eq(word a, word b) {
    return ~ct_mask_nonzero(a ^ b);
}

// dst[0..n) = mask ? a : b. dst may be a or b.
void ct_select(word *dst, word mask, const word *a, const word *b, uint32_t n);
// out[0..n) = tbl[idx] for idx < entries <= kMaxLookup, reading every
// entry of the table in full and selecting under masks.
constexpr uint32_t kMaxLookup = 64;
void ct_lookup(word *out, const word (*tbl)[kSingle], uint32_t entries, word idx, uint32_t n);
// dst[0..n) = x - y over n words; returns the borrow (0 or 1). dst may be x
// or y.
word ct_sub(word *dst, const word *x, const word *y, uint32_t n);
// dst[0..n) = x + y over n words; returns the carry (0 or 1). dst may be x
// or y.
word ct_add(word *dst, const word *x, const word *y, uint32_t n);

// out = a * b * R^(-1) mod m, fully reduced (below m), for a, b of n words
// with a * b < m * R (for instance a < R and b < m). out may be a or b.
void ct_mont_mul(word *out, const word *a, const word *b, const CtModulus &M);
// out = a^2 * R^(-1) mod m, a < m. out may be a.
void ct_mont_sqr(word *out, const word *a, const CtModulus &M);
// out = T * R^(-1) mod m for T < m * R held in T[0..2n), which is
// destroyed. out must not overlap T.
void ct_redc(word *out, word *T, const CtModulus &M);

// out = x * R^(-1) mod m (out of Montgomery form), x of n words. out may
// be x.
void ct_from_mont(word *out, const word *x, const CtModulus &M);

// out = (a - b) mod m for a, b < m. out may be a or b.
void ct_mod_sub(word *out, const word *a, const word *b, const CtModulus &M);

// out[0..n) = a mod m for a of na words (na <= kMaxCtWords), any modulus of
// n words with m[n-1] != 0, odd or even, n <= kSingle - 1. One conditional
// subtraction per bit of a beyond those that fit below m.
constexpr uint32_t kMaxCtWords = 2 * kSingle;
void ct_mod(word *out, const word *a, uint32_t na, const word *m, uint32_t n);

// out = base^e mod m, fully reduced, for base < R (n words) and an exponent
// of ebits bits (e holds ceil(ebits/32) words; bits above ebits are
// ignored). A fixed window over all ebits bits, each table entry chosen by
// reading the whole table under masks. out may be base.
void ct_mod_exp(word *out, const word *base, const word *e, uint32_t ebits, const CtModulus &M);

// Test-only build (UIPACK_CT_CHECK): tells valgrind's memcheck which bytes
// are secret (ct_secret: undefined, so any branch or address that depends
// on them is reported) and which results are public again (ct_public). No
// code in every other build.
inline void ct_secret(const void *p, size_t n) {
#ifdef UIPACK_CT_CHECK
    VALGRIND_MAKE_MEM_UNDEFINED(p, n);
#else
    (void)p;
    (void)n;
#endif
}
inline void ct_public(const void *p, size_t n) {
#ifdef UIPACK_CT_CHECK
    VALGRIND_MAKE_MEM_DEFINED(p, n);
#else
    (void)p;
    (void)n;
#endif
}

} // namespace uipack::bn

namespace uipack::bn {

// A fixed base prepared for constant-time exponentiation by the comb
// method (Lim and Lee): the exponent's ebits bits are read as kCombTeeth
// rows of `span` bits, and entry b of the table holds the product of
// base^(2^(i*span)) over the set bits i of b. An exponentiation is then
// span - 1 squarings and span products, each with an entry read under
// masks from the whole table. The table holds only public values.
constexpr unsigned kCombTeeth = 6;
static_assert((1u << kCombTeeth) <= kMaxLookup, "one lookup serves every table");
struct CtComb {
    CtModulus M;
    word base[kSingle]; // the base, M.n words
    uint32_t ebits, span;
    alignas(64) word entry[1u << kCombTeeth][kSingle]; // in Montgomery form
};

// Column j of the comb for exponent e: bit j of each row, row i as bit i.
inline word comb_column(const CtComb &C, const word *e, uint32_t j) {
    word idx = 0;
    for (unsigned i = 0; i < kCombTeeth; ++i) {
        uint32_t pos = i * C.span + j; // public
        if (pos < C.ebits)
            idx |= ((e[pos / 32] >> (pos % 32)) & 1) << i;
    }
    return idx;
}

// Builds the table for base (n words, below R) and exponents of ebits bits
// (1 <= ebits <= 32 * kSingle) under M; costs about ebits squarings and
// 2^kCombTeeth products.
void ct_comb_init(CtComb *C, const word *base, uint32_t ebits, const CtModulus &M);
// out = base^e mod m, fully reduced, e of C.ebits bits (ceil(ebits/32)
// words; bits above ebits are ignored).
void ct_comb_exp(word *out, const CtComb &C, const word *e);

} // namespace uipack::bn
