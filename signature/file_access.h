// File access for the signature code, in 64-bit offsets (the system layer's
// own are 32-bit): the descriptor guards and positioned reads under this
// namespace, and a file's size.
#pragma once

#include "system/descriptor.h"

#include <uipack/system.h>

#include <cstddef>
#include <cstdint>

namespace uipack::signature {

// Descriptors owned for one call, and reads at a 64-bit offset
// (system/descriptor.h).
using sys::InputFile;
using sys::OpenFile;
using sys::read_at;

// The size of the file open at fd (a device's by seeking to its end), or -1.
int64_t file_size(int fd);

} // namespace uipack::signature
