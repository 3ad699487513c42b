// What signing, verifying and key generation share: the checks on a key's
// domain parameters, the challenge E and the fixed-length conversions.
#include "KCDSA/bignum/ct.h"
#include "KCDSA/inner.h"
#include "system/byte_order.h"

namespace uipack::kcdsa {

using namespace uipack::bn;

int32_t check_domain(const KCDSA_KeyObject *key, Domain *d) {
    const BigNum *p = key->p, *q = key->q, *g = key->g;
    if (p == nullptr || q == nullptr || g == nullptr)
        return kNullArgument;
    if (!valid(p) || !valid(q) || !valid(g) || p->Length > kMaxPWords || q->Length > kMaxQWords)
        return kBadKey;
    uint32_t np = significant(p), nq = significant(q);
    // Odd and above 2, so that q - 1 and q - 2 are nonzero and both moduli
    // have a Montgomery form.
    if (np == 0 || nq == 0 || (p->pData[0] & 1) == 0 || (q->pData[0] & 1) == 0 ||
        (np == 1 && p->pData[0] < 3) || (nq == 1 && q->pData[0] < 3) || significant(g) > np)
        return kBadKey;
    *d = {np, nq, 4 * p->Length, 4 * q->Length};
    return kOk;
}

namespace {
CtComb g_generator;
bool g_generator_valid = false;
} // namespace

namespace {

bool generator_table_fits(const KCDSA_KeyObject *key, const Domain &d, const word *g) {
    const CtComb &C = g_generator;
    return g_generator_valid && C.M.n == d.np && C.ebits == 32 * d.nq &&
           memcmp(C.M.m, key->p->pData, d.np * sizeof(word)) == 0 &&
           memcmp(C.base, g, d.np * sizeof(word)) == 0;
}

} // namespace

const CtComb &generator_table(const KCDSA_KeyObject *key, const Domain &d) {
    word g[kMaxPWords];
    load_words(g, d.np, key->g);
    if (!generator_table_fits(key, d, g)) {
        g_generator_valid = false;
        CtModulus M;
        ct_modulus_init(&M, key->p->pData, d.np);
        ct_comb_init(&g_generator, g, 32 * d.nq, M);
        g_generator_valid = true;
    }
    return g_generator;
}

const CtComb *cached_generator_table(const KCDSA_KeyObject *key, const Domain &d) {
    word g[kMaxPWords];
    load_words(g, d.np, key->g);
    return generator_table_fits(key, d, g) ? &g_generator : nullptr;
}

void words_to_bytes(uint8_t *out, uint32_t L, const word *w, uint32_t n) {
    for (uint32_t k = 0; k < L; ++k) {
        uint32_t i = k / 4;
        out[L - 1 - k] = i < n ? uint8_t(w[i] >> (8 * (k % 4))) : 0;
    }
}

void load_words(word *dst, uint32_t n, const BigNum *b) {
    uint32_t have = b->Length < n ? b->Length : n;
    bn_Copy(dst, b->pData, have);
    memset(dst + have, 0, size_t(n - have) * sizeof(word));
}

void bytes_to_words(word *w, uint32_t n, const uint8_t *in, uint32_t L) {
    memset(w, 0, size_t(n) * sizeof(word));
    // Whole words from the end of the string, then the one it starts in
    // part way: the counter loop of parameter generation runs this for
    // every q.
    uint32_t whole = L / 4;
    for (uint32_t i = 0; i < whole; ++i) {
        w[i] = sys::load32_be(in + L - 4 * i - 4);
    }
    for (uint32_t k = 4 * whole; k < L; ++k)
        w[k / 4] |= word(in[L - 1 - k]) << (8 * (k % 4));
}

void challenge(word *E, const uint8_t R[20], const uint8_t *digest, uint32_t h, const word *q,
               uint32_t nq) {
    uint8_t s[kDigestBytes + 4 * kMaxQWords];
    memcpy(s, R, kDigestBytes);
    uint32_t len = kDigestBytes;
    for (uint32_t i = 0; i < h && i < kDigestBytes; ++i)
        s[i] ^= digest[i];
    if (h > kDigestBytes) {
        memcpy(s + kDigestBytes, digest + kDigestBytes, h - kDigestBytes);
        len = h;
    }
    word e[kMaxQWords + 1];
    uint32_t ne = (len + 3) / 4;
    bytes_to_words(e, ne, s, len);
    ct_mod(E, e, ne, q, nq);
}

} // namespace uipack::kcdsa
