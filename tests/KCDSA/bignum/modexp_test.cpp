// Modular exponentiation against GMP: every window width and its
// boundaries, sizes up to 65 words, nasty moduli and the window limit, on
// each route this processor has (the 52-bit IFMA products where present,
// and the word kernels always).
#include "oracle.h"

#include "KCDSA/bignum/ifma.h"
#include "common/cpu_off.h"

#include <memory>

using namespace bntest;

namespace {

Words odd_modulus(Rng &rng, uint32_t n, int shape) {
    Words m = make(rng, n, shape);
    m[0] |= 1;
    if (n == 1 && m[0] == 1)
        m[0] = 0xFFFFFFF1u;
    return m;
}

// An exponent whose highest set bit is at position t.
Words exponent_with_top(Rng &rng, uint32_t t) {
    Words e(t / 32 + 1);
    for (auto &w : e)
        w = rng.next();
    e.back() &= (t % 32 == 31) ? 0xFFFFFFFFu : ((1u << (t % 32 + 1)) - 1);
    e.back() |= 1u << (t % 32);
    return e;
}

void check(const Words &base, const Words &e, const Words &m, const char *what) {
    Z zb(base), ze(e), zm(m), want;
    mpz_powm(want, zb, ze, zm);
    Rec rb(base), re(e), rm(m), r(uint32_t(m.size()) + 1);
    Words m0 = m, e0 = e;
    ASSERT_EQ(BN_ModExp(&r.b, &rb.b, &re.b, &rm.b), 0) << what;
    EXPECT_EQ(hex(r.b), want.hex()) << what << " n=" << m.size() << " e=" << hex(e);
    EXPECT_TRUE(normalised(r.b));
    EXPECT_EQ(rm.value(), m0);
    EXPECT_EQ(re.value(), e0);
}

// The route under test: 0 the processor's own choice, 1 the word kernels
// (IFMA turned off).
class BnModExpRoute : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        off_ = std::make_unique<CpuOff>(GetParam() == 1 ? uipack::cpu::kIFMA : 0);
    }
    void TearDown() override { off_.reset(); }
    std::unique_ptr<CpuOff> off_;
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Routes, BnModExpRoute, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int> &i) {
                             return std::string(i.param == 0 ? "Chosen" : "WordKernels");
                         });

TEST(BnModExp, SmallExponents) {
    Rec m(Words{0xFFFFFFFB, 7}), base(Words{0xFFFFFFFF, 0xFFFFFFFF}), r(3);
    ASSERT_EQ(BN_ModExp(&r.b, &base.b, &BN_Zero, &m.b), 0);
    EXPECT_EQ(r.value(), Words{1});
    ASSERT_EQ(BN_ModExp(&r.b, &base.b, &BN_One, &m.b), 0);
    EXPECT_EQ(r.value(), base.value()); // unreduced
    Rec zero_e(Words{0, 0}), r2(2);
    ASSERT_EQ(BN_ModExp(&r.b, &base.b, &zero_e.b, &m.b), 0);
    EXPECT_EQ(r.value(), Words{1});
    EXPECT_EQ(BN_ModExp(&r2.b, &base.b, &BN_Two, &m.b), 22); // needs n + 1 words
    Rec even(Words{4, 7}), big_base(Words{1, 2, 3});
    EXPECT_EQ(BN_ModExp(&r.b, &base.b, &BN_Two, &even.b), 21);
    EXPECT_EQ(BN_ModExp(&r.b, &big_base.b, &BN_Two, &m.b), 21);
    Rec long_e(Words(67, 1));
    EXPECT_EQ(BN_ModExp(&r.b, &base.b, &long_e.b, &m.b), 21);
}

// Top bits at each width boundary (31/32, 59/60, 219/220, 635/636) and
// around them, over moduli of several sizes and shapes.
TEST_P(BnModExpRoute, WindowBoundaries) {
    Rng rng(41);
    for (uint32_t t :
         {1u, 2u, 5u, 30u, 31u, 32u, 33u, 59u, 60u, 219u, 220u, 635u, 636u, 1023u, 2047u, 2111u}) {
        for (uint32_t n : {1u, 2u, 5u, 8u, 32u, 33u, 64u, 65u}) {
            Words m = odd_modulus(rng, n, int(t + n) % kShapes);
            Words base = make(rng, n, int(t) % kShapes);
            Z zb(base), zm(m);
            if (mpz_cmp(zb, zm) >= 0)
                base = make(rng, n - (n > 1), kRandom); // keep it n words at most
            check(base, exponent_with_top(rng, t), m, "boundary");
        }
    }
}

// Moduli of every size and shape (low words all ones take the m + 1 step;
// all ones take the general step), bases below and at or above m, and r
// the same record as the base.
TEST_P(BnModExpRoute, AgainstGmpAllSizes) {
    Rng rng(42);
    for (uint32_t n = 1; n <= 65; ++n) {
        for (int shape = 0; shape < kShapes; ++shape) {
            Words m = odd_modulus(rng, n, shape);
            Words base = make(rng, n, (shape + 1) % kShapes);
            Words e = make(rng, 1 + rng.below(n < 8 ? 8 : 3), (shape + 2) % kShapes);
            check(base, e, m, "sizes");
            // r is the base.
            Z zb(base), ze(e), zm(m), want;
            mpz_powm(want, zb, ze, zm);
            Rec rb(base, n + 1), re(e), rm(m);
            ASSERT_EQ(BN_ModExp(&rb.b, &rb.b, &re.b, &rm.b), 0);
            EXPECT_EQ(hex(rb.b), want.hex());
        }
    }
}

// Bases at the edges of the range, where the last step out of Montgomery
// form meets m itself (a zero result) or the largest residues: 0, 1, m - 1,
// m, and all ones over m's words; moduli at and around the sizes where the
// routes change (16 and 64 words) and those with unrolled kernels (28, 32,
// 56, 64 words), the largest of each size among them.
TEST_P(BnModExpRoute, EdgeBases) {
    Rng rng(45);
    for (uint32_t n : {1u, 15u, 16u, 17u, 27u, 28u, 32u, 40u, 55u, 56u, 63u, 64u, 65u}) {
        for (int shape : {int(kRandom), int(kOnes), int(kLowOnes)}) {
            Words m = odd_modulus(rng, n, shape);
            Z zm(m), zt;
            mpz_sub_ui(zt, zm, 1);
            std::vector<Words> bases{Words{0}, Words{1}, zt.words(n), m, Words(n, 0xFFFFFFFFu)};
            for (const Words &base : bases)
                for (uint32_t t : {1u, 2u, 40u, 300u})
                    check(base, exponent_with_top(rng, t), m, "edge base");
        }
    }
}

TEST_P(BnModExpRoute, KaratsubaThresholdsAtRunTime) {
    Thresholds keep;
    Rng rng(43);
    for (uint32_t threshold : {2u, 3u, 4u, 32u}) {
        Kara_Mul_Length = threshold;
        Kara_Sqr_Length = threshold == 32 ? 96 : threshold;
        for (uint32_t n : {3u, 7u, 16u, 31u, 32u, 33u, 64u, 65u}) {
            Words m = odd_modulus(rng, n, int(n) % kShapes);
            check(make(rng, n - 1 + (n == 1), kRandom), make(rng, 3, kRandom), m, "threshold");
        }
    }
}

// 100000 repeated 341 times: the first window and 340 single-bit ones.
TEST_P(BnModExpRoute, TooManyWindows) {
    Words e(64, 0);
    for (int g = 0; g < 341; ++g) {
        int bit = 6 * g + 5;
        e[bit / 32] |= 1u << (bit % 32);
    }
    Rng rng(44);
    Words m = odd_modulus(rng, 64, kRandom);
    Rec rb(Words{3}), re(e), rm(m), r(65);
    EXPECT_EQ(BN_ModExp(&r.b, &rb.b, &re.b, &rm.b), 2);
    // One group fewer fits.
    e[2045 / 32] &= ~(1u << (2045 % 32));
    check(Words{3}, e, m, "340 windows");
}

TEST(BnModExp, WindowList) {
    int32_t list[uipack::bn::kWindowPairs][2];
    Words e{0b1011000110111u};
    // Width 3 from bit 12: 101, then 1, 11 and 111, each ending at a set bit.
    int count = uipack::bn::bn_Windows(list, 3, e.data(), 12);
    ASSERT_EQ(count, 4);
    int32_t want[][2] = {{10, 5}, {9, 1}, {4, 3}, {0, 7}, {-1, -1}};
    for (int i = 0; i <= count; ++i) {
        EXPECT_EQ(list[i][0], want[i][0]) << i;
        EXPECT_EQ(list[i][1], want[i][1]) << i;
    }
    Words zero{0};
    EXPECT_EQ(uipack::bn::bn_Windows(list, 4, zero.data(), 31), 0);
    EXPECT_EQ(list[0][0], -1);
}
