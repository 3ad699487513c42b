// Test support for the package tests: a package builder written straight
// from the format, independent of the library, so that tests can check what
// the writer produces byte for byte and hand the reader packages that the
// writer would never make.
#pragma once

#include "common/tempdir.h"
#include "package/reader_model.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace pkgtest {

using uipack_test::Bytes;

using pkgmodel::kBanner;

inline void put16(Bytes &b, size_t at, uint32_t v) {
    pkgmodel::put16(&b[at], v);
}
inline void put32(Bytes &b, size_t at, uint32_t v) {
    pkgmodel::put32(&b[at], v);
}
inline uint32_t get16(const Bytes &b, size_t at) {
    return pkgmodel::get16(&b[at]);
}
inline uint32_t get32(const Bytes &b, size_t at) {
    return pkgmodel::get32(&b[at]);
}

using pkgmodel::ref_checksum;
using pkgmodel::ref_scramble;
inline uint32_t ref_checksum(const Bytes &b) {
    return ref_checksum(b.data(), b.size());
}

inline Bytes zlib_compress(const Bytes &in) {
    uLongf n = compressBound(uLong(in.size()));
    Bytes out(n);
    EXPECT_EQ(compress2(out.data(), &n, in.data(), uLong(in.size()), Z_DEFAULT_COMPRESSION), Z_OK);
    out.resize(n);
    return out;
}

// Text-like runs of `run` bytes between runs of noise, one run in every
// `period` noise: content that compresses, but not so well that a block's
// dictionary or the pieces of a read would not matter.
inline Bytes mixed(size_t n, uint64_t seed, size_t run = 4096, size_t period = 4) {
    Bytes out = uipack_test::pseudo_random(n, seed);
    static const char kWords[] = "update package block stream dictionary priming window ";
    for (size_t i = 0; i < n; ++i)
        if ((i / run) % period != period - 1)
            out[i] = uint8_t(kWords[(i * 7 + i / 97) % (sizeof kWords - 1)]);
    return out;
}

// A zlib stream that inflates to exactly as many bytes as it has: random
// bytes and a run of zeros, the run grown until the two lengths meet.
inline Bytes stream_as_long_as_its_content(Bytes *content) {
    const Bytes noise = uipack_test::pseudo_random(3000, 77);
    for (size_t zeros = 0; zeros < 4000; ++zeros) {
        Bytes c = noise;
        c.resize(noise.size() + zeros, 0);
        Bytes z = zlib_compress(c);
        if (z.size() == c.size()) {
            *content = c;
            return z;
        }
    }
    ADD_FAILURE() << "no such stream";
    return Bytes();
}

inline Bytes bytes(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

// What goes into a package. Fields left at their defaults get what the
// writer would put there; the overrides make damaged or forged packages.
struct Recipe {
    std::string name;
    Bytes content;
    bool stored = false; // payload = content, stored_flag 1
    Bytes payload;       // used when not empty, instead of compressing content
    uint32_t packing_time = 0x47C22B9E;
    int64_t stored_flag = -1; // -1: from `stored`
    int64_t name_length = -1; // entry record's name_length, -1: the name's length
    int64_t long_name_length = -1;
    int64_t data_size = -1;
    int64_t payload_size = -1;
    int64_t data_checksum = -1;
    const char *version = nullptr; // nullptr: "UI.1" or "UI.2" by the name's length
};

// Builds an unsigned package from recipe.
inline Bytes build(const Recipe &s) {
    const size_t N = s.name.size();
    const bool ui2 = s.version ? std::string(s.version) == "UI.2" : N > 23;
    const size_t B = ui2 ? N + 2 : 0;
    const Bytes payload = !s.payload.empty() ? s.payload
                          : s.stored         ? s.content
                                             : zlib_compress(s.content);
    const size_t T = 117 + B + N + payload.size();
    Bytes p(T + 8, 0);
    std::memcpy(p.data(), kBanner, 51);
    if (!ui2)
        std::memcpy(&p[56], s.name.data(), N < 24 ? N : 24);
    std::memcpy(&p[80], s.version ? s.version : ui2 ? "UI.2" : "UI.1", 4);
    put16(p, 84, 3);
    put16(p, 86, s.stored_flag >= 0 ? uint32_t(s.stored_flag) : s.stored ? 1 : 0);
    put16(p, 88, 1);
    put32(p, 90, s.packing_time);
    put16(p, 94, 1);
    if (ui2) {
        put16(p, 96, s.long_name_length >= 0 ? uint32_t(s.long_name_length) : uint32_t(N));
        std::memcpy(&p[98], s.name.data(), N);
    }
    const size_t e = 96 + B;
    std::memcpy(&p[e], "QZC", 3);
    put16(p, e + 3, s.name_length >= 0 ? uint32_t(s.name_length) : uint32_t(N));
    put32(p, e + 5, ref_checksum(payload));
    put32(p, e + 9, s.data_checksum >= 0 ? uint32_t(s.data_checksum) : ref_checksum(s.content));
    put32(p, e + 13, s.payload_size >= 0 ? uint32_t(s.payload_size) : uint32_t(payload.size()));
    put32(p, e + 17, s.data_size >= 0 ? uint32_t(s.data_size) : uint32_t(s.content.size()));
    std::memcpy(&p[e + 21], s.name.data(), N);
    std::memcpy(&p[e + 21 + N], payload.data(), payload.size());
    const uint32_t sum = ref_checksum(p.data(), T);
    put32(p, T, uint32_t(T));
    put32(p, T + 4, sum);
    ref_scramble(&p[e], T - e, uint16_t(sum >> 16), uint16_t(sum));
    return p;
}

// The image of a package (trailer included) with its region unscrambled;
// signature_size bytes at the end are left out.
inline Bytes unscrambled(Bytes p, size_t signature_size = 0) {
    p.resize(p.size() - signature_size);
    const size_t t = p.size() - 8;
    const size_t B = std::memcmp(&p[80], "UI.2", 4) == 0 ? get16(p, 96) + 2 : 0;
    ref_scramble(&p[96 + B], t - 96 - B, uint16_t(get16(p, t + 6)), uint16_t(get16(p, t + 4)));
    return p;
}

// The inverse of unscrambled for an unsigned package: the image checksum
// computed again over the (changed) image, and the region scrambled with
// it, as a forger who edits a package would.
inline Bytes resealed(Bytes p) {
    const size_t t = p.size() - 8;
    const size_t B = std::memcmp(&p[80], "UI.2", 4) == 0 ? get16(p, 96) + 2 : 0;
    const uint32_t sum = ref_checksum(p.data(), t);
    put32(p, t + 4, sum);
    ref_scramble(&p[96 + B], t - 96 - B, uint16_t(sum >> 16), uint16_t(sum));
    return p;
}

// An unsigned package whose entry record gives name_length n: the name copy
// is cut or padded (with 'p') to n bytes, so that the payload sits where n
// puts it, and the package is resealed. Every size fits; only the header's
// name and name_length disagree.
inline Bytes with_name_length(const Bytes &package, uint32_t n) {
    Bytes p = unscrambled(package);
    const size_t B = std::memcmp(&p[80], "UI.2", 4) == 0 ? get16(p, 96) + 2 : 0;
    const size_t e = 96 + B, old = get16(p, e + 3);
    put16(p, e + 3, n);
    if (n < old)
        p.erase(p.begin() + long(e + 21 + n), p.begin() + long(e + 21 + old));
    else
        p.insert(p.begin() + long(e + 21 + old), n - old, 'p');
    put32(p, p.size() - 8, uint32_t(p.size() - 8));
    return resealed(p);
}

// An attached-signature trailer of 20 + qbytes + 4 bytes (the signature bytes
// are arbitrary; only the layout matters to the package code).
inline Bytes fake_signature(uint32_t qbytes) {
    Bytes t = uipack_test::pseudo_random(20 + qbytes + 4, qbytes);
    put32(t, 20 + qbytes, 20 + qbytes);
    return t;
}

inline Bytes concat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

using uipack_test::with_file_size_limit;

// A content of kChangingSize bytes that does not compress, changed at
// kChangedAt by read_while_it_changes: in piece 5, beyond the pieces that a
// reader writing piece 0 may already have read (its own and those in the
// inflating thread's ring), so the change is met on every thread count.
constexpr size_t kChangingSize = 10000000;
constexpr off_t kChangedAt = 5500000;

// Runs run(), which writes into the fifo at fifo, whose reader takes 64 KiB,
// then changes 64 bytes of the package file at offset at and reads the
// rest: a package that answers the second read differently. Returns what
// the reader got.
template <class F>
Bytes read_while_it_changes(const std::string &package, const std::string &fifo, off_t at, F run) {
    uipack_test::FifoDrain drain(fifo, 64 << 10, [&] {
        const int fd = open(package.c_str(), O_RDWR);
        uint8_t b[64];
        EXPECT_EQ(pread(fd, b, sizeof b, at), ssize_t(sizeof b));
        for (size_t i = 0; i < sizeof b; ++i)
            b[i] ^= uint8_t(0x5A + i); // not one pattern, which a checksum could cancel
        EXPECT_EQ(pwrite(fd, b, sizeof b, at), ssize_t(sizeof b));
        close(fd);
    });
    run();
    return drain.finish();
}

} // namespace pkgtest
