// Signed packages: a package signed as it is written, and restored only
// from the bytes whose signature holds.
#include "package/reader.h"
#include "package/writer.h"

#include "KCDSA/inner.h"

#include "digest/inner.h"
#include "signature/key_source.h"
#include "signature/keyring.h"
#include "signature/sign.h"
#include "signature/trailer.h"
#include "signature/verify.h"
#include "system/block.h"
#include "system/descriptor.h"
#include "system/replace.h"

#include <uipack/keyring.h>
#include <uipack/package.h>
#include <uipack/system.h>

namespace uipack::package {

using sys::Block;
using sys::InputFile;

namespace {

using signature::KeySource;

enum Result : int16_t { kFailure = 0, kSuccess = 1 };

// Writes the package image and its attached signature through out: the
// digest is taken over the very bytes written, and the signature is checked
// with the public value before the trailer goes on. false on any failure;
// the caller's commit is then never reached.
bool write_signed(sys::FileReplacer &out, const uint8_t *image, uint64_t size,
                  KCDSA_KeyObject *key) {
    constexpr uint64_t kPiece = 1u << 20;
    HAS160_Context context;
    digest::has160_init(&context);
    for (uint64_t at = 0; at < size;) {
        const uint32_t n = uint32_t(size - at < kPiece ? size - at : kPiece);
        digest::has160_update(&context, image + at, n);
        if (!out.write_all(image + at, n))
            return false;
        at += n;
    }
    uint8_t digest[signature::kDigestBytes];
    digest::has160_final(&context, digest);
    uint8_t sig[signature::kSignatureCapacity];
    uint32_t length = 0;
    if (!signature::sign_digest(key, digest, sig, &length) ||
        kcdsa::verify(key, digest, signature::kDigestBytes, sig, length) != 0)
        return false;
    uint8_t trailer[signature::kMaxTrailer];
    const uint32_t n = signature::format_trailer(trailer, sig, length);
    return n != 0 && out.write_all(trailer, n);
}

// The package goes to its place complete and signed, or not at all: the key
// is loaded (and its public value derived, for the check) before anything
// is read or written, and the one commit comes after the trailer. Until
// then the target, which may be the source itself, stays as it was.
} // namespace

int16_t compress_signed(const char *source, const char *package, const KeySource &source_key) {
    if (source == nullptr || package == nullptr || !source_key.given())
        return kFailure;
    signature::KeyObjectGuard key;
    if (key.get() == nullptr || !source_key.load(KCDSA_PRIVATE_KEY, key.get()) ||
        kcdsa::derive_public_key(key.get()) != kcdsa::kOk)
        return kFailure;
    Block image;
    uint64_t size = 0;
    sys::FileId input;
    if (!build_package(source, image, &size, &input))
        return kFailure;
    sys::FileReplacer out;
    if (!out.open(package, sys::Permissions::kKeep, 0, &input) ||
        !write_signed(out, image.get(), size, key.get()))
        return kFailure;
    image.release();
    return key.release() && out.commit() ? kSuccess : kFailure;
}

namespace {

// Digests the signed content as the reader streams it, and approves the
// restored file only when the signature holds for exactly those bytes: with
// the one key, or with the first of a list that verifies (which receives
// its index).
class SignatureCheck final : public PackageObserver {
  public:
    SignatureCheck(KCDSA_KeyObject *key, const signature::Trailer &trailer)
        : key_(key), trailer_(trailer) {
        begin_pass();
    }
    SignatureCheck(signature::KeyList *keys, const signature::Trailer &trailer, int32_t *which)
        : keys_(keys), which_(which), trailer_(trailer) {
        begin_pass();
    }
    void begin_pass() override {
        digest::has160_init(&context_);
        seen_ = 0;
    }
    bool content(const uint8_t *data, uint64_t n) override {
        seen_ += n;
        while (n > 0) {
            const uint32_t piece = n > (1u << 30) ? (1u << 30) : uint32_t(n);
            digest::has160_update(&context_, data, piece);
            data += piece;
            n -= piece;
        }
        return true;
    }
    bool approve() override {
        if (seen_ != trailer_.content)
            return false;
        uint8_t digest[signature::kDigestBytes];
        digest::has160_final(&context_, digest);
        if (keys_ == nullptr)
            return signature::signature_holds(key_, digest, trailer_);
        // A second pass (or third) approves again: the key list is tried
        // on that pass's digest.
        *which_ = keys_->first_holding(digest, trailer_);
        return *which_ >= 0;
    }

  private:
    KCDSA_KeyObject *key_ = nullptr;
    signature::KeyList *keys_ = nullptr;
    int32_t *which_ = nullptr;
    const signature::Trailer &trailer_;
    HAS160_Context context_;
    uint64_t seen_ = 0;
};

} // namespace

int16_t uncompress_signed(const char *package, const char *output, const KeySource &source,
                          sys::Progress *progress) {
    if (package == nullptr || output == nullptr || !source.given())
        return kFailure;
    signature::KeyObjectGuard key;
    if (key.get() == nullptr || !source.load(KCDSA_PUBLIC_KEY, key.get()))
        return kFailure;
    // One open file for the trailer, the digest and the restored content,
    // so that the bytes restored are the bytes whose signature was checked.
    InputFile file(package);
    const int64_t size = file ? sys::file_size(file.fd()) : -1;
    signature::Trailer trailer;
    if (size <= 0 || !signature::read_trailer(file.fd(), uint64_t(size), trailer))
        return kFailure;
    // A trailer that cannot be the key's is refused before the content is
    // read.
    if (!signature::length_fits(key.get(), trailer))
        return kFailure;
    SignatureCheck check(key.get(), trailer);
    sys::Progress silent(nullptr, nullptr);
    ProgressObserver told(&check, progress ? *progress : silent);
    return read_open_package(file.fd(), uint64_t(size), output,
                             trailer.length + int32_t(signature::kLengthField), &told);
}

namespace {

int16_t uncompress_list(const char *package, const char *output, const char *const *files,
                        const KCDSA_KeyData *records, uint32_t count, QZKeyReport *reports,
                        int32_t *which) {
    int32_t found = -1;
    if (which != nullptr)
        *which = -1;
    if (package == nullptr || output == nullptr || (files == nullptr && records == nullptr) ||
        !signature::list_length_ok(count))
        return kFailure;
    signature::KeyList keys;
    if (keys.load(files, records, count, reports) != 0)
        return kFailure;
    InputFile file(package);
    const int64_t size = file ? sys::file_size(file.fd()) : -1;
    signature::Trailer trailer;
    if (size <= 0 || !signature::read_trailer(file.fd(), uint64_t(size), trailer) ||
        !keys.any_fits(trailer)) {
        keys.first_holding(nullptr, trailer);
        return kFailure;
    }
    SignatureCheck check(&keys, trailer, &found);
    const int16_t done =
        read_open_package(file.fd(), uint64_t(size), output,
                          trailer.length + int32_t(signature::kLengthField), &check);
    if (done == kSuccess && which != nullptr)
        *which = found;
    return keys.release() ? done : int16_t(kFailure);
}

} // namespace
} // namespace uipack::package

using namespace uipack::package;
using uipack::signature::key_file;
using uipack::signature::key_record;

extern "C" {

int16_t QzCompressEX(const char *source_path, const char *package_path, const char *keyFile) {
    return compress_signed(source_path, package_path, key_file(keyFile));
}

int16_t QzCompressEXM(const char *source_path, const char *package_path,
                      const KCDSA_KeyData *data) {
    return compress_signed(source_path, package_path, key_record(data));
}

int16_t QzPackUIEX(const char *source_path, const char *package_path, const char *keyFile) {
    return compress_signed(source_path, package_path, key_file(keyFile));
}

int16_t QzPackUIEXM(const char *source_path, const char *package_path, const KCDSA_KeyData *data) {
    return compress_signed(source_path, package_path, key_record(data));
}

int16_t QzUncompressEX(const char *package_path, const char *output_path, const char *keyFile) {
    return uncompress_signed(package_path, output_path, key_file(keyFile), nullptr);
}

int16_t QzUncompressEXM(const char *package_path, const char *output_path,
                        const KCDSA_KeyData *data) {
    return uncompress_signed(package_path, output_path, key_record(data), nullptr);
}

int16_t QzUnpackUIEX(const char *package_path, const char *output_path, const char *keyFile) {
    return uncompress_signed(package_path, output_path, key_file(keyFile), nullptr);
}

int16_t QzUnpackUIEXM(const char *package_path, const char *output_path,
                      const KCDSA_KeyData *data) {
    return uncompress_signed(package_path, output_path, key_record(data), nullptr);
}

int16_t QzUncompressListEX(const char *package_path, const char *output_path,
                           const char *const *keyFiles, uint32_t count, QZKeyReport *reports,
                           int32_t *which) {
    return uncompress_list(package_path, output_path, keyFiles, nullptr, count, reports, which);
}

int16_t QzUncompressListEXM(const char *package_path, const char *output_path,
                            const KCDSA_KeyData *records, uint32_t count, QZKeyReport *reports,
                            int32_t *which) {
    return uncompress_list(package_path, output_path, nullptr, records, count, reports, which);
}

} // extern "C"
