// The one-shot zlib calls for the library's own callers; the exported
// QZCompressExLZ77, QZCompressLZ77 and QZUnCompressLZ77 are these, with
// their results (zlib's codes).
#pragma once

#include <cstdint>

namespace uipack::package {

// Compresses source_length bytes at source into destination, which has
// *capacity bytes of room, at zlib's level; *capacity becomes the length
// written on Z_OK.
int32_t deflate_once(void *destination, uint32_t *capacity, const void *source,
                     uint32_t source_length, int32_t level);
// Restores the zlib stream of source_length bytes at source into
// destination, which has *capacity bytes of room; *capacity becomes the
// length restored on Z_OK.
int32_t inflate_once(void *destination, uint32_t *capacity, const void *source,
                     uint32_t source_length);

} // namespace uipack::package
