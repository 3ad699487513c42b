// The CRC-32 of a whole file, read in large pieces through one buffer so
// that memory use does not grow with the file.
#include "package/file_crc.h"

#include "digest/crc32.h"
#include "system/descriptor.h"
#include "system/file_pieces.h"

#include <uipack/package.h>

#include <errno.h>

namespace uipack::package {

using sys::InputFile;

int file_crc(const char *path, uint32_t *crc, bool *opened) {
    if (opened)
        *opened = false;
    if (!path)
        return EINVAL;
    InputFile in(path);
    if (!in)
        return errno != 0 ? errno : EIO;
    if (opened)
        *opened = true;
    const digest::CrcFn crc32 = digest::crc32_best();
    uint32_t sum = 0;
    if (!sys::read_pieces(in.fd(), [&](const uint8_t *p, uint32_t n) { sum = crc32(sum, p, n); }))
        return errno != 0 ? errno : EIO;
    *crc = sum;
    return 0;
}

} // namespace uipack::package

namespace {

constexpr uint32_t kCannotRead = 0xFFFFFFFFu;

uint32_t crc_or_cannot_read(const char *path) {
    uint32_t crc = 0;
    return uipack::package::file_crc(path, &crc) == 0 ? crc : kCannotRead;
}

} // namespace

extern "C" {

uint32_t QzMakeCRC32External(const char *path) {
    return crc_or_cannot_read(path);
}
uint32_t QzMakeCRC32(const char *path) {
    return crc_or_cannot_read(path);
}

} // extern "C"
