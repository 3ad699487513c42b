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

// On x86-64 the steps are asm statements and the message schedule is SSE2
// (see Schedule); elsewhere both are C++.
#if defined(__x86_64__) && defined(__GNUC__)
#define HAS160_X86 1
#include <emmintrin.h>
#else
#define HAS160_X86 0
#endif

namespace uipack::digest {

static_assert(sizeof(HAS160_Context) == 100, "HAS-160 context is 100 bytes");
static_assert(offsetof(HAS160_Context, bits_low) == 20 &&
                  offsetof(HAS160_Context, bits_high) == 24 &&
                  offsetof(HAS160_Context, reserved) == 28 &&
                  offsetof(HAS160_Context, buffer) == 36,
              "HAS-160 context fields in their fixed order");

namespace {

constexpr uint32_t kInitial[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};

#if !HAS160_X86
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
#endif

// Additive constants: 0, floor(2^30 sqrt 2), floor(2^30 sqrt 3),
// floor(2^30 sqrt 5).
constexpr uint32_t K1 = 0x00000000u, K2 = 0x5A827999u, K3 = 0x6ED9EBA1u, K4 = 0x8F1BBCDCu;

// Rotations of B per round.
constexpr unsigned S2_1 = 10, S2_2 = 17, S2_3 = 25, S2_4 = 30;

// The message words of each round in four groups of four, in their order of
// visit; the round's extra words X16..X19 are the exclusive-ors of groups 0
// to 3. A round visits X18, group 0, X19, group 1, X16, group 2, X17, group
// 3.
constexpr int kGroups[4][4][4] = {
    {{0, 1, 2, 3}, {4, 5, 6, 7}, {8, 9, 10, 11}, {12, 13, 14, 15}},
    {{3, 6, 9, 12}, {15, 2, 5, 8}, {11, 14, 1, 4}, {7, 10, 13, 0}},
    {{12, 5, 14, 7}, {0, 9, 2, 11}, {4, 13, 6, 15}, {8, 1, 10, 3}},
    {{7, 2, 13, 8}, {3, 14, 9, 4}, {15, 10, 5, 0}, {11, 6, 1, 12}},
};
inline uint32_t group_xor(const uint8_t *data, int round, int group) {
    uint32_t x = 0;
    for (int i = 0; i < 4; ++i)
        x ^= load32<ByteOrder::little>(data + 4 * kGroups[round][group][i]);
    return x;
}

// One step with the roles of the five working variables given by position;
// the caller rotates the names instead of moving the values. a is the value
// the step before made, so it is added last: the message word, the constant
// and f of the older values can be summed while a is still being computed,
// which leaves one rotation and one addition on the chain from step to step
// (about a tenth fewer cycles than the sum in textual order).
#if HAS160_X86
// On x86-64 the step is one asm statement in that order: left to the
// compiler, the rotation and the addition of a go into the schedule among
// the next steps' message and f work, and the block takes about 1% longer.
// x is a word in memory that already holds the message word plus K, so the
// step's first addition takes it straight from there. HAS160_F_* compute f
// of each round into t: d ^ (b & (c ^ d)), b ^ c ^ d and c ^ (b | ~d).
#define HAS160_F_f1                                                                                \
    "mov %k[cv], %k[tv]\n xor %k[dv], %k[tv]\n and %k[bv], %k[tv]\n xor %k[dv], %k[tv]\n"
#define HAS160_F_f2 "mov %k[cv], %k[tv]\n xor %k[dv], %k[tv]\n xor %k[bv], %k[tv]\n"
#define HAS160_F_f3 "mov %k[dv], %k[tv]\n not %k[tv]\n or %k[bv], %k[tv]\n xor %k[cv], %k[tv]\n"
#define HAS160_ADD_A                                                                               \
    "add %k[tv], %k[ev]\n mov %k[av], %k[tv]\n rol %[r1], %k[tv]\n add %k[tv], %k[ev]\n"
#define HAS160_STEP(f, s1, s2, a, b, c, d, e, x)                                                   \
    do {                                                                                           \
        uint32_t t_;                                                                               \
        __asm__("add %[xv], %k[ev]\n" HAS160_F_##f HAS160_ADD_A "rol %[r2], %k[bv]"                \
                : [ev] "+r"(e), [bv] "+r"(b), [tv] "=&r"(t_)                                       \
                : [av] "r"(a), [cv] "r"(c), [dv] "r"(d), [xv] "m"(x), [r1] "i"(s1), [r2] "i"(s2)); \
    } while (0)

// A message word as an asm memory operand, read from the block at any
// alignment.
typedef uint32_t __attribute__((may_alias, aligned(1))) UnalignedWord;

// Word i of group g of round R, plus the round's K, as memory: round 0
// (whose K is 0) reads the block itself, the others the schedule s.
#define HAS160_X(R, g, i)                                                                          \
    (*((R) == 0 ? reinterpret_cast<const UnalignedWord *>(data + 4 * kGroups[0][g][i])             \
                : &s.m[R][kGroups[R][g][i]]))
// X16 + i of round R plus K: round 0's X18 and X19 from x0.
#define HAS160_XE(R, i) (*((R) == 0 && (i) >= 2 ? &s.x0[i] : &s.m[R][16 + (i)]))

// Five steps: extra word xe, then group g of round R, with the rotations
// r0..r4. Five steps bring the names back to A..E. a0 is added to A before
// the last step, which has A in the role of E: the last group of the block
// adds the chaining value there, so that the new A leaves the block with
// the step's own addition instead of one more on the chain after it.
#define HAS160_GROUP(R, f, s2, xe, g, r0, r1, r2, r3, r4, a0)                                      \
    do {                                                                                           \
        HAS160_STEP(f, r0, s2, A, B, C, D, E, HAS160_XE(R, xe));                                   \
        HAS160_STEP(f, r1, s2, E, A, B, C, D, HAS160_X(R, g, 0));                                  \
        HAS160_STEP(f, r2, s2, D, E, A, B, C, HAS160_X(R, g, 1));                                  \
        HAS160_STEP(f, r3, s2, C, D, E, A, B, HAS160_X(R, g, 2));                                  \
        A += (a0);                                                                                 \
        HAS160_STEP(f, r4, s2, B, C, D, E, A, HAS160_X(R, g, 3));                                  \
    } while (0)

// The twenty steps of round R (k, the round's K, is in the schedule).
#define HAS160_ROUND(R, f, k, s2, a0)                                                              \
    do {                                                                                           \
        HAS160_GROUP(R, f, s2, 2, 0, 5, 11, 7, 15, 6, 0u);                                         \
        HAS160_GROUP(R, f, s2, 3, 1, 13, 8, 14, 7, 12, 0u);                                        \
        HAS160_GROUP(R, f, s2, 0, 2, 9, 11, 8, 15, 6, 0u);                                         \
        HAS160_GROUP(R, f, s2, 1, 3, 12, 9, 14, 5, 13, a0);                                        \
    } while (0)

// Every group of every round has one word of each residue mod 4, so with
// the block transposed into columns c0..c3 (column c holds X[c], X[c + 4],
// X[c + 8], X[c + 12]) a round's X16..X19 are the exclusive-or of one
// shuffle of each column. column_lane gives the row of column c that group
// g of round r takes; shuffle_of puts the four into pshufd's immediate.
constexpr int column_lane(int r, int g, int c) {
    for (int i = 0; i < 4; ++i)
        if (kGroups[r][g][i] % 4 == c)
            return kGroups[r][g][i] / 4;
    return 0;
}
constexpr int shuffle_of(int r, int c) {
    return column_lane(r, 0, c) | column_lane(r, 1, c) << 2 | column_lane(r, 2, c) << 4 |
           column_lane(r, 3, c) << 6;
}
template <int r> inline __m128i extra_words(const __m128i (&col)[4]) {
    return _mm_xor_si128(_mm_xor_si128(_mm_shuffle_epi32(col[0], shuffle_of(r, 0)),
                                       _mm_shuffle_epi32(col[1], shuffle_of(r, 1))),
                         _mm_xor_si128(_mm_shuffle_epi32(col[2], shuffle_of(r, 2)),
                                       _mm_shuffle_epi32(col[3], shuffle_of(r, 3))));
}

// The message schedule of one block, made in SSE2 when the block starts:
// for rounds 1 to 3 the sixteen words and X16..X19, each plus the round's
// K, which leaves the integer units to the steps (the exclusive-ors of the
// extra words and the additions of K are a sixth of a block's integer
// work). Round 0 adds the block's words as they are (its K is 0). Its X18
// and X19, which the first steps take, are made in integer registers: a
// word loaded from the middle of a vector store waits for that store
// instead of being forwarded from it, which costs about 2% when it is on
// the first steps.
struct Schedule {
    alignas(16) uint32_t m[4][20];
    uint32_t x0[4];

    explicit Schedule(const uint8_t *data) {
        x0[2] = group_xor(data, 0, 2);
        x0[3] = group_xor(data, 0, 3);
        const __m128i k[4] = {_mm_set1_epi32(int32_t(K1)), _mm_set1_epi32(int32_t(K2)),
                              _mm_set1_epi32(int32_t(K3)), _mm_set1_epi32(int32_t(K4))};
        __m128i row[4], col[4];
        for (int i = 0; i < 4; ++i)
            row[i] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16 * i));
        const __m128i lo01 = _mm_unpacklo_epi32(row[0], row[1]);
        const __m128i lo23 = _mm_unpacklo_epi32(row[2], row[3]);
        const __m128i hi01 = _mm_unpackhi_epi32(row[0], row[1]);
        const __m128i hi23 = _mm_unpackhi_epi32(row[2], row[3]);
        col[0] = _mm_unpacklo_epi64(lo01, lo23);
        col[1] = _mm_unpackhi_epi64(lo01, lo23);
        col[2] = _mm_unpacklo_epi64(hi01, hi23);
        col[3] = _mm_unpackhi_epi64(hi01, hi23);
        for (int r = 1; r < 4; ++r)
            for (int i = 0; i < 4; ++i)
                store(&m[r][4 * i], _mm_add_epi32(row[i], k[r]));
        store(&m[0][16], extra_words<0>(col));
        store(&m[1][16], _mm_add_epi32(extra_words<1>(col), k[1]));
        store(&m[2][16], _mm_add_epi32(extra_words<2>(col), k[2]));
        store(&m[3][16], _mm_add_epi32(extra_words<3>(col), k[3]));
    }

    static void store(uint32_t *p, __m128i v) {
        _mm_store_si128(reinterpret_cast<__m128i *>(p), v);
    }
};

// What a block needs before its first step.
#define HAS160_BLOCK_MESSAGE const Schedule s(data)

#else

#define HAS160_STEP(f, k, s1, s2, a, b, c, d, e, x)                                                \
    do {                                                                                           \
        e += (x) + (k);                                                                            \
        e += f(b, c, d);                                                                           \
        e += rotl(a, s1);                                                                          \
        b = rotl(b, s2);                                                                           \
    } while (0)

constexpr bool in_group(int round, int group, int word) {
    if (round > 3)
        return false;
    for (int i = 0; i < 4; ++i)
        if (kGroups[round][group][i] == word)
            return true;
    return false;
}

// Every message word is loaded once per round, at its step, and folded
// where it is needed next: into this round's X16 (group 0) or X17 (group
// 1), which are visited after their groups, and into the next round's X18
// or X19, which are visited before theirs. So no round holds sixteen words
// at once, which 32-bit ARM would have to keep on the stack. acc is the
// fold into this round's word, or nothing.
#define HAS160_WORD(R, g, i, acc)                                                                  \
    __extension__({                                                                                \
        constexpr int w_ = kGroups[R][g][i];                                                       \
        const uint32_t x_ = load32<ByteOrder::little>(data + 4 * w_);                              \
        acc;                                                                                       \
        if constexpr (in_group(R + 1, 2, w_))                                                      \
            n18 ^= x_;                                                                             \
        else if constexpr (in_group(R + 1, 3, w_))                                                 \
            n19 ^= x_;                                                                             \
        x_;                                                                                        \
    })

// The twenty steps of round R with X18 and X19 in x18 and x19, which it
// replaces with those of round R + 1. The empty asm hides from the compiler
// that data is the same pointer in every round, so that it loads each word
// again instead of keeping the previous round's loads alive. a0 is added to
// A before the last step, as on x86-64.
#define HAS160_ROUND(R, f, k, s2, a0)                                                              \
    do {                                                                                           \
        uint32_t w16 = 0, w17 = 0, n18 = 0, n19 = 0;                                               \
        __asm__("" : "+r"(data));                                                                  \
        HAS160_STEP(f, k, 5, s2, A, B, C, D, E, x18);                                              \
        HAS160_STEP(f, k, 11, s2, E, A, B, C, D, HAS160_WORD(R, 0, 0, w16 ^= x_));                 \
        HAS160_STEP(f, k, 7, s2, D, E, A, B, C, HAS160_WORD(R, 0, 1, w16 ^= x_));                  \
        HAS160_STEP(f, k, 15, s2, C, D, E, A, B, HAS160_WORD(R, 0, 2, w16 ^= x_));                 \
        HAS160_STEP(f, k, 6, s2, B, C, D, E, A, HAS160_WORD(R, 0, 3, w16 ^= x_));                  \
        HAS160_STEP(f, k, 13, s2, A, B, C, D, E, x19);                                             \
        HAS160_STEP(f, k, 8, s2, E, A, B, C, D, HAS160_WORD(R, 1, 0, w17 ^= x_));                  \
        HAS160_STEP(f, k, 14, s2, D, E, A, B, C, HAS160_WORD(R, 1, 1, w17 ^= x_));                 \
        HAS160_STEP(f, k, 7, s2, C, D, E, A, B, HAS160_WORD(R, 1, 2, w17 ^= x_));                  \
        HAS160_STEP(f, k, 12, s2, B, C, D, E, A, HAS160_WORD(R, 1, 3, w17 ^= x_));                 \
        HAS160_STEP(f, k, 9, s2, A, B, C, D, E, w16);                                              \
        HAS160_STEP(f, k, 11, s2, E, A, B, C, D, HAS160_WORD(R, 2, 0, (void)0));                   \
        HAS160_STEP(f, k, 8, s2, D, E, A, B, C, HAS160_WORD(R, 2, 1, (void)0));                    \
        HAS160_STEP(f, k, 15, s2, C, D, E, A, B, HAS160_WORD(R, 2, 2, (void)0));                   \
        HAS160_STEP(f, k, 6, s2, B, C, D, E, A, HAS160_WORD(R, 2, 3, (void)0));                    \
        HAS160_STEP(f, k, 12, s2, A, B, C, D, E, w17);                                             \
        HAS160_STEP(f, k, 9, s2, E, A, B, C, D, HAS160_WORD(R, 3, 0, (void)0));                    \
        HAS160_STEP(f, k, 14, s2, D, E, A, B, C, HAS160_WORD(R, 3, 1, (void)0));                   \
        HAS160_STEP(f, k, 5, s2, C, D, E, A, B, HAS160_WORD(R, 3, 2, (void)0));                    \
        A += (a0);                                                                                 \
        HAS160_STEP(f, k, 13, s2, B, C, D, E, A, HAS160_WORD(R, 3, 3, (void)0));                   \
        x18 = n18;                                                                                 \
        x19 = n19;                                                                                 \
    } while (0)

// What a block needs before its first step: round 0's X18 and X19.
#define HAS160_BLOCK_MESSAGE uint32_t x18 = group_xor(data, 0, 2), x19 = group_xor(data, 0, 3)

#endif

} // namespace

UIPACK_DIGEST_KEEP_REGISTERS void has160_blocks(uint32_t *state, const uint8_t *data,
                                                size_t nblocks) {
    uint32_t h0 = state[0], h1 = state[1], h2 = state[2], h3 = state[3], h4 = state[4];
    for (; nblocks != 0; --nblocks, data += 64) {
        uint32_t A = h0, B = h1, C = h2, D = h3, E = h4;
        HAS160_BLOCK_MESSAGE;
        HAS160_ROUND(0, f1, K1, S2_1, 0u);
        HAS160_ROUND(1, f2, K2, S2_2, 0u);
        HAS160_ROUND(2, f3, K3, S2_3, 0u);
        HAS160_ROUND(3, f2, K4, S2_4, h0);
        h0 = A;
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
