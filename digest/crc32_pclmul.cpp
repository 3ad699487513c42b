// CRC-32 by folding with carry-less multiplication (PCLMULQDQ), after Intel's
// "Fast CRC Computation for Generic Polynomials Using PCLMULQDQ Instruction"
// (Gopal et al., 2009), in its bit-reflected form. Compiled for PCLMULQDQ by
// target attributes only and chosen at run time by CPUID.
//
// Four 128-bit accumulators take 64 bytes a step. Folding an accumulator
// over a distance of D bits multiplies its low half by x^(D+32) mod P and its
// high half by x^(D-32) mod P (both bit-reflected, times x so that the
// 64x33-bit product lines up with the data) and adds the data that it lands
// on. The last 128 bits are reduced to 64 and then to 32 with Barrett's
// method.
#include "digest/crc32.h"

#if defined(__x86_64__)

#include "system/cpu.h"

#include <immintrin.h>

#define UIPACK_PCLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

namespace uipack::digest {

namespace {

// x^n mod P for the CRC-32 polynomial P = 0x104C11DB7, in the normal bit
// order.
constexpr uint32_t xpow_mod(unsigned n) {
    uint64_t r = 1;
    for (unsigned i = 0; i < n; ++i) {
        r <<= 1;
        if (r >> 32)
            r ^= 0x104C11DB7u;
    }
    return uint32_t(r);
}
constexpr uint32_t reflect32(uint32_t v) {
    uint32_t r = 0;
    for (int i = 0; i < 32; ++i)
        r |= ((v >> i) & 1u) << (31 - i);
    return r;
}
// The folding multiplier for x^n: bit-reflected and shifted left by one.
constexpr uint64_t fold(unsigned n) {
    return uint64_t(reflect32(xpow_mod(n))) << 1;
}

// Over 512 bits (four accumulators), over 128 bits (one), and 64 to 32.
constexpr uint64_t kFold512Low = fold(512 + 32), kFold512High = fold(512 - 32);
constexpr uint64_t kFold128Low = fold(128 + 32), kFold128High = fold(128 - 32);
constexpr uint64_t kFold64 = fold(64);
static_assert(kFold512Low == 0x154442BD4u && kFold512High == 0x1C6E41596u &&
                  kFold128Low == 0x1751997D0u && kFold128High == 0x0CCAA009Eu &&
                  kFold64 == 0x163CD6124u,
              "the constants of the paper's bit-reflected CRC-32");
// Barrett reduction: P and floor(x^64 / P), both bit-reflected over 33 bits.
constexpr uint64_t kPoly = 0x1DB710641u, kMu = 0x1F7011641u;

// a.low * k.low ^ a.high * k.high ^ data: one accumulator folded onto data.
UIPACK_PCLMUL_TARGET inline __attribute__((always_inline)) __m128i fold_onto(__m128i a, __m128i k,
                                                                             __m128i data) {
    return _mm_xor_si128(
        _mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x00), _mm_clmulepi64_si128(a, k, 0x11)), data);
}

// n >= 64 and a multiple of 16.
UIPACK_PCLMUL_TARGET uint32_t fold_blocks(uint32_t r, const uint8_t *p, size_t n) {
    const __m128i *v = reinterpret_cast<const __m128i *>(p);
    __m128i x0 = _mm_xor_si128(_mm_loadu_si128(v + 0), _mm_cvtsi32_si128(int(r)));
    __m128i x1 = _mm_loadu_si128(v + 1);
    __m128i x2 = _mm_loadu_si128(v + 2);
    __m128i x3 = _mm_loadu_si128(v + 3);
    v += 4;
    n -= 64;
    const __m128i k512 = _mm_set_epi64x(int64_t(kFold512High), int64_t(kFold512Low));
    for (; n >= 64; n -= 64, v += 4) {
        x0 = fold_onto(x0, k512, _mm_loadu_si128(v + 0));
        x1 = fold_onto(x1, k512, _mm_loadu_si128(v + 1));
        x2 = fold_onto(x2, k512, _mm_loadu_si128(v + 2));
        x3 = fold_onto(x3, k512, _mm_loadu_si128(v + 3));
    }
    const __m128i k128 = _mm_set_epi64x(int64_t(kFold128High), int64_t(kFold128Low));
    x0 = fold_onto(x0, k128, x1);
    x0 = fold_onto(x0, k128, x2);
    x0 = fold_onto(x0, k128, x3);
    for (; n >= 16; n -= 16, ++v)
        x0 = fold_onto(x0, k128, _mm_loadu_si128(v));

    // 128 bits to 64: the low half times x^96 onto the high half; then the
    // low 32 bits of that times x^64 onto the 64 bits above them.
    const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
    x0 = _mm_xor_si128(_mm_srli_si128(x0, 8), _mm_clmulepi64_si128(x0, k128, 0x10));
    x0 = _mm_xor_si128(
        _mm_srli_si128(x0, 4),
        _mm_clmulepi64_si128(_mm_and_si128(x0, low32), _mm_cvtsi64_si128(int64_t(kFold64)), 0x00));
    // Barrett: q = (low 32 bits) * mu, keep its low 32 bits, times P; the
    // remainder is left in bits 32..63.
    const __m128i barrett = _mm_set_epi64x(int64_t(kMu), int64_t(kPoly));
    __m128i q = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x0, low32), barrett, 0x10), low32);
    x0 = _mm_xor_si128(x0, _mm_clmulepi64_si128(q, barrett, 0x00));
    return uint32_t(_mm_extract_epi32(x0, 1));
}

// Whole 16-byte blocks by folding, the rest (and short inputs) by tables.
uint32_t crc32_pclmul(uint32_t crc, const uint8_t *p, size_t n) {
    if (n < 64)
        return crc32_portable(crc, p, n);
    const size_t folded = n & ~size_t(15);
    const uint32_t r = fold_blocks(~crc, p, folded);
    return crc32_portable(~r, p + folded, n - folded);
}

} // namespace

CrcFn crc32_pclmul_get() {
    return cpu::has(cpu::kPCLMUL | cpu::kSSE41) ? crc32_pclmul : nullptr;
}

} // namespace uipack::digest

#else

namespace uipack::digest {
CrcFn crc32_pclmul_get() {
    return nullptr;
}
} // namespace uipack::digest

#endif
