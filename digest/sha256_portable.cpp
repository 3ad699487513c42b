// SHA-256 compression in portable C (FIPS 180-2, section 6.2.2), fully
// unrolled so that the round constants are immediates (on 32-bit ARM, loads
// from a copy on the stack; see below). The message schedule lives in a
// 16-word ring: W[t] for t >= 16 overwrites W[t - 16].
#include "digest/md.h"
#include "digest/sha256_constants.h"
#include "digest/sha256_round.h"

#include <cstring>

namespace uipack::digest {

namespace {

// The schedule's sigma functions, nested like the round's.
inline uint32_t small_sigma0(uint32_t x) {
    return rotr(rotr(x, 11) ^ x, 7) ^ (x >> 3);
}
inline uint32_t small_sigma1(uint32_t x) {
    return rotr(rotr(x, 2) ^ x, 17) ^ (x >> 10);
}

#define SHA256_EXPAND(i)                                                                           \
    (W[(i)&15] +=                                                                                  \
     small_sigma1(W[((i) + 14) & 15]) + W[((i) + 9) & 15] + small_sigma0(W[((i) + 1) & 15]))
#define SHA256_LOAD(i) (W[i])

// Eight rounds from round t; X(i) gives the schedule word of round i.
#define SHA256_EIGHT(X, t)                                                                         \
    SHA256_ROUND(a, b, c, d, e, f, g, h, X(t + 0), K[t + 0]);                                      \
    SHA256_ROUND(h, a, b, c, d, e, f, g, X(t + 1), K[t + 1]);                                      \
    SHA256_ROUND(g, h, a, b, c, d, e, f, X(t + 2), K[t + 2]);                                      \
    SHA256_ROUND(f, g, h, a, b, c, d, e, X(t + 3), K[t + 3]);                                      \
    SHA256_ROUND(e, f, g, h, a, b, c, d, X(t + 4), K[t + 4]);                                      \
    SHA256_ROUND(d, e, f, g, h, a, b, c, X(t + 5), K[t + 5]);                                      \
    SHA256_ROUND(c, d, e, f, g, h, a, b, X(t + 6), K[t + 6]);                                      \
    SHA256_ROUND(b, c, d, e, f, g, h, a, X(t + 7), K[t + 7])

// On 32-bit ARM cores that the ARMv7 integer path does not serve: ARM
// rather than Thumb code where the core has it, since every data operation
// there may take a rotated operand at no cost; the working variables kept
// in registers; and the round constants read from a copy on the stack (one
// load each, from the stack pointer) rather than built from two halves or
// read through a register of their own.
#if defined(__arm__)
#if defined(__ARM_ARCH_ISA_ARM) && defined(__GNUC__) && !defined(__clang__)
#define SHA256_PORTABLE_TARGET __attribute__((target("arm"))) UIPACK_DIGEST_KEEP_REGISTERS
#else
#define SHA256_PORTABLE_TARGET UIPACK_DIGEST_KEEP_REGISTERS
#endif
#define SHA256_PORTABLE_OPAQUE(x) __asm__("" : "+r"(x))
#else
#define SHA256_PORTABLE_TARGET
#define SHA256_PORTABLE_OPAQUE(x) (void)0
#endif

} // namespace

SHA256_PORTABLE_TARGET void sha256_blocks_portable(uint32_t *state, const uint8_t *data,
                                                   size_t nblocks) {
#if defined(__arm__)
    uint32_t K[64];
    std::memcpy(K, kSha256Round, sizeof K);
    __asm__("" : : "r"(K) : "memory"); // so that K[t] is loaded, not folded
#else
    const uint32_t *const K = kSha256Round;
#endif
    for (; nblocks != 0; --nblocks, data += 64) {
        uint32_t W[16];
        for (int i = 0; i < 16; ++i)
            W[i] = load32<ByteOrder::big>(data + 4 * i);
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        // The working variables come out of an empty asm, so that the
        // compiler keeps them in registers instead of reloading them from
        // state when it runs short.
        SHA256_PORTABLE_OPAQUE(a);
        SHA256_PORTABLE_OPAQUE(b);
        SHA256_PORTABLE_OPAQUE(c);
        SHA256_PORTABLE_OPAQUE(d);
        SHA256_PORTABLE_OPAQUE(e);
        SHA256_PORTABLE_OPAQUE(f);
        SHA256_PORTABLE_OPAQUE(g);
        SHA256_PORTABLE_OPAQUE(h);
        uint32_t ab, bc = b ^ c;
        SHA256_EIGHT(SHA256_LOAD, 0);
        SHA256_EIGHT(SHA256_LOAD, 8);
        SHA256_EIGHT(SHA256_EXPAND, 16);
        SHA256_EIGHT(SHA256_EXPAND, 24);
        SHA256_EIGHT(SHA256_EXPAND, 32);
        SHA256_EIGHT(SHA256_EXPAND, 40);
        SHA256_EIGHT(SHA256_EXPAND, 48);
        SHA256_EIGHT(SHA256_EXPAND, 56);
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

} // namespace uipack::digest
