// Private contracts of the key files, the key record, key generation and
// expiry.
#pragma once

#include <stdint.h>

#include <uipack/signature.h>

#include "KCDSA/inner.h"
#include "system/replace.h"

namespace uipack::keys {

using kcdsa::wipe;

constexpr int32_t kOk = 0;
constexpr int32_t kError = KCDSA_KEYDATA_ERROR;

// What the key object holds: p, g and y up to kMaxPWords words, q and x up
// to kMaxQWords, Seed and z up to their buffers' 64 bytes. Both readers
// refuse anything larger, so a key object they filled never leads the
// scheme (or the writer) past a buffer.
constexpr uint32_t kMaxWideWords = kcdsa::kMaxPWords;
constexpr uint32_t kMaxNarrowWords = kcdsa::kMaxQWords;
constexpr uint32_t kMaxSeedBytes = kcdsa::kSeedBytes;
constexpr uint32_t kZBytes = kcdsa::kBlockBytes;

// True when n can take `words` words: within the key object's limit for the
// field and within the record's own Space.
inline bool number_fits(const BigNum *n, uint64_t words, uint32_t limit) {
    return n != nullptr && n->pData != nullptr && words <= limit && words <= n->Space;
}

// The key readers' exported entries are these, for the library's own
// callers (results as at KCDSA_GetKeyData and KCDSA_GetKeyDataFromMemory).
int32_t read_key_file(const char *path, uint32_t kind, KCDSA_KeyObject *key);
int32_t read_key_record(const KCDSA_KeyData *data, uint32_t kind, KCDSA_KeyObject *key);

// A key object for one call, released (and wiped) on every path. release()
// reports whether destroying it succeeded, for the callers that give that
// its own result.
class KeyObjectGuard {
  public:
    KeyObjectGuard() { kcdsa::create_key_object(&key_); }
    KeyObjectGuard(const KeyObjectGuard &) = delete;
    KeyObjectGuard &operator=(const KeyObjectGuard &) = delete;
    ~KeyObjectGuard() { release(); }
    KCDSA_KeyObject *get() const { return key_; }
    bool release() { return kcdsa::destroy_key_object(&key_) == kOk; }

  private:
    KCDSA_KeyObject *key_ = nullptr;
};

// "The file '%s' was not opened\n" on standard output, with the caller's path.
void report_not_opened(const char *path);

// Formats the key material of kind (1, 2 or 3) and writes it to a new file
// beside path through out, without replacing path yet: out.commit() does
// that. A private key's file is private (0600) from its first byte. false,
// with path untouched, when the kind is unknown, the key object does not
// hold a writable key of that kind, or the file cannot be written (then the
// message above is printed if it could not even be created).
bool stage_key_file(sys::FileReplacer &out, const char *path, uint32_t kind,
                    const KCDSA_KeyObject *key);
// Stages and commits one key file: KCDSA_SaveKeyData, for the library's own
// callers, with its results.
int32_t save_key_file(const char *path, uint32_t kind, const KCDSA_KeyObject *key);

// The date text: "YYYY-MM-DD" exactly, a digit at every letter and nothing
// after. true with the three numbers as written (not checked against the
// calendar), false when text is null or not of that form.
bool date_fields(const char *text, int *year, int *month, int *day);

// Seconds since the epoch of local midnight (standard time) at the start of
// the day "YYYY-MM-DD" names, with out-of-range months and days normalised
// as mktime does. 0 when text is null or not of that form, when mktime
// fails, and when the moment is not after the epoch: a negative time
// widened into the unsigned ED would read as a moment that never comes.
uint64_t expiry_from_date(const char *text);

// The expiry answer for ED at the current time now: 1 while now < ED, else
// 0. An ED of 2^63 or more is expired: it only arises from a negative time
// widened into the unsigned field, never from a real date.
int32_t expiry_answer(uint64_t ed, int64_t now);

} // namespace uipack::keys
