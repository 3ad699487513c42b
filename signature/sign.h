// Signing a file in place, for the exported signing functions and the
// signed-package writer.
#pragma once

#include "signature/file_digest.h"
#include "signature/key_source.h"
#include "signature/trailer.h"

#include <cstdint>

namespace uipack::signature {

// Appends the attached signature of the file at path, made with the private
// key from source. The results of QZWriteSignature: 0; -1 null argument; -2
// no key object; -3 no private key; -4 not hashed; -5 signing failed; -6 not
// appended (the file keeps its length); -7 releasing the key object failed.
// progress, when not null, is told the bytes hashed.
int32_t write_signature(const char *path, const KeySource &source,
                        sys::Progress *progress = nullptr);

// Signs digest with the private key in key: the signature into signature,
// its length L into *length. false when KCDSA_Sign fails or gives more
// than the buffer holds.
bool sign_digest(KCDSA_KeyObject *key, const uint8_t digest[kDigestBytes],
                 uint8_t signature[kSignatureCapacity], uint32_t *length);

} // namespace uipack::signature
