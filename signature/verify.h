// The verdict on an attached signature, shared by file verification and
// the signed-package reader.
#pragma once

#include "signature/file_digest.h"
#include "signature/key_source.h"
#include "signature/trailer.h"

#include <uipack/kcdsa.h>

#include <cstdint>

namespace uipack::signature {

// Whether the attached signature of the file at path holds for the public
// part of key, which is loaded (a private key with its y derived will do).
// *size, when not null, receives L + 4 once the trailer was read. false
// also when the file cannot be read or carries no trailer of the key's
// length.
bool file_signed_by(const char *path, KCDSA_KeyObject *key, int32_t *size,
                    sys::Progress *progress = nullptr);

// Whether the trailer's L is the signature length of the key (20 + qbytes):
// a trailer that fails this cannot verify, so its content need not be
// hashed.
bool length_fits(const KCDSA_KeyObject *key, const Trailer &trailer);

// Whether the trailer's signature is valid for digest, the HAS-160 digest of
// the first trailer.content bytes, and the key's public part.
bool signature_holds(KCDSA_KeyObject *key, const uint8_t digest[kDigestBytes],
                     const Trailer &trailer);

// QZVerifySignature's codes for the file at path, with progress (may be
// null) told the bytes hashed.
int32_t verify_signature(const char *path, const KeySource &source, int32_t *size,
                         sys::Progress *progress = nullptr);

// The result of verify_stream beyond QZVerifySignature's codes: a read of
// the descriptor failed (errno tells why).
constexpr int32_t kStreamReadFailed = -26;

// As verify_signature, on the file read from fd once, in order: the bytes
// are hashed as they pass, the last few held back until the end shows which
// of them are the trailer. *signed_bytes receives P.
int32_t verify_stream(int fd, const KeySource &source, int32_t *size, uint64_t *signed_bytes,
                      sys::Progress *progress);

} // namespace uipack::signature
