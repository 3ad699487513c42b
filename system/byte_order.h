// Byte order of the integers the library reads and writes, written once for
// every layer. Little-endian unless the name ends in _be: every field of a
// package, of a signature trailer and of the system layer's records; the
// digests' words and the KCDSA counters and octet words are big-endian.
// Any alignment, any host byte order.
#pragma once

#include <cstdint>
#include <cstring>

namespace uipack::sys {

constexpr bool kHostLittle = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

inline uint32_t load32(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return kHostLittle ? v : __builtin_bswap32(v);
}
inline uint32_t load32_be(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return kHostLittle ? __builtin_bswap32(v) : v;
}
inline uint16_t load16(const uint8_t *p) {
    return uint16_t(p[0] | p[1] << 8);
}

// The low 32 (16) bits of v.
inline void store32(uint8_t *p, uint32_t v) {
    v = kHostLittle ? v : __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}
inline void store32_be(uint8_t *p, uint32_t v) {
    v = kHostLittle ? __builtin_bswap32(v) : v;
    std::memcpy(p, &v, 4);
}
inline void store16(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

} // namespace uipack::sys
