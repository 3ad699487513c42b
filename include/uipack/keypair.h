/* uipack: the public half of a private key (version node UIPACK_1.1).
 *
 * A signing machine often holds only the private-key file, which carries
 * p, q, g, x and z but not y. KCDSA_DerivePublicKey gives such a key object
 * its y, so that a new signature can be checked, and a given public key
 * compared, without the public-key file. */
#ifndef UIPACK_KEYPAIR_H
#define UIPACK_KEYPAIR_H

#include <stdint.h>
#include <uipack/export.h>
#include <uipack/kcdsa.h>

UIPACK_BEGIN_DECLS

/* Computes y = g^(x^-1 mod q) mod p into key->y, for a key object that
 * holds p, q, g, x and z (KCDSA_GetKeyData or KCDSA_GetKeyDataFromMemory
 * with kind 2 fills them). x never steers a branch or a memory address.
 * Results:
 *    0  y filled; its low 512 bits are z
 *    3  key is null, or one of its numbers or z is missing
 *   21  unusable domain parameters, x empty or over 8 words, x a multiple
 *       of q, or the low 512 bits of the y that x gives are not the key's
 *       z: x is not the private half of the pair the key names
 * On failure key->y is left empty (length 0). Like every call that
 * exponentiates, it must not overlap with other signature or key calls. */
UIPACK_API int32_t KCDSA_DerivePublicKey(KCDSA_KeyObject *key);

UIPACK_END_DECLS

#endif
