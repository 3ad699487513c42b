// Single-word products and quotients, and the multiply-accumulate rows that
// division and reduction are built from.
#include "KCDSA/bignum/inner.h"

namespace uipack::bn {

void bn_Mul32(word a, word b, word out[2]) {
    uint64_t p = uint64_t(a) * b;
    out[0] = word(p);
    out[1] = word(p >> 32);
}

// The quotient fits one word only when hi < d; otherwise its upper part is cut off. d must be
// nonzero.
word bn_Div64(word hi, word lo, word d) {
    return word(((uint64_t(hi) << 32) | lo) / d);
}

word bn_Mod64(word hi, word lo, word d) {
    return word(((uint64_t(hi) << 32) | lo) % d);
}

word bn_MulWord(word *dst, const word *x, uint32_t n, word w) {
    word c = 0;
    for (uint32_t i = 0; i < n; ++i) {
        // x*w + c <= (2^32-1)^2 + 2^32-1 < 2^64: the sum fits.
        uint64_t t = uint64_t(x[i]) * w + c;
        dst[i] = word(t);
        c = word(t >> 32);
    }
    return c;
}

// Needs nacc >= n. The carry out of the n products ripples through the remaining words of acc and
// stops once it is zero; what leaves the top is returned.
word bn_MulAdd(word *acc, uint32_t nacc, const word *x, uint32_t n, word w) {
    word c = 0;
    for (uint32_t i = 0; i < n; ++i) {
        // x*w + acc + c <= 2^64 - 1.
        uint64_t t = uint64_t(x[i]) * w + acc[i] + c;
        acc[i] = word(t);
        c = word(t >> 32);
    }
    if (n == nacc)
        return c;
    for (uint32_t i = n; i < nacc && c != 0; ++i) {
        acc[i] += c;
        // A sum that wrapped is smaller than what was added, so the carry is 0 or 1 from here on.
        c = acc[i] < c;
    }
    return c;
}

word bn_MulSub(word *acc, uint32_t nacc, const word *x, uint32_t n, word w) {
    word c = 0; // borrow word, at most 2^32 - 1
    for (uint32_t i = 0; i < n; ++i) {
        uint64_t t = uint64_t(x[i]) * w + c;
        word lo = word(t);
        // This cannot overflow: the high word reaches 2^32 - 1 only when lo is 0, and then the
        // comparison adds nothing.
        c = word(t >> 32) + (acc[i] < lo);
        acc[i] -= lo;
    }
    if (n == nacc)
        return c;
    for (uint32_t i = n; i < nacc && c != 0; ++i) {
        word a = acc[i];
        acc[i] = a - c;
        c = a < c;
    }
    return c;
}

} // namespace uipack::bn
