// Modular addition, subtraction, reduction and multiplication.
#include "KCDSA/bignum/inner.h"

namespace uipack::bn {
namespace {

// A usable modulus: a valid record, 1 .. max words, top word nonzero, not 1.
bool good_modulus(const BigNum *m, uint32_t max) {
    return valid(m) && m->Length >= 1 && m->Length <= max && m->pData[m->Length - 1] != 0 &&
           !(m->Length == 1 && m->pData[0] == 1);
}

// Both operands below m (an invalid record counts as not below).
bool both_below(const BigNum *a, const BigNum *b, const BigNum *m) {
    return valid(a) && valid(b) && record_cmp(a, m) == -1 && record_cmp(b, m) == -1;
}

// r <- the n low words of x, normalised; 22 when r cannot take n words.
int32_t give(BigNum *r, const word *x, uint32_t n) {
    if (r == nullptr)
        return kInvalid;
    if (n > r->Space)
        return kNoSpace;
    bn_Copy(r->pData, x, n);
    r->Length = n;
    normalise(r);
    return kOk;
}

} // namespace

int32_t mod_red(BigNum *r, const BigNum *a, const BigNum *m) {
    if (!valid(a) || !good_modulus(m, kMaxDividend))
        return kInvalid;
    uint32_t na = significant(a), n = m->Length;
    if (bn_Cmp(a->pData, na, m->pData, n) < 0)
        return give(r, a->pData, na);
    if (na > kMaxDividend)
        return kInvalid;
    word X[kDouble];
    bn_Copy(X, a->pData, na);
    classical_redc(X, na, m->pData, n);
    return give(r, X, n);
}

} // namespace uipack::bn

using namespace uipack::bn;

extern "C" {

// The sums and differences are formed in scratch, so r may be any of the
// operands; the Space checks are those of the word counts involved.
int32_t BN_ModAdd(BigNum *r, const BigNum *a, const BigNum *b, const BigNum *m) {
    if (!good_modulus(m, kMaxDividend))
        return kInvalid;
    if (!both_below(a, b, m))
        return kNotBelow;
    uint32_t na = significant(a), nb = significant(b);
    const word *L = a->pData, *S = b->pData;
    if (nb > na) {
        L = b->pData;
        S = a->pData;
        uint32_t t = na;
        na = nb;
        nb = t;
    }
    word X[kDouble];
    X[na] = bn_Add(X, L, na, S, nb);
    uint32_t len = na + X[na];
    if (r == nullptr)
        return kInvalid;
    if (len > r->Space)
        return kNoSpace;
    if (bn_Cmp(X, len, m->pData, m->Length) >= 0)
        bn_Sub(X, X, len, m->pData, m->Length);
    return give(r, X, len);
}

int32_t BN_ModSub(BigNum *r, const BigNum *a, const BigNum *b, const BigNum *m) {
    if (!good_modulus(m, kMaxDividend))
        return kInvalid;
    if (!both_below(a, b, m))
        return kNotBelow;
    uint32_t n = m->Length, na = significant(a), nb = significant(b);
    word X[kDouble];
    uint32_t len;
    if (bn_Cmp(a->pData, na, b->pData, nb) < 0) {
        // m + a - b lies in (0, m): computed modulo 2^(32n), the carry of
        // m + a is dropped exactly.
        len = n;
        bn_Add(X, m->pData, n, a->pData, na);
        bn_Sub(X, X, n, b->pData, nb);
    } else {
        len = na;
        bn_Sub(X, a->pData, na, b->pData, nb);
    }
    return give(r, X, len);
}

int32_t BN_ModRed(BigNum *r, const BigNum *a, const BigNum *m) { return mod_red(r, a, m); }

int32_t BN_ModMul(BigNum *r, const BigNum *a, const BigNum *b, const BigNum *m) {
    if (!valid(a) || !valid(b) || !good_modulus(m, kMaxDividend))
        return kInvalid;
    uint32_t na = significant(a), nb = significant(b), n = m->Length;
    if (na + nb > kMaxDividend)
        return kInvalid;
    word X[kDouble];
    uint32_t len = na + nb;
    bn_Mul(X, a->pData, na, b->pData, nb);
    if (len < n) {
        memset(X + len, 0, size_t(n - len) * sizeof(word));
        len = n;
    }
    classical_redc(X, len, m->pData, n);
    return give(r, X, n);
}

int32_t Classical_REDC(uint32_t *x, uint32_t nx, const uint32_t *m, uint32_t n) {
    if (x == nullptr || m == nullptr || n == 0 || n >= kDouble || m[n - 1] == 0)
        return kInvalid;
    classical_redc(x, nx, m, n);
    return kOk;
}

} // extern "C"
