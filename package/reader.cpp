// The package reader: one UI package in, the file it carries out.
#include "package/reader.h"

#include "digest/inner.h"
#include "package/format.h"
#include "system/block.h"
#include "system/descriptor.h"
#include "system/replace.h"

#include <uipack/package.h>
#include <uipack/system.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace uipack::package {

using sys::Block;
using sys::InputFile;

namespace {

bool is_dot_name(const char *s, uint64_t n) {
    return (n == 1 && s[0] == '.') || (n == 2 && s[0] == '.' && s[1] == '.');
}

// The length of the text after the last '/' of output, olen bytes long.
uint64_t last_component(const char *output, uint64_t olen) {
    uint64_t last = olen;
    while (last > 0 && output[last - 1] != '/')
        --last;
    return olen - last;
}

// The bytes of name up to its first zero byte.
uint64_t plain_length(const uint8_t *name, uint32_t name_length) {
    uint64_t n = 0;
    while (n < name_length && name[n] != 0)
        ++n;
    return n;
}

// Room on the output's file system for n more bytes than the file holds
// now (a new temporary file holds nothing). Checked before any content is
// written, so that a package, verified only at its end, cannot fill a device
// on the way. Targets that are no regular file, and file systems that do not
// tell, are not checked.
bool room_for(int fd, uint64_t n) {
    struct stat st;
    struct statvfs vfs;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fstatvfs(fd, &vfs) != 0)
        return true;
    const uint64_t have = uint64_t(st.st_size);
    if (n <= have)
        return true;
    // Blocks kept for root count for root only.
    const uint64_t blocks = geteuid() == 0 ? uint64_t(vfs.f_bfree) : uint64_t(vfs.f_bavail);
    const uint64_t unit = vfs.f_frsize != 0 ? uint64_t(vfs.f_frsize) : uint64_t(vfs.f_bsize);
    if (unit == 0 || blocks >= (n - have + unit - 1) / unit)
        return true;
    errno = ENOSPC; // the caller's reason: no write failed to tell it
    return false;
}

// Keeps the SHA-256 of every piece of the file that a checking pass reads,
// and lets a later pass use a piece only when it is the same. So an output
// written directly gets only bytes that the checking pass covered, even when
// the file answers the second read differently (removable media, a network
// share, another process writing it). The observer of the caller sees every
// pass as before. At 32 bytes per 1 MiB piece, the largest package (content
// of 1 GiB - 1) needs 1025 digests, 32,800 bytes; a crafted file with a
// 32-bit payload_size, refused by the checking pass, at most 128 KiB.
class PieceCheck final : public PackageObserver {
  public:
    static constexpr uint32_t kDigest = 32;
    // Files longer than this cannot hold a package: payload_size is 32 bits.
    static constexpr uint64_t kLongest = uint64_t(UINT32_MAX) + 2 * kPiece;

    // bytes <= kLongest.
    PieceCheck(PackageObserver *inner, uint64_t bytes)
        : inner_(inner), count_((bytes + kPiece - 1) / kPiece), table_(count_ * kDigest) {}
    explicit operator bool() const { return bool(table_) || count_ == 0; }
    // From now on each pass is checked against the digests kept so far.
    void verify() { verifying_ = true; }

    void begin_pass() override {
        index_ = 0;
        if (inner_)
            inner_->begin_pass();
    }
    void sized(uint64_t bytes) override {
        if (inner_)
            inner_->sized(bytes);
    }
    bool content(const uint8_t *data, uint64_t n) override {
        if (index_ >= count_)
            return false;
        uint8_t digest[kDigest];
        hash(data, n, digest);
        uint8_t *kept = table_.get() + index_ * kDigest;
        ++index_;
        if (!verifying_)
            std::memcpy(kept, digest, kDigest);
        else if (std::memcmp(kept, digest, kDigest) != 0)
            return false;
        return !inner_ || inner_->content(data, n);
    }
    void all_shown() override {
        if (inner_)
            inner_->all_shown();
    }
    bool approve() override { return !inner_ || inner_->approve(); }
    bool holds_pieces() const override { return inner_ && inner_->holds_pieces(); }
    void settle() override {
        if (inner_)
            inner_->settle();
    }

  private:
    static void hash(const uint8_t *data, uint64_t n, uint8_t digest[kDigest]) {
        const digest::BlockFn blocks = digest::sha256_blocks_best();
        SHA256_Context context;
        digest::sha256_init(&context);
        digest::sha256_update(&context, data, uint32_t(n), blocks); // n <= kPiece
        digest::sha256_final(&context, digest, blocks);
    }

    PackageObserver *inner_;
    uint64_t count_, index_ = 0;
    Block table_;
    bool verifying_ = false;
};

// The restored content goes to the output through a FileReplacer, committed
// once the scan has passed every check. The sink asks the replacer up front
// how the output will be written. An output written directly (a fifo or
// device, a file written in place or through a descriptor) would take the
// content as it comes, before the package's checks have all held, so the
// sink refuses it on the first pass (stage kFirst); the reader then checks
// the package whole on a pass that writes nothing (kChecking, where the
// sink notes the output and the package's fields) and writes on the next
// (kWriting), which must find the same output and fields.
class FileSink : public RestoreSink {
  public:
    enum Stage { kFirst, kChecking, kWriting, kStream };

    FileSink(const char *output_path, int package_fd)
        : output_path_(output_path), input_(sys::file_id(package_fd)) {}
    bool start(const PackageLayout &layout) override {
        if (layout.name_bytes == 0) {
            bad_name_ = true;
            return false;
        }
        Block path =
            output_path_for(output_path_, layout.name, layout.name_bytes, layout.kind == kUI1);
        if (!path) {
            bad_name_ = true;
            return false;
        }
        const char *target = reinterpret_cast<const char *>(path.get());
        switch (stage_) {
        case kStream:
        case kFirst: {
            if (stage_ == kStream && report_) {
                const uint64_t n = std::strlen(target);
                const uint64_t keep = n < report_capacity_ ? n : report_capacity_ - 1;
                std::memcpy(report_, target, keep);
                report_[keep] = 0;
            }
            // The plan's lookups fail for a new file; their errno is no
            // reason for anything that fails later.
            const int saved = errno;
            const sys::Method method = sys::FileReplacer::plan(target, &input_);
            errno = saved;
            if (method == sys::Method::kInPlace || method == sys::Method::kThrough) {
                direct_ = true;
                return false;
            }
            struct stat st;
            if (stage_ == kStream && keep_existing_ && lstat(target, &st) == 0) {
                exists_ = true;
                return false;
            }
            // Replaced, or refused (open() says why); an output changed
            // since the plan into one written directly is refused too.
            if (!out_.open(target, sys::Permissions::kKeep, 0, &input_, sys::Method::kReplace) ||
                !room_for(out_.fd(), layout.data_size)) {
                write_error_ = errno;
                return false;
            }
            return true;
        }
        case kChecking:
            target_ = static_cast<Block &&>(path);
            layout_ = layout;
            layout_.name = nullptr;
            return true;
        case kWriting:
            not_as_checked_ =
                !same_layout(layout, layout_) ||
                std::strcmp(target, reinterpret_cast<const char *>(target_.get())) != 0;
            if (not_as_checked_)
                return false;
            break;
        }
        return out_.open(target, sys::Permissions::kKeep, 0, &input_) &&
               room_for(out_.fd(), layout.data_size) && out_.reserve(layout.data_size);
    }
    bool direct() const { return direct_; }
    bool not_as_checked() const { return not_as_checked_; }
    bool exists() const { return exists_; }
    bool bad_name() const { return bad_name_; }
    int write_error() const { return write_error_; }
    void set_stage(Stage stage) { stage_ = stage; }
    // A stream's sink: the target is reported, may be refused when it
    // exists, and must be replaced by rename.
    void stream(bool keep_existing, char *report, uint32_t capacity) {
        stage_ = kStream;
        keep_existing_ = keep_existing;
        report_ = capacity > 0 ? report : nullptr;
        report_capacity_ = capacity;
    }
    bool write(const uint8_t *data, uint64_t n) override {
        if (!out_.write_all(data, n)) {
            write_error_ = errno;
            return false;
        }
        out_.start_writeback(offset_, n);
        offset_ += n;
        return true;
    }
    // A fifo or device written through cannot take the content back.
    bool restart() override {
        offset_ = 0;
        return out_.method() != sys::Method::kThrough && ftruncate(out_.fd(), 0) == 0 &&
               lseek(out_.fd(), 0, SEEK_SET) == 0;
    }
    bool commit() {
        if (out_.commit())
            return true;
        write_error_ = errno;
        return false;
    }

  private:
    const char *output_path_;
    sys::FileId input_;
    sys::FileReplacer out_;
    uint64_t offset_ = 0;
    Stage stage_ = kFirst;
    bool direct_ = false, not_as_checked_ = false, exists_ = false, bad_name_ = false;
    bool keep_existing_ = false;
    char *report_ = nullptr;
    uint32_t report_capacity_ = 0;
    int write_error_ = 0;
    Block target_;
    PackageLayout layout_;
};

} // namespace

bool output_takes_name(const char *output) {
    const uint64_t olen = QzkStrlen(output);
    if (olen == 0 || output[olen - 1] == '/')
        return true;
    const uint64_t last = last_component(output, olen);
    return is_dot_name(output + olen - last, last);
}

NameProblem stored_name_problem(const uint8_t *name, uint32_t name_length, bool short_name) {
    if (short_name && name_length > kShortNameSize)
        return NameProblem::kTooLong;
    const uint64_t n = plain_length(name, name_length);
    if (n == 0)
        return NameProblem::kEmpty;
    if (is_dot_name(reinterpret_cast<const char *>(name), n))
        return NameProblem::kDotName;
    if (std::memchr(name, '/', n) != nullptr)
        return NameProblem::kSlash;
    return NameProblem::kNone;
}

Block output_path_for(const char *output, const uint8_t *name, uint32_t name_length,
                      bool short_name) {
    const uint64_t olen = QzkStrlen(output);
    if (!output_takes_name(output)) {
        Block path(olen + 1);
        if (path)
            std::memcpy(path.get(), output, olen + 1);
        return path;
    }
    if (stored_name_problem(name, name_length, short_name) != NameProblem::kNone)
        return Block();
    const uint64_t n = plain_length(name, name_length);
    // A last component "." or ".." gets a '/' before the name.
    const bool add_slash = olen != 0 && output[olen - 1] != '/';
    const uint64_t name_at = olen + (add_slash ? 1 : 0);
    Block path(name_at + n + 1);
    if (!path)
        return path;
    char *p = reinterpret_cast<char *>(path.get());
    std::memcpy(p, output, olen);
    if (add_slash)
        p[olen] = '/';
    std::memcpy(p + name_at, name, n);
    p[name_at + n] = 0;
    return path;
}

int16_t read_open_package(int32_t fd, uint64_t file_size, const char *output_path,
                          int32_t signature_size, PackageObserver *observer) {
    if (fd < 0 || !output_path || signature_size < 0 || file_size == 0 ||
        file_size > kMaxPackageFile)
        return 0;
    const uint64_t S = uint64_t(signature_size);
    // The package trailer is read where locate_trailer finds it and nowhere
    // else, so that reader, queries and tool agree on every file: a package
    // signed twice, or one whose fields place the trailer elsewhere, is
    // refused here.
    const TrailerPlace place = locate_trailer(fd, file_size);
    if (!place.located || place.signature_size != S)
        return 0;
    FileSink sink(output_path, fd);
    ScanResult r = scan_package(fd, file_size, S, ScanMode::kRestore, &sink, observer);
    if (r.failure == ScanFailure::kSink && sink.direct()) {
        // Every check (and the observer's) must hold on a pass that writes
        // nothing; the pass that writes then uses only pieces of the file
        // that are the ones checked, and writes the route found, from the
        // start.
        const uint64_t bytes = file_size - (S < file_size ? S : file_size);
        if (bytes > PieceCheck::kLongest)
            return 0;
        PieceCheck pieces(observer, bytes);
        if (!pieces) {
            errno = ENOMEM;
            return 0;
        }
        sink.set_stage(FileSink::kChecking);
        const ScanResult check = scan_package(fd, file_size, S, ScanMode::kInspect, &sink, &pieces);
        if (check.failure != ScanFailure::kNone)
            return 0;
        pieces.verify();
        sink.set_stage(FileSink::kWriting);
        r = scan_package(fd, file_size, S, ScanMode::kRestore, &sink, &pieces, check.route);
        // A piece, the output or the fields not as checked: the package
        // changed between the passes, and the output may hold what came
        // before the change.
        if (r.failure == ScanFailure::kChanged ||
            (r.failure == ScanFailure::kSink && sink.not_as_checked())) {
            errno = EAGAIN;
            return 0;
        }
    }
    if (r.failure != ScanFailure::kNone)
        return 0;
    return sink.commit() ? 1 : 0;
}

StreamOutcome read_stream_package(StreamSource &source, const char *output_path, bool keep_existing,
                                  PackageObserver *observer, char *target, uint32_t capacity) {
    StreamOutcome o;
    if (target && capacity > 0)
        target[0] = 0;
    FileSink sink(output_path, source.fd());
    sink.stream(keep_existing, target, capacity);
    o.scan = scan_stream(source, ScanMode::kRestore, &sink, observer);
    o.direct = sink.direct();
    o.exists = sink.exists();
    o.bad_name = sink.bad_name();
    if (o.scan.failure == ScanFailure::kNone) {
        o.committed = sink.commit();
        if (!o.committed)
            o.scan.failure = ScanFailure::kSink;
    }
    o.write_error = sink.write_error();
    return o;
}

int16_t read_package(const char *package_path, const char *output_path, int32_t signature_size,
                     PackageObserver *observer) {
    if (!package_path || !output_path || signature_size < 0)
        return 0;
    InputFile in(package_path);
    if (!in)
        return 0;
    const int64_t file_size = sys::file_size(in.fd());
    if (file_size <= 0)
        return 0;
    return read_open_package(in.fd(), uint64_t(file_size), output_path, signature_size, observer);
}

} // namespace uipack::package

extern "C" {

int16_t QzUncompress(const char *package_path, const char *output_path) {
    return uipack::package::read_package(package_path, output_path, 0);
}

int16_t QzUnpackUI(const char *package_path, const char *output_path) {
    return uipack::package::read_package(package_path, output_path, 0);
}

} // extern "C"
