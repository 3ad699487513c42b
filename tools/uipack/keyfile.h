// Key files as the tool's commands use them: what a file holds, whether it
// may still be used, and the public half of a private key for checking a
// signature just made.
#pragma once

#include <uipack/kcdsa.h>

#include <cstdint>
#include <string>

namespace uipack_cli {

class JsonObject;

// A key object for the length of one command step.
class KeyObject {
  public:
    KeyObject() {
        if (KCDSA_CreateKeyObject(&key_) != 0)
            key_ = nullptr;
    }
    ~KeyObject() { KCDSA_DestroyKeyObject(&key_); }
    KeyObject(const KeyObject &) = delete;
    KeyObject &operator=(const KeyObject &) = delete;
    KCDSA_KeyObject *get() const { return key_; }

  private:
    KCDSA_KeyObject *key_ = nullptr;
};

struct KeyFile {
    enum Kind { kParameters = 1, kPrivate = 2, kPublic = 3 } kind = kParameters;
    uint32_t p_bits = 0;
    uint32_t q_bits = 0;
    uint32_t q_words = 0; // as the key object holds q
    uint64_t expiry = 0;  // seconds since 1970 UTC; the key is valid before it
};

// Reads the key file at path. false with the reason in *reason when it
// cannot be read or is no key file.
bool read_key_file(const std::string &path, KeyFile &key, std::string *reason);

// "parameters", "private key" or "public key".
const char *kind_name(KeyFile::Kind kind);

// The expiry moment as a local date ("2027-12-21"), with the time of day
// when it is not midnight.
std::string local_date(uint64_t expiry);

// Within this many days of its expiry a key gets a warning.
constexpr int64_t kWarnDays = 30;

// Whole days from now until expiry (negative once it has passed).
int64_t days_left(uint64_t expiry);
bool expired(uint64_t expiry);

// The expiry of key as JSON members: "expires" (the local date, as
// local_date gives it), "expires_utc" (ISO 8601),
// "expires_seconds" (since 1970 UTC), "days_left" (whole days, negative once
// passed) and "expires_soon" (within kWarnDays and not yet expired); the
// first four null for an expiry of 2^63 or more, which is no date.
void add_key_expiry(JsonObject &json, const KeyFile &key);

// "" when key, read from path, is of the wanted kind; else the reason.
std::string kind_problem(const std::string &path, const KeyFile &key, KeyFile::Kind wanted);
// "" when key, read from path, may be used now: not expired, or expired
// and allow_expired (a warning then goes to stderr, as it does within
// kWarnDays of the expiry); else the reason.
std::string expiry_problem(const std::string &path, const KeyFile &key, bool allow_expired);

// The key file at path made ready for one use: it must hold the wanted kind
// and must not have expired unless allow_expired; within kWarnDays of its
// expiry a warning goes to stderr. "" when it may be used, else the reason.
std::string usable_key(const std::string &path, KeyFile::Kind wanted, bool allow_expired);

// Loads the private key in path into key and gives it the public value y
// that its x yields (KCDSA_DerivePublicKey), so that a signature made with
// it can be checked without the public-key file. "" when it holds
// together, else the reason (x that does not give the key's z is no pair).
std::string load_signing_key(const std::string &path, KeyObject &key);

// "" when the public-key file at public_path is the public half of the
// signing key loaded from private_path: the same domain parameters and the
// same y. Else the reason.
std::string same_public_key(const KeyObject &signing, const std::string &private_path,
                            const std::string &public_path);

// Whether the attached signature at the end of file verifies with the
// public value of key (loaded by load_signing_key).
bool signed_by(const std::string &file, const KeyObject &key);

class ProgressDisplay;
// Appends the signature of file made with the private key in key, showing
// the hashing's progress on progress (may be null); on failure the reason
// goes to stderr. kOk or kFailed.
int attach_signature(const std::string &file, const std::string &key,
                     ProgressDisplay *progress = nullptr);

// Why QZWriteSignature gave code (errno as it was after the call).
std::string why_signing_failed(int32_t code, const std::string &file, const std::string &key,
                               int error);

} // namespace uipack_cli
