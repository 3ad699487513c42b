// The scheme's own arithmetic against GMP: the constant-time remainder,
// Montgomery subtraction, fixed-window and comb exponentiation on every row
// route, and the simultaneous exponentiation of verification.
#include "KCDSA/bignum/oracle.h"

#include "KCDSA/bignum/ct.h"
#include "KCDSA/bignum/ifma.h"
#include "KCDSA/bignum/limbs.h"
#include "KCDSA/bignum/mod_exp2.h"
#include "common/cpu_off.h"

#include <memory>

using namespace bntest;
using namespace uipack::bn;

namespace {

Words odd(Words m) {
    m[0] |= 1;
    if (m.size() == 1 && m[0] == 1)
        m[0] = 0xFFFFFFF1u;
    return m;
}

// Runs body once on the fastest rows and once on the portable ones.
template <class F> void on_every_route(F &&body) {
    body();
#ifdef UIPACK_BN_LIMB64
    CpuOff off(uipack::cpu::kADX);
    body();
#endif
}

TEST(CtMod, AnyModulusAnyLength) {
    Rng rng(101);
    for (uint32_t n : {1u, 2u, 5u, 7u, 8u, 9u}) {
        for (int shape = 0; shape < kShapes; ++shape) {
            Words m = make(rng, n, shape);
            if (shape % 2)
                m.back() >>= rng.below(31); // leading zeros in the top word
            if (m.back() == 0)
                m.back() = 1;
            for (uint32_t na : {0u, 1u, n - 1, n, n + 1, n + 2, 2 * n, 2 * n + 3}) {
                Words a = na ? make(rng, na, (shape + int(na)) % kShapes) : Words();
                Words out(n, 0xA5A5A5A5u);
                ct_mod(out.data(), a.data(), na, m.data(), n);
                Z za(a.data(), na), zm(m), want;
                mpz_mod(want, za, zm);
                EXPECT_EQ(hex(out), want.hex()) << "n=" << n << " na=" << na << " shape=" << shape;
            }
        }
    }
}

TEST(CtModExp, AgainstGmpOnEveryRoute) {
    on_every_route([] {
        Rng rng(202);
        for (uint32_t n : {1u, 2u, 5u, 7u, 8u, 16u, 32u, 33u, 64u}) {
            Words m = odd(make(rng, n, int(n) % kShapes));
            CtModulus M;
            ct_modulus_init(&M, m.data(), n);
            for (uint32_t ebits : {0u, 1u, 4u, 5u, 31u, 32u, 33u, 160u, 161u, 193u, 224u, 256u}) {
                Words base = make(rng, n, kRandom); // below R, not always below m
                Words e = make(rng, 8, int(ebits) % kShapes);
                Words out(n, 0xA5A5A5A5u);
                ct_mod_exp(out.data(), base.data(), e.data(), ebits, M);
                Z zb(base), ze(e), zm(m), want;
                mpz_fdiv_r_2exp(ze, ze, ebits); // bits above ebits are ignored
                mpz_powm(want, zb, ze, zm);
                EXPECT_EQ(hex(out), want.hex()) << "n=" << n << " ebits=" << ebits;
            }
        }
    });
}

TEST(CtComb, AgainstGmpOnEveryRoute) {
    on_every_route([] {
        Rng rng(505);
        for (uint32_t n : {5u, 32u, 33u, 64u}) {
            Words m = odd(make(rng, n, int(n) % kShapes)), base = make(rng, n, kRandom);
            CtModulus M;
            ct_modulus_init(&M, m.data(), n);
            // Exponent sizes that fill the teeth exactly, leave the top one
            // short, or give it a single bit.
            for (uint32_t ebits : {1u, 6u, 7u, 160u, 161u, 224u, 256u}) {
                static CtComb C; // large: not on the stack
                ct_comb_init(&C, base.data(), ebits, M);
                for (int shape = 0; shape < kShapes; ++shape) {
                    Words e = make(rng, 8, shape), out(n, 0xA5A5A5A5u);
                    ct_comb_exp(out.data(), C, e.data());
                    Z zb(base), ze(e), zm(m), want;
                    mpz_fdiv_r_2exp(ze, ze, ebits);
                    mpz_powm(want, zb, ze, zm);
                    EXPECT_EQ(hex(out), want.hex()) << "n=" << n << " ebits=" << ebits;
                }
            }
        }
    });
}

TEST(CtModSub, BothOrders) {
    Rng rng(303);
    for (uint32_t n : {5u, 8u, 32u}) {
        Words m = odd(make(rng, n, kRandom));
        CtModulus M;
        ct_modulus_init(&M, m.data(), n);
        Z zm(m);
        for (int i = 0; i < 20; ++i) {
            Z za(make(rng, n, kRandom)), zb(make(rng, n, kRandom)), want;
            mpz_mod(za, za, zm);
            mpz_mod(zb, zb, zm);
            if (i == 0)
                mpz_set(zb, za); // a - a = 0
            Words a = za.words(n), b = zb.words(n), out(n);
            ct_mod_sub(out.data(), a.data(), b.data(), M);
            mpz_sub(want, za, zb);
            mpz_mod(want, want, zm);
            EXPECT_EQ(hex(out), want.hex());
        }
    }
}

// a^ea * b^eb mod m by GMP, in hexadecimal.
std::string product_of_powers(const Words &a, const Words &ea, const Words &b, const Words &eb,
                              const Words &m) {
    Z za(a), zb(b), zea(ea), zeb(eb), zm(m), t, want;
    mpz_powm(want, za, zea, zm);
    mpz_powm(t, zb, zeb, zm);
    mpz_mul(want, want, t);
    mpz_mod(want, want, zm);
    return want.hex();
}

// Both routes where the vector products exist: 16 to 64 words take them,
// the others (and every size with them turned off) the word kernels.
TEST(ModExp2, AgainstGmp) {
    Rng rng(404);
#ifdef UIPACK_BN_IFMA
    for (bool words : {false, true}) {
        CpuOff off(words ? uipack::cpu::kIFMA : 0);
#endif
        for (uint32_t n : {1u, 5u, 16u, 32u, 33u, 64u}) {
            Words m = odd(make(rng, n, int(n) % kShapes));
            for (uint32_t ne : {0u, 1u, 5u, 8u, 16u}) {
                // Then a zero exponent of either side, a zero base, and the
                // modulus itself as a base (a multiple of it: zero too).
                for (int zero = 0; zero < 5; ++zero) {
                    Words a = make(rng, n, kRandom), b = make(rng, n, kSparse);
                    Words ea = ne ? make(rng, ne, kRandom) : Words(1, 0);
                    Words eb = ne ? make(rng, ne, kSparse) : Words(1, 0);
                    if (zero == 1)
                        ea.assign(ea.size(), 0);
                    if (zero == 2)
                        eb.assign(eb.size(), 0);
                    if (zero == 3)
                        a.assign(n, 0);
                    if (zero == 4)
                        b = m;
                    Words out(n);
                    bn_ModExp2(out.data(), a.data(), ea.data(), uint32_t(ea.size()), b.data(),
                               eb.data(), uint32_t(eb.size()), m.data(), n);
                    EXPECT_EQ(hex(out), product_of_powers(a, ea, b, eb, m))
                        << "n=" << n << " ne=" << ne << " zero=" << zero;
                }
            }
        }
#ifdef UIPACK_BN_IFMA
    }
#endif
}

// The fixed-base tables of verification on every route: sizes on both
// sides of the vector products' range, exponent lengths that leave the
// comb's last row short or empty, and zero, full and single-bit exponents.
// A table built on one route is not current on the other.
TEST(ModExp2Fixed, AgainstGmp) {
    Rng rng(505);
    auto T = std::make_unique<FixedPair>();
#ifdef UIPACK_BN_IFMA
    for (bool words : {false, true}) {
        CpuOff off(words ? uipack::cpu::kIFMA : 0);
#endif
        for (uint32_t n : {1u, 5u, 16u, 33u, 64u}) {
            Words m = odd(make(rng, n, int(n) % kShapes));
            for (uint32_t ebits : {1u, 6u, 7u, 160u, 224u, 255u, 256u, 512u}) {
                uint32_t ne = (ebits + 31) / 32;
                Words a = make(rng, n, kRandom), b = make(rng, n, int(ebits) % kShapes);
                bn_FixedPairInit(T.get(), a.data(), b.data(), ebits, m.data(), n);
                ASSERT_TRUE(bn_FixedPairCurrent(*T));
                for (int kind = 0; kind < 5; ++kind) {
                    Words ea = make(rng, ne, kRandom), eb = make(rng, ne, kSparse);
                    if (kind == 1)
                        ea.assign(ne, 0);
                    if (kind == 2)
                        ea.assign(ne, 0), eb.assign(ne, 0);
                    if (kind == 3)
                        ea.assign(ne, ~0u), eb.assign(ne, ~0u);
                    if (kind == 4)
                        ea.assign(ne, 0), eb.assign(ne, 0), eb[(ebits - 1) / 32] = 1;
                    if (ebits % 32 != 0) {
                        ea.back() &= (1u << (ebits % 32)) - 1;
                        eb.back() &= (1u << (ebits % 32)) - 1;
                    }
                    if (kind == 4)
                        eb.back() = 1u << ((ebits - 1) % 32);
                    Words out(n);
                    bn_ModExp2Fixed(out.data(), *T, ea.data(), eb.data());
                    EXPECT_EQ(hex(out), product_of_powers(a, ea, b, eb, m))
                        << "n=" << n << " ebits=" << ebits << " kind=" << kind;
                }
            }
        }
#ifdef UIPACK_BN_IFMA
    }
    if (bn_VectorRoute(16)) {
        Words m = odd(make(rng, 16, kRandom)), a = make(rng, 16, kRandom);
        bn_FixedPairInit(T.get(), a.data(), a.data(), 160, m.data(), 16);
        CpuOff off(uipack::cpu::kIFMA);
        EXPECT_FALSE(bn_FixedPairCurrent(*T));
    }
#endif
}

} // namespace
