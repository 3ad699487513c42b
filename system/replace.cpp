#define _FILE_OFFSET_BITS 64

#include "system/replace.h"

#include "system/random.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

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
// Bounded single write, so that a 64-bit count never meets a 32-bit size_t
// or ssize_t and the kernel's own cap on one write is respected.
constexpr uint64_t kMaxWrite = 1u << 30;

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

// Writes a fresh unpredictable temporary name at out; false when the random
// source fails (never fall back to a guessable name).
bool fill_name(char *out) {
    static constexpr char hex[] = "0123456789abcdef";
    uint8_t r[kRandomBytes];
    if (!random_bytes(r, sizeof r))
        return false;
    memcpy(out, kPrefix, sizeof kPrefix - 1);
    out += sizeof kPrefix - 1;
    for (uint8_t b : r) {
        *out++ = hex[b >> 4];
        *out++ = hex[b & 15];
    }
    memcpy(out, kSuffix, sizeof kSuffix);
    return true;
}

// Makes the rename itself durable. The target has already been replaced when
// this runs, so a failure here cannot be reported as "target untouched".
void sync_directory(const char *target) {
    size_t n = directory_length(target);
    char *dir = nullptr;
    if (n > 0) {
        dir = static_cast<char *>(malloc(n + 1));
        if (dir == nullptr)
            return;
        memcpy(dir, target, n);
        dir[n] = '\0';
    }
    int fd = ::open(dir != nullptr ? dir : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    free(dir);
    if (fd >= 0) {
        fsync(fd);
        ::close(fd);
    }
}

} // namespace

FileReplacer::~FileReplacer() {
    abort();
}

bool FileReplacer::open(const char *target) {
    abort();
    if (target == nullptr || target[0] == '\0')
        return false;
    size_t dir_len = directory_length(target);
    if (target[dir_len] == '\0') // "dir/": no file name
        return false;
    struct stat st;
    if (lstat(target, &st) == 0 && S_ISDIR(st.st_mode))
        return false;

    // temp_ is set only once the file exists, so abort() never removes a
    // name that another process created.
    char *temp = static_cast<char *>(malloc(dir_len + kNameLength + 1));
    target_ = copy_string(target);
    if (temp == nullptr || target_ == nullptr) {
        free(temp);
        abort();
        return false;
    }
    memcpy(temp, target, dir_len);
    for (int attempt = 0; attempt < kAttempts && fill_name(temp + dir_len); ++attempt) {
        fd_ = ::open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ >= 0) {
            temp_ = temp;
            return true;
        }
        if (errno != EEXIST && errno != EINTR)
            break;
    }
    free(temp);
    abort();
    return false;
}

bool FileReplacer::write_all(const void *data, uint64_t n) {
    if (fd_ < 0)
        return false;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    while (n > 0) {
        size_t want = size_t(n < kMaxWrite ? n : kMaxWrite);
        ssize_t put = ::write(fd_, p, want);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) { // 0 would loop forever; the disk is full in practice
            abort();
            return false;
        }
        p += put;
        n -= uint64_t(put);
    }
    return true;
}

void FileReplacer::start_writeback(uint64_t offset, uint64_t length) {
#ifdef SYNC_FILE_RANGE_WRITE
    if (fd_ >= 0)
        sync_file_range(fd_, off_t(offset), off_t(length), SYNC_FILE_RANGE_WRITE);
#else
    (void)offset;
    (void)length;
#endif
}

bool FileReplacer::commit() {
    if (fd_ < 0)
        return false;
    int rc;
    do
        rc = fsync(fd_);
    while (rc != 0 && errno == EINTR);
    // A failing close can report a write error that fsync did not (NFS);
    // either way the content is not known to be on disk.
    int closed = ::close(fd_);
    fd_ = -1;
    if (rc != 0 || closed != 0 || rename(temp_, target_) != 0) {
        abort();
        return false;
    }
    free(temp_); // renamed: nothing left to remove
    temp_ = nullptr;
    sync_directory(target_);
    abort();
    return true;
}

void FileReplacer::abort() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (temp_ != nullptr) {
        unlink(temp_);
        free(temp_);
        temp_ = nullptr;
    }
    free(target_);
    target_ = nullptr;
}

int16_t replace_file(const char *target, const void *data, uint64_t n) {
    FileReplacer out;
    return out.open(target) && out.write_all(data, n) && out.commit() ? 1 : 0;
}

} // namespace uipack::sys
