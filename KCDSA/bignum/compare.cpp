// Copy and comparison.
#include "KCDSA/bignum/inner.h"

namespace uipack::bn {

// Leading zero words do not affect the order: {5, 0} against {5} skips the zero and gives 0, while
// {5, 1} gives 1.
int bn_Cmp(const word *x, uint32_t nx, const word *y, uint32_t ny) {
    // The extra top words of the longer array decide first.
    for (; nx > ny; --nx)
        if (x[nx - 1] != 0)
            return 1;
    for (; ny > nx; --ny)
        if (y[ny - 1] != 0)
            return -1;
    // Here nx equals ny, so the highest differing word decides.
    for (uint32_t i = nx; i-- > 0;)
        if (x[i] != y[i])
            return x[i] > y[i] ? 1 : -1;
    return 0;
}

void bn_Copy(word *dst, const word *src, uint32_t n) {
    // memmove permits overlapping ranges; with n == 0 neither pointer is used.
    if (dst != src && n > 0)
        memmove(dst, src, size_t(n) * sizeof(word));
}

int32_t record_cmp(const BigNum *a, const BigNum *b) {
    if (!valid(a) || !valid(b))
        return kInvalid;
    return bn_Cmp(a->pData, a->Length, b->pData, b->Length);
}

} // namespace uipack::bn

using namespace uipack::bn;

extern "C" {

int32_t BN_Copy(BigNum *d, const BigNum *s) {
    // Runs before the validity check, so copying a record onto itself succeeds whatever it holds.
    if (d == s)
        return kOk;
    if (!valid(s) || d == nullptr)
        return kInvalid;
    // Length counts leading zero words too, and a refusal leaves d unchanged.
    if (s->Length > d->Space)
        return kNoSpace;
    bn_Copy(d->pData, s->pData, s->Length);
    d->Length = s->Length;
    return kOk;
}

int32_t BN_Cmp(const BigNum *a, const BigNum *b) {
    return record_cmp(a, b);
}

} // extern "C"
