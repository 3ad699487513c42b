// Records, octet strings, copy, comparison, random numbers, shifts, addition,
// subtraction and division on small hand-made cases.
#include <cstring>

#include "oracle.h"

using namespace bntest;

// CreateBigNum(n) gives n words plus a spare one, so 1 yields a Space of 2. An argument of 0
// selects a default of 64 words, hence 65. DestroyBigNum accepts null.
TEST(BnRecord, CreateAndDestroy) {
    BigNum *r = CreateBigNum(0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Length, 0u);
    EXPECT_EQ(r->Space, 65u);
    // The words lie directly behind the header in the same block, so one release frees both.
    EXPECT_EQ(reinterpret_cast<uint8_t *>(r->pData), reinterpret_cast<uint8_t *>(r + 1));
    // Every word of the block is ours to write, the spare word included.
    for (uint32_t i = 0; i < r->Space; ++i)
        r->pData[i] = 0xFFFFFFFFu;
    DestroyBigNum(r);
    BigNum *one = CreateBigNum(1);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->Space, 2u);
    DestroyBigNum(one);
    DestroyBigNum(nullptr);
    // Adding the spare word to UINT32_MAX would wrap to 0 in 32 bits, so the request has to fail.
    EXPECT_EQ(CreateBigNum(UINT32_MAX), nullptr);
}

TEST(BnRecord, Constants) {
    EXPECT_EQ(BN_Zero.Length, 0u);
    EXPECT_EQ(BN_One.Length, 1u);
    EXPECT_EQ(BN_Two.Length, 1u);
    EXPECT_EQ(BN_One.pData, bn_One);
    EXPECT_EQ(bn_Two[0], 2u);
    EXPECT_EQ(bn_Two[1], 0u);
    EXPECT_EQ(BN_Zero.Space, 2u);
    EXPECT_EQ(Kara_Mul_Length, 32u);
    EXPECT_EQ(Kara_Sqr_Length, 96u);
}

TEST(BnOctets, ToOctets) {
    // The value 0x0105060708 needs five octets: one from word 1 and four from word 0. L = 8 pads
    // with three zeros in front, while 4 and 0 are too short and give 6.
    struct Case {
        uint32_t L;
        int32_t rc;
        const char *bytes;
    } cases[] = {
        {5, 0, "\x01\x05\x06\x07\x08"},
        {8, 0, "\x00\x00\x00\x01\x05\x06\x07\x08"},
        {4, 6, ""},
        {0, 6, ""},
    };
    for (const Case &c : cases) {
        // An extra zero top word comes back trimmed.
        Rec a(Words{0x05060708, 0x00000001, 0}, 4);
        uint8_t out[8] = {};
        EXPECT_EQ(BN2OS(&a.b, c.L, out), c.rc) << c.L;
        // BN2OS shortens the Length of its source from 3 to 2, in the refused cases as well.
        EXPECT_EQ(a.b.Length, 2u);
        if (c.rc == 0)
            EXPECT_EQ(memcmp(out, c.bytes, c.L), 0) << c.L;
    }
    // The buffer starts with nines to show that zero really writes all four octets. Zero needs no
    // octets, so L = 0 with a null buffer succeeds.
    Rec zero(Words{}, 2);
    uint8_t out[4] = {9, 9, 9, 9};
    EXPECT_EQ(BN2OS(&zero.b, 4, out), 0);
    EXPECT_EQ(memcmp(out, "\0\0\0\0", 4), 0);
    EXPECT_EQ(BN2OS(&zero.b, 0, nullptr), 0);
}

TEST(BnOctets, FromOctets) {
    Rec r(4);
    const uint8_t five[] = {1, 2, 3, 4, 5};
    ASSERT_EQ(OS2BN(five, 5, &r.b), 0);
    // Octets are big-endian and words little-endian: 02 03 04 05 become word 0, and the leading 01
    // becomes word 1.
    EXPECT_EQ(r.value(), (Words{0x02030405, 0x00000001}));
    const uint8_t small[] = {0, 0, 1};
    ASSERT_EQ(OS2BN(small, 3, &r.b), 0);
    EXPECT_EQ(r.value(), Words{1});
    ASSERT_EQ(OS2BN(small, 2, &r.b), 0); // all zero: one zero word
    EXPECT_EQ(r.value(), Words{0});
    // No input gives Length 0, whereas zero octets give Length 1 with a zero word. Both stand for
    // zero.
    ASSERT_EQ(OS2BN(nullptr, 0, &r.b), 0);
    EXPECT_EQ(r.b.Length, 0u);
    // Leading zeros cost no space; significant octets do.
    uint8_t long_zero[40] = {};
    long_zero[39] = 7;
    Rec one(1);
    EXPECT_EQ(OS2BN(long_zero, 40, &one.b), 0);
    EXPECT_EQ(one.value(), Words{7});
    EXPECT_EQ(OS2BN(five, 5, &one.b), 22);
}

TEST(BnOctets, RoundTripAgainstGmp) {
    Rng rng(11);
    for (uint32_t n = 1; n <= 65; ++n) {
        for (int shape = 0; shape < kShapes; ++shape) {
            Words v = make(rng, n, shape);
            Rec a(v);
            size_t L = 4 * n + rng.below(3);
            std::vector<uint8_t> out(L), want(L, 0);
            ASSERT_EQ(BN2OS(&a.b, uint32_t(L), out.data()), 0);
            Z z(v);
            size_t count = 0;
            size_t bytes = (mpz_sizeinbase(z, 2) + 7) / 8;
            // mpz_export writes no leading zeros, so its output starts at L - bytes and the zeroed
            // front of want serves as padding. A 33-bit value takes (33 + 7) / 8 = 5 octets.
            mpz_export(want.data() + L - bytes, &count, 1, 1, 1, 0, z);
            EXPECT_EQ(out, want);
            Rec back(n);
            ASSERT_EQ(OS2BN(out.data(), uint32_t(L), &back.b), 0);
            EXPECT_EQ(back.value(), v);
            // One octet fewer than the value needs is refused.
            EXPECT_EQ(BN2OS(&a.b, uint32_t(bytes - 1), out.data()), 6);
        }
    }
}

TEST(BnCompare, CopyAndCmp) {
    // The zero top word of a must not make it larger than b: the comparison goes by value, not by
    // Length.
    Rec a(Words{5, 7, 0}), b(Words{5, 7});
    EXPECT_EQ(BN_Cmp(&a.b, &b.b), 0);
    Rec c(Words{6, 7});
    EXPECT_EQ(BN_Cmp(&a.b, &c.b), -1);
    EXPECT_EQ(BN_Cmp(&c.b, &a.b), 1);
    Rec longer(Words{0, 0, 1});
    EXPECT_EQ(BN_Cmp(&longer.b, &c.b), 1);
    // Length 3 exceeds Space 2, which breaks the record's invariant. BN_Cmp reports this as 21
    // through the same return value as -1, 0 and 1, so a caller testing only for nonzero would
    // take it for an order.
    BigNum bad = {3, 2, a.w.data()};
    EXPECT_EQ(BN_Cmp(&bad, &b.b), 21);
    EXPECT_EQ(BN_Cmp(&b.b, &bad), 21);

    Rec d(3);
    ASSERT_EQ(BN_Copy(&d.b, &a.b), 0);
    EXPECT_EQ(d.value(), (Words{5, 7, 0})); // the source's Length is kept
    EXPECT_EQ(BN_Copy(&d.b, &d.b), 0);
    EXPECT_EQ(BN_Copy(&d.b, &bad), 21);
    Rec small(2);
    // Room is judged by Length: a has three words and is refused, although its value would fit in
    // two.
    EXPECT_EQ(BN_Copy(&small.b, &a.b), 22);
}

TEST(BnRandom, BitCounts) {
    for (uint32_t bits : {1u, 31u, 32u, 33u, 64u, 2047u, 2048u}) {
        Rec r(65);
        ASSERT_EQ(BN_Rand(&r.b, bits), 0);
        EXPECT_EQ(r.b.Length, (bits + 31) / 32);
        // A multiple of 32 fills the top word, so there are no bits above to check. For 33 bits
        // the second word may hold only bit 0.
        if (bits % 32 != 0)
            EXPECT_EQ(r.w[r.b.Length - 1] >> (bits % 32), 0u) << bits;
    }
    Rec r(2);
    ASSERT_EQ(BN_Rand(&r.b, 33), 0);
    EXPECT_EQ(r.b.Length, 2u);
    EXPECT_LE(r.w[1], 1u);
    EXPECT_EQ(BN_Rand(&r.b, 0), 22);
    Rec one(1);
    one.w[0] = 0x12345678;
    EXPECT_EQ(BN_Rand(&one.b, 33), 22);
    EXPECT_EQ(one.w[0], 0x12345678u);
    // Rounding up as bits + 31 would wrap to 30 here and ask for 0 words, so the size check must
    // not overflow.
    EXPECT_EQ(BN_Rand(&one.b, UINT32_MAX), 22);
    // 64 random words are not all equal; the bits are spread.
    Rec big(64);
    ASSERT_EQ(BN_Rand(&big.b, 2048), 0);
    int ones = 0;
    for (uint32_t i = 0; i < 64; ++i)
        ones += __builtin_popcount(big.w[i]);
    // Of 2048 fair bits about 1024 are ones, with a standard deviation near 23. The limits lie 224
    // away, so a chance failure is practically impossible.
    EXPECT_GT(ones, 800);
    EXPECT_LT(ones, 1248);
}

TEST(BnShift, EdgeCases) {
    Rec s(Words{0x80000001, 0x12345678});
    Rec d(5);
    // A shift by 33 is one whole word plus one bit: the result is {0, 2, 0x2468ACF1}, with the top
    // bit of word 0 carried into the next word.
    ASSERT_EQ(BN_SHL(&d.b, &s.b, 33), 0);
    Z want(s.value());
    mpz_mul_2exp(want, want, 33);
    EXPECT_EQ(hex(d.b), want.hex());
    EXPECT_TRUE(normalised(d.b));
    ASSERT_EQ(BN_SHL(&d.b, &s.b, 0), 0);
    EXPECT_EQ(d.value(), s.value());
    Rec zero(Words{});
    ASSERT_EQ(BN_SHR(&d.b, &zero.b, 5), 0);
    EXPECT_EQ(d.b.Length, 0u);
    ASSERT_EQ(BN_SHR(&d.b, &s.b, 64), 0);
    EXPECT_EQ(d.b.Length, 0u);
    ASSERT_EQ(BN_SHL(&d.b, &zero.b, 100), 0);
    EXPECT_EQ(d.b.Length, 0u);
    // The word that the top bits form needs room too.
    Rec two(2);
    // Shifting 0x12345678 left by 4 pushes its top digit 1 into a third word, which two lacks.
    EXPECT_EQ(BN_SHL(&two.b, &s.b, 4), 22);
    EXPECT_EQ(BN_SHL(&two.b, &s.b, UINT32_MAX), 22);
    BigNum bad = {3, 2, s.w.data()};
    EXPECT_EQ(BN_SHL(&d.b, &bad, 1), 21);
    EXPECT_EQ(BN_SHR(&d.b, &bad, 1), 21);
}

TEST(BnShift, AgainstGmpInPlaceAndApart) {
    Rng rng(12);
    for (uint32_t n = 1; n <= 65; ++n) {
        Words v = make(rng, n, int(n % kShapes));
        for (uint32_t bits : {0u, 1u, 31u, 32u, 33u, 63u, 64u, 95u, 32 * n - 1, 32 * n + 7}) {
            Z z(v), l, r;
            mpz_mul_2exp(l, z, bits);
            mpz_fdiv_q_2exp(r, z, bits);
            // The left shift adds bits / 32 whole words and at most one more for the bits spilled
            // from the top. The input gets the same room because it is later shifted in place.
            Rec d(n + bits / 32 + 2), in(v, n + bits / 32 + 2);
            ASSERT_EQ(BN_SHL(&d.b, &in.b, bits), 0);
            EXPECT_EQ(hex(d.b), l.hex());
            EXPECT_TRUE(normalised(d.b));
            // With source and destination shared, a left shift that moved words from the bottom up
            // would overwrite words not yet read; a right shift has the opposite hazard.
            ASSERT_EQ(BN_SHL(&in.b, &in.b, bits), 0);
            EXPECT_EQ(hex(in.b), l.hex());
            Rec e(n), in2(v);
            ASSERT_EQ(BN_SHR(&e.b, &in2.b, bits), 0);
            EXPECT_EQ(hex(e.b), r.hex());
            EXPECT_TRUE(normalised(e.b));
            ASSERT_EQ(BN_SHR(&in2.b, &in2.b, bits), 0);
            EXPECT_EQ(hex(in2.b), r.hex());
        }
    }
}

TEST(BnAddSub, EdgeCases) {
    Rec a(Words{0xFFFFFFFF}), one(Words{1});
    Rec d(2);
    ASSERT_EQ(BN_Add(&d.b, &a.b, &one.b), 0);
    EXPECT_EQ(d.value(), (Words{0, 1}));
    Rec tight(1);
    tight.w[0] = 77;
    EXPECT_EQ(BN_Add(&tight.b, &a.b, &one.b), 22);
    EXPECT_EQ(tight.w[0], 77u); // refused before writing
    // In place with no room for the carry: the operand survives.
    Rec ina(Words{0xFFFFFFFF}, 1);
    EXPECT_EQ(BN_Add(&ina.b, &ina.b, &one.b), 22);
    EXPECT_EQ(ina.value(), Words{0xFFFFFFFF});

    Rec three(Words{3}), five(Words{5});
    // Numbers have no sign, so 3 - 5 is refused with 24. A difference of zero has Length 0.
    EXPECT_EQ(BN_Sub(&d.b, &three.b, &five.b), 24);
    ASSERT_EQ(BN_Sub(&five.b, &five.b, &three.b), 0);
    EXPECT_EQ(five.value(), Words{2});
    ASSERT_EQ(BN_Sub(&d.b, &three.b, &three.b), 0);
    EXPECT_EQ(d.b.Length, 0u);
    Rec zero(Words{});
    ASSERT_EQ(BN_Add(&d.b, &zero.b, &three.b), 0);
    EXPECT_EQ(d.value(), Words{3});
    BigNum bad = {3, 2, a.w.data()};
    EXPECT_EQ(BN_Add(&d.b, &bad, &one.b), 21);
    EXPECT_EQ(BN_Sub(&d.b, &one.b, &bad), 21);
    EXPECT_EQ(BN_Mul(&d.b, &bad, &one.b), 21);
    Rec big(4);
    ASSERT_EQ(BN_Mul(&big.b, &zero.b, &three.b), 0);
    EXPECT_EQ(big.b.Length, 0u);
    Rec x(Words{1, 2}), y(Words{1, 1});
    // (1 + 2W)(1 + W) = 1 + 3W + 2W^2, with W = 2^32, takes three words, and d has two.
    EXPECT_EQ(BN_Mul(&d.b, &x.b, &y.b), 22);
}

TEST(BnDiv, EdgeCases) {
    Rec seven(Words{7}), two(Words{2}), q(3), r(3);
    ASSERT_EQ(BN_Div(&q.b, &r.b, &seven.b, &two.b), 0);
    EXPECT_EQ(q.value(), Words{3});
    EXPECT_EQ(r.value(), Words{1});

    // A dividend two words shorter than the divisor.
    Rec a(Words{0x1234}), b(Words{5, 6, 0x80000000});
    Words before = b.value();
    ASSERT_EQ(BN_Div(&q.b, &r.b, &a.b, &b.b), 0);
    EXPECT_EQ(q.b.Length, 0u);
    // Unlike the quotient, the remainder is not trimmed: it is padded with zero words.
    EXPECT_EQ(r.value(), (Words{0x1234, 0, 0})); // the divisor's Length
    EXPECT_EQ(b.value(), before);

    // A divisor needs a nonzero top word, so {3, 0} is refused just like zero.
    Rec zero(Words{}), unnorm(Words{3, 0});
    EXPECT_EQ(BN_Div(&q.b, &r.b, &seven.b, &zero.b), 21);
    EXPECT_EQ(BN_Div(&q.b, &r.b, &seven.b, &unnorm.b), 21);
    // Either output may be null when it is not wanted, but not both.
    EXPECT_EQ(BN_Div(nullptr, nullptr, &seven.b, &two.b), 21);
    ASSERT_EQ(BN_Div(nullptr, &r.b, &seven.b, &two.b), 0);
    EXPECT_EQ(r.value(), Words{1});
    ASSERT_EQ(BN_Div(&q.b, nullptr, &seven.b, &two.b), 0);
    EXPECT_EQ(q.value(), Words{3});
    Rec small(0);
    EXPECT_EQ(BN_Div(&small.b, nullptr, &seven.b, &two.b), 22);
    EXPECT_EQ(BN_Div(nullptr, &small.b, &seven.b, &two.b), 22);
    Rec huge(Words(132, 1));
    // The answer is 21 rather than the 22 of a short quotient, so the dividend's length is judged
    // before q's room.
    EXPECT_EQ(BN_Div(&q.b, &r.b, &huge.b, &two.b), 21);
}
