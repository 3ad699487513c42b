#include "signature/trailer.h"

#include "system/byte_order.h"
#include "system/descriptor.h"

#include <uipack/signature.h>
#include <uipack/system.h>

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace uipack::signature {

using sys::file_size;
using sys::InputFile;
using sys::OpenFile;
using sys::read_at;

namespace {

// Results of the two size readers. -2, the file reader's code for an unknown
// host byte order, is never returned: the field is read the same on every
// host.
enum FileSize : int32_t {
    kFileNullPath = -1,
    kFileNotOpened = -3,
    kFileTooShort = -4,
    kFileNotRead = -5,
    kFileNegative = -6
};
enum MemSize : int32_t { kMemBadBuffer = -1, kMemNegative = -2 };

} // namespace

int64_t attached_size(const uint8_t field[kLengthField]) {
    const int32_t L = int32_t(sys::load32(field));
    // L + 4 must itself be a 32-bit size: a length that is not is no size.
    if (L < 0 || L > INT32_MAX - int32_t(kLengthField))
        return -1;
    return int64_t(L) + kLengthField;
}

bool read_trailer(int fd, uint64_t size, Trailer &trailer) {
    if (size < kLengthField)
        return false;
    uint8_t field[kLengthField];
    if (read_at(fd, field, kLengthField, size - kLengthField) != kLengthField)
        return false;
    if (attached_size(field) < 0)
        return false;
    const int32_t L = int32_t(sys::load32(field));
    const int64_t P = int64_t(size) - kLengthField - int64_t(L);
    if (P < 0)
        return false;
    std::memset(trailer.signature, 0, sizeof trailer.signature);
    if (read_at(fd, trailer.signature, kSignatureCapacity, uint64_t(P)) < 0)
        return false;
    trailer.content = uint64_t(P);
    trailer.length = L;
    return true;
}

uint32_t format_trailer(uint8_t out[kMaxTrailer], const uint8_t *signature, uint32_t length) {
    if (length > kSignatureCapacity)
        return 0;
    std::memcpy(out, signature, length);
    sys::store32(out + length, length);
    return length + kLengthField;
}

bool append_trailer(const char *path, const uint8_t *signature, uint32_t length) {
    uint8_t trailer[kMaxTrailer];
    const uint32_t n = format_trailer(trailer, signature, length);
    if (n == 0)
        return false;
    OpenFile file(path, QZK_OPEN_READWRITE);
    if (!file)
        return false;
    const off_t end = lseek(file.fd(), 0, SEEK_END);
    if (end < 0)
        return false;
    if (sys::write_all(file.fd(), trailer, n))
        return true;
    // Part of the trailer may be on the file: cut it off again, so that the
    // content keeps its length and can be signed once more.
    const int saved = errno;
    while (ftruncate(file.fd(), end) != 0 && errno == EINTR) {
    }
    errno = saved;
    return false;
}

} // namespace uipack::signature

using namespace uipack::signature;

extern "C" {

int32_t QZGetSizeAttachedSigFile(const char *path) {
    if (path == nullptr)
        return kFileNullPath;
    InputFile file(path);
    if (!file)
        return kFileNotOpened;
    const int64_t size = file_size(file.fd());
    // A file_size of -1 ends here too, so an unknown size and a file under 4 bytes share this
    // code.
    if (size < int64_t(kLengthField))
        return kFileTooShort;
    uint8_t field[kLengthField];
    if (read_at(file.fd(), field, kLengthField, uint64_t(size) - kLengthField) != kLengthField)
        return kFileNotRead;
    const int64_t n = attached_size(field);
    return n < 0 ? kFileNegative : int32_t(n);
}

int32_t QZGetSizeAttachedSigMem(const void *buffer, uint32_t length) {
    if (buffer == nullptr || length < kLengthField)
        return kMemBadBuffer;
    const int64_t n = attached_size(static_cast<const uint8_t *>(buffer) + length - kLengthField);
    return n < 0 ? kMemNegative : int32_t(n);
}

} // extern "C"
