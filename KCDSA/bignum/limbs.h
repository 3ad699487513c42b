// Schoolbook kernels over limbs of either 32 or 64 bits.
//
// The word-array routines keep their 32-bit interface. On 64-bit
// little-endian hosts a pair of words, low word first, has the memory image
// of one 64-bit limb, so even-length operands run as 64-bit limbs with a
// quarter of the products: on x86-64 processors with BMI2 and ADX through
// the mulx/adcx/adox routines below, straight on the word arrays; elsewhere
// through the portable templates on limb copies. 32-bit hosts run the
// templates on 32-bit words, ARMv7-A with an umaal row (row_arm.cpp), others
// with the compiler's 32x32->64 multiply. Results are the same integers on
// every route.
#pragma once

#include "KCDSA/bignum/inner.h"
#include "system/cpu.h"

#if defined(__SIZEOF_INT128__) && defined(__BYTE_ORDER__) &&                                       \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define UIPACK_BN_LIMB64 1
#endif

namespace uipack::bn {

template <class L> struct Wide;
template <> struct Wide<uint32_t> { using type = uint64_t; };
#ifdef UIPACK_BN_LIMB64
template <> struct Wide<uint64_t> { using type = unsigned __int128; };

// The high limb of -m^(-1) mod 2^128 for m = m1*2^64 + m0, m0 odd, from
// the low one, minv = -m0^(-1) mod 2^64: with x0 = -minv, m*x0 = 1 + c*2^64
// mod 2^128, and one Newton step makes x0*(1 - c*2^64) the inverse.
inline uint64_t minv_high(uint64_t m0, uint64_t m1, uint64_t minv) {
    uint64_t x0 = 0 - minv;
    uint64_t c = uint64_t((Wide<uint64_t>::type(m0) * x0) >> 64) + m1 * x0;
    return x0 * c - 1;
}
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

#if defined(__arm__) && defined(__ARM_ARCH) && __ARM_ARCH >= 7 && defined(__ARM_ARCH_PROFILE) &&       \
    __ARM_ARCH_PROFILE == 'A'
#define UIPACK_BN_UMAAL 1
// 32-bit ARM: the row in umaal (row_arm.cpp). umaal forms hi:lo = a*b + lo +
// hi, the whole step of a row (the sum fits, as above), where the
// compiler's 32x32->64 multiply takes umlal and an add-with-carry pair; four
// limbs a turn move through ldm/stm.
uint32_t row_umaal(uint32_t *acc, const uint32_t *x, size_t n, uint32_t w);
template <> inline uint32_t row_muladd<uint32_t>(uint32_t *acc, const uint32_t *x, size_t n,
                                                 uint32_t w) {
    return row_umaal(acc, x, n, w);
}
#endif

template <class L> struct PortableRow {
    L operator()(L *acc, const L *x, size_t n, L w) const { return row_muladd<L>(acc, x, n, w); }
};

#if defined(UIPACK_BN_LIMB64) && defined(__x86_64__) && defined(__GNUC__)
#define UIPACK_BN_ADX 1
// The mulx/adcx/adox routines below need BMI2 and ADX: callers check
// use_adx() first. They address memory through the instructions alone, so
// they work on any 8-byte-addressable word arrays. They are volatile: their
// stores are the point even where no output is used.
//
// One limb of a row: acc[j] += lo(x[j]*w) + hi(x[j-1]*w), the low halves on
// the CF chain (adcx), the high halves on the OF chain (adox). Between the
// additions only mov, lea, mulx, jrcxz and jmp run, none of which touches
// the flags, so both chains survive the loop control.
#define UIPACK_BN_LIMB(off, hp, hn)                                                                \
    "mulx " #off "(%[x]), %[lo], %[" #hn "]\n\t"                                                   \
    "adcx " #off "(%[acc]), %[lo]\n\t"                                                             \
    "adox %[" #hp "], %[lo]\n\t"                                                                   \
    "mov %[lo], " #off "(%[acc])\n\t"
#define UIPACK_BN_BLOCK8(a, b, c, d, e, f, g, h)                                                   \
    UIPACK_BN_LIMB(a, hiA, hiB)                                                                    \
    UIPACK_BN_LIMB(b, hiB, hiA)                                                                    \
    UIPACK_BN_LIMB(c, hiA, hiB)                                                                    \
    UIPACK_BN_LIMB(d, hiB, hiA)                                                                    \
    UIPACK_BN_LIMB(e, hiA, hiB)                                                                    \
    UIPACK_BN_LIMB(f, hiB, hiA) UIPACK_BN_LIMB(g, hiA, hiB) UIPACK_BN_LIMB(h, hiB, hiA)
#define UIPACK_BN_ROW16                                                                            \
    UIPACK_BN_BLOCK8(0, 8, 16, 24, 32, 40, 48, 56)                                                 \
    UIPACK_BN_BLOCK8(64, 72, 80, 88, 96, 104, 112, 120)
#define UIPACK_BN_ROW32                                                                            \
    UIPACK_BN_ROW16                                                                                \
    UIPACK_BN_BLOCK8(128, 136, 144, 152, 160, 168, 176, 184)                                       \
    UIPACK_BN_BLOCK8(192, 200, 208, 216, 224, 232, 240, 248)

// A row of any length: the n % 8 odd limbs first, as blocks of 4, 2 and 1
// chosen by jrcxz on precomputed counts (a test would clobber the chains),
// then blocks of 8. jrcxz reaches only 127 bytes, less than an 8-limb
// block, so the loop's exit goes through a trampoline just before it. Each
// even-length piece leaves the pending high half in hiA; the single limb
// moves it back there.
#define UIPACK_BN_ROW_ANY                                                                          \
    "mov %[r4], %%rcx\n\t"                                                                         \
    "jrcxz 10f\n\t" UIPACK_BN_LIMB(0, hiA, hiB) UIPACK_BN_LIMB(8, hiB, hiA)                        \
        UIPACK_BN_LIMB(16, hiA, hiB) UIPACK_BN_LIMB(                                               \
            24, hiB, hiA) "lea 32(%[x]), %[x]\n\t"                                                 \
                          "lea 32(%[acc]), %[acc]\n\t"                                             \
                          "10:\n\t"                                                                \
                          "mov %[r2], %%rcx\n\t"                                                   \
                          "jrcxz 11f\n\t" UIPACK_BN_LIMB(0, hiA, hiB) UIPACK_BN_LIMB(              \
                              8, hiB, hiA) "lea 16(%[x]), %[x]\n\t"                                \
                                           "lea 16(%[acc]), %[acc]\n\t"                            \
                                           "11:\n\t"                                               \
                                           "mov %[r1], %%rcx\n\t"                                  \
                                           "jrcxz 12f\n\t" UIPACK_BN_LIMB(                         \
                                               0, hiA, hiB) "mov %[hiB], %[hiA]\n\t"               \
                                                            "lea 8(%[x]), %[x]\n\t"                \
                                                            "lea 8(%[acc]), %[acc]\n\t"            \
                                                            "12:\n\t"                              \
                                                            "mov %[blocks], %%rcx\n\t"             \
                                                            "jmp 7f\n\t"                           \
                                                            "8:\n\t"                               \
                                                            "jmp 2f\n\t"                           \
                                                            "7:\n\t"                               \
                                                            "1:\n\t"                               \
                                                            "jrcxz 8b\n\t" UIPACK_BN_BLOCK8(       \
                                                                0, 8, 16, 24, 32, 40, 48,          \
                                                                56) "lea 64(%[x]), %[x]\n\t"       \
                                                                    "lea 64(%[acc]), "             \
                                                                    "%[acc]\n\t"                   \
                                                                    "lea -1(%%rcx), "              \
                                                                    "%%rcx\n\t"                    \
                                                                    "jmp 1b\n\t"                   \
                                                                    "2:\n\t"

// The counts that UIPACK_BN_ROW_ANY branches on, for a row of n limbs.
struct RowShape {
    size_t r4, r2, r1, blocks;
    explicit RowShape(size_t n) : r4(n & 4), r2(n & 2), r1(n & 1), blocks(n / 8) {}
};

// acc[0..n) += x[0..n)*w; returns the carry limb for acc[n]: the last high
// half plus both carries, which cannot wrap (see row_muladd).
inline __attribute__((always_inline)) uint64_t row_adx(uint64_t *acc, const uint64_t *x, size_t n,
                                                       uint64_t w) {
    uint64_t hiA, hiB, lo;
    RowShape sh(n);
    __asm__ volatile(
        "xor %k[hiA], %k[hiA]\n\t" // hiA = 0, CF = OF = 0
        UIPACK_BN_ROW_ANY "mov $0, %k[lo]\n\t"
        "adcx %[lo], %[hiA]\n\t"
        "adox %[lo], %[hiA]\n\t"
        : [hiA] "=&r"(hiA), [hiB] "=&r"(hiB), [lo] "=&r"(lo), [x] "+r"(x), [acc] "+r"(acc)
        : "d"(w), [r4] "rm"(sh.r4), [r2] "rm"(sh.r2), [r1] "rm"(sh.r1), [blocks] "rm"(sh.blocks)
        : "rcx", "cc", "memory");
    return hiA;
}

// row_adx for exactly 8 limbs, unrolled (the leaves of the Karatsuba
// products at 1024 and 2048 bits).
inline __attribute__((always_inline)) uint64_t row8_adx(uint64_t *acc, const uint64_t *x,
                                                        uint64_t w) {
    uint64_t hiA, hiB, lo;
    __asm__ volatile("xor %k[hiA], %k[hiA]\n\t" UIPACK_BN_BLOCK8(0, 8, 16, 24, 32, 40, 48,
                                                                 56) "mov $0, %k[lo]\n\t"
                                                                     "adcx %[lo], %[hiA]\n\t"
                                                                     "adox %[lo], %[hiA]\n\t"
                     : [hiA] "=&r"(hiA), [hiB] "=&r"(hiB), [lo] "=&r"(lo)
                     : [x] "r"(x), [acc] "r"(acc), "d"(w)
                     : "cc", "memory");
    return hiA;
}

#include "KCDSA/bignum/redc_window.inc"

// dst[0..16) = x[0..8)*y[0..8): eight unrolled rows in one block, each
// row's carry stored into the limb just above it, which no earlier row has
// reached. dst must not overlap x or y.
inline void mul8_adx(uint64_t *dst, const uint64_t *x, const uint64_t *y) {
    memset(dst, 0, 16 * sizeof(uint64_t));
    uint64_t hiA, hiB, lo, *acc = dst;
#define UIPACK_BN_MUL8_ROW(yo)                                                                     \
    "mov " #yo "(%[y]), %%rdx\n\t"                                                                 \
    "xor %k[hiA], %k[hiA]\n\t" UIPACK_BN_BLOCK8(0, 8, 16, 24, 32, 40, 48,                          \
                                                56) "mov $0, %k[lo]\n\t"                           \
                                                    "adcx %[lo], %[hiA]\n\t"                       \
                                                    "adox %[lo], %[hiA]\n\t"                       \
                                                    "mov %[hiA], 64(%[acc])\n\t"                   \
                                                    "lea 8(%[acc]), %[acc]\n\t"
    __asm__ volatile(UIPACK_BN_MUL8_ROW(0) UIPACK_BN_MUL8_ROW(8) UIPACK_BN_MUL8_ROW(16)
                         UIPACK_BN_MUL8_ROW(24) UIPACK_BN_MUL8_ROW(32) UIPACK_BN_MUL8_ROW(40)
                             UIPACK_BN_MUL8_ROW(48) UIPACK_BN_MUL8_ROW(56)
                     : [hiA] "=&r"(hiA), [hiB] "=&r"(hiB), [lo] "=&r"(lo), [acc] "+r"(acc)
                     : [x] "r"(x), [y] "r"(y)
                     : "rdx", "cc", "memory");
#undef UIPACK_BN_MUL8_ROW
}

// Montgomery reduction rows: for i = 0 .. k-1, q = T[i]*minv and
// T[i..i+k) += q*m, the row's carry and the running top carry added into
// T[i+k], all in one loop. Returns the carry out of T[2k-1]; the upper half
// plus it times R is below 2m when T < m*R, so it is 0 or 1. BODY is one row
// over k limbs from x = m, acc = T + i.
#define UIPACK_BN_REDC_ASM(BODY, ...)                                                              \
    __asm__ volatile("xor %k[top], %k[top]\n\t"                                                   \
                     "5:\n\t"                                                                     \
                     "mov (%[T]), %%rdx\n\t"                                                      \
                     "imul %[minv], %%rdx\n\t"                                                    \
                     "mov %[T], %[acc]\n\t"                                                       \
                     "mov %[m], %[x]\n\t"                                                         \
                     "xor %k[hiA], %k[hiA]\n\t" BODY                                              \
                     /* T[i+k] += last high half + CF + OF + top; the two carries */              \
                     /* out of that sum, at most 2, become the next top */                        \
                     "adcx (%[acc]), %[hiA]\n\t"                                                  \
                     "adox %[top], %[hiA]\n\t"                                                    \
                     "mov %[hiA], (%[acc])\n\t"                                                   \
                     "mov $0, %k[top]\n\t"                                                        \
                     "mov $0, %k[lo]\n\t"                                                         \
                     "adcx %[lo], %[top]\n\t"                                                     \
                     "adox %[lo], %[top]\n\t"                                                     \
                     "lea 8(%[T]), %[T]\n\t"                                                      \
                     "dec %[rows]\n\t"                                                            \
                     "jnz 5b\n\t"                                                                 \
                     : [hiA] "=&r"(hiA), [hiB] "=&r"(hiB), [lo] "=&r"(lo), [top] "=&r"(top),      \
                       [acc] "=&r"(acc), [x] "=&r"(x), [T] "+r"(T), [rows] "+r"(rows)             \
                     : [m] "r"(m), [minv] "m"(minv)__VA_ARGS__                                    \
                     : "rcx", "rdx", "cc", "memory")

// minv1 is minv_high of m's two low limbs (read by the windowed sizes only).
inline uint64_t redc_adx(uint64_t *T, const uint64_t *m, size_t k, uint64_t minv, uint64_t minv1) {
    uint64_t hiA, hiB, lo, top;
    uint64_t *acc;
    const uint64_t *x;
    size_t rows = k;
    // The sizes of 1024 and 2048 bits and of the candidates of parameter
    // generation (864 bits padded to 28 words, 1792 bits) keep a window of
    // T in registers.
    if (k == 32)
        return redc32_window(T, m, minv, minv1);
    if (k == 16)
        return redc16_window(T, m, minv, minv1);
    if (k == 28)
        return redc28_window(T, m, minv, minv1);
    if (k == 14)
        return redc14_window(T, m, minv, minv1);
    RowShape sh(k);
    UIPACK_BN_REDC_ASM(UIPACK_BN_ROW_ANY,
                       , [r4] "m"(sh.r4), [r2] "m"(sh.r2), [r1] "m"(sh.r1), [blocks] "m"(sh.blocks));
    return top;
}

#include "KCDSA/bignum/sqr_unrolled.inc"

// dst[0..2k) = x^2 for k >= 1: the cross products row by row, then one pass
// that doubles them on the CF chain (adcx of a limb with itself shifts in
// the bit that left the limb below) and adds the squares on the OF chain.
inline void sqr_adx(uint64_t *dst, const uint64_t *x, size_t k) {
    memset(dst, 0, 2 * k * sizeof(uint64_t));
    for (size_t i = 0; i + 1 < k; ++i) {
        uint64_t w;
        memcpy(&w, x + i, sizeof w);
        uint64_t c = row_adx(dst + 2 * i + 1, x + i + 1, k - i - 1, w);
        memcpy(dst + k + i, &c, sizeof c);
    }
    uint64_t lo, hi, t;
    size_t counter = k / 2, odd = k % 2;
#define UIPACK_BN_DIAG(xo, d0, d1)                                                                 \
    "mov " #xo "(%[x]), %%rdx\n\t"                                                                 \
    "mulx %%rdx, %[lo], %[hi]\n\t"                                                                 \
    "mov " #d0 "(%[d]), %[t]\n\t"                                                                  \
    "adcx %[t], %[t]\n\t"                                                                          \
    "adox %[lo], %[t]\n\t"                                                                         \
    "mov %[t], " #d0 "(%[d])\n\t"                                                                  \
    "mov " #d1 "(%[d]), %[t]\n\t"                                                                  \
    "adcx %[t], %[t]\n\t"                                                                          \
    "adox %[hi], %[t]\n\t"                                                                         \
    "mov %[t], " #d1 "(%[d])\n\t"
    __asm__ volatile("xor %k[t], %k[t]\n\t"
                     "1:\n\t"
                     "jrcxz 2f\n\t" UIPACK_BN_DIAG(0, 0, 8)
                         UIPACK_BN_DIAG(8, 16, 24) "lea 16(%[x]), %[x]\n\t"
                                                   "lea 32(%[d]), %[d]\n\t"
                                                   "lea -1(%%rcx), %%rcx\n\t"
                                                   "jmp 1b\n\t"
                                                   "2:\n\t"
                                                   "mov %[odd], %%rcx\n\t"
                                                   "jrcxz 3f\n\t" UIPACK_BN_DIAG(0, 0, 8) "3:\n\t"
                     : [lo] "=&r"(lo), [hi] "=&r"(hi), [t] "=&r"(t), [x] "+r"(x), [d] "+r"(dst),
                       "+c"(counter)
                     : [odd] "rm"(odd)
                     : "rdx", "cc", "memory");
#undef UIPACK_BN_DIAG
}

struct AdxRow {
    uint64_t operator()(uint64_t *acc, const uint64_t *x, size_t n, uint64_t w) const {
        return row_adx(acc, x, n, w);
    }
};
#endif

#ifdef UIPACK_BN_LIMB64
// Whether this processor runs the mulx/adcx/adox routines: the CPU probe
// reports BMI2 and ADX (tests turn them off through it); false on other
// processors and builds.
inline bool use_adx() {
#ifdef UIPACK_BN_ADX
    return cpu::has(cpu::kBMI2 | cpu::kADX);
#else
    return false;
#endif
}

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
