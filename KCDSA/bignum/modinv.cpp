// Modular inversion by the binary extended Euclidean algorithm.
#include "KCDSA/bignum/inner.h"

namespace uipack::bn {
namespace {

// (n + 1)-word nonnegative numbers: the extra word holds the growth of the
// running sums, which stay below 2a and 2m.
struct Triple {
    word x1[kSingle + 1], x2[kSingle + 1], x3[kSingle + 1];
};

inline bool is_odd(const word *x) {
    return (x[0] & 1) != 0;
}
inline bool is_zero(const word *x, uint32_t N) {
    return significant(x, N) == 0;
}
inline bool less(const word *x, const word *y, uint32_t N) {
    return bn_Cmp(x, N, y, N) < 0;
}

// x >>= s for any s, over N words.
void shift_right(word *x, uint32_t N, uint32_t s) {
    uint32_t k = s / 32;
    bn_Copy(x, x + k, N - k);
    memset(x + N - k, 0, size_t(k) * sizeof(word));
    bn_SHR(x, x, N, s % 32);
}

// x <<= s for any s, over N words (the bits shifted out are zero here).
void shift_left(word *x, uint32_t N, uint32_t s) {
    uint32_t k = s / 32;
    bn_Copy(x + k, x, N - k);
    memset(x, 0, size_t(k) * sizeof(word));
    bn_SHL(x, x, N, s % 32);
}

} // namespace

int32_t bn_Euclid(word *out, const word *a_in, const word *m_in, uint32_t n) {
    const uint32_t N = n + 1;
    word a[kSingle + 1] = {}, m[kSingle + 1] = {};
    bn_Copy(a, a_in, n);
    bn_Copy(m, m_in, n);
    if (is_zero(a, N)) {
        bn_Copy(out, m, n); // gcd(0, m) = m
        return kNoInverse;
    }
    // The power of two common to both; divided out and put back at the end.
    uint32_t g = 0;
    while (((a[g / 32] | m[g / 32]) >> (g % 32) & 1) == 0)
        ++g;
    shift_right(a, N, g);
    shift_right(m, N, g);

    // Invariant for both triples: m*X1 - a*X2 = X3.
    Triple tu = {}, tv = {};
    Triple *U = &tu, *V = &tv;
    U->x1[0] = 1;
    bn_Copy(U->x3, m, N);
    bn_Copy(V->x1, a, N);
    bn_Sub(V->x2, m, N, bn_One, 1);
    bn_Copy(V->x3, a, N);

    // Every pass at least halves U3 or V3 or subtracts the smaller from the
    // larger odd one; the bound only guards against a broken invariant.
    for (uint32_t pass = 0; pass < 64 * 32 * N; ++pass) {
        if (!is_odd(U->x3)) {
            if (is_odd(U->x1) || is_odd(U->x2)) {
                bn_Add(U->x1, U->x1, N, a, N);
                bn_Add(U->x2, U->x2, N, m, N);
            }
            bn_SHR(U->x1, U->x1, N, 1);
            bn_SHR(U->x2, U->x2, N, 1);
            bn_SHR(U->x3, U->x3, N, 1);
        }
        if (!is_odd(V->x3) || less(U->x3, V->x3, N)) {
            Triple *t = U;
            U = V;
            V = t;
        }
        if (is_odd(U->x3)) {
            while (less(U->x1, V->x1, N) || less(U->x2, V->x2, N)) {
                bn_Add(U->x1, U->x1, N, a, N);
                bn_Add(U->x2, U->x2, N, m, N);
            }
            bn_Sub(U->x1, U->x1, N, V->x1, N);
            bn_Sub(U->x2, U->x2, N, V->x2, N);
            bn_Sub(U->x3, U->x3, N, V->x3, N);
            if (is_zero(V->x3, N))
                break;
        }
    }
    while (!less(U->x1, a, N) && !less(U->x2, m, N)) {
        bn_Sub(U->x1, U->x1, N, a, N);
        bn_Sub(U->x2, U->x2, N, m, N);
    }
    // U3 = gcd of the shifted values; the common 2^g goes back on.
    shift_left(U->x3, N, g);
    if (g == 0 && bn_Cmp(U->x3, N, bn_One, 1) == 0) {
        // m*U1 - a*U2 = 1, so -U2 is the inverse modulo m.
        if (!less(U->x2, m, N))
            classical_redc(U->x2, N, m, n); // room: x2 has kSingle + 1 words
        bn_Sub(out, m, n, U->x2, n);
        return kOk;
    }
    bn_Copy(out, U->x3, n);
    return kNoInverse;
}

} // namespace uipack::bn

using namespace uipack::bn;

extern "C" {

int32_t BN_ModInv(BigNum *r, const BigNum *a, const BigNum *m) {
    if (r == nullptr || !valid(a) || !valid(m))
        return kInvalid;
    uint32_t n = m->Length;
    if (n == 0 || n > kMaxModulus || m->pData[n - 1] == 0 || (n == 1 && m->pData[0] == 1))
        return kInvalid;
    if (r->Space < n)
        return kNoSpace;
    // Only a's low n words take part.
    word A[kSingle] = {}, M[kSingle], X[kSingle];
    bn_Copy(A, a->pData, a->Length < n ? a->Length : n);
    bn_Copy(M, m->pData, n);
    int32_t rc = bn_Euclid(X, A, M, n);
    bn_Copy(r->pData, X, n);
    r->Length = n;
    normalise(r);
    return rc;
}

} // extern "C"
