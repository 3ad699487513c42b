// Private contracts of the multiprecision arithmetic.
//
// Word arrays hold 32-bit words, least significant first, with an explicit
// word count. Unless a routine says otherwise, an output array must not
// overlap an input array, counts may be zero only where stated, and nothing
// here checks its arguments: the record-level functions in the public header
// do the checks and then call in here.
//
// Nothing here allocates. Scratch lives on the stack of the routine that
// needs it, in arrays of kSingle (66) or kDouble (132) words, which is where
// the size limits of the record-level functions come from.
//
// Timing: these routines are not constant-time. Division, reduction,
// inversion and the sliding-window exponentiation branch on operand values.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <uipack/bignum.h>

namespace uipack::bn {

using word = uint32_t;

// Result codes shared with the signature scheme.
enum Code : int32_t {
    kOk = 0,
    kNoInverse = 1, // BN_ModInv: operand and modulus share a factor
    kNotPrime = 1,  // MillerRabin
    kTooManyWindows = 2,
    kNoMemory = 5,
    kTooShort = 6,      // BN2OS: the value needs more octets
    kInvalid = 21,      // invalid record, or an operand outside the limits
    kNoSpace = 22,      // the destination's Space is too small
    kNotBelow = 23,     // a modular operand is not below the modulus
    kNegative = 24,     // BN_Sub: a < b
    kRandomFailed = 25, // the strong random source did not answer
};

constexpr uint32_t kSingle = 66;  // words of single-length scratch
constexpr uint32_t kDouble = 132; // words of double-length scratch
constexpr uint32_t kMaxModulus = 65;
constexpr uint32_t kMaxDividend = 131;
constexpr uint32_t kMaxExponent = 66;

// Thresholds of the Karatsuba routines (exported tuning variables).
inline uint32_t kara_mul_length() {
    return Kara_Mul_Length;
}
inline uint32_t kara_sqr_length() {
    return Kara_Sqr_Length;
}

// ---- small helpers ------------------------------------------------------

// Overwrites n bytes at p with zeros in a way the optimiser cannot drop:
// the empty asm claims to read the memory afterwards.
inline void wipe(void *p, size_t n) {
    memset(p, 0, n);
    __asm__ __volatile__("" : : "r"(p) : "memory");
}

// Word count of x without its top zero words.
inline uint32_t significant(const word *x, uint32_t n) {
    while (n > 0 && x[n - 1] == 0)
        --n;
    return n;
}

inline bool valid(const BigNum *a) {
    return a != nullptr && a->Length <= a->Space;
}
inline uint32_t significant(const BigNum *a) {
    return significant(a->pData, a->Length);
}
inline void normalise(BigNum *a) {
    a->Length = significant(a->pData, a->Length);
}

// a^(-1) mod 2^b for odd a of an unsigned type of b = 32 or 64 bits, by
// Newton's iteration: a*a = 1 mod 8, and x <- x*(2 - a*x) doubles the
// number of correct bits.
template <class L> L inverse_pow2(L a) {
    L x = a;
    for (int i = 0; i < (sizeof(L) == 8 ? 5 : 4); ++i)
        x = L(x * L(2 - a * x));
    return x;
}

// Number of leading zero bits of a nonzero word.
inline unsigned leading_zeros(word w) {
    return unsigned(__builtin_clz(w));
}

// ---- word routines (word.cpp) -------------------------------------------

// out[0] = low word, out[1] = high word of a*b.
void bn_Mul32(word a, word b, word out[2]);
// Low 32 bits of (hi*2^32 + lo) / d. Requires d != 0; with hi < d the
// quotient fits a word.
word bn_Div64(word hi, word lo, word d);
// (hi*2^32 + lo) mod d, d != 0.
word bn_Mod64(word hi, word lo, word d);

// dst[0..n) = low n words of x*w; returns the top word of the product.
// dst may be x.
word bn_MulWord(word *dst, const word *x, uint32_t n, word w);
// acc[0..nacc) += x[0..n)*w, n <= nacc. The carry runs up through acc; the
// result is what leaves acc[nacc-1]: the whole top word when nacc == n,
// else 0 or 1.
word bn_MulAdd(word *acc, uint32_t nacc, const word *x, uint32_t n, word w);
// acc -= x*w in the same way; returns the borrow out of acc[nacc-1].
word bn_MulSub(word *acc, uint32_t nacc, const word *x, uint32_t n, word w);

// ---- comparison, copy, shifts, add, sub (compare.cpp, shift.cpp, addsub.cpp)

// -1, 0 or 1; the longer array's extra words must be zero for equality.
int bn_Cmp(const word *x, uint32_t nx, const word *y, uint32_t ny);
// Copies n words; dst and src may overlap.
void bn_Copy(word *dst, const word *src, uint32_t n);
// dst = src << s over n >= 1 words, 0 <= s <= 31, top word first, so dst may
// be src. Returns the bits shifted out of the top word.
word bn_SHL(word *dst, const word *src, uint32_t n, unsigned s);
// dst = src >> s over n >= 1 words, bottom word first, so dst may be src.
// Returns the bits shifted out of the bottom word in the top s bits.
word bn_SHR(word *dst, const word *src, uint32_t n, unsigned s);
// dst[0..nx) = x + y, ny <= nx; returns the carry (0 or 1). dst may be x or
// y: every word is read before the word at the same index is written.
word bn_Add(word *dst, const word *x, uint32_t nx, const word *y, uint32_t ny);
// dst[0..nx) = x - y, ny <= nx; returns the borrow. Same aliasing as bn_Add.
word bn_Sub(word *dst, const word *x, uint32_t nx, const word *y, uint32_t ny);
// x = 2x mod m, x < m, both n words; branches on the values (for public
// ones only).
inline void bn_DoubleMod(word *x, const word *m, uint32_t n) {
    const word carry = bn_Add(x, x, n, x, n);
    if (carry != 0 || bn_Cmp(x, n, m, n) >= 0)
        bn_Sub(x, x, n, m, n);
}

// ---- multiplication (mul.cpp, karatsuba.cpp) ----------------------------

// dst[0..nx+ny) = x*y, schoolbook. dst must not overlap x or y.
void bn_Mul(word *dst, const word *x, uint32_t nx, const word *y, uint32_t ny);
// dst[0..2n) = x^2, schoolbook with each cross product formed once. n >= 1;
// dst must not overlap x.
void bn_Sqr(word *dst, const word *x, uint32_t n);
// dst[0..2n) = x*y for two n-word operands; Karatsuba from Kara_Mul_Length
// words on. Unlike the classic form, odd lengths are padded in scratch: the
// operands are never written and dst needs exactly 2n words. Operands of
// more than kSingle words take the schoolbook route.
void bn_KaraMul(word *dst, const word *x, const word *y, uint32_t n);
// dst[0..2n) = x^2; Karatsuba from Kara_Sqr_Length words on.
void bn_KaraSqr(word *dst, const word *x, uint32_t n);

// ---- division (div.cpp) ---------------------------------------------------

// Schoolbook division of a[0..na) by b[0..nb), nb >= 1, b[nb-1] != 0,
// na <= kMaxDividend, nb <= na or not. Writes q[0..na-nb] when q is given
// and na >= nb, and r[0..nb) when r is given. b is never written; q and r
// may alias a (a is copied before anything is written).
void bn_Div(word *q, word *r, const word *a, uint32_t na, const word *b, uint32_t nb);

// x[0..n) = x mod m, in place; x needs room for nx + 1 words (word nx is
// borrowed and put back). m[n-1] != 0, 1 <= n <= kDouble - 1. Words n .. nx-1
// of x are zero afterwards.
void classical_redc(word *x, uint32_t nx, const word *m, uint32_t n);

// ---- Montgomery (montgomery.cpp) ------------------------------------------

// a^(-1) mod 2^32 for odd a.
word bn_Inverse32(word a);
// Sets the process-wide context for the odd modulus m of n words,
// 1 <= n <= kMaxModulus, R = 2^(32n). Top words may be zero (a modulus
// padded to an even word count for the 64-bit rows), not all of them.
void mont_init(const word *m, uint32_t n);
// T[0..n) = T*R^(-1) mod m for T < m*R held in T[0..2n) (the caller zeroes
// words above its value). Uses the context of the last mont_init for m.
// Only T[0..2n) is written.
void mont_redc(word *T, const word *m, uint32_t n);
// The same, leaving the result where it falls: returns T or T + n, the n
// result words. Spares the copy in the exponentiation loop.
word *mont_redc_in(word *T, const word *m, uint32_t n);
// out[0..n) = x*R mod m, x of n words. out may be x.
void mont_to(word *out, const word *x, const word *m, uint32_t n);

// A running value in Montgomery form on the word kernels (Karatsuba products
// and squares, then the reduction). Each square or product goes into the
// free one of two double-length buffers and the reduced value stays where
// the reduction leaves it, so the two buffers take turns and nothing is
// copied back. buf must hold two blocks of 2n words; m and n stay fixed.
struct MontRunning {
    word *buf[2];
    int free;
    word *cur;
    const word *m;
    uint32_t n;
    void load(const word *x) {
        bn_Copy(buf[0], x, n);
        cur = buf[0];
        free = 1;
    }
    void store(word *dst) const { bn_Copy(dst, cur, n); }
    void sqr() {
        word *t = buf[free];
        bn_KaraSqr(t, cur, n);
        cur = mont_redc_in(t, m, n);
        free ^= 1;
    }
    void mul(const word *y) {
        word *t = buf[free];
        bn_KaraMul(t, cur, y, n);
        cur = mont_redc_in(t, m, n);
        free ^= 1;
    }
    // Out of Montgomery form: one reduction of the value itself.
    void finish(word *out) {
        word *t = buf[free];
        bn_Copy(t, cur, n);
        memset(t + n, 0, size_t(n) * sizeof(word));
        bn_Copy(out, mont_redc_in(t, m, n), n);
    }
};

// ---- exponentiation, inversion, primality -------------------------------

// Window list of the sliding window: pairs (lowest bit, value) from the top
// of the exponent, closed by (-1, -1). Writes at most kMaxWindows + 2 pairs;
// returns the window count, which exceeds kMaxWindows when the exponent
// needs more windows than the list accepts.
constexpr int kMaxWindows = 340;
constexpr int kWindowPairs = 405;
int bn_Windows(int32_t (*list)[2], unsigned w, const word *e, uint32_t top_bit);

// out[0..n) = base^e mod m for an odd modulus of 1..kMaxModulus words,
// nb <= n, ne <= kMaxExponent; exponent 0 gives 1 and exponent 1 the base
// unreduced. Returns kOk or kTooManyWindows. out may alias base.
int32_t bn_ModExp(word *out, const word *base, uint32_t nb, const word *e, uint32_t ne,
                  const word *m, uint32_t n);

// Binary extended Euclid: with gcd(a, m) = 1 writes a^(-1) mod m to out and
// returns kOk, else writes gcd(a, m) and returns kNoInverse. a has n words
// (not necessarily below m), m[n-1] != 0, n <= kMaxModulus.
int32_t bn_Euclid(word *out, const word *a, const word *m, uint32_t n);

word bn_Gcd32(word a, word b);
// x mod d over n words, d != 0.
word bn_ModWord(const word *x, uint32_t n, word d);

// Record-level functions for the library's own callers, with the argument
// checks and results of CreateBigNum, DestroyBigNum, BN_Rand and BN_Cmp,
// which are these: a host may define those names too.
BigNum *record_create(uint32_t n);
void record_destroy(BigNum *r);
int32_t record_random(BigNum *r, uint32_t bits);
int32_t record_cmp(const BigNum *a, const BigNum *b);
// BN_ModRed's body: r <- a mod m, with its checks and results.
int32_t mod_red(BigNum *r, const BigNum *a, const BigNum *m);

} // namespace uipack::bn
