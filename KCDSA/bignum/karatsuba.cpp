// Karatsuba multiplication and squaring of equal-length operands.
#include "KCDSA/bignum/inner.h"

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
