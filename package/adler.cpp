// Adler-32 on 128-bit vectors: see adler.h.
#include "package/adler.h"

#include "system/cpu.h"

#include <zlib.h>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

// NEON is optional on ARMv7: its route is compiled for it by a target
// pragma only and taken when the CPU probe reports it.
#if defined(__arm__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define UIPACK_ADLER_NEON 1
#pragma GCC push_options
#pragma GCC target("fpu=neon")
#include <arm_neon.h>
#pragma GCC pop_options
#else
#define UIPACK_ADLER_NEON 0
#endif

namespace uipack::package {

namespace {

constexpr uint32_t kBase = 65521;

// Chunks of 16 bytes between two reductions mod kBase: no 32-bit lane can
// overflow (the largest, the running byte sums added up once per chunk,
// stays below 347 * 347 * 8 * 255, about 2.5e8), nor can the 64-bit totals.
constexpr uint64_t kRun = 347;

// zlib's adler32() over any length (it counts in uInt).
uint32_t zlib_adler32(uint32_t r, const uint8_t *data, uint64_t n) {
    for (constexpr uint64_t kMost = 1u << 30; n > 0;) {
        const uint64_t m = n < kMost ? n : kMost;
        r = uint32_t(::adler32(r, data, uInt(m)));
        data += m;
        n -= m;
    }
    return r;
}

// The bytes left after the last whole chunk, and the reduction.
uint32_t finish(uint64_t a, uint64_t b, const uint8_t *data, uint64_t n) {
    for (; n > 0; --n) {
        a += *data++;
        b += a;
    }
    return uint32_t((b % kBase) << 16 | (a % kBase));
}

#if UIPACK_ADLER_NEON
#pragma GCC push_options
#pragma GCC target("fpu=neon")

uint64_t lanes(uint32x4_t v) {
    return uint64_t(vgetq_lane_u32(v, 0)) + vgetq_lane_u32(v, 1) + vgetq_lane_u32(v, 2) +
           vgetq_lane_u32(v, 3);
}

// As the SSE2 route below: per chunk of 16 bytes, a += sum x_i and
// b += 16 a + sum (16 - i) x_i, with the lanes added up once per run.
uint32_t adler32_neon(uint32_t adler, const uint8_t *data, uint64_t n) {
    uint64_t a = adler & 0xFFFF, b = adler >> 16;
    static const uint8_t kWeights[16] = {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
    const uint8x8_t low_weights = vld1_u8(kWeights), high_weights = vld1_u8(kWeights + 8);
    while (n >= 16) {
        const uint64_t k = n / 16 < kRun ? n / 16 : kRun;
        n -= k * 16;
        uint32x4_t sums = vdupq_n_u32(0), before = sums, weighted = sums;
        for (uint64_t j = 0; j < k; ++j, data += 16) {
            const uint8x16_t x = vld1q_u8(data);
            before = vaddq_u32(before, sums);
            sums = vpadalq_u16(sums, vpaddlq_u8(x));
            const uint16x8_t w =
                vmlal_u8(vmull_u8(vget_low_u8(x), low_weights), vget_high_u8(x), high_weights);
            weighted = vpadalq_u16(weighted, w);
        }
        b = (b + 16 * (k * a + lanes(before)) + lanes(weighted)) % kBase;
        a = (a + lanes(sums)) % kBase;
    }
    return finish(a, b, data, n);
}

#pragma GCC pop_options
#endif

#if defined(__x86_64__)

uint64_t lanes(__m128i v) {
    alignas(16) uint32_t w[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(w), v);
    return uint64_t(w[0]) + w[1] + w[2] + w[3];
}

#endif

} // namespace

uint32_t adler32_of(uint32_t adler, const uint8_t *data, uint64_t n) {
#if defined(__x86_64__)
    uint64_t a = adler & 0xFFFF, b = adler >> 16;
    const __m128i zero = _mm_setzero_si128();
    // Over 16 bytes from (a, b): a += sum x_i, b += 16 a + sum (16 - i) x_i.
    const __m128i low_weights = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
    const __m128i high_weights = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
    while (n >= 16) {
        const uint64_t k = n / 16 < kRun ? n / 16 : kRun;
        n -= k * 16;
        // sums: the byte sums so far; before: those sums added up once
        // per chunk, before its own; weighted: the sum (16 - i) x_i terms.
        __m128i sums = zero, before = zero, weighted = zero;
        for (uint64_t j = 0; j < k; ++j, data += 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data));
            before = _mm_add_epi32(before, sums);
            sums = _mm_add_epi32(sums, _mm_sad_epu8(x, zero));
            weighted =
                _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(x, zero), low_weights));
            weighted =
                _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(x, zero), high_weights));
        }
        b = (b + 16 * (k * a + lanes(before)) + lanes(weighted)) % kBase;
        a = (a + lanes(sums)) % kBase;
    }
    return finish(a, b, data, n);
#elif UIPACK_ADLER_NEON
    return cpu::has(cpu::kNEON) ? adler32_neon(adler, data, n) : zlib_adler32(adler, data, n);
#else
    return zlib_adler32(adler, data, n);
#endif
}

bool adler32_is_vector() {
#if defined(__x86_64__)
    return true;
#elif UIPACK_ADLER_NEON
    return cpu::has(cpu::kNEON);
#else
    return false;
#endif
}

} // namespace uipack::package
