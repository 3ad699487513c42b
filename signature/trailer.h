// The attached-signature trailer, appended after the last byte of the
// signed content:
//
//   0        20      R of the KCDSA signature
//   20       qbytes  S, big-endian
//   20+qb    4       L = 20 + qbytes, little-endian
//
// 44 bytes for a 160-bit q, 52 for 224 bits, 56 for 256 bits. There is no
// magic number: a trailer is recognised only by the L in the last 4 bytes,
// and the signed content is the first P = size - 4 - L bytes.
#pragma once

#include <cstdint>

namespace uipack::signature {

constexpr uint32_t kLengthField = 4;
// R, a HAS-160 digest.
constexpr uint32_t kRLength = 20;

// The L of a signature by a key whose q is q_words 32-bit words long: R,
// then S in 4 bytes a word.
constexpr uint64_t signature_length(uint64_t q_words) {
    return kRLength + 4 * q_words;
}
// The bits of q that a signature of length L stands for (8 a byte of S), or
// 0 when L leaves no room for S.
constexpr uint64_t q_bits_of_length(uint64_t L) {
    return L > kRLength ? 8 * (L - kRLength) : 0;
}

// Whether L is a length that a trailer can have for a q of 160 to 256 bits
// (S of 20 to 32 bytes in steps of 4), as when looking behind the signatures
// attached to a package for its own trailer.
inline bool plausible_length(uint32_t L) {
    return L >= 40 && L <= 52 && L % 4 == 0;
}
// The signature buffer: no more is ever made, read or appended.
constexpr uint32_t kSignatureCapacity = 128;

// The size of an attached signature, L + 4, from the 4 bytes of its length
// field; -1 when L is negative as a signed 32-bit number or L + 4 is not a
// 32-bit size.
int64_t attached_size(const uint8_t field[kLengthField]);

// The trailer of a file as read from its end.
struct Trailer {
    uint64_t content = 0;                       // P, the length of the signed content
    int32_t length = 0;                         // L
    uint8_t signature[kSignatureCapacity] = {}; // up to 128 bytes read at P
};

// Reads the trailer of the file open at fd, whose size is size: the length
// field from the last 4 bytes, then up to 128 bytes at P. false when the
// file is shorter than 4 bytes, a read fails, the length field gives no
// size (attached_size) or P would be negative.
bool read_trailer(int fd, uint64_t size, Trailer &trailer);

// The largest trailer: a signature of the full buffer and its length field.
constexpr uint32_t kMaxTrailer = kSignatureCapacity + kLengthField;

// The trailer of a signature of length bytes (at most kSignatureCapacity)
// into out: the signature, then L = length little-endian. Its size, or 0
// when length is too large.
uint32_t format_trailer(uint8_t out[kMaxTrailer], const uint8_t *signature, uint32_t length);

// Appends the length bytes of signature and the length field to the file at
// path, in place. The file either gains the whole trailer or keeps its old
// length: a write that fails part way is undone by truncating the file
// back through the same descriptor. false when the file cannot be opened
// for writing, its end cannot be found or the trailer cannot be written.
bool append_trailer(const char *path, const uint8_t *signature, uint32_t length);

} // namespace uipack::signature
