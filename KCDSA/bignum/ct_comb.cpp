// Constant-time fixed-base exponentiation by the comb method.
#include "KCDSA/bignum/ct.h"

namespace uipack::bn {
namespace {

// Bit i of e (ewords words), 0 beyond ebits. i and the bounds are public.
inline word bit_at(const word *e, uint32_t ebits, uint32_t i) {
    return i < ebits ? (e[i / 32] >> (i % 32)) & 1 : 0;
}

// out = the table entry idx over n words, reading every entry in full.
// The masks come first and the entries are or-ed into a local array, so
// the inner loop has no stores that could alias the table and the
// compiler runs it on vector registers.
void lookup(word *out, const CtComb &C, word idx) {
    constexpr uint32_t kEntries = 1u << kCombTeeth;
    uint32_t n = C.M.n;
    word mask[kEntries];
    for (uint32_t b = 0; b < kEntries; ++b)
        mask[b] = ct_mask_eq(b, idx);
    word acc[kSingle] = {};
    for (uint32_t b = 0; b < kEntries; ++b) {
        const word *__restrict t = C.entry[b];
        word m = mask[b];
        for (uint32_t k = 0; k < n; ++k)
            acc[k] |= t[k] & m;
    }
    bn_Copy(out, acc, n);
}

} // namespace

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
        word idx = 0;
        for (unsigned i = 0; i < kCombTeeth; ++i)
            idx |= bit_at(e, C.ebits, i * C.span + j) << i;
        lookup(t, C, idx);
        if (j + 1 == C.span) {
            bn_Copy(acc, t, n);
            continue;
        }
        ct_mont_sqr(acc, acc, M);
        ct_mont_mul(acc, acc, t, M);
    }
    // Out of Montgomery form: one reduction of the value itself.
    word T[2 * kSingle];
    bn_Copy(T, acc, n);
    memset(T + n, 0, size_t(n) * sizeof(word));
    ct_redc(out, T, M);
    wipe(acc, sizeof acc);
    wipe(t, sizeof t);
    wipe(T, sizeof T);
}

} // namespace uipack::bn
