// The rejections in front of MillerRabin in parameter generation, against
// GMP: the base-2 Fermat test on each of its routes, and the two sieve
// stages that find small factors of q and of 2Jq + 1 from q alone.
#include "KCDSA/bignum/oracle.h"

#include "KCDSA/bignum/fermat_x4.h"
#include "KCDSA/bignum/ifma.h"
#include "KCDSA/bignum/mod_exp2.h"
#include "KCDSA/prefilter.h"
#include "common/cpu_off.h"

using namespace bntest;
using namespace uipack::kcdsa;

namespace {

bool gmp_fermat2(const Words &m) {
    Z zm(m), e, two, r;
    mpz_sub_ui(e, zm, 1);
    mpz_set_ui(two, 2);
    mpz_powm(r, two, e, zm);
    return mpz_cmp_ui(r.z, 1) == 0;
}

Words random_prime(Rng &rng, uint32_t n) {
    Z z(make(rng, n, kRandom));
    mpz_setbit(z, 32 * n - 1);
    mpz_nextprime(z, z);
    return z.words(uint32_t((mpz_sizeinbase(z, 2) + 31) / 32));
}

TEST(Fermat2, AgreesWithGmpOnPrimesCompositesAndPseudoprimes) {
    Rng rng(606);
    // 341 and 2047 are base-2 pseudoprimes: the test passes them, and
    // MillerRabin's later rounds do not.
    for (uint32_t v : {3u, 5u, 341u, 2047u, 561u, 9u, 0xFFFFFFFBu})
        EXPECT_EQ(fermat2(&v, 1), gmp_fermat2(Words{v})) << v;
    // Every route (odd counts padded, even ones on the shared context, from
    // 16 words any count on the vector products where the processor has
    // them) at small and full sizes; primes from GMP only where they come
    // cheaply under emulation.
    struct Size {
        uint32_t n;
        bool prime;
        int shapes;
    } sizes[] = {{1, true, kShapes},  {2, true, kShapes}, {5, true, kShapes},
                 {7, true, kShapes},  {8, true, kShapes}, {27, true, kShapes},
                 {32, true, kShapes}, {57, false, 2},     {64, false, 2}};
#ifdef UIPACK_BN_IFMA
    for (bool words : {false, true}) {
        CpuOff off(words ? uipack::cpu::kIFMA : 0);
#endif
        for (const Size &sz : sizes) {
            uint32_t n = sz.n;
            if (sz.prime) {
                Words p = random_prime(rng, n);
                EXPECT_TRUE(fermat2(p.data(), uint32_t(p.size()))) << "prime of " << n << " words";
            }
            for (int shape = 0; shape < sz.shapes; ++shape) {
                Words m = make(rng, n, shape);
                m[0] |= 1;
                if (n == 1 && m[0] < 3)
                    m[0] = 3;
                EXPECT_EQ(fermat2(m.data(), n), gmp_fermat2(m)) << n << " words, shape " << shape;
            }
        }
#ifdef UIPACK_BN_IFMA
    }
#endif
}

// 2^2048 - 1 - 1 has more windows than the exponentiation's list takes; the
// test still answers for it (2^(m-1) = 2^2046 mod m), whatever the call
// before it left behind (a prime's: an answer of 1).
TEST(Fermat2, AnswersForAnExponentOfTooManyWindows) {
    const Words prime = from_hex(kModp2048);
    const Words ones(64, 0xFFFFFFFFu);
    ASSERT_FALSE(gmp_fermat2(ones));
    EXPECT_TRUE(fermat2(prime.data(), 64));
    EXPECT_FALSE(fermat2(ones.data(), 64));
}

// The moduli of n words the four-lane test is checked on, each with GMP's
// verdict: primes, one of them the first above 2^(32n-1) and one shorter
// than the others (its top word zero); a base-2 pseudoprime, Cipolla's
// (4^r - 1)/3 for the largest prime r that fits; composites near 2^(32n-1)
// and at 2^(32n) - 1; random odd numbers.
std::vector<Words> x4_moduli(Rng &rng, uint32_t n) {
    std::vector<Words> v;
    v.push_back(random_prime(rng, n));
    Z z, w;
    mpz_ui_pow_ui(z, 2, 32 * n - 1);
    mpz_nextprime(w, z);
    v.push_back(w.words(n));
    mpz_add_ui(w, z, 1);
    v.push_back(w.words(n));
    mpz_ui_pow_ui(w, 2, 32 * n);
    mpz_sub_ui(w, w, 1);
    v.push_back(w.words(n));
    Words shorter = random_prime(rng, n - 1);
    shorter.push_back(0);
    v.push_back(shorter);
    unsigned long r = 16 * n;
    while (!mpz_probab_prime_p(Z(Words{uint32_t(r)}), 30))
        --r;
    mpz_ui_pow_ui(w, 4, r);
    mpz_sub_ui(w, w, 1);
    mpz_divexact_ui(w, w, 3);
    v.push_back(w.words(n));
    for (int i = 0; i < 3; ++i) {
        Words m = make(rng, n, i == 0 ? kOnes : kRandom);
        m[0] |= 1;
        v.push_back(m);
    }
    return v;
}

// The four-lane test against GMP at every size of p, on the vector route
// whatever the processor's fastest: every lane sees every kind of modulus
// beside every other kind, and the same modulus may fill several lanes.
TEST(Fermat2x4, AgreesWithGmpInEveryLane) {
    using uipack::bn::fermat2_x4;
    if (!uipack::bn::fermat_x4_available(32))
        GTEST_SKIP() << "no AVX2 on this processor";
    Rng rng(909);
    int pseudoprimes = 0;
    for (uint32_t n : {32u, 40u, 48u, 56u, 64u}) {
        const std::vector<Words> v = x4_moduli(rng, n);
        std::vector<bool> want;
        for (const Words &m : v) {
            want.push_back(gmp_fermat2(m));
            pseudoprimes += want.back() && mpz_probab_prime_p(Z(m), 30) == 0;
        }
        EXPECT_TRUE(want[0] && want[1] && !want[2] && !want[3]);
        const size_t count = v.size();
        for (size_t start = 0; start < count; ++start)
            for (size_t stride : {size_t(1), size_t(2), size_t(0)}) {
                size_t lane[4];
                const uint32_t *m[4];
                for (size_t k = 0; k < 4; ++k) {
                    lane[k] = (start + k * stride) % count;
                    m[k] = v[lane[k]].data();
                }
                bool pass[4];
                fermat2_x4(m, n, pass);
                for (size_t k = 0; k < 4; ++k)
                    EXPECT_EQ(pass[k], bool(want[lane[k]]))
                        << n << " words, lane " << k << ", modulus " << lane[k];
            }
    }
    EXPECT_EQ(pseudoprimes, 5);
}

// The batch call gives fermat2's verdicts at every count, on the vector
// route and off it.
TEST(Fermat2x4, BatchesOfEveryCountMatchSingleTests) {
    if (!uipack::bn::fermat_x4_available(64))
        GTEST_SKIP() << "no AVX2 on this processor: batches are single tests";
    Rng rng(910);
    std::vector<Words> v;
    for (Words &m : x4_moduli(rng, 64))
        if (m.back() != 0) // fermat2 takes no top zero word
            v.push_back(m);
    for (uint32_t off : {0u, uint32_t(uipack::cpu::kIFMA), uint32_t(uipack::cpu::kAVX2)}) {
        CpuOff guard(off);
        for (uint32_t count = 1; count <= 4; ++count) {
            const uint32_t *m[4];
            for (uint32_t k = 0; k < count; ++k)
                m[k] = v[(count + 2 * k) % v.size()].data();
            bool pass[4];
            fermat2_batch(m, count, 64, pass);
            for (uint32_t k = 0; k < count; ++k)
                EXPECT_EQ(pass[k], gmp_fermat2(v[(count + 2 * k) % v.size()]))
                    << "off " << off << ", count " << count << ", lane " << k;
        }
    }
}

// The odd primes below 2^16, by GMP.
std::vector<unsigned long> odd_primes() {
    std::vector<unsigned long> v;
    Z r;
    for (mpz_set_ui(r, 2), mpz_nextprime(r, r); mpz_cmp_ui(r.z, 65536) < 0; mpz_nextprime(r, r))
        v.push_back(mpz_get_ui(r));
    return v;
}

// Whether some odd prime r in [lo, hi] divides q or 2Jq + 1.
bool gmp_small_factor(const std::vector<unsigned long> &primes, const Z &q, const Z &J,
                      unsigned long lo, unsigned long hi) {
    Z p;
    mpz_mul(p, J, q);
    mpz_mul_2exp(p, p, 1);
    mpz_add_ui(p, p, 1);
    for (unsigned long r : primes)
        if (r >= lo && r <= hi && (mpz_fdiv_ui(q, r) == 0 || mpz_fdiv_ui(p, r) == 0))
            return true;
    return false;
}

TEST(CounterSieve, BothStagesAgreeWithGmp) {
    Rng rng(707);
    const std::vector<unsigned long> primes = odd_primes();
    ASSERT_EQ(primes.size(), size_t(kDeepPrimes));
    for (uint32_t nq : {5u, 7u, 8u}) {
        Words J = random_prime(rng, 27);
        static CounterSieve s; // large: not on the stack
        sieve_init(&s, J.data(), uint32_t(J.size()), nq);
        Z zJ(J);
        int passed = 0, deep_passed = 0;
        for (int i = 0; i < 200; ++i) {
            Words q = make(rng, nq, kRandom);
            q[0] |= 1;
            Z zq(q);
            bool first = sieve_passes(s, q.data());
            EXPECT_EQ(first, !gmp_small_factor(primes, zq, zJ, 3, 1621)) << i;
            bool deep = deep_sieve_passes(s, q.data());
            EXPECT_EQ(deep, !gmp_small_factor(primes, zq, zJ, 1622, 65535)) << i;
            passed += first;
            deep_passed += deep;
        }
        // Both outcomes occur, so both branches were compared.
        EXPECT_GT(passed, 0);
        EXPECT_LT(passed, 200);
        EXPECT_GT(deep_passed, 0);
        EXPECT_LT(deep_passed, 200);
    }
}

TEST(SmallFactor, FindsEverySievePrime) {
    Rng rng(808);
    Words J = random_prime(rng, 27);
    EXPECT_FALSE(has_small_factor(J.data(), uint32_t(J.size())));
    for (unsigned long r : {3ul, 5ul, 1619ul, 1621ul}) {
        Z z(J), zr;
        mpz_mul_ui(z, z, r);
        Words m = z.words(uint32_t((mpz_sizeinbase(z, 2) + 31) / 32));
        EXPECT_TRUE(has_small_factor(m.data(), uint32_t(m.size()))) << r;
    }
    Z z(J);
    mpz_mul_ui(z, z, 1627); // the first prime after the sieve's
    Words m = z.words(uint32_t((mpz_sizeinbase(z, 2) + 31) / 32));
    EXPECT_FALSE(has_small_factor(m.data(), uint32_t(m.size())));
}

// The deeper factors of J: every prime from the one after the counter
// sieve's up to the bound of J's size is found (on x86-64), a prime above the
// bound and a J free of factors below 2^16 are not, and no composite is
// called prime elsewhere.
TEST(DeeperFactor, FindsThePrimesUpToTheBoundOfTheSize) {
    Rng rng(909);
    const std::vector<unsigned long> primes = odd_primes();
    // 56 words twice: with the vector products (where there are any), then
    // without them.
    const struct { uint32_t n, off; } cases[] = {{27, 0}, {56, 0}, {56, uipack::cpu::kIFMA}};
    for (const auto &c : cases) {
        const uint32_t n = c.n;
        CpuOff route(c.off);
        Words J = random_prime(rng, n);
        EXPECT_FALSE(has_deeper_factor(J.data(), uint32_t(J.size()))) << n;
        const bool wide = n >= kDeepFactorWords && !uipack::bn::bn_VectorRoute(n);
        const unsigned long bound = wide ? 65536 : 8192;
        for (size_t k = kSievePrimes; k < primes.size(); k += 97) {
            Z z(J);
            mpz_mul_ui(z, z, primes[k]);
            Words m = z.words(uint32_t((mpz_sizeinbase(z, 2) + 31) / 32));
#if defined(__x86_64__)
            EXPECT_EQ(has_deeper_factor(m.data(), uint32_t(m.size())), primes[k] < bound)
                << n << " " << primes[k];
#else
            EXPECT_FALSE(has_deeper_factor(m.data(), uint32_t(m.size())));
#endif
        }
        // The first prime of the range and the last one of each bound.
        for (unsigned long r : {1627ul, 8191ul, 65521ul}) {
            Z z(J);
            mpz_mul_ui(z, z, r);
            Words m = z.words(uint32_t((mpz_sizeinbase(z, 2) + 31) / 32));
#if defined(__x86_64__)
            EXPECT_EQ(has_deeper_factor(m.data(), uint32_t(m.size())), r < bound) << n << " " << r;
#endif
        }
    }
}

} // namespace
