// Addition and subtraction.
#include "KCDSA/bignum/inner.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <x86intrin.h>
#endif

namespace uipack::bn {

#if defined(__x86_64__) && defined(__GNUC__)
// Pairs of words as one 64-bit limb with the processor's add-with-carry
// (memcpy keeps the loads and stores legal at any word alignment).
#define UIPACK_BN_PAIRS 1
static inline unsigned char add_pairs(word *dst, const word *x, const word *y, uint32_t pairs) {
    unsigned char c = 0;
    for (uint32_t p = 0; p < pairs; ++p) {
        unsigned long long a, b, s;
        memcpy(&a, x + 2 * p, 8);
        memcpy(&b, y + 2 * p, 8);
        c = _addcarry_u64(c, a, b, &s);
        memcpy(dst + 2 * p, &s, 8);
    }
    return c;
}
static inline unsigned char sub_pairs(word *dst, const word *x, const word *y, uint32_t pairs) {
    unsigned char b = 0;
    for (uint32_t p = 0; p < pairs; ++p) {
        unsigned long long a, c, s;
        memcpy(&a, x + 2 * p, 8);
        memcpy(&c, y + 2 * p, 8);
        b = _subborrow_u64(b, a, c, &s);
        memcpy(dst + 2 * p, &s, 8);
    }
    return b;
}
#endif

word bn_Add(word *dst, const word *x, uint32_t nx, const word *y, uint32_t ny) {
    uint64_t t = 0;
    uint32_t i = 0;
#ifdef UIPACK_BN_PAIRS
    // Each word is read before the word at the same index is written, as in
    // the loop below, so dst may still be x or y.
    i = ny & ~1u;
    t = uint64_t(add_pairs(dst, x, y, ny / 2)) << 32;
#endif
    for (; i < ny; ++i) {
        t = uint64_t(x[i]) + y[i] + (t >> 32);
        dst[i] = word(t);
    }
    word c = word(t >> 32);
    if (dst == x && c == 0)
        return 0; // in place, nothing left to carry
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
#ifdef UIPACK_BN_PAIRS
    i = ny & ~1u;
    b = sub_pairs(dst, x, y, ny / 2);
#endif
    for (; i < ny; ++i) {
        uint64_t t = uint64_t(x[i]) - y[i] - b;
        dst[i] = word(t);
        b = word(t >> 63);
    }
    if (dst == x && b == 0)
        return 0;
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
