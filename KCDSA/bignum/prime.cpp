// Probable-prime test: trial division, then Miller-Rabin rounds.
#include "KCDSA/bignum/inner.h"

namespace uipack::bn {
namespace {

// A candidate sharing a factor with any of these words is rejected before
// any exponentiation. Only four of them (the 2nd, 3rd, 8th and 9th) are
// products of small primes, runs of consecutive ones (43-61, 67-83, 199-227,
// 229-241); the others mix a few small primes with larger factors, up to
// 32 bits (the 10th, 15th and 16th are primes themselves). Of the primes
// below 300 they cover only 2-13, 31, 37, 43-83, 101, 199-241 and 293: 17,
// 19, 23, 29, 41, 89, 97 and the rest reach the rounds below, which must be
// right for them too.
constexpr word kTrialWords[] = {0xC8E15F2A, 0x16FA4227, 0x87B81DA9, 0xDA38C071, 0xFDB17C23,
                                0xFE5E796B, 0xC7E4CBF5, 0x7EB0F0B1, 0xB72EFC93, 0xF46CEE57,
                                0x80B2C2BB, 0x34A77199, 0x447D1BD5, 0xEA4C7C31, 0xF046D45B,
                                0xFF55A7BF, 0x9B287041, 0x85663BEF, 0x7856625B, 0};

// Rounds beyond the fixed base 2, by candidate size in bits (the first row
// whose bound exceeds the size).
struct Rounds {
    uint32_t bound, count;
};
constexpr Rounds kRounds[] = {{100, 27}, {150, 18}, {200, 15}, {250, 12}, {500, 9},
                              {600, 5},  {800, 4},  {1250, 3}, {2048, 2}, {9999, 1}};

uint32_t round_count(uint32_t bits) {
    for (const Rounds &r : kRounds)
        if (r.bound > bits)
            return r.count;
    return 1;
}

// The temporaries of one test, destroyed (and wiped) on every path.
struct Temps {
    BigNum *t[4] = {};
    ~Temps() {
        for (BigNum *p : t)
            record_destroy(p);
    }
};

// Tries for a usable random base: bases of 0, 1 and c - 1 say nothing
// about c and are drawn again. Even for c = 17, the smallest candidate that
// reaches the rounds, only 3 residues in 17 are unusable, so 64 unusable
// draws in a row mean the random source is broken, and that is reported as
// its failure rather than looping or passing the round.
constexpr int kBaseTries = 64;

// a <- a random base in [2, c - 2]: 32n - 1 random bits reduced modulo c.
// For candidates with their top bit set (all that KCDSA tests) the bits are
// already below c and the reduction changes nothing.
int32_t draw_base(BigNum *a, const BigNum *c, const BigNum *c1) {
    for (int i = 0; i < kBaseTries; ++i) {
        int32_t rc = record_random(a, 32 * c->Length - 1);
        if (rc == kOk)
            rc = mod_red(a, a, c);
        if (rc != kOk)
            return rc;
        if (record_cmp(a, &BN_One) > 0 && record_cmp(a, c1) != 0)
            return kOk;
    }
    return kRandomFailed;
}

} // namespace

word bn_Gcd32(word a, word b) {
    if (a < b) {
        word t = a;
        a = b;
        b = t;
    }
    while (b != 0) {
        word r = a % b;
        a = b;
        b = r;
    }
    return a;
}

word bn_ModWord(const word *x, uint32_t n, word d) {
    word r = 0;
    for (uint32_t i = n; i-- > 0;)
        r = bn_Mod64(r, x[i], d);
    return r;
}

} // namespace uipack::bn

using namespace uipack::bn;

extern "C" {

int32_t MillerRabin(const BigNum *c) {
    if (!valid(c))
        return kInvalid;
    uint32_t n = significant(c);
    const word *cw = c->pData;
    if (n == 0 || (cw[0] & 1) == 0 || (n == 1 && cw[0] == 1))
        return kNotPrime;
    if (n > kMaxModulus)
        return kInvalid;
    for (const word *p = kTrialWords; *p != 0; ++p)
        if (bn_Gcd32(*p, bn_ModWord(cw, n, *p)) != 1)
            return kNotPrime;
    uint32_t count = round_count(32 * n);

    Temps tmp;
    for (BigNum *&p : tmp.t)
        if ((p = record_create(n + 1)) == nullptr)
            return kNoMemory;
    BigNum *c1 = tmp.t[0], *d = tmp.t[1], *a = tmp.t[2], *y = tmp.t[3];
    BigNum cn = {n, n, const_cast<word *>(cw)}; // c without its top zero words

    // c - 1 = d * 2^s with d odd.
    int32_t rc = BN_Sub(c1, &cn, &BN_One);
    if (rc == kOk)
        rc = BN_Copy(d, c1);
    uint32_t s = 0;
    while (rc == kOk && (d->pData[0] & 1) == 0) {
        rc = BN_SHR(d, d, 1);
        ++s;
    }
    // Every base is below c (2 < 17 <= c), so y is reduced from the first
    // step on, also when d = 1 and BN_ModExp hands the base back as it is.
    for (uint32_t k = 0; rc == kOk && k <= count; ++k) {
        rc = k == 0 ? BN_Copy(a, &BN_Two) : draw_base(a, &cn, c1);
        if (rc == kOk)
            rc = BN_ModExp(y, a, d, &cn);
        if (rc != kOk)
            break;
        if (record_cmp(y, &BN_One) == 0 || record_cmp(y, c1) == 0)
            continue;
        bool passed = false;
        for (uint32_t i = 1; i < s && !passed; ++i) {
            if ((rc = BN_ModMul(y, y, y, &cn)) != kOk)
                return rc;
            if (record_cmp(y, &BN_One) == 0)
                return kNotPrime;
            passed = record_cmp(y, c1) == 0;
        }
        if (!passed)
            return kNotPrime;
    }
    return rc;
}

} // extern "C"
