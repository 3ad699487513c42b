// SHA-256 compression for x86-64 CPUs with SSSE3 but neither the SHA
// extensions nor AVX2 and BMI2 (older cores, and the smaller parts that
// leave AVX out): the message schedule of one block in SSE registers, the
// rounds in plain scalar code. Compiled for SSSE3 by target attributes only
// and chosen at run time by the CPU probe, after the AVX2 path.
//
// As in the AVX2 path the schedule runs on the vector units beside the
// rounds: quad q+4 (W + K of rounds 4q+16..4q+19) is made beside the rounds
// of quad q and stored to a stack table that the rounds read. The rounds are
// the portable ones (two-operand rotations), taking W + K as one word.
#include "digest/inner.h"

#if defined(__x86_64__)

#include "digest/sha256_constants.h"
#include "digest/sha256_round.h"

#include "system/cpu.h"

#include <immintrin.h>

#define UIPACK_SSSE3_TARGET __attribute__((target("ssse3")))
#define UIPACK_SSSE3_INLINE UIPACK_SSSE3_TARGET inline __attribute__((always_inline))

namespace uipack::digest {

namespace {

// sigma1 of words 0 and 2 (the low halves of the 64-bit lanes) of d, whose
// 64-bit lanes each hold one word twice: a 64-bit right shift of x:x by n
// leaves rotr(x, n) in the low half. The other words are left undefined.
UIPACK_SSSE3_INLINE __m128i sigma1_even(__m128i d) {
    return _mm_xor_si128(_mm_xor_si128(_mm_srli_epi64(d, 17), _mm_srli_epi64(d, 19)),
                         _mm_srli_epi32(d, 10));
}

// W[t..t+3] from x0..x3 = W[t-16..t-1] (x0 the oldest): W[t] = sigma1(W[t-2])
// + W[t-7] + sigma0(W[t-15]) + W[t-16]. sigma1 is taken twice, on W[t-2] and
// W[t-1] for the first two words, then on the new W[t] and W[t+1] for the
// last two; pshufb moves each pair of results into place and zeroes the
// other half, so that plain adds put the words together.
UIPACK_SSSE3_INLINE __m128i schedule(__m128i x0, __m128i x1, __m128i x2, __m128i x3) {
    const __m128i to_low = _mm_set_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 11, 10, 9, 8, 3, 2, 1, 0);
    const __m128i to_high = _mm_set_epi8(11, 10, 9, 8, 3, 2, 1, 0, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i w15 = _mm_alignr_epi8(x1, x0, 4); // W[t-15..t-12]
    const __m128i w7 = _mm_alignr_epi8(x3, x2, 4);  // W[t-7..t-4]
    const __m128i s0 = _mm_xor_si128(
        _mm_xor_si128(_mm_xor_si128(_mm_srli_epi32(w15, 7), _mm_slli_epi32(w15, 25)),
                      _mm_xor_si128(_mm_srli_epi32(w15, 18), _mm_slli_epi32(w15, 14))),
        _mm_srli_epi32(w15, 3));
    const __m128i t = _mm_add_epi32(_mm_add_epi32(x0, w7), s0);
    const __m128i low =
        _mm_add_epi32(t, _mm_shuffle_epi8(sigma1_even(_mm_shuffle_epi32(x3, 0xFA)), to_low));
    return _mm_add_epi32(low, _mm_shuffle_epi8(sigma1_even(_mm_shuffle_epi32(low, 0x50)), to_high));
}

// See table_written in the AVX2 path: keeps the table in memory, so that the
// rounds add W + K from it instead of extracting words from registers.
inline void table_written(const uint32_t *table) {
    __asm__ volatile("" : : "r"(table) : "memory");
}

UIPACK_SSSE3_INLINE void store_wk(uint32_t *table, int quad, __m128i w) {
    const __m128i k = _mm_load_si128(reinterpret_cast<const __m128i *>(kSha256Round + 4 * quad));
    _mm_store_si128(reinterpret_cast<__m128i *>(table + 4 * quad), _mm_add_epi32(w, k));
}

// Rounds 4q..4q+3 of the group whose table starts at t, starting with the
// names in order (even q) or shifted by four (odd q).
#define SHA256_SSSE3_QUAD_EVEN(t, q)                                                               \
    SHA256_ROUND(a, b, c, d, e, f, g, h, (t)[4 * (q) + 0], 0);                                     \
    SHA256_ROUND(h, a, b, c, d, e, f, g, (t)[4 * (q) + 1], 0);                                     \
    SHA256_ROUND(g, h, a, b, c, d, e, f, (t)[4 * (q) + 2], 0);                                     \
    SHA256_ROUND(f, g, h, a, b, c, d, e, (t)[4 * (q) + 3], 0)
#define SHA256_SSSE3_QUAD_ODD(t, q)                                                                \
    SHA256_ROUND(e, f, g, h, a, b, c, d, (t)[4 * (q) + 0], 0);                                     \
    SHA256_ROUND(d, e, f, g, h, a, b, c, (t)[4 * (q) + 1], 0);                                     \
    SHA256_ROUND(c, d, e, f, g, h, a, b, (t)[4 * (q) + 2], 0);                                     \
    SHA256_ROUND(b, c, d, e, f, g, h, a, (t)[4 * (q) + 3], 0)

// Quad j + i + 4 of the schedule (j the group's first quad), from the
// register of quad j + i (replaced) and the three after it.
#define SHA256_SSSE3_SCHEDULE(j, i, x0, x1, x2, x3)                                                \
    do {                                                                                           \
        x0 = schedule(x0, x1, x2, x3);                                                             \
        store_wk(wk, (j) + (i) + 4, x0);                                                           \
        table_written(wk);                                                                         \
    } while (0)

UIPACK_SSSE3_TARGET void blocks_ssse3(uint32_t *state, const uint8_t *data, size_t nblocks) {
    const __m128i bswap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    alignas(16) uint32_t wk[64]; // W + K of round t at wk[t]
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    uint32_t ab, bc;
    for (; nblocks != 0; --nblocks, data += 64) {
        const __m128i *p = reinterpret_cast<const __m128i *>(data);
        __m128i x0 = _mm_shuffle_epi8(_mm_loadu_si128(p + 0), bswap);
        __m128i x1 = _mm_shuffle_epi8(_mm_loadu_si128(p + 1), bswap);
        __m128i x2 = _mm_shuffle_epi8(_mm_loadu_si128(p + 2), bswap);
        __m128i x3 = _mm_shuffle_epi8(_mm_loadu_si128(p + 3), bswap);
        store_wk(wk, 0, x0);
        store_wk(wk, 1, x1);
        store_wk(wk, 2, x2);
        store_wk(wk, 3, x3);
        table_written(wk);

        bc = b ^ c;
        // Sixteen rounds at a time, with the schedule of the next sixteen
        // beside them; the names come back to their places after sixteen.
#pragma GCC unroll 1
        for (int j = 0; j < 12; j += 4) {
            const uint32_t *t = wk + 4 * j;
            SHA256_SSSE3_QUAD_EVEN(t, 0);
            SHA256_SSSE3_SCHEDULE(j, 0, x0, x1, x2, x3);
            SHA256_SSSE3_QUAD_ODD(t, 1);
            SHA256_SSSE3_SCHEDULE(j, 1, x1, x2, x3, x0);
            SHA256_SSSE3_QUAD_EVEN(t, 2);
            SHA256_SSSE3_SCHEDULE(j, 2, x2, x3, x0, x1);
            SHA256_SSSE3_QUAD_ODD(t, 3);
            SHA256_SSSE3_SCHEDULE(j, 3, x3, x0, x1, x2);
        }
        SHA256_SSSE3_QUAD_EVEN(wk + 48, 0);
        SHA256_SSSE3_QUAD_ODD(wk + 48, 1);
        SHA256_SSSE3_QUAD_EVEN(wk + 48, 2);
        SHA256_SSSE3_QUAD_ODD(wk + 48, 3);
        a = state[0] += a;
        b = state[1] += b;
        c = state[2] += c;
        d = state[3] += d;
        e = state[4] += e;
        f = state[5] += f;
        g = state[6] += g;
        h = state[7] += h;
    }
}

} // namespace

BlockFn sha256_blocks_ssse3_get() {
    return cpu::has(cpu::kSSSE3) ? blocks_ssse3 : nullptr;
}

} // namespace uipack::digest

#else

namespace uipack::digest {
BlockFn sha256_blocks_ssse3_get() {
    return nullptr;
}
} // namespace uipack::digest

#endif
