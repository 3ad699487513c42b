// Private contracts of the KCDSA scheme.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <uipack/digest.h>
#include <uipack/kcdsa.h>

#include "KCDSA/bignum/ct.h"
#include "KCDSA/bignum/inner.h"

namespace uipack::kcdsa {

using bn::wipe;
using bn::word;

// Result codes of the scheme; the arithmetic's codes pass through, and the
// codes both use are the arithmetic's.
using bn::kNoMemory;
using bn::kNotPrime;
using bn::kOk;
using bn::kRandomFailed;
enum Code : int32_t {
    kInvalidSignature = 1,
    kNullArgument = 3,
    kBadSize = 4,
    kBufferTooSmall = 6,
    kDigestTooLong = 7,
    kBadSignatureLength = 8,
    kBadKey = bn::kInvalid, // p over 64 words or q over 8, or numbers unfit to use
};

constexpr uint32_t kMaxPWords = 64;  // 2048 bits
constexpr uint32_t kMaxQWords = 8;   // 256 bits
constexpr uint32_t kBlockBytes = 64; // z: one HAS-160 block
constexpr uint32_t kSeedBytes = 64;
constexpr uint32_t kDigestBytes = 20; // R: one HAS-160 digest

// The sizes that domain parameters are generated in: p of 1024 to 2048 bits
// in steps of 256, q of 160 to 256 bits in steps of 32.
constexpr bool parameter_sizes_supported(uint32_t p_bits, uint32_t q_bits) {
    return p_bits % 256 == 0 && p_bits >= 1024 && p_bits <= 2048 && q_bits % 32 == 0 &&
           q_bits >= 160 && q_bits <= 256;
}

} // namespace uipack::kcdsa

namespace uipack::kcdsa {

// Word counts of a key's domain parameters: np and nq those of p and q
// without top zero words (the arithmetic's), pbytes and qbytes from their
// Length fields (the formats': W is hashed as pbytes bytes, S written as
// qbytes bytes).
struct Domain {
    uint32_t np, nq, pbytes, qbytes;
};

// Checks that the key holds usable p, q and g: valid records, p of at most
// 64 words and q of at most 8 (Length), both odd and above 2, g of at most
// p's words. 0, kNullArgument when a number is missing, else
// kBadKey (21).
int32_t check_domain(const KCDSA_KeyObject *key, Domain *d);

// E = (the E-string of R and the digest) mod q, nq words: R with the digest
// exclusive-ored into its first min(h, 20) bytes, followed by digest bytes
// 20 .. h-1 (h <= qbytes <= 32). E is public; the reduction is the
// constant-time one all the same.
void challenge(bn::word *E, const uint8_t R[20], const uint8_t *digest, uint32_t h,
               const bn::word *q, uint32_t nq);

// n words as L big-endian bytes, zero-padded on the left; L >= 4n.
void words_to_bytes(uint8_t *out, uint32_t L, const bn::word *w, uint32_t n);
// The low n words of b, zero-extended past its Length.
void load_words(bn::word *dst, uint32_t n, const BigNum *b);
// L big-endian bytes as n words, n >= ceil(L/4); words above the value are
// zero.
void bytes_to_words(bn::word *w, uint32_t n, const uint8_t *in, uint32_t L);

// The comb table of the key's g modulo p for exponents of 32 * nq bits
// (ct.h), with p's Montgomery form. Process-wide and unlocked, like the
// arithmetic's Montgomery context: rebuilt when p, g or q's word count
// differ from the last call's, so a key signs without rebuilding it. The
// key must have passed check_domain.
const bn::CtComb &generator_table(const KCDSA_KeyObject *key, const Domain &d);

// The same table when it is already there for this key, else null: for
// verification, which is worth no table of its own.
const bn::CtComb *cached_generator_table(const KCDSA_KeyObject *key, const Domain &d);

// The seed expansion: n bits from HAS-160(s || c) for a one-byte counter c =
// 0, 1, ...; the digest for counter 0 gives the least significant 160 bits.
// Writes ceil(n/8) bytes, big-endian, the bits above n cleared.
void KCDSA_ExpandSeed(HAS160_Context *ctx, const uint8_t *s, uint32_t slen, uint32_t nbits,
                      uint8_t *out);

// The signing nonce from nraw random words (two more than q's): k =
// (raw mod (q - 1)) + 1, uniform in [1, q - 1] up to a bias below 2^-64,
// in constant time. q odd and above 2, nq words, nraw <= kMaxQWords + 2.
void nonce_from_random(bn::word *k, const bn::word *raw, uint32_t nraw, const bn::word *q,
                       uint32_t nq);

// y of a key object that holds p, q, g, x and z (a private key as its
// file or record gives it), computed from x in constant time: y =
// g^(x^-1 mod q) mod p. 0 with y filled; kNullArgument for a missing
// number or z; the codes of check_domain; kBadKey when x is empty or over 8
// words, y has no room for p's words, x is a multiple of q, or y's low 512
// bits are not z (x does not belong to the key's public half). On failure
// y is left empty.
int32_t derive_public_key(KCDSA_KeyObject *key);

// The scheme's exported entries are these, for the library's own callers
// (results as at the exports in uipack/kcdsa.h).
int32_t create_key_object(KCDSA_KeyObject **kpp);
int32_t destroy_key_object(KCDSA_KeyObject **kpp);
int32_t generate_key_pair(KCDSA_KeyObject *key);
int32_t sign(KCDSA_KeyObject *key, const uint8_t *digest, uint32_t digestLen, uint8_t *signature,
             uint32_t *signatureLen);
int32_t verify(KCDSA_KeyObject *key, const uint8_t *digest, uint32_t digestLen,
               const uint8_t *signature, uint32_t signatureLen);

// Test-only: while set, KCDSA_Sign uses this nonce (big-endian, 1 <= k < q,
// at most 32 bytes) instead of drawing one; null returns to random nonces.
// Reachable from the static archive only, never exported.
void set_test_nonce(const uint8_t *k, uint32_t len);

} // namespace uipack::kcdsa
