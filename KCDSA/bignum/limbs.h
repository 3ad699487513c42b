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

template <class L> struct PortableRow {
    L operator()(L *acc, const L *x, size_t n, L w) const { return row_muladd<L>(acc, x, n, w); }
};

#if defined(UIPACK_BN_LIMB64) && defined(__x86_64__) && defined(__GNUC__)
#define UIPACK_BN_ADX 1
// acc[0..n) += x[0..n)*w with mulx and two carry chains: CF carries the
// low halves into acc (adcx), OF the high half of the previous limb (adox).
// Only mov, lea, mulx, jrcxz and jmp run between the additions, none of
// which touches the flags, so both chains survive the loop control. The
// result is the last high half plus both carries, which cannot wrap (see
// row_muladd). Needs BMI2 and ADX: callers check use_adx() first.
inline __attribute__((always_inline)) uint64_t row_adx(uint64_t *acc, const uint64_t *x, size_t n,
                                                       uint64_t w) {
    uint64_t hiA, hiB, lo, t;
    size_t blocks = n / 4, rest = n % 4;
    __asm__("xor %k[hiA], %k[hiA]\n\t" // hiA = 0, CF = OF = 0
            "1:\n\t"
            "jrcxz 2f\n\t"
            "mulx (%[x]), %[lo], %[hiB]\n\t"
            "mov (%[acc]), %[t]\n\t"
            "adcx %[lo], %[t]\n\t"
            "adox %[hiA], %[t]\n\t"
            "mov %[t], (%[acc])\n\t"
            "mulx 8(%[x]), %[lo], %[hiA]\n\t"
            "mov 8(%[acc]), %[t]\n\t"
            "adcx %[lo], %[t]\n\t"
            "adox %[hiB], %[t]\n\t"
            "mov %[t], 8(%[acc])\n\t"
            "mulx 16(%[x]), %[lo], %[hiB]\n\t"
            "mov 16(%[acc]), %[t]\n\t"
            "adcx %[lo], %[t]\n\t"
            "adox %[hiA], %[t]\n\t"
            "mov %[t], 16(%[acc])\n\t"
            "mulx 24(%[x]), %[lo], %[hiA]\n\t"
            "mov 24(%[acc]), %[t]\n\t"
            "adcx %[lo], %[t]\n\t"
            "adox %[hiB], %[t]\n\t"
            "mov %[t], 24(%[acc])\n\t"
            "lea 32(%[x]), %[x]\n\t"
            "lea 32(%[acc]), %[acc]\n\t"
            "lea -1(%%rcx), %%rcx\n\t"
            "jmp 1b\n\t"
            "2:\n\t"
            "mov %[rest], %%rcx\n\t"
            "3:\n\t"
            "jrcxz 4f\n\t"
            "mulx (%[x]), %[lo], %[hiB]\n\t"
            "mov (%[acc]), %[t]\n\t"
            "adcx %[lo], %[t]\n\t"
            "adox %[hiA], %[t]\n\t"
            "mov %[t], (%[acc])\n\t"
            "mov %[hiB], %[hiA]\n\t"
            "lea 8(%[x]), %[x]\n\t"
            "lea 8(%[acc]), %[acc]\n\t"
            "lea -1(%%rcx), %%rcx\n\t"
            "jmp 3b\n\t"
            "4:\n\t"
            "mov $0, %k[lo]\n\t"
            "adcx %[lo], %[hiA]\n\t"
            "adox %[lo], %[hiA]\n\t"
            : [hiA] "=&r"(hiA), [hiB] "=&r"(hiB), [lo] "=&r"(lo), [t] "=&r"(t), [x] "+r"(x),
              [acc] "+r"(acc), "+c"(blocks)
            : "d"(w), [rest] "r"(rest)
            : "cc", "memory");
    return hiA;
}

// Montgomery reduction rows for k a multiple of 4: for i = 0 .. k-1,
// q = T[i]*minv and T[i..i+k) += q*m with the carry added into T[i+k], all
// in one loop so that no row pays for a call. T and m are addressed by the
// instructions alone, so any 8-byte-addressable words will do. Returns the
// carry out of T[2k-1] (0 or 1): the upper half plus it is below 2m.
inline __attribute__((always_inline)) uint64_t redc_adx(uint64_t *T, const uint64_t *m, size_t k,
                                                        uint64_t minv) {
    uint64_t hiA, hiB, lo, t, top, *tp;
    const uint64_t *mp;
    size_t rows = k, blocks = k / 4, counter;
    __asm__(
        "xor %k[top], %k[top]\n\t"
        "1:\n\t"
        "mov (%[T]), %%rdx\n\t"
        "imul %[minv], %%rdx\n\t"
        "mov %[T], %[tp]\n\t"
        "mov %[m], %[mp]\n\t"
        "mov %[blocks], %[counter]\n\t"
        "xor %k[hiA], %k[hiA]\n\t" // CF = OF = 0
        "2:\n\t"
        "jrcxz 3f\n\t"
        "mulx (%[mp]), %[lo], %[hiB]\n\t"
        "mov (%[tp]), %[t]\n\t"
        "adcx %[lo], %[t]\n\t"
        "adox %[hiA], %[t]\n\t"
        "mov %[t], (%[tp])\n\t"
        "mulx 8(%[mp]), %[lo], %[hiA]\n\t"
        "mov 8(%[tp]), %[t]\n\t"
        "adcx %[lo], %[t]\n\t"
        "adox %[hiB], %[t]\n\t"
        "mov %[t], 8(%[tp])\n\t"
        "mulx 16(%[mp]), %[lo], %[hiB]\n\t"
        "mov 16(%[tp]), %[t]\n\t"
        "adcx %[lo], %[t]\n\t"
        "adox %[hiA], %[t]\n\t"
        "mov %[t], 16(%[tp])\n\t"
        "mulx 24(%[mp]), %[lo], %[hiA]\n\t"
        "mov 24(%[tp]), %[t]\n\t"
        "adcx %[lo], %[t]\n\t"
        "adox %[hiB], %[t]\n\t"
        "mov %[t], 24(%[tp])\n\t"
        "lea 32(%[mp]), %[mp]\n\t"
        "lea 32(%[tp]), %[tp]\n\t"
        "lea -1(%[counter]), %[counter]\n\t"
        "jmp 2b\n\t"
        "3:\n\t"
        // Row carry c = last high half + CF + OF; then T[i+k] += c + top.
        "mov $0, %k[lo]\n\t"
        "adcx %[lo], %[hiA]\n\t"
        "adox %[lo], %[hiA]\n\t"
        "xor %k[t], %k[t]\n\t"
        "add (%[tp]), %[hiA]\n\t"
        "adc $0, %[t]\n\t"
        "add %[top], %[hiA]\n\t"
        "adc $0, %[t]\n\t"
        "mov %[hiA], (%[tp])\n\t"
        "mov %[t], %[top]\n\t"
        "lea 8(%[T]), %[T]\n\t"
        "dec %[rows]\n\t"
        "jnz 1b\n\t"
        : [hiA] "=&r"(hiA), [hiB] "=&r"(hiB), [lo] "=&r"(lo), [t] "=&r"(t), [top] "=&r"(top),
          [tp] "=&r"(tp), [mp] "=&r"(mp), [counter] "=&c"(counter), [T] "+r"(T), [rows] "+r"(rows)
        : [m] "r"(m), [minv] "m"(minv), [blocks] "m"(blocks)
        : "rdx", "cc", "memory");
    return top;
}

struct AdxRow {
    uint64_t operator()(uint64_t *acc, const uint64_t *x, size_t n, uint64_t w) const {
        return row_adx(acc, x, n, w);
    }
};
#endif

#ifdef UIPACK_BN_LIMB64
// Whether this processor runs the mulx/adcx/adox row (BMI2 and ADX); false
// on other processors and builds. Tests may force the portable row.
bool use_adx();
void force_portable_rows(bool on);

// Runs kernel(row) with the fastest 64-bit row for this processor.
template <class K> inline void with_row64(K &&kernel) {
#ifdef UIPACK_BN_ADX
    if (use_adx()) {
        kernel(AdxRow());
        return;
    }
#endif
    kernel(PortableRow<uint64_t>());
}
#endif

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
