// Schoolbook division and the classical (schoolbook) reduction.
#include "KCDSA/bignum/inner.h"

namespace uipack::bn {
namespace {

// One quotient word of Knuth's algorithm D: x[0..n] holds the running
// remainder's top n + 1 words, below b*2^32 (b normalised: top bit set).
// The estimate from the top two words is at most two above the true digit
// (Knuth, TAOCP 4.3.1, Theorem B), so at most two add-backs follow.
inline word quotient_step(word *x, const word *b, uint32_t n) {
    word top = x[n], d = b[n - 1];
    word qhat = top == d ? 0xFFFFFFFFu : bn_Div64(top, x[n - 1], d);
    if (bn_MulSub(x, n + 1, b, n, qhat) != 0) {
        --qhat;
        if (bn_Add(x, x, n + 1, b, n) == 0) {
            --qhat;
            bn_Add(x, x, n + 1, b, n);
        }
    }
    return qhat;
}

} // namespace

void bn_Div(word *q, word *r, const word *a, uint32_t na, const word *b, uint32_t nb) {
    if (na < nb) {
        if (r != nullptr) {
            bn_Copy(r, a, na);
            memset(r + na, 0, size_t(nb - na) * sizeof(word));
        }
        return;
    }
    word X[kDouble], B[kDouble];
    bn_Copy(X, a, na);
    X[na] = 0;
    bn_Copy(B, b, nb);
    unsigned s = leading_zeros(B[nb - 1]);
    if (s > 0) {
        bn_SHL(X, X, na + 1, s);
        bn_SHL(B, B, nb, s);
    }
    for (uint32_t j = na - nb + 1; j-- > 0;) {
        word qj = quotient_step(X + j, B, nb);
        if (q != nullptr)
            q[j] = qj;
    }
    if (s > 0)
        bn_SHR(X, X, nb, s);
    if (r != nullptr)
        bn_Copy(r, X, nb);
}

void classical_redc(word *x, uint32_t nx, const word *m, uint32_t n) {
    if (nx < n)
        return;
    // A top word at or above m's would make the first quotient digit
    // overflow a word: borrow word nx as a zero top word.
    bool widened = x[nx - 1] >= m[n - 1];
    word saved = 0;
    uint32_t len = nx;
    if (widened) {
        saved = x[nx];
        x[nx] = 0;
        ++len;
    }
    word M[kDouble];
    bn_Copy(M, m, n);
    unsigned s = leading_zeros(M[n - 1]);
    if (s > 0) {
        // x's top word is below m's, so no bit leaves x.
        bn_SHL(M, M, n, s);
        bn_SHL(x, x, len, s);
    }
    for (uint32_t j = len - n; j-- > 0;)
        quotient_step(x + j, M, n);
    if (s > 0)
        bn_SHR(x, x, n, s);
    if (widened)
        x[nx] = saved;
}

} // namespace uipack::bn

using namespace uipack::bn;

extern "C" {

int32_t BN_Div(BigNum *q, BigNum *r, const BigNum *a, const BigNum *b) {
    if (!valid(a) || !valid(b) || (q == nullptr && r == nullptr))
        return kInvalid;
    uint32_t nb = b->Length;
    if (nb == 0 || b->pData[nb - 1] == 0)
        return kInvalid; // zero or unnormalised divisor
    uint32_t na = significant(a);
    if (na > kMaxDividend)
        return kInvalid;
    uint32_t qlen = na >= nb ? na - nb + 1 : 0;
    if (q != nullptr && qlen > q->Space)
        return kNoSpace;
    if (r != nullptr && nb > r->Space)
        return kNoSpace;
    bn_Div(q != nullptr ? q->pData : nullptr, r != nullptr ? r->pData : nullptr, a->pData, na,
           b->pData, nb);
    if (q != nullptr) {
        q->Length = qlen;
        normalise(q);
    }
    if (r != nullptr)
        r->Length = nb; // the remainder keeps the divisor's length
    return kOk;
}

} // extern "C"
