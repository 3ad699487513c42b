// Byte order, the package checksum and the scrambler.
#include "package/format.h"

#include "package/io.h"

namespace uipack::package {
namespace {

constexpr uint32_t kChecksumMagic = 0x515A4353; // "SCZQ" read little-endian

inline uint64_t load64(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// v * (1+x)^e mod x^32. (1+x)^e is the product of (1 + x^(2^i)) over the set
// bits i of e, and multiplying by 1 + x^s is v ^ (v << s).
inline uint32_t times_power(uint32_t v, uint32_t e) {
    if (e & 1)
        v ^= v << 1;
    if (e & 2)
        v ^= v << 2;
    if (e & 4)
        v ^= v << 4;
    if (e & 8)
        v ^= v << 8;
    if (e & 16)
        v ^= v << 16;
    return v;
}

} // namespace

Kind identify(const uint8_t *header) {
    if (std::memcmp(header, kBanner, kBannerLength + 1) != 0) // the banner and byte 51 = 0
        return kNotPackage;
    if (std::memcmp(header + kVersionAt, "UI.1", 4) == 0)
        return kUI1;
    if (std::memcmp(header + kVersionAt, "UI.2", 4) == 0)
        return kUI2;
    return kNotPackage;
}

NamePlace stored_name_place(Kind kind, const uint8_t *header) {
    NamePlace p;
    if (kind == kUI1) {
        p.at = kShortNameAt;
        while (p.length < kShortNameSize && header[kShortNameAt + p.length] != 0)
            ++p.length;
    } else if (kind == kUI2) {
        p.at = kHeaderSize + kLongNamePrefix;
        p.length = load16(header + kHeaderSize);
    }
    return p;
}

TrailerPlace locate_trailer(int fd, uint64_t F) {
    TrailerPlace p;
    uint8_t head[kHeaderSize + kLongNamePrefix];
    if (F < kMinPackage || !read_exactly_at(fd, head, sizeof head, 0))
        return p;
    const Kind kind = identify(head);
    if (kind == kNotPackage)
        return p;
    uint64_t long_block = 0;
    if (kind == kUI2) {
        const uint32_t L = load16(head + kHeaderSize);
        if (L == 0 || L > kMaxLongNameField || kMinPackage + L + kLongNamePrefix > F)
            return p;
        long_block = L + kLongNamePrefix;
    }
    p.kind = kind;
    p.region_at = kHeaderSize + long_block;
    p.trailer_at = F - kTrailerSize;
    p.name = stored_name_place(kind, head);
    uint8_t scrambled[kEntrySize];
    if (!read_exactly_at(fd, scrambled, kEntrySize, p.region_at))
        return p;
    uint64_t S = 0;
    for (uint32_t n = 0; kMinPackage + long_block + S <= F; ++n) {
        // t >= region_at + 21: the entry record lies in front of the trailer.
        const uint64_t t = F - S - kTrailerSize;
        uint8_t trailer[kTrailerSize], entry[kEntrySize];
        if (!read_exactly_at(fd, trailer, kTrailerSize, t))
            return p;
        scramble_range(entry, scrambled, t - p.region_at, load16(trailer + 6), load16(trailer + 4),
                       0, kEntrySize);
        const uint64_t payload_at = p.region_at + kEntrySize + load16(entry + kEntryNameLength);
        if (payload_at < t && load32(entry + kEntryPayloadSize) == t - payload_at) {
            p.located = true;
            p.signatures = n;
            p.signature_size = S;
            p.trailer_at = t;
            p.name_length = load16(entry + kEntryNameLength);
            p.data_size = load32(entry + kEntryDataSize);
            return p;
        }
        // One more signature, whose length field ends where this layer starts.
        uint8_t field[kSignatureLengthField];
        if (n == kMaxSignatures ||
            !read_exactly_at(fd, field, kSignatureLengthField, F - S - kSignatureLengthField) ||
            !plausible_signature_length(load32(field)))
            break;
        S += uint64_t(load32(field)) + kSignatureLengthField;
    }
    return p;
}

void fold(Fold &f, const uint8_t *data, uint64_t len, uint64_t pos) {
    // Lead-in up to a position that is a multiple of 32, so that the bulk
    // XORs whole 32-byte blocks onto the accumulator.
    while (len > 0 && (pos & 31) != 0) {
        f.acc[pos & 31] ^= *data++;
        ++pos;
        --len;
    }
    uint64_t a0 = load64(f.acc), a1 = load64(f.acc + 8), a2 = load64(f.acc + 16),
             a3 = load64(f.acc + 24);
    uint64_t b0 = 0, b1 = 0, b2 = 0, b3 = 0;
    for (; len >= 64; len -= 64, data += 64) {
        a0 ^= load64(data), a1 ^= load64(data + 8), a2 ^= load64(data + 16);
        a3 ^= load64(data + 24);
        b0 ^= load64(data + 32), b1 ^= load64(data + 40), b2 ^= load64(data + 48);
        b3 ^= load64(data + 56);
    }
    if (len >= 32) {
        a0 ^= load64(data), a1 ^= load64(data + 8), a2 ^= load64(data + 16);
        a3 ^= load64(data + 24);
        len -= 32, data += 32;
    }
    a0 ^= b0, a1 ^= b1, a2 ^= b2, a3 ^= b3;
    std::memcpy(f.acc, &a0, 8), std::memcpy(f.acc + 8, &a1, 8);
    std::memcpy(f.acc + 16, &a2, 8), std::memcpy(f.acc + 24, &a3, 8);
    for (uint32_t j = 0; j < len; ++j) // positions now start at 0 mod 32
        f.acc[j] ^= data[j];
}

uint32_t checksum_of_fold(const Fold &f, const uint8_t *head, uint64_t from, uint64_t to) {
    uint64_t n = to - from;
    if (n == 0)
        return 0;
    uint32_t h = 0;
    for (uint32_t q = 0; q < 4 && q < n; ++q)
        h |= uint32_t(head[q]) << (8 * q);
    if (n <= 4)
        return h;
    h ^= kChecksumMagic;
    // The first four bytes formed h; take them out of the fold again.
    uint8_t acc[32];
    std::memcpy(acc, f.acc, 32);
    for (uint32_t q = 0; q < 4; ++q)
        acc[(from + q) & 31] ^= head[q];
    // The byte at position i is multiplied by (1+x)^((to-1-i) mod 32). The
    // unsigned difference may wrap, which keeps it right mod 32.
    uint32_t r = times_power(h, uint32_t((n - 4) & 31));
    for (uint32_t c = 0; c < 32; ++c)
        if (acc[c])
            r ^= times_power(acc[c], uint32_t((to - 1 - c) & 31));
    return r;
}

uint32_t checksum(const uint8_t *data, uint64_t n) {
    Fold f;
    fold(f, data, n, 0);
    return checksum_of_fold(f, data, 0, n);
}

void scramble_range(uint8_t *out, const uint8_t *in, uint64_t n, uint16_t key, uint16_t step,
                    uint64_t from, uint64_t to) {
    if (n < 2) {
        if (out != in && to > from)
            std::memcpy(out, in, to - from);
        return;
    }
    auto key_at = [&](uint64_t j) { return uint16_t(key + uint32_t(j) * step); };
    uint64_t k = from;
    if (k == 0 && k < to) { // the first byte has no predecessor
        out[0] = uint8_t(in[0] ^ (key_at(0) >> 8));
        ++k;
    }
    uint64_t end = to < n - 1 ? to : n - 1; // the last byte has no successor
    if (k < end) {
        // z_k = high byte of key_k ^ low byte of key_(k-1).
        uint64_t count = end - k, at = k - from;
        uint16_t cur = key_at(k);
        for (uint64_t i = 0; i < count; ++i) {
            uint16_t prev = uint16_t(cur - step);
            out[at + i] = uint8_t(in[at + i] ^ (cur >> 8) ^ prev);
            cur = uint16_t(cur + step);
        }
        k = end;
    }
    if (k == n - 1 && k < to) {
        out[k - from] = uint8_t(in[k - from] ^ key_at(n - 2));
        ++k;
    }
}

uint32_t packing_time(int minute, int hour, int mday, int month, int year_since_1900, int wday) {
    return uint32_t(minute) | uint32_t(hour) << 6 | uint32_t(mday) << 11 | uint32_t(month) << 16 |
           uint32_t(year_since_1900) << 20 | uint32_t(wday) << 29;
}

} // namespace uipack::package
