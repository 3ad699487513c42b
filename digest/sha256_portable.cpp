// SHA-256 compression in portable C (FIPS 180-2, section 6.2.2). The message
// schedule lives in a 16-word ring: W[t] for t >= 16 overwrites W[t - 16].
#include "digest/md.h"
#include "digest/sha256_constants.h"

namespace uipack::digest {

namespace {

inline uint32_t big_sigma0(uint32_t x) {
    return rotr(x, 2) ^ rotr(x, 13) ^ rotr(x, 22);
}
inline uint32_t big_sigma1(uint32_t x) {
    return rotr(x, 6) ^ rotr(x, 11) ^ rotr(x, 25);
}
inline uint32_t small_sigma0(uint32_t x) {
    return rotr(x, 7) ^ rotr(x, 18) ^ (x >> 3);
}
inline uint32_t small_sigma1(uint32_t x) {
    return rotr(x, 17) ^ rotr(x, 19) ^ (x >> 10);
}
inline uint32_t ch(uint32_t x, uint32_t y, uint32_t z) {
    return z ^ (x & (y ^ z));
}
inline uint32_t maj(uint32_t x, uint32_t y, uint32_t z) {
    return (x & y) | (z & (x | y));
}

// One round; the caller rotates the names of the eight working variables.
#define SHA256_ROUND(a, b, c, d, e, f, g, h, w, k)                                                 \
    do {                                                                                           \
        uint32_t t1 = h + big_sigma1(e) + ch(e, f, g) + (k) + (w);                                 \
        d += t1;                                                                                   \
        h = t1 + big_sigma0(a) + maj(a, b, c);                                                     \
    } while (0)

#define SHA256_EXPAND(i)                                                                           \
    (W[i] += small_sigma1(W[((i) + 14) & 15]) + W[((i) + 9) & 15] + small_sigma0(W[((i) + 1) & 15]))

// Sixteen rounds starting at round t; X(i) gives the schedule word of round
// t + i.
#define SHA256_SIXTEEN(X)                                                                          \
    SHA256_ROUND(a, b, c, d, e, f, g, h, X(0), K[0]);                                              \
    SHA256_ROUND(h, a, b, c, d, e, f, g, X(1), K[1]);                                              \
    SHA256_ROUND(g, h, a, b, c, d, e, f, X(2), K[2]);                                              \
    SHA256_ROUND(f, g, h, a, b, c, d, e, X(3), K[3]);                                              \
    SHA256_ROUND(e, f, g, h, a, b, c, d, X(4), K[4]);                                              \
    SHA256_ROUND(d, e, f, g, h, a, b, c, X(5), K[5]);                                              \
    SHA256_ROUND(c, d, e, f, g, h, a, b, X(6), K[6]);                                              \
    SHA256_ROUND(b, c, d, e, f, g, h, a, X(7), K[7]);                                              \
    SHA256_ROUND(a, b, c, d, e, f, g, h, X(8), K[8]);                                              \
    SHA256_ROUND(h, a, b, c, d, e, f, g, X(9), K[9]);                                              \
    SHA256_ROUND(g, h, a, b, c, d, e, f, X(10), K[10]);                                            \
    SHA256_ROUND(f, g, h, a, b, c, d, e, X(11), K[11]);                                            \
    SHA256_ROUND(e, f, g, h, a, b, c, d, X(12), K[12]);                                            \
    SHA256_ROUND(d, e, f, g, h, a, b, c, X(13), K[13]);                                            \
    SHA256_ROUND(c, d, e, f, g, h, a, b, X(14), K[14]);                                            \
    SHA256_ROUND(b, c, d, e, f, g, h, a, X(15), K[15])

#define SHA256_LOADED(i) W[i]

} // namespace

void sha256_blocks_portable(uint32_t *state, const uint8_t *data, size_t nblocks) {
    for (; nblocks != 0; --nblocks, data += 64) {
        uint32_t W[16];
        for (int i = 0; i < 16; ++i)
            W[i] = load32<ByteOrder::big>(data + 4 * i);
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        const uint32_t *K = kSha256Round;
        SHA256_SIXTEEN(SHA256_LOADED);
        for (int t = 16; t < 64; t += 16) {
            K += 16;
            SHA256_SIXTEEN(SHA256_EXPAND);
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

} // namespace uipack::digest
