// Modular exponentiation: BN_ModExp against OpenSSL's BN_mod_exp_mont and
// GMP's mpz_powm on the same random odd moduli and exponents, at the sizes
// KCDSA uses; then MillerRabin on 1024-bit and 2048-bit primes against
// GMP's mpz_probab_prime_p with the same number of rounds.
#include <gmp.h>
#include <openssl/bn.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "common/harness.h"
#include "system/cpu.h"
#include <uipack/bignum.h>

namespace {

using Words = std::vector<uint32_t>;

uint64_t g_seed = 0x6D6F64657870ull;
uint32_t next_word() {
    return bench::next_word(g_seed);
}

// bits random bits with the top one set.
Words random_bits(uint32_t bits) {
    Words w((bits + 31) / 32);
    for (auto &x : w)
        x = next_word();
    if (bits % 32)
        w.back() &= (1u << (bits % 32)) - 1;
    w.back() |= 1u << ((bits - 1) % 32);
    return w;
}

struct Ours {
    Words w;
    BigNum b;
    explicit Ours(const Words &v, uint32_t extra = 2) : w(v) {
        w.resize(v.size() + extra);
        b = {uint32_t(v.size()), uint32_t(w.size()), w.data()};
    }
};

BIGNUM *to_openssl(const Words &w) {
    std::vector<unsigned char> be(4 * w.size());
    for (size_t i = 0; i < w.size(); ++i)
        for (int k = 0; k < 4; ++k)
            be[be.size() - 1 - (4 * i + k)] = uint8_t(w[i] >> (8 * k));
    return BN_bin2bn(be.data(), int(be.size()), nullptr);
}

void to_gmp(mpz_t z, const Words &w) {
    mpz_import(z, w.size(), -1, 4, 0, 0, w.data());
}

using bench::Spread;
using bench::spread;

// One timed pair: a batch of calls of ours, then the same batch of the
// rival's, each batch long enough (about 2 ms) that the clock's resolution
// does not matter and short enough that a loaded moment hits few pairs. The
// median over many pairs of the per-pair ratio is the figure: a slow phase
// of the shared machine moves both halves of a pair alike, and the pairs it
// spoils fall outside the middle.
void modexp_case(uint32_t mbits, uint32_t ebits, const char *route) {
    const int kSets = 4;   // operand sets, taken in turn
    const int kPairs = 41; // per set
    BN_CTX *ctx = BN_CTX_new();
    std::vector<double> ratio_ossl, ratio_gmp, t_ours, t_ossl, t_gmp;
    for (int s = 0; s < kSets; ++s) {
        Words m = random_bits(mbits), e = random_bits(ebits), base = random_bits(mbits - 1);
        m[0] |= 1;
        Ours om(m), oe(e), ob(base), r(Words(m.size(), 0));
        r.b.Length = 0;
        BIGNUM *bm = to_openssl(m), *be = to_openssl(e), *bb = to_openssl(base), *br = BN_new();
        BN_MONT_CTX *mont = BN_MONT_CTX_new();
        BN_MONT_CTX_set(mont, bm, ctx);
        mpz_t zm, ze, zb, zr;
        mpz_inits(zm, ze, zb, zr, nullptr);
        to_gmp(zm, m);
        to_gmp(ze, e);
        to_gmp(zb, base);

        // Same answer from all three before timing.
        BN_ModExp(&r.b, &ob.b, &oe.b, &om.b);
        BN_mod_exp_mont(br, bb, be, bm, ctx, mont);
        mpz_powm(zr, zb, ze, zm);
        BIGNUM *check = to_openssl(Words(r.w.begin(), r.w.begin() + r.b.Length));
        mpz_t zc;
        mpz_init(zc);
        to_gmp(zc, Words(r.w.begin(), r.w.begin() + r.b.Length));
        if (BN_cmp(check, br) != 0 || mpz_cmp(zc, zr) != 0) {
            std::printf("MISMATCH at modexp %u/%u\n", mbits, ebits);
            std::exit(1);
        }
        BN_free(check);
        mpz_clear(zc);

        double one = bench::best_of(3, [&] { BN_mod_exp_mont(br, bb, be, bm, ctx, mont); });
        int batch = int(2e-3 / one) + 1;
        auto timed = [batch](auto &&fn) {
            double t0 = bench::now();
            for (int i = 0; i < batch; ++i)
                fn();
            return (bench::now() - t0) / batch;
        };
        for (int i = 0; i < kPairs; ++i) {
            double a = timed([&] { BN_ModExp(&r.b, &ob.b, &oe.b, &om.b); });
            double b = timed([&] { BN_mod_exp_mont(br, bb, be, bm, ctx, mont); });
            double a2 = timed([&] { BN_ModExp(&r.b, &ob.b, &oe.b, &om.b); });
            double c = timed([&] { mpz_powm(zr, zb, ze, zm); });
            t_ours.push_back(a);
            t_ossl.push_back(b);
            t_gmp.push_back(c);
            ratio_ossl.push_back(a / b);
            ratio_gmp.push_back(a2 / c);
        }

        BN_MONT_CTX_free(mont);
        BN_free(bm);
        BN_free(be);
        BN_free(bb);
        BN_free(br);
        mpz_clears(zm, ze, zb, zr, nullptr);
    }
    BN_CTX_free(ctx);
    Spread so = spread(ratio_ossl), sg = spread(ratio_gmp);
    double ours = spread(t_ours).med, ossl = spread(t_ossl).med, gmp = spread(t_gmp).med;
    char name[64];
    std::snprintf(name, sizeof name, "BN_ModExp %u/%u%s vs OpenSSL", mbits, ebits, route);
    bench::report_ratio(name, ours, ossl, so.med, "us");
    std::printf("  %zu pairs, ratio min %.3f q1 %.3f q3 %.3f max %.3f\n", ratio_ossl.size(), so.lo,
                so.q1, so.q3, so.hi);
    std::snprintf(name, sizeof name, "BN_ModExp %u/%u%s vs GMP", mbits, ebits, route);
    bench::report_ratio(name, ours, gmp, sg.med, "us");
    std::printf("  %zu pairs, ratio min %.3f q1 %.3f q3 %.3f max %.3f\n", ratio_gmp.size(), sg.lo,
                sg.q1, sg.q3, sg.hi);
}

// The next prime above a random number of the given size (GMP).
Words prime_of_bits(uint32_t bits) {
    Words w = random_bits(bits);
    mpz_t z;
    mpz_init(z);
    to_gmp(z, w);
    mpz_nextprime(z, z);
    Words p(w.size(), 0);
    mpz_export(p.data(), nullptr, -1, 4, 0, 0, z);
    mpz_clear(z);
    return p;
}

void prime_case(uint32_t bits, int rounds) {
    Words p = prime_of_bits(bits);
    Ours op(p);
    if (MillerRabin(&op.b) != 0) {
        std::printf("MillerRabin rejected a prime of %u bits\n", bits);
        std::exit(1);
    }
    mpz_t z;
    mpz_init(z);
    to_gmp(z, p);
    volatile int sink = 0;
    double ours = 1e300, gmp = 1e300;
    for (int i = 0; i < 20; ++i) {
        double t = bench::best_of(1, [&] { sink = sink + MillerRabin(&op.b); });
        ours = t < ours ? t : ours;
        t = bench::best_of(1, [&] { sink = sink + mpz_probab_prime_p(z, rounds); });
        gmp = t < gmp ? t : gmp;
    }
    mpz_clear(z);
    char name[64];
    std::snprintf(name, sizeof name, "MillerRabin %u-bit prime vs GMP", bits);
    bench::report(name, ours, gmp, "us");
}

} // namespace

int main() {
    // 864 bits: an odd word count, as J has in 1024-bit parameter generation.
    const uint32_t sizes[][2] = {{1024, 160}, {2048, 224}, {2048, 256}, {2048, 2048}, {864, 864}};
    for (const auto &s : sizes)
        modexp_case(s[0], s[1], "");
    // The word kernels, which processors without AVX-512 IFMA run.
    if (bench::cpu_has(uipack::cpu::kIFMA)) {
        bench::CpuOff off(uipack::cpu::kIFMA);
        for (const auto &s : sizes)
            modexp_case(s[0], s[1], " words");
    }
    // Our test runs 4 rounds on 1024 bits and 2 on 2048 bits.
    prime_case(1024, 4);
    prime_case(2048, 2);
    return 0;
}
