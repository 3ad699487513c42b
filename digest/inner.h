// Internal contracts of the digest unit.
//
// A block function compresses nblocks consecutive 64-byte blocks starting at
// data into state. data may have any alignment (words are read with memcpy
// or unaligned vector loads) and must not overlap state. nblocks may be 0.
// None of them branches or indexes memory on the data, so their timing
// depends on nblocks only.
#pragma once

#include <uipack/digest.h>

#include <cstddef>
#include <cstdint>

namespace uipack::digest {

using BlockFn = void (*)(uint32_t *state, const uint8_t *data, size_t nblocks);

// HAS-160 compression (state: H0..H4).
void has160_blocks(uint32_t *state, const uint8_t *data, size_t nblocks);
// HAS-160 on a context, for the library's own callers: the exported HAS160_
// names are these, and a host's other libraries may define those names too.
void has160_init(HAS160_Context *context);
void has160_update(HAS160_Context *context, const void *data, uint32_t length);
void has160_final(HAS160_Context *context, uint8_t digest[20]);

// SHA-256 compression (state: H0..H7), portable C, present on every host.
void sha256_blocks_portable(uint32_t *state, const uint8_t *data, size_t nblocks);
// SHA-256 compression with the x86 SHA extensions, or null when this is not
// an x86 host or the CPU lacks them (SHA, SSSE3 and SSE4.1 are checked).
BlockFn sha256_blocks_x86_get();
// SHA-256 compression for x86-64 CPUs without the SHA extensions: the
// message schedule in AVX2, the rounds with BMI1/BMI2; null when this is not
// an x86-64 host or the CPU or operating system lacks any of them.
BlockFn sha256_blocks_avx2_get();
// SHA-256 compression for x86-64 CPUs with SSSE3 only: the message schedule
// of one block in SSE registers; null when this is not an x86-64 host or
// the CPU lacks SSSE3.
BlockFn sha256_blocks_ssse3_get();
// SHA-256 compression with the ARMv8 crypto extension in AArch32 state, or
// null when this is not a 32-bit ARM host or the kernel does not report
// HWCAP2_SHA2.
BlockFn sha256_blocks_arm_get();
// SHA-256 compression for 32-bit ARM with NEON: the message schedule in
// NEON, the rounds in scalar code; null when this is not a 32-bit ARM host
// or the kernel does not report HWCAP_NEON.
BlockFn sha256_blocks_neon_get();
// SHA-256 compression in ARMv7 integer assembly, for 32-bit ARM cores with
// neither NEON nor the crypto extension; null when this is not a
// little-endian ARMv7 (or later) host with the ARM instruction set.
BlockFn sha256_blocks_armv7_get();
// The fastest of the above for this CPU (SHA extensions, then AVX2, then
// SSSE3, then the ARMv8 crypto extension, then NEON, then ARMv7 integer
// code, then portable C), as the CPU probe (system/cpu.h) answers now.
BlockFn sha256_blocks_best();
// Makes sha256_blocks_best(), and so the exported functions and the file
// utilities, use blocks from now on; null decides by the CPU again. For
// benchmarks and tests that run them on a chosen path: blocks must be one
// that this CPU can run. Digests already under way in other threads may
// finish on either path.
void sha256_blocks_force(BlockFn blocks);

// SHA-256 on a context with a chosen block function, so that tests can run
// every implementation through the same padding and buffering. The exported
// SHA256_ functions are these with sha256_blocks_best(), and the file
// utilities call these rather than the exported names, which a host's other
// libraries may also define.
void sha256_init(SHA256_Context *context);
void sha256_update(SHA256_Context *context, const void *data, uint32_t length, BlockFn blocks);
void sha256_final(SHA256_Context *context, uint8_t digest[32], BlockFn blocks);

} // namespace uipack::digest
