// Merkle-Damgard buffering and padding shared by HAS-160 and SHA-256, whose
// contexts have the same shape (state, 64-bit bit count in two words, 8
// reserved bytes, a 64-byte block buffer) and whose padding differs only in
// the byte order of the length and of the digest.
#pragma once

#include "digest/inner.h"
#include "system/byte_order.h"

#include <cstring>

namespace uipack::digest {

// For block functions whose working variables fill the register file of
// 32-bit ARM: GCC's scheduler before register allocation (on by default
// there) hoists loads and its superword vectoriser moves the final
// additions to NEON, both of which push the working variables out of
// registers. Empty elsewhere.
#if defined(__arm__) && defined(__GNUC__) && !defined(__clang__)
#define UIPACK_DIGEST_KEEP_REGISTERS                                                               \
    __attribute__((optimize("no-tree-slp-vectorize", "no-schedule-insns")))
#else
#define UIPACK_DIGEST_KEEP_REGISTERS
#endif

enum class ByteOrder { little, big };

// The words of system/byte_order.h, chosen by the digest's byte order.
template <ByteOrder order> inline uint32_t load32(const uint8_t *p) {
    return order == ByteOrder::little ? sys::load32(p) : sys::load32_be(p);
}

template <ByteOrder order> inline void store32(uint8_t *p, uint32_t v) {
    order == ByteOrder::little ? sys::store32(p, v) : sys::store32_be(p, v);
}

inline uint32_t rotl(uint32_t x, unsigned n) {
    return (x << n) | (x >> (32 - n));
}
inline uint32_t rotr(uint32_t x, unsigned n) {
    return (x >> n) | (x << (32 - n));
}

// Adds length bytes to the bit count and hashes them: bytes completing the
// buffered block go through the buffer, whole blocks after it are
// compressed straight from data (any alignment), the rest is buffered.
template <class Context>
inline void md_update(Context *ctx, const void *data, uint32_t length, BlockFn blocks) {
    if (length == 0)
        return;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    uint32_t fill = (ctx->bits_low >> 3) & 63;
    uint32_t low = ctx->bits_low + (length << 3);
    // length * 8 has 35 bits: its top three go to the high word, and the low
    // word's wrap-around is the carry.
    ctx->bits_high += (length >> 29) + (low < ctx->bits_low ? 1u : 0u);
    ctx->bits_low = low;

    if (fill != 0) {
        uint32_t room = 64 - fill;
        if (length < room) {
            std::memcpy(ctx->buffer + fill, p, length);
            return;
        }
        std::memcpy(ctx->buffer + fill, p, room);
        blocks(ctx->state, ctx->buffer, 1);
        p += room;
        length -= room;
    }
    size_t whole = length / 64;
    if (whole != 0) {
        blocks(ctx->state, p, whole);
        p += whole * 64;
        length -= uint32_t(whole * 64);
    }
    if (length != 0)
        std::memcpy(ctx->buffer, p, length);
}

// Appends 0x80, zeros and the 64-bit bit count (little-endian: low word
// first; big-endian: high word first), compresses the last block or two and
// writes the state words in the same byte order. The context keeps its bit
// count; it is neither wiped nor reset.
template <ByteOrder order, size_t words, class Context>
inline void md_final(Context *ctx, uint8_t *digest, BlockFn blocks) {
    uint32_t low = ctx->bits_low, high = ctx->bits_high;
    uint32_t i = (low >> 3) & 63;
    ctx->buffer[i++] = 0x80;
    if (i > 56) {
        std::memset(ctx->buffer + i, 0, 64 - i);
        blocks(ctx->state, ctx->buffer, 1);
        std::memset(ctx->buffer, 0, 56);
    } else {
        std::memset(ctx->buffer + i, 0, 56 - i);
    }
    store32<order>(ctx->buffer + 56, order == ByteOrder::little ? low : high);
    store32<order>(ctx->buffer + 60, order == ByteOrder::little ? high : low);
    blocks(ctx->state, ctx->buffer, 1);
    for (size_t k = 0; k < words; ++k)
        store32<order>(digest + 4 * k, ctx->state[k]);
}

} // namespace uipack::digest
