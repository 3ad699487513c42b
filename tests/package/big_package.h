// Packages too large to build in memory, written as a stream: a content of
// any size generated piece by piece from its offset (so that it can be
// generated again to compare), stored or deflated into the payload, the
// payload and data checksums taken on the way, the image checksum and the
// scrambling of the region in two more passes over the file. Built from the
// in-memory model's rules, so that the tests do not check the library with
// its own code. Used by the long reader tests and the package benchmark.
#pragma once

#include "reader_model.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace bigpkg {

inline uint64_t mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// n content bytes from offset. Compressible content is made of 4 KiB
// blocks, one in four random and the others a short text pattern; the other
// kind is random throughout.
inline void content(uint8_t *p, size_t n, uint64_t offset, bool compressible) {
    for (size_t i = 0; i < n;) {
        const uint64_t at = offset + i, block = at >> 12;
        const size_t in_block = size_t(4096 - (at & 4095));
        const size_t len = n - i < in_block ? n - i : in_block;
        if (!compressible || mix(block) % 4 == 0) {
            for (size_t k = 0; k < len; ++k)
                p[i + k] = uint8_t(mix((at + k) >> 3) >> (8 * ((at + k) & 7)));
        } else {
            for (size_t k = 0; k < len; ++k)
                p[i + k] = uint8_t('a' + (at + k + block) % 23);
        }
        i += len;
    }
}

inline bool put_all(int fd, const uint8_t *p, size_t n, uint64_t offset) {
    while (n > 0) {
        const ssize_t w = pwrite(fd, p, n, off_t(offset));
        if (w <= 0)
            return false;
        p += w, n -= size_t(w), offset += uint64_t(w);
    }
    return true;
}

// Writes a "UI.1" package named name (1 to 23 characters) of size content
// bytes to path: stored, or deflated at level 1. With payload_path, the
// payload goes to that file as well, as it stands.
inline bool write_package(const std::string &path, const std::string &name, uint64_t size,
                          bool compressible, bool stored, const char *payload_path = nullptr) {
    if (name.empty() || name.size() > 23)
        return false;
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const int copy =
        payload_path ? open(payload_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600) : -1;
    if (payload_path && copy < 0) {
        close(fd);
        return false;
    }
    const uint64_t n = name.size(), payload_at = 117 + n;
    constexpr size_t kPiece = 1 << 20;
    std::vector<uint8_t> in(kPiece + 1), out(kPiece);
    pkgmodel::RefChecksum payload, data, image;
    uint64_t payload_size = 0;
    auto put_payload = [&](const uint8_t *p, size_t len) {
        payload.add(p, len);
        const bool ok = put_all(fd, p, len, payload_at + payload_size) &&
                        (copy < 0 || put_all(copy, p, len, payload_size));
        payload_size += len;
        return ok;
    };
    z_stream z;
    std::memset(&z, 0, sizeof z);
    bool ok = stored || deflateInit(&z, 1) == Z_OK;
    for (uint64_t at = 0; ok && (at < size || !stored);) {
        const size_t len = size - at < kPiece ? size_t(size - at) : kPiece;
        content(in.data(), len, at, compressible);
        data.add(in.data(), len);
        at += len;
        if (stored) {
            ok = put_payload(in.data(), len);
            continue;
        }
        z.next_in = in.data();
        z.avail_in = uInt(len);
        const int flush = at == size ? Z_FINISH : Z_NO_FLUSH;
        int rc;
        do {
            z.next_out = out.data();
            z.avail_out = uInt(kPiece);
            rc = deflate(&z, flush);
            ok = ok && rc != Z_STREAM_ERROR && put_payload(out.data(), kPiece - z.avail_out);
        } while (ok && z.avail_out == 0);
        if (rc == Z_STREAM_END)
            break;
    }
    if (!stored)
        deflateEnd(&z);

    const uint64_t T = payload_at + payload_size;
    uint8_t head[117 + 23] = {};
    std::memcpy(head, pkgmodel::kBanner, 51);
    std::memcpy(&head[56], name.data(), n);
    std::memcpy(&head[80], "UI.1", 4);
    pkgmodel::put16(&head[84], 3);
    pkgmodel::put16(&head[86], stored ? 1 : 0);
    pkgmodel::put16(&head[88], 1);
    pkgmodel::put32(&head[90], 0x47C22B9E);
    pkgmodel::put16(&head[94], 1);
    uint8_t *e = &head[96];
    std::memcpy(e, "QZC", 3);
    pkgmodel::put16(e + 3, uint32_t(n));
    pkgmodel::put32(e + 5, payload.h);
    pkgmodel::put32(e + 9, data.h);
    pkgmodel::put32(e + 13, uint32_t(payload_size));
    pkgmodel::put32(e + 17, uint32_t(size));
    std::memcpy(e + 21, name.data(), n);
    ok = ok && put_all(fd, head, payload_at, 0);

    for (uint64_t at = 0; ok && at < T;) {
        const size_t len = T - at < kPiece ? size_t(T - at) : kPiece;
        ok = pread(fd, in.data(), len, off_t(at)) == ssize_t(len);
        image.add(in.data(), len);
        at += len;
    }
    const uint32_t sum = image.h;
    const uint16_t key = uint16_t(sum >> 16), step = uint16_t(sum);
    uint8_t carry = 0;
    for (uint64_t at = 96; ok && at < T;) {
        const size_t len = T - at < kPiece ? size_t(T - at) : kPiece;
        // One byte more than the piece when there is one: the pair that
        // straddles the end of the piece.
        const size_t take = at + len < T ? len + 1 : len;
        ok = pread(fd, in.data(), take, off_t(at)) == ssize_t(take);
        if (at > 96)
            in[0] = carry;
        pkgmodel::ref_scramble(in.data(), take, uint16_t(key + (at - 96) * step), step);
        carry = in[take - 1];
        ok = ok && put_all(fd, in.data(), len, at);
        at += len;
    }
    uint8_t trailer[8];
    pkgmodel::put32(trailer, uint32_t(T));
    pkgmodel::put32(trailer + 4, sum);
    ok = ok && put_all(fd, trailer, 8, T);
    if (copy >= 0)
        ok = close(copy) == 0 && ok;
    return close(fd) == 0 && ok;
}

// Whether the file at path holds exactly the size content bytes.
inline bool holds_content(const std::string &path, uint64_t size, bool compressible) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    constexpr size_t kPiece = 1 << 20;
    std::vector<uint8_t> want(kPiece), got(kPiece);
    bool same = true;
    uint64_t at = 0;
    for (; same && at < size;) {
        const size_t len = size - at < kPiece ? size_t(size - at) : kPiece;
        content(want.data(), len, at, compressible);
        same = pread(fd, got.data(), len, off_t(at)) == ssize_t(len) &&
               std::memcmp(want.data(), got.data(), len) == 0;
        at += len;
    }
    uint8_t extra;
    same = same && pread(fd, &extra, 1, off_t(size)) == 0;
    close(fd);
    return same;
}

} // namespace bigpkg
