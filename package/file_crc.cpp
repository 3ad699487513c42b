// The CRC-32 of a whole file, read in large pieces through one buffer so
// that memory use does not grow with the file.
#include "digest/crc32.h"
#include "system/descriptor.h"
#include "system/file_pieces.h"

#include <uipack/package.h>

namespace uipack::package {

using sys::InputFile;

namespace {

constexpr uint32_t kCannotRead = 0xFFFFFFFFu;

uint32_t file_crc(const char *path) {
    if (!path)
        return kCannotRead;
    InputFile in(path);
    if (!in)
        return kCannotRead;
    const digest::CrcFn crc32 = digest::crc32_best();
    uint32_t crc = 0;
    if (!sys::read_pieces(in.fd(), [&](const uint8_t *p, uint32_t n) { crc = crc32(crc, p, n); }))
        return kCannotRead;
    return crc;
}

} // namespace
} // namespace uipack::package

extern "C" {

uint32_t QzMakeCRC32External(const char *path) {
    return uipack::package::file_crc(path);
}
uint32_t QzMakeCRC32(const char *path) {
    return uipack::package::file_crc(path);
}

} // extern "C"
