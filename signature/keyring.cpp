// Key ids, and the verification of an attached signature against a list of
// trusted public keys: the content is hashed once, then each key is tried.
#include "signature/keyring.h"

#include "KCDSA/inner.h"
#include "digest/inner.h"
#include "signature/key_source.h"
#include "signature/verify.h"
#include "system/descriptor.h"

#include <uipack/keyring.h>
#include <uipack/signature.h>

#include <time.h>

#include <cstddef>
#include <cstring>

static_assert(sizeof(QZKeyReport) == 40 && offsetof(QZKeyReport, verdict) == 0 &&
                  offsetof(QZKeyReport, expired) == 4 && offsetof(QZKeyReport, ED) == 8 &&
                  offsetof(QZKeyReport, keyId) == 16,
              "QZKeyReport layout");

namespace uipack::signature {

using sys::file_size;
using sys::InputFile;

namespace {

enum ListResult : int32_t {
    kValid = 1,
    kNotValid = 0,
    kNullArgument = -1,
    kNoKeyObject = -2,
    kNoKeyLoaded = -3,
    kBadCount = -4,
    kReleaseFailed = -6
};

// Significant bytes of n.
uint32_t byte_length(const BigNum *n) {
    uint32_t words = n->Length;
    while (words > 0 && n->pData[words - 1] == 0)
        --words;
    if (words == 0)
        return 0;
    uint32_t bytes = 4 * words;
    for (uint32_t top = n->pData[words - 1]; (top >> 24) == 0; top <<= 8)
        --bytes;
    return bytes;
}

void empty_report(QZKeyReport &r) {
    r.verdict = -1;
    r.expired = -1;
    r.ED = 0;
    std::memset(r.keyId, 0, sizeof r.keyId);
}

// The key of the list entry: a file, or a record whose keyKind must be 1.
bool load_public(const char *const *files, const KCDSA_KeyData *records, uint32_t i,
                 KCDSA_KeyObject *key) {
    if (files != nullptr)
        return files[i] != nullptr && keys::read_key_file(files[i], KCDSA_PUBLIC_KEY, key) == 0;
    return keys::read_key_record(&records[i], KCDSA_PUBLIC_KEY, key) == 0;
}

// A key object that holds y: the public key as loaded, or a private key
// given the y its x yields. 0, -3 not a key, -4 x and z disagree.
int32_t load_for_id(const KeySource &source, KCDSA_KeyObject *key) {
    if (source.file != nullptr) {
        // Tried as a public key first: most ids asked for are of keys that
        // verify. The second reading names a file it cannot open again, so
        // a file that cannot be opened is not tried twice.
        if (keys::read_key_file(source.file, KCDSA_PUBLIC_KEY, key) == 0)
            return 0;
        InputFile probe(source.file);
        if (!probe || keys::read_key_file(source.file, KCDSA_PRIVATE_KEY, key) != 0)
            return -3;
    } else {
        const KCDSA_KeyData *r = source.record;
        const uint32_t kind = r->keyKind == 0 ? KCDSA_PRIVATE_KEY : KCDSA_PUBLIC_KEY;
        if (r->keyKind > 1 || keys::read_key_record(r, kind, key) != 0)
            return -3;
        if (kind == KCDSA_PUBLIC_KEY)
            return 0;
    }
    return kcdsa::derive_public_key(key) == kcdsa::kOk ? 0 : -4;
}

int32_t get_key_id(const KeySource &source, char *id) {
    if (id == nullptr || !source.given())
        return -1;
    std::memset(id, 0, QZ_KEY_ID_SIZE);
    KeyObjectGuard key;
    if (key.get() == nullptr)
        return -2;
    int32_t rc = load_for_id(source, key.get());
    if (rc == 0 && !key_id(key.get(), id))
        rc = -3;
    if (!key.release() && rc == 0)
        rc = -2;
    if (rc != 0)
        std::memset(id, 0, QZ_KEY_ID_SIZE);
    return rc;
}

int32_t verify_list(const char *path, const char *const *files, const KCDSA_KeyData *records,
                    uint32_t count, QZKeyReport *reports, int32_t *which, int32_t *size) {
    if (which != nullptr)
        *which = -1;
    if (path == nullptr || (files == nullptr && records == nullptr))
        return kNullArgument;
    if (!list_length_ok(count))
        return kBadCount;
    KeyList keys;
    const int32_t loaded = keys.load(files, records, count, reports);
    if (loaded != 0)
        return loaded;
    int32_t result = kNotValid;
    {
        InputFile file(path);
        const int64_t length = file ? file_size(file.fd()) : -1;
        Trailer trailer;
        const bool have = length >= 0 && read_trailer(file.fd(), uint64_t(length), trailer);
        if (have && size != nullptr)
            *size = trailer.length + int32_t(kLengthField);
        uint8_t digest[kDigestBytes];
        const bool hashed =
            have && keys.any_fits(trailer) && digest_file(file.fd(), trailer.content, digest);
        // Without a digest every loaded key gets its verdict 0.
        const int32_t found = keys.first_holding(hashed ? digest : nullptr, trailer);
        if (found >= 0) {
            result = kValid;
            if (which != nullptr)
                *which = found;
        }
    }
    if (!keys.release())
        return kReleaseFailed;
    return result;
}

} // namespace

bool key_id(const KCDSA_KeyObject *key, char id[QZ_KEY_ID_SIZE]) {
    std::memset(id, 0, QZ_KEY_ID_SIZE);
    if (key == nullptr || key->p == nullptr || key->y == nullptr || key->p->pData == nullptr ||
        key->y->pData == nullptr)
        return false;
    const uint32_t pbytes = byte_length(key->p);
    if (pbytes == 0 || pbytes > 4 * kcdsa::kMaxPWords || byte_length(key->y) > pbytes)
        return false;
    // y has no more significant bytes than pbytes, so the bytes that
    // words_to_bytes leaves out above pbytes are zeros.
    uint8_t y[4 * kcdsa::kMaxPWords];
    const uint32_t words = key->y->Length < kcdsa::kMaxPWords ? key->y->Length : kcdsa::kMaxPWords;
    kcdsa::words_to_bytes(y, pbytes, key->y->pData, words);
    SHA256_Context context;
    const digest::BlockFn blocks = digest::sha256_blocks_best();
    digest::sha256_init(&context);
    digest::sha256_update(&context, y, pbytes, blocks);
    uint8_t digest[32];
    digest::sha256_final(&context, digest, blocks);
    static constexpr char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 8; ++i) {
        id[2 * i] = kHex[digest[i] >> 4];
        id[2 * i + 1] = kHex[digest[i] & 15];
    }
    id[16] = '\0';
    return true;
}

int32_t KeyList::load(const char *const *files, const KCDSA_KeyData *records, uint32_t count,
                      QZKeyReport *reports) {
    reports_ = reports;
    count_ = count;
    const time_t now = time(nullptr);
    uint32_t loaded = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (reports_ != nullptr)
            empty_report(reports_[i]);
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (kcdsa::create_key_object(&keys_[i]) != kcdsa::kOk || keys_[i] == nullptr)
            return kNoKeyObject;
        char id[QZ_KEY_ID_SIZE];
        if (!load_public(files, records, i, keys_[i]) || !key_id(keys_[i], id)) {
            kcdsa::destroy_key_object(&keys_[i]);
            if (reports_ != nullptr)
                reports_[i].verdict = -3;
            continue;
        }
        ++loaded;
        if (reports_ != nullptr) {
            QZKeyReport &r = reports_[i];
            r.ED = keys_[i]->ED;
            r.expired = now == time_t(-1) ? -1 : 1 - keys::expiry_answer(r.ED, int64_t(now));
            std::memcpy(r.keyId, id, sizeof id);
        }
    }
    return loaded > 0 ? 0 : kNoKeyLoaded;
}

bool KeyList::any_fits(const Trailer &trailer) const {
    for (uint32_t i = 0; i < count_; ++i)
        if (keys_[i] != nullptr && length_fits(keys_[i], trailer))
            return true;
    return false;
}

bool KeyList::any_holds(const uint8_t digest[kDigestBytes], const Trailer &trailer) const {
    for (uint32_t i = 0; i < count_; ++i)
        if (keys_[i] != nullptr && signature_holds(keys_[i], digest, trailer))
            return true;
    return false;
}

int32_t KeyList::first_holding(const uint8_t digest[kDigestBytes], const Trailer &trailer) {
    for (uint32_t i = 0; i < count_; ++i) {
        if (keys_[i] == nullptr)
            continue;
        const bool holds = digest != nullptr && signature_holds(keys_[i], digest, trailer);
        if (reports_ != nullptr)
            reports_[i].verdict = holds ? 1 : 0;
        if (holds)
            return int32_t(i);
    }
    return -1;
}

bool KeyList::release() {
    bool ok = true;
    for (uint32_t i = 0; i < count_; ++i)
        if (keys_[i] != nullptr && kcdsa::destroy_key_object(&keys_[i]) != kcdsa::kOk)
            ok = false;
    count_ = 0;
    return ok;
}

} // namespace uipack::signature

using namespace uipack::signature;

extern "C" {

int32_t QZGetKeyId(const char *keyFile, char keyId[QZ_KEY_ID_SIZE]) {
    return get_key_id(key_file(keyFile), keyId);
}

int32_t QZGetKeyIdM(const KCDSA_KeyData *data, char keyId[QZ_KEY_ID_SIZE]) {
    return get_key_id(key_record(data), keyId);
}

int32_t QZVerifySignatureList(const char *path, const char *const *keyFiles, uint32_t count,
                              QZKeyReport *reports, int32_t *which, int32_t *sigSize) {
    return verify_list(path, keyFiles, nullptr, count, reports, which, sigSize);
}

int32_t QZVerifySignatureListM(const char *path, const KCDSA_KeyData *records, uint32_t count,
                               QZKeyReport *reports, int32_t *which, int32_t *sigSize) {
    return verify_list(path, nullptr, records, count, reports, which, sigSize);
}

} // extern "C"
