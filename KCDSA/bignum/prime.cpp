// Probable-prime test: trial division, then Miller-Rabin rounds.
#include "KCDSA/bignum/inner.h"

namespace uipack::bn {
namespace {

// Products of small primes; a candidate sharing a factor with any of them
// is rejected before any exponentiation.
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
            DestroyBigNum(p);
    }
};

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
        if ((p = CreateBigNum(n + 1)) == nullptr)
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
    for (uint32_t k = 0; rc == kOk && k <= count; ++k) {
        rc = k == 0 ? BN_Copy(a, &BN_Two) : BN_Rand(a, 32 * n - 1);
        if (rc == kOk)
            rc = BN_ModExp(y, a, d, &cn);
        if (rc != kOk)
            break;
        if (BN_Cmp(y, &BN_One) == 0 || BN_Cmp(y, c1) == 0)
            continue;
        bool passed = false;
        for (uint32_t i = 1; i < s && !passed; ++i) {
            if ((rc = BN_ModMul(y, y, y, &cn)) != kOk)
                return rc;
            if (BN_Cmp(y, &BN_One) == 0)
                return kNotPrime;
            passed = BN_Cmp(y, c1) == 0;
        }
        if (!passed)
            return kNotPrime;
    }
    return rc;
}

} // extern "C"
