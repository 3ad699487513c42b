// The probable-prime test on small numbers, pseudoprimes, composites and
// primes of the sizes that KCDSA uses.
#include "oracle.h"

#include <numeric>

using namespace bntest;

namespace {

// The next prime above a random number of the given bit size with its top
// bit set (GMP, fixed seed).
Words prime_of_bits(Rng &rng, uint32_t bits) {
    uint32_t n = (bits + 31) / 32;
    Words w = make(rng, n, kRandom);
    if (bits % 32)
        w[n - 1] &= (1u << (bits % 32)) - 1;
    w[n - 1] |= 1u << ((bits - 1) % 32);
    Z z(w), p;
    mpz_nextprime(p, z);
    return p.words(n);
}

int32_t test(const Words &w) {
    Rec r(w);
    return MillerRabin(&r.b);
}

} // namespace

TEST(BnPrime, SmallAndSpecialNumbers) {
    struct Case {
        Words c;
        int32_t rc;
    } cases[] = {
        {{}, 1},
        {{0}, 1},
        {{1}, 1},
        {{2}, 1},
        {{4}, 1},
        {{561}, 1},
        {{43}, 1},
        {{2047}, 1},
        {{0, 2}, 1},
        {{1, 0}, 1},
        {{0xFFFFFFFF}, 1},
        {{3215031751u}, 1},
        {{4294967291u}, 0},
        {{4294967291u, 0}, 0}, // a 32-bit prime, also unnormalised
    };
    for (const Case &c : cases)
        EXPECT_EQ(test(c.c), c.rc) << hex(c.c);
    BigNum bad = {2, 1, nullptr};
    EXPECT_EQ(MillerRabin(&bad), 21);
    EXPECT_EQ(MillerRabin(nullptr), 21);
}

TEST(BnPrime, PrimesAndComposites) {
    Rng rng(51);
    Words p1024 = from_hex(kModp1024), p2048 = from_hex(kModp2048);
    EXPECT_EQ(test(p1024), 0);
    EXPECT_EQ(test(p2048), 0);
    Words q = prime_of_bits(rng, 1024);
    Z z1(p1024), z2(q), n2048;
    mpz_mul(n2048, z1, z2);
    EXPECT_EQ(test(n2048.words(64)), 1);
    EXPECT_EQ(test(q), 0);
    for (uint32_t bits : {64u, 160u, 224u, 256u, 512u}) {
        Words p = prime_of_bits(rng, bits);
        EXPECT_EQ(test(p), 0) << bits << " " << hex(p);
        // p*q with both factors beyond the trial-division table.
        Words q = prime_of_bits(rng, bits / 2), r = prime_of_bits(rng, bits / 2);
        Z zq(q), zr(r), pq;
        mpz_mul(pq, zq, zr);
        EXPECT_EQ(test(pq.words(uint32_t((mpz_sizeinbase(pq, 2) + 31) / 32))), 1) << bits;
    }
    // All ones over any count: 3 divides it and a trial word.
    for (uint32_t n : {2u, 33u, 65u})
        EXPECT_EQ(test(Words(n, 0xFFFFFFFFu)), 1);
    EXPECT_EQ(test(Words(66, 0xFFFFFFFBu)), 21); // beyond 65 words
}

namespace {

// The trial-division table: a number sharing a factor with one of these is
// called composite whatever it is.
constexpr uint32_t kTrialWords[] = {0xC8E15F2A, 0x16FA4227, 0x87B81DA9, 0xDA38C071, 0xFDB17C23,
                                    0xFE5E796B, 0xC7E4CBF5, 0x7EB0F0B1, 0xB72EFC93, 0xF46CEE57,
                                    0x80B2C2BB, 0x34A77199, 0x447D1BD5, 0xEA4C7C31, 0xF046D45B,
                                    0xFF55A7BF, 0x9B287041, 0x85663BEF, 0x7856625B};

bool shares_trial_factor(uint32_t c) {
    for (uint32_t w : kTrialWords)
        if (std::gcd(w, c) != 1)
            return true;
    return false;
}

} // namespace

// Primes that no trial word rejects reach the random rounds however small
// they are; a base drawn at 31 bits must be reduced below them, and with
// c = 2^k + 1 (d = 1) the first power is the base itself.
TEST(BnPrime, SmallPrimesThatPassTrialDivisionArePrime) {
    for (uint32_t c : {17u, 19u, 23u, 97u, 257u, 65537u})
        for (int run = 0; run < 300; ++run)
            ASSERT_EQ(test({c}), 0) << c << " run " << run;
    // Every odd number below 20000 against GMP and the table.
    for (uint32_t c = 3; c < 20000; c += 2) {
        bool prime = mpz_probab_prime_p(Z(Words{c}), 30) > 0;
        ASSERT_EQ(test({c}), prime && !shares_trial_factor(c) ? 0 : 1) << c;
    }
    // Two-word primes just above 2^32 draw 63-bit bases, far above them.
    Z z(Words{0, 1}), p;
    for (int i = 0; i < 20; ++i) {
        mpz_nextprime(p, z);
        mpz_set(z, p);
        for (int run = 0; run < 20; ++run)
            ASSERT_EQ(test(p.words(2)), 0) << p.hex();
    }
}
