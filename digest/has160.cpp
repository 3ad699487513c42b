// HAS-160, the Korean hash standard TTAS.KO-12.0011/R2.
//
// A block is sixteen little-endian words X0..X15. Each of the four rounds of
// 20 steps adds four words X16..X19, each the exclusive-or of four message
// words, and visits the twenty words in its own order. A step is
//   T = rotl(A, s1[j]) + f(B, C, D) + E + X[l(j)] + K,
//   (A, B, C, D, E) = (T, A, rotl(B, s2), C, D),
// with s1 shared by all rounds and f, K and s2 fixed per round.
#include "digest/md.h"

#include <uipack/digest.h>

#include <cstddef>

namespace uipack::digest {

static_assert(sizeof(HAS160_Context) == 100, "HAS-160 context is 100 bytes");
static_assert(offsetof(HAS160_Context, bits_low) == 20 &&
                  offsetof(HAS160_Context, bits_high) == 24 &&
                  offsetof(HAS160_Context, reserved) == 28 &&
                  offsetof(HAS160_Context, buffer) == 36,
              "HAS-160 context fields in their fixed order");

namespace {

constexpr uint32_t kInitial[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};

// Step functions of the four rounds.
inline uint32_t f1(uint32_t x, uint32_t y, uint32_t z) {
    return z ^ (x & (y ^ z));
} // (x&y)|(~x&z)
inline uint32_t f2(uint32_t x, uint32_t y, uint32_t z) {
    return x ^ y ^ z;
}
inline uint32_t f3(uint32_t x, uint32_t y, uint32_t z) {
    return y ^ (x | ~z);
}

// Additive constants: 0, floor(2^30 sqrt 2), floor(2^30 sqrt 3),
// floor(2^30 sqrt 5).
constexpr uint32_t K1 = 0x00000000u, K2 = 0x5A827999u, K3 = 0x6ED9EBA1u, K4 = 0x8F1BBCDCu;

// Rotations of B per round.
constexpr unsigned S2_1 = 10, S2_2 = 17, S2_3 = 25, S2_4 = 30;

// One step with the roles of the five working variables given by position;
// the caller rotates the names instead of moving the values. a is the value
// the step before made, so it is added last: the message word, the constant
// and f of the older values can be summed while a is still being computed,
// which leaves one rotation and one addition on the chain from step to step
// (about a tenth fewer cycles than the sum in textual order).
#define HAS160_STEP(f, k, s1, s2, a, b, c, d, e, x)                                                \
    do {                                                                                           \
        e += (x) + (k);                                                                            \
        e += f(b, c, d);                                                                           \
        e += rotl(a, s1);                                                                          \
        b = rotl(b, s2);                                                                           \
    } while (0)

// Twenty steps of a round. w16..w19 are the extra words; m0..m15 the message
// words in the round's order of visit, four after each extra word. The
// rotation amounts s1 are those of steps 0..19.
#define HAS160_ROUND(f, k, s2, w18, m0, m1, m2, m3, w19, m4, m5, m6, m7, w16, m8, m9, m10, m11,    \
                     w17, m12, m13, m14, m15)                                                      \
    HAS160_STEP(f, k, 5, s2, A, B, C, D, E, w18);                                                  \
    HAS160_STEP(f, k, 11, s2, E, A, B, C, D, m0);                                                  \
    HAS160_STEP(f, k, 7, s2, D, E, A, B, C, m1);                                                   \
    HAS160_STEP(f, k, 15, s2, C, D, E, A, B, m2);                                                  \
    HAS160_STEP(f, k, 6, s2, B, C, D, E, A, m3);                                                   \
    HAS160_STEP(f, k, 13, s2, A, B, C, D, E, w19);                                                 \
    HAS160_STEP(f, k, 8, s2, E, A, B, C, D, m4);                                                   \
    HAS160_STEP(f, k, 14, s2, D, E, A, B, C, m5);                                                  \
    HAS160_STEP(f, k, 7, s2, C, D, E, A, B, m6);                                                   \
    HAS160_STEP(f, k, 12, s2, B, C, D, E, A, m7);                                                  \
    HAS160_STEP(f, k, 9, s2, A, B, C, D, E, w16);                                                  \
    HAS160_STEP(f, k, 11, s2, E, A, B, C, D, m8);                                                  \
    HAS160_STEP(f, k, 8, s2, D, E, A, B, C, m9);                                                   \
    HAS160_STEP(f, k, 15, s2, C, D, E, A, B, m10);                                                 \
    HAS160_STEP(f, k, 6, s2, B, C, D, E, A, m11);                                                  \
    HAS160_STEP(f, k, 12, s2, A, B, C, D, E, w17);                                                 \
    HAS160_STEP(f, k, 9, s2, E, A, B, C, D, m12);                                                  \
    HAS160_STEP(f, k, 14, s2, D, E, A, B, C, m13);                                                 \
    HAS160_STEP(f, k, 5, s2, C, D, E, A, B, m14);                                                  \
    HAS160_STEP(f, k, 13, s2, B, C, D, E, A, m15)

// Each round visits X18, four words, X19, four words, X16, four words, X17,
// four words, where X16..X19 are the exclusive-ors of those four groups in
// that order; so one macro argument list gives both the extra words and the
// order of visit.
#define HAS160_ROUND_GROUPS(f, k, s2, a0, a1, a2, a3, b0, b1, b2, b3, c0, c1, c2, c3, d0, d1, d2,  \
                            d3)                                                                    \
    do {                                                                                           \
        uint32_t w16 = X[a0] ^ X[a1] ^ X[a2] ^ X[a3];                                              \
        uint32_t w17 = X[b0] ^ X[b1] ^ X[b2] ^ X[b3];                                              \
        uint32_t w18 = X[c0] ^ X[c1] ^ X[c2] ^ X[c3];                                              \
        uint32_t w19 = X[d0] ^ X[d1] ^ X[d2] ^ X[d3];                                              \
        HAS160_ROUND(f, k, s2, w18, X[a0], X[a1], X[a2], X[a3], w19, X[b0], X[b1], X[b2], X[b3],   \
                     w16, X[c0], X[c1], X[c2], X[c3], w17, X[d0], X[d1], X[d2], X[d3]);            \
    } while (0)

} // namespace

void has160_blocks(uint32_t *state, const uint8_t *data, size_t nblocks) {
    uint32_t h0 = state[0], h1 = state[1], h2 = state[2], h3 = state[3], h4 = state[4];
    for (; nblocks != 0; --nblocks, data += 64) {
        uint32_t X[16];
        for (int i = 0; i < 16; ++i)
            X[i] = load32<ByteOrder::little>(data + 4 * i);
        uint32_t A = h0, B = h1, C = h2, D = h3, E = h4;
        HAS160_ROUND_GROUPS(f1, K1, S2_1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        HAS160_ROUND_GROUPS(f2, K2, S2_2, 3, 6, 9, 12, 15, 2, 5, 8, 11, 14, 1, 4, 7, 10, 13, 0);
        HAS160_ROUND_GROUPS(f3, K3, S2_3, 12, 5, 14, 7, 0, 9, 2, 11, 4, 13, 6, 15, 8, 1, 10, 3);
        HAS160_ROUND_GROUPS(f2, K4, S2_4, 7, 2, 13, 8, 3, 14, 9, 4, 15, 10, 5, 0, 11, 6, 1, 12);
        h0 += A;
        h1 += B;
        h2 += C;
        h3 += D;
        h4 += E;
    }
    state[0] = h0;
    state[1] = h1;
    state[2] = h2;
    state[3] = h3;
    state[4] = h4;
}

void has160_init(HAS160_Context *context) {
    for (int i = 0; i < 5; ++i)
        context->state[i] = kInitial[i];
    context->bits_low = 0;
    context->bits_high = 0;
}

void has160_update(HAS160_Context *context, const void *data, uint32_t length) {
    md_update(context, data, length, has160_blocks);
}

void has160_final(HAS160_Context *context, uint8_t digest[20]) {
    md_final<ByteOrder::little, 5>(context, digest, has160_blocks);
}

} // namespace uipack::digest

using namespace uipack::digest;

extern "C" {

UIPACK_API void HAS160_Init(HAS160_Context *context) {
    if (context == nullptr)
        return;
    has160_init(context);
}

UIPACK_API void HAS160_Update(HAS160_Context *context, const void *data, uint32_t length) {
    if (context == nullptr || (data == nullptr && length != 0))
        return;
    has160_update(context, data, length);
}

UIPACK_API void HAS160_Final(HAS160_Context *context, uint8_t digest[20]) {
    if (context == nullptr || digest == nullptr)
        return;
    has160_final(context, digest);
}

} // extern "C"
