/*
 * Feeds the pieces read from a descriptor into one HAS-160 context and writes the digest only once
 * the whole read has succeeded.
 */
#include "signature/file_digest.h"

#include "digest/inner.h"

#include <fcntl.h>

namespace uipack::signature {

bool digest_file(int fd, uint64_t limit, uint8_t digest[20], sys::Progress *progress) {
    // Only a hint for read-ahead: a failure, as on a pipe, is ignored because the digest does not
    // depend on it.
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    HAS160_Context context;
    digest::has160_init(&context);
    if (!sys::read_pieces(
            fd,
            [&](const uint8_t *p, uint32_t n) {
                digest::has160_update(&context, p, n);
                if (progress)
                    progress->add(n);
            },
            limit))
        return false;
    // A failed read has already returned, leaving digest untouched and progress unflushed.
    if (progress)
        progress->flush();
    digest::has160_final(&context, digest);
    return true;
}

} // namespace uipack::signature
