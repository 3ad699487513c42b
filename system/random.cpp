#include "system/random.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace uipack::sys {
namespace {

// getrandom through syscall(2), so that an older C library without the
// wrapper still builds; ENOSYS sends us to /dev/urandom.
long sys_getrandom(void *buf, size_t n) {
#ifdef SYS_getrandom
    return syscall(SYS_getrandom, buf, n, 0);
#else
    errno = ENOSYS;
    return -1;
#endif
}

bool from_urandom(uint8_t *p, size_t n) {
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    while (n > 0) {
        ssize_t got = read(fd, p, n);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            close(fd);
            return false;
        }
        p += got;
        n -= size_t(got);
    }
    close(fd);
    return true;
}

} // namespace

bool random_bytes(void *out, size_t n) {
    uint8_t *p = static_cast<uint8_t *>(out);
    while (n > 0) {
        // getrandom returns at most 32 MiB per call; ask in bounded pieces.
        size_t want = n < (1u << 20) ? n : (1u << 20);
        long got = sys_getrandom(p, want);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // No system call, or a sandbox that refuses it: the device is
            // the same kernel source.
            if (errno == ENOSYS || errno == EPERM)
                return from_urandom(p, n);
            return false;
        }
        p += got;
        n -= size_t(got);
    }
    return true;
}

} // namespace uipack::sys
