// HAS-160 of a file's content, read in large pieces (system/file_pieces.h)
// so that hashing, not reading, sets the pace.
#pragma once

#include "system/file_pieces.h"
#include "system/progress.h"

#include <cstdint>

namespace uipack::signature {

constexpr uint32_t kDigestBytes = 20;
using sys::kToEnd;

// The HAS-160 digest of the next limit bytes read from fd (of every byte up
// to the end for kToEnd); a fresh descriptor gives the first limit bytes of
// the file. false on a read error, or when the file ends before limit
// bytes. progress, when not null, is told every byte hashed.
bool digest_file(int fd, uint64_t limit, uint8_t digest[kDigestBytes],
                 sys::Progress *progress = nullptr);

} // namespace uipack::signature
