// The package writer's image, for the plain writer and the signed one.
#pragma once

#include "package/io.h"

#include <cstdint>

namespace uipack::package {

// Builds in memory the complete package of the file at source_path, as
// QzCompress writes it: *size bytes at image. false, with nothing written
// anywhere, for every failure of QzCompress before its write (null path,
// unreadable, empty or too large source, unusable name, no memory, clock or
// zlib failure). The source is closed again before this returns, so the
// package may replace it.
bool build_package(const char *source_path, Block &image, uint64_t *size);

} // namespace uipack::package
