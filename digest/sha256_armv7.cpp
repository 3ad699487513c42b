// SHA-256 compression for 32-bit ARM cores with neither NEON nor the ARMv8
// crypto extension, in ARM (not Thumb) assembly. Every data operation takes
// a rotated operand for free, so a round is its 17 operations plus one load
// of W + K parts; what this adds over compiled C is the register plan:
//   r4..r11  the working variables a..h (the names rotate, the registers
//            do not, so the state is loaded and stored with ldm/stm);
//   r0, r1   scratch;
//   r2, r3   b ^ c of this round and a ^ b for the next (they swap roles);
//   r12, lr  in rounds 16..63 W[t-16] and W[t-15]: the word loaded as
//            W[t-15] is the next round's W[t-16], so each round loads three
//            schedule words instead of four (in rounds 0..15 lr walks the
//            block and r12 holds K[t]).
// The frame holds the 16-word schedule ring at sp, a copy of the round
// constants at sp + 64 (made once per call, so that no register is spent on
// pointing at them) and the state pointer, the next block and the end of
// the data at sp + 320, 324 and 328.
//
// Sigma1(e) = rotr(e ^ rotr(e, 5) ^ rotr(e, 19), 6) and Sigma0(a) =
// rotr(a ^ rotr(a, 11) ^ rotr(a, 20), 2), the outer rotation folded into
// the add; Ch(e, f, g) = g ^ (e & (f ^ g)); Maj(a, b, c) = b ^ ((a ^ b) &
// (b ^ c)).
#include "digest/inner.h"

// ARMv7-A/R in ARM state, little-endian: rev and unaligned word loads need
// ARMv6 or later, and the block's words are byte-reversed.
#if defined(__arm__) && defined(__ARM_ARCH) && __ARM_ARCH >= 7 && defined(__ARM_ARCH_ISA_ARM) &&   \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__

#include "digest/sha256_constants.h"

namespace uipack::digest {

namespace {

// The part of a round shared by all rounds, from h += W (in w) on; k holds
// K[t].
#define SHA256_ARMV7_BODY(a, b, c, d, e, f, g, h, bc, ab, w, k)                                    \
    "add " h ", " h ", " w "\n\t"                                                                  \
    "eor r0, " e ", " e ", ror #5\n\t"                                                             \
    "add " h ", " h ", " k "\n\t"                                                                  \
    "eor r0, r0, " e ", ror #19\n\t"                                                               \
    "eor r1, " f ", " g "\n\t"                                                                     \
    "add " h ", " h ", r0, ror #6\n\t"                                                             \
    "and r1, r1, " e "\n\t"                                                                        \
    "eor r1, r1, " g "\n\t"                                                                        \
    "add " h ", " h ", r1\n\t"                                                                     \
    "eor r0, " a ", " a ", ror #11\n\t"                                                            \
    "add " d ", " d ", " h "\n\t"                                                                  \
    "eor r0, r0, " a ", ror #20\n\t"                                                               \
    "eor " ab ", " a ", " b "\n\t"                                                                 \
    "add " h ", " h ", r0, ror #2\n\t"                                                             \
    "and " bc ", " bc ", " ab "\n\t"                                                               \
    "eor " bc ", " bc ", " b "\n\t"                                                                \
    "add " h ", " h ", " bc "\n\t"

// Round t of 0..15: W[t] from the block (big-endian), kept in the ring.
#define SHA256_ARMV7_FIRST(t, a, b, c, d, e, f, g, h, bc, ab)                                      \
    "ldr r1, [lr], #4\n\t"                                                                         \
    "ldr r12, [sp, #64+4*(" #t ")]\n\t"                                                            \
    "rev r1, r1\n\t"                                                                               \
    "str r1, [sp, #4*(" #t ")]\n\t" SHA256_ARMV7_BODY(a, b, c, d, e, f, g, h, bc, ab, "r1", "r12")

// Round t of 16..63: W[t] = sigma1(W[t-2]) + W[t-7] + sigma0(W[t-15]) +
// W[t-16] made in xo (which holds W[t-16]) and stored in the ring; xn
// receives W[t-15], which the next round takes as its W[t-16].
#define SHA256_ARMV7_NEXT(t, a, b, c, d, e, f, g, h, bc, ab, xo, xn)                               \
    "ldr " xn ", [sp, #4*((" #t "+1)&15)]\n\t"                                                     \
    "ldr r1, [sp, #4*((" #t "+14)&15)]\n\t"                                                        \
    "mov r0, " xn ", ror #7\n\t"                                                                   \
    "eor r0, r0, " xn ", ror #18\n\t"                                                              \
    "eor r0, r0, " xn ", lsr #3\n\t"                                                               \
    "add " xo ", " xo ", r0\n\t"                                                                   \
    "mov r0, r1, ror #17\n\t"                                                                      \
    "eor r0, r0, r1, ror #19\n\t"                                                                  \
    "eor r0, r0, r1, lsr #10\n\t"                                                                  \
    "ldr r1, [sp, #4*((" #t "+9)&15)]\n\t"                                                         \
    "add " xo ", " xo ", r0\n\t"                                                                   \
    "add " xo ", " xo ", r1\n\t"                                                                   \
    "ldr r1, [sp, #64+4*(" #t ")]\n\t"                                                             \
    "str " xo ", [sp, #4*((" #t                                                                    \
    ")&15)]\n\t" SHA256_ARMV7_BODY(a, b, c, d, e, f, g, h, bc, ab, xo, "r1")

// Eight rounds from round t. The names come back to their places after
// eight rounds; the (bc, ab) and (xo, xn) pairs swap every round.
#define SHA256_ARMV7_FIRST8(t)                                                                     \
    SHA256_ARMV7_FIRST(t, "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r11", "r2", "r3")            \
    SHA256_ARMV7_FIRST(t + 1, "r11", "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r3", "r2")        \
    SHA256_ARMV7_FIRST(t + 2, "r10", "r11", "r4", "r5", "r6", "r7", "r8", "r9", "r2", "r3")        \
    SHA256_ARMV7_FIRST(t + 3, "r9", "r10", "r11", "r4", "r5", "r6", "r7", "r8", "r3", "r2")        \
    SHA256_ARMV7_FIRST(t + 4, "r8", "r9", "r10", "r11", "r4", "r5", "r6", "r7", "r2", "r3")        \
    SHA256_ARMV7_FIRST(t + 5, "r7", "r8", "r9", "r10", "r11", "r4", "r5", "r6", "r3", "r2")        \
    SHA256_ARMV7_FIRST(t + 6, "r6", "r7", "r8", "r9", "r10", "r11", "r4", "r5", "r2", "r3")        \
    SHA256_ARMV7_FIRST(t + 7, "r5", "r6", "r7", "r8", "r9", "r10", "r11", "r4", "r3", "r2")
#define SHA256_ARMV7_NEXT8(t)                                                                      \
    SHA256_ARMV7_NEXT(t, "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r11", "r2", "r3", "r12",      \
                      "lr")                                                                        \
    SHA256_ARMV7_NEXT(t + 1, "r11", "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r3", "r2", "lr",   \
                      "r12")                                                                       \
    SHA256_ARMV7_NEXT(t + 2, "r10", "r11", "r4", "r5", "r6", "r7", "r8", "r9", "r2", "r3", "r12",  \
                      "lr")                                                                        \
    SHA256_ARMV7_NEXT(t + 3, "r9", "r10", "r11", "r4", "r5", "r6", "r7", "r8", "r3", "r2", "lr",   \
                      "r12")                                                                       \
    SHA256_ARMV7_NEXT(t + 4, "r8", "r9", "r10", "r11", "r4", "r5", "r6", "r7", "r2", "r3", "r12",  \
                      "lr")                                                                        \
    SHA256_ARMV7_NEXT(t + 5, "r7", "r8", "r9", "r10", "r11", "r4", "r5", "r6", "r3", "r2", "lr",   \
                      "r12")                                                                       \
    SHA256_ARMV7_NEXT(t + 6, "r6", "r7", "r8", "r9", "r10", "r11", "r4", "r5", "r2", "r3", "r12",  \
                      "lr")                                                                        \
    SHA256_ARMV7_NEXT(t + 7, "r5", "r6", "r7", "r8", "r9", "r10", "r11", "r4", "r3", "r2", "lr",   \
                      "r12")

// The asm keeps its frame below the stack pointer that the compiler left,
// and gives it back before it ends. r11 is saved there rather than named
// as clobbered, since it is the frame pointer of ARM code built without
// optimisation.
__attribute__((target("arm"))) void blocks_armv7(uint32_t *state, const uint8_t *data,
                                                 size_t nblocks) {
    if (nblocks == 0)
        return;
    register uint32_t *r0 __asm__("r0") = state;
    register const uint8_t *r1 __asm__("r1") = data;
    register const uint8_t *r2 __asm__("r2") = data + 64 * nblocks;
    register const uint32_t *r3 __asm__("r3") = kSha256Round;
    __asm__ volatile("push {r11}\n\t"
                     "sub sp, sp, #336\n\t"
                     "str r0, [sp, #320]\n\t"
                     "str r2, [sp, #328]\n\t"
                     "mov lr, r1\n\t"
                     // The round constants into the frame, eight words at a time.
                     "add r12, sp, #64\n\t"
                     "mov r0, #8\n"
                     "1:\n\t"
                     "ldm r3!, {r4-r11}\n\t"
                     "stm r12!, {r4-r11}\n\t"
                     "subs r0, r0, #1\n\t"
                     "bne 1b\n\t"
                     "ldr r0, [sp, #320]\n\t"
                     "ldm r0, {r4-r11}\n"
                     "2:\n\t"
                     "eor r2, r5, r6\n\t" SHA256_ARMV7_FIRST8(0) SHA256_ARMV7_FIRST8(
                         8) "str lr, [sp, #324]\n\t"
                            "ldr r12, [sp, #0]\n\t" SHA256_ARMV7_NEXT8(16) SHA256_ARMV7_NEXT8(24)
                                SHA256_ARMV7_NEXT8(32) SHA256_ARMV7_NEXT8(40) SHA256_ARMV7_NEXT8(48)
                                    SHA256_ARMV7_NEXT8(56)
                     // a..h += the state, then the state = a..h.
                     "ldr r0, [sp, #320]\n\t"
                     "ldm r0, {r1, r2, r3, r12}\n\t"
                     "add r4, r4, r1\n\t"
                     "add r5, r5, r2\n\t"
                     "add r6, r6, r3\n\t"
                     "add r7, r7, r12\n\t"
                     "add lr, r0, #16\n\t"
                     "ldm lr, {r1, r2, r3, r12}\n\t"
                     "add r8, r8, r1\n\t"
                     "add r9, r9, r2\n\t"
                     "add r10, r10, r3\n\t"
                     "add r11, r11, r12\n\t"
                     "stm r0, {r4-r11}\n\t"
                     "ldr lr, [sp, #324]\n\t"
                     "ldr r0, [sp, #328]\n\t"
                     "cmp lr, r0\n\t"
                     "bne 2b\n\t"
                     "add sp, sp, #336\n\t"
                     "pop {r11}\n\t"
                     : "+r"(r0), "+r"(r1), "+r"(r2), "+r"(r3)
                     :
                     : "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r12", "lr", "cc", "memory");
}

} // namespace

BlockFn sha256_blocks_armv7_get() {
    return blocks_armv7;
}

} // namespace uipack::digest

#else

namespace uipack::digest {
BlockFn sha256_blocks_armv7_get() {
    return nullptr;
}
} // namespace uipack::digest

#endif
