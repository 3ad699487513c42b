// SHA-256 compression with the x86 SHA extensions (SHA256RNDS2, SHA256MSG1,
// SHA256MSG2), compiled for those instructions by target attributes only and
// chosen at run time by the CPU probe.
//
// SHA256RNDS2 does two rounds on the state split as ABEF and CDGH, with the
// two round inputs W[t] + K[t] in the low half of its third operand. Each
// "quad" below does four rounds on one register of four schedule words.
#include "digest/inner.h"

#if defined(__x86_64__) || defined(__i386__)

#include "digest/sha256_constants.h"

#include "system/cpu.h"

#include <immintrin.h>

#define UIPACK_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

namespace uipack::digest {

namespace {

// Rounds 4i..4i+3. wi holds W[4i..4i+3] when i < 4, and otherwise the
// SHA256MSG1 part (quads i-4 and i-3) from which it is finished here; prev
// and prev2 are the quads i-1 and i-2. Once quad i is known, quad i-2 is no
// longer needed whole and becomes the SHA256MSG1 part of quad i+2.
template <int I>
UIPACK_SHA_TARGET inline __attribute__((always_inline)) void
quad(__m128i &abef, __m128i &cdgh, __m128i &wi, __m128i prev, __m128i &prev2) {
    if (I >= 4)
        wi = _mm_sha256msg2_epu32(_mm_add_epi32(wi, _mm_alignr_epi8(prev, prev2, 4)), prev);
    __m128i wk =
        _mm_add_epi32(wi, _mm_load_si128(reinterpret_cast<const __m128i *>(kSha256Round + 4 * I)));
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
    abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0E));
    if (I >= 2 && I <= 13)
        prev2 = _mm_sha256msg1_epu32(prev2, prev);
}

UIPACK_SHA_TARGET void blocks_shaext(uint32_t *state, const uint8_t *data, size_t nblocks) {
    const __m128i bswap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i *>(state));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i *>(state + 4));
    __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

    for (; nblocks != 0; --nblocks, data += 64) {
        const __m128i abef_in = abef, cdgh_in = cdgh;
        const __m128i *p = reinterpret_cast<const __m128i *>(data);
        __m128i w0 = _mm_shuffle_epi8(_mm_loadu_si128(p + 0), bswap);
        __m128i w1 = _mm_shuffle_epi8(_mm_loadu_si128(p + 1), bswap);
        __m128i w2 = _mm_shuffle_epi8(_mm_loadu_si128(p + 2), bswap);
        __m128i w3 = _mm_shuffle_epi8(_mm_loadu_si128(p + 3), bswap);
        // Quad i works on w[i mod 4] with quads i-1 and i-2 beside it.
        quad<0>(abef, cdgh, w0, w3, w2);
        quad<1>(abef, cdgh, w1, w0, w3);
        quad<2>(abef, cdgh, w2, w1, w0);
        quad<3>(abef, cdgh, w3, w2, w1);
        quad<4>(abef, cdgh, w0, w3, w2);
        quad<5>(abef, cdgh, w1, w0, w3);
        quad<6>(abef, cdgh, w2, w1, w0);
        quad<7>(abef, cdgh, w3, w2, w1);
        quad<8>(abef, cdgh, w0, w3, w2);
        quad<9>(abef, cdgh, w1, w0, w3);
        quad<10>(abef, cdgh, w2, w1, w0);
        quad<11>(abef, cdgh, w3, w2, w1);
        quad<12>(abef, cdgh, w0, w3, w2);
        quad<13>(abef, cdgh, w1, w0, w3);
        quad<14>(abef, cdgh, w2, w1, w0);
        quad<15>(abef, cdgh, w3, w2, w1);
        abef = _mm_add_epi32(abef, abef_in);
        cdgh = _mm_add_epi32(cdgh, cdgh_in);
    }

    __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    dcba = _mm_blend_epi16(feba, dchg, 0xF0);
    hgfe = _mm_alignr_epi8(dchg, feba, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state), dcba);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state + 4), hgfe);
}

} // namespace

BlockFn sha256_blocks_x86_get() {
    return cpu::has(cpu::kSHA | cpu::kSSE41 | cpu::kSSSE3) ? blocks_shaext : nullptr;
}

} // namespace uipack::digest

#else

namespace uipack::digest {
BlockFn sha256_blocks_x86_get() {
    return nullptr;
}
} // namespace uipack::digest

#endif
