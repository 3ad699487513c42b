// Adler-32 of the package writer's blocks, as zlib's adler32() gives it.
#pragma once

#include <cstdint>

namespace uipack::package {

// The Adler-32 of n bytes at data continued from adler (1 for none yet):
// zlib's adler32(adler, data, n). Sixteen bytes at a time in SSE2 on x86-64
// and in NEON on 32-bit ARM that has it, several times zlib's speed;
// elsewhere zlib's own.
uint32_t adler32_of(uint32_t adler, const uint8_t *data, uint64_t n);
// Whether adler32_of takes one of those vector routes on this CPU.
bool adler32_is_vector();

} // namespace uipack::package
