// Signed packages: a package signed as it is written, and restored only
// from the bytes whose signature holds.
#include "package/deflate_blocks.h"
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
#include "system/worker.h"

#include <uipack/keyring.h>
#include <uipack/package.h>
#include <uipack/system.h>

#include <errno.h>

namespace uipack::package {

using sys::Block;
using sys::InputFile;

namespace {

using signature::KeySource;

enum Result : int16_t { kFailure = 0, kSuccess = 1 };

// HAS-160 over n bytes, in updates of at most 1 GiB.
void has160_add(HAS160_Context &context, const uint8_t *data, uint64_t n) {
    while (n > 0) {
        const uint32_t piece = n > (1u << 30) ? (1u << 30) : uint32_t(n);
        digest::has160_update(&context, data, piece);
        data += piece;
        n -= piece;
    }
}

// HAS-160 over pieces handed in one at a time, on a thread of its own when
// the call may keep more than one CPU busy, so that the digest costs the
// reader or writer beside it no time: add() returns at once, and the piece must stay as it is
// until the next add(), wait() or final(). The thread starts with the first
// piece and ends with final() (or the object); after reset() the next piece
// starts one again.
class DigestThread {
  public:
    DigestThread() { digest::has160_init(&context_); }
    DigestThread(const DigestThread &) = delete;
    DigestThread &operator=(const DigestThread &) = delete;
    ~DigestThread() { worker_.stop(); }
    void reset() {
        wait();
        digest::has160_init(&context_);
    }
    void add(const uint8_t *data, uint64_t n) {
        if (!tried_) {
            tried_ = true;
            if (thread_budget() >= 2)
                worker_.start(&DigestThread::run, this);
        }
        if (!worker_.started()) {
            has160_add(context_, data, n);
            return;
        }
        worker_.lock();
        while (n_ != 0)
            worker_.wait();
        data_ = data;
        n_ = n;
        worker_.wake();
        worker_.unlock();
    }
    // Returns once every piece is digested.
    void wait() {
        if (!worker_.started())
            return;
        worker_.lock();
        while (n_ != 0)
            worker_.wait();
        worker_.unlock();
    }
    void final(uint8_t out[signature::kDigestBytes]) {
        wait();
        digest::has160_final(&context_, out);
        worker_.stop();
        tried_ = false;
    }

  private:
    static void *run(void *arg) {
        DigestThread &d = *static_cast<DigestThread *>(arg);
        d.worker_.lock();
        for (;;) {
            while (!d.worker_.stopping() && d.n_ == 0)
                d.worker_.wait();
            if (d.n_ == 0)
                break;
            const uint8_t *data = d.data_;
            const uint64_t n = d.n_;
            d.worker_.unlock();
            has160_add(d.context_, data, n);
            d.worker_.lock();
            d.n_ = 0;
            d.worker_.wake();
        }
        d.worker_.unlock();
        return nullptr;
    }

    HAS160_Context context_;
    bool tried_ = false;
    const uint8_t *data_ = nullptr;
    uint64_t n_ = 0; // bytes handed over and not yet digested
    sys::Worker worker_;
};

// Digests the package as the writer writes it, beside the writer's own
// work.
class WrittenDigest final : public PackageBytes {
  public:
    void bytes(const uint8_t *data, uint64_t n) override { digest_.add(data, n); }
    void settle() override { digest_.wait(); }
    void final(uint8_t out[signature::kDigestBytes]) { digest_.final(out); }

  private:
    DigestThread digest_;
};

} // namespace

// The package goes to its place complete and signed, or not at all: the key
// is loaded (and its public value derived, for the check) before anything
// is read or written; the digest is taken over the very bytes written, the
// signature is checked with the public value before the trailer goes on,
// and the one commit comes after the trailer. Until then the target, which
// may be the source itself, stays as it was.
int16_t compress_signed(const char *source, const char *package, const KeySource &source_key) {
    if (source == nullptr || package == nullptr || !source_key.given())
        return kFailure;
    signature::KeyObjectGuard key;
    if (key.get() == nullptr || !source_key.load(KCDSA_PRIVATE_KEY, key.get()) ||
        kcdsa::derive_public_key(key.get()) != kcdsa::kOk)
        return kFailure;
    sys::FileReplacer out;
    WrittenDigest written;
    if (!write_package(source, package, out, &written, signature::kMaxTrailer))
        return kFailure;
    uint8_t digest[signature::kDigestBytes];
    written.final(digest);
    uint8_t sig[signature::kSignatureCapacity];
    uint32_t length = 0;
    if (!signature::sign_digest(key.get(), digest, sig, &length) ||
        kcdsa::verify(key.get(), digest, signature::kDigestBytes, sig, length) != 0)
        return kFailure;
    uint8_t trailer[signature::kMaxTrailer];
    const uint32_t n = signature::format_trailer(trailer, sig, length);
    if (n == 0 || !out.write_all(trailer, n))
        return kFailure;
    return key.release() && out.commit() ? kSuccess : kFailure;
}

namespace {

// Digests the signed content as the reader streams it, beside the reader's
// own work, and approves the restored file only when the signature holds
// for exactly those bytes: with the one key, or with the first of a list
// that verifies (which receives its index).
class SignatureCheck final : public PackageObserver {
  public:
    SignatureCheck(KCDSA_KeyObject *key, const signature::Trailer &trailer)
        : key_(key), trailer_(trailer) {}
    SignatureCheck(signature::KeyList *keys, const signature::Trailer &trailer, int32_t *which)
        : keys_(keys), which_(which), trailer_(trailer) {}
    void begin_pass() override {
        digest_.reset();
        seen_ = 0;
        final_ = decided_ = false;
    }
    bool content(const uint8_t *data, uint64_t n) override {
        seen_ += n;
        digest_.add(data, n);
        return true;
    }
    bool may_refuse() const override { return false; }
    bool holds_pieces() const override { return true; }
    void settle() override { digest_.wait(); }
    // The content is all shown while the last pieces are still being
    // restored: the digest is finished and its thread joined now, and the
    // one key's verdict taken, so that approve() has nothing left to wait
    // for. The verdict's errno, if it sets one, is approve()'s to leave.
    void all_shown() override {
        if (seen_ != trailer_.content)
            return;
        finish_digest();
        if (keys_ != nullptr)
            return; // the list's verdicts are its reports: taken on approval
        const int before = errno;
        errno = 0;
        holds_ = signature::signature_holds(key_, digest_bytes_, trailer_);
        verdict_errno_ = errno;
        errno = before;
        decided_ = true;
    }
    bool approve() override {
        if (seen_ != trailer_.content)
            return false;
        finish_digest();
        if (keys_ == nullptr) {
            if (!decided_)
                return signature::signature_holds(key_, digest_bytes_, trailer_);
            if (verdict_errno_ != 0)
                errno = verdict_errno_;
            return holds_;
        }
        // A second pass (or third) approves again: the key list is tried
        // on that pass's digest.
        *which_ = keys_->first_holding(digest_bytes_, trailer_);
        return *which_ >= 0;
    }

  private:
    void finish_digest() {
        if (!final_)
            digest_.final(digest_bytes_);
        final_ = true;
    }

    KCDSA_KeyObject *key_ = nullptr;
    signature::KeyList *keys_ = nullptr;
    int32_t *which_ = nullptr;
    const signature::Trailer &trailer_;
    DigestThread digest_;
    uint64_t seen_ = 0;
    // This pass's digest, once final, and the one key's verdict on it, once
    // decided.
    uint8_t digest_bytes_[signature::kDigestBytes];
    bool final_ = false, decided_ = false, holds_ = false;
    int verdict_errno_ = 0;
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
