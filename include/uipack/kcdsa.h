/* uipack: the KCDSA signature scheme over HAS-160.
 *
 * A key object holds domain parameters (p, q, g), a key (x and/or y, z),
 * the seed and counter the parameters were derived from, and the expiry
 * time of the material. Objects are made and released only by
 * KCDSA_CreateKeyObject and KCDSA_DestroyKeyObject; the functions here work
 * in memory only (key files and the in-memory key record: signature.h).
 *
 * Sizes: p has 1024, 1280, 1536, 1792 or 2048 bits, q 160, 192, 224 or 256.
 * qbytes = 4 * q->Length, pbytes = 4 * p->Length. A signature is R (the
 * 20-byte HAS-160 digest of W) followed by S as qbytes big-endian bytes:
 * 20 + qbytes bytes in all (40 for a 160-bit q, 52 for a 256-bit q).
 *
 * Results (int32_t): 0 success (for KCDSA_Verify: valid), else
 *    1  KCDSA_Verify: the signature is not valid
 *    3  a required pointer is null
 *    4  KCDSA_GenerateParameters: a size that is not allowed
 *    5  no memory for a working number
 *    6  KCDSA_Sign: the signature buffer is shorter than 20 + qbytes
 *    7  the digest is longer than qbytes
 *    8  KCDSA_Verify: the signature length is not 20 + qbytes
 * or a code of the arithmetic (bignum.h), passed through unchanged. Keys
 * whose p has more than 64 words or q more than 8 are refused (21).
 *
 * Secrets: the private key and the per-signature nonce never steer a branch
 * or a memory address while signing or generating a key pair, and key
 * objects are wiped before their memory is released. The nonce is uniform
 * in [1, q - 1].
 *
 * Concurrency: the scheme uses the arithmetic's process-wide Montgomery
 * state (bignum.h), keeps a process-wide table of powers of the last key's
 * g, and tables of powers of y and g for the last four keys verified under
 * more than once: calls that generate, sign or verify must not overlap in
 * time. A key object must not be used by two calls at once. */
#ifndef UIPACK_KCDSA_H
#define UIPACK_KCDSA_H

#include <stdint.h>
#include <uipack/bignum.h>
#include <uipack/export.h>

UIPACK_BEGIN_DECLS

/* The key object. Fields in this order, natural alignment. */
typedef struct KCDSA_KeyObject {
    BigNum *p;           /* prime modulus, up to 64 words */
    BigNum *q;           /* prime order of the subgroup, up to 8 words */
    BigNum *g;           /* generator of the order-q subgroup */
    BigNum *x;           /* private key */
    BigNum *y;           /* public key, g^(x^-1 mod q) mod p */
    uint8_t *z;          /* 64 bytes: the low 512 bits of y, big-endian */
    int32_t Count;       /* counter with which q was found; 0 until known */
    uint32_t SeedLength; /* meaningful bytes of Seed: 64 fresh, qbits/8 after generation */
    uint8_t *Seed;       /* 64 bytes: the seed J and q were derived from */
    uint64_t ED;         /* expiry, seconds since 1970-01-01 00:00:00 UTC */
} KCDSA_KeyObject;

/* Makes a key object with empty numbers, Count 0, SeedLength 64 and ED 0.
 * 0; 3 if kpp is null; 5 if memory ran out (*kpp is then null). */
UIPACK_API int32_t KCDSA_CreateKeyObject(KCDSA_KeyObject **kpp);

/* Wipes and releases *kpp and sets it to null. 0, also when *kpp is already
 * null; 3 if kpp is null. */
UIPACK_API int32_t KCDSA_DestroyKeyObject(KCDSA_KeyObject **kpp);

/* Generates p (PrimeBits), q (SubPrimeBits) and g into key, with the seed and
 * counter they came from, and stores ExpiryTime in ED. The run time is
 * random and long-tailed: tenths of a second for 2048 bits on a desktop
 * core, far more on small ones. 0, 3, 4 (sizes), 5, 22 (numbers without
 * room for the sizes) or an arithmetic code; on failure ED is unchanged. */
UIPACK_API int32_t KCDSA_GenerateParameters(uint32_t PrimeBits, uint32_t SubPrimeBits,
                                            uint64_t ExpiryTime, KCDSA_KeyObject *key);

/* Generates x (all of q's words, random, not reduced), y and z under the
 * key's p, q and g; an x that is a multiple of q is drawn again. Count,
 * Seed and ED stay as they were. 0, 3, 5 or an arithmetic code. */
UIPACK_API int32_t KCDSA_GenerateKeyPair(KCDSA_KeyObject *key);

/* Signs the digest (at most qbytes bytes) with the key's x. When
 * signatureLen is not null it receives 20 + qbytes; a nonzero value below
 * that given in it gives 6 (0 stands for an unknown size). A null signature
 * buffer is a size query: 0 with the size stored. 0, 3, 5, 6, 7 or an
 * arithmetic code. */
UIPACK_API int32_t KCDSA_Sign(KCDSA_KeyObject *key, const uint8_t *digest, uint32_t digestLen,
                              uint8_t *signature, uint32_t *signatureLen);

/* Checks a signature over the digest with the key's y. 0 valid, 1 not valid,
 * 3, 5, 7, 8 or an arithmetic code. */
UIPACK_API int32_t KCDSA_Verify(KCDSA_KeyObject *key, const uint8_t *digest, uint32_t digestLen,
                                const uint8_t *signature, uint32_t signatureLen);

UIPACK_END_DECLS

#endif
