// Montgomery reduction and its process-wide context.
#include "KCDSA/bignum/limbs.h"

namespace uipack::bn {
namespace {

// The context of the last mont_init. Process-wide and unlocked: calls that
// use it must not overlap (the host serialises them).
struct Context {
    word minv;          // -m^(-1) mod 2^32
    uint64_t minv64;    // -m^(-1) mod 2^64, for the 64-bit limb path
    uint64_t minv64_hi; // the next limb of -m^(-1) mod 2^128 (windowed reductions)
    word rr[kSingle];   // R^2 mod m, n words
    word m[kSingle];    // the modulus these belong to
    uint32_t n;         // its word count; 0 before the first init
};
Context g_ctx;

bool odd_modulus(const word *m, uint32_t n) {
    return m != nullptr && n >= 1 && n <= kMaxModulus && m[n - 1] != 0 && (m[0] & 1) != 0 &&
           !(n == 1 && m[0] == 1);
}

} // namespace

word bn_Inverse32(word a) {
    return inverse_pow2<word>(a);
}

void mont_init(const word *m, uint32_t n) {
    // Exponentiations repeat moduli (a key's p and q): the context of the
    // same modulus is still there.
    if (g_ctx.n == n && memcmp(g_ctx.m, m, size_t(n) * sizeof(word)) == 0)
        return;
    g_ctx.n = 0;
    g_ctx.minv = word(0) - bn_Inverse32(m[0]);
    uint64_t m64 = m[0] | (n > 1 ? uint64_t(m[1]) << 32 : 0);
    g_ctx.minv64 = uint64_t(0) - inverse_pow2<uint64_t>(m64);
#ifdef UIPACK_BN_LIMB64
    g_ctx.minv64_hi = n >= 4 ? minv_high(m64, m[2] | uint64_t(m[3]) << 32, g_ctx.minv64) : 0;
#endif
    // R^2 = 2^(64n): 2n + 1 words, plus the word that the reduction may borrow;
    // the remainder fills m's significant words and clears the rest.
    word T[2 * kMaxModulus + 2] = {};
    T[2 * n] = 1;
    classical_redc(T, 2 * n + 1, m, significant(m, n));
    bn_Copy(g_ctx.rr, T, n);
    bn_Copy(g_ctx.m, m, n);
    g_ctx.n = n;
}

#ifdef UIPACK_BN_ADX
// The whole reduction in one pass of mulx/adx rows, straight on the word
// arrays, for moduli of an even word count whose low two words are not both
// all ones (those take the m + 1 step of redc_rows).
// Returns where the n result words are (T or T + n), or null when the
// portable route must run.
word *redc_fast(word *T, const word *m, uint32_t n) {
    if (n % 2 != 0 || (m[0] & m[1]) == 0xFFFFFFFFu || !use_adx())
        return nullptr;
    uint64_t top = redc_adx(reinterpret_cast<uint64_t *>(T), reinterpret_cast<const uint64_t *>(m),
                            n / 2, g_ctx.minv64, g_ctx.minv64_hi);
    // T[n..2n) + top*R < 2m: subtract m once when it is not below.
    word *hi = T + n;
    if (top != 0 || bn_Cmp(hi, n, m, n) >= 0) {
        bn_Sub(T, hi, n, m, n);
        return T;
    }
    return hi;
}
#endif

word *mont_redc_in(word *T, const word *m, uint32_t n) {
#ifdef UIPACK_BN_ADX
    if (word *r = redc_fast(T, m, n))
        return r;
#endif
    mont_redc(T, m, n);
    return T;
}

void mont_redc(word *T, const word *m, uint32_t n) {
#ifdef UIPACK_BN_ADX
    if (word *r = redc_fast(T, m, n)) {
        if (r != T)
            bn_Copy(T, r, n);
        return;
    }
#endif
#ifdef UIPACK_BN_LIMB64
    if (n % 2 == 0) {
        size_t k = n / 2;
        uint64_t Tl[kSingle], ml[kSingle / 2];
        memcpy(Tl, T, size_t(2 * n) * sizeof(word));
        memcpy(ml, m, size_t(n) * sizeof(word));
        with_row64([&](auto row) { redc_rows(Tl, ml, k, g_ctx.minv64, row); });
        memcpy(T, Tl, size_t(n) * sizeof(word));
        return;
    }
#endif
    redc_rows(T, m, n, g_ctx.minv, PortableRow<word>());
}

void mont_to(word *out, const word *x, const word *m, uint32_t n) {
    word t[kDouble];
    bn_KaraMul(t, x, g_ctx.rr, n);
    mont_redc(t, m, n);
    bn_Copy(out, t, n);
}

} // namespace uipack::bn

using namespace uipack::bn;

extern "C" {

int32_t Montgomery_Init(const uint32_t *m, uint32_t n) {
    if (!odd_modulus(m, n))
        return kInvalid;
    mont_init(m, n);
    return kOk;
}

int32_t Montgomery_REDC(uint32_t *T, uint32_t nT, const uint32_t *m, uint32_t n) {
    if (!odd_modulus(m, n) || T == nullptr || nT > 2 * n)
        return kInvalid;
    memset(T + nT, 0, size_t(2 * n - nT) * sizeof(word));
    mont_redc(T, m, n);
    return kOk;
}

int32_t Montgomery_Zn2RZn(uint32_t *out, const uint32_t *x, const uint32_t *m, uint32_t n) {
    if (!odd_modulus(m, n) || out == nullptr || x == nullptr)
        return kInvalid;
    mont_to(out, x, m, n);
    return kOk;
}

} // extern "C"
