// The write loops and the file size of the descriptor owner
// (system/descriptor.h).
#include "system/descriptor.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

namespace uipack::sys {
namespace {

// Bounded single write, so that a 64-bit count never meets a 32-bit size_t
// or ssize_t and the kernel's own cap on one write is respected.
constexpr uint64_t kMaxWrite = 1u << 30;

// The one write loop: all n bytes at the descriptor's position (offset -1)
// or at offset (pwrite, the position unmoved), over short writes and EINTR.
bool put_all(int fd, const uint8_t *p, uint64_t n, int64_t offset) {
    while (n > 0) {
        const size_t want = size_t(n < kMaxWrite ? n : kMaxWrite);
        const ssize_t put = offset < 0 ? ::write(fd, p, want) : ::pwrite(fd, p, want, off_t(offset));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) { // 0 would loop forever; the disk is full in practice
            if (put == 0)
                errno = ENOSPC;
            return false;
        }
        p += put;
        n -= uint64_t(put);
        if (offset >= 0)
            offset += put;
    }
    return true;
}

} // namespace

bool write_all(int fd, const void *data, uint64_t n) {
    return put_all(fd, static_cast<const uint8_t *>(data), n, -1);
}

bool write_exactly_at(int fd, const uint8_t *data, uint64_t n, uint64_t offset) {
    return put_all(fd, data, n, int64_t(offset));
}

int64_t file_size(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0)
        return -1;
    if (S_ISREG(st.st_mode))
        return int64_t(st.st_size);
    // A device has no st_size.
    const off_t at = lseek(fd, 0, SEEK_CUR);
    const off_t end = at < 0 ? -1 : lseek(fd, 0, SEEK_END);
    if (end < 0 || lseek(fd, at, SEEK_SET) < 0)
        return -1;
    return int64_t(end);
}

} // namespace uipack::sys
