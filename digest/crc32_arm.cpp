// CRC-32 with the CRC32B and CRC32W instructions of the ARMv8 CRC extension
// in AArch32 state (a Cortex-A32/A53/A72 running 32-bit code), compiled for
// it by a target pragma only and chosen at run time by the kernel's
// HWCAP2_CRC32 bit. The rest of the library keeps the baseline ARMv7 code.
#include "digest/crc32.h"

#if defined(__arm__)

#include "digest/md.h"

#include "system/cpu.h"

// The same floating-point unit as the baseline: the hard-float calling
// convention needs one named beside the architecture. The CRC builtins are
// called directly, since <arm_acle.h> declares them only when it is first
// included under this target.
#pragma GCC push_options
#pragma GCC target("arch=armv8-a+crc,fpu=vfpv3-d16")

namespace uipack::digest {

namespace {

// One instruction per 32-bit word (unaligned loads are allowed on ARMv7 and
// later), 16 bytes a turn, then single bytes.
uint32_t crc32_armv8(uint32_t crc, const uint8_t *p, size_t n) {
    uint32_t r = ~crc;
    for (; n >= 16; n -= 16, p += 16) {
        r = __builtin_arm_crc32w(r, load32<ByteOrder::little>(p));
        r = __builtin_arm_crc32w(r, load32<ByteOrder::little>(p + 4));
        r = __builtin_arm_crc32w(r, load32<ByteOrder::little>(p + 8));
        r = __builtin_arm_crc32w(r, load32<ByteOrder::little>(p + 12));
    }
    for (; n >= 4; n -= 4, p += 4)
        r = __builtin_arm_crc32w(r, load32<ByteOrder::little>(p));
    for (; n != 0; --n)
        r = __builtin_arm_crc32b(r, *p++);
    return ~r;
}

#pragma GCC pop_options

} // namespace

CrcFn crc32_arm_get() {
    return cpu::has(cpu::kARMCRC32) ? crc32_armv8 : nullptr;
}

} // namespace uipack::digest

#else

namespace uipack::digest {
CrcFn crc32_arm_get() {
    return nullptr;
}
} // namespace uipack::digest

#endif
