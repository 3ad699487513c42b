// The portable block route and the choice of route for this CPU.
#include "package/blocks.h"

#include <cstring>

#if defined(__ARM_FEATURE_SIMD32)
#include <arm_acle.h>
#endif

namespace uipack::package {
namespace {

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__

// The word whose 16-bit lanes carry the keystream: as wide as a register.
#if UINTPTR_MAX > 0xFFFFFFFFu
using Word = uint64_t;
#else
using Word = uint32_t;
#endif
constexpr unsigned kBytes = sizeof(Word);
constexpr unsigned kWords = 32 / kBytes;
constexpr Word kLow = Word(0x00FF00FF00FF00FFull), kHigh = ~kLow;
constexpr Word kTop = Word(0x8000800080008000ull);

inline Word load(const uint8_t *p) {
    Word w;
    std::memcpy(&w, p, kBytes);
    return w;
}
inline void store(uint8_t *p, Word w) {
    std::memcpy(p, &w, kBytes);
}

// Lane-wise a + b mod 65536.
inline Word add16(Word a, Word b) {
#if defined(__ARM_FEATURE_SIMD32)
    return __uadd16(a, b);
#else
    // The low 15 bits of each lane add without reaching the next lane; the
    // top bit is the XOR of both tops and the carry into it.
    return ((a & ~kTop) + (b & ~kTop)) ^ ((a ^ b) & kTop);
#endif
}

// The two bytes of every lane swapped.
inline Word rot8(Word e) {
#if defined(__arm__) && __ARM_ARCH >= 6
    Word r;
    __asm__("rev16 %0, %1" : "=r"(r) : "r"(e));
    return r;
#else
    return ((e >> 8) & kLow) | ((e << 8) & kHigh);
#endif
}

inline Word splat(uint16_t v) {
    return Word(0x0001000100010001ull) * v;
}

template <bool kFold>
void scramble_words(uint8_t *out, const uint8_t *in, uint64_t count, uint16_t key, uint16_t step,
                    uint8_t *acc_bytes) {
    // Lane j of e holds key_(k + 2j) for the word's first position k.
    Word e = 0;
    for (unsigned j = 0; j < kBytes / 2; ++j)
        e |= Word(uint16_t(key + 2 * j * step)) << (16 * j);
    const Word plus = splat(step), minus = splat(uint16_t(-step));
    const Word advance = splat(uint16_t(kBytes * step));
    Word acc[kWords];
    if (kFold)
        std::memcpy(acc, acc_bytes, 32);
    for (const uint8_t *end = in + 32 * count; in != end; in += 32, out += 32)
        for (unsigned w = 0; w < kWords; ++w) {
            const Word p = add16(e, minus), o = add16(e, plus);
            const Word z = rot8(e) ^ ((p & kLow) | (o & kHigh));
            const Word v = load(in + w * kBytes) ^ z;
            store(out + w * kBytes, v);
            if (kFold)
                acc[w] ^= v;
            e = add16(e, advance);
        }
    if (kFold)
        std::memcpy(acc_bytes, acc, 32);
}

void fold_words(uint8_t *acc_bytes, const uint8_t *data, uint64_t count) {
    // Two sets of accumulators, so that the XORs of one block need not wait
    // for the last.
    Word a[kWords], b[kWords] = {};
    std::memcpy(a, acc_bytes, 32);
    for (; count >= 2; count -= 2, data += 64)
        for (unsigned w = 0; w < kWords; ++w) {
            a[w] ^= load(data + w * kBytes);
            b[w] ^= load(data + 32 + w * kBytes);
        }
    for (unsigned w = 0; w < kWords; ++w) {
        if (count)
            a[w] ^= load(data + w * kBytes);
        a[w] ^= b[w];
    }
    std::memcpy(acc_bytes, a, 32);
}

#else // a big-endian host: byte at a time, the definitions as they stand

template <bool kFold>
void scramble_words(uint8_t *out, const uint8_t *in, uint64_t count, uint16_t key, uint16_t step,
                    uint8_t *acc) {
    for (uint64_t i = 0; i < 32 * count; ++i) {
        const uint16_t prev = uint16_t(key - step);
        out[i] = uint8_t(in[i] ^ (key >> 8) ^ prev);
        if (kFold)
            acc[i & 31] ^= out[i];
        key = uint16_t(key + step);
    }
}

void fold_words(uint8_t *acc, const uint8_t *data, uint64_t count) {
    for (uint64_t i = 0; i < 32 * count; ++i)
        acc[i & 31] ^= data[i];
}

#endif

void scramble_portable(uint8_t *out, const uint8_t *in, uint64_t count, uint16_t key, uint16_t step,
                       uint8_t *acc) {
    if (acc)
        scramble_words<true>(out, in, count, key, step, acc);
    else
        scramble_words<false>(out, in, count, key, step, nullptr);
}

} // namespace

const BlockRoute kPortableBlocks = {"portable", scramble_portable, fold_words};

// Asked on every call, as every CPU-specific path asks the probe, so that
// a feature turned off takes effect at once.
const BlockRoute &best_blocks() {
    const BlockRoute *r = vector_blocks_get();
    return r != nullptr ? *r : kPortableBlocks;
}

} // namespace uipack::package
