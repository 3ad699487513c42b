// Constant-time Montgomery arithmetic: the reduction rows of limbs.h with a
// masked final subtraction, and the masked helpers around it.
#include "KCDSA/bignum/ct.h"
#include "KCDSA/bignum/limbs.h"

namespace uipack::bn {
namespace {

// Montgomery rows over k limbs: for i = 0 .. k-1, T[i..i+k) += (T[i]*minv)*m
// with the carry into T[i+k]. Returns the carry out of T[2k-1] (0 or 1:
// T < m*R gives T[k..2k) + carry*R < 2m). The loop runs over k only.
template <class L, class Row> L redc_rows_ct(L *T, const L *m, size_t k, L minv, Row row) {
    L top = 0;
    for (size_t i = 0; i < k; ++i) {
        L c = row(T + i, m, k, L(T[i] * minv));
        L s = L(T[i + k] + c);
        L c1 = L(s < c);
        L s2 = L(s + top);
        top = L(c1 | L(s2 < top));
        T[i + k] = s2;
    }
    return top;
}

// out = hi - m when hi + top*R >= m, else hi; n words.
void final_subtract(word *out, const word *hi, word top, const CtModulus &M) {
    word t[kSingle];
    word borrow = ct_sub(t, hi, M.m, M.n);
    ct_select(out, ct_mask_nonzero(top | (borrow ^ 1)), t, hi, M.n);
}

} // namespace

void ct_modulus_init(CtModulus *M, const word *m, uint32_t n) {
    M->n = n;
    bn_Copy(M->m, m, n);
    word inv = bn_Inverse32(m[0]);
    M->minv = word(0) - inv;
    // One Newton step doubles the 32 correct bits of the inverse to 64.
    uint64_t m64 = m[0] | (n > 1 ? uint64_t(m[1]) << 32 : 0);
    uint64_t inv64 = inv;
    inv64 *= 2 - m64 * inv64;
    M->minv64 = uint64_t(0) - inv64;
#ifdef UIPACK_BN_LIMB64
    M->minv64_hi = n >= 4 ? minv_high(m64, m[2] | uint64_t(m[3]) << 32, M->minv64) : 0;
#endif
    // R^2 = 2^(64n) and R = 2^(32n), reduced by the schoolbook remainder
    // (the modulus is public) over m's significant words, each with the
    // word the reduction may borrow.
    uint32_t ns = significant(m, n);
    word T[2 * kSingle + 2] = {};
    T[2 * n] = 1;
    classical_redc(T, 2 * n + 1, m, ns);
    bn_Copy(M->rr, T, n); // words ns .. n-1 are zero
    memset(T, 0, sizeof T);
    T[n] = 1;
    classical_redc(T, n + 1, m, ns);
    bn_Copy(M->one, T, n);
}

void ct_select(word *dst, word mask, const word *a, const word *b, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        dst[i] = b[i] ^ ((a[i] ^ b[i]) & mask);
}

// The masks come first and the entries are or-ed into a local array, so
// the inner loop has no stores that could alias the table and the compiler
// runs it on vector registers.
void ct_lookup(word *out, const word (*tbl)[kSingle], uint32_t entries, word idx, uint32_t n) {
    word mask[kMaxLookup];
    for (uint32_t b = 0; b < entries; ++b)
        mask[b] = ct_mask_eq(b, idx);
    word acc[kSingle] = {};
    for (uint32_t b = 0; b < entries; ++b) {
        const word *__restrict t = tbl[b];
        word m = mask[b];
        for (uint32_t k = 0; k < n; ++k)
            acc[k] |= t[k] & m;
    }
    bn_Copy(out, acc, n);
    wipe(acc, sizeof acc);
}

// On 64-bit hosts the add and subtract chains run on pairs of words as
// one 64-bit limb (the memory image of a pair, low word first), then on a
// last odd word. The carry and borrow are computed from comparisons, which
// compile to flag reads, never to branches.
word ct_sub(word *dst, const word *x, const word *y, uint32_t n) {
    uint32_t i = 0;
    word borrow = 0;
#ifdef UIPACK_BN_LIMB64
    uint64_t b = 0;
    for (; i + 2 <= n; i += 2) {
        uint64_t a, c;
        memcpy(&a, x + i, 8);
        memcpy(&c, y + i, 8);
        uint64_t d = a - c, d2 = d - b;
        b = uint64_t(a < c) | uint64_t(d < b);
        memcpy(dst + i, &d2, 8);
    }
    borrow = word(b);
#endif
    for (; i < n; ++i) {
        uint64_t d = uint64_t(x[i]) - y[i] - borrow;
        dst[i] = word(d);
        borrow = word(d >> 63);
    }
    return borrow;
}

word ct_add(word *dst, const word *x, const word *y, uint32_t n) {
    uint32_t i = 0;
    word carry = 0;
#ifdef UIPACK_BN_LIMB64
    uint64_t c = 0;
    for (; i + 2 <= n; i += 2) {
        uint64_t a, b;
        memcpy(&a, x + i, 8);
        memcpy(&b, y + i, 8);
        uint64_t s = a + b, s2 = s + c;
        c = uint64_t(s < a) | uint64_t(s2 < c);
        memcpy(dst + i, &s2, 8);
    }
    carry = word(c);
#endif
    for (; i < n; ++i) {
        uint64_t s = uint64_t(x[i]) + y[i] + carry;
        dst[i] = word(s);
        carry = word(s >> 32);
    }
    return carry;
}

void ct_redc(word *out, word *T, const CtModulus &M) {
    uint32_t n = M.n;
#ifdef UIPACK_BN_ADX
    if (n % 2 == 0 && use_adx()) {
        // The mulx/adx rows loop over the count only; they leave the
        // final subtraction to the caller.
        uint64_t top =
            redc_adx(reinterpret_cast<uint64_t *>(T), reinterpret_cast<const uint64_t *>(M.m),
                     n / 2, M.minv64, M.minv64_hi);
        final_subtract(out, T + n, word(top), M);
        return;
    }
#endif
#ifdef UIPACK_BN_LIMB64
    if (n % 2 == 0) {
        uint64_t Tl[kSingle], ml[kSingle / 2];
        memcpy(Tl, T, size_t(2 * n) * sizeof(word));
        memcpy(ml, M.m, size_t(n) * sizeof(word));
        uint64_t top = redc_rows_ct<uint64_t>(Tl, ml, n / 2, M.minv64, PortableRow<uint64_t>());
        memcpy(T, Tl, size_t(2 * n) * sizeof(word));
        wipe(Tl, sizeof Tl);
        final_subtract(out, T + n, word(top), M);
        return;
    }
#endif
    word top = redc_rows_ct<word>(T, M.m, n, M.minv, PortableRow<word>());
    final_subtract(out, T + n, top, M);
}

void ct_mont_mul(word *out, const word *a, const word *b, const CtModulus &M) {
    alignas(64) word T[2 * kSingle];
    bn_Mul(T, a, M.n, b, M.n);
    ct_redc(out, T, M);
    wipe(T, size_t(2 * M.n) * sizeof(word)); // the product of secrets
}

void ct_mont_sqr(word *out, const word *a, const CtModulus &M) {
    alignas(64) word T[2 * kSingle];
    bn_Sqr(T, a, M.n);
    ct_redc(out, T, M);
    wipe(T, size_t(2 * M.n) * sizeof(word));
}

void ct_from_mont(word *out, const word *x, const CtModulus &M) {
    word T[2 * kSingle];
    bn_Copy(T, x, M.n);
    memset(T + M.n, 0, size_t(M.n) * sizeof(word));
    ct_redc(out, T, M);
    wipe(T, sizeof T);
}

void ct_mod_sub(word *out, const word *a, const word *b, const CtModulus &M) {
    word d[kSingle], s[kSingle];
    word borrow = ct_sub(d, a, b, M.n);
    ct_add(s, d, M.m, M.n); // a - b + m, below m when a < b
    ct_select(out, ct_mask_nonzero(borrow), s, d, M.n);
}

} // namespace uipack::bn
