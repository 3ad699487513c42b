// Simultaneous exponentiation: interleaved sliding windows over Montgomery
// products, one squaring per bit for both exponents together.
#include "KCDSA/bignum/mod_exp2.h"

namespace uipack::bn {
namespace {

constexpr uint32_t kMaxBits = 32 * kMaxExponent2;
constexpr unsigned kMaxWidth = 5;

inline unsigned bit(const word *e, uint32_t i) {
    return (e[i / 32] >> (i % 32)) & 1;
}

// Width w costs 2^(w-1) table products and about one product per w + 1
// bits.
unsigned width_for(uint32_t bits) {
    return bits <= 80 ? 3 : bits <= 240 ? 4 : 5;
}

// One base: its odd powers in Montgomery form and, per bit position, the
// odd window value that ends there (0 where none does).
struct Windows {
    word odd[1u << (kMaxWidth - 1)][kSingle];
    uint8_t digit[kMaxBits];
    int top; // highest set bit, -1 for a zero exponent
};

struct Mont {
    const word *m;
    uint32_t n;
    void mul(word *acc, const word *x) const {
        word T[kDouble];
        bn_KaraMul(T, acc, x, n);
        bn_Copy(acc, mont_redc_in(T, m, n), n);
    }
    void sqr(word *acc) const {
        word T[kDouble];
        bn_KaraSqr(T, acc, n);
        bn_Copy(acc, mont_redc_in(T, m, n), n);
    }
};

void prepare(Windows &W, const word *base, const word *e, uint32_t ne, const Mont &M) {
    int i = int(32 * ne) - 1;
    while (i >= 0 && bit(e, uint32_t(i)) == 0)
        --i;
    W.top = i;
    if (i < 0)
        return;
    unsigned w = width_for(uint32_t(i) + 1);
    memset(W.digit, 0, size_t(i) + 1);
    while (i >= 0) {
        if (bit(e, uint32_t(i)) == 0) {
            --i;
            continue;
        }
        int j = i - int(w) + 1 < 0 ? 0 : i - int(w) + 1;
        while (bit(e, uint32_t(j)) == 0)
            ++j; // stops at i at the latest
        unsigned v = 0;
        for (int k = i; k >= j; --k)
            v = (v << 1) | bit(e, uint32_t(k));
        W.digit[j] = uint8_t(v);
        i = j - 1;
    }
    word sq[kSingle];
    mont_to(W.odd[0], base, M.m, M.n);
    bn_Copy(sq, W.odd[0], M.n);
    M.sqr(sq);
    for (uint32_t c = 1; c < (1u << (w - 1)); ++c) {
        bn_Copy(W.odd[c], W.odd[c - 1], M.n);
        M.mul(W.odd[c], sq);
    }
}

} // namespace

void bn_ModExp2(word *out, const word *a, const word *ea, uint32_t nea, const word *b,
                const word *eb, uint32_t neb, const word *m, uint32_t n) {
    mont_init(m, n);
    Mont M{m, n};
    Windows WA, WB;
    prepare(WA, a, ea, nea, M);
    prepare(WB, b, eb, neb, M);
    int top = WA.top > WB.top ? WA.top : WB.top;
    word acc[kSingle];
    bool started = false;
    const Windows *both[2] = {&WA, &WB};
    for (int i = top; i >= 0; --i) {
        if (started)
            M.sqr(acc);
        for (const Windows *W : both) {
            if (i > W->top || W->digit[i] == 0)
                continue;
            const word *x = W->odd[W->digit[i] >> 1];
            if (started) {
                M.mul(acc, x);
            } else {
                bn_Copy(acc, x, n);
                started = true;
            }
        }
    }
    if (!started) {
        memset(out, 0, size_t(n) * sizeof(word));
        out[0] = 1;
        if (n == 1 && m[0] == 1)
            out[0] = 0;
        return;
    }
    // Out of Montgomery form: one reduction of the value itself.
    word T[kDouble];
    bn_Copy(T, acc, n);
    memset(T + n, 0, size_t(n) * sizeof(word));
    bn_Copy(out, mont_redc_in(T, m, n), n);
}

} // namespace uipack::bn
