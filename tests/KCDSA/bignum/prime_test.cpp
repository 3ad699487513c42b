// The probable-prime test on small numbers, pseudoprimes, composites and
// primes of the sizes that KCDSA uses.
#include "oracle.h"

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
