// SHA-256 compression for 32-bit ARM cores with NEON but without the ARMv8
// crypto extension (Cortex-A7, A8, A9, A15): the message schedule of a block
// in NEON registers, written to a stack table as W + K, then the 64 rounds
// in scalar code, each spending one load and one add on W + K. The schedule
// is NEON assembly, so that no move is spent on the halves of a register;
// the rounds are those of the portable path. Compiled for NEON by a target
// pragma only and chosen at run time by the kernel's HWCAP_NEON bit, since
// NEON is optional on ARMv7.
#include "digest/inner.h"

#if defined(__arm__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__

#include "digest/sha256_constants.h"
#include "digest/sha256_round.h"

#include "system/cpu.h"

// For the assembler to take the NEON instructions; the rest of the library
// keeps the baseline floating-point unit.
#pragma GCC push_options
#pragma GCC target("fpu=neon")

namespace uipack::digest {

namespace {

// One quad of the schedule in place of x0 (registers q8..q11 hold the last
// sixteen words, x0 the oldest; lo and hi name x0's halves, x3hi the high
// half of the newest): W[t] = sigma1(W[t-2]) + W[t-7] + sigma0(W[t-15]) +
// W[t-16], sigma1 taken on W[t-2..t-1] for the first two words and on the
// new W[t..t+1] for the last two; then W + K goes to the table.
#define SHA256_NEON_SCHEDULE(x0, x1, x2, x3, lo, hi, x3hi)                                         \
    "vext.8 q12, " x0 ", " x1 ", #4\n\t"                                                           \
    "vext.8 q13, " x2 ", " x3 ", #4\n\t"                                                           \
    "vshr.u32 q14, q12, #7\n\t"                                                                    \
    "vadd.i32 " x0 ", " x0 ", q13\n\t"                                                             \
    "vshr.u32 q13, q12, #3\n\t"                                                                    \
    "vsli.32 q14, q12, #25\n\t"                                                                    \
    "vshr.u32 q15, q12, #18\n\t"                                                                   \
    "veor q13, q13, q14\n\t"                                                                       \
    "vsli.32 q15, q12, #14\n\t"                                                                    \
    "veor q13, q13, q15\n\t"                                                                       \
    "vshr.u32 d0, " x3hi ", #17\n\t"                                                               \
    "vadd.i32 " x0 ", " x0 ", q13\n\t"                                                             \
    "vsli.32 d0, " x3hi ", #15\n\t"                                                                \
    "vshr.u32 d1, " x3hi ", #10\n\t"                                                               \
    "veor d1, d1, d0\n\t"                                                                          \
    "vshr.u32 d0, " x3hi ", #19\n\t"                                                               \
    "vsli.32 d0, " x3hi ", #13\n\t"                                                                \
    "veor d1, d1, d0\n\t"                                                                          \
    "vadd.i32 " lo ", " lo ", d1\n\t"                                                              \
    "vshr.u32 d0, " lo ", #17\n\t"                                                                 \
    "vsli.32 d0, " lo ", #15\n\t"                                                                  \
    "vshr.u32 d1, " lo ", #10\n\t"                                                                 \
    "veor d1, d1, d0\n\t"                                                                          \
    "vshr.u32 d0, " lo ", #19\n\t"                                                                 \
    "vsli.32 d0, " lo ", #13\n\t"                                                                  \
    "veor d1, d1, d0\n\t"                                                                          \
    "vadd.i32 " hi ", " hi ", d1\n\t"                                                              \
    "vld1.32 {d2-d3}, [%[k] :128]!\n\t"                                                            \
    "vadd.i32 q1, q1, " x0 "\n\t"                                                                  \
    "vst1.32 {d2-d3}, [%[wk] :128]!\n\t"

// The first sixteen words from the block, big-endian, with their W + K.
#define SHA256_NEON_LOAD(x) "vld1.8 {" x "}, [%[data]]!\n\t"
#define SHA256_NEON_FIRST(x)                                                                       \
    "vrev32.8 " x ", " x "\n\t"                                                                    \
    "vld1.32 {d2-d3}, [%[k] :128]!\n\t"                                                            \
    "vadd.i32 q1, q1, " x "\n\t"                                                                   \
    "vst1.32 {d2-d3}, [%[wk] :128]!\n\t"

// W + K of the 64 rounds of the block at data into wk.
inline __attribute__((always_inline)) void schedule_block(uint32_t *wk, const uint8_t *data) {
    const uint32_t *k = kSha256Round;
    uint32_t turns;
    __asm__ volatile(
        SHA256_NEON_LOAD("d16-d17") SHA256_NEON_LOAD("d18-d19") SHA256_NEON_LOAD(
            "d20-d21") SHA256_NEON_LOAD("d22-d23") SHA256_NEON_FIRST("q8") SHA256_NEON_FIRST("q9")
            SHA256_NEON_FIRST("q10") SHA256_NEON_FIRST(
                "q11") "mov %[turns], #3\n"
                       "1:\n\t" SHA256_NEON_SCHEDULE("q8", "q9", "q10", "q11", "d16", "d17", "d23")
                           SHA256_NEON_SCHEDULE("q9", "q10", "q11", "q8", "d18", "d19", "d17")
                               SHA256_NEON_SCHEDULE("q10", "q11", "q8", "q9", "d20", "d21", "d19")
                                   SHA256_NEON_SCHEDULE("q11", "q8", "q9", "q10", "d22", "d23",
                                                        "d21") "subs %[turns], %[turns], #1\n\t"
                                                               "bne 1b\n\t"
        : [data] "+r"(data), [k] "+r"(k), [wk] "+r"(wk), [turns] "=&r"(turns)
        :
        : "cc", "memory", "d0", "d1", "d2", "d3", "d16", "d17", "d18", "d19", "d20", "d21", "d22",
          "d23", "d24", "d25", "d26", "d27", "d28", "d29", "d30", "d31");
}

// Rounds 4q..4q+3 from the table, starting with the names in order (even q)
// or shifted by four (odd q).
#define SHA256_NEON_QUAD_EVEN(q)                                                                   \
    SHA256_ROUND(a, b, c, d, e, f, g, h, wk[4 * (q) + 0], 0);                                      \
    SHA256_ROUND(h, a, b, c, d, e, f, g, wk[4 * (q) + 1], 0);                                      \
    SHA256_ROUND(g, h, a, b, c, d, e, f, wk[4 * (q) + 2], 0);                                      \
    SHA256_ROUND(f, g, h, a, b, c, d, e, wk[4 * (q) + 3], 0)
#define SHA256_NEON_QUAD_ODD(q)                                                                    \
    SHA256_ROUND(e, f, g, h, a, b, c, d, wk[4 * (q) + 0], 0);                                      \
    SHA256_ROUND(d, e, f, g, h, a, b, c, wk[4 * (q) + 1], 0);                                      \
    SHA256_ROUND(c, d, e, f, g, h, a, b, wk[4 * (q) + 2], 0);                                      \
    SHA256_ROUND(b, c, d, e, f, g, h, a, wk[4 * (q) + 3], 0)

UIPACK_DIGEST_KEEP_REGISTERS void blocks_neon(uint32_t *state, const uint8_t *data,
                                              size_t nblocks) {
    alignas(16) uint32_t wk[64]; // W + K of round t at wk[t]
    for (; nblocks != 0; --nblocks, data += 64) {
        schedule_block(wk, data);
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        // The working variables come out of an empty asm, so that the
        // compiler keeps them in registers instead of reloading them from
        // state when it runs short.
        __asm__("" : "+r"(a), "+r"(b), "+r"(c), "+r"(d));
        __asm__("" : "+r"(e), "+r"(f), "+r"(g), "+r"(h));
        uint32_t ab, bc = b ^ c;
#pragma GCC unroll 8
        for (int q = 0; q < 16; q += 2) {
            SHA256_NEON_QUAD_EVEN(q);
            SHA256_NEON_QUAD_ODD(q + 1);
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

} // namespace

} // namespace uipack::digest

#pragma GCC pop_options

namespace uipack::digest {

BlockFn sha256_blocks_neon_get() {
    return cpu::has(cpu::kNEON) ? blocks_neon : nullptr;
}

} // namespace uipack::digest

#else

namespace uipack::digest {
BlockFn sha256_blocks_neon_get() {
    return nullptr;
}
} // namespace uipack::digest

#endif
