// The UI package layout, the package checksum and the scrambler, as the
// writer, the reader and the queries share them.
//
// Layout (all integers little-endian):
//   0        96      header: banner, short name, version tag, flags, time
//   96       B       "UI.2" only: u16 name length and the name (B = N + 2)
//   96+B     21      entry record                       } scrambled with the
//   117+B    N       second copy of the name            } halves of the image
//   117+B+N  P       payload (zlib stream or stored)    } checksum
//   T        8       trailer: u32 image size T, u32 image checksum
//   T+8      S       attached signature (signed packages only)
#pragma once

#include "signature/trailer.h"
#include "system/byte_order.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace uipack::package {

// Exactly the 51 characters at header bytes 0-50; byte 51 is zero.
constexpr char kBanner[] = "UPDATE INFORMATION PACKAGE - COMPRESSED FILE IMAGE.";
constexpr uint32_t kBannerLength = sizeof kBanner - 1;
static_assert(kBannerLength == 51, "the banner is 51 characters");

constexpr uint32_t kHeaderSize = 96;
constexpr uint32_t kEntrySize = 21;
constexpr uint32_t kTrailerSize = 8;
constexpr uint32_t kLongNamePrefix = 2;
// Smallest file that can hold header, entry record and trailer.
constexpr uint32_t kMinPackage = kHeaderSize + kEntrySize + kTrailerSize;
static_assert(kMinPackage == 125, "header + entry record + trailer");

constexpr uint32_t kMaxShortName = 23;
constexpr uint32_t kMaxName = 255;
constexpr uint32_t kMaxLongNameField = 32767; // larger long-name lengths are refused
constexpr uint32_t kMaxContent = 0x3FFFFFFF;
constexpr uint32_t kPayloadRoom = 1024; // added to the content size for the zlib stream
// The reader counts a package file's length in 32 bits, signed packages
// included: a larger file is no package to the readers and the queries.
constexpr uint64_t kMaxPackageFile = INT32_MAX;

// Header fields.
constexpr uint32_t kShortNameAt = 56, kShortNameSize = 24;
constexpr uint32_t kVersionAt = 80;
constexpr uint32_t kReservedAAt = 84, kStoredFlagAt = 86, kReservedBAt = 88;
constexpr uint32_t kPackingTimeAt = 90, kReservedCAt = 94;
// Entry record fields, relative to the record.
constexpr uint32_t kEntryNameLength = 3, kEntryPayloadChecksum = 5, kEntryDataChecksum = 9;
constexpr uint32_t kEntryPayloadSize = 13, kEntryDataSize = 17;
// Package trailer fields, relative to the trailer; the scrambler's key and
// step are the halves of image_checksum (scramble_key, scramble_step).
constexpr uint32_t kTrailerImageSize = 0, kTrailerImageChecksum = 4;

enum Kind : int { kNotPackage = 0, kUI1 = 1, kUI2 = 2 };

// The fields' byte order (little-endian on every host).
using sys::load16;
using sys::load32;
using sys::store16;
using sys::store32;

// Whether the n bytes that follow a package trailer on a stream are exactly
// one attached signature of a length such a trailer can have.
inline bool one_attached_signature(const uint8_t *tail, uint64_t n) {
    return n >= signature::kLengthField && signature::plausible_length(load32(tail + n - 4)) &&
           uint64_t(load32(tail + n - 4)) + signature::kLengthField == n;
}
// The most bytes a stream reader reads behind a package trailer: the
// largest attached signature and one byte more, which tells trailing bytes.
constexpr uint32_t kMaxStreamTail = signature::kMaxTrailer + 1;

// The identification rule: banner and a zero byte at 0-51, "UI.1" or "UI.2"
// at 80-83. header must hold 96 bytes.
Kind identify(const uint8_t *header);

// ---- The stored name -----------------------------------------------------
//
// The name a package carries lives in the header: the text of short_name up
// to its first zero byte ("UI.1", at most the 24 bytes of the field) or the L
// bytes of the long-name block ("UI.2"). The entry record's name_length
// gives its length once more; a package whose two lengths disagree is
// damaged, since a reader taking name_length bytes of short_name would
// otherwise write another file than the one the header names.
struct NamePlace {
    uint32_t at = 0; // offset in the file
    uint32_t length = 0;
};
// header holds the 96 header bytes and, for "UI.2", the 2 bytes of
// long_name_length after them.
NamePlace stored_name_place(Kind kind, const uint8_t *header);

// ---- Where the package trailer is ---------------------------------------
//
// The package trailer closes the image: at the end of an unsigned package,
// in front of the attached signature of a signed one, and in front of two
// when a signed package was signed again. The trailer sits at t when the
// entry record, unscrambled with the key and step of the trailer at t, gives
// the payload_size that t leaves for the payload. A wrong t yields a wrong
// keystream, so the 32-bit field fits by chance with odds of 2^-32; neither
// image_size, which no checksum covers, nor the payload takes part, so the
// answer costs a few small reads. Positions are tried from the end of the
// file inwards, each further one behind the length field of one more
// attached signature (signature/trailer.h: one whose length L is plausible);
// the first that fits is the answer.
//
// The reader, the queries and the tool all ask this one function, so that a
// forged field gives one verdict everywhere.
constexpr uint32_t kMaxSignatures = 4; // attached signatures looked behind

struct TrailerPlace {
    Kind kind = kNotPackage;     // also kNotPackage for an unusable long-name block
    bool located = false;        // a trailer position fits; the rest holds only then
    uint32_t signatures = 0;     // attached signatures behind the package trailer
    uint64_t signature_size = 0; // S, their bytes in all
    uint64_t trailer_at = 0;     // t = F - S - 8
    uint64_t region_at = 0;      // 96 + B
    NamePlace name;              // the stored name (set for any package)
    // From the entry record at that trailer.
    uint16_t name_length = 0;
    uint32_t data_size = 0;

    // The package at most once signed, with names that agree and a content
    // size the writer can produce: the frame that the reader goes on to
    // check. The queries answer for exactly these.
    bool sound() const {
        return located && signatures <= 1 && name.length == name_length && data_size != 0 &&
               data_size <= kMaxContent;
    }
};

// Looks at the package on descriptor fd, file_size bytes long, with pread;
// the descriptor's position does not move. A read failure counts as no
// package.
TrailerPlace locate_trailer(int fd, uint64_t file_size);

// ---- A package read as a stream -----------------------------------------
//
// A stream brings the package trailer, and with it the scramble key and
// step, only at its end, while the payload must be unscrambled as it goes
// by. The writer puts known bytes at the start of the scrambled region: the
// magic "QZC", name_length (the stored name's length) and, after the entry
// record, the name once more. The first byte gives the key's high byte; for
// each of the 256 low bytes the second byte leaves 256 steps; the other
// known bytes (3 + N, at least 32 bits against the 24 left open) single out
// the pair, mostly: with a one-letter name about one start in a hundred fits
// a second pair (the writer's field relations below leave at most about one
// in 2,500). The pair then unscrambles the entry record, whose
// payload_size gives the package's length T + 8 without a seek. A candidate
// must describe a package that can exist (a payload, sizes within 32 bits, a
// content size the writer can produce); of several, the one whose fields are
// as the writer makes them is taken when it is the only one (a stored
// payload as long as the content; a compressed one no longer than the
// content and 1 KiB, opening with a zlib header). The trailer, when it comes, must
// carry the same key and step, so the verdict is the one a reader of the
// whole file gives (a file reader takes neither the magic nor the name copy
// into account: a package that lacks them can be read from a file only).
struct StreamFrame {
    uint32_t candidates = 0; // 1: the frame below; 0: none fits; more: ambiguous
    uint16_t key = 0, step = 0;
    uint64_t image_end = 0; // T, where the package trailer starts
};

// prefix holds the package's bytes 0 .. region_at + 21 + name.length + 1 (two
// payload bytes, or one and the trailer's first), name.length >= 1.
StreamFrame stream_frame(const uint8_t *prefix, uint64_t region_at, const NamePlace &name);

// ---- Package checksum ----------------------------------------------------
//
// After the first four bytes the checksum is h <- h ^ (h << 1) ^ b, that is
// h <- h * (1 + x) + b over GF(2)[x] / x^32. Hence the result over bytes
// d_0 .. d_(m-1) that follow the start value h0 is
//     h0 * (1+x)^m  +  sum_k d_k * (1+x)^(m-1-k),
// and since (1+x)^32 = 1 + x^32 = 1 (mod x^32) every exponent counts only
// mod 32. Bytes whose positions agree mod 32 therefore share a multiplier,
// and the bulk of the work is XOR-ing the data into a 32-byte accumulator:
// a Fold. The 32 multiplications happen once, at the end.

struct Fold {
    // acc[j] is the XOR of every byte at a position = j (mod 32). Kept as
    // bytes so that word-wise XOR-ing is independent of the host byte order.
    alignas(16) uint8_t acc[32] = {};
    void merge(const Fold &o) {
        for (int j = 0; j < 32; ++j)
            acc[j] ^= o.acc[j];
    }
};

// XORs the len bytes at data, which sit at positions pos .. pos+len-1 of
// some stream, into f, each byte under its position mod 32.
void fold(Fold &f, const uint8_t *data, uint64_t len, uint64_t pos);

// The checksum of the bytes at positions [from, to), given a fold that holds
// exactly those bytes and head, their first min(4, to - from) bytes again.
uint32_t checksum_of_fold(const Fold &f, const uint8_t *head, uint64_t from, uint64_t to);

// The package checksum of n bytes (0 for n = 0).
uint32_t checksum(const uint8_t *data, uint64_t n);

// ---- Scrambler -----------------------------------------------------------
//
// Over a region of n bytes with key_j = key + j * step (mod 65536), byte k
// is XORed with the high byte of key_k (k <= n - 2) and the low byte of
// key_(k-1) (k >= 1). The stream is known for every position in advance, so
// any part of the region can be (un)scrambled on its own.

// Applies the keystream of region positions [from, to) to out[0 .. to-from),
// reading in[0 .. to-from); in and out may be the same. Region length n.
void scramble_range(uint8_t *out, const uint8_t *in, uint64_t n, uint16_t key, uint16_t step,
                    uint64_t from, uint64_t to);

// scramble_range, and every byte written also XORed into f, out[0] at
// stream position pos: the reader's single pass over a piece, which
// unscrambles and takes the checksum at once.
void scramble_fold(uint8_t *out, const uint8_t *in, uint64_t n, uint16_t key, uint16_t step,
                   uint64_t from, uint64_t to, Fold &f, uint64_t pos);

// Scrambles or unscrambles a whole region in place.
inline void scramble(uint8_t *region, uint64_t n, uint16_t key, uint16_t step) {
    scramble_range(region, region, n, key, step, 0, n);
}

// The scramble parameters from an image checksum.
inline uint16_t scramble_key(uint32_t image_checksum) {
    return uint16_t(image_checksum >> 16);
}
inline uint16_t scramble_step(uint32_t image_checksum) {
    return uint16_t(image_checksum);
}

// The packing-time word of a local time: minute | hour << 6 | day << 11 |
// month << 16 | (year - 1900) << 20 | weekday << 29, OR-ed without masking.
uint32_t packing_time(int minute, int hour, int mday, int month, int year_since_1900, int wday);

// The fields of a packing-time word, as packing_time takes them: month 0 is
// January, the year counts from 1900, weekday 0 is Sunday.
struct PackingTime {
    int minute = 0, hour = 0, mday = 0, month = 0, year_since_1900 = 0, wday = 0;
};
// Decodes w into *t: minute in bits 0-5, hour 6-10, day 11-15, month 16-19,
// year 20-28, weekday 29-31. false when the fields make no date (a minute
// above 59, an hour above 23, day 0, a month above 11 or a weekday above 6);
// *t holds the fields all the same.
bool unpack_packing_time(uint32_t w, PackingTime *t);

} // namespace uipack::package
