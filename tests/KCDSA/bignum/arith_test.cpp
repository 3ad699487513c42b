// Addition, subtraction, multiplication, division and the word routines
// against GMP, over word counts 1 to 65 (dividends to 131) and nasty shapes.
#include "KCDSA/bignum/limbs.h"
#include "oracle.h"

#include "KCDSA/bignum/ifma.h"
#include "common/cpu_off.h"

using namespace bntest;
using namespace uipack::bn;

namespace {

// Operand pairs: every count from 1 to 65 against a few others, each in
// every shape.
template <class F> void for_pairs(uint64_t seed, F &&f) {
    Rng rng(seed);
    // Each count m stays within 1 to 65: n / 2 + 1 is at most 33, and 66 - n runs from 65 down to
    // 1. The shape of y is shifted by n, so the pairing of shapes changes from one n to the next.
    for (uint32_t n = 1; n <= 65; ++n)
        for (uint32_t m : {1u, n / 2 + 1, n, 66u - n})
            for (int shape = 0; shape < kShapes; ++shape)
                f(make(rng, n, shape), make(rng, m, (shape + int(n)) % kShapes));
}

} // namespace

TEST(BnArith, AddSubAgainstGmp) {
    for_pairs(21, [](const Words &x, const Words &y) {
        Z a(x), b(y), sum, diff;
        mpz_add(sum, a, b);
        // Two operands of up to 65 words and a carry need at most 66.
        Rec ra(x), rb(y), d(66);
        ASSERT_EQ(BN_Add(&d.b, &ra.b, &rb.b), 0);
        EXPECT_EQ(hex(d.b), sum.hex());
        EXPECT_TRUE(normalised(d.b));
        // In place, either side; room for the carry word.
        Rec ia(x, 67), ib(y, 67);
        ASSERT_EQ(BN_Add(&ia.b, &ia.b, &rb.b), 0);
        EXPECT_EQ(hex(ia.b), sum.hex());
        ASSERT_EQ(BN_Add(&ib.b, &ra.b, &ib.b), 0);
        EXPECT_EQ(hex(ib.b), sum.hex());

        // BN_Sub wants the larger value first and returns 24 otherwise, so the pair is put in
        // order before the difference is taken.
        bool swap = mpz_cmp(a, b) < 0;
        Rec &big = swap ? rb : ra, &small = swap ? ra : rb;
        mpz_sub(diff, swap ? b : a, swap ? a : b);
        ASSERT_EQ(BN_Sub(&d.b, &big.b, &small.b), 0);
        EXPECT_EQ(hex(d.b), diff.hex());
        EXPECT_TRUE(normalised(d.b));
        // Equal values are left out, since either order then gives a valid zero.
        if (mpz_cmp(a, b) != 0)
            EXPECT_EQ(BN_Sub(&d.b, &small.b, &big.b), 24);
        Rec inb(big.value());
        ASSERT_EQ(BN_Sub(&inb.b, &inb.b, &small.b), 0);
        EXPECT_EQ(hex(inb.b), diff.hex());
        // mpz_cmp promises only a sign, while BN_Cmp is held to exactly -1, 0 or 1.
        EXPECT_EQ(BN_Cmp(&ra.b, &rb.b), mpz_cmp(a, b) < 0 ? -1 : mpz_cmp(a, b) > 0 ? 1 : 0);
    });
}

TEST(BnArith, MulAgainstGmp) {
    for_pairs(22, [](const Words &x, const Words &y) {
        Z a(x), b(y), p;
        mpz_mul(p, a, b);
        // The longest case is 65 by 65 words, which becomes 66 by 65 with the zero word added
        // below: 131 words in all.
        Rec ra(x), rb(y), d(132);
        ASSERT_EQ(BN_Mul(&d.b, &ra.b, &rb.b), 0);
        EXPECT_EQ(hex(d.b), p.hex());
        EXPECT_TRUE(normalised(d.b));
        // Unnormalised operands: the top zero words count as zero.
        Words xz = x;
        xz.push_back(0);
        Rec rz(xz);
        ASSERT_EQ(BN_Mul(&d.b, &rz.b, &rb.b), 0);
        EXPECT_EQ(hex(d.b), p.hex());
    });
}

TEST(BnArith, DivAgainstGmp) {
    Rng rng(23);
    for (uint32_t na = 1; na <= 131; na += (na < 70 ? 1 : 7)) {
        // The divisor runs from one word to two more than the dividend has, so short, equal and
        // overlong divisors are all met.
        for (uint32_t nb : {1u, 2u, na / 2 + 1, na, na + 2, 65u}) {
            if (nb > 131)
                continue;
            for (int shape = 0; shape < kShapes; ++shape) {
                Words x = make(rng, na, shape), y = make(rng, nb, (shape + 3) % kShapes);
                Z a(x), b(y), q, r;
                mpz_fdiv_qr(q, r, a, b);
                Rec ra(x), rb(y), rq(132), rr(132);
                Words before = y;
                ASSERT_EQ(BN_Div(&rq.b, &rr.b, &ra.b, &rb.b), 0);
                EXPECT_EQ(hex(rq.b), q.hex()) << na << "/" << nb;
                EXPECT_EQ(hex(rr.b), r.hex()) << na << "/" << nb;
                EXPECT_TRUE(normalised(rq.b));
                // The remainder keeps the divisor's full word count, leading zeros included, which
                // is why normalised() is asked of the quotient alone.
                EXPECT_EQ(rr.b.Length, nb);
                EXPECT_EQ(rb.value(), before);
                // Quotients of the form q*b + r with a remainder next to b.
                Z c;
                // c becomes q*b + b - 1, which has the same quotient q and the largest possible
                // remainder, b - 1. With a = 17 and b = 5, q is 3 and c is 19 = 3*5 + 4.
                mpz_mul(c, q, b);
                mpz_add(c, c, b);
                mpz_sub_ui(c, c, 1);
                // Bits rounded up to words: 33 bits give (33 + 31) / 32 = 2. GMP reports one bit
                // for zero, so nc is at least 1.
                uint32_t nc = uint32_t((mpz_sizeinbase(c, 2) + 31) / 32);
                if (nc <= 131) {
                    Rec rc(c.words(nc));
                    ASSERT_EQ(BN_Div(&rq.b, &rr.b, &rc.b, &rb.b), 0);
                    Z q2, r2;
                    mpz_fdiv_qr(q2, r2, c, b);
                    EXPECT_EQ(hex(rq.b), q2.hex());
                    EXPECT_EQ(hex(rr.b), r2.hex());
                }
            }
        }
    }
}

TEST(BnArith, WordRoutines) {
    Rng rng(24);
    for (uint32_t n = 1; n <= 66; ++n) {
        for (int shape = 0; shape < kShapes; ++shape) {
            // acc is two words longer than x: x*w fills at most n + 1 words, and the last one lets
            // a carry or borrow run on past the product.
            Words x = make(rng, n, shape), acc = make(rng, n + 2, (shape + 1) % kShapes);
            for (word w : {0u, 1u, 0xFFFFFFFFu, rng.next()}) {
                Z zx(x), za(acc), t, r;
                // bn_MulWord: low n words and the top word of x*w.
                Words d(n);
                word top = bn_MulWord(d.data(), x.data(), n, w);
                mpz_mul_ui(t, zx, w);
                Words tw = t.words(n + 1);
                EXPECT_EQ(Words(tw.begin(), tw.begin() + n), d);
                EXPECT_EQ(top, tw[n]);
                // bn_MulAdd over n + 2 words; the carry that leaves them.
                Words a = acc;
                // Nothing may be lost: the returned carry times 2^(32(n+2)) plus the new words
                // must equal the old acc + x*w.
                word c = bn_MulAdd(a.data(), n + 2, x.data(), n, w);
                mpz_add(r, za, t);
                Z fold;
                mpz_import(fold, 1, -1, 4, 0, 0, &c);
                mpz_mul_2exp(fold, fold, 32 * (n + 2));
                mpz_add(fold, fold, Z(a));
                EXPECT_EQ(fold.hex(), r.hex());
                // Whole top word when nacc == n.
                a = Words(acc.begin(), acc.begin() + n);
                // With no room above x, the return value is the product's top word plus carry, not
                // just 0 or 1. For n = 1 with x, acc and w all 0xFFFFFFFF, the sum is 0xFFFFFFFF *
                // 2^32, so a[0] is 0 and c is 0xFFFFFFFF.
                c = bn_MulAdd(a.data(), n, x.data(), n, w);
                Z an(a), cn, want;
                mpz_add(want, Z(Words(acc.begin(), acc.begin() + n)), t);
                mpz_import(cn, 1, -1, 4, 0, 0, &c);
                mpz_mul_2exp(cn, cn, 32 * n);
                mpz_add(cn, cn, an);
                EXPECT_EQ(cn.hex(), want.hex());
                // bn_MulSub: acc - x*w modulo 2^(32(n+2)), borrow out.
                a = acc;
                c = bn_MulSub(a.data(), n + 2, x.data(), n, w);
                Z diff;
                mpz_sub(diff, za, t);
                EXPECT_EQ(c, mpz_sgn(diff.z) < 0 ? 1u : 0u);
                // A negative difference is wrapped as the words wrap. One addition of the modulus
                // is enough, because x*w is below 2^(32(n+1)).
                if (mpz_sgn(diff.z) < 0) {
                    Z mod;
                    mpz_ui_pow_ui(mod, 2, 32 * (n + 2));
                    mpz_add(diff, diff, mod);
                }
                EXPECT_EQ(Z(a).hex(), diff.hex());
            }
            // Shifts keep both directions in place.
            for (unsigned s : {0u, 1u, 13u, 31u}) {
                Words d = x;
                word out = bn_SHL(d.data(), d.data(), n, s);
                Z l(x);
                mpz_mul_2exp(l, l, s);
                // x * 2^s fits n + 1 words for s below 32: the low n stay in d and the bits pushed
                // out at the top are returned.
                Words lw = l.words(n + 1);
                EXPECT_EQ(Words(lw.begin(), lw.begin() + n), d);
                EXPECT_EQ(out, lw[n]);
                d = x;
                out = bn_SHR(d.data(), d.data(), n, s);
                // The bits that leave on the right come back at the top of the returned word: s =
                // 1 with x[0] = 1 gives 0x80000000. Zero is a case of its own because shifting a
                // 32-bit word by 32 is undefined.
                EXPECT_EQ(out, s ? x[0] << (32 - s) : 0u);
                Z r(x);
                mpz_fdiv_q_2exp(r, r, s);
                EXPECT_EQ(Z(d).hex(), r.hex());
            }
        }
    }
    word p[2];
    // (2^32 - 1)^2 = 2^64 - 2^33 + 1, stored low word first.
    bn_Mul32(0xFFFFFFFFu, 0xFFFFFFFFu, p);
    EXPECT_EQ(p[0], 1u);
    EXPECT_EQ(p[1], 0xFFFFFFFEu);
    // The high word is one less than the divisor, the largest for which the quotient still fits a
    // word; the remainder here is 0xFFFFFFFE.
    EXPECT_EQ(bn_Div64(0xFFFFFFFEu, 0xFFFFFFFFu, 0xFFFFFFFFu), 0xFFFFFFFFu);
    // The first argument is the high word: 2^32 mod 7 is 4, and (4 + 5) mod 7 is 2.
    EXPECT_EQ(bn_Mod64(1, 5, 7), uint32_t(((1ull << 32) + 5) % 7));
    Words x{1, 2, 3}, y{1, 2};
    EXPECT_EQ(bn_Cmp(x.data(), 3, y.data(), 2), 1);
    // With its top word cleared, x equals the shorter y, so the comparison must go by value and
    // not by length.
    x[2] = 0;
    EXPECT_EQ(bn_Cmp(x.data(), 3, y.data(), 2), 0);
    EXPECT_EQ(bn_Cmp(y.data(), 2, x.data(), 3), 0);
}

// The Karatsuba routines at every length, with thresholds changed at run
// time, against the schoolbook product; the operands and the spare word
// behind them are untouched.
TEST(BnArith, KaratsubaAgreesWithSchoolbook) {
    Thresholds keep;
    Rng rng(25);
    for (uint32_t threshold : {2u, 3u, 4u, 32u, 96u}) {
        Kara_Mul_Length = threshold;
        // At 32 the two lengths differ, and 96 is above every n tried here.
        Kara_Sqr_Length = threshold == 32 ? 96 : threshold;
        for (uint32_t n = 1; n <= 66; ++n) {
            for (int shape = 0; shape < kShapes; ++shape) {
                Words x = make(rng, n, shape), y = make(rng, n, (shape + 2) % kShapes);
                // The marker is nonzero so that a routine which took in word n as part of the
                // operand would spoil its product.
                x.push_back(0xDEADBEEF);
                y.push_back(0xFEEDFACE);
                Words x0 = x, y0 = y;
                // The outputs start filled with a pattern, not zeros, so a result word left
                // unwritten shows up as well as a write past the end.
                Words want(2 * n), got(2 * n + 1, 0x77777777), sq(2 * n + 1, 0x77777777);
                bn_Mul(want.data(), x.data(), n, y.data(), n);
                bn_KaraMul(got.data(), x.data(), y.data(), n);
                EXPECT_EQ(Words(got.begin(), got.begin() + 2 * n), want) << threshold << " " << n;
                EXPECT_EQ(got[2 * n], 0x77777777u); // nothing beyond 2n words
                EXPECT_EQ(x, x0);
                EXPECT_EQ(y, y0);
                // Only the first n words are taken, which leaves out the marker.
                Z zx(x.data(), n), z2;
                mpz_mul(z2, zx, zx);
                bn_KaraSqr(sq.data(), x.data(), n);
                EXPECT_EQ(hex(sq.data(), 2 * n), z2.hex()) << threshold << " " << n;
                EXPECT_EQ(sq[2 * n], 0x77777777u);
                EXPECT_EQ(x, x0);
                Words s2(2 * n);
                bn_Sqr(s2.data(), x.data(), n);
                EXPECT_EQ(hex(s2.data(), 2 * n), z2.hex());
            }
        }
    }
}

#ifdef UIPACK_BN_ADX
// The mulx/adx row (where the processor has one) against the portable row.
TEST(BnArith, RowKernelsAgree) {
    // Running mulx or adx instructions on a processor without them would end the test program with
    // an illegal instruction.
    if (!use_adx())
        GTEST_SKIP() << "no mulx/adx on this processor";
    Rng rng(26);
    for (size_t n = 1; n <= 40; ++n) {
        for (int k = 0; k < 20; ++k) {
            std::vector<uint64_t> x(n), a(n + 1);
            // All-ones values drive the longest carries. The periods 3, 4 and 5 mix them with
            // random ones, and k = 0 sets x, a and w to all ones together.
            for (auto &v : x)
                v = k % 3 == 0 ? ~0ull : rng.next64();
            for (auto &v : a)
                v = k % 4 == 0 ? ~0ull : rng.next64();
            uint64_t w = k % 5 == 0 ? ~0ull : rng.next64();
            // Each kernel updates its accumulator in place, so each gets its own copy; comparing
            // all n + 1 limbs covers the one beyond x too.
            std::vector<uint64_t> a1 = a, a2 = a;
            uint64_t c1 = row_adx(a1.data(), x.data(), n, w);
            uint64_t c2 = row_muladd<uint64_t>(a2.data(), x.data(), n, w);
            EXPECT_EQ(c1, c2) << n;
            EXPECT_EQ(a1, a2) << n;
        }
    }
}
#endif

#ifdef UIPACK_BN_LIMB64
// The whole multiplication and reduction with the portable rows forced, so
// that the code that other processors run is tested here too.
TEST(BnArith, PortableRowsAgainstGmp) {
    CpuOff off(uipack::cpu::kADX);
    Rng rng(27);
    for (uint32_t n = 1; n <= 66; ++n) {
        Words x = make(rng, n, int(n) % kShapes), y = make(rng, n, int(n + 1) % kShapes);
        Words p(2 * n), s(2 * n);
        bn_Mul(p.data(), x.data(), n, y.data(), n);
        bn_Sqr(s.data(), x.data(), n);
        Z zx(x), zy(y), zp, zs;
        mpz_mul(zp, zx, zy);
        mpz_mul(zs, zx, zx);
        EXPECT_EQ(hex(p), zp.hex()) << n;
        EXPECT_EQ(hex(s), zs.hex()) << n;
        if (n <= 65 && n % 2 == 0) {
            Words m = make(rng, n, int(n) % kShapes);
            // Montgomery reduction needs an odd modulus: otherwise R, a power of two, would have
            // no inverse mod m.
            m[0] |= 1;
            ASSERT_EQ(Montgomery_Init(m.data(), n), 0);
            Words t = p;
            t.resize(2 * n + 2);
            Z zm(m), R, want;
            // From here zp is reused for m*R and zs for T. The product x*y is unrelated to m and
            // may exceed m*R, so it is reduced first to meet the bound that the reduction
            // requires.
            mpz_ui_pow_ui(R, 2, 32 * n);
            mpz_mul(zp, zm, R);
            mpz_mod(zs, Z(p), zp); // T < m*R
            t = zs.words(2 * n);
            t.resize(2 * n + 2);
            // R is replaced by its inverse mod m, which makes want equal to T * R^(-1) mod m.
            mpz_invert(R, R, zm);
            mpz_mul(want, zs, R);
            mpz_mod(want, want, zm);
            ASSERT_EQ(Montgomery_REDC(t.data(), 2 * n, m.data(), n), 0);
            EXPECT_EQ(hex(t.data(), n), want.hex()) << n;
        }
    }
    // The whole exponentiation on the portable route.
    CpuOff no_ifma(uipack::cpu::kIFMA);
    // Both CpuOff objects are alive throughout this loop, as the first lasts until the test ends.
    for (uint32_t n : {16u, 32u, 33u, 64u}) {
        Words m = make(rng, n, kRandom), base = make(rng, n - 1, kRandom),
              e = make(rng, 3, kRandom);
        m[0] |= 1;
        Z zm(m), zb(base), ze(e), want;
        mpz_powm(want, zb, ze, zm);
        // The result needs n + 1 words of room, one more than the modulus has.
        Rec rm(m), rb(base), re(e), r(n + 1);
        ASSERT_EQ(BN_ModExp(&r.b, &rb.b, &re.b, &rm.b), 0);
        EXPECT_EQ(hex(r.b), want.hex()) << n;
    }
}
#endif
