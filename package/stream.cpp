// Packages read from a stream, and the progress variants of the file
// functions.
#include "package/reader.h"
#include "package/writer.h"

#include "digest/inner.h"
#include "signature/key_source.h"
#include "signature/keyring.h"
#include "signature/keys.h"
#include "signature/sign.h"
#include "signature/trailer.h"
#include "signature/verify.h"
#include "system/progress.h"

#include <uipack/package.h>
#include <uipack/stream.h>

#include <errno.h>
#include <sys/stat.h>

#include <cstring>

namespace uipack::package {
namespace {

using signature::KeySource;

// Why a stream's observer refused it.
enum class Tail {
    // Held until approve() has run; stream_result() gives it no case of its own, so it would fall
    // to the read-failure branch.
    kNone,
    kValid,
    kNotValid,
    kNotSigned,
    kSigned,
    kTrailing,
    kEndedEarly,
    kReadFailed
};

// Sees the package's bytes as they pass (digest and progress), and at the
// end reads what follows the package trailer: nothing for an unsigned
// package, exactly one attached signature of the key's length for a signed
// one. Nothing beyond the largest trailer and one byte is read.
class StreamCheck final : public PackageObserver {
  public:
    // The digest is started once, here, and not again for a further pass, so one object judges one
    // reading of one stream. source, key and progress are borrowed and must outlive it. Without a
    // key expected_ stays 0 and nothing is digested.
    StreamCheck(StreamSource &source, KCDSA_KeyObject *key, sys::Progress &progress)
        : source_(source), key_(key), progress_(progress) {
        digest::has160_init(&context_);
        if (key_ && key_->q)
            expected_ =
                signature::kDigestBytes + 4 * uint64_t(key_->q->Length) + signature::kLengthField;
    }
    // The total counts the expected trailer too, because judge_tail() adds the tail bytes to the
    // same progress. The package size is kept for the trailer's content field.
    void sized(uint64_t bytes) override {
        package_ = bytes;
        progress_.set_total(bytes + expected_);
    }
    // Digests on the calling thread before returning, so data need not stay unchanged afterwards.
    // It returns true in every case: a bad signature can show only once the tail has been read, so
    // the verdict is left to approve().
    bool content(const uint8_t *data, uint64_t n) override {
        if (key_)
            digest::has160_update(&context_, data, uint32_t(n)); // n <= one piece
        progress_.add(n);
        return true;
    }
    bool may_refuse() const override { return false; }
    // Must run once, after the whole package has been taken from the stream: it reads on from
    // there and finishes the digest. Tail::kValid alone accepts; the stored verdict lets
    // stream_result() tell the refusals apart.
    bool approve() override {
        verdict_ = judge_tail();
        progress_.flush();
        return verdict_ == Tail::kValid;
    }
    Tail verdict() const { return verdict_; }

  private:
    Tail judge_tail() {
        // The extra byte tells a trailer of the largest size from one with more data behind it: a
        // full buffer means got is above kMaxTrailer.
        static_assert(kMaxStreamTail == signature::kMaxTrailer + 1, "the tail read");
        uint8_t tail[kMaxStreamTail];
        const int64_t n = source_.read_some(tail, sizeof tail);
        if (n < 0)
            return Tail::kReadFailed;
        progress_.add(uint64_t(n));
        const uint64_t got = uint64_t(n);
        if (got > signature::kMaxTrailer)
            return Tail::kTrailing;
        // With no key, a package followed by one attached signature is still refused, but as
        // kSigned, so that the caller learns a key is wanted. The signature itself is not checked
        // here.
        if (!key_) {
            if (got == 0)
                return Tail::kValid;
            return one_attached_signature(tail, got) ? Tail::kSigned : Tail::kTrailing;
        }
        // From here a key is present. Say expected_ is 44 and 50 bytes came: if the word at offset
        // 40 holds 40, the key's trailer is complete and 6 bytes trail it. The test of expected_
        // against kLengthField comes before that word is read, so an expected_ of 0 cannot move
        // the offset in front of the buffer.
        if (got == 0)
            return Tail::kNotSigned;
        // A trailer of the key's length with more behind it.
        if (got > expected_ && expected_ >= signature::kLengthField &&
            load32(tail + expected_ - 4) == expected_ - 4)
            return Tail::kTrailing;
        // True when the length field in the last four bytes accounts for exactly the bytes
        // received. With expected_ at 44, 30 bytes that are not whole mean a cut-off stream, while
        // 30 that are whole are another key's trailer and go on to kNotValid.
        const bool whole = got >= signature::kLengthField &&
                           signature::attached_size(tail + got - 4) == int64_t(got);
        // Only the start of the key's trailer, and no whole trailer of another
        // size.
        if (got < expected_ && !whole)
            return Tail::kEndedEarly;
        if (got != expected_ || !whole)
            return Tail::kNotValid;
        // Here got equals expected_ and is at least kLengthField, so the subtraction below cannot
        // wrap.
        signature::Trailer trailer;
        trailer.content = package_;
        trailer.length = int32_t(got - signature::kLengthField);
        std::memcpy(trailer.signature, tail, size_t(trailer.length));
        uint8_t digest[signature::kDigestBytes];
        digest::has160_final(&context_, digest);
        return signature::signature_holds(key_, digest, trailer) ? Tail::kValid : Tail::kNotValid;
    }

    StreamSource &source_;
    KCDSA_KeyObject *key_;
    sys::Progress &progress_;
    HAS160_Context context_;
    // The package's size without the tail, and the size of the key's whole trailer, length field
    // included.
    uint64_t package_ = 0, expected_ = 0;
    Tail verdict_ = Tail::kNone;
};

constexpr int32_t kRestored = 1, kNotValid = 0, kNullArgument = -1, kNoKeyObject = -2,
                  kNoPublicKey = -3, kReleaseFailed = -6;

// The scan's failure decides first; tail is consulted only when the observer refused. errno is set
// for read, memory and write failures alone.
int32_t stream_result(const StreamOutcome &o, const StreamSource &source, Tail tail) {
    switch (o.scan.failure) {
    case ScanFailure::kNone:
        return kRestored;
    // A failed read without an error in the source means that the stream simply stopped too soon.
    case ScanFailure::kRead:
        if (source.failed()) {
            errno = source.error();
            return QZ_STREAM_READ_FAILED;
        }
        return QZ_STREAM_ENDED_EARLY;
    case ScanFailure::kNotPackage:
        return QZ_STREAM_NOT_PACKAGE;
    case ScanFailure::kNoMemory:
        errno = ENOMEM;
        return QZ_STREAM_NO_MEMORY;
    case ScanFailure::kStreamAmbiguous:
    case ScanFailure::kOnePass:
        return QZ_STREAM_UNREADABLE;
    // The specific causes are tested before the general one, since only a real write failure has a
    // write_error to hand on.
    case ScanFailure::kSink:
        if (o.direct)
            return QZ_STREAM_DIRECT_OUTPUT;
        if (o.exists)
            return QZ_STREAM_EXISTS;
        if (o.bad_name)
            return QZ_STREAM_BAD_NAME;
        errno = o.write_error;
        return QZ_STREAM_WRITE_FAILED;
    case ScanFailure::kObserver:
        switch (tail) {
        case Tail::kNotValid:
            return kNotValid;
        case Tail::kNotSigned:
            return QZ_STREAM_NOT_SIGNED;
        case Tail::kSigned:
            return QZ_STREAM_SIGNED;
        case Tail::kTrailing:
            return QZ_STREAM_TRAILING_BYTES;
        case Tail::kEndedEarly:
            return QZ_STREAM_ENDED_EARLY;
        // Tail::kReadFailed arrives here: the package was complete, but reading what follows it
        // failed.
        default:
            errno = source.error();
            return QZ_STREAM_READ_FAILED;
        }
    default:
        return QZ_STREAM_DAMAGED;
    }
}

// The key is loaded before the stream is read, so a key that cannot be used leaves fd unread.
// Whether source is given also decides which package is accepted: signed with it, unsigned
// without.
int32_t unpack_stream(int32_t fd, const char *output, const KeySource &source, uint32_t flags,
                      char *target, uint32_t capacity, QzProgressCallback fn, void *context) {
    // Emptied before the checks, so that an early return leaves no stale path in the caller's
    // buffer.
    if (target && capacity > 0)
        target[0] = 0;
    // Unknown flag bits are refused with the same code as a null output or a negative descriptor.
    if (fd < 0 || output == nullptr || (flags & ~QZ_STREAM_KEEP_EXISTING) != 0)
        return kNullArgument;
    signature::KeyObjectGuard key;
    if (source.given()) {
        if (key.get() == nullptr)
            return kNoKeyObject;
        if (!source.load(KCDSA_PUBLIC_KEY, key.get()))
            return kNoPublicKey;
    }
    sys::Progress progress(fn, context);
    StreamSource in(fd);
    StreamCheck check(in, source.given() ? key.get() : nullptr, progress);
    const StreamOutcome o = read_stream_package(in, output, (flags & QZ_STREAM_KEEP_EXISTING) != 0,
                                                &check, target, capacity);
    const int32_t result = stream_result(o, in, check.verdict());
    // Releasing the key may change errno, so the value belonging to result is saved across it. A
    // failed release replaces the result, even kRestored.
    const int error = errno;
    if (source.given() && !key.release())
        return kReleaseFailed;
    errno = error;
    return result;
}

// Packing tells its progress at the start and once the package is in
// place.
template <class Pack>
int16_t pack_told(const char *source, QzProgressCallback fn, void *context, Pack &&pack) {
    // The pack functions used here take no progress, so the total is added in one step on success:
    // a source of 5000 bytes goes from 0 to 5000. After a failure nothing is added. A failed
    // stat() only leaves the total unset; pack() still runs and gives the result.
    sys::Progress progress(fn, context);
    struct stat st;
    if (source != nullptr && stat(source, &st) == 0)
        progress.set_total(uint64_t(st.st_size));
    progress.flush();
    const int16_t done = pack();
    if (done == 1)
        progress.add(progress.total());
    return done;
}

} // namespace
} // namespace uipack::package

using namespace uipack::package;
using uipack::signature::key_file;
using uipack::signature::key_record;
using uipack::signature::KeySource;

extern "C" {

int32_t QzUnpackStream(int32_t fd, const char *output_path, const char *key_file_path,
                       uint32_t flags, char *written_path, uint32_t path_capacity,
                       QzProgressCallback progress, void *context) {
    return unpack_stream(fd, output_path, key_file(key_file_path), flags, written_path,
                         path_capacity, progress, context);
}

int32_t QzUnpackStreamM(int32_t fd, const char *output_path, const KCDSA_KeyData *key,
                        uint32_t flags, char *written_path, uint32_t path_capacity,
                        QzProgressCallback progress, void *context) {
    return unpack_stream(fd, output_path, key_record(key), flags, written_path, path_capacity,
                         progress, context);
}

int32_t QzVerifyStream(int32_t fd, const char *key_file_path, int32_t *size, uint64_t *signed_bytes,
                       QzProgressCallback progress, void *context) {
    uipack::sys::Progress told(progress, context);
    return uipack::signature::verify_stream(fd, key_file(key_file_path), size, signed_bytes, &told);
}

// Only a null key path selects the unsigned reader; an empty string still takes the signed one.
// The 0 passed to read_package() stands where uncompress_signed() gives the size of the attached
// signature.
int16_t QzUnpackProgress(const char *package_path, const char *output_path,
                         const char *key_file_path, QzProgressCallback progress, void *context) {
    uipack::sys::Progress told(progress, context);
    if (key_file_path != nullptr)
        return uncompress_signed(package_path, output_path, key_file(key_file_path), &told);
    ProgressObserver observer(nullptr, told);
    return read_package(package_path, output_path, 0, &observer);
}

int16_t QzPackProgress(const char *source_path, const char *package_path, const char *key_file_path,
                       QzProgressCallback progress, void *context) {
    // The lambda captures by reference, which holds because pack_told() calls it before returning.
    return pack_told(source_path, progress, context, [&]() -> int16_t {
        if (key_file_path != nullptr)
            return compress_signed(source_path, package_path, key_file(key_file_path));
        return pack_file(source_path, package_path);
    });
}

int32_t QzSignProgress(const char *path, const char *key_file_path, QzProgressCallback progress,
                       void *context) {
    uipack::sys::Progress told(progress, context);
    return uipack::signature::write_signature(path, key_file(key_file_path), &told);
}

int32_t QzResignProgress(const char *path, const char *new_key_file,
                         const char *const *old_key_files, uint32_t count, QZKeyReport *reports,
                         int32_t *which, QzProgressCallback progress, void *context) {
    // told lives on this stack frame and is passed by address, so it serves only for the length of
    // the call.
    uipack::sys::Progress told(progress, context);
    return uipack::signature::resign(path, new_key_file, old_key_files, count, reports, which,
                                     &told);
}

int32_t QzVerifyProgress(const char *path, const char *key_file_path, int32_t *size,
                         QzProgressCallback progress, void *context) {
    uipack::sys::Progress told(progress, context);
    return uipack::signature::verify_signature(path, key_file(key_file_path), size, &told);
}

} // extern "C"
