// Schoolbook kernels over limbs of either 32 or 64 bits.
//
// The word-array routines keep their 32-bit interface; on 64-bit hosts with a
// 128-bit product they copy even-length operands into 64-bit limbs (pairs of
// words, low word first, which on a little-endian host is the same memory
// image) and run these kernels there, with a quarter of the products.
// Results are the same integers either way.
#pragma once

#include "KCDSA/bignum/inner.h"

#if defined(__SIZEOF_INT128__) && defined(__BYTE_ORDER__) &&                                       \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define UIPACK_BN_LIMB64 1
#endif

namespace uipack::bn {

template <class L> struct Wide;
template <> struct Wide<uint32_t> { using type = uint64_t; };
#ifdef UIPACK_BN_LIMB64
template <> struct Wide<uint64_t> { using type = unsigned __int128; };
#endif

constexpr unsigned bits_of(uint32_t) {
    return 32;
}
constexpr unsigned bits_of(uint64_t) {
    return 64;
}

// acc[0..n) += x[0..n)*w; returns the carry limb for acc[n]. n >= 1.
// x*w + acc + c <= (2^b-1)^2 + 2*(2^b-1) = 2^2b - 1, so the sum never
// overflows the double limb.
template <class L> L row_muladd(L *acc, const L *x, size_t n, L w) {
    using D = typename Wide<L>::type;
    constexpr unsigned B = bits_of(L());
    L c = 0;
    for (size_t i = 0; i < n; ++i) {
        D t = D(x[i]) * w + acc[i] + c;
        acc[i] = L(t);
        c = L(t >> B);
    }
    return c;
}

#ifdef UIPACK_BN_LIMB64
using Row64 = uint64_t (*)(uint64_t *acc, const uint64_t *x, size_t n, uint64_t w);
// The fastest row routine for this processor: a mulx/adcx/adox one where the
// processor has BMI2 and ADX, else the portable row_muladd<uint64_t>.
Row64 row64();
// The same, never the processor-specific one (for tests).
Row64 row64_portable();
// The mulx/adcx/adox row, or null when this build or processor lacks it.
Row64 row64_adx_get();
#endif

template <class L> struct PortableRow {
    L operator()(L *acc, const L *x, size_t n, L w) const { return row_muladd<L>(acc, x, n, w); }
};

// dst[0..nx+ny) = x*y, one row per limb of y. nx, ny >= 1; no overlap.
template <class L, class Row>
void mul_school(L *dst, const L *x, size_t nx, const L *y, size_t ny, Row row) {
    memset(dst, 0, (nx + ny) * sizeof(L));
    for (size_t i = 0; i < ny; ++i)
        dst[i + nx] = row(dst + i, x, nx, y[i]);
}

// dst[0..2n) = x^2: each cross product x[i]*x[j] (i < j) once, then the sum
// doubled and the squares x[i]^2 added in one pass. n >= 1; no overlap.
template <class L, class Row> void sqr_school(L *dst, const L *x, size_t n, Row row) {
    using D = typename Wide<L>::type;
    constexpr unsigned B = bits_of(L());
    memset(dst, 0, 2 * n * sizeof(L));
    for (size_t i = 0; i + 1 < n; ++i)
        dst[n + i] = row(dst + 2 * i + 1, x + i + 1, n - i - 1, x[i]);
    // The cross sum is below x^2/2, so doubling it drops no bit; out is the
    // bit carried from one limb to the next by the doubling.
    L out = 0, c = 0;
    for (size_t i = 0; i < n; ++i) {
        D sq = D(x[i]) * x[i];
        L lo = dst[2 * i], hi = dst[2 * i + 1];
        L dlo = L(lo << 1) | out;
        L dhi = L(hi << 1) | (lo >> (B - 1));
        out = hi >> (B - 1);
        D t = D(dlo) + L(sq) + c;
        dst[2 * i] = L(t);
        t = D(dhi) + L(sq >> B) + L(t >> B);
        dst[2 * i + 1] = L(t);
        c = L(t >> B);
    }
}

// Montgomery reduction of T[0..2k) (T < m*R, R = 2^(B*k)) into T[0..k),
// minv = -m^(-1) mod 2^B. Only T[0..2k) is written.
//
// When the low limbs of m are all ones, minv is 1 and m + 1 has j zero low
// limbs: adding q*(m+1) from limb i + j clears nothing below the result and
// leaves the upper half exactly as adding q*m from limb i would (the two
// sums differ by q*2^(B*i), which stays in the discarded low half). That
// skips j limbs of every row. An all-ones m has no such m + 1 and takes the
// general step.
template <class L, class Row> void redc_rows(L *T, const L *m, size_t k, L minv, Row row) {
    size_t j = 0;
    while (j < k && m[j] == L(~L(0)))
        ++j;
    L mp1[kSingle];
    const L *mm = m;
    if (j > 0 && j < k) {
        mp1[j] = m[j] + 1; // no wrap: m[j] is not all ones
        for (size_t i = j + 1; i < k; ++i)
            mp1[i] = m[i];
        mm = mp1;
    } else {
        j = 0;
    }
    L top = 0; // carry into limb i + k, 0 or 1
    for (size_t i = 0; i < k; ++i) {
        L q = L(T[i] * minv);
        L c = row(T + i + j, mm + j, k - j, q);
        L s = T[i + k] + c;
        L c1 = s < c;
        L s2 = s + top;
        top = c1 | (s2 < top);
        T[i + k] = s2;
    }
    // T[k..2k) + top*R < 2m: one subtraction at most.
    L *hi = T + k;
    bool ge = top != 0;
    if (!ge) {
        ge = true; // equal counts as not below
        for (size_t i = k; i-- > 0;)
            if (hi[i] != m[i]) {
                ge = hi[i] > m[i];
                break;
            }
    }
    if (ge) {
        L b = 0;
        for (size_t i = 0; i < k; ++i) {
            L a = hi[i], d = a - m[i];
            L b1 = a < m[i];
            T[i] = d - b;
            b = b1 | (d < b);
        }
    } else {
        memmove(T, hi, k * sizeof(L));
    }
}

} // namespace uipack::bn
