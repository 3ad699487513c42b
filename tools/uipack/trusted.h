// The public keys that --key names (files, or directories standing for the
// public-key files directly in them), and the verdict of a signature
// against them, as verify, unpack, info and resign use them.
#pragma once

#include "cli.h"
#include "json.h"
#include "keyfile.h"

#include <uipack/keyring.h>
#include <uipack/stream.h>

#include <string>
#include <vector>

namespace uipack_cli {

struct TrustedKey {
    std::string path;
    KeyFile file;
    std::string id; // the key id, 16 hex digits
};

// Collects the keys that the values of option ("--key", "--old-key") name,
// in order (a directory's files in name order); none when it was not
// given. A file that is no public key is refused; in a directory, every
// file that is not one is passed over, and named on stderr with --verbose.
// kOk, or the exit status after the reason went to stderr: kUsage for more
// than QZ_MAX_KEYS keys (naming the limit), kFailed for a key file that
// cannot be used or a directory without any key.
int collect_keys(const char *command, const Args &args, const char *option,
                 std::vector<TrustedKey> &keys);

// The paths of the entries directly in dir ("." and ".." left out), in name
// order; false with errno in *error when it cannot be listed.
bool directory_entries(const std::string &dir, std::vector<std::string> &paths, int *error);

// "'path' (key id 0123456789abcdef)".
std::string key_name(const TrustedKey &key);

// The key id of the key file at path, or "".
std::string key_id_of(const std::string &path);

// The keys in the order they are tried: every key that may be used first
// (those that have not expired, or all of them with allow_expired), then the
// expired ones, which are tried only to tell what verified.
struct KeyOrder {
    std::vector<const TrustedKey *> keys;
    size_t usable = 0; // keys[0 .. usable) may be used
    KeyOrder(const std::vector<TrustedKey> &all, bool allow_expired);
    std::vector<const char *> paths(size_t from, size_t to) const;
};

// The verdict on the signature of file against the keys.
struct KeyVerdict {
    int32_t result = 0;              // of QZVerifySignatureList
    int32_t size = 0;                // the trailer's size, once read
    const TrustedKey *key = nullptr; // the key that verified, usable or not
    bool usable = false;             // that key may be used
};
// With a single key the check tells progress (may be null) the bytes hashed.
KeyVerdict check_with_keys(const std::string &file, const KeyOrder &order,
                           QzProgressCallback progress = nullptr, void *context = nullptr);

// Why the one key did not verify the signature of file, from the verdict:
// the key could not be loaded, the file cannot be read, its trailer is not
// of the key's length, or the signature does not hold.
std::string why_not_verified(const KeyVerdict &verdict, const std::string &file,
                             const TrustedKey &key);

// Why file was not accepted: it verifies only with an expired key (named,
// with its date), with none of the keys (their number), or, for a single
// key, the reason that key gives.
std::string why_not_accepted(const KeyVerdict &verdict, const std::string &file,
                             const KeyOrder &order);

// After a key was accepted: the warning of expiry_problem for it.
void warn_about_expiry(const TrustedKey &key);

// The key that verified as JSON members: "key" (its path), "key_id" and its
// expiry (add_key_expiry).
void add_key(JsonObject &json, const TrustedKey &key);

} // namespace uipack_cli
