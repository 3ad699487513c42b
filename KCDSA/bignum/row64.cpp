// The 64-bit multiply-accumulate row: portable, and with mulx/adcx/adox on
// x86-64 processors that have BMI2 and ADX.
#include "KCDSA/bignum/limbs.h"

#ifdef UIPACK_BN_LIMB64

#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#define UIPACK_BN_ADX 1
#endif

namespace uipack::bn {
namespace {

uint64_t row_portable(uint64_t *acc, const uint64_t *x, size_t n, uint64_t w) {
    return row_muladd<uint64_t>(acc, x, n, w);
}

#ifdef UIPACK_BN_ADX
// acc[0..n) += x[0..n)*w with two carry chains: CF carries the low halves
// into acc (adcx), OF the high halves of the previous limb (adox). Only mov,
// lea, mulx, jrcxz and jmp run between the additions, none of which touches
// the flags, so both chains survive the loop control. The final limb is the
// last high half plus both carries; it cannot wrap (see row_muladd).
__attribute__((target("bmi2,adx"))) uint64_t row_adx(uint64_t *acc, const uint64_t *x, size_t n,
                                                     uint64_t w) {
    uint64_t hiA, hiB, lo, t;
    size_t blocks = n / 4, rest = n % 4;
    __asm__ volatile("xor %k[hiA], %k[hiA]\n\t" // hiA = 0, CF = OF = 0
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
                     : [hiA] "=&r"(hiA), [hiB] "=&r"(hiB), [lo] "=&r"(lo), [t] "=&r"(t),
                       [x] "+r"(x), [acc] "+r"(acc), "+c"(blocks)
                     : "d"(w), [rest] "r"(rest)
                     : "cc", "memory");
    return hiA;
}

bool has_adx() {
    unsigned a, b, c, d;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
        return false;
    return (b & (1u << 8)) != 0 && (b & (1u << 19)) != 0; // BMI2, ADX
}
#endif

// 0 unknown, 1 portable, 2 mulx/adx. Relaxed atomics: every thread that
// races here computes the same answer.
int g_choice = 0;

} // namespace

Row64 row64_portable() {
    return row_portable;
}

Row64 row64_adx_get() {
#ifdef UIPACK_BN_ADX
    int c = __atomic_load_n(&g_choice, __ATOMIC_RELAXED);
    if (c == 0) {
        c = has_adx() ? 2 : 1;
        __atomic_store_n(&g_choice, c, __ATOMIC_RELAXED);
    }
    return c == 2 ? row_adx : nullptr;
#else
    return nullptr;
#endif
}

Row64 row64() {
    Row64 f = row64_adx_get();
    return f != nullptr ? f : row_portable;
}

} // namespace uipack::bn

#endif
