// Which 64-bit row routine this processor runs.
#include "KCDSA/bignum/limbs.h"

#ifdef UIPACK_BN_LIMB64

#ifdef UIPACK_BN_ADX
#include <cpuid.h>
#endif

namespace uipack::bn {
namespace {

// 0 unknown, 1 portable, 2 mulx/adx. Relaxed atomics: every thread that
// races here computes the same answer.
int g_choice = 0;
bool g_forced = false;

int detect() {
#ifdef UIPACK_BN_ADX
    unsigned a, b, c, d;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & (1u << 8)) != 0 && (b & (1u << 19)) != 0)
        return 2; // BMI2 and ADX
#endif
    return 1;
}

} // namespace

bool use_adx() {
    if (__atomic_load_n(&g_forced, __ATOMIC_RELAXED))
        return false;
    int c = __atomic_load_n(&g_choice, __ATOMIC_RELAXED);
    if (c == 0) {
        c = detect();
        __atomic_store_n(&g_choice, c, __ATOMIC_RELAXED);
    }
    return c == 2;
}

void force_portable_rows(bool on) {
    __atomic_store_n(&g_forced, on, __ATOMIC_RELAXED);
}

} // namespace uipack::bn

#endif
