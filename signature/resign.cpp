// Re-signing: the signature of a signed file replaced by one of a new key,
// only when one of the old keys verifies the signature it carries, and
// through one rename, so that the file is always the old signed file or
// the new one.
#include "signature/keyring.h"

#include "KCDSA/inner.h"
#include "digest/inner.h"
#include "signature/key_source.h"
#include "signature/sign.h"
#include "signature/verify.h"
#include "system/descriptor.h"
#include "system/file_pieces.h"
#include "system/replace.h"

#include <uipack/keyring.h>
#include <uipack/signature.h>

#include <errno.h>
#include <sys/stat.h>

#include <cstring>

namespace uipack::signature {

using sys::file_size;
using sys::InputFile;

namespace {

enum ResignResult : int32_t {
    kResigned = 0,
    kNullArgument = -1,
    kNoKeyObject = -2,
    kNoPrivateKey = -3,
    kBadCount = -4,
    kNoOldKey = -5,
    kNotVerified = -6,
    kTwoSignatures = -7,
    kNotReplaceable = -8,
    kIoFailed = -9,
    kSigningFailed = -10,
    kReleaseFailed = -11
};

// Whether the signature of trailer holds for digest with the new key's
// public value or one of the old keys.
bool holds_with_any(const KeyList &old, KCDSA_KeyObject *fresh, const uint8_t digest[kDigestBytes],
                    const Trailer &trailer) {
    return signature_holds(fresh, digest, trailer) || old.any_holds(digest, trailer);
}

// A trailer that could end the content: one whose length is a signature
// length of the new key or of an old key.
bool inner_candidate(int fd, const Trailer &outer, const KeyList &old, KCDSA_KeyObject *fresh,
                     Trailer &inner) {
    return read_trailer(fd, outer.content, inner) &&
           (length_fits(fresh, inner) || old.any_fits(inner));
}

// Copies the content (the first outer.content bytes of fd) into out while
// hashing it: digest over all of it, and inner_digest over its first
// inner_at bytes when has_inner. The copy is exactly what was hashed.
bool copy_content(int fd, const Trailer &outer, sys::FileReplacer &out, bool has_inner,
                  uint64_t inner_at, uint8_t digest[kDigestBytes],
                  uint8_t inner_digest[kDigestBytes], sys::Progress *progress) {
    HAS160_Context context;
    digest::has160_init(&context);
    uint64_t at = 0;
    bool written = true;
    if (has_inner && inner_at == 0) {
        HAS160_Context copy = context;
        digest::has160_final(&copy, inner_digest);
    }
    if (lseek(fd, 0, SEEK_SET) != 0)
        return false;
    const bool read = sys::read_pieces(
        fd,
        [&](const uint8_t *p, uint32_t n) {
            if (has_inner && at < inner_at && inner_at <= at + n) {
                const uint32_t first = uint32_t(inner_at - at);
                digest::has160_update(&context, p, first);
                HAS160_Context copy = context;
                digest::has160_final(&copy, inner_digest);
                digest::has160_update(&context, p + first, n - first);
            } else {
                digest::has160_update(&context, p, n);
            }
            at += n;
            if (written)
                written = out.write_all(p, n);
            if (progress)
                progress->add(n);
        },
        outer.content);
    digest::has160_final(&context, digest);
    return read && written;
}

} // namespace

int32_t resign(const char *path, const char *private_file, const char *const *old_files,
               uint32_t count, QZKeyReport *reports, int32_t *which, sys::Progress *progress) {
    if (which != nullptr)
        *which = -1;
    if (path == nullptr || private_file == nullptr || old_files == nullptr)
        return kNullArgument;
    if (!list_length_ok(count))
        return kBadCount;
    KeyObjectGuard fresh;
    if (fresh.get() == nullptr)
        return kNoKeyObject;
    if (keys::read_key_file(private_file, KCDSA_PRIVATE_KEY, fresh.get()) != 0 ||
        kcdsa::derive_public_key(fresh.get()) != kcdsa::kOk)
        return kNoPrivateKey;
    KeyList old;
    const int32_t loaded = old.load(old_files, nullptr, count, reports);
    if (loaded != 0)
        return loaded == -3 ? kNoOldKey : kNoKeyObject;

    InputFile file(path);
    struct stat st;
    if (!file || fstat(file.fd(), &st) != 0)
        return kIoFailed;
    if (!S_ISREG(st.st_mode))
        return kNotReplaceable;
    Trailer outer;
    if (!read_trailer(file.fd(), uint64_t(st.st_size), outer) || !old.any_fits(outer)) {
        old.first_holding(nullptr, outer);
        return kNotVerified;
    }
    Trailer inner;
    const bool has_inner = inner_candidate(file.fd(), outer, old, fresh.get(), inner);

    // Only the replace route keeps the old signed file whole until the new
    // one takes its name: in place or through would empty it first.
    const sys::FileId id = sys::file_id(file.fd());
    if (sys::FileReplacer::plan(path, &id) != sys::Method::kReplace)
        return kNotReplaceable;
    sys::FileReplacer out;
    if (!out.open(path, sys::Permissions::kKeep, 0, &id, sys::Method::kReplace))
        return errno == EAGAIN ? kNotReplaceable : kIoFailed;
    uint8_t digest[kDigestBytes], inner_digest[kDigestBytes];
    if (progress)
        progress->set_total(outer.content);
    if (!copy_content(file.fd(), outer, out, has_inner, inner.content, digest, inner_digest,
                      progress))
        return kIoFailed;
    if (progress)
        progress->flush();
    const int32_t found = old.first_holding(digest, outer);
    if (found < 0)
        return kNotVerified;
    if (which != nullptr)
        *which = found;
    if (has_inner && holds_with_any(old, fresh.get(), inner_digest, inner))
        return kTwoSignatures;

    uint8_t sig[kSignatureCapacity];
    uint32_t length = 0;
    if (!sign_digest(fresh.get(), digest, sig, &length) ||
        kcdsa::verify(fresh.get(), digest, kDigestBytes, sig, length) != 0)
        return kSigningFailed;
    uint8_t trailer[kMaxTrailer];
    const uint32_t n = format_trailer(trailer, sig, length);
    if (n == 0)
        return kSigningFailed;
    if (!out.write_all(trailer, n))
        return kIoFailed;
    if (!fresh.release() || !old.release())
        return kReleaseFailed;
    return out.commit() ? kResigned : kIoFailed;
}

} // namespace uipack::signature

extern "C" {

int32_t QZResignFile(const char *path, const char *privKeyFile, const char *const *oldKeyFiles,
                     uint32_t count, QZKeyReport *reports, int32_t *which) {
    return uipack::signature::resign(path, privKeyFile, oldKeyFiles, count, reports, which,
                                     nullptr);
}

} // extern "C"
