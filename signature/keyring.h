// Private contracts of key ids and of checking a signature against a list
// of trusted keys (uipack/keyring.h).
#pragma once

#include "signature/file_digest.h"
#include "signature/trailer.h"

#include <uipack/keyring.h>

#include <cstdint>

namespace uipack::signature {

constexpr uint32_t kMaxKeys = QZ_MAX_KEYS;

// The id of the key's public value y (16 lower-case hex digits and a NUL
// into id): SHA-256 over y big-endian in as many bytes as p has, first 8
// bytes. false, with id "", when p or y is missing or y is not shorter than
// p in bytes.
bool key_id(const KCDSA_KeyObject *key, char id[QZ_KEY_ID_SIZE]);

// The public keys of one list call, each loaded once and released (wiped)
// on every path. Slot i belongs to key i of the caller's list; a key that
// could not be loaded leaves its slot empty. reports, when not null, has
// one record per key and is kept up to date.
class KeyList {
  public:
    KeyList() = default;
    KeyList(const KeyList &) = delete;
    KeyList &operator=(const KeyList &) = delete;
    ~KeyList() { release(); }

    // Loads count keys (1 <= count <= kMaxKeys) from files, or from records
    // when files is null. The results of the list functions: 0 with at
    // least one key loaded, -2 no key object, -3 none loaded.
    int32_t load(const char *const *files, const KCDSA_KeyData *records, uint32_t count,
                 QZKeyReport *reports);
    // Whether any loaded key signs with trailer.length bytes (20 + qbytes):
    // when none does, the content need not be hashed.
    bool any_fits(const Trailer &trailer) const;
    // Tries the loaded keys in order on digest, the HAS-160 of the first
    // trailer.content bytes; the index of the first that verifies, or -1.
    // Each key tried gets its verdict.
    int32_t first_holding(const uint8_t digest[kDigestBytes], const Trailer &trailer);
    // Whether any loaded key verifies trailer's signature on digest; no
    // verdicts are given.
    bool any_holds(const uint8_t digest[kDigestBytes], const Trailer &trailer) const;
    // The loaded key of slot i, or null.
    KCDSA_KeyObject *key(uint32_t i) const { return i < count_ ? keys_[i] : nullptr; }
    uint32_t count() const { return count_; }
    // Wipes and frees every key; false when destroying one failed.
    bool release();

  private:
    KCDSA_KeyObject *keys_[kMaxKeys] = {};
    uint32_t count_ = 0;
    QZKeyReport *reports_ = nullptr;
};

// Whether count is a list length the list functions take.
inline bool list_length_ok(uint32_t count) {
    return count >= 1 && count <= kMaxKeys;
}

// QZResignFile, with progress (may be null) told the bytes copied.
int32_t resign(const char *path, const char *private_file, const char *const *old_files,
               uint32_t count, QZKeyReport *reports, int32_t *which, sys::Progress *progress);

} // namespace uipack::signature
