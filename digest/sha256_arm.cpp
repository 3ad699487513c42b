// SHA-256 compression with the ARMv8 crypto extension in AArch32 state
// (SHA256H, SHA256H2, SHA256SU0, SHA256SU1), compiled for it by a target
// pragma only and chosen at run time by the kernel's HWCAP2_SHA2 bit. The
// rest of the library keeps the baseline ARMv7 code.
#include "digest/inner.h"
#include "system/cpu.h"

#if defined(__arm__)

#pragma GCC push_options
#pragma GCC target("arch=armv8-a,fpu=crypto-neon-fp-armv8")

#include "digest/sha256_constants.h"

#include <arm_neon.h>

namespace uipack::digest {

namespace {

// Rounds 4i..4i+3 on the schedule quad wi; for i < 12 wi is then replaced by
// quad i+4, made from quads i, i+1, i+2 and i+3.
#define SHA256_ARM_QUAD(i, wi, w1, w2, w3)                                                         \
    do {                                                                                           \
        uint32x4_t wk = vaddq_u32(wi, vld1q_u32(kSha256Round + 4 * (i)));                          \
        uint32x4_t abcd_in = abcd;                                                                 \
        if ((i) < 12)                                                                              \
            wi = vsha256su0q_u32(wi, w1);                                                          \
        abcd = vsha256hq_u32(abcd, efgh, wk);                                                      \
        efgh = vsha256h2q_u32(efgh, abcd_in, wk);                                                  \
        if ((i) < 12)                                                                              \
            wi = vsha256su1q_u32(wi, w2, w3);                                                      \
    } while (0)

void blocks_armv8(uint32_t *state, const uint8_t *data, size_t nblocks) {
    uint32x4_t abcd = vld1q_u32(state);
    uint32x4_t efgh = vld1q_u32(state + 4);
    for (; nblocks != 0; --nblocks, data += 64) {
        const uint32x4_t abcd_block = abcd, efgh_block = efgh;
        uint32x4_t w0 = vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(data)));
        uint32x4_t w1 = vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(data + 16)));
        uint32x4_t w2 = vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(data + 32)));
        uint32x4_t w3 = vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(data + 48)));
        SHA256_ARM_QUAD(0, w0, w1, w2, w3);
        SHA256_ARM_QUAD(1, w1, w2, w3, w0);
        SHA256_ARM_QUAD(2, w2, w3, w0, w1);
        SHA256_ARM_QUAD(3, w3, w0, w1, w2);
        SHA256_ARM_QUAD(4, w0, w1, w2, w3);
        SHA256_ARM_QUAD(5, w1, w2, w3, w0);
        SHA256_ARM_QUAD(6, w2, w3, w0, w1);
        SHA256_ARM_QUAD(7, w3, w0, w1, w2);
        SHA256_ARM_QUAD(8, w0, w1, w2, w3);
        SHA256_ARM_QUAD(9, w1, w2, w3, w0);
        SHA256_ARM_QUAD(10, w2, w3, w0, w1);
        SHA256_ARM_QUAD(11, w3, w0, w1, w2);
        SHA256_ARM_QUAD(12, w0, w1, w2, w3);
        SHA256_ARM_QUAD(13, w1, w2, w3, w0);
        SHA256_ARM_QUAD(14, w2, w3, w0, w1);
        SHA256_ARM_QUAD(15, w3, w0, w1, w2);
        abcd = vaddq_u32(abcd, abcd_block);
        efgh = vaddq_u32(efgh, efgh_block);
    }
    vst1q_u32(state, abcd);
    vst1q_u32(state + 4, efgh);
}

} // namespace

#pragma GCC pop_options

BlockFn sha256_blocks_arm_get() {
    return cpu::has(cpu::kARMSHA2) ? blocks_armv8 : nullptr;
}

} // namespace uipack::digest

#else

namespace uipack::digest {
BlockFn sha256_blocks_arm_get() {
    return nullptr;
}
} // namespace uipack::digest

#endif
