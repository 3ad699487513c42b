// Verifying the attached signature of a file.
#include "signature/verify.h"

#include "signature/file_digest.h"
#include "signature/key_source.h"
#include "system/descriptor.h"

#include "digest/inner.h"
#include "system/block.h"

#include <uipack/signature.h>
#include <uipack/system.h>

#include <errno.h>
#include <unistd.h>

#include <cstring>

namespace uipack::signature {

// Decides whether the signature at the end of a file or a stream holds for a public key. Both
// entries load the key through with_public_key, which owns the key object for that one call, and
// then run a check on it. A file is checked by reading the trailer at its end first and hashing
// the content before it; a stream can't seek, so it is hashed while its tail is held back. Either
// way the trailer's length must fit the key before signature_holds gives the verdict.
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

// A file that can't be opened or read gives 0 here, the same as a bad signature; negative results
// come from the steps around this check.
VerifyResult check_file(const char *path, KCDSA_KeyObject *key, int32_t *size,
                        sys::Progress *progress) {
    return file_signed_by(path, key, size, progress) ? kValid : kNotValid;
}

// The stream is read in pieces into a buffer that keeps the last kMaxTrailer
// bytes back from the digest: only the end of the stream tells which of
// them are the trailer, and the trailer is never longer.
VerifyResult check_stream(int fd, KCDSA_KeyObject *key, int32_t *size, uint64_t *signed_bytes,
                          sys::Progress *progress) {
    constexpr uint64_t kRead = 256 * 1024;
    // At most kMaxTrailer bytes are held when a read starts, so a full kRead piece always fits
    // behind them.
    sys::Block buffer(kRead + kMaxTrailer);
    if (!buffer) {
        errno = ENOMEM;
        return kNotValid;
    }
    uint8_t *b = buffer.get();
    HAS160_Context context;
    digest::has160_init(&context);
    uint64_t held = 0, hashed = 0;
    for (bool ended = false; !ended;) {
        const int64_t got = sys::read_stream(fd, b + held, kRead, &ended);
        if (got < 0)
            return VerifyResult(kStreamReadFailed);
        const uint64_t have = held + uint64_t(got);
        if (progress)
            progress->add(uint64_t(got));
        // Everything but the last kMaxTrailer bytes is certainly content and can be hashed now.
        // The kept tail moves to the front, with memmove because the two ranges overlap when n is
        // small.
        if (have > kMaxTrailer) {
            const uint64_t n = have - kMaxTrailer;
            digest::has160_update(&context, b, uint32_t(n));
            hashed += n;
            std::memmove(b, b + n, kMaxTrailer);
            held = kMaxTrailer;
        } else {
            held = have;
        }
    }
    if (progress)
        progress->flush();
    if (held < kLengthField)
        return kNotValid;
    const int64_t attached = attached_size(b + held - kLengthField);
    // held is at most 132, so this also limits the signature to 128 bytes, which the copy into
    // trailer.signature relies on.
    if (attached < 0 || uint64_t(attached) > held)
        return kNotValid;
    Trailer trailer;
    trailer.length = int32_t(attached) - int32_t(kLengthField);
    const uint64_t rest = held - uint64_t(attached);
    // For a 1000-byte stream with a 40-byte signature, hashed is 868, held 132 and attached 44, so
    // rest is 88 and the content 956 bytes.
    trailer.content = hashed + rest;
    std::memcpy(trailer.signature, b + rest, uint32_t(trailer.length));
    if (size != nullptr)
        *size = int32_t(attached);
    if (signed_bytes != nullptr)
        *signed_bytes = trailer.content;
    // The size and content length are already reported by now, so the caller gets them even when
    // the trailer doesn't fit the key.
    if (!length_fits(key, trailer))
        return kNotValid;
    digest::has160_update(&context, b, uint32_t(rest));
    uint8_t digest[kDigestBytes];
    digest::has160_final(&context, digest);
    return signature_holds(key, digest, trailer) ? kValid : kNotValid;
}

// Loads the public key from source and runs check on it.
template <class Check> int32_t with_public_key(const KeySource &source, Check &&check) {
    KeyObjectGuard key;
    if (key.get() == nullptr)
        return kNoKeyObject;
    if (!source.load(KCDSA_PUBLIC_KEY, key.get())) {
        key.release();
        return kNoPublicKey;
    }
    const int32_t result = check(key.get());
    // Releasing the key may change errno, which tells the caller why a stream read failed, so it
    // is kept across the release.
    const int error = errno;
    // A failed release replaces even a valid verdict.
    if (!key.release())
        return kReleaseFailed;
    errno = error;
    return result;
}

} // namespace

int32_t verify_signature(const char *path, const KeySource &source, int32_t *size,
                         sys::Progress *progress) {
    if (path == nullptr || !source.given())
        return kNullArgument;
    return with_public_key(source, [&](KCDSA_KeyObject *key) {
        return int32_t(check_file(path, key, size, progress));
    });
}

int32_t verify_stream(int fd, const KeySource &source, int32_t *size, uint64_t *signed_bytes,
                      sys::Progress *progress) {
    if (fd < 0 || !source.given())
        return kNullArgument;
    return with_public_key(source, [&](KCDSA_KeyObject *key) {
        return int32_t(check_stream(fd, key, size, signed_bytes, progress));
    });
}

// Reads the trailer and hashes the content before it through one
// descriptor, so that the signature and the digest come from the same file.
bool file_signed_by(const char *path, KCDSA_KeyObject *key, int32_t *size,
                    sys::Progress *progress) {
    InputFile file(path);
    if (!file)
        return false;
    const int64_t length = file_size(file.fd());
    Trailer trailer;
    if (length < 0 || !read_trailer(file.fd(), uint64_t(length), trailer))
        return false;
    if (size != nullptr)
        *size = trailer.length + int32_t(kLengthField);
    // Checked before hashing, so a trailer of the wrong length costs no pass over the content.
    if (!length_fits(key, trailer))
        return false;
    uint8_t digest[kDigestBytes];
    if (progress)
        progress->set_total(trailer.content);
    if (!digest_file(file.fd(), trailer.content, digest, progress))
        return false;
    return signature_holds(key, digest, trailer);
}

// q->Length counts 32-bit words: 5 words give 20 + 4 * 5 = 40.
bool length_fits(const KCDSA_KeyObject *key, const Trailer &trailer) {
    return key->q != nullptr && trailer.length >= 0 &&
           uint64_t(trailer.length) == signature_length(key->q->Length) &&
           uint32_t(trailer.length) <= kSignatureCapacity;
}

// Checks the length again because re-signing tries one trailer against several keys, and it may
// fit only some of them.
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

// Errors stay negative here, where QzSign turns them into 0, so only 1 means valid.
int16_t QzVerify(const char *path, const char *keyFile) {
    return int16_t(verify_signature(path, key_file(keyFile), nullptr));
}

int16_t QzVerifyM(const char *path, const KCDSA_KeyData *data) {
    return int16_t(verify_signature(path, key_record(data), nullptr));
}

} // extern "C"
