// The process-wide source of strong random bytes.
#pragma once

#include <cstddef>

namespace uipack::sys {

// Fills out with n bytes from the kernel's CSPRNG: getrandom(2), or
// /dev/urandom where getrandom is not available. Never falls back to
// anything weaker. Returns false, with out in an unspecified state, when no
// strong source answers; callers must report that as a failure. Safe to call
// from several threads at once.
bool random_bytes(void *out, size_t n);

} // namespace uipack::sys
