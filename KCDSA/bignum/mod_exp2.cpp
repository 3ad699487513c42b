// Simultaneous exponentiation: interleaved sliding windows over Montgomery
// products, one squaring per bit for both exponents together.
#include "KCDSA/bignum/mod_exp2.h"
#include "KCDSA/bignum/ifma.h"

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

// The running value on the word kernels, over buffers of its own.
struct WordRoute : MontRunning {
    using Limb = word;
    static constexpr uint32_t kLen = kSingle;
    WordRoute(const word *modulus, uint32_t words)
        : MontRunning{{storage[0], storage[1]}, 1, storage[0], modulus, words} {}
    WordRoute(const WordRoute &) = delete; // buf points into storage
    WordRoute &operator=(const WordRoute &) = delete;
    alignas(64) word storage[2][kDouble]; // 64-bit limbs: keep them aligned
    void to_mont(word *dst, const word *base) { mont_to(dst, base, m, n); }
    void use_modulus() {} // the caller's mont_init
    static word (*table(FixedPair &T, int k))[kSingle] { return T.entry.w[k]; }
    static const word (*table(const FixedPair &T, int k))[kSingle] { return T.entry.w[k]; }
};

#ifdef UIPACK_BN_IFMA
// The same on the 52-bit vector products of BN_ModExp (ifma.h): each base
// passes through the accumulator's setup, and its powers are kept here.
struct IfmaRoute {
    using Limb = uint64_t;
    static constexpr uint32_t kLen = kIfmaLanes;
    IfmaRoute(const word *modulus, uint32_t words) : m(modulus), n(words) {}
    const word *m;
    uint32_t n;
    IfmaAcc acc;
    void to_mont(uint64_t *dst, const word *base) {
        acc.setup(base, n, m, n);
        acc.load(acc.entry(0));
        acc.store(dst);
    }
    void load(const uint64_t *x) { acc.load(x); }
    void store(uint64_t *dst) const { acc.store(dst); }
    void mul(const uint64_t *x) { acc.mul(x); }
    void sqr() { acc.sqr(); }
    void finish(word *out) { acc.finish(out); }
    void use_modulus() { acc.use_modulus(m, n); }
    static uint64_t (*table(FixedPair &T, int k))[kIfmaLanes] { return T.entry.v[k]; }
    static const uint64_t (*table(const FixedPair &T, int k))[kIfmaLanes] { return T.entry.v[k]; }
};
#endif

// One base: its odd powers in Montgomery form and, per bit position, the
// odd window value that ends there (0 where none does).
template <class Route> struct Windows {
    alignas(64) typename Route::Limb odd[1u << (kMaxWidth - 1)][Route::kLen];
    uint8_t digit[kMaxBits];
    int top; // highest set bit, -1 for a zero exponent
};

template <class Route>
void prepare(Windows<Route> &W, const word *base, const word *e, uint32_t ne, Route &M) {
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
    alignas(64) typename Route::Limb sq[Route::kLen];
    M.to_mont(W.odd[0], base);
    M.load(W.odd[0]);
    M.sqr();
    M.store(sq);
    for (uint32_t c = 1; c < (1u << (w - 1)); ++c) {
        M.load(W.odd[c - 1]);
        M.mul(sq);
        M.store(W.odd[c]);
    }
}

// The running product of a chain: the first factor loaded, the others
// multiplied in.
template <class Route> struct Product {
    Route &M;
    bool started = false;
    void take(const typename Route::Limb *x) {
        if (started) {
            M.mul(x);
        } else {
            M.load(x);
            started = true;
        }
    }
};

// One squaring per bit from the highest position needed down to 0; each
// window's odd power is multiplied in at the window's lowest bit and, with
// a comb (word route only), column j of its table at bit j.
template <class Route>
void chain(word *out, const Windows<Route> *const *ws, int nw, const CtComb *C, const word *ec,
           Route &M) {
    int top = C != nullptr ? int(C->span) - 1 : -1;
    for (int k = 0; k < nw; ++k)
        top = ws[k]->top > top ? ws[k]->top : top;
    Product<Route> acc{M};
    for (int i = top; i >= 0; --i) {
        if (acc.started)
            M.sqr();
        for (int k = 0; k < nw; ++k)
            if (i <= ws[k]->top && ws[k]->digit[i] != 0)
                acc.take(ws[k]->odd[ws[k]->digit[i] >> 1]);
        if constexpr (Route::kLen == kSingle) {
            if (C != nullptr && uint32_t(i) < C->span) {
                word col = comb_column(*C, ec, uint32_t(i));
                if (col != 0) // entry 0 is 1: public, nothing to multiply
                    acc.take(C->entry[col]);
            }
        }
    }
    uint32_t n = M.n;
    if (!acc.started) {
        memset(out, 0, size_t(n) * sizeof(word));
        out[0] = 1;
        if (n == 1 && M.m[0] == 1)
            out[0] = 0;
        return;
    }
    M.finish(out);
}

// Comb column j of e for rows of span bits below ebits: bit j of each row,
// row i as bit i.
inline unsigned fixed_column(const word *e, uint32_t span, uint32_t ebits, uint32_t j) {
    unsigned c = 0;
    for (unsigned i = 0; i < kFixedTeeth; ++i) {
        uint32_t pos = i * span + j;
        if (pos < ebits)
            c |= bit(e, pos) << i;
    }
    return c;
}

// Entry 2^i is base^(2^(i*span)), from entry 2^(i-1) by span squarings;
// every other entry is the product of a smaller one and the power of its
// top row. Entry 0 (1) is never read.
template <class Route>
void build_comb(typename Route::Limb (*entry)[Route::kLen], const word *base, uint32_t span,
                Route &M) {
    M.to_mont(entry[1], base);
    for (unsigned i = 1; i < kFixedTeeth; ++i) {
        typename Route::Limb *row = entry[1u << i];
        M.load(entry[1u << (i - 1)]);
        for (uint32_t s = 0; s < span; ++s)
            M.sqr();
        M.store(row);
        for (uint32_t c = 1; c < (1u << i); ++c) {
            M.load(row);
            M.mul(entry[c]);
            M.store(entry[(1u << i) + c]);
        }
    }
}

template <class Route> void build_pair(FixedPair *T, const word *a, const word *b) {
    Route M(T->m, T->n);
    build_comb(Route::table(*T, 0), a, T->span, M);
    build_comb(Route::table(*T, 1), b, T->span, M);
}

// One squaring per column from the top, each base's entry for the column
// multiplied in.
template <class Route>
void fixed_chain(word *out, const FixedPair &T, const word *ea, const word *eb) {
    Route M(T.m, T.n);
    M.use_modulus();
    const typename Route::Limb(*A)[Route::kLen] = Route::table(T, 0);
    const typename Route::Limb(*B)[Route::kLen] = Route::table(T, 1);
    Product<Route> acc{M};
    for (uint32_t j = T.span; j-- > 0;) {
        if (acc.started)
            M.sqr();
        unsigned ca = fixed_column(ea, T.span, T.ebits, j),
                 cb = fixed_column(eb, T.span, T.ebits, j);
        if (ca != 0)
            acc.take(A[ca]);
        if (cb != 0)
            acc.take(B[cb]);
    }
    if (!acc.started) {
        memset(out, 0, size_t(T.n) * sizeof(word));
        out[0] = T.n == 1 && T.m[0] == 1 ? 0 : 1;
        return;
    }
    M.finish(out);
}

template <class Route>
void two_bases(word *out, const word *a, const word *ea, uint32_t nea, const word *b,
               const word *eb, uint32_t neb, const word *m, uint32_t n) {
    Route M(m, n);
    Windows<Route> WA, WB;
    prepare(WA, a, ea, nea, M);
    prepare(WB, b, eb, neb, M);
    const Windows<Route> *ws[2] = {&WA, &WB};
    chain(out, ws, 2, nullptr, nullptr, M);
}

} // namespace

bool bn_VectorRoute(uint32_t n) {
#ifdef UIPACK_BN_IFMA
    return n >= kIfmaMinWords && n <= kIfmaMaxWords && use_ifma();
#else
    (void)n;
    return false;
#endif
}

void bn_ModExp2(word *out, const word *a, const word *ea, uint32_t nea, const word *b,
                const word *eb, uint32_t neb, const word *m, uint32_t n) {
    mont_init(m, n);
#ifdef UIPACK_BN_IFMA
    if (bn_VectorRoute(n))
        return two_bases<IfmaRoute>(out, a, ea, nea, b, eb, neb, m, n);
#endif
    two_bases<WordRoute>(out, a, ea, nea, b, eb, neb, m, n);
}

void bn_ModExp2Comb(word *out, const word *a, const word *ea, uint32_t nea, const CtComb &C,
                    const word *eb) {
    const word *m = C.M.m;
    uint32_t n = C.M.n;
    mont_init(m, n);
    WordRoute M(m, n);
    Windows<WordRoute> WA;
    prepare(WA, a, ea, nea, M);
    const Windows<WordRoute> *ws[1] = {&WA};
    chain(out, ws, 1, &C, eb, M);
}

} // namespace uipack::bn

namespace uipack::bn {

void bn_FixedPairInit(FixedPair *T, const word *a, const word *b, uint32_t ebits, const word *m,
                      uint32_t n) {
    mont_init(m, n);
    T->n = n;
    T->ebits = ebits;
    T->span = (ebits + kFixedTeeth - 1) / kFixedTeeth;
    T->vector = bn_VectorRoute(n);
    bn_Copy(T->m, m, n);
#ifdef UIPACK_BN_IFMA
    if (T->vector)
        return build_pair<IfmaRoute>(T, a, b);
#endif
    build_pair<WordRoute>(T, a, b);
}

bool bn_FixedPairCurrent(const FixedPair &T) {
    return T.vector == bn_VectorRoute(T.n);
}

void bn_ModExp2Fixed(word *out, const FixedPair &T, const word *ea, const word *eb) {
    mont_init(T.m, T.n);
#ifdef UIPACK_BN_IFMA
    if (T.vector)
        return fixed_chain<IfmaRoute>(out, T, ea, eb);
#endif
    fixed_chain<WordRoute>(out, T, ea, eb);
}

} // namespace uipack::bn
