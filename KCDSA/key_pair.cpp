// Key pair generation: x random, y = g^(x^-1 mod q) mod p, z the low 512
// bits of y. The inverse and the exponentiation run in constant time.
#include "KCDSA/bignum/ct.h"
#include "KCDSA/inner.h"

using namespace uipack::kcdsa;
using namespace uipack::bn;

extern "C" {

int32_t KCDSA_GenerateKeyPair(KCDSA_KeyObject *key) {
    if (key == nullptr)
        return kNullArgument;
    Domain d;
    int32_t rc = check_domain(key, &d);
    if (rc != kOk)
        return rc;
    if (key->x == nullptr || key->y == nullptr || key->z == nullptr)
        return kNullArgument;
    if (key->y->Space < d.np)
        return kNoSpace; // x's room is BN_Rand's to check
    BigNum *xinv = CreateBigNum(kMaxQWords);
    if (xinv == nullptr)
        return kNoMemory;
    BigNum *x = key->x, *y = key->y;
    uint32_t wq = key->q->Length, nq = d.nq, np = d.np;
    CtModulus Mq;
    ct_modulus_init(&Mq, key->q->pData, nq);
    const CtComb &G = generator_table(key, d);
    // q is prime, so x^-1 = x^(q-2) mod q: an exponentiation with a public
    // exponent, where the extended Euclid would branch on x.
    word qm2[kMaxQWords], xr[kMaxQWords];
    bn_Copy(qm2, key->q->pData, nq);
    qm2[0] -= 2; // q is odd and above 2: no borrow
    for (;;) {
        // x of all of q's words, not reduced (it is stored as drawn).
        if ((rc = BN_Rand(x, 32 * wq)) != kOk)
            break;
        ct_secret(x->pData, wq * sizeof(word));
        ct_mod(xr, x->pData, wq, key->q->pData, nq);
        ct_mod_exp(xinv->pData, xr, qm2, 32 * nq, Mq);
        ct_comb_exp(y->pData, G, xinv->pData);
        ct_public(y->pData, np * sizeof(word));
        // y = 1 exactly when x is a multiple of q (no inverse): draw again.
        if (bn_Cmp(y->pData, np, bn_One, 1) != 0)
            break;
    }
    wipe(xr, sizeof xr);
    DestroyBigNum(xinv);
    if (rc != kOk)
        return rc;
    y->Length = np;
    normalise(y);
    // z: y's low 16 words, whatever y's length, as 64 big-endian bytes.
    words_to_bytes(key->z, kBlockBytes, y->pData, y->Length < 16 ? y->Length : 16);
    return kOk;
}

} // extern "C"
