// Reading a whole file, or the next part of one, in large pieces through one
// reused buffer, for the file checksums and digests, the signature's digest
// and the file copy: memory use stays bounded by the piece, and a large
// piece keeps the cost of the reads small beside that of the hash.
#pragma once

#include "system/descriptor.h"

#include "system/inner.h"

#include <errno.h>

#include <cstdint>
#include <type_traits>

namespace uipack::sys {

// For read_pieces: every byte up to the end of the file.
constexpr uint64_t kToEnd = UINT64_MAX;

// Feeds the bytes of the open file fd, from its current position to its end
// (limit kToEnd) or the next limit bytes, to sink(const uint8_t *data,
// uint32_t n) in order, n > 0, in pieces whose addresses are 64-byte aligned
// and whose lengths are multiples of 64 except where a read came back short
// or the limit was reached. Returns false when a read fails (bytes before
// the failure have been fed), or when the file ends before limit bytes. A
// sink that returns bool stops the reading with false, and then so does
// read_pieces.
// Reads to the end until a read yields 0 bytes, so that a file that the
// system reports with no length or a wrong one is still read whole; a read
// interrupted by a signal is made again.
//
// The buffer is 256 KiB from the heap, or 4 KiB on the stack for files or
// limits shorter than that and whenever the allocation fails, so running out
// of memory is never a failure here.
template <class Sink> bool read_pieces(int32_t fd, Sink &&sink, uint64_t limit = kToEnd) {
    constexpr uint32_t kStackPiece = 4096, kHeapPiece = 256 * 1024;
    alignas(64) uint8_t small[kStackPiece];
    uint8_t *piece = small;
    uint32_t size = kStackPiece;
    void *heap = nullptr;
    const int64_t length = file_size(fd);
    if (limit >= kStackPiece && (length < 0 || length >= int64_t(kStackPiece))) {
        heap = allocate(kHeapPiece + 64);
        if (heap != nullptr) {
            piece = reinterpret_cast<uint8_t *>((reinterpret_cast<uintptr_t>(heap) + 63) &
                                                ~uintptr_t(63));
            size = kHeapPiece;
        }
    }
    bool ok = true;
    // With kToEnd, left never comes down to 0: no file holds 2^64 - 1 bytes.
    for (uint64_t left = limit; left > 0;) {
        const uint32_t want = left < size ? uint32_t(left) : size;
        const int32_t got = read_file(fd, piece, 1, want);
        if (got < 0 && errno == EINTR)
            continue;
        if (got == 0) {
            ok = limit == kToEnd;
            break;
        }
        if (got < 0 || uint32_t(got) > want) {
            ok = false;
            break;
        }
        const uint8_t *data = piece;
        if constexpr (std::is_same_v<decltype(sink(data, uint32_t(got))), bool>) {
            if (!sink(data, uint32_t(got))) {
                ok = false;
                break;
            }
        } else {
            sink(data, uint32_t(got));
        }
        left -= uint32_t(got);
    }
    release(heap);
    return ok;
}

} // namespace uipack::sys
