// The block route on 128-bit vectors: SSE2 on x86-64, NEON on ARM. One
// source in the compiler's generic vectors; on 32-bit ARM it is compiled
// for NEON by a target pragma only and chosen at run time when the CPU probe
// reports NEON, since NEON is optional on ARMv7.
#include "package/blocks.h"

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ &&                                                   \
    (defined(__x86_64__) || defined(__aarch64__) || defined(__arm__))
#define UIPACK_VECTOR_BLOCKS 1
#endif

#ifdef UIPACK_VECTOR_BLOCKS

#include <cstring>

#include "system/cpu.h"

#if defined(__arm__)
#pragma GCC push_options
#pragma GCC target("fpu=neon")
#endif

namespace uipack::package {
namespace {

typedef uint16_t Lanes __attribute__((vector_size(16)));

inline Lanes load(const uint8_t *p) {
    Lanes v;
    std::memcpy(&v, p, 16);
    return v;
}
inline void store(uint8_t *p, Lanes v) {
    std::memcpy(p, &v, 16);
}
inline Lanes splat(uint16_t v) {
    return Lanes{v, v, v, v, v, v, v, v};
}

// The two bytes of every lane swapped: one vrev16 on NEON.
inline Lanes rot8(Lanes e) {
#if defined(__arm__) || defined(__aarch64__)
    typedef uint8_t Bytes __attribute__((vector_size(16)));
    const Bytes swap = {1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14};
    return Lanes(__builtin_shuffle(Bytes(e), swap));
#else
    return (e >> 8) | (e << 8);
#endif
}

// The keystream of the eight byte pairs whose even positions' keys e holds
// (blocks.h gives the formula).
inline Lanes keystream(Lanes e, Lanes plus, Lanes minus) {
    const Lanes low = splat(0x00FF), high = splat(0xFF00);
    return rot8(e) ^ (((e + minus) & low) | ((e + plus) & high));
}

template <bool kFold>
void scramble_vector_run(uint8_t *out, const uint8_t *in, uint64_t count, uint16_t key,
                         uint16_t step, uint8_t *acc) {
    uint16_t first[8];
    for (unsigned j = 0; j < 8; ++j)
        first[j] = uint16_t(key + 2 * j * step);
    Lanes e0;
    std::memcpy(&e0, first, 16);
    const Lanes plus = splat(step), minus = splat(uint16_t(-step));
    const Lanes half = splat(uint16_t(16 * step)), advance = splat(uint16_t(32 * step));
    Lanes e1 = e0 + half;
    Lanes a0 = {}, a1 = {};
    if (kFold)
        a0 = load(acc), a1 = load(acc + 16);
    for (const uint8_t *end = in + 32 * count; in != end; in += 32, out += 32) {
        const Lanes v0 = load(in) ^ keystream(e0, plus, minus);
        const Lanes v1 = load(in + 16) ^ keystream(e1, plus, minus);
        store(out, v0);
        store(out + 16, v1);
        if (kFold)
            a0 ^= v0, a1 ^= v1;
        e0 += advance;
        e1 += advance;
    }
    if (kFold)
        store(acc, a0), store(acc + 16, a1);
}

void scramble_vector(uint8_t *out, const uint8_t *in, uint64_t count, uint16_t key, uint16_t step,
                     uint8_t *acc) {
    if (acc)
        scramble_vector_run<true>(out, in, count, key, step, acc);
    else
        scramble_vector_run<false>(out, in, count, key, step, nullptr);
}

void fold_vector(uint8_t *acc, const uint8_t *data, uint64_t count) {
    Lanes a0 = load(acc), a1 = load(acc + 16), b0 = {}, b1 = {};
    for (; count >= 2; count -= 2, data += 64) {
        a0 ^= load(data), a1 ^= load(data + 16);
        b0 ^= load(data + 32), b1 ^= load(data + 48);
    }
    if (count)
        a0 ^= load(data), a1 ^= load(data + 16);
    store(acc, a0 ^ b0);
    store(acc + 16, a1 ^ b1);
}

const BlockRoute kVectorBlocks = {"vector", scramble_vector, fold_vector};

} // namespace

const BlockRoute *vector_blocks_get() {
#if defined(__arm__)
    if (!cpu::has(cpu::kNEON))
        return nullptr;
#endif
    return &kVectorBlocks;
}

} // namespace uipack::package

#if defined(__arm__)
#pragma GCC pop_options
#endif

#else

namespace uipack::package {
const BlockRoute *vector_blocks_get() {
    return nullptr;
}
} // namespace uipack::package

#endif
