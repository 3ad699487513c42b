// Verifying the attached signature of a file.
#include "signature/verify.h"

#include "signature/file_digest.h"
#include "signature/key_source.h"
#include "system/descriptor.h"

#include <uipack/signature.h>
#include <uipack/system.h>

namespace uipack::signature {

static_assert(kRLength == kDigestBytes, "R is the digest");

using sys::file_size;
using sys::InputFile;

namespace {

enum VerifyResult : int32_t {
    kValid = 1,
    kNotValid = 0,
    kNullArgument = -1,
    kNoKeyObject = -2,
    kNoPublicKey = -3,
    kReleaseFailed = -6
};

VerifyResult check_file(const char *path, KCDSA_KeyObject *key, int32_t *size) {
    return file_signed_by(path, key, size) ? kValid : kNotValid;
}

int32_t verify_signature(const char *path, const KeySource &source, int32_t *size) {
    if (path == nullptr || !source.given())
        return kNullArgument;
    KeyObjectGuard key;
    if (key.get() == nullptr)
        return kNoKeyObject;
    if (!source.load(KCDSA_PUBLIC_KEY, key.get())) {
        key.release();
        return kNoPublicKey;
    }
    const VerifyResult result = check_file(path, key.get(), size);
    if (!key.release())
        return kReleaseFailed;
    return result;
}

} // namespace

// Reads the trailer and hashes the content before it through one
// descriptor, so that the signature and the digest come from the same file.
bool file_signed_by(const char *path, KCDSA_KeyObject *key, int32_t *size) {
    InputFile file(path);
    if (!file)
        return false;
    const int64_t length = file_size(file.fd());
    Trailer trailer;
    if (length < 0 || !read_trailer(file.fd(), uint64_t(length), trailer))
        return false;
    if (size != nullptr)
        *size = trailer.length + int32_t(kLengthField);
    if (!length_fits(key, trailer))
        return false;
    uint8_t digest[kDigestBytes];
    if (!digest_file(file.fd(), trailer.content, digest))
        return false;
    return signature_holds(key, digest, trailer);
}

bool length_fits(const KCDSA_KeyObject *key, const Trailer &trailer) {
    return key->q != nullptr && trailer.length >= 0 &&
           uint64_t(trailer.length) == signature_length(key->q->Length) &&
           uint32_t(trailer.length) <= kSignatureCapacity;
}

bool signature_holds(KCDSA_KeyObject *key, const uint8_t digest[kDigestBytes],
                     const Trailer &trailer) {
    return length_fits(key, trailer) && kcdsa::verify(key, digest, kDigestBytes, trailer.signature,
                                                      uint32_t(trailer.length)) == 0;
}

} // namespace uipack::signature

using namespace uipack::signature;

extern "C" {

int32_t QZVerifySignature(const char *path, const char *keyFile, int32_t *sigSize) {
    return verify_signature(path, key_file(keyFile), sigSize);
}

int32_t QZVerifySignatureM(const char *path, const KCDSA_KeyData *data, int32_t *sigSize) {
    return verify_signature(path, key_record(data), sigSize);
}

int16_t QzVerify(const char *path, const char *keyFile) {
    return int16_t(verify_signature(path, key_file(keyFile), nullptr));
}

int16_t QzVerifyM(const char *path, const KCDSA_KeyData *data) {
    return int16_t(verify_signature(path, key_record(data), nullptr));
}

} // extern "C"
