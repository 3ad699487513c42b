// Modular addition, subtraction, reduction, multiplication, inversion and
// Montgomery reduction against GMP.
#include "oracle.h"

using namespace bntest;

namespace {

// Moduli of every count and shape; low words all ones take the Montgomery
// step with m + 1, an all-ones modulus the general one.
template <class F> void for_moduli(uint64_t seed, bool odd, F &&f) {
    // One generator runs through the whole sweep, so the operands a case draws depend on all draws
    // before it; adding or removing a draw in a callback changes the later cases.
    Rng rng(seed);
    for (uint32_t n = 1; n <= 65; ++n)
        for (int shape = 0; shape < kShapes; ++shape) {
            Words m = make(rng, n, shape);
            if (odd)
                m[0] |= 1;
            // One is refused as a modulus with code 21, so a one-word value of 1 becomes 3, which
            // also keeps the odd request satisfied.
            if (n == 1 && m[0] == 1)
                m[0] = 3;
            f(rng, m);
        }
}

// A value below m of the given shape (reduced by GMP).
Words below(Rng &rng, const Words &m, int shape) {
    uint32_t n = uint32_t(m.size());
    Z v(make(rng, n, shape)), zm(m);
    mpz_mod(v, v, zm);
    // The value is padded to n words, so a small residue carries zero top words and reaches the
    // functions unnormalised.
    return v.words(n);
}

Rec rec(const Words &w, uint32_t space = 0) {
    // A space of 0 stands for the default of two spare words, so a record with no room at all
    // cannot be asked for here.
    return Rec(w, space ? space : uint32_t(w.size()) + 2);
}

} // namespace

TEST(BnModular, SmallCases) {
    Rec five(Words{5}), four(Words{4}), seven(Words{7}), two(Words{2}), r(3);
    ASSERT_EQ(BN_ModAdd(&r.b, &five.b, &four.b, &seven.b), 0);
    EXPECT_EQ(r.value(), Words{2});
    // Operands must already be below m: 7 mod 7 is refused with 23, on either side, rather than
    // reduced.
    EXPECT_EQ(BN_ModAdd(&r.b, &seven.b, &four.b, &seven.b), 23);
    EXPECT_EQ(BN_ModAdd(&r.b, &four.b, &seven.b, &seven.b), 23);
    // 2 - 5 is negative, so the modulus is added back: -3 + 7 = 4.
    ASSERT_EQ(BN_ModSub(&r.b, &two.b, &five.b, &seven.b), 0);
    EXPECT_EQ(r.value(), Words{4});
    ASSERT_EQ(BN_ModSub(&r.b, &five.b, &five.b, &seven.b), 0);
    // A zero result has Length 0, not one zero word.
    EXPECT_EQ(r.b.Length, 0u);
    // Length 3 exceeds Space 2, which makes the record malformed. The buffer behind it has four
    // words, so even a read of three would stay inside it.
    BigNum bad = {3, 2, five.w.data()};
    EXPECT_EQ(BN_ModAdd(&r.b, &bad, &four.b, &seven.b), 23);
    EXPECT_EQ(BN_ModSub(&r.b, &four.b, &bad, &seven.b), 23);

    // A product with fewer words than m comes back unchanged.
    Rec three(Words{3}), m3(Words{1, 2, 3});
    ASSERT_EQ(BN_ModMul(&r.b, &two.b, &three.b, &m3.b), 0);
    EXPECT_EQ(r.value(), Words{6});
    ASSERT_EQ(BN_ModRed(&r.b, &five.b, &m3.b), 0);
    EXPECT_EQ(r.value(), Words{5});

    // Inversion, with the gcd in r when there is no inverse.
    Rec six(Words{6}), nine(Words{9}), zero(Words{});
    // 3 * 5 = 15 = 2 * 7 + 1, so the inverse is 5.
    ASSERT_EQ(BN_ModInv(&r.b, &three.b, &seven.b), 0);
    EXPECT_EQ(r.value(), Words{5});
    ASSERT_EQ(BN_ModInv(&r.b, &six.b, &nine.b), 1);
    EXPECT_EQ(r.value(), Words{3});
    // gcd(0, 7) is 7, so a zero operand reports no inverse and leaves the modulus itself in r.
    ASSERT_EQ(BN_ModInv(&r.b, &zero.b, &seven.b), 1);
    EXPECT_EQ(r.value(), Words{7});
    // This overwrites three, so it has to stay the last use of that record.
    ASSERT_EQ(BN_ModInv(&three.b, &three.b, &seven.b), 0); // r may be a
    EXPECT_EQ(three.value(), Words{5});
}

// Moduli of zero, one or with a zero top word, and operands beyond the
// scratch limits, are refused rather than looped on or overrun.
TEST(BnModular, RefusedModuli) {
    // r has 140 words, so a refusal below cannot come from a lack of space. The value a is one
    // zero word, and b is 3.
    Rec zero(Words{}), one(Words{1}), unnorm(Words{7, 0}), a(Words{0}), b(Words{3}), r(140);
    for (Rec *m : {&zero, &one, &unnorm}) {
        // With m = 0 the operand 0 is not below m either, yet 21 is expected and not 23: the
        // modulus is judged before the operands.
        EXPECT_EQ(BN_ModAdd(&r.b, &a.b, &a.b, &m->b), 21);
        EXPECT_EQ(BN_ModSub(&r.b, &a.b, &a.b, &m->b), 21);
        EXPECT_EQ(BN_ModRed(&r.b, &b.b, &m->b), 21);
        EXPECT_EQ(BN_ModMul(&r.b, &b.b, &b.b, &m->b), 21);
        EXPECT_EQ(BN_ModInv(&r.b, &b.b, &m->b), 21);
        EXPECT_EQ(BN_ModInv(&r.b, &a.b, &m->b), 21); // both zero for m = 0
        EXPECT_EQ(BN_ModExp(&r.b, &b.b, &b.b, &m->b), 21);
    }
    // 132 words is one more than the longest dividend accepted, 131.
    Rec big(Words(132, 5)), m(Words{7});
    EXPECT_EQ(BN_ModRed(&r.b, &big.b, &m.b), 21);
    Rec x(Words(66, 1)), y(Words(66, 1));
    // Each factor is short enough alone; it is the product's 66 + 66 = 132 words that goes over
    // the limit.
    EXPECT_EQ(BN_ModMul(&r.b, &x.b, &y.b, &m.b), 21);
    // Odd and with a nonzero top word, this modulus is refused for its length alone, one word past
    // 65.
    Rec m66(Words(66, 1));
    EXPECT_EQ(BN_ModInv(&r.b, &b.b, &m66.b), 21);
    EXPECT_EQ(BN_ModExp(&r.b, &b.b, &b.b, &m66.b), 21);
    const uint32_t w[] = {7, 0};
    uint32_t x3[4] = {1, 2, 3, 0};
    // A count of 0 and a zero top word are both refused. The fourth word of x3 is there because
    // the reduction borrows the word just above the dividend.
    EXPECT_EQ(Classical_REDC(x3, 3, w, 0), 21);
    EXPECT_EQ(Classical_REDC(x3, 3, w, 2), 21);
}

TEST(BnModular, AddSubAgainstGmp) {
    for_moduli(31, false, [](Rng &rng, const Words &m) {
        for (int k = 0; k < 4; ++k) {
            Words x = below(rng, m, k), y = below(rng, m, (k + 2) % kShapes);
            if (k == 3) { // next to the modulus
                Z t(m);
                mpz_sub_ui(t, t, 1);
                // With x = m - 1 any nonzero y makes the sum reach m, so the subtraction of m has
                // to happen.
                x = t.words(uint32_t(m.size()));
            }
            Z a(x), b(y), zm(m), s, d;
            mpz_add(s, a, b);
            mpz_mod(s, s, zm);
            mpz_sub(d, a, b);
            // mpz_mod never gives a negative result, so d is the right residue even when a < b.
            mpz_mod(d, d, zm);
            Rec ra = rec(x), rb = rec(y), rm = rec(m), r(70);
            ASSERT_EQ(BN_ModAdd(&r.b, &ra.b, &rb.b, &rm.b), 0);
            EXPECT_EQ(hex(r.b), s.hex());
            EXPECT_TRUE(normalised(r.b));
            ASSERT_EQ(BN_ModSub(&r.b, &ra.b, &rb.b, &rm.b), 0);
            EXPECT_EQ(hex(r.b), d.hex());
            EXPECT_TRUE(normalised(r.b));
            // Separate copies for the in-place calls: the sum lands on its second operand, the
            // difference on its first, while ra and rb stay intact for both.
            Rec ia = rec(x, 70), ib = rec(y, 70);
            ASSERT_EQ(BN_ModAdd(&ib.b, &ra.b, &ib.b, &rm.b), 0);
            EXPECT_EQ(hex(ib.b), s.hex());
            ASSERT_EQ(BN_ModSub(&ia.b, &ia.b, &rb.b, &rm.b), 0);
            EXPECT_EQ(hex(ia.b), d.hex());
        }
    });
}

TEST(BnModular, RedMulAgainstGmp) {
    for_moduli(32, false, [](Rng &rng, const Words &m) {
        uint32_t n = uint32_t(m.size());
        for (int shape = 0; shape < kShapes; ++shape) {
            // nb lies between 1 and 131 - na, so the product never exceeds 131 words. For n = 65,
            // na is at most 66, which leaves nb at least 65 words to choose from.
            uint32_t na = 1 + rng.below(131 - n), nb = 131 - na - rng.below(131 - na);
            Words x = make(rng, na, shape), y = make(rng, nb, (shape + 1) % kShapes);
            Z a(x), b(y), zm(m), red, prod;
            mpz_mod(red, a, zm);
            mpz_mul(prod, a, b);
            mpz_mod(prod, prod, zm);
            Rec ra = rec(x, 132), rb = rec(y), rm = rec(m), r(70);
            Words m0 = m;
            ASSERT_EQ(BN_ModRed(&r.b, &ra.b, &rm.b), 0);
            EXPECT_EQ(hex(r.b), red.hex());
            EXPECT_TRUE(normalised(r.b));
            ASSERT_EQ(BN_ModMul(&r.b, &ra.b, &rb.b, &rm.b), 0);
            EXPECT_EQ(hex(r.b), prod.hex()) << na << "x" << nb << " mod " << n;
            EXPECT_EQ(rm.value(), m0);
            // In place, squaring with all three the same record.
            Words v = below(rng, m, shape);
            Rec y3 = rec(v, 70);
            Z zv(v), sq;
            mpz_mul(sq, zv, zv);
            mpz_mod(sq, sq, zm);
            ASSERT_EQ(BN_ModMul(&y3.b, &y3.b, &y3.b, &rm.b), 0);
            EXPECT_EQ(hex(y3.b), sq.hex());
            // Reducing ra in place destroys the operand, so it comes after every other use of ra.
            ASSERT_EQ(BN_ModRed(&ra.b, &ra.b, &rm.b), 0);
            EXPECT_EQ(hex(ra.b), red.hex());
        }
    });
    // The largest dividend: 131 words.
    Rng rng(33);
    Words x = make(rng, 131, kOnes), m = make(rng, 65, kRandom);
    Z a(x), zm(m), red;
    mpz_mod(red, a, zm);
    // r has exactly the modulus's 65 words: the reduction may not ask for room for the dividend.
    Rec ra = rec(x, 131), rm = rec(m), r(65);
    ASSERT_EQ(BN_ModRed(&r.b, &ra.b, &rm.b), 0);
    EXPECT_EQ(hex(r.b), red.hex());
}

TEST(BnModular, InverseAgainstGmp) {
    for_moduli(34, false, [](Rng &rng, const Words &m) {
        uint32_t n = uint32_t(m.size());
        // Beyond 9 words this keeps 15, 16, 17, 31, 32, 33 and so on up to 65, the sizes next to
        // multiples of 16.
        if (n > 9 && n % 16 != 0 && n % 16 != 1 && n % 16 != 15)
            return; // the inversion is slow: a spread of sizes is enough
        for (int shape = 0; shape < kShapes; ++shape) {
            // Any operand of n words, below m or not; shared factors too.
            Words x = make(rng, n, shape);
            // x becomes 3m/4 rounded down, with bit 0 set. When m = 4k with k odd, that is 3k,
            // which shares the factor k with m.
            if (shape == kSparse && n > 1) {
                Z t(m);
                mpz_mul_ui(t, t, 3);
                mpz_tdiv_q_2exp(t, t, 2);
                mpz_setbit(t, 0);
                x = t.words(n);
            }
            if (shape == kStriped)
                x = m; // gcd = m
            Z a(x), zm(m), inv, g;
            mpz_gcd(g, a, zm);
            // Exactly n words of space must be enough for the inverse and for the gcd, which can
            // be as large as m.
            Rec ra = rec(x), rm = rec(m), r(n);
            Words m0 = m;
            int32_t rc = BN_ModInv(&r.b, &ra.b, &rm.b);
            // GMP's gcd decides which outcome is due; mpz_invert is called only where an inverse
            // exists.
            if (mpz_cmp_ui(g.z, 1) == 0) {
                ASSERT_EQ(rc, 0) << hex(x) << " mod " << hex(m);
                mpz_invert(inv, a, zm);
                EXPECT_EQ(hex(r.b), inv.hex()) << hex(x) << " mod " << hex(m);
            } else {
                ASSERT_EQ(rc, 1) << hex(x) << " mod " << hex(m);
                EXPECT_EQ(hex(r.b), g.hex()) << hex(x) << " mod " << hex(m);
            }
            EXPECT_TRUE(normalised(r.b));
            EXPECT_EQ(rm.value(), m0);
        }
    });
    // Shared powers of two of 32 bits and more still give the gcd.
    Words a{0, 0, 6}, m{0, 0, 4};
    Rec ra = rec(a), rm = rec(m), r(3);
    // gcd(6 * 2^64, 4 * 2^64) = 2 * 2^64, so the two low zero words must come back in the result.
    ASSERT_EQ(BN_ModInv(&r.b, &ra.b, &rm.b), 1);
    EXPECT_EQ(r.value(), (Words{0, 0, 2}));
    // Words of a above m's length do not take part.
    Rec wide = rec(Words{3, 9}), seven = rec(Words{7});
    // Only the low word 3 counts, giving 5. The full value 9 * 2^32 + 3 is 4 mod 7, whose inverse
    // would be 2.
    ASSERT_EQ(BN_ModInv(&r.b, &wide.b, &seven.b), 0);
    EXPECT_EQ(r.value(), Words{5});
    Rec small(0);
    EXPECT_EQ(BN_ModInv(&small.b, &wide.b, &seven.b), 22);
}

TEST(BnModular, ClassicalReduction) {
    for_moduli(35, false, [](Rng &rng, const Words &m) {
        uint32_t n = uint32_t(m.size());
        // Covers a dividend shorter than m, of equal length, and longer up to the limit; for n =
        // 65, 2n + 1 is exactly 131. The zero length that n = 1 yields is skipped.
        for (uint32_t nx : {n - 1, n, n + 1, 2 * n, 2 * n + 1, 131u}) {
            if (nx == 0 || nx > 131)
                continue;
            Words x = make(rng, nx, int(nx % kShapes));
            x.push_back(0xCAFEBABE); // the borrowed word
            // The expected value is taken first, since the reduction overwrites x. The count nx
            // keeps the borrowed word out of it.
            Z a(x.data(), nx), zm(m), want;
            mpz_mod(want, a, zm);
            ASSERT_EQ(Classical_REDC(x.data(), nx, m.data(), n), 0);
            // A dividend shorter than m stays as it is, so only its nx words are compared; the
            // next one is the marker.
            EXPECT_EQ(hex(x.data(), nx < n ? nx : n), want.hex());
            // The words above the remainder must be left zero, with no quotient or partial
            // remainder in them.
            if (nx >= n)
                EXPECT_EQ(uipack::bn::significant(x.data() + n, nx - n), 0u);
            // The borrowed word must be put back before returning.
            EXPECT_EQ(x[nx], 0xCAFEBABEu);
        }
    });
}

// Montgomery_REDC gives T * R^(-1) mod m for every T < m*R, the step with
// m + 1 included; Montgomery_Zn2RZn gives x*R mod m.
TEST(BnModular, MontgomeryAgainstGmp) {
    for_moduli(36, true, [](Rng &rng, const Words &m) {
        uint32_t n = uint32_t(m.size());
        ASSERT_EQ(Montgomery_Init(m.data(), n), 0);
        Z zm(m), R, Rinv;
        mpz_ui_pow_ui(R, 2, 32 * n);
        ASSERT_NE(mpz_invert(Rinv, R, zm), 0);
        Z mR;
        mpz_mul(mR, zm, R);
        auto check = [&](const Z &T) { // T < m*R
            Words tw = T.words(2 * n);
            tw.resize(2 * n + 2, 0x55555555);
            Z want;
            mpz_mul(want, T, Rinv);
            mpz_mod(want, want, zm);
            Words m0 = m;
            ASSERT_EQ(Montgomery_REDC(tw.data(), 2 * n, m.data(), n), 0);
            EXPECT_EQ(hex(tw.data(), n), want.hex()) << hex(m);
            EXPECT_EQ(m, m0);
        };
        // The largest T carries through every row.
        Z largest;
        mpz_sub_ui(largest, mR, 1);
        check(largest);
        for (int shape = 0; shape < kShapes; ++shape) {
            for (uint32_t nT : {1u, n, 2 * n}) {
                Z T(make(rng, nT, shape));
                mpz_mod(T, T, mR);
                check(T);
            }
            Words x = make(rng, n, shape), out(n);
            Z zx(x), want;
            mpz_mul(want, zx, R);
            mpz_mod(want, want, zm);
            ASSERT_EQ(Montgomery_Zn2RZn(out.data(), x.data(), m.data(), n), 0);
            EXPECT_EQ(hex(out), want.hex());
        }
    });
    // Short T with words above nT left to the function to clear.
    Words m{0xFFFFFFFF, 0xFFFFFFFF, 0x1234},
        T{5, 0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE, 0xEE, 0xEE, 0xEE, 0xEE};
    ASSERT_EQ(Montgomery_Init(m.data(), 3), 0);
    ASSERT_EQ(Montgomery_REDC(T.data(), 1, m.data(), 3), 0);
    Z zm(m), R, want;
    mpz_ui_pow_ui(R, 2, 96);
    mpz_invert(want, R, zm);
    mpz_mul_ui(want, want, 5);
    mpz_mod(want, want, zm);
    EXPECT_EQ(hex(T.data(), 3), want.hex());
    EXPECT_EQ(Montgomery_REDC(T.data(), 7, m.data(), 3), 21);
    const uint32_t even[] = {4, 1}, unit[] = {1};
    EXPECT_EQ(Montgomery_Init(even, 2), 21);
    EXPECT_EQ(Montgomery_Init(unit, 1), 21);
    EXPECT_EQ(Montgomery_Init(m.data(), 0), 21);
}
