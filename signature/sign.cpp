// Signing a file: its HAS-160 digest signed with KCDSA, the signature and
// its length appended in place.
#include "signature/sign.h"

#include "KCDSA/inner.h"
#include "signature/file_digest.h"
#include "signature/trailer.h"
#include "system/descriptor.h"

#include <uipack/signature.h>
#include <uipack/system.h>

#include <sys/stat.h>

namespace uipack::signature {

using sys::InputFile;

namespace {

enum SignResult : int32_t {
    kSigned = 0,
    kNullArgument = -1,
    kNoKeyObject = -2,
    kNoPrivateKey = -3,
    kNotHashed = -4,
    kSigningFailed = -5,
    kNotAppended = -6,
    kReleaseFailed = -7
};

// Digest, signature, trailer: nothing is appended unless the first two
// worked.
// Only a regular file can carry a signature: a device such as /dev/zero
// never ends, and one such as /dev/null swallows the trailer and would
// report a signature that is nowhere.
SignResult sign_file(const char *path, KCDSA_KeyObject *key, sys::Progress *progress) {
    uint8_t digest[kDigestBytes];
    {
        InputFile file(path);
        struct stat st;
        if (!file || fstat(file.fd(), &st) != 0 || !S_ISREG(st.st_mode))
            return kNotHashed;
        if (progress)
            progress->set_total(uint64_t(st.st_size));
        if (!digest_file(file.fd(), kToEnd, digest, progress))
            return kNotHashed;
    }
    uint8_t signature[kSignatureCapacity];
    uint32_t length = 0;
    if (!sign_digest(key, digest, signature, &length))
        return kSigningFailed;
    return append_trailer(path, signature, length) ? kSigned : kNotAppended;
}

} // namespace

bool sign_digest(KCDSA_KeyObject *key, const uint8_t digest[kDigestBytes],
                 uint8_t signature[kSignatureCapacity], uint32_t *length) {
    *length = kSignatureCapacity;
    return kcdsa::sign(key, digest, kDigestBytes, signature, length) == 0 &&
           *length <= kSignatureCapacity;
}

int32_t write_signature(const char *path, const KeySource &source, sys::Progress *progress) {
    if (path == nullptr || !source.given())
        return kNullArgument;
    KeyObjectGuard key;
    if (key.get() == nullptr)
        return kNoKeyObject;
    if (!source.load(KCDSA_PRIVATE_KEY, key.get())) {
        key.release();
        return kNoPrivateKey;
    }
    const SignResult result = sign_file(path, key.get(), progress);
    if (!key.release())
        return kReleaseFailed;
    return result;
}

} // namespace uipack::signature

using namespace uipack::signature;

extern "C" {

int32_t QZWriteSignature(const char *path, const char *keyFile) {
    return write_signature(path, key_file(keyFile));
}

int32_t QZWriteSignatureM(const char *path, const KCDSA_KeyData *data) {
    return write_signature(path, key_record(data));
}

int16_t QzSign(const char *path, const char *keyFile) {
    return write_signature(path, key_file(keyFile)) >= 0 ? 1 : 0;
}

int16_t QzSignM(const char *path, const KCDSA_KeyData *data) {
    return write_signature(path, key_record(data)) >= 0 ? 1 : 0;
}

} // extern "C"
