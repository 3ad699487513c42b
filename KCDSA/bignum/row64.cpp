// Which 64-bit row routine this processor runs.
#include "KCDSA/bignum/limbs.h"

#ifdef UIPACK_BN_LIMB64

#ifdef UIPACK_BN_ADX
#include <cpuid.h>
#endif

namespace uipack::bn {

int g_row_choice = 0;

int detect_rows() {
    int c = 1;
#ifdef UIPACK_BN_ADX
    unsigned a, b, cx, d;
    if (__get_cpuid_count(7, 0, &a, &b, &cx, &d) && (b & (1u << 8)) != 0 && (b & (1u << 19)) != 0)
        c = 2; // BMI2 and ADX
#endif
    __atomic_store_n(&g_row_choice, c, __ATOMIC_RELAXED);
    return c;
}

void force_portable_rows(bool on) {
    __atomic_store_n(&g_row_choice, on ? 3 : 0, __ATOMIC_RELAXED);
}

} // namespace uipack::bn

#endif
