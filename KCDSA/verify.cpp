// Verification: W' = y^S g^E mod p in one simultaneous exponentiation, then
// HAS-160(W') against R. Only public values: the fast, variable-time route.
//
// A process that verifies many signatures under one key (a server checking
// uploads) gets fixed-base tables of y and g for it from its second
// verification on, which take most of the squarings away. The first
// verification under a key only remembers it, so that a key seen once
// costs no more than the plain exponentiation.
#include <stdlib.h>

#include "KCDSA/bignum/mod_exp2.h"
#include "KCDSA/inner.h"
#include "digest/inner.h"

using namespace uipack::kcdsa;
using namespace uipack::bn;

namespace {

// The last few keys verified under, least recently used replaced first.
// Process-wide and unlocked, like the arithmetic's contexts: verifications
// must not overlap. Tables are allocated on a key's second verification
// and kept for the slot; without memory the plain route serves.
constexpr int kCachedKeys = 4;
struct CachedKey {
    uint32_t np, ebits; // np 0: empty
    word p[kMaxPWords], g[kMaxPWords], y[kMaxPWords];
    uint64_t used;
    bool built;
    FixedPair *tables;
};
CachedKey g_keys[kCachedKeys];
uint64_t g_clock = 0;

bool same_key(const CachedKey &k, const word *p, const word *g, const word *y, uint32_t np,
              uint32_t ebits) {
    size_t len = size_t(np) * sizeof(word);
    return k.np == np && k.ebits == ebits && memcmp(k.p, p, len) == 0 && memcmp(k.g, g, len) == 0 &&
           memcmp(k.y, y, len) == 0;
}

// The tables for this key when it was seen before (built now if need be),
// else null after remembering it.
const FixedPair *tables_for(const word *p, const word *g, const word *y, uint32_t np,
                            uint32_t ebits) {
    CachedKey *slot = &g_keys[0];
    for (CachedKey &k : g_keys) {
        if (same_key(k, p, g, y, np, ebits)) {
            k.used = ++g_clock;
            if (k.built && bn_FixedPairCurrent(*k.tables))
                return k.tables;
            if (k.tables == nullptr)
                k.tables = static_cast<FixedPair *>(
                    aligned_alloc(alignof(FixedPair), sizeof(FixedPair))); // alignas(64) entries
            if (k.tables == nullptr)
                return nullptr;
            bn_FixedPairInit(k.tables, y, g, ebits, p, np);
            k.built = true;
            return k.tables;
        }
        if (k.used < slot->used)
            slot = &k;
    }
    // A new key: the least recently used slot (an empty one has used 0)
    // keeps its allocation for the newcomer's tables.
    size_t len = size_t(np) * sizeof(word);
    memcpy(slot->p, p, len);
    memcpy(slot->g, g, len);
    memcpy(slot->y, y, len);
    slot->np = np;
    slot->ebits = ebits;
    slot->built = false;
    slot->used = ++g_clock;
    return nullptr;
}

// The working numbers of one verification, released on every path.
struct Work {
    BigNum *S = record_create(kMaxQWords);
    BigNum *E = record_create(kMaxQWords);
    BigNum *W = record_create(kMaxPWords);
    BigNum *y = record_create(kMaxPWords);
    bool ok() const { return S != nullptr && E != nullptr && W != nullptr && y != nullptr; }
    ~Work() {
        record_destroy(S);
        record_destroy(E);
        record_destroy(W);
        record_destroy(y);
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
    // S < q and E < q: both fit q's bits.
    uint32_t ebits = 32 * d.nq - leading_zeros(q[d.nq - 1]);
    const FixedPair *T = tables_for(key->p->pData, g, yw, d.np, ebits);
    // On the word kernels, g's powers from the signing table when a
    // signature under this key built it: fewer products than g's own
    // window. Where the vector products serve p, their chain for both bases
    // beats that table (whose entries are in the word kernels' form).
    const CtComb *G =
        T != nullptr || bn_VectorRoute(d.np) ? nullptr : cached_generator_table(key, d);
    if (T != nullptr)
        bn_ModExp2Fixed(W, *T, S, E);
    else if (G != nullptr)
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
