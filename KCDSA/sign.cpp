// Signing: W = g^k mod p, R = HAS-160(W), S = x (k - E) mod q, with the
// nonce and the private key handled in constant time.
#include "KCDSA/bignum/ct.h"
#include "KCDSA/inner.h"
#include "digest/inner.h"
#include "system/random.h"

namespace uipack::kcdsa {

using namespace uipack::bn;

namespace {

// The nonce that tests may fix (set_test_nonce); none while len is 0.
uint8_t g_test_nonce[4 * kMaxQWords];
uint32_t g_test_nonce_len = 0;

// The working numbers of one signature, released (and wiped) on every path.
struct Work {
    BigNum *k = record_create(kMaxQWords + 2);
    BigNum *W = record_create(kMaxPWords);
    BigNum *S = record_create(kMaxQWords);
    bool ok() const { return k != nullptr && W != nullptr && S != nullptr; }
    ~Work() {
        record_destroy(k);
        record_destroy(W);
        record_destroy(S);
    }
};

// k (nq words) uniform in [1, q - 1] from two words more than q's wq, or
// the nonce a test has fixed (it fits k's kMaxQWords + 2 words).
int32_t draw_nonce(word *k, const word *q, uint32_t nq, uint32_t wq) {
    if (g_test_nonce_len != 0) {
        bytes_to_words(k, nq, g_test_nonce, g_test_nonce_len);
        return kOk;
    }
    word raw[kMaxQWords + 2];
    uint32_t nraw = wq + 2;
    if (!sys::random_bytes(raw, nraw * sizeof(word))) {
        wipe(raw, sizeof raw);
        return kRandomFailed;
    }
    ct_secret(raw, nraw * sizeof(word));
    nonce_from_random(k, raw, nraw, q, nq);
    wipe(raw, sizeof raw);
    return kOk;
}

} // namespace

void nonce_from_random(word *k, const word *raw, uint32_t nraw, const word *q, uint32_t nq) {
    word q1[kMaxQWords], one[kMaxQWords] = {1};
    bn_Copy(q1, q, nq);
    q1[0] -= 1; // q is odd: no borrow
    ct_mod(k, raw, nraw, q1, nq);
    ct_add(k, k, one, nq);
}

void set_test_nonce(const uint8_t *k, uint32_t len) {
    if (k == nullptr || len == 0 || len > sizeof g_test_nonce) {
        g_test_nonce_len = 0;
        return;
    }
    memcpy(g_test_nonce, k, len);
    g_test_nonce_len = len;
}

int32_t sign(KCDSA_KeyObject *key, const uint8_t *digest, uint32_t digestLen, uint8_t *signature,
             uint32_t *signatureLen) {
    if (key == nullptr || key->q == nullptr)
        return kNullArgument;
    if (!valid(key->q) || key->q->Length > kMaxQWords)
        return kBadKey;
    uint32_t qbytes = 4 * key->q->Length;
    uint32_t needed = kDigestBytes + qbytes;
    if (signatureLen != nullptr) {
        uint32_t given = *signatureLen;
        *signatureLen = needed;
        if (given != 0 && given < needed)
            return kBufferTooSmall;
    }
    if (signature == nullptr)
        return kOk; // the size query
    if (digest == nullptr)
        return kNullArgument;
    if (digestLen > qbytes)
        return kDigestTooLong;
    Domain d;
    int32_t rc = check_domain(key, &d);
    if (rc != kOk)
        return rc;
    const BigNum *x = key->x;
    if (x == nullptr)
        return kNullArgument;
    // An empty x is no key at all: its signatures would never verify.
    if (!valid(x) || x->Length == 0 || x->Length > kMaxQWords)
        return kBadKey;
    Work work;
    if (!work.ok())
        return kNoMemory;

    word *k = work.k->pData, *W = work.W->pData, *S = work.S->pData;
    const word *q = key->q->pData;
    rc = draw_nonce(k, q, d.nq, key->q->Length);
    if (rc != kOk)
        return rc;

    // W = g^k mod p over every bit of q's words, public once computed.
    ct_comb_exp(W, generator_table(key, d), k);
    ct_public(W, d.np * sizeof(word));

    uint8_t Wbytes[4 * kMaxPWords], R[kDigestBytes];
    words_to_bytes(Wbytes, d.pbytes, W, d.np);
    HAS160_Context ctx;
    digest::has160_init(&ctx);
    digest::has160_update(&ctx, Wbytes, d.pbytes);
    digest::has160_final(&ctx, R);

    // S = x (k - E) mod q: x reduced first (it is drawn with all of q's
    // words and need not be below q), then two Montgomery products, the
    // second by R^2 to leave Montgomery form.
    word E[kMaxQWords], xr[kMaxQWords], t[kMaxQWords];
    challenge(E, R, digest, digestLen, q, d.nq);
    CtModulus Mq;
    ct_modulus_init(&Mq, q, d.nq);
    ct_mod_sub(k, k, E, Mq);
    ct_mod(xr, x->pData, x->Length, q, d.nq);
    ct_mont_mul(t, xr, k, Mq);
    ct_mont_mul(S, t, Mq.rr, Mq);
    ct_public(S, d.nq * sizeof(word));

    memcpy(signature, R, kDigestBytes);
    words_to_bytes(signature + kDigestBytes, qbytes, S, d.nq);
    wipe(xr, sizeof xr);
    wipe(t, sizeof t);
    return kOk;
}

} // namespace uipack::kcdsa

extern "C" int32_t KCDSA_Sign(KCDSA_KeyObject *key, const uint8_t *digest, uint32_t digestLen,
                              uint8_t *signature, uint32_t *signatureLen) {
    return uipack::kcdsa::sign(key, digest, digestLen, signature, signatureLen);
}
