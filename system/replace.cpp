#define _FILE_OFFSET_BITS 64
#ifndef _GNU_SOURCE
#define _GNU_SOURCE // O_TMPFILE, sync_file_range
#endif

#include "system/replace.h"

#include "system/descriptor.h"
#include "system/random.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace uipack::sys {
namespace {

// ".uipack-" + 16 hex digits + ".tmp": a fixed-length name, so a target name
// of up to 255 characters still leaves a valid temporary name beside it.
constexpr char kPrefix[] = ".uipack-";
constexpr char kSuffix[] = ".tmp";
constexpr size_t kRandomBytes = 8;
constexpr size_t kNameLength = sizeof kPrefix - 1 + 2 * kRandomBytes + sizeof kSuffix - 1;
// EEXIST on a fresh 64-bit random name means someone else is racing us with
// the same names; give up after a few draws rather than loop.
constexpr int kAttempts = 16;
constexpr mode_t kPrivateBits = 0600;

// Keeps errno across clean-up calls, so that a caller's failure reason is
// the one that made the operation fail.
struct SavedErrno {
    int value = errno;
    ~SavedErrno() { errno = value; }
};

char *copy_string(const char *s) {
    size_t n = strlen(s);
    char *p = static_cast<char *>(malloc(n + 1));
    if (p != nullptr)
        memcpy(p, s, n + 1);
    return p;
}

// Length of the directory part of path, the final '/' included (0 for a bare
// name, which lives in the working directory).
size_t directory_length(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash == nullptr ? 0 : size_t(slash - path) + 1;
}

// The directory part of path as a string of its own ("." for a bare name);
// null when out of memory.
char *directory_of(const char *path) {
    size_t n = directory_length(path);
    if (n == 0)
        return copy_string(".");
    char *dir = static_cast<char *>(malloc(n + 1));
    if (dir != nullptr) {
        memcpy(dir, path, n);
        dir[n] = '\0';
    }
    return dir;
}

// Path of a fresh temporary name beside path (heap); null when out of
// memory or when the random source fails (never fall back to a guessable
// name).
char *temporary_name(const char *path) {
    static constexpr char hex[] = "0123456789abcdef";
    size_t dir_len = directory_length(path);
    char *temp = static_cast<char *>(malloc(dir_len + kNameLength + 1));
    uint8_t r[kRandomBytes];
    if (temp == nullptr || !random_bytes(r, sizeof r)) {
        free(temp);
        errno = ENOMEM;
        return nullptr;
    }
    memcpy(temp, path, dir_len);
    char *out = temp + dir_len;
    memcpy(out, kPrefix, sizeof kPrefix - 1);
    out += sizeof kPrefix - 1;
    for (uint8_t b : r) {
        *out++ = hex[b >> 4];
        *out++ = hex[b & 15];
    }
    memcpy(out, kSuffix, sizeof kSuffix);
    return temp;
}

bool make_blocking(int fd) {
    int status = fcntl(fd, F_GETFL);
    return status >= 0 && fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == 0;
}

void close_quietly(int &fd) {
    if (fd >= 0) {
        SavedErrno keep;
        ::close(fd);
        fd = -1;
    }
}

// Makes the rename itself durable. The target has already been replaced when
// this runs, so a failure here cannot be reported as "target untouched".
void sync_directory(const char *target) {
    SavedErrno keep;
    char *dir = directory_of(target);
    if (dir == nullptr)
        return;
    int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    free(dir);
    if (fd >= 0) {
        fsync(fd);
        ::close(fd);
    }
}

constexpr int kNoDescriptor = -1; // no descriptor's link on the way
constexpr int kOtherProcess = -2; // another process's descriptor

// The number of the descriptor of this process whose link path leads
// through (/dev/stdout is /proc/self/fd/1), kOtherProcess for another
// process's, or kNoDescriptor.
int descriptor_behind(const char *path) {
    char at[PATH_MAX], next[PATH_MAX];
    size_t n = strlen(path);
    if (n >= sizeof at)
        return kNoDescriptor;
    memcpy(at, path, n + 1);
    for (int hop = 0; hop < 40; ++hop) { // the kernel's own limit on links in a row
        const char *number = nullptr;
        if (strncmp(at, "/dev/fd/", 8) == 0) {
            number = at + 8;
        } else if (strncmp(at, "/proc/self/fd/", 14) == 0) {
            number = at + 14;
        } else if (strncmp(at, "/proc/", 6) == 0 && strstr(at + 6, "/fd/") != nullptr) {
            char own[32];
            int n = snprintf(own, sizeof own, "/proc/%ld/fd/", long(getpid()));
            if (strncmp(at, own, size_t(n)) != 0)
                return kOtherProcess;
            number = at + n;
        }
        if (number != nullptr) {
            char *end = nullptr;
            long fd = strtol(number, &end, 10);
            return end != number && *end == '\0' && fd >= 0 && fd <= INT_MAX ? int(fd)
                                                                             : kOtherProcess;
        }
        struct stat st;
        if (lstat(at, &st) != 0 || !S_ISLNK(st.st_mode))
            return kNoDescriptor;
        ssize_t got = readlink(at, next, sizeof next - 1);
        if (got < 0)
            return kNoDescriptor;
        next[got] = '\0';
        // A relative link counts from the directory of the link itself.
        size_t dir = next[0] == '/' ? 0 : directory_length(at);
        if (dir + size_t(got) >= sizeof at)
            return kNoDescriptor;
        memmove(at + dir, next, size_t(got) + 1);
    }
    return kNoDescriptor;
}

// Whether this process's descriptor own is open for writing on the file st
// describes.
bool writes_to(int own, const struct stat &st) {
    int flags = fcntl(own, F_GETFL);
    struct stat same;
    return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY && fstat(own, &same) == 0 &&
           same.st_dev == st.st_dev && same.st_ino == st.st_ino;
}

// Whether /proc/self/fd can be reached, asked once per process: /proc is
// mounted or not for the life of a program in practice. 0 not yet asked,
// 1 yes, 2 no; a race only asks twice.
std::atomic<int> proc_fd_state{0};

bool proc_fd_available() {
    int state = proc_fd_state.load(std::memory_order_relaxed);
    if (state == 0) {
        SavedErrno keep;
        state = access("/proc/self/fd", X_OK) == 0 ? 1 : 2;
        proc_fd_state.store(state, std::memory_order_relaxed);
    }
    return state == 1;
}

// Whether n bytes from offset 0 stay within the process's file-size limit:
// a write past it would raise SIGXFSZ and fail part way.
bool within_size_limit(uint64_t n) {
    struct rlimit limit;
    return getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
           n <= uint64_t(limit.rlim_cur);
}

// Whether the file system of fd has the blocks to grow the file it holds to
// n bytes: the check where blocks cannot be reserved. Another writer can
// still take them in between.
bool free_space_for(int fd, uint64_t n) {
    struct stat st;
    struct statvfs vfs;
    if (fstat(fd, &st) != 0 || fstatvfs(fd, &vfs) != 0)
        return true; // nothing to tell: the writes will
    const uint64_t have = uint64_t(st.st_size);
    // Blocks kept for root count for root only.
    const uint64_t blocks = geteuid() == 0 ? uint64_t(vfs.f_bfree) : uint64_t(vfs.f_bavail);
    const uint64_t unit = vfs.f_frsize != 0 ? uint64_t(vfs.f_frsize) : uint64_t(vfs.f_bsize);
    if (n <= have || unit == 0 || blocks >= (n - have + unit - 1) / unit)
        return true;
    errno = ENOSPC;
    return false;
}

bool is_permission_error(int e) {
    return e == EACCES || e == EPERM;
}

// Whether the directory of path (the file's own, links resolved) takes a
// new file: the test that creating the new file beside it would pass.
// errno tells why not.
bool directory_takes_new_file(const char *path) {
    char *dir = directory_of(path);
    if (dir == nullptr) {
        errno = ENOMEM;
        return false;
    }
    const bool ok = faccessat(AT_FDCWD, dir, W_OK | X_OK, AT_EACCESS) == 0;
    SavedErrno keep;
    free(dir);
    return ok;
}

// How a target is written, found from what its path names now by looking
// only (stat, access, readlink): the one decision behind plan() and open().
struct Decision {
    Method method = Method::kNone;
    bool exists = false;  // st describes the file there
    struct stat st = {};  // the existing target
    int share = -1;       // our own descriptor to write through (kThrough)
    char *path = nullptr; // kReplace: the path of the file to replace (heap)
    Decision() = default;
    Decision(const Decision &) = delete;
    Decision &operator=(const Decision &) = delete;
    ~Decision() { free(path); }
};

bool same_file(const struct stat &a, const FileId *b) {
    return b != nullptr && b->known && uint64_t(a.st_dev) == b->device &&
           uint64_t(a.st_ino) == b->inode;
}

bool decide_method(const char *target, Decision &d);

// The decision, with the same-file rule: written in place or through, an
// input that is the target itself would be emptied or overwritten while it
// is still being read.
bool decide(const char *target, Decision &d, const FileId *input) {
    if (!decide_method(target, d))
        return false;
    if (d.method != Method::kReplace && same_file(d.st, input)) {
        d.method = Method::kNone;
        errno = EINVAL;
        return false;
    }
    return true;
}

bool decide_method(const char *target, Decision &d) {
    if (target == nullptr || target[0] == '\0') {
        errno = ENOENT;
        return false;
    }
    if (target[strlen(target) - 1] == '/') { // "dir/": no file name
        errno = EISDIR;
        return false;
    }
    struct stat &st = d.st;
    if (stat(target, &st) != 0) {
        struct stat link;
        if (errno != ENOENT)
            return false;
        if (lstat(target, &link) == 0 && S_ISLNK(link.st_mode)) {
            errno = ENOENT; // a dangling link: nothing is created through it
            return false;
        }
        d.path = copy_string(target);
        if (d.path == nullptr) {
            errno = ENOMEM;
            return false;
        }
        if (!directory_takes_new_file(d.path))
            return false;
        d.method = Method::kReplace;
        return true;
    }
    d.exists = true;
    if (!S_ISREG(st.st_mode)) {
        // Only a fifo or a device opens for writing without being regular.
        if (!S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode) && !S_ISBLK(st.st_mode)) {
            errno = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
            return false;
        }
        if (faccessat(AT_FDCWD, target, W_OK, AT_EACCESS) != 0)
            return false;
        d.method = Method::kThrough;
        return true;
    }
    // A running program refuses writers but may be replaced by a rename.
    const bool busy = faccessat(AT_FDCWD, target, W_OK, AT_EACCESS) != 0;
    if (busy && errno != ETXTBSY)
        return false;

    // A regular file reached through a descriptor's link is the file that
    // descriptor has open, and its owner goes on writing into it: it is not
    // swapped for a new file. Our own descriptor is written through, at its
    // position, as a shell's redirection to /dev/stdout does; another
    // process's, or an open file without a name left, in place.
    struct stat link;
    const bool is_link = lstat(target, &link) == 0 && S_ISLNK(link.st_mode);
    const int behind = !busy && (is_link || strncmp(target, "/proc/", 6) == 0 ||
                                 strncmp(target, "/dev/fd/", 8) == 0)
                           ? descriptor_behind(target)
                           : kNoDescriptor;
    if (behind >= 0 && writes_to(behind, st)) {
        d.share = behind;
        d.method = Method::kThrough;
        return true;
    }
    if (!busy && (st.st_nlink == 0 || behind != kNoDescriptor)) {
        d.method = Method::kInPlace;
        return true;
    }

    // The file to replace is the one just examined. A link is resolved to
    // its end once, and that name must still be the same file.
    if (is_link) {
        d.path = realpath(target, nullptr);
        struct stat again;
        if (d.path != nullptr &&
            (stat(d.path, &again) != 0 || again.st_dev != st.st_dev || again.st_ino != st.st_ino)) {
            errno = EAGAIN; // changed under us
            return false;
        }
    } else {
        d.path = copy_string(target);
        if (d.path == nullptr)
            errno = ENOMEM;
    }
    if (d.path == nullptr)
        return false;
    if (directory_takes_new_file(d.path)) {
        d.method = Method::kReplace;
        return true;
    }
    if (busy || !is_permission_error(errno))
        return false;
    d.method = Method::kInPlace;
    return true;
}

} // namespace

FileId file_id(int fd) {
    SavedErrno keep;
    FileId id;
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0) {
        id.known = true;
        id.device = uint64_t(st.st_dev);
        id.inode = uint64_t(st.st_ino);
    }
    return id;
}

FileReplacer::~FileReplacer() {
    abort();
}

Method FileReplacer::plan(const char *target, const FileId *input) {
    Decision d;
    return decide(target, d, input) ? d.method : Method::kNone;
}

bool FileReplacer::open(const char *target, Permissions permissions, uint32_t given_bits,
                        const FileId *input, Method only) {
    abort();
    Decision d;
    if (!decide(target, d, input))
        return false;
    if (only != Method::kNone && d.method != only) {
        errno = EAGAIN;
        return false;
    }
    permissions_ = permissions;
    old_mode_ = given_bits & 07777;
    if (d.method == Method::kReplace) {
        target_ = d.path;
        d.path = nullptr;
        if (d.exists) {
            had_old_ = true;
            if (permissions_ != Permissions::kGiven)
                old_mode_ = uint32_t(d.st.st_mode & 07777);
            old_uid_ = uint32_t(d.st.st_uid);
            old_gid_ = uint32_t(d.st.st_gid);
        }
        if (open_new(target_))
            return true;
        abort();
        return false;
    }

    // The file opened must be the one the decision was made on.
    // O_NONBLOCK keeps a fifo without a reader from blocking the caller.
    int fd = d.share >= 0 ? fcntl(d.share, F_DUPFD_CLOEXEC, 0)
                          : ::open(target, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat now;
    if (fd < 0)
        return false;
    if (fstat(fd, &now) != 0) {
        close_quietly(fd);
        return false;
    }
    if (now.st_dev != d.st.st_dev || now.st_ino != d.st.st_ino ||
        (now.st_mode & S_IFMT) != (d.st.st_mode & S_IFMT)) {
        close_quietly(fd);
        errno = EAGAIN; // changed under us
        return false;
    }
    if (d.method == Method::kInPlace) {
        old_fd_ = fd;
        if (write_in_place())
            return true;
        abort();
        return false;
    }
    if (d.share < 0 && !make_blocking(fd)) {
        close_quietly(fd);
        return false;
    }
    fd_ = fd;
    method_ = Method::kThrough;
    return true;
}

// The bits a new file is created with, before the umask.
mode_t FileReplacer::creation_bits() const {
    return permissions_ == Permissions::kShared ? 0666 : kPrivateBits;
}

// Creates the new file beside path.
bool FileReplacer::open_new(const char *path) {
    int e = 0;
    bool try_named = true;
#ifdef O_TMPFILE
    char *dir = directory_of(path);
    if (dir == nullptr) {
        errno = ENOMEM;
        return false;
    }
    // The unnamed file is named at commit through /proc/self/fd, the one way
    // an unprivileged process can link it; without /proc a named file is
    // used from the start.
    if (proc_fd_available()) {
        fd_ = ::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, creation_bits());
        e = errno;
        unnamed_ = fd_ >= 0;
        // Only a file system or kernel without O_TMPFILE sends us on to a
        // named file; any other answer (EACCES, EROFS, ENOENT...) came from
        // the directory and would come again.
        try_named = fd_ < 0 && (e == EOPNOTSUPP || e == EISDIR || e == EINVAL);
    }
    free(dir);
#endif
    for (int attempt = 0; try_named && attempt < kAttempts; ++attempt) {
        char *temp = temporary_name(path);
        if (temp == nullptr)
            return false;
        fd_ = ::open(temp, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, creation_bits());
        e = errno;
        if (fd_ >= 0) {
            temp_ = temp; // only once it exists: abort() never removes others' files
            break;
        }
        free(temp);
        if (e != EEXIST && e != EINTR)
            break;
    }
    if (fd_ >= 0) {
        method_ = Method::kReplace;
        // The umask may have taken owner bits away; a private file is 0600
        // exactly before its first byte.
        if (permissions_ == Permissions::kPrivate && fchmod(fd_, kPrivateBits) != 0)
            return false;
        return true;
    }
    errno = e;
    return false;
}

// Takes the old file, open for writing in old_fd_, as the one written. Its
// content stays until it is written over, and its end is cut at commit().
bool FileReplacer::write_in_place() {
    if ((permissions_ == Permissions::kPrivate && fchmod(old_fd_, kPrivateBits) != 0) ||
        !make_blocking(old_fd_))
        return false;
    fd_ = old_fd_;
    old_fd_ = -1;
    method_ = Method::kInPlace;
    return true;
}

// The permission bits, owner and group that the policy gives the new file,
// set before it gets its name. chown before chmod: chown clears the
// set-user-ID and set-group-ID bits.
bool FileReplacer::set_bits() {
    if (permissions_ == Permissions::kGiven)
        return fchmod(fd_, mode_t(old_mode_)) == 0;
    if (!had_old_)
        return true;
    struct stat now;
    if (fstat(fd_, &now) != 0)
        return false;
    bool owner = now.st_uid == uid_t(old_uid_), group = now.st_gid == gid_t(old_gid_);
    if (!owner || !group) {
        if (fchown(fd_, uid_t(old_uid_), gid_t(old_gid_)) == 0)
            owner = group = true;
        else if (!group && fchown(fd_, uid_t(-1), gid_t(old_gid_)) == 0)
            group = true;
    }
    if (permissions_ == Permissions::kPrivate)
        return true; // already exactly 0600
    mode_t mode = mode_t(old_mode_);
    if (!owner)
        mode &= ~mode_t(S_ISUID);
    if (!group) // the file is in our group now: that group gets what others get
        mode = (mode & ~mode_t(S_ISGID | 0070)) | ((mode & 07) << 3);
    return fchmod(fd_, mode) == 0;
}

// Names the complete unnamed file: directly as the target when there was
// none (a kill then leaves nothing at all), else under a temporary name that
// the rename in commit() moves over the target.
bool FileReplacer::give_name() {
#ifdef O_TMPFILE
    char self[32];
    snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
    if (!had_old_) {
        if (linkat(AT_FDCWD, self, AT_FDCWD, target_, AT_SYMLINK_FOLLOW) == 0) {
            unnamed_ = false;
            return true;
        }
        if (errno != EEXIST) // someone created the target meanwhile: replace it
            return false;
    }
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        char *temp = temporary_name(target_);
        if (temp == nullptr)
            return false;
        if (linkat(AT_FDCWD, self, AT_FDCWD, temp, AT_SYMLINK_FOLLOW) == 0) {
            temp_ = temp;
            unnamed_ = false;
            return true;
        }
        int e = errno;
        free(temp);
        if (e != EEXIST) {
            errno = e;
            return false;
        }
    }
    errno = EEXIST;
#endif
    return false;
}

bool FileReplacer::write_all(const void *data, uint64_t n) {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    if (sys::write_all(fd_, data, n))
        return true;
    abort();
    return false;
}

bool FileReplacer::reserve(uint64_t n) {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    if (method_ != Method::kInPlace || n == 0)
        return true;
    // The limit is checked here: the reservation below is not held to it.
    if (n > uint64_t(INT64_MAX) || !within_size_limit(n)) {
        abort();
        errno = EFBIG;
        return false;
    }
    int rc;
    do
        rc = fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, off_t(n));
    while (rc != 0 && errno == EINTR);
    if (rc == 0 || ((errno == EOPNOTSUPP || errno == ENOSYS) && free_space_for(fd_, n)))
        return true;
    abort();
    return false;
}

void FileReplacer::start_writeback(uint64_t offset, uint64_t length) {
#ifdef SYNC_FILE_RANGE_WRITE
    if (fd_ >= 0 && method_ != Method::kThrough) {
        SavedErrno keep;
        sync_file_range(fd_, off_t(offset), off_t(length), SYNC_FILE_RANGE_WRITE);
    }
#else
    (void)offset;
    (void)length;
#endif
}

bool FileReplacer::flush() {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    int rc;
    do
        rc = fsync(fd_);
    while (rc != 0 && errno == EINTR);
    // Pipes and character devices have nothing to flush and say so.
    return rc == 0 || (method_ == Method::kThrough && (errno == EINVAL || errno == EROFS));
}

bool FileReplacer::commit() {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    if (method_ == Method::kReplace && !set_bits()) {
        abort();
        return false;
    }
    // In place, what is left of the old content past the new one goes.
    if (method_ == Method::kInPlace) {
        const off_t end = lseek(fd_, 0, SEEK_CUR);
        if (end < 0 || ftruncate(fd_, end) != 0) {
            abort();
            return false;
        }
    }
    if (!flush() || (unnamed_ && !give_name())) {
        abort();
        return false;
    }
    // A failing close can report a write error that fsync did not (NFS);
    // either way the content is not known to be on disk.
    int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0) {
        if (method_ == Method::kReplace && temp_ == nullptr && !had_old_) {
            SavedErrno keep;
            unlink(target_); // linked directly as the target above
        }
        abort();
        return false;
    }
    if (method_ == Method::kReplace) {
        if (temp_ != nullptr && rename(temp_, target_) != 0) {
            abort();
            return false;
        }
        free(temp_); // renamed: nothing left to remove
        temp_ = nullptr;
        sync_directory(target_);
    }
    abort();
    return true;
}

void FileReplacer::abort() {
    SavedErrno keep;
    close_quietly(fd_);
    close_quietly(old_fd_);
    if (temp_ != nullptr) {
        unlink(temp_);
        free(temp_);
        temp_ = nullptr;
    }
    free(target_);
    target_ = nullptr;
    method_ = Method::kNone;
    permissions_ = Permissions::kKeep;
    unnamed_ = false;
    had_old_ = false;
    old_mode_ = old_uid_ = old_gid_ = 0;
}

int16_t replace_file(const char *target, const void *data, uint64_t n, Permissions permissions,
                     const FileId *input) {
    FileReplacer out;
    return out.open(target, permissions, 0, input) && out.reserve(n) && out.write_all(data, n) &&
                   out.commit()
               ? 1
               : 0;
}

} // namespace uipack::sys
