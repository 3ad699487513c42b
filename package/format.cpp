// The package identification, the trailer search, the package checksum and
// the scrambler.
#include "package/format.h"

#include "package/blocks.h"
#include "system/descriptor.h"

#include <cstring>

namespace uipack::package {

using sys::read_exactly_at;

namespace {

constexpr uint32_t kChecksumMagic = 0x515A4353; // "SCZQ" read little-endian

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
        const uint32_t image_checksum = load32(trailer + kTrailerImageChecksum);
        scramble_range(entry, scrambled, t - p.region_at, scramble_key(image_checksum),
                       scramble_step(image_checksum), 0, kEntrySize);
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
        uint8_t field[signature::kLengthField];
        if (n == kMaxSignatures ||
            !read_exactly_at(fd, field, signature::kLengthField, F - S - signature::kLengthField) ||
            !signature::plausible_length(load32(field)))
            break;
        S += uint64_t(load32(field)) + signature::kLengthField;
    }
    return p;
}

namespace {

// Whether the fields that key and step give are the writer's: a stored
// payload (stored_flag 1) is the content itself, so payload_size equals
// data_size; a compressed one is at most data_size + kPayloadRoom bytes and
// opens with a zlib header (RFC 1950: deflate, a window of at most 32 KiB,
// the check bits). c is the scrambled region, whose first kEntrySize + N + 2
// bytes the caller holds.
bool writer_like(const uint8_t *header, const uint8_t *c, uint16_t key, uint16_t step, uint32_t N,
                 uint64_t payload, uint32_t data_size) {
    if (load16(header + kStoredFlagAt) == 1)
        return payload == data_size;
    if (payload > uint64_t(data_size) + kPayloadRoom || payload < 2)
        return false;
    uint8_t z[2];
    const uint64_t at = kEntrySize + N;
    scramble_range(z, c + at, at + 3, key, step, at, at + 2);
    return (z[0] & 0x0F) == 8 && (z[0] >> 4) <= 7 && (z[0] * 256u + z[1]) % 31 == 0;
}

} // namespace

StreamFrame stream_frame(const uint8_t *prefix, uint64_t region_at, const NamePlace &name) {
    StreamFrame frame;
    const uint8_t *c = prefix + region_at;
    const uint32_t N = name.length;
    // The plain text at region position k, for the positions known.
    auto known = [&](uint32_t k, uint8_t *p) {
        if (k < 3)
            *p = uint8_t("QZC"[k]);
        else if (k < 5)
            *p = uint8_t(N >> (8 * (k - 3)));
        else if (k >= kEntrySize && k < kEntrySize + N)
            *p = prefix[name.at + (k - kEntrySize)];
        else
            return false;
        return true;
    };
    uint32_t likes = 0; // candidates whose fields are as the writer makes them
    const uint8_t high = uint8_t(c[0] ^ 'Q');
    for (uint32_t low = 0; low < 256; ++low) {
        const uint16_t key = uint16_t(high << 8 | low);
        const uint8_t next_high = uint8_t(c[1] ^ 'Z' ^ low);
        for (uint32_t m = 0; m < 256; ++m) {
            const uint16_t step = uint16_t(uint16_t(next_high << 8 | m) - key);
            bool fits = true;
            for (uint32_t k = 2; fits && k < kEntrySize + N; ++k) {
                uint8_t p;
                if (!known(k, &p))
                    continue;
                const uint16_t cur = uint16_t(key + k * step), prev = uint16_t(cur - step);
                fits = uint8_t(c[k] ^ (cur >> 8) ^ prev) == p;
            }
            if (!fits)
                continue;
            uint8_t entry[kEntrySize];
            scramble_range(entry, c, kEntrySize + N + 2, key, step, 0, kEntrySize);
            const uint64_t payload = load32(entry + kEntryPayloadSize);
            const uint32_t data_size = load32(entry + kEntryDataSize);
            const uint64_t T = region_at + kEntrySize + N + payload;
            if (payload == 0 || T + kTrailerSize > UINT32_MAX || data_size == 0 ||
                data_size > kMaxContent)
                continue;
            ++frame.candidates;
            const bool like = writer_like(prefix, c, key, step, N, payload, data_size);
            if (frame.candidates == 1 || (like && likes == 0)) {
                frame.key = key;
                frame.step = step;
                frame.image_end = T;
            }
            likes += like ? 1 : 0;
        }
    }
    // Keys that fit by chance: the one whose entry record and payload are
    // as the writer makes them, when there is exactly one.
    if (frame.candidates > 1 && likes == 1)
        frame.candidates = 1;
    return frame;
}

void fold_on(const BlockRoute &route, Fold &f, const uint8_t *data, uint64_t len, uint64_t pos) {
    // Lead-in up to a position that is a multiple of 32, so that the bulk
    // XORs whole 32-byte blocks onto the accumulator.
    while (len > 0 && (pos & 31) != 0) {
        f.acc[pos & 31] ^= *data++;
        ++pos;
        --len;
    }
    route.fold(f.acc, data, len / 32);
    data += len & ~uint64_t(31);
    for (uint32_t j = 0; j < (len & 31); ++j) // positions now start at 0 mod 32
        f.acc[j] ^= data[j];
}

void fold(Fold &f, const uint8_t *data, uint64_t len, uint64_t pos) {
    fold_on(best_blocks(), f, data, len, pos);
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

void scramble_on(const BlockRoute &route, uint8_t *out, const uint8_t *in, uint64_t n, uint16_t key,
                 uint16_t step, uint64_t from, uint64_t to, Fold *f, uint64_t pos) {
    // Byte k of the region (out index k - from) XORed with z, and folded.
    auto apply = [&](uint64_t k, uint8_t z) {
        const uint64_t i = k - from;
        out[i] = uint8_t(in[i] ^ z);
        if (f)
            f->acc[(pos + i) & 31] ^= out[i];
    };
    auto key_at = [&](uint64_t j) { return uint16_t(key + uint32_t(j) * step); };
    uint64_t k = from;
    if (n < 2) { // no pairs: the bytes stay as they are
        for (; k < to; ++k)
            apply(k, 0);
        return;
    }
    if (k == 0 && k < to) { // the first byte has no predecessor
        apply(0, uint8_t(key_at(0) >> 8));
        ++k;
    }
    // Inside: z_k = high byte of key_k ^ low byte of key_(k-1). Byte at a
    // time up to a stream position that is a multiple of 32, then blocks.
    const uint64_t end = to < n - 1 ? to : n - 1; // the last byte has no successor
    auto inside = [&](uint64_t stop) {
        for (uint16_t cur = key_at(k); k < stop; ++k, cur = uint16_t(cur + step))
            apply(k, uint8_t((cur >> 8) ^ uint16_t(cur - step)));
    };
    if (k < end) {
        const uint64_t lead = (32 - ((pos + (k - from)) & 31)) & 31;
        inside(end - k < lead ? end : k + lead);
        const uint64_t blocks = (end - k) / 32;
        if (blocks > 0) {
            const uint64_t i = k - from;
            route.scramble(out + i, in + i, blocks, key_at(k), step, f ? f->acc : nullptr);
            k += 32 * blocks;
        }
        inside(end);
    }
    if (k == n - 1 && k < to) {
        apply(k, uint8_t(key_at(n - 2)));
        ++k;
    }
}

void scramble_range(uint8_t *out, const uint8_t *in, uint64_t n, uint16_t key, uint16_t step,
                    uint64_t from, uint64_t to) {
    scramble_on(best_blocks(), out, in, n, key, step, from, to, nullptr, from);
}

void scramble_fold(uint8_t *out, const uint8_t *in, uint64_t n, uint16_t key, uint16_t step,
                   uint64_t from, uint64_t to, Fold &f, uint64_t pos) {
    scramble_on(best_blocks(), out, in, n, key, step, from, to, &f, pos);
}

uint32_t packing_time(int minute, int hour, int mday, int month, int year_since_1900, int wday) {
    return uint32_t(minute) | uint32_t(hour) << 6 | uint32_t(mday) << 11 | uint32_t(month) << 16 |
           uint32_t(year_since_1900) << 20 | uint32_t(wday) << 29;
}

bool unpack_packing_time(uint32_t w, PackingTime *t) {
    t->minute = int(w & 0x3F);
    t->hour = int(w >> 6 & 0x1F);
    t->mday = int(w >> 11 & 0x1F);
    t->month = int(w >> 16 & 0xF);
    t->year_since_1900 = int(w >> 20 & 0x1FF);
    t->wday = int(w >> 29);
    return t->minute <= 59 && t->hour <= 23 && t->mday >= 1 && t->month <= 11 && t->wday <= 6;
}

} // namespace uipack::package
