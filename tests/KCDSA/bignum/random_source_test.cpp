// BN_Rand and MillerRabin against a stand-in for the strong random source:
// how many numbers they draw, and a failing source.
#include "oracle.h"
#include "system/random.h"

using namespace bntest;

namespace {
bool g_fail = false;
bool g_zeros = false; // a broken source that answers with zeros only
int g_calls = 0;
Rng g_rng(61);
} // namespace

// Replaces the library's source in this test program only.
bool uipack::sys::random_bytes(void *out, size_t n) {
    ++g_calls;
    if (g_fail)
        return false;
    uint8_t *p = static_cast<uint8_t *>(out);
    for (size_t i = 0; i < n; ++i)
        p[i] = g_zeros ? 0 : uint8_t(g_rng.next());
    return true;
}

namespace {

Words prime_of_bits(uint32_t bits) {
    if (bits == 1024)
        return from_hex(kModp1024);
    if (bits == 2048)
        return from_hex(kModp2048);
    Words w((bits + 31) / 32, 0);
    w.back() = 1u << ((bits - 1) % 32);
    Z z(w), p;
    mpz_nextprime(p, z);
    return p.words(uint32_t(w.size()));
}

} // namespace

TEST(BnRandomSource, RoundCounts) {
    // count + 1 rounds, the first with base 2: 15 random bases for 160
    // bits (5 words), 3 for 1024 bits, 1 for 2048 bits.
    struct Case {
        uint32_t bits;
        int draws;
    } cases[] = {{160, 15}, {1024, 3}, {2048, 1}, {32, 27}};
    for (const Case &c : cases) {
        Rec p(prime_of_bits(c.bits));
        g_fail = false;
        g_calls = 0;
        ASSERT_EQ(MillerRabin(&p.b), 0) << c.bits;
        EXPECT_EQ(g_calls, c.draws) << c.bits;
    }
}

TEST(BnRandomSource, FailureGivesACode) {
    g_fail = true;
    Rec r(4);
    EXPECT_EQ(BN_Rand(&r.b, 100), 25);
    Rec p(prime_of_bits(1024));
    EXPECT_EQ(MillerRabin(&p.b), 25);
    g_fail = false;
    EXPECT_EQ(BN_Rand(&r.b, 100), 0);
}

// Zero bases say nothing about a candidate: they are drawn again, and a
// source that never gives another is a failed source, not a passed round
// or an endless loop.
TEST(BnRandomSource, ZerosOnlyGiveACode) {
    g_zeros = true;
    for (uint32_t bits : {32u, 1024u}) {
        Rec p(prime_of_bits(bits));
        g_calls = 0;
        EXPECT_EQ(MillerRabin(&p.b), 25) << bits;
        EXPECT_EQ(g_calls, 64) << bits;
    }
    g_zeros = false;
}
