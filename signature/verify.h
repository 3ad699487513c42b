// The verdict on an attached signature, shared by file verification and
// the signed-package reader.
#pragma once

#include "signature/file_digest.h"
#include "signature/trailer.h"

#include <uipack/kcdsa.h>

#include <cstdint>

namespace uipack::signature {

// Whether the attached signature of the file at path holds for the public
// part of key, which is loaded (a private key with its y derived will do).
// *size, when not null, receives L + 4 once the trailer was read. false
// also when the file cannot be read or carries no trailer of the key's
// length.
bool file_signed_by(const char *path, KCDSA_KeyObject *key, int32_t *size);

// Whether the trailer's L is the signature length of the key (20 + qbytes):
// a trailer that fails this cannot verify, so its content need not be
// hashed.
bool length_fits(const KCDSA_KeyObject *key, const Trailer &trailer);

// Whether the trailer's signature is valid for digest, the HAS-160 digest of
// the first trailer.content bytes, and the key's public part.
bool signature_holds(KCDSA_KeyObject *key, const uint8_t digest[kDigestBytes],
                     const Trailer &trailer);

} // namespace uipack::signature
