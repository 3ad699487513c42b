// Modular exponentiation: a sliding window over Montgomery products.
#include "KCDSA/bignum/inner.h"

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

// The running value of the exponentiation: each Montgomery square or
// product goes into the free double-length buffer and the reduced value is
// left where the reduction puts it, so the two buffers take turns.
struct Acc {
    word *buf[2];
    int free;
    word *cur;
    const word *m;
    uint32_t n;
    void load(const word *x) {
        bn_Copy(buf[0], x, n);
        cur = buf[0];
        free = 1;
    }
    void sqr() {
        word *t = buf[free];
        bn_KaraSqr(t, cur, n);
        cur = mont_redc_in(t, m, n);
        free ^= 1;
    }
    void mul(const word *y) {
        word *t = buf[free];
        bn_KaraMul(t, cur, y, n);
        cur = mont_redc_in(t, m, n);
        free ^= 1;
    }
    // Out of Montgomery form: one reduction of the value itself.
    void finish(word *out) {
        word *t = buf[free];
        bn_Copy(t, cur, n);
        memset(t + n, 0, size_t(n) * sizeof(word));
        bn_Copy(out, mont_redc_in(t, m, n), n);
    }
};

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
    unsigned w = window_width(uint32_t(t));
    word A[kDouble], B[kSingle], buf1[kDouble], buf2[kDouble];
    bn_Copy(A, base, nb);
    memset(A + nb, 0, size_t(n - nb) * sizeof(word));
    mont_init(m, n);
    mont_to(B, A, m, n);
    Acc acc{{buf1, buf2}, 1, buf1, m, n};
    if (w == 1) {
        acc.load(B);
        for (int i = t - 1; i >= 0; --i) {
            acc.sqr();
            if (bit(e, i))
                acc.mul(B);
        }
    } else {
        acc.load(B);
        acc.sqr();
        bn_Copy(A, acc.cur, n); // base^2 * R
        bn_Copy(g_odd[0], B, n);
        for (unsigned c = 1; c < (1u << (w - 1)); ++c) {
            acc.load(g_odd[c - 1]);
            acc.mul(A);
            bn_Copy(g_odd[c], acc.cur, n);
        }
        int count = bn_Windows(g_windows, w, e, uint32_t(t));
        if (count > kMaxWindows)
            return kTooManyWindows;
        int32_t v = g_windows[0][1];
        if (v & 1) {
            acc.load(g_odd[(v - 1) / 2]);
        } else {
            acc.load(g_odd[v / 2 - 1]);
            acc.mul(g_odd[0]);
        }
        int next = 1;
        for (int i = g_windows[0][0] - 1; i >= 0; --i) {
            acc.sqr();
            if (g_windows[next][0] == i) {
                acc.mul(g_odd[g_windows[next][1] >> 1]);
                ++next;
            }
        }
    }
    acc.finish(out);
    return kOk;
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
