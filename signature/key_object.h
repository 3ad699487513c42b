// A key object owned for one call of a file-level signature function, and
// the two places its key can come from (a key file or a key record).
#pragma once

#include <uipack/kcdsa.h>
#include <uipack/signature.h>

#include <cstdint>

namespace uipack::signature {

// Creates the key object; the destructor releases it (wiped) on every path
// that did not release it already. release() reports whether that worked,
// so that a caller can give its own code for it.
class OwnedKey {
  public:
    OwnedKey() {
        if (KCDSA_CreateKeyObject(&key_) != 0)
            key_ = nullptr;
    }
    OwnedKey(const OwnedKey &) = delete;
    OwnedKey &operator=(const OwnedKey &) = delete;
    ~OwnedKey() { release(); }
    KCDSA_KeyObject *get() const { return key_; }
    explicit operator bool() const { return key_ != nullptr; }
    bool release() { return key_ == nullptr || KCDSA_DestroyKeyObject(&key_) == 0; }

  private:
    KCDSA_KeyObject *key_ = nullptr;
};

// Where the key comes from: a key file (file) or a key record (record),
// exactly one of them not null.
struct KeySource {
    const char *file;
    const KCDSA_KeyData *record;
    bool given() const { return file != nullptr || record != nullptr; }
    // Loads key material of kind (KCDSA_PRIVATE_KEY or KCDSA_PUBLIC_KEY).
    bool load(uint32_t kind, KCDSA_KeyObject *key) const {
        const int32_t rc = file != nullptr ? KCDSA_GetKeyData(file, kind, key)
                                           : KCDSA_GetKeyDataFromMemory(record, kind, key);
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
