// The write loop and the file size of the descriptor owner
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

} // namespace

bool write_all(int fd, const void *data, uint64_t n) {
    const uint8_t *p = static_cast<const uint8_t *>(data);
    while (n > 0) {
        const size_t want = size_t(n < kMaxWrite ? n : kMaxWrite);
        const ssize_t put = ::write(fd, p, want);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) { // 0 would loop forever; the disk is full in practice
            if (put == 0)
                errno = ENOSPC;
            return false;
        }
        p += put;
        n -= uint64_t(put);
    }
    return true;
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
