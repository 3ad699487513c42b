// The two places the key of a file-level signature function comes from: a
// key file or an in-memory key record.
#pragma once

#include "signature/keys.h"

#include <uipack/kcdsa.h>
#include <uipack/signature.h>

#include <cstdint>

namespace uipack::signature {

using keys::KeyObjectGuard;

// Exactly one of file and record is used: file when it is not null.
struct KeySource {
    const char *file;
    const KCDSA_KeyData *record;
    bool given() const { return file != nullptr || record != nullptr; }
    // Loads key material of kind (KCDSA_PRIVATE_KEY or KCDSA_PUBLIC_KEY).
    bool load(uint32_t kind, KCDSA_KeyObject *key) const {
        const int32_t rc = file != nullptr ? keys::read_key_file(file, kind, key)
                                           : keys::read_key_record(record, kind, key);
        return rc == 0;
    }
};

inline KeySource key_file(const char *path) {
    return KeySource{path, nullptr};
}
inline KeySource key_record(const KCDSA_KeyData *record) {
    return KeySource{nullptr, record};
}

} // namespace uipack::signature
