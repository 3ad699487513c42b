// The bulk of the scrambler and of the checksum fold: whole 32-byte blocks,
// on the routes this CPU offers. format.cpp does the heads and tails and
// asks best_blocks() for the bulk; the tests run every route against the
// byte-at-a-time definitions.
//
// The keystream a word at a time. Inside the region (a byte with both a
// predecessor and a successor) byte k is XORed with
//     z_k = hi(key_k) ^ lo(key_(k-1)),   key_j = key + j * step (mod 65536).
// Taken as a little-endian 16-bit lane, the pair of bytes k, k+1 gets
//     z_k | z_(k+1) << 8 = rot8(E) ^ (P & 0x00FF) ^ (O & 0xFF00)
// with E = key_k, P = key_(k-1) = E - step and O = key_(k+1) = E + step:
// rot8(E) puts hi(key_k) into the low byte and lo(key_k) into the high byte,
// P gives lo(key_(k-1)) to the low byte and O gives hi(key_(k+1)) to the
// high byte. Lanes of 16 bits with wrapping addition carry E for the even
// positions k, k+2, ... of a word, and each lane moves on by the word's
// length times step; that is all the state.
#pragma once

#include <cstdint>

namespace uipack::package {

struct BlockRoute {
    const char *name;
    // count blocks of 32 bytes at in, keystream applied, to out (in and out
    // equal or apart). Every byte lies inside the region; key is key_k of
    // the first byte. With acc not null the bytes written are XORed into
    // acc[i mod 32] as well, i counted from out: the caller puts out on a
    // stream position that is a multiple of 32.
    void (*scramble)(uint8_t *out, const uint8_t *in, uint64_t count, uint16_t key, uint16_t step,
                     uint8_t *acc);
    // XORs count blocks of 32 bytes at data into acc[0 .. 31].
    void (*fold)(uint8_t *acc, const uint8_t *data, uint64_t count);
};

// Plain C++ on words, on every host: 16-bit lanes in the largest word that
// the host handles in one register (ARMv6 SIMD adds on 32-bit ARM).
extern const BlockRoute kPortableBlocks;

// 128-bit vectors: SSE2 on x86-64, NEON on 32-bit ARM when the kernel
// reports HWCAP_NEON and on 64-bit ARM; null elsewhere.
const BlockRoute *vector_blocks_get();

// The fastest route for this CPU, chosen on the first call.
const BlockRoute &best_blocks();

struct Fold;
// scramble_range (with f null) and scramble_fold of format.h, and fold, on
// the given route; format.h's functions take best_blocks().
void scramble_on(const BlockRoute &route, uint8_t *out, const uint8_t *in, uint64_t n, uint16_t key,
                 uint16_t step, uint64_t from, uint64_t to, Fold *f, uint64_t pos);
void fold_on(const BlockRoute &route, Fold &f, const uint8_t *data, uint64_t len, uint64_t pos);

} // namespace uipack::package
