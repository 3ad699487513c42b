// Constant-time modular exponentiation: a fixed window over every bit of
// the exponent, with each table entry read under masks.
#include "KCDSA/bignum/ct.h"

namespace uipack::bn {
namespace {

constexpr unsigned kMaxWidth = 5;

// Table width by exponent size: 2^w - 2 table products against one product
// per w squarings; 4 is the cheaper at up to 192 bits, 5 above.
unsigned width_for(uint32_t ebits) {
    return ebits <= 192 ? 4 : 5;
}

// Bits pos .. pos+w-1 of e (ebits bits in ewords words), zeros above ebits.
// pos and w are public.
word window_at(const word *e, uint32_t ewords, uint32_t ebits, uint32_t pos, unsigned w) {
    uint32_t i = pos / 32, s = pos % 32;
    uint64_t lo = i < ewords ? e[i] : 0, hi = i + 1 < ewords ? e[i + 1] : 0;
    word v = word(((hi << 32) | lo) >> s);
    unsigned avail = ebits - pos < w ? ebits - pos : w;
    return v & ((word(1) << avail) - 1);
}

} // namespace

void ct_mod_exp(word *out, const word *base, const word *e, uint32_t ebits, const CtModulus &M) {
    uint32_t n = M.n;
    unsigned w = width_for(ebits);
    uint32_t entries = 1u << w;
    uint32_t ewords = (ebits + 31) / 32;
    alignas(64) word tbl[1u << kMaxWidth][kSingle];
    word acc[kSingle], t[kSingle];
    // tbl[i] = base^i * R mod m.
    bn_Copy(tbl[0], M.one, n);
    ct_mont_mul(tbl[1], base, M.rr, M);
    for (uint32_t i = 2; i < entries; ++i) {
        if (i % 2 == 0)
            ct_mont_sqr(tbl[i], tbl[i / 2], M);
        else
            ct_mont_mul(tbl[i], tbl[i - 1], tbl[1], M);
    }
    uint32_t windows = ebits == 0 ? 0 : (ebits + w - 1) / w;
    if (windows == 0) {
        bn_Copy(acc, M.one, n);
    } else {
        ct_lookup(acc, tbl, entries, window_at(e, ewords, ebits, (windows - 1) * w, w), n);
        for (uint32_t j = windows - 1; j-- > 0;) {
            for (unsigned s = 0; s < w; ++s)
                ct_mont_sqr(acc, acc, M);
            ct_lookup(t, tbl, entries, window_at(e, ewords, ebits, j * w, w), n);
            ct_mont_mul(acc, acc, t, M);
        }
    }
    ct_from_mont(out, acc, M);
    wipe(tbl, sizeof tbl);
    wipe(acc, sizeof acc);
    wipe(t, sizeof t);
}

} // namespace uipack::bn
