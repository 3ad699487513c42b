// The verdict on an attached signature, shared by file verification and
// the signed-package reader.
#pragma once

#include "signature/file_digest.h"
#include "signature/trailer.h"

#include <uipack/kcdsa.h>

#include <cstdint>

namespace uipack::signature {

// Whether the trailer's L is the signature length of the key (20 + qbytes):
// a trailer that fails this cannot verify, so its content need not be
// hashed.
bool length_fits(const KCDSA_KeyObject *key, const Trailer &trailer);

// Whether the trailer's signature is valid for digest, the HAS-160 digest of
// the first trailer.content bytes, and the key's public part.
bool signature_holds(KCDSA_KeyObject *key, const uint8_t digest[kDigestBytes],
                     const Trailer &trailer);

} // namespace uipack::signature
