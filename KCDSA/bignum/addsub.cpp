// Addition and subtraction.
#include "KCDSA/bignum/inner.h"

namespace uipack::bn {

#if defined(__x86_64__) && defined(__GNUC__)
// Pairs of words as one 64-bit limb through one adc (or sbb) chain, four
// limbs a round. Only mov, lea, jrcxz and jmp run between the links, so the
// carry survives the loop control. Each limb of x and y is read before the
// limb of dst at the same index is written, so dst may be x or y.
#define UIPACK_BN_PAIRS 1
#define UIPACK_BN_CHAIN(op)                                                                        \
    "mov %[blocks], %%rcx\n\t"                                                                     \
    "clc\n\t"                                                                                      \
    "1:\n\t"                                                                                       \
    "jrcxz 2f\n\t"                                                                                 \
    "mov (%[x]), %[t]\n\t" op " (%[y]), %[t]\n\t"                                                  \
    "mov %[t], (%[d])\n\t"                                                                         \
    "mov 8(%[x]), %[t]\n\t" op " 8(%[y]), %[t]\n\t"                                                \
    "mov %[t], 8(%[d])\n\t"                                                                        \
    "mov 16(%[x]), %[t]\n\t" op " 16(%[y]), %[t]\n\t"                                              \
    "mov %[t], 16(%[d])\n\t"                                                                       \
    "mov 24(%[x]), %[t]\n\t" op " 24(%[y]), %[t]\n\t"                                              \
    "mov %[t], 24(%[d])\n\t"                                                                       \
    "lea 32(%[x]), %[x]\n\t"                                                                       \
    "lea 32(%[y]), %[y]\n\t"                                                                       \
    "lea 32(%[d]), %[d]\n\t"                                                                       \
    "lea -1(%%rcx), %%rcx\n\t"                                                                     \
    "jmp 1b\n\t"                                                                                   \
    "2:\n\t"                                                                                       \
    "mov %[rest], %%rcx\n\t"                                                                       \
    "3:\n\t"                                                                                       \
    "jrcxz 4f\n\t"                                                                                 \
    "mov (%[x]), %[t]\n\t" op " (%[y]), %[t]\n\t"                                                  \
    "mov %[t], (%[d])\n\t"                                                                         \
    "lea 8(%[x]), %[x]\n\t"                                                                        \
    "lea 8(%[y]), %[y]\n\t"                                                                        \
    "lea 8(%[d]), %[d]\n\t"                                                                        \
    "lea -1(%%rcx), %%rcx\n\t"                                                                     \
    "jmp 3b\n\t"                                                                                   \
    "4:\n\t"                                                                                       \
    "setc %[c]\n\t"
// Returns the carry (or borrow) out of the top limb.
#define UIPACK_BN_PAIRS_FN(name, op)                                                               \
    static inline unsigned char name(word *dst, const word *x, const word *y, uint32_t pairs) {    \
        unsigned char c;                                                                           \
        uint64_t t;                                                                                \
        size_t blocks = pairs / 4, rest = pairs % 4;                                               \
        __asm__ volatile(UIPACK_BN_CHAIN(op)                                                       \
                         : [c] "=r"(c), [t] "=&r"(t), [x] "+r"(x), [y] "+r"(y), [d] "+r"(dst)      \
                         : [blocks] "rm"(blocks), [rest] "rm"(rest)                                \
                         : "rcx", "cc", "memory");                                                 \
        return c;                                                                                  \
    }
UIPACK_BN_PAIRS_FN(add_pairs, "adc")
UIPACK_BN_PAIRS_FN(sub_pairs, "sbb")
#undef UIPACK_BN_PAIRS_FN
#undef UIPACK_BN_CHAIN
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
        if (c == 0 && dst == x)
            return 0;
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
        if (b == 0 && dst == x)
            return 0;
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
