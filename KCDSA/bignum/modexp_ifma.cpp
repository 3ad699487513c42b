// Montgomery products in 52-bit limbs with AVX-512 IFMA (see ifma.h).
#include "KCDSA/bignum/ifma.h"

#ifdef UIPACK_BN_IFMA
#include <immintrin.h>

// GCC 12's AVX-512 headers start some intrinsics from an undefined vector,
// which its own uninitialised-use warnings then report.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#define UIPACK_IFMA_TARGET __attribute__((target("avx512f,avx512ifma")))

namespace uipack::bn {
namespace {

constexpr uint64_t kMask52 = (uint64_t(1) << 52) - 1;

// Process-wide and unlocked, like the Montgomery context and the word
// tables: exponentiations must not overlap.
struct Context {
    word m[kIfmaMaxWords];
    uint32_t n;  // 0 before the first setup
    int L, V;    // limbs, vectors
    uint64_t k0; // -m^(-1) mod 2^52
    alignas(64) uint64_t m52[kIfmaLanes];
    alignas(64) uint64_t rr52[kIfmaLanes]; // R'^2 mod m
};
Context g_ictx;
alignas(64) uint64_t g_odd52[32][kIfmaLanes];
alignas(64) uint64_t g_sq52[kIfmaLanes];
alignas(64) uint64_t g_buf52[2][kIfmaLanes];

// Limb j of x (n words) holds bits 52j .. 52j+51; lanes from L on are zero.
void to52(uint64_t *out, const word *x, uint32_t n, int L) {
    for (int j = 0; j < kIfmaLanes; ++j) {
        uint64_t v = 0;
        if (j < L) {
            uint32_t bit = 52u * uint32_t(j), w = bit / 32, s = bit % 32;
            // Three words cover the 52 bits from any offset below 32.
            unsigned __int128 t = 0;
            for (uint32_t k = 0; k < 3; ++k)
                if (w + k < n)
                    t |= (unsigned __int128)x[w + k] << (32 * k);
            v = uint64_t(t >> s) & kMask52;
        }
        out[j] = v;
    }
}

// out[0..n) = the low 32n bits of the limbs (the value must fit).
void from52(word *out, const uint64_t *x, uint32_t n, int L) {
    memset(out, 0, size_t(n) * sizeof(word));
    for (int j = 0; j < L; ++j) {
        uint32_t bit = 52u * uint32_t(j), w = bit / 32, s = bit % 32;
        unsigned __int128 t = (unsigned __int128)x[j] << s;
        for (uint32_t k = 0; k < 3; ++k)
            if (w + k < n)
                out[w + k] |= word(t >> (32 * k));
    }
}

// r = a*b/R' mod m up to one m (below 2m when a*b < 4m^2; see ifma.h), in
// normalised 52-bit limbs. Operand scanning over the L limbs of b: each
// step adds a*b_i and y*m, where y makes the lowest limb vanish, and moves
// the accumulator down one lane. Lane j after the move takes the low halves
// of a[j+1]*b_i and m[j+1]*y (against a and m moved down one lane) into
// acc and the high halves of a[j]*b_i and m[j]*y into hi, so the lowest
// limb's sum t, y = t*k0 and the carry out of t + m[0]*y all stay in vector
// registers: the step's chain is a broadcast and three multiply-adds. A
// lane gains at most four 52-bit halves and a carry a step over at most L
// steps, so it stays below 2^60 until the final carry pass. r may be a or b.
template <int V>
UIPACK_IFMA_TARGET void amm(uint64_t *r, const uint64_t *a, const uint64_t *b, const uint64_t *m,
                            uint64_t k0, int L) {
    const __m512i zero = _mm512_setzero_si512();
    const __m512i K0 = _mm512_set1_epi64(int64_t(k0));
    __m512i A[V], Ad[V], M[V], Md[V], acc[V], hi[V];
    for (int j = 0; j < V; ++j) {
        A[j] = _mm512_load_si512(a + 8 * j);
        M[j] = _mm512_load_si512(m + 8 * j);
        acc[j] = hi[j] = zero;
    }
    for (int j = 0; j < V; ++j) {
        Ad[j] = _mm512_alignr_epi64(j + 1 < V ? A[j + 1] : zero, A[j], 1);
        Md[j] = _mm512_alignr_epi64(j + 1 < V ? M[j + 1] : zero, M[j], 1);
    }
    for (int i = 0; i < L; ++i) {
        const __m512i bi = _mm512_set1_epi64(int64_t(b[i]));
        // Lane 0 of S is t; y and the carry only need its low lane.
        __m512i S = _mm512_add_epi64(_mm512_add_epi64(acc[0], hi[0]),
                                     _mm512_madd52lo_epu64(zero, A[0], bi));
        __m512i Y =
            _mm512_madd52lo_epu64(zero, _mm512_broadcastq_epi64(_mm512_castsi512_si128(S)), K0);
        __m512i C = _mm512_srli_epi64(_mm512_madd52lo_epu64(S, M[0], Y), 52);
        // Each new vector reads the old one above it before that is replaced.
        for (int j = 0; j < V; ++j) {
            __m512i na = _mm512_alignr_epi64(j + 1 < V ? acc[j + 1] : zero, acc[j], 1);
            __m512i nh = _mm512_alignr_epi64(j + 1 < V ? hi[j + 1] : zero, hi[j], 1);
            na = _mm512_madd52lo_epu64(na, Ad[j], bi);
            nh = _mm512_madd52hi_epu64(nh, A[j], bi);
            acc[j] = _mm512_madd52lo_epu64(na, Md[j], Y);
            hi[j] = _mm512_madd52hi_epu64(nh, M[j], Y);
        }
        acc[0] = _mm512_mask_add_epi64(acc[0], 1, acc[0], C);
    }
    alignas(64) uint64_t t[8 * V];
    for (int j = 0; j < V; ++j)
        _mm512_store_si512(t + 8 * j, _mm512_add_epi64(acc[j], hi[j]));
    // The result is below 2m < R'/2: the carries end inside L limbs.
    uint64_t c = 0;
    for (int j = 0; j < 8 * V; ++j) {
        uint64_t v = t[j] + c;
        r[j] = v & kMask52;
        c = v >> 52;
    }
    for (int j = 8 * V; j < kIfmaLanes; ++j)
        r[j] = 0;
}

void amm_any(uint64_t *r, const uint64_t *a, const uint64_t *b) {
    const Context &k = g_ictx;
    switch (k.V) {
    case 2:
        amm<2>(r, a, b, k.m52, k.k0, k.L);
        break;
    case 3:
        amm<3>(r, a, b, k.m52, k.k0, k.L);
        break;
    case 4:
        amm<4>(r, a, b, k.m52, k.k0, k.L);
        break;
    default:
        amm<5>(r, a, b, k.m52, k.k0, k.L);
        break;
    }
}

} // namespace

void IfmaAcc::use_modulus(const word *m, uint32_t n) {
    Context &k = g_ictx;
    if (k.n != n || memcmp(k.m, m, size_t(n) * sizeof(word)) != 0) {
        k.n = 0;
        k.L = int((32 * n + 2 + 51) / 52);
        k.V = (k.L + 7) / 8;
        to52(k.m52, m, n, k.L);
        k.k0 = (uint64_t(0) - inverse_pow2<uint64_t>(k.m52[0])) & kMask52;
        // R'^2 = 2^(104L): at most 4160 bits, 131 words.
        word T[kDouble] = {};
        uint32_t bits = 104u * uint32_t(k.L);
        T[bits / 32] = word(1) << (bits % 32);
        classical_redc(T, bits / 32 + 1, m, n);
        to52(k.rr52, T, n, k.L);
        memcpy(k.m, m, size_t(n) * sizeof(word));
        k.n = n;
    }
    buf[0] = g_buf52[0];
    buf[1] = g_buf52[1];
    cur = buf[0];
    free = 1;
}

void IfmaAcc::setup(const word *base, uint32_t nb, const word *m, uint32_t n) {
    use_modulus(m, n);
    const Context &k = g_ictx;
    alignas(64) uint64_t x[kIfmaLanes];
    to52(x, base, nb, k.L);
    // base < 2^(32n) <= R'/4 and R'^2 mod m < m: the product is below m*R'.
    amm_any(g_odd52[0], x, k.rr52);
}

IfmaAcc::Elem IfmaAcc::entry(unsigned c) {
    return g_odd52[c];
}

IfmaAcc::Elem IfmaAcc::square() {
    return g_sq52;
}

void IfmaAcc::load(const uint64_t *x) {
    memcpy(buf[0], x, sizeof g_sq52);
    cur = buf[0];
    free = 1;
}

void IfmaAcc::store(uint64_t *dst) const {
    memcpy(dst, cur, sizeof g_sq52);
}

void IfmaAcc::sqr() {
    amm_any(buf[free], cur, cur);
    cur = buf[free];
    free ^= 1;
}

void IfmaAcc::mul(const uint64_t *y) {
    amm_any(buf[free], cur, y);
    cur = buf[free];
    free ^= 1;
}

void IfmaAcc::finish(word *out) {
    const Context &k = g_ictx;
    alignas(64) uint64_t one[kIfmaLanes] = {1};
    // cur/R' with cur < 2m is at most m; m itself stands for zero.
    amm_any(buf[free], cur, one);
    from52(out, buf[free], k.n, k.L);
    if (bn_Cmp(out, k.n, k.m, k.n) >= 0)
        bn_Sub(out, out, k.n, k.m, k.n);
}

} // namespace uipack::bn
#endif
