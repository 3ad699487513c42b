// Karatsuba multiplication and squaring of equal-length operands.
#include "KCDSA/bignum/limbs.h"

#include <stddef.h>
#if defined(__x86_64__)
#include <immintrin.h> // _addcarry_u64, _subborrow_u64: gcc and clang alike
#endif

namespace uipack::bn {
namespace {

// x_lo*y_hi + x_hi*y_lo = x_lo*y_lo + x_hi*y_hi - (x_hi - x_lo)(y_hi - y_lo),
// so three half products suffice. The differences are kept as magnitudes,
// their signs counted in flips: exactly one flip makes the last product
// negative, so it is added instead of subtracted.
//
// n even, 2 <= n <= kSingle. p[0..2n) = x*y.
void kara_mul_even(word *p, const word *x, const word *y, uint32_t n) {
    uint32_t h = n / 2;
    word d1[kSingle / 2], d2[kSingle / 2], P[kSingle], S[kSingle + 1];
    int flips = 0;
    if (bn_Cmp(x + h, h, x, h) > 0) {
        bn_Sub(d1, x + h, h, x, h);
    } else {
        bn_Sub(d1, x, h, x + h, h);
        ++flips;
    }
    if (bn_Cmp(y + h, h, y, h) > 0) {
        bn_Sub(d2, y + h, h, y, h);
    } else {
        bn_Sub(d2, y, h, y + h, h);
        ++flips;
    }
    bn_KaraMul(P, d1, d2, h);
    bn_KaraMul(p, x, y, h);
    bn_KaraMul(p + 2 * h, x + h, y + h, h);
    S[2 * h] = bn_Add(S, p, 2 * h, p + 2 * h, 2 * h);
    // The middle term is nonnegative and below 2^(64h), so S never goes
    // negative and its top word absorbs the carry.
    if (flips == 1)
        bn_Add(S, S, 2 * h + 1, P, 2 * h);
    else
        bn_Sub(S, S, 2 * h + 1, P, 2 * h);
    bn_Add(p + h, p + h, 3 * h, S, 2 * h + 1);
}

// Squaring: one difference, whose square is always subtracted.
void kara_sqr_even(word *p, const word *x, uint32_t n) {
    uint32_t h = n / 2;
    word d[kSingle / 2], P[kSingle], S[kSingle + 1];
    if (bn_Cmp(x + h, h, x, h) > 0)
        bn_Sub(d, x + h, h, x, h);
    else
        bn_Sub(d, x, h, x + h, h);
    bn_KaraSqr(P, d, h);
    bn_KaraSqr(p, x, h);
    bn_KaraSqr(p + 2 * h, x + h, h);
    S[2 * h] = bn_Add(S, p, 2 * h, p + 2 * h, 2 * h);
    bn_Sub(S, S, 2 * h + 1, P, 2 * h);
    bn_Add(p + h, p + h, 3 * h, S, 2 * h + 1);
}

#ifdef UIPACK_BN_ADX
// d = a + b (or a - b) over L limbs with the carry (or borrow) in c; returns
// the carry (or borrow) out.
template <size_t L, bool Sub>
inline unsigned char chain(uint64_t *d, const uint64_t *a, const uint64_t *b, unsigned char c) {
    for (size_t i = 0; i < L; ++i) {
        unsigned long long t;
        c = Sub ? _subborrow_u64(c, a[i], b[i], &t)
                : _addcarry_u64(c, a[i], b[i], &t);
        d[i] = t;
    }
    return c;
}
template <size_t L>
inline unsigned char add_limbs(uint64_t *d, const uint64_t *a, const uint64_t *b) {
    return chain<L, false>(d, a, b, 0);
}
template <size_t L>
inline unsigned char sub_limbs(uint64_t *d, const uint64_t *a, const uint64_t *b) {
    return chain<L, true>(d, a, b, 0);
}

// d[0..L) = the L limbs at s, a load and a store of 8 bytes each. The
// operands and the products were just written by 8-byte stores (the
// reductions' and the blocks' own), and a wider load that spans two of
// them waits until both have reached the cache instead of taking them
// from the store queue. With 16-byte moves here the 2048-bit
// exponentiation ran 4 to 7 percent slower.
template <size_t L> inline void copy_limbs(void *d, const void *s) {
    for (size_t i = 0; i < L; ++i) {
        uint64_t v;
        memcpy(&v, static_cast<const char *>(s) + 8 * i, sizeof v);
        __asm__("" : "+r"(v)); // one limb at a time, in a general register
        memcpy(static_cast<char *>(d) + 8 * i, &v, sizeof v);
    }
}

// |hi - lo| of the two halves of x (8 limbs each); returns whether lo > hi.
inline bool half_difference(uint64_t *d, const uint64_t *x) {
    if (sub_limbs<8>(d, x + 8, x) == 0)
        return false;
    sub_limbs<8>(d, x, x + 8);
    return true;
}

// The same Karatsuba step for n = 32 words (the 1024-bit product, and the
// leaves of the 2048-bit one) on 64-bit limbs: the half products on the
// unrolled 8-limb block and the sums in straight carry chains, which the
// general step spends a third of its time on at this size.
void kara_mul32_adx(word *p32, const word *x32, const word *y32) {
    // One block, so that the 8-limb products address it from one register.
    struct alignas(64) Scratch {
        uint64_t x[16], y[16], p[32], d1[8], d2[8], P[16];
    } s;
    copy_limbs<16>(s.x, x32);
    copy_limbs<16>(s.y, y32);
    bool negative = half_difference(s.d1, s.x) != half_difference(s.d2, s.y);
    mul8_window<offsetof(Scratch, P), offsetof(Scratch, d1), offsetof(Scratch, d2)>(&s);
    mul8_window<offsetof(Scratch, p), offsetof(Scratch, x), offsetof(Scratch, y)>(&s);
    mul8_window<offsetof(Scratch, p) + 128, offsetof(Scratch, x) + 64, offsetof(Scratch, y) + 64>(
        &s);
    uint64_t S[16], *p = s.p;
    const uint64_t *P = s.P;
    // S = lo*lo + hi*hi -/+ P: the middle term, nonnegative and below
    // 2^1025, so its top bit is the carry c.
    unsigned char c = add_limbs<16>(S, p, p + 16);
    if (negative)
        c = static_cast<unsigned char>(c + add_limbs<16>(S, S, P));
    else
        c = static_cast<unsigned char>(c - sub_limbs<16>(S, S, P));
    // p32 = p + (S + c*2^1024)*2^512, each limb stored once, as it is found.
    auto put = [p32](size_t i, uint64_t v) { memcpy(p32 + 2 * i, &v, sizeof v); };
    copy_limbs<8>(p32, p);
    unsigned char k = 0;
    unsigned long long t;
    for (size_t i = 8; i < 24; ++i) {
        k = _addcarry_u64(k, p[i], S[i - 8], &t);
        put(i, t);
    }
    k = _addcarry_u64(k, p[24], c, &t);
    put(24, t);
    for (size_t i = 25; i < 32; ++i) {
        k = _addcarry_u64(k, p[i], 0, &t);
        put(i, t);
    }
}
#endif

} // namespace

void bn_KaraMul(word *p, const word *x, const word *y, uint32_t n) {
    if (n == 1) {
        bn_Mul32(x[0], y[0], p);
        return;
    }
    if (n < kara_mul_length() || n > kSingle) {
        bn_Mul(p, x, n, y, n);
        return;
    }
#ifdef UIPACK_BN_ADX
    if (n == 32 && use_adx()) {
        kara_mul32_adx(p, x, y);
        return;
    }
#endif
    if (n % 2 == 0) {
        kara_mul_even(p, x, y, n);
        return;
    }
    // Odd length: one zero word on top, in scratch, so that neither the
    // operands nor p beyond 2n words are touched.
    word xp[kSingle], yp[kSingle], pp[2 * kSingle];
    bn_Copy(xp, x, n);
    bn_Copy(yp, y, n);
    xp[n] = yp[n] = 0;
    kara_mul_even(pp, xp, yp, n + 1);
    bn_Copy(p, pp, 2 * n);
}

void bn_KaraSqr(word *p, const word *x, uint32_t n) {
    if (n == 1) {
        bn_Mul32(x[0], x[0], p);
        return;
    }
    if (n < kara_sqr_length() || n > kSingle) {
        bn_Sqr(p, x, n);
        return;
    }
    if (n % 2 == 0) {
        kara_sqr_even(p, x, n);
        return;
    }
    word xp[kSingle], pp[2 * kSingle];
    bn_Copy(xp, x, n);
    xp[n] = 0;
    kara_sqr_even(pp, xp, n + 1);
    bn_Copy(p, pp, 2 * n);
}

} // namespace uipack::bn
