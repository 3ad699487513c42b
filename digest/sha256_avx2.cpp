// SHA-256 compression for x86-64 CPUs without the SHA extensions: the
// message schedule of two blocks at once in AVX2 (the first block in the low
// 128-bit lane, the second in the high one), the rounds in scalar code with
// BMI1/BMI2 (andn, rorx). Compiled for those instructions by target
// attributes only and chosen at run time by the CPU probe, after the
// SHA-extension path and before the portable one.
//
// The rounds are one dependency chain through a and e with nothing to share
// between vector lanes, so they stay scalar and leave the vector units idle.
// The schedule of both blocks runs there while the rounds of the first block
// run: quad q+4 (W + K of rounds 4q+16..4q+19 for both blocks) is made beside
// the rounds of quad q and stored to a stack table, which the second block's
// rounds then only read. Per pair of blocks the schedule costs one pass
// instead of two, and the rounds take one table add per round for W + K.
#include "digest/inner.h"

#if defined(__x86_64__)

#include "digest/md.h"
#include "digest/sha256_constants.h"

#include "system/cpu.h"

#include <immintrin.h>

#define UIPACK_AVX2_TARGET __attribute__((target("avx2,bmi,bmi2")))
#define UIPACK_AVX2_INLINE UIPACK_AVX2_TARGET inline __attribute__((always_inline))

namespace uipack::digest {

namespace {

// The sigma functions as three independent rotations: with rorx that is
// three instructions side by side and two xors, two cycles fewer on the
// round's chain than the nested form that suits two-operand code.
UIPACK_AVX2_INLINE uint32_t sum0(uint32_t x) {
    return rotr(x, 2) ^ rotr(x, 13) ^ rotr(x, 22);
}
UIPACK_AVX2_INLINE uint32_t sum1(uint32_t x) {
    return rotr(x, 6) ^ rotr(x, 11) ^ rotr(x, 25);
}

template <int n> UIPACK_AVX2_INLINE __m256i shr(__m256i x) {
    return _mm256_srli_epi32(x, n);
}
template <int n> UIPACK_AVX2_INLINE __m256i shl(__m256i x) {
    return _mm256_slli_epi32(x, n);
}
UIPACK_AVX2_INLINE __m256i vxor(__m256i x, __m256i y) {
    return _mm256_xor_si256(x, y);
}
UIPACK_AVX2_INLINE __m256i vadd(__m256i x, __m256i y) {
    return _mm256_add_epi32(x, y);
}

// sigma1 of words 0 and 2 (the low halves of the 64-bit lanes) of d, whose
// 64-bit lanes each hold one word twice: a 64-bit right shift of x:x by n
// leaves rotr(x, n) in the low half. The other words are left undefined.
UIPACK_AVX2_INLINE __m256i sigma1_even(__m256i d) {
    return vxor(vxor(_mm256_srli_epi64(d, 17), _mm256_srli_epi64(d, 19)), shr<10>(d));
}

// W[t..t+3] from x0..x3 = W[t-16..t-1] (x0 the oldest), in each 128-bit lane:
// W[t] = sigma1(W[t-2]) + W[t-7] + sigma0(W[t-15]) + W[t-16]. W[t+2] and
// W[t+3] need sigma1 of W[t] and W[t+1], so sigma1 is taken twice, on two
// words each time.
UIPACK_AVX2_INLINE __m256i schedule(__m256i x0, __m256i x1, __m256i x2, __m256i x3) {
    const __m256i w15 = _mm256_alignr_epi8(x1, x0, 4); // W[t-15..t-12]
    const __m256i w7 = _mm256_alignr_epi8(x3, x2, 4);  // W[t-7..t-4]
    const __m256i s0 =
        vxor(vxor(vxor(shr<7>(w15), shl<25>(w15)), vxor(shr<18>(w15), shl<14>(w15))), shr<3>(w15));
    const __m256i t = vadd(vadd(x0, w7), s0);
    // W[t-2] W[t-2] W[t-1] W[t-1], sigma1 of them to words 0 and 1.
    __m256i s1 = _mm256_shuffle_epi32(sigma1_even(_mm256_shuffle_epi32(x3, 0xFA)), 0x08);
    const __m256i low = vadd(t, s1); // W[t], W[t+1] in words 0 and 1
    // W[t] W[t] W[t+1] W[t+1], sigma1 of them to words 2 and 3.
    s1 = _mm256_shuffle_epi32(sigma1_even(_mm256_shuffle_epi32(low, 0x50)), 0x80);
    return _mm256_blend_epi32(low, vadd(t, s1), 0xCC);
}

// Makes the compiler keep the table in memory. Left to itself it keeps the
// schedule in vector registers and moves each word to the rounds with
// vpextrd, two operations where the rounds' add from memory is one.
inline void table_written(const uint32_t *table) {
    __asm__ volatile("" : : "r"(table) : "memory");
}

// Four round constants from k, in both lanes.
UIPACK_AVX2_INLINE __m256i round_constants(const uint32_t *k) {
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(k)));
}

// Words 4i..4i+3 of the first block in the low lane, of the second in the
// high lane, in host order.
UIPACK_AVX2_INLINE __m256i load_pair(const uint8_t *first, const uint8_t *second, int i) {
    const __m256i bswap = _mm256_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL,
                                            0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(first) + i);
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(second) + i);
    return _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1), bswap);
}

// One round with W[t] + K[t] = wk; the caller rotates the names of the
// working variables. Ch(e, f, g) = (e & f) + (~e & g), the two terms having
// no bit in common (andn makes the second); Maj(a, b, c) = b ^ ((a ^ b) &
// (b ^ c)), where b ^ c is the a ^ b of the round before, carried in bc.
#define SHA256_AVX2_ROUND(a, b, c, d, e, f, g, h, wk)                                              \
    do {                                                                                           \
        h += (wk) + sum1(e) + (e & f) + (~e & g);                                                  \
        d += h;                                                                                    \
        ab = a ^ b;                                                                                \
        h += sum0(a) + (b ^ (ab & bc));                                                            \
        bc = ab;                                                                                   \
    } while (0)

// Rounds 4q..4q+3 with the table words at k (the block's lane), starting
// with the names in order (even q) or shifted by four (odd q).
#define SHA256_AVX2_QUAD_EVEN(k, q)                                                                \
    SHA256_AVX2_ROUND(a, b, c, d, e, f, g, h, (k)[8 * (q) + 0]);                                   \
    SHA256_AVX2_ROUND(h, a, b, c, d, e, f, g, (k)[8 * (q) + 1]);                                   \
    SHA256_AVX2_ROUND(g, h, a, b, c, d, e, f, (k)[8 * (q) + 2]);                                   \
    SHA256_AVX2_ROUND(f, g, h, a, b, c, d, e, (k)[8 * (q) + 3])
#define SHA256_AVX2_QUAD_ODD(k, q)                                                                 \
    SHA256_AVX2_ROUND(e, f, g, h, a, b, c, d, (k)[8 * (q) + 0]);                                   \
    SHA256_AVX2_ROUND(d, e, f, g, h, a, b, c, (k)[8 * (q) + 1]);                                   \
    SHA256_AVX2_ROUND(c, d, e, f, g, h, a, b, (k)[8 * (q) + 2]);                                   \
    SHA256_AVX2_ROUND(b, c, d, e, f, g, h, a, (k)[8 * (q) + 3])

// Quad i + 4 of the schedule, from the register of quad i (replaced) and the
// three after it, into the table at t (quad 0 of this group of sixteen
// rounds) with the round constants at k (round 0 of the group).
#define SHA256_AVX2_SCHEDULE(t, k, i, x0, x1, x2, x3)                                              \
    do {                                                                                           \
        x0 = schedule(x0, x1, x2, x3);                                                             \
        _mm256_store_si256(reinterpret_cast<__m256i *>((t) + 8 * ((i) + 4)),                       \
                           vadd(x0, round_constants((k) + 4 * ((i) + 4))));                        \
        table_written(t);                                                                          \
    } while (0)

// Sixteen rounds on the first block with the schedule of the next sixteen
// beside them.
#define SHA256_AVX2_SIXTEEN_SCHEDULED(t, k)                                                        \
    SHA256_AVX2_QUAD_EVEN(t, 0);                                                                   \
    SHA256_AVX2_SCHEDULE(t, k, 0, x0, x1, x2, x3);                                                 \
    SHA256_AVX2_QUAD_ODD(t, 1);                                                                    \
    SHA256_AVX2_SCHEDULE(t, k, 1, x1, x2, x3, x0);                                                 \
    SHA256_AVX2_QUAD_EVEN(t, 2);                                                                   \
    SHA256_AVX2_SCHEDULE(t, k, 2, x2, x3, x0, x1);                                                 \
    SHA256_AVX2_QUAD_ODD(t, 3);                                                                    \
    SHA256_AVX2_SCHEDULE(t, k, 3, x3, x0, x1, x2)

#define SHA256_AVX2_SIXTEEN(t)                                                                     \
    SHA256_AVX2_QUAD_EVEN(t, 0);                                                                   \
    SHA256_AVX2_QUAD_ODD(t, 1);                                                                    \
    SHA256_AVX2_QUAD_EVEN(t, 2);                                                                   \
    SHA256_AVX2_QUAD_ODD(t, 3)

#define SHA256_AVX2_ADD_STATE()                                                                    \
    a = state[0] += a;                                                                             \
    b = state[1] += b;                                                                             \
    c = state[2] += c;                                                                             \
    d = state[3] += d;                                                                             \
    e = state[4] += e;                                                                             \
    f = state[5] += f;                                                                             \
    g = state[6] += g;                                                                             \
    h = state[7] += h

// The rounds are written sixteen at a time in loops rather than unrolled
// whole: the names of the working variables come back to their places
// after sixteen rounds, and the smaller loop body stays in the decoded
// operation cache.
UIPACK_AVX2_TARGET void blocks_avx2(uint32_t *state, const uint8_t *data, size_t nblocks) {
    // Quad q of the schedule: W + K of rounds 4q..4q+3, first block at
    // wk[8q..8q+3], second block at wk[8q+4..8q+7].
    alignas(32) uint32_t wk[128];
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    uint32_t ab, bc;
    while (nblocks != 0) {
        // A lone last block is loaded into both lanes, and the rounds of its
        // copy are not run.
        const bool pair = nblocks >= 2;
        const uint8_t *second = pair ? data + 64 : data;
        __m256i x0 = load_pair(data, second, 0);
        __m256i x1 = load_pair(data, second, 1);
        __m256i x2 = load_pair(data, second, 2);
        __m256i x3 = load_pair(data, second, 3);
        _mm256_store_si256(reinterpret_cast<__m256i *>(wk + 0),
                           vadd(x0, round_constants(kSha256Round + 0)));
        _mm256_store_si256(reinterpret_cast<__m256i *>(wk + 8),
                           vadd(x1, round_constants(kSha256Round + 4)));
        _mm256_store_si256(reinterpret_cast<__m256i *>(wk + 16),
                           vadd(x2, round_constants(kSha256Round + 8)));
        _mm256_store_si256(reinterpret_cast<__m256i *>(wk + 24),
                           vadd(x3, round_constants(kSha256Round + 12)));
        table_written(wk);

        bc = b ^ c;
#pragma GCC unroll 1
        for (int j = 0; j < 48; j += 16) {
            uint32_t *t = wk + 2 * j;
            const uint32_t *k = kSha256Round + j;
            SHA256_AVX2_SIXTEEN_SCHEDULED(t, k);
        }
        SHA256_AVX2_SIXTEEN(wk + 96);
        SHA256_AVX2_ADD_STATE();
        if (!pair)
            break;

        bc = b ^ c;
#pragma GCC unroll 1
        for (int j = 0; j < 64; j += 16) {
            const uint32_t *t = wk + 4 + 2 * j;
            SHA256_AVX2_SIXTEEN(t);
        }
        SHA256_AVX2_ADD_STATE();
        data += 128;
        nblocks -= 2;
    }
}

} // namespace

BlockFn sha256_blocks_avx2_get() {
    return cpu::has(cpu::kAVX2 | cpu::kBMI1 | cpu::kBMI2) ? blocks_avx2 : nullptr;
}

} // namespace uipack::digest

#else

namespace uipack::digest {
BlockFn sha256_blocks_avx2_get() {
    return nullptr;
}
} // namespace uipack::digest

#endif
