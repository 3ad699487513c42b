// Verification: W' = y^S g^E mod p in one simultaneous exponentiation, then
// HAS-160(W') against R. Only public values: the fast, variable-time route.
#include "KCDSA/bignum/mod_exp2.h"
#include "KCDSA/inner.h"
#include "digest/inner.h"

using namespace uipack::kcdsa;
using namespace uipack::bn;

namespace {

// The working numbers of one verification, released on every path.
struct Work {
    BigNum *S = CreateBigNum(kMaxQWords);
    BigNum *E = CreateBigNum(kMaxQWords);
    BigNum *W = CreateBigNum(kMaxPWords);
    BigNum *y = CreateBigNum(kMaxPWords);
    bool ok() const { return S != nullptr && E != nullptr && W != nullptr && y != nullptr; }
    ~Work() {
        DestroyBigNum(S);
        DestroyBigNum(E);
        DestroyBigNum(W);
        DestroyBigNum(y);
    }
};

} // namespace

namespace uipack::kcdsa {

int32_t verify(KCDSA_KeyObject *key, const uint8_t *digest, uint32_t digestLen,
               const uint8_t *signature, uint32_t signatureLen) {
    if (key == nullptr || digest == nullptr || signature == nullptr || key->q == nullptr)
        return kNullArgument;
    if (!valid(key->q) || key->q->Length > kMaxQWords)
        return kBadKey;
    uint32_t qbytes = 4 * key->q->Length;
    if (digestLen > qbytes)
        return kDigestTooLong;
    if (signatureLen != kDigestBytes + qbytes)
        return kBadSignatureLength;
    Domain d;
    int32_t rc = check_domain(key, &d);
    if (rc != kOk)
        return rc;
    const BigNum *y = key->y;
    if (y == nullptr)
        return kNullArgument;
    if (!valid(y) || significant(y) > d.np)
        return kBadKey;
    Work work;
    if (!work.ok())
        return kNoMemory;

    const word *q = key->q->pData;
    word *S = work.S->pData, *E = work.E->pData, *W = work.W->pData, *yw = work.y->pData;
    const uint8_t *R = signature;
    bytes_to_words(S, key->q->Length, signature + kDigestBytes, qbytes);
    if (bn_Cmp(S, key->q->Length, q, d.nq) >= 0)
        return kInvalidSignature; // before any exponentiation
    challenge(E, R, digest, digestLen, q, d.nq);

    word g[kMaxPWords];
    load_words(g, d.np, key->g);
    load_words(yw, d.np, y);
    // On the word kernels, g's powers from the signing table when a
    // signature under this key built it: fewer products than g's own
    // window. Where the vector products serve p, their chain for both bases
    // beats that table (whose entries are in the word kernels' form).
    const CtComb *G = bn_VectorRoute(d.np) ? nullptr : cached_generator_table(key, d);
    if (G != nullptr)
        bn_ModExp2Comb(W, yw, S, d.nq, *G, E);
    else
        bn_ModExp2(W, yw, S, d.nq, g, E, d.nq, key->p->pData, d.np);

    uint8_t Wbytes[4 * kMaxPWords], digestW[kDigestBytes];
    words_to_bytes(Wbytes, d.pbytes, W, d.np);
    HAS160_Context ctx;
    digest::has160_init(&ctx);
    digest::has160_update(&ctx, Wbytes, d.pbytes);
    digest::has160_final(&ctx, digestW);
    return memcmp(digestW, R, kDigestBytes) == 0 ? int32_t(kOk) : int32_t(kInvalidSignature);
}

} // namespace uipack::kcdsa

extern "C" int32_t KCDSA_Verify(KCDSA_KeyObject *key, const uint8_t *digest, uint32_t digestLen,
                                const uint8_t *signature, uint32_t signatureLen) {
    return verify(key, digest, digestLen, signature, signatureLen);
}
