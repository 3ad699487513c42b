// Seals a mutated input as the writer would: fills in the payload checksum
// and the image checksum of an unscrambled image with its trailer, and
// scrambles the image, so that mutations reach the entry record, the payload
// and the stored name instead of stopping at the first checksum.
#pragma once

#include <uipack/package.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace uipack_fuzz {

inline uint32_t u16(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}
inline void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// How data_checksum is sealed: left as the input has it, set to the
// checksum of the payload (what a stored route needs), or set to the
// checksum of what the payload inflates to (what the inflated route needs).
enum class Content { kAsGiven, kStored, kInflated };

inline void seal(std::vector<uint8_t> &file, Content content = Content::kAsGiven) {
    const size_t size = file.size();
    if (size < 125 || size > 0x7FFFFFFF)
        return;
    uint8_t *p = file.data();
    const size_t entry = memcmp(p + 80, "UI.2", 4) == 0 ? 96 + 2 + u16(p + 96) : 96;
    const size_t t = size - 8;
    if (entry + 21 > t)
        return;
    const size_t payload = entry + 21 + u16(p + entry + 3);
    if (payload <= t) {
        const uint8_t *in = p + payload;
        const uint32_t n = uint32_t(t - payload);
        put32(p + entry + 5, QzMakeCRC32Internal(in, int32_t(n)));
        if (content == Content::kStored)
            put32(p + entry + 9, QzMakeCRC32Internal(in, int32_t(n)));
        if (content == Content::kInflated) {
            // Into the room that data_size gives, bounded for the fuzzer.
            uint32_t room = uint32_t(p[entry + 17]) | uint32_t(p[entry + 18]) << 8 |
                            uint32_t(p[entry + 19]) << 16 | uint32_t(p[entry + 20]) << 24;
            room = room < (1u << 22) ? room : (1u << 22);
            std::vector<uint8_t> out(room + 1);
            if (QZUnCompressLZ77(out.data(), &room, in, n) == 0)
                put32(p + entry + 9, QzMakeCRC32Internal(out.data(), int32_t(room)));
        }
    }
    const uint32_t sum = QzMakeCRC32Internal(p, int32_t(t));
    put32(p + t + 4, sum);
    QzCryptImage(p + entry, uint32_t(t - entry), uint16_t(sum >> 16), uint16_t(sum));
}

} // namespace uipack_fuzz
