// Schoolbook multiplication and squaring.
#include "KCDSA/bignum/limbs.h"

namespace uipack::bn {

#ifdef UIPACK_BN_LIMB64
namespace {
// Operands of up to kSingle words go through 64-bit limbs; an odd count is
// padded with one zero word, whose products are zero.
constexpr size_t kLimbs = kSingle / 2;

// n must be at least 1, since n = 0 would write before dst. Clearing the top limb first supplies
// the upper half that an odd count leaves unwritten: 3 words fill 2 limbs, the last one half zero.
inline size_t to_limbs(uint64_t *dst, const word *src, uint32_t n) {
    size_t k = (n + 1) / 2;
    dst[k - 1] = 0;
    memcpy(dst, src, size_t(n) * sizeof(word));
    return k;
}
} // namespace
#endif

// Writes exactly nx + ny words, top zeros included. dst must not overlap x or y, because the row
// path below clears it before reading them.
void bn_Mul(word *dst, const word *x, uint32_t nx, const word *y, uint32_t ny) {
    if (nx == 0 || ny == 0) {
        if (nx + ny > 0)
            memset(dst, 0, size_t(nx + ny) * sizeof(word));
        return;
    }
#ifdef UIPACK_BN_ADX
    if (nx % 2 == 0 && ny % 2 == 0 && use_adx()) {
        // Straight on the word arrays: only the instructions and memcpy
        // touch them as 64-bit limbs.
        size_t kx = nx / 2, ky = ny / 2;
        if (kx == 8 && ky == 8) {
            mul8_adx(reinterpret_cast<uint64_t *>(dst), reinterpret_cast<const uint64_t *>(x),
                     reinterpret_cast<const uint64_t *>(y));
            return;
        }
        // Row 0 already accumulates into dst, so the low limbs must start at zero.
        memset(dst, 0, size_t(nx + ny) * sizeof(word));
        for (size_t i = 0; i < ky; ++i) {
            uint64_t w, c;
            memcpy(&w, y + 2 * i, sizeof w);
            uint64_t *acc = reinterpret_cast<uint64_t *>(dst + 2 * i);
            const uint64_t *xl = reinterpret_cast<const uint64_t *>(x);
            c = kx == 8 ? row8_adx(acc, xl, w) : row_adx(acc, xl, kx, w);
            // Row i covers limbs i to i + kx - 1, and no earlier row has reached limb i + kx, so
            // its carry is stored there, not added.
            memcpy(dst + 2 * (i + kx), &c, sizeof c);
        }
        return;
    }
#endif
#ifdef UIPACK_BN_LIMB64
    // A one-word by one-word product gains nothing from padding and goes to the portable route.
    if (nx <= kSingle && ny <= kSingle && nx + ny > 2) {
        uint64_t xl[kLimbs], yl[kLimbs], dl[2 * kLimbs];
        size_t kx = to_limbs(xl, x, nx), ky = to_limbs(yl, y, ny);
        with_row64([&](auto row) { mul_school(dl, xl, kx, yl, ky, row); });
        // Copying only nx + ny words drops the padding: 3 by 5 words become 2 by 3 limbs, a
        // product of 10 words of which the top 2 are zero.
        memcpy(dst, dl, size_t(nx + ny) * sizeof(word));
        return;
    }
#endif
    mul_school(dst, x, nx, y, ny, PortableRow<word>());
}

void bn_Sqr(word *dst, const word *x, uint32_t n) {
    if (n == 0)
        return;
#ifdef UIPACK_BN_ADX
    if (n % 2 == 0 && use_adx()) {
        uint64_t *d = reinterpret_cast<uint64_t *>(dst);
        const uint64_t *xl = reinterpret_cast<const uint64_t *>(x);
        if (n == 64)
            sqr32_adx(d, xl);
        else if (n == 32)
            sqr16_adx(d, xl);
        else if (n == 56)
            sqr28_adx(d, xl);
        else if (n == 28)
            sqr14_adx(d, xl);
        else
            sqr_adx(d, xl, n / 2);
        return;
    }
#endif
#ifdef UIPACK_BN_LIMB64
    if (n <= kSingle && n > 1) {
        uint64_t xl[kLimbs], dl[2 * kLimbs];
        size_t k = to_limbs(xl, x, n);
        with_row64([&](auto row) { sqr_school(dl, xl, k, row); });
        memcpy(dst, dl, size_t(2 * n) * sizeof(word));
        return;
    }
#endif
    sqr_school(dst, x, n, PortableRow<word>());
}

} // namespace uipack::bn

using namespace uipack::bn;

extern "C" {

// The product is formed directly in d, so d must not share its words with a or b.
int32_t BN_Mul(BigNum *d, const BigNum *a, const BigNum *b) {
    if (!valid(a) || !valid(b) || d == nullptr)
        return kInvalid;
    uint32_t na = significant(a), nb = significant(b);
    // The sum is taken in 64 bits so that it cannot wrap. Space must hold na + nb words even when
    // the product turns out one word shorter.
    if (uint64_t(na) + nb > d->Space)
        return kNoSpace;
    if (na == 0 || nb == 0) {
        d->Length = 0;
        return kOk;
    }
    if (na >= nb)
        bn_Mul(d->pData, a->pData, na, b->pData, nb);
    else
        bn_Mul(d->pData, b->pData, nb, a->pData, na);
    // Two one-word factors such as 3 and 5 give 2 words with a zero top, which normalise removes.
    d->Length = na + nb;
    normalise(d);
    return kOk;
}

} // extern "C"
