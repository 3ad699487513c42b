// The exported byte-order, checksum and scrambler functions: thin calls into
// format.cpp, which the uipack tool also builds in.
#include "package/format.h"

#include <uipack/package.h>

using namespace uipack::package;

extern "C" {

// A little-endian host stores 44 43 42 41, read as "DCBA", and gets 1; big-endian gets 2, swapped
// bytes within 16-bit halves 3, any other order 0.
int32_t QzCheckEndian(void) {
    // 0x41424344 followed by a zero byte, read as text.
    unsigned char probe[5] = {0, 0, 0, 0, 0};
    const uint32_t value = 0x41424344;
    std::memcpy(probe, &value, 4);
    const char *text = reinterpret_cast<const char *>(probe);
    if (std::strcmp(text, "DCBA") == 0)
        return 1;
    if (std::strcmp(text, "ABCD") == 0)
        return 2;
    if (std::strcmp(text, "BADC") == 0)
        return 3;
    return 0;
}

// The bytes FF FF come back as -1; a 0 can be a stored zero or a null p.
int16_t QzGetLPINT16(const void *p) {
    if (!p)
        return 0;
    return int16_t(load16(static_cast<const uint8_t *>(p)));
}

uint32_t QzGetLPINT32(const void *p) {
    if (!p)
        return 0;
    return load32(static_cast<const uint8_t *>(p));
}

// Nothing is written through p: code only has to be 1 to 3, and each value gives the same
// little-endian read.
int16_t QzSetLPINT16(const void *p, int32_t code) {
    if (!p || code < 1 || code > 3)
        return 0;
    return int16_t(load16(static_cast<const uint8_t *>(p)));
}

uint32_t QzSetLPINT32(const void *p, int32_t code) {
    if (!p || code < 1 || code > 3)
        return 0;
    return load32(static_cast<const uint8_t *>(p));
}

uint32_t QzMakeCRC32Internal(const void *data, int32_t length) {
    // A negative length must stop here, since widening it to uint64_t would make it huge.
    if (!data || length <= 0)
        return 0;
    return checksum(static_cast<const uint8_t *>(data), uint64_t(length));
}

int16_t QzCryptImage(void *buffer, uint32_t length, uint16_t key, uint16_t step) {
    if (!buffer)
        return 0;
    // XOR undoes itself, so a second call with the same length, key and step restores the buffer;
    // length matters because the last byte is keyed differently.
    scramble(static_cast<uint8_t *>(buffer), length, key, step);
    return 1;
}

} // extern "C"
