// The package writer's image, for the plain writer and the signed one.
#pragma once

#include "system/block.h"
#include "system/replace.h"

#include <cstdint>

namespace uipack::package {

// Builds in memory the complete package of the file at source_path, as
// QzCompress writes it: *size bytes at image. false, with nothing written
// anywhere, for every failure of QzCompress before its write (null path,
// unreadable, empty or too large source, unusable name, no memory, clock or
// zlib failure). The source is closed again before this returns, so the
// package may replace it; *input is its identity, for the writer's refusal
// of a target that is the source itself written in place or through.
bool build_package(const char *source_path, sys::Block &image, uint64_t *size, sys::FileId *input);

// QzCompress.
int16_t pack_file(const char *source_path, const char *package_path);

} // namespace uipack::package
