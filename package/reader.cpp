// The package reader: one UI package in, the file it carries out.
#include "package/reader.h"

#include "package/format.h"
#include "package/io.h"
#include "system/replace.h"

#include <uipack/package.h>
#include <uipack/system.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace uipack::package {
namespace {

bool is_dot_name(const char *s, uint64_t n) {
    return (n == 1 && s[0] == '.') || (n == 2 && s[0] == '.' && s[1] == '.');
}

// The output path rule. The stored name is used as the last component when
// the output path is empty, ends with '/', or ends in "." or ".."; it must
// then be a plain file name. The bytes up to its first zero byte are what
// becomes the path, so that is the part that is checked. Returns the path in
// a new block, or an empty block on failure.
Block output_path_for(const char *output, const uint8_t *name, uint32_t name_length,
                      bool short_name) {
    const uint64_t olen = QzkStrlen(output);
    bool use_name = olen == 0 || output[olen - 1] == '/';
    bool add_slash = false;
    if (!use_name) {
        uint64_t last = olen; // the text after the last '/'
        while (last > 0 && output[last - 1] != '/')
            --last;
        add_slash = use_name = is_dot_name(output + last, olen - last);
    }
    if (!use_name) {
        Block path(olen + 1);
        if (path)
            std::memcpy(path.get(), output, olen + 1);
        return path;
    }
    if (short_name && name_length > kShortNameSize)
        return Block();
    uint64_t n = 0;
    while (n < name_length && name[n] != 0)
        ++n;
    const char *plain = reinterpret_cast<const char *>(name);
    if (n == 0 || is_dot_name(plain, n) || std::memchr(name, '/', n) != nullptr)
        return Block();
    const uint64_t name_at = olen + (add_slash ? 1 : 0);
    Block path(name_at + n + 1);
    if (!path)
        return path;
    char *p = reinterpret_cast<char *>(path.get());
    std::memcpy(p, output, olen);
    p[olen] = '/'; // overwritten by the name unless add_slash
    std::memcpy(p + name_at, name, n);
    p[name_at + n] = 0;
    return path;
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

bool names_a_descriptor(const char *path) {
    return std::strncmp(path, "/dev/", 5) == 0 || std::strncmp(path, "/proc/", 6) == 0;
}

// Whether the output would be written directly, rather than as a new file
// renamed over it at the end: a fifo or device, a file reached through a
// descriptor's name (/dev/stdout), a file whose directory takes no new file
// (written in place). Content streamed there before the package's checks
// have all held would reach the target even when the package then fails. The
// answer errs towards yes: a yes only costs a pass that writes nothing.
bool written_directly(const char *path) {
    struct stat st;
    if (stat(path, &st) != 0)
        return false; // a new file, or one the replacer refuses
    if (!S_ISREG(st.st_mode) || names_a_descriptor(path))
        return true;
    char link[16];
    const ssize_t n = readlink(path, link, sizeof link - 1);
    if (n > 0) {
        link[n] = 0;
        if (names_a_descriptor(link))
            return true;
    }
    char *real = realpath(path, nullptr);
    if (real == nullptr)
        return true;
    char *slash = std::strrchr(real, '/');
    if (slash == real)
        slash[1] = 0; // a file in the root directory
    else
        *slash = 0;
    const bool takes_new_files = faccessat(AT_FDCWD, real, W_OK | X_OK, AT_EACCESS) == 0;
    free(real);
    return !takes_new_files;
}

// The restored content goes into a new file beside the output, committed by
// read_package once the scan has passed every check. An output that would
// be written directly is refused at start until the package has been
// checked whole (check_first() then answers true).
class FileSink : public RestoreSink {
  public:
    explicit FileSink(const char *output_path) : output_path_(output_path) {}
    bool start(const PackageLayout &layout) override {
        if (layout.name_bytes == 0)
            return false;
        Block path =
            output_path_for(output_path_, layout.name, layout.name_bytes, layout.kind == kUI1);
        if (!path)
            return false;
        const char *target = reinterpret_cast<const char *>(path.get());
        // The probe's lookups fail for a new file; their errno is no reason
        // for anything that fails later.
        const int saved = errno;
        const bool direct = !checked_ && written_directly(target);
        errno = saved;
        if (direct) {
            check_first_ = true;
            return false;
        }
        return out_.open(target) && room_for(out_.fd(), layout.data_size);
    }
    bool check_first() const { return check_first_ && !checked_; }
    void checked() { checked_ = true; }
    bool write(const uint8_t *data, uint64_t n) override {
        if (!out_.write_all(data, n))
            return false;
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
    bool commit() { return out_.commit(); }

  private:
    const char *output_path_;
    sys::FileReplacer out_;
    uint64_t offset_ = 0;
    bool check_first_ = false, checked_ = false;
};

} // namespace

int16_t read_open_package(int32_t fd, uint64_t file_size, const char *output_path,
                          int32_t signature_size, PackageObserver *observer) {
    if (fd < 0 || !output_path || signature_size < 0 || file_size == 0)
        return 0;
    const uint64_t S = uint64_t(signature_size);
    // The package trailer is read where locate_trailer finds it and nowhere
    // else, so that reader, queries and tool agree on every file: a package
    // signed twice, or one whose fields place the trailer elsewhere, is
    // refused here.
    const TrailerPlace place = locate_trailer(fd, file_size);
    if (!place.located || place.signature_size != S)
        return 0;
    FileSink sink(output_path);
    ScanResult r = scan_package(fd, file_size, S, ScanMode::kRestore, &sink, observer);
    if (r.failure == ScanFailure::kSink && sink.check_first()) {
        // The output takes content as it comes: every check (and the
        // observer's) must hold on a pass that writes nothing, and again on
        // the pass that writes.
        if (scan_package(fd, file_size, S, ScanMode::kInspect, nullptr, observer).failure !=
            ScanFailure::kNone)
            return 0;
        sink.checked();
        r = scan_package(fd, file_size, S, ScanMode::kRestore, &sink, observer);
    }
    if (r.failure != ScanFailure::kNone)
        return 0;
    return sink.commit() ? 1 : 0;
}

int16_t read_package(const char *package_path, const char *output_path, int32_t signature_size,
                     PackageObserver *observer) {
    if (!package_path || !output_path || signature_size < 0)
        return 0;
    InputFile in(package_path);
    if (!in)
        return 0;
    const int32_t file_size = in.length();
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
