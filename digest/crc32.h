// The standard CRC-32 of ISO 3309 and zlib (reflected polynomial 0xEDB88320,
// register started at all ones, result complemented), with a portable path
// and paths for the CPU's carry-less multiply or CRC instructions, chosen
// at run time.
//
// Every CRC function continues a finished CRC as zlib's crc32() does: crc is
// the CRC of the bytes before data (0 for none) and the result is the CRC of
// those bytes followed by the n bytes at data. data may have any alignment;
// n may be 0 (the result is then crc).
#pragma once

#include <cstddef>
#include <cstdint>

namespace uipack::digest {

using CrcFn = uint32_t (*)(uint32_t crc, const uint8_t *data, size_t n);

// Slice-by-8 tables, present on every host.
uint32_t crc32_portable(uint32_t crc, const uint8_t *data, size_t n);
// Folding with PCLMULQDQ on x86-64, or null when this is not an x86-64 host
// or the CPU lacks PCLMULQDQ or SSE4.1.
CrcFn crc32_pclmul_get();
// The CRC32B/CRC32W instructions of the ARMv8 CRC extension in AArch32
// state, or null when this is not a 32-bit ARM host or the kernel does not
// report HWCAP2_CRC32.
CrcFn crc32_arm_get();
// The fastest of the above for this CPU, as the CPU probe (system/cpu.h)
// answers now.
CrcFn crc32_best();

// crc32_best() applied to the bytes.
inline uint32_t crc32(uint32_t crc, const void *data, size_t n) {
    return crc32_best()(crc, static_cast<const uint8_t *>(data), n);
}

} // namespace uipack::digest
