// Addition and subtraction.
#include "KCDSA/bignum/inner.h"

namespace uipack::bn {

word bn_Add(word *dst, const word *x, uint32_t nx, const word *y, uint32_t ny) {
    uint64_t t = 0;
    uint32_t i = 0;
    for (; i < ny; ++i) {
        t = uint64_t(x[i]) + y[i] + (t >> 32);
        dst[i] = word(t);
    }
    word c = word(t >> 32);
    for (; i < nx; ++i) {
        word s = x[i] + c;
        c = s < c;
        dst[i] = s;
    }
    return c;
}

word bn_Sub(word *dst, const word *x, uint32_t nx, const word *y, uint32_t ny) {
    word b = 0;
    uint32_t i = 0;
    for (; i < ny; ++i) {
        uint64_t t = uint64_t(x[i]) - y[i] - b;
        dst[i] = word(t);
        b = word(t >> 63);
    }
    for (; i < nx; ++i) {
        word a = x[i];
        dst[i] = a - b;
        b = a < b;
    }
    return b;
}

// Whether x + y (ny <= nx) carries out of nx words, found without writing:
// from the top, the first position whose word sum is not all ones decides.
static bool add_carries(const word *x, uint32_t nx, const word *y, uint32_t ny) {
    for (uint32_t i = nx; i-- > 0;) {
        uint64_t s = uint64_t(x[i]) + (i < ny ? y[i] : 0);
        if (s != 0xFFFFFFFFu)
            return s > 0xFFFFFFFFu;
    }
    return false;
}

} // namespace uipack::bn

using namespace uipack::bn;

extern "C" {

int32_t BN_Add(BigNum *d, const BigNum *a, const BigNum *b) {
    if (!valid(a) || !valid(b) || d == nullptr)
        return kInvalid;
    uint32_t na = significant(a), nb = significant(b);
    const BigNum *L = a, *S = b;
    if (nb > na) {
        L = b;
        S = a;
        uint32_t t = na;
        na = nb;
        nb = t;
    }
    // na is now the longer count, nb the shorter.
    if (na > d->Space)
        return kNoSpace;
    if (na == d->Space && add_carries(L->pData, na, S->pData, nb))
        return kNoSpace;
    word c = bn_Add(d->pData, L->pData, na, S->pData, nb);
    if (c != 0)
        d->pData[na++] = 1;
    d->Length = na;
    return kOk;
}

int32_t BN_Sub(BigNum *d, const BigNum *a, const BigNum *b) {
    if (!valid(a) || !valid(b) || d == nullptr)
        return kInvalid;
    uint32_t na = significant(a), nb = significant(b);
    if (bn_Cmp(a->pData, na, b->pData, nb) < 0)
        return kNegative;
    if (na > d->Space)
        return kNoSpace;
    bn_Sub(d->pData, a->pData, na, b->pData, nb);
    d->Length = na;
    normalise(d);
    return kOk;
}

} // extern "C"
