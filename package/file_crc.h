// The CRC-32 of a whole file, for QzMakeCRC32External and the tool.
#pragma once

#include <cstdint>

namespace uipack::package {

// The CRC-32 (ISO 3309, as zlib's crc32) of the whole file at path, read to
// its end whatever size the system reports, into *crc. 0, or the errno of
// the failure (EINVAL for a null path, the open's, or the failed read's:
// EISDIR for a directory), *crc then untouched; *opened, when not null,
// tells whether the file was opened. Unlike the export's answer, every
// 32-bit value is a CRC here.
int file_crc(const char *path, uint32_t *crc, bool *opened = nullptr);

} // namespace uipack::package
