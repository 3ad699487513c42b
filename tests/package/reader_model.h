// A small model of the package reader that holds the whole package and the
// whole content in memory, step by step as the format defines the reading:
// the checksum and scrambler byte by byte, one call of the exported one-shot
// inflate (its result mapping is tested on its own) into exactly data_size
// bytes. It restores to a named output file, so the output path
// rule is not part of it. The streaming reader must agree with it on every
// input, on the result and on the restored bytes (tests and the
// differential fuzz harness).
#pragma once

#include <uipack/package.h>

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace pkgmodel {

using Bytes = std::vector<uint8_t>;

constexpr char kBanner[] = "UPDATE INFORMATION PACKAGE - COMPRESSED FILE IMAGE.";

// Little-endian fields.
inline uint32_t get16(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}
inline uint32_t get32(const uint8_t *p) {
    return get16(p) | get16(p + 2) << 16;
}
inline void put16(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void put32(uint8_t *p, uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}

// The package checksum, byte by byte, over bytes given in any number of
// pieces: the first four bytes as a little-endian start, then each byte
// folded in.
struct RefChecksum {
    uint32_t h = 0;
    uint64_t n = 0; // bytes so far
    void add(const uint8_t *d, size_t len) {
        size_t i = 0;
        for (; i < len && n < 4; ++i, ++n)
            h |= uint32_t(d[i]) << (8 * n);
        if (i == len)
            return;
        if (n == 4)
            h ^= 0x515A4353;
        n += len - i;
        for (; i < len; ++i)
            h = h ^ (h << 1) ^ d[i];
    }
};
inline uint32_t ref_checksum(const uint8_t *d, size_t n) {
    RefChecksum c;
    c.add(d, n);
    return c.h;
}

// The scrambler over overlapping byte pairs.
inline void ref_scramble(uint8_t *buf, size_t n, uint16_t key, uint16_t step) {
    for (size_t i = 0; i + 1 < n; ++i) {
        uint16_t w = uint16_t((buf[i] << 8 | buf[i + 1]) ^ key);
        buf[i] = uint8_t(w >> 8);
        buf[i + 1] = uint8_t(w);
        key = uint16_t(key + step);
    }
}

struct Restored {
    int result = 0; // 1 restored, 0 failure
    Bytes content;
};

// Where the package trailer is: the first of t = F - 8, then t behind the
// length field of one, two, ... (at most 4) attached signatures whose
// length L is 40 to 52 in steps of 4, at which the entry record, unscrambled
// with that trailer's key and step, gives the payload size t leaves. The
// bytes behind the trailer, or -1 when no position fits. B is the size of
// the long-name block.
inline int64_t located_signature_size(const Bytes &f, uint64_t B) {
    const uint64_t F = f.size();
    uint64_t S = 0;
    for (int n = 0; 125 + B + S <= F; ++n) {
        const uint64_t t = F - S - 8;
        Bytes region(f.begin() + long(96 + B), f.begin() + long(t));
        ref_scramble(region.data(), region.size(), uint16_t(get16(&f[t + 6])),
                     uint16_t(get16(&f[t + 4])));
        const uint64_t payload_at = 117 + B + get16(&region[3]);
        if (payload_at < t && t - payload_at == get32(&region[13]))
            return int64_t(S);
        if (n == 4)
            break;
        const uint32_t L = get32(&f[F - S - 4]);
        if (L < 40 || L > 52 || L % 4 != 0)
            break;
        S += L + 4;
    }
    return -1;
}

// The reading of a package file (its bytes) with an attached signature of
// S bytes, to a named output file.
inline Restored read(const Bytes &file, uint64_t S) {
    Restored no;
    const uint64_t F = file.size();
    if (F == 0 || F > 0x7FFFFFFF || F < 125 + S)
        return no;
    Bytes f = file;
    if (std::memcmp(f.data(), kBanner, 52) != 0) // and the NUL after it
        return no;
    const bool ui1 = std::memcmp(&f[80], "UI.1", 4) == 0;
    if (!ui1 && std::memcmp(&f[80], "UI.2", 4) != 0)
        return no;
    uint64_t B = 0;
    if (!ui1) {
        const uint64_t L = get16(&f[96]);
        if (L == 0 || L > 32767 || 125 + L + 2 + S > F)
            return no;
        B = L + 2;
    }
    if (located_signature_size(f, B) != int64_t(S))
        return no;
    const uint64_t t = F - S - 8;
    ref_scramble(&f[96 + B], size_t(t - 96 - B), uint16_t(get16(&f[t + 6])),
                 uint16_t(get16(&f[t + 4])));
    if (ref_checksum(f.data(), size_t(t)) != get32(&f[t + 4]))
        return no;
    const uint8_t *e = &f[96 + B];
    const uint64_t payload_at = 117 + B + get16(e + 3);
    if (payload_at >= t || t - payload_at != get32(e + 13))
        return no;
    const uint32_t length = uint32_t(t - payload_at), data_size = get32(e + 17);
    const uint8_t *payload = &f[payload_at];
    if (data_size == 0 || ref_checksum(payload, length) != get32(e + 5))
        return no;
    // No stream inflates more than 1032 bytes a byte; a data_size beyond
    // that is neither met by inflating nor by a stored payload.
    if (data_size > 1032ull * length + 4096)
        return no;
    if (data_size > 0x3FFFFFFF)
        return no;
    // The stored name is the header's, and name_length must be its length;
    // it is used only through the output path rule, and with a named output
    // file only its emptiness counts.
    const uint64_t name_length =
        ui1 ? strnlen(reinterpret_cast<const char *>(&f[56]), 24) : get16(&f[96]);
    if (name_length != get16(e + 3) || name_length == 0)
        return no;
    Bytes content(data_size);
    uint32_t produced = data_size;
    const int rc = QZUnCompressLZ77(content.data(), &produced, payload, length);
    Restored yes;
    yes.result = 1;
    if (rc == Z_OK && produced == data_size &&
        ref_checksum(content.data(), data_size) == get32(e + 9)) {
        yes.content = content;
        return yes;
    }
    // Stored content: no zlib stream at all, or marked as stored.
    const bool stored = rc == Z_DATA_ERROR || get16(&f[86]) == 1;
    if (stored && length == data_size && ref_checksum(payload, length) == get32(e + 9)) {
        yes.content.assign(payload, payload + length);
        return yes;
    }
    return no;
}

} // namespace pkgmodel
