// CRC-32 in portable C, eight bytes a step (slice-by-8), and the choice of
// CRC function for this CPU.
#include "digest/crc32.h"

#include "digest/md.h"

namespace uipack::digest {

namespace {

// table[k][b] is the CRC register after byte b followed by k zero bytes,
// starting from a zero register: one table lookup per byte of an 8-byte
// word, all eight independent of each other.
struct CrcTables {
    uint32_t t[8][256];
};
constexpr CrcTables make_tables() {
    CrcTables c{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t r = b;
        for (int i = 0; i < 8; ++i)
            r = (r >> 1) ^ (0xEDB88320u & (0u - (r & 1)));
        c.t[0][b] = r;
    }
    for (int k = 1; k < 8; ++k)
        for (uint32_t b = 0; b < 256; ++b)
            c.t[k][b] = (c.t[k - 1][b] >> 8) ^ c.t[0][c.t[k - 1][b] & 0xFF];
    return c;
}
alignas(64) constexpr CrcTables kTables = make_tables();
static_assert(kTables.t[0][1] == 0x77073096u && kTables.t[0][255] == 0x2D02EF8Du,
              "the table of ISO 3309 / zlib");

} // namespace

uint32_t crc32_portable(uint32_t crc, const uint8_t *p, size_t n) {
    const auto &t = kTables.t;
    uint32_t r = ~crc;
    for (; n >= 8; n -= 8, p += 8) {
        const uint32_t lo = r ^ load32<ByteOrder::little>(p), hi = load32<ByteOrder::little>(p + 4);
        r = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
            t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    }
    for (; n != 0; --n)
        r = t[0][(r ^ *p++) & 0xFF] ^ (r >> 8);
    return ~r;
}

CrcFn crc32_best() {
    // Decided on every call from the CPU probe's answer (one load).
    CrcFn f = crc32_pclmul_get();
    if (f == nullptr)
        f = crc32_arm_get();
    return f != nullptr ? f : crc32_portable;
}

} // namespace uipack::digest
