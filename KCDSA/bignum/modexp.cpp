// Modular exponentiation: a sliding window over Montgomery products. The
// products run on the word kernels (Karatsuba products and squares, then
// the Montgomery reduction) or, for moduli of 16 to 64 words on processors
// with AVX-512 IFMA, as 52-bit Montgomery products in vector registers
// (modexp_ifma.cpp), which take 40 to 60 percent of the time there. Both
// give the same result. The Montgomery context is left set up for m (on
// 64-bit hosts, for m with a zero word on top when its word count is odd).
#include "KCDSA/bignum/ifma.h"
#include "KCDSA/bignum/inner.h"
#include "KCDSA/bignum/limbs.h"

namespace uipack::bn {
namespace {

// Process-wide tables, rewritten by every exponentiation and unlocked like
// the Montgomery context. Entry c of the odd powers holds base^(2c+1)*R.
alignas(8) word g_odd[32][kSingle];
int32_t g_windows[kWindowPairs][2];

inline unsigned bit(const word *e, int i) {
    return (e[i >> 5] >> (i & 31)) & 1;
}

// Bits hi .. lo of e as a number (at most 6 bits).
inline int32_t bits(const word *e, int hi, int lo) {
    int32_t v = 0;
    for (int i = hi; i >= lo; --i)
        v = (v << 1) | int32_t(bit(e, i));
    return v;
}

unsigned window_width(uint32_t t) {
    return t <= 31 ? 1 : t <= 59 ? 3 : t <= 219 ? 4 : t <= 635 ? 5 : 6;
}

// The running value of the exponentiation on the word kernels. The base in
// Montgomery form is entry 0 of the odd powers.
struct WordAcc : MontRunning {
    using Elem = word *;
    word *sq;
    void setup(const word *base, uint32_t nb) {
        word A[kSingle];
        bn_Copy(A, base, nb);
        memset(A + nb, 0, size_t(n - nb) * sizeof(word));
        mont_to(g_odd[0], A, m, n);
    }
    Elem entry(unsigned c) { return g_odd[c]; }
    Elem square() { return sq; }
};

// The sliding window (binary for width 1) over an accumulator set up with
// the base in entry 0; t is the exponent's top set bit, t >= 1.
template <class Acc> int32_t run_windows(Acc &acc, word *out, const word *e, int t) {
    unsigned w = window_width(uint32_t(t));
    if (w == 1) {
        acc.load(acc.entry(0));
        for (int i = t - 1; i >= 0; --i) {
            acc.sqr();
            if (bit(e, i))
                acc.mul(acc.entry(0));
        }
    } else {
        acc.load(acc.entry(0));
        acc.sqr();
        acc.store(acc.square()); // base^2 * R
        for (unsigned c = 1; c < (1u << (w - 1)); ++c) {
            acc.load(acc.entry(c - 1));
            acc.mul(acc.square());
            acc.store(acc.entry(c));
        }
        int count = bn_Windows(g_windows, w, e, uint32_t(t));
        if (count > kMaxWindows)
            return kTooManyWindows;
        int32_t v = g_windows[0][1];
        if (v & 1) {
            acc.load(acc.entry(unsigned(v - 1) / 2));
        } else {
            acc.load(acc.entry(unsigned(v) / 2 - 1));
            acc.mul(acc.entry(0));
        }
        int next = 1;
        for (int i = g_windows[0][0] - 1; i >= 0; --i) {
            acc.sqr();
            if (g_windows[next][0] == i) {
                acc.mul(acc.entry(unsigned(g_windows[next][1]) >> 1));
                ++next;
            }
        }
    }
    acc.finish(out);
    return kOk;
}

} // namespace

int bn_Windows(int32_t (*list)[2], unsigned w, const word *e, uint32_t top_bit) {
    int i = int(top_bit);
    while (i >= 0 && bit(e, i) == 0)
        --i;
    int count = 0;
    if (i >= 0) {
        // The first window takes w bits whatever they are, so its value may
        // be even.
        int lo = i - int(w) + 1 < 0 ? 0 : i - int(w) + 1;
        list[count][0] = lo;
        list[count][1] = bits(e, i, lo);
        ++count;
        i = lo - 1;
    }
    while (i >= 0 && count <= kMaxWindows) {
        if (bit(e, i) == 0) {
            --i;
            continue;
        }
        int j = i - int(w) + 1 < 0 ? 0 : i - int(w) + 1;
        while (bit(e, j) == 0)
            ++j; // ends at i at the latest, a set bit
        list[count][0] = j;
        list[count][1] = bits(e, i, j);
        ++count;
        i = j - 1;
    }
    list[count][0] = list[count][1] = -1;
    return count;
}

int32_t bn_ModExp(word *out, const word *base, uint32_t nb, const word *e, uint32_t ne,
                  const word *m, uint32_t n) {
    int t = int(32 * ne) - 1;
    while (t >= 0 && bit(e, t) == 0)
        --t;
    if (t < 0) {
        memset(out, 0, size_t(n) * sizeof(word));
        out[0] = 1;
        return kOk;
    }
    if (t == 0) {
        bn_Copy(out, base, nb);
        memset(out + nb, 0, size_t(n - nb) * sizeof(word));
        return kOk;
    }
#ifdef UIPACK_BN_IFMA
    if (n >= kIfmaMinWords && n <= kIfmaMaxWords && use_ifma()) {
        mont_init(m, n);
        IfmaAcc acc;
        acc.setup(base, nb, m, n);
        return run_windows(acc, out, e, t);
    }
#endif
#ifdef UIPACK_BN_LIMB64
    // An odd count from 3 words on runs one word wider, with a zero top
    // word (R = 2^(32(n+1))): the 64-bit rows take even counts only, and
    // half a limb more beats the 32-bit rows. The result is below m, so
    // its top word is zero.
    if (n % 2 != 0 && n >= 3 && n + 1 <= kMaxModulus) {
        word mp[kSingle], r[kSingle];
        bn_Copy(mp, m, n);
        mp[n] = 0;
        mont_init(mp, n + 1);
        word buf1[kDouble], buf2[kDouble], sq[kSingle];
        WordAcc acc{{{buf1, buf2}, 1, buf1, mp, n + 1}, sq};
        acc.setup(base, nb);
        int32_t rc = run_windows(acc, r, e, t);
        bn_Copy(out, r, n);
        return rc;
    }
#endif
    mont_init(m, n);
    word buf1[kDouble], buf2[kDouble], sq[kSingle];
    WordAcc acc{{{buf1, buf2}, 1, buf1, m, n}, sq};
    acc.setup(base, nb);
    return run_windows(acc, out, e, t);
}

} // namespace uipack::bn

using namespace uipack::bn;

extern "C" {

int32_t BN_ModExp(BigNum *r, const BigNum *base, const BigNum *e, const BigNum *m) {
    if (r == nullptr || !valid(base) || !valid(e) || !valid(m))
        return kInvalid;
    uint32_t n = m->Length;
    if (n == 0 || n > kMaxModulus || m->pData[n - 1] == 0 || (m->pData[0] & 1) == 0 ||
        (n == 1 && m->pData[0] == 1))
        return kInvalid;
    uint32_t nb = significant(base), ne = significant(e);
    if (nb > n || ne > kMaxExponent)
        return kInvalid;
    if (r->Space < n + 1)
        return kNoSpace;
    // Everything is formed in scratch and written at the end, so r may be
    // any of the operands.
    int32_t rc = bn_ModExp(r->pData, base->pData, nb, e->pData, ne, m->pData, n);
    if (rc != kOk)
        return rc;
    r->Length = n;
    normalise(r);
    return kOk;
}

} // extern "C"
