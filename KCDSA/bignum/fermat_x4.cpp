// Four base-2 Fermat tests at once in the lanes of AVX2 registers (see
// fermat_x4.h).
//
// Lane k of vector j holds limb j (bits 28j .. 28j+27) of number k. With
// L = ceil((32n + 4) / 28) limbs, R = 2^(28L) >= 16m, and the Montgomery
// square of any a < 4m is below a^2/R + m < 2m: the chain needs no final
// subtraction, and a doubling (below 4m) may go straight into the next
// square. The squares scan products by columns, six columns at a time: the
// six column sums and a window of six limbs stay in registers while the
// other operand streams from memory, one load per six vpmuludq.
#include "KCDSA/bignum/fermat_x4.h"

#include "system/cpu.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define UIPACK_BN_X4 1
#include <immintrin.h>

#define UIPACK_X4_TARGET __attribute__((target("avx2")))
// The window's sums stay in registers only where it is inlined.
#define UIPACK_X4_INLINE __attribute__((always_inline)) inline

namespace uipack::bn {
namespace {

using V = __m256i;

constexpr int kLimbBits = 28;
constexpr int kBlock = 6; // columns summed at once
constexpr int kMaxLimbs = (32 * int(kX4MaxWords) + 4 + kLimbBits - 1) / kLimbBits;
// Operands are read up to kBlock - 1 limbs past their top, where they are
// zero.
constexpr int kPadded = kMaxLimbs + kBlock;
static_assert(kBlock % 2 == 0, "blocks start at even columns");

// A column holds at most L/2 doubled cross products and a square of the
// first operand (each below 2^57) and L products q*m (below 2^56), plus a
// carry below 2^36: at L = 74 that is below 2^63.3.
static_assert(kMaxLimbs <= 74, "a column of products must fit a lane");

struct Lanes {
    int L;
    alignas(32) V m[kPadded]; // zero from limb L on
    V minv;                   // -m^(-1) mod 2^28
};

UIPACK_X4_TARGET inline V mul(V a, V b) {
    return _mm256_mul_epu32(a, b);
}
UIPACK_X4_TARGET inline V add(V a, V b) {
    return _mm256_add_epi64(a, b);
}

// One step of window(): acc[t] += x[i] * z[c + t - i]. The limb for term t
// sits in slot (t - S) mod kBlock, so that the next step finds its limbs
// where they are, with the slot of term kBlock - 1 taking the new limb for
// term 0.
template <int S>
UIPACK_X4_TARGET UIPACK_X4_INLINE void step(V *acc, V *w, const V *x, const V *z, int c, int i) {
    const V xi = x[i];
#pragma GCC unroll 8
    for (int t = 0; t < kBlock; ++t) {
        acc[t] = add(acc[t], mul(xi, w[(t - S + kBlock) % kBlock]));
        // Keeps the sums in this order: without it the compiler sums the
        // products of several steps in a tree and spills them.
        __asm__("" : "+x"(acc[t]));
    }
    w[(kBlock - 1 - S) % kBlock] = z[c - i - 1];
}

// acc[t] += the sum over i0 <= i <= i1 of x[i] * z[c + t - i], t < kBlock;
// z is read from z[c - i1 - 1] to z[c + kBlock - 1 - i0].
UIPACK_X4_TARGET UIPACK_X4_INLINE void window(V *acc_io, const V *x, const V *z, int c, int i0,
                                              int i1) {
    if (i0 > i1)
        return;
    V acc[kBlock], w[kBlock];
#pragma GCC unroll 8
    for (int t = 0; t < kBlock; ++t) {
        acc[t] = acc_io[t];
        w[t] = z[c + t - i0];
    }
    int i = i0;
    for (; i + kBlock - 1 <= i1; i += kBlock) {
        step<0>(acc, w, x, z, c, i);
        step<1>(acc, w, x, z, c, i + 1);
        step<2>(acc, w, x, z, c, i + 2);
        step<3>(acc, w, x, z, c, i + 3);
        step<4>(acc, w, x, z, c, i + 4);
        step<5>(acc, w, x, z, c, i + 5);
    }
    static_assert(kBlock == 6, "the unrolled steps");
    if (i <= i1)
        step<0>(acc, w, x, z, c, i++);
    if (i <= i1)
        step<1>(acc, w, x, z, c, i++);
    if (i <= i1)
        step<2>(acc, w, x, z, c, i++);
    if (i <= i1)
        step<3>(acc, w, x, z, c, i++);
    if (i <= i1)
        step<4>(acc, w, x, z, c, i++);
#pragma GCC unroll 8
    for (int t = 0; t < kBlock; ++t)
        acc_io[t] = acc[t];
}

// T[0 .. 2L + kBlock) = the column sums of a^2 (a of L normalised limbs),
// zero from column 2L - 1 on.
UIPACK_X4_TARGET void square_columns(V *T, const V *a, int L) {
    alignas(32) V a2[kPadded];
    for (int i = 0; i < L; ++i)
        a2[i] = add(a[i], a[i]);
    for (int i = L; i < kPadded; ++i)
        a2[i] = _mm256_setzero_si256();
    for (int c = 0; c < 2 * L - 1; c += kBlock) {
        V acc[kBlock];
#pragma GCC unroll 8
        for (int t = 0; t < kBlock; ++t)
            acc[t] = _mm256_setzero_si256();
        // Column c + t takes a[i] * 2a[c + t - i] for i < c + t - i, and
        // a[i]^2 for i = c + t - i; a2 is zero past L - 1.
        window(acc, a, a2, c, c - L + 1 > 0 ? c - L + 1 : 0, c / 2 - 1);
#pragma GCC unroll 8
        for (int k = 0; k < kBlock / 2; ++k) {
            const int i = c / 2 + k;
            if (i >= L)
                break;
            const V ai = a[i];
#pragma GCC unroll 8
            for (int t = 2 * k; t < kBlock; ++t)
                acc[t] = add(acc[t], mul(ai, t == 2 * k ? ai : a2[c + t - i]));
        }
#pragma GCC unroll 8
        for (int t = 0; t < kBlock; ++t)
            T[c + t] = acc[t];
    }
    for (int c = 2 * L - 1; c < 2 * L + kBlock; ++c)
        T[c] = _mm256_setzero_si256();
}

// r[0 .. L) = T / R mod m, below T/R + m, in normalised limbs, for column
// sums T[0 .. 2L + kBlock) that are zero from column 2L - 1 on. Product
// scanning: column c takes q[j] * m[c - j] for every quotient before it,
// then its own quotient clears its low 28 bits and its carry goes on.
UIPACK_X4_TARGET void reduce(V *r, const V *T, const Lanes &M) {
    const int L = M.L;
    const V mask = _mm256_set1_epi64x((1 << kLimbBits) - 1);
    alignas(32) V q[kMaxLimbs];
    V carry = _mm256_setzero_si256();
    for (int c = 0; c < 2 * L; c += kBlock) {
        V acc[kBlock];
#pragma GCC unroll 8
        for (int t = 0; t < kBlock; ++t)
            acc[t] = T[c + t];
        // The quotients before the block (m is zero past L - 1).
        window(acc, q, M.m, c, c - L + 1 > 0 ? c - L + 1 : 0, c - 1 < L - 1 ? c - 1 : L - 1);
        if (c + kBlock <= L) {
#pragma GCC unroll 8
            for (int t = 0; t < kBlock; ++t) {
                V v = add(acc[t], carry);
                const V qt = _mm256_and_si256(mul(v, M.minv), mask);
                q[c + t] = qt;
                v = add(v, mul(qt, M.m[0]));
#pragma GCC unroll 8
                for (int u = t + 1; u < kBlock; ++u)
                    acc[u] = add(acc[u], mul(qt, M.m[u - t]));
                carry = _mm256_srli_epi64(v, kLimbBits);
            }
        } else {
            for (int t = 0; t < kBlock && c + t < 2 * L; ++t) {
                V v = add(acc[t], carry);
                if (c + t < L) {
                    const V qt = _mm256_and_si256(mul(v, M.minv), mask);
                    q[c + t] = qt;
                    v = add(v, mul(qt, M.m[0]));
                    for (int u = t + 1; u < kBlock; ++u)
                        acc[u] = add(acc[u], mul(qt, M.m[u - t]));
                } else {
                    r[c + t - L] = _mm256_and_si256(v, mask);
                }
                carry = _mm256_srli_epi64(v, kLimbBits);
            }
        }
    }
}

// x = x^2 / R mod m, x < 4m on entry, < 2m after.
UIPACK_X4_TARGET void square(V *x, const Lanes &M) {
    alignas(32) V T[2 * kMaxLimbs + kBlock];
    square_columns(T, x, M.L);
    reduce(x, T, M);
}

// x = x * 2^s[k] in lane k, s[k] 0 or 1, for normalised limbs of x < 2m.
UIPACK_X4_TARGET void double_lanes(V *x, V s, int L) {
    const V mask = _mm256_set1_epi64x((1 << kLimbBits) - 1);
    const V back = _mm256_sub_epi64(_mm256_set1_epi64x(kLimbBits), s);
    V below = _mm256_setzero_si256();
    for (int j = 0; j < L; ++j) {
        const V cur = x[j];
        x[j] = _mm256_or_si256(_mm256_and_si256(_mm256_sllv_epi64(cur, s), mask),
                               _mm256_srlv_epi64(below, back));
        below = cur;
    }
}

// Lane k of x[0 .. L) = the limbs of v[k] (n words).
UIPACK_X4_TARGET void load_lanes(V *x, const word *const v[4], uint32_t n, int L) {
    for (int j = 0; j < L; ++j) {
        alignas(32) uint64_t limb[4];
        const uint32_t bit = uint32_t(kLimbBits * j), w = bit / 32, s = bit % 32;
        for (int k = 0; k < 4; ++k) {
            uint64_t t = w < n ? v[k][w] : 0;
            if (w + 1 < n)
                t |= uint64_t(v[k][w + 1]) << 32;
            limb[k] = (t >> s) & ((uint64_t(1) << kLimbBits) - 1);
        }
        x[j] = _mm256_load_si256(reinterpret_cast<const V *>(limb));
    }
}

// The exponent bits i of the four lanes, as shift counts.
UIPACK_X4_TARGET inline V bits_at(const word *const m[4], uint32_t n, int i) {
    const uint32_t w = uint32_t(i) / 32, s = uint32_t(i) % 32;
    if (w >= n)
        return _mm256_setzero_si256();
    return _mm256_set_epi64x((m[3][w] >> s) & 1, (m[2][w] >> s) & 1, (m[1][w] >> s) & 1,
                             (m[0][w] >> s) & 1);
}

UIPACK_X4_TARGET void run(const word *const m[4], uint32_t n, bool pass[4]) {
    Lanes M;
    M.L = int((32 * n + 4 + kLimbBits - 1) / kLimbBits);
    const int L = M.L;
    load_lanes(M.m, m, n, L);
    for (int j = L; j < kPadded; ++j)
        M.m[j] = _mm256_setzero_si256();
    alignas(32) uint64_t minv[4];
    // one[k] = R mod m[k]: 2^top (below m[k]) doubled up to 2^(28L).
    word one_words[4][kSingle];
    const word *one[4];
    int top = 0;
    for (int k = 0; k < 4; ++k) {
        minv[k] = (0 - inverse_pow2<uint32_t>(m[k][0])) & ((uint32_t(1) << kLimbBits) - 1);
        const uint32_t sig = significant(m[k], n);
        const int top_k = int(32 * sig - 1 - leading_zeros(m[k][sig - 1]));
        top = top_k > top ? top_k : top;
        word *o = one_words[k];
        memset(o, 0, n * sizeof(word));
        o[top_k / 32] = word(1) << (top_k % 32);
        for (int i = top_k; i < kLimbBits * L; ++i)
            bn_DoubleMod(o, m[k], n);
        one[k] = o;
    }
    M.minv = _mm256_load_si256(reinterpret_cast<const V *>(minv));

    // Left to right through m - 1, whose bits are m's but for bit 0; the
    // lanes whose m is shorter than the longest start with squares of one.
    alignas(32) V x[kMaxLimbs];
    load_lanes(x, one, n, L);
    double_lanes(x, bits_at(m, n, top), L);
    for (int i = top - 1; i >= 0; --i) {
        square(x, M);
        if (i > 0)
            double_lanes(x, bits_at(m, n, i), L);
    }

    // Out of Montgomery form: x / R mod m, at most m, so 1 exactly when
    // 2^(m-1) = 1 mod m.
    alignas(32) V T[2 * kMaxLimbs + kBlock];
    for (int j = 0; j < 2 * L + kBlock; ++j)
        T[j] = j < L ? x[j] : _mm256_setzero_si256();
    reduce(x, T, M);
    V diff = _mm256_xor_si256(x[0], _mm256_set1_epi64x(1));
    for (int j = 1; j < L; ++j)
        diff = _mm256_or_si256(diff, x[j]);
    alignas(32) uint64_t d[4];
    _mm256_store_si256(reinterpret_cast<V *>(d), diff);
    for (int k = 0; k < 4; ++k)
        pass[k] = d[k] == 0;
}

} // namespace

bool fermat_x4_available(uint32_t n) {
    return n >= kX4MinWords && n <= kX4MaxWords && cpu::has(cpu::kAVX2);
}

void fermat2_x4(const word *const m[4], uint32_t n, bool pass[4]) {
    run(m, n, pass);
}

} // namespace uipack::bn

#else

namespace uipack::bn {

bool fermat_x4_available(uint32_t) {
    return false;
}

void fermat2_x4(const word *const[4], uint32_t, bool pass[4]) {
    for (int k = 0; k < 4; ++k)
        pass[k] = false;
}

} // namespace uipack::bn

#endif
