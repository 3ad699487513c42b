// Key pairs: x random, y = g^(x^-1 mod q) mod p, z the low 512 bits of y;
// and y again from a private key that came without it. The inverse and
// the exponentiation run in constant time.
#include "KCDSA/bignum/ct.h"
#include "KCDSA/inner.h"

#include <uipack/keypair.h>

using namespace uipack::kcdsa;
using namespace uipack::bn;

namespace {

// y (np words) = g^(xr^-1 mod q) mod p for xr = x mod q, nq words. q is
// prime, so x^-1 = x^(q-2) mod q: an exponentiation with a public
// exponent, where the extended Euclid would branch on x. xinv is the
// caller's scratch (it holds a secret), nq words.
void public_from_reduced(word *y, word *xinv, const word *xr, const KCDSA_KeyObject *key,
                         const Domain &d) {
    CtModulus Mq;
    ct_modulus_init(&Mq, key->q->pData, d.nq);
    word qm2[kMaxQWords];
    bn_Copy(qm2, key->q->pData, d.nq);
    qm2[0] -= 2; // q is odd and above 2: no borrow
    ct_mod_exp(xinv, xr, qm2, 32 * d.nq, Mq);
    ct_comb_exp(y, generator_table(key, d), xinv);
    ct_public(y, d.np * sizeof(word));
}

// z: y's low 16 words, whatever y's length, as 64 big-endian bytes.
void z_of(uint8_t z[kBlockBytes], const BigNum *y) {
    words_to_bytes(z, kBlockBytes, y->pData, y->Length < 16 ? y->Length : 16);
}

// The domain of a key that has room for x, y and z: 0, kNullArgument for
// a missing key, number or z, or the codes of check_domain.
int32_t check_pair_fields(const KCDSA_KeyObject *key, Domain *d) {
    if (key == nullptr)
        return kNullArgument;
    const int32_t rc = check_domain(key, d);
    if (rc != kOk)
        return rc;
    if (key->x == nullptr || key->y == nullptr || key->z == nullptr)
        return kNullArgument;
    return kOk;
}

} // namespace

namespace uipack::kcdsa {

int32_t derive_public_key(KCDSA_KeyObject *key) {
    Domain d;
    const int32_t rc = check_pair_fields(key, &d);
    if (rc != kOk)
        return rc;
    const BigNum *x = key->x;
    // The lengths are the key file's, public; an empty x is no key.
    if (!valid(x) || x->Length == 0 || x->Length > kMaxQWords || !valid(key->y) ||
        key->y->Space < d.np)
        return kBadKey;
    word xr[kMaxQWords], xinv[kMaxQWords], yw[kMaxPWords];
    ct_mod(xr, x->pData, x->Length, key->q->pData, d.nq);
    public_from_reduced(yw, xinv, xr, key, d);
    wipe(xr, sizeof xr);
    wipe(xinv, sizeof xinv);
    // y = 1 exactly when x is a multiple of q: no key. Otherwise the key's
    // own z must be y's, or x is not the private half of the pair it names.
    BigNum *y = key->y;
    bn_Copy(y->pData, yw, d.np);
    y->Length = d.np;
    normalise(y);
    uint8_t z[kBlockBytes];
    z_of(z, y);
    if (bn_Cmp(y->pData, y->Length, bn_One, 1) == 0 || memcmp(z, key->z, kBlockBytes) != 0) {
        wipe(y->pData, d.np * sizeof(word));
        y->Length = 0;
        return kBadKey;
    }
    return kOk;
}

int32_t generate_key_pair(KCDSA_KeyObject *key) {
    Domain d;
    int32_t rc = check_pair_fields(key, &d);
    if (rc != kOk)
        return rc;
    if (key->y->Space < d.np)
        return kNoSpace; // x's room is record_random's to check
    BigNum *xinv = record_create(kMaxQWords);
    if (xinv == nullptr)
        return kNoMemory;
    BigNum *x = key->x, *y = key->y;
    const uint32_t wq = key->q->Length;
    word xr[kMaxQWords];
    for (;;) {
        // x of all of q's words, not reduced (it is stored as drawn).
        if ((rc = record_random(x, 32 * wq)) != kOk)
            break;
        ct_secret(x->pData, wq * sizeof(word));
        ct_mod(xr, x->pData, wq, key->q->pData, d.nq);
        public_from_reduced(y->pData, xinv->pData, xr, key, d);
        // y = 1 exactly when x is a multiple of q (no inverse): draw again.
        if (bn_Cmp(y->pData, d.np, bn_One, 1) != 0)
            break;
    }
    wipe(xr, sizeof xr);
    record_destroy(xinv);
    if (rc != kOk)
        return rc;
    y->Length = d.np;
    normalise(y);
    z_of(key->z, y);
    return kOk;
}

} // namespace uipack::kcdsa

extern "C" {

int32_t KCDSA_GenerateKeyPair(KCDSA_KeyObject *key) {
    return generate_key_pair(key);
}

int32_t KCDSA_DerivePublicKey(KCDSA_KeyObject *key) {
    return derive_public_key(key);
}

} // extern "C"
