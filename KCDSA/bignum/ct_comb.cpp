// Constant-time fixed-base exponentiation by the comb method.
#include "KCDSA/bignum/ct.h"

namespace uipack::bn {

void ct_comb_init(CtComb *C, const word *base, uint32_t ebits, const CtModulus &M) {
    uint32_t n = M.n;
    C->M = M;
    bn_Copy(C->base, base, n);
    C->ebits = ebits;
    C->span = (ebits + kCombTeeth - 1) / kCombTeeth;
    // Row i's power base^(2^(i*span)) goes to entry 2^i; every other entry
    // is the product of a smaller one and the power of its top row.
    bn_Copy(C->entry[0], M.one, n);
    ct_mont_mul(C->entry[1], base, M.rr, M);
    for (unsigned i = 1; i < kCombTeeth; ++i) {
        word *row = C->entry[1u << i];
        bn_Copy(row, C->entry[1u << (i - 1)], n);
        for (uint32_t s = 0; s < C->span; ++s)
            ct_mont_sqr(row, row, M);
        for (uint32_t b = 1; b < (1u << i); ++b)
            ct_mont_mul(C->entry[(1u << i) + b], row, C->entry[b], M);
    }
}

void ct_comb_exp(word *out, const CtComb &C, const word *e) {
    const CtModulus &M = C.M;
    uint32_t n = M.n;
    word acc[kSingle], t[kSingle];
    for (uint32_t j = C.span; j-- > 0;) {
        ct_lookup(t, C.entry, 1u << kCombTeeth, comb_column(C, e, j), n);
        if (j + 1 == C.span) {
            bn_Copy(acc, t, n);
            continue;
        }
        ct_mont_sqr(acc, acc, M);
        ct_mont_mul(acc, acc, t, M);
    }
    ct_from_mont(out, acc, M);
    wipe(acc, sizeof acc);
    wipe(t, sizeof t);
}

} // namespace uipack::bn
