// The multiply-accumulate row for 32-bit ARMv7-A (see row_muladd in limbs.h).
#include "KCDSA/bignum/limbs.h"

#ifdef UIPACK_BN_UMAAL
namespace uipack::bn {

// acc[0..n) += x[0..n)*w; returns the carry word. A naked function, so the
// eight callee-saved registers can hold four limbs of x and four of acc for
// ldm/stm, twice a turn. r0 = acc, r1 = x, r2 = n, r3 = w; the carry runs in
// r12. Rows shorter than eight limbs (the squaring's last ones) take the
// block of four and the single steps.
__attribute__((naked)) uint32_t row_umaal(uint32_t *, const uint32_t *, size_t, uint32_t) {
#define UIPACK_BN_UMAAL4                                                                           \
    "ldmia r1!, {r4-r7}\n\t"                                                                       \
    "ldmia r0, {r8-r11}\n\t"                                                                       \
    "umaal r8, r12, r4, r3\n\t"                                                                    \
    "umaal r9, r12, r5, r3\n\t"                                                                    \
    "umaal r10, r12, r6, r3\n\t"                                                                   \
    "umaal r11, r12, r7, r3\n\t"                                                                   \
    "stmia r0!, {r8-r11}\n\t"
    // Blocks of eight limbs, then one of four, then single limbs.
    __asm__ volatile("push {r4-r11, lr}\n\t"
                     "mov r12, #0\n\t"
                     "lsrs lr, r2, #3\n\t"
                     "beq 2f\n"
                     "1:\n\t" UIPACK_BN_UMAAL4 UIPACK_BN_UMAAL4 "subs lr, lr, #1\n\t"
                     "bne 1b\n"
                     "2:\n\t"
                     "tst r2, #4\n\t"
                     "beq 3f\n\t" UIPACK_BN_UMAAL4 "3:\n\t"
                     "ands r2, r2, #3\n\t"
                     "beq 5f\n"
                     "4:\n\t"
                     "ldr r4, [r1], #4\n\t"
                     "ldr r8, [r0]\n\t"
                     "umaal r8, r12, r4, r3\n\t"
                     "str r8, [r0], #4\n\t"
                     "subs r2, r2, #1\n\t"
                     "bne 4b\n"
                     "5:\n\t"
                     "mov r0, r12\n\t"
                     "pop {r4-r11, pc}\n\t");
#undef UIPACK_BN_UMAAL4
}

} // namespace uipack::bn
#endif
