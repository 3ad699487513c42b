// KCDSA against OpenSSL's DSA on the same domain parameters (p, q, g made
// by KCDSA_GenerateParameters) at (1024,160), (2048,224) and (2048,256):
// signatures per second, verifications per second, and the median time of
// parameter generation (KCDSA_GenerateParameters against OpenSSL's DSA
// parameter generation at the same sizes). Ours and OpenSSL take turns
// batch by batch (run by run for parameter generation), so a slow phase of
// a shared machine hits both alike; each line gives the medians, and the
// line below it the spread of the per-pair ratios (per-run times for
// parameter generation, whose runs are long-tailed by nature). Where the
// processor has AVX-512 IFMA, verification and parameter generation are
// also timed on the word kernels that processors without it run.
//
// KCDSA_BENCH_PARAMGEN_RUNS sets the parameter-generation runs (default
// 101); KCDSA_BENCH_ONLY=sign or =paramgen runs one half.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/bn.h>
#include <openssl/dsa.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/harness.h"
#include "system/cpu.h"
#include <uipack/bignum.h>
#include <uipack/kcdsa.h>

namespace {

BIGNUM *to_openssl(BigNum *b) {
    std::vector<uint8_t> be(4 * b->Length);
    BN2OS(b, uint32_t(be.size()), be.data());
    return BN_bin2bn(be.data(), int(be.size()), nullptr);
}

[[noreturn]] void fail(const char *what) {
    std::printf("FAILED: %s\n", what);
    std::exit(1);
}

// Pairs of batches, ours then OpenSSL's, each batch about 2 ms: a slow
// phase of the shared machine moves both halves of a pair alike, and the
// pairs it spoils fall outside the middle. Prints the median rates and the
// spread of the per-pair ratio of rates (above 1: ours is faster).
template <class A, class B> void rate_case(const char *name, int pairs, A &&ours, B &&rival) {
    double one = bench::best_of(3, [&] { rival(0); });
    int batch = int(2e-3 / one) + 1;
    auto timed = [batch](auto &&fn) {
        double t0 = bench::now();
        for (int i = 0; i < batch; ++i)
            fn(i);
        return (bench::now() - t0) / batch;
    };
    std::vector<double> t_ours, t_rival, ratio;
    for (int k = 0; k < pairs; ++k) {
        double a = timed(ours), b = timed(rival);
        t_ours.push_back(a);
        t_rival.push_back(b);
        ratio.push_back(b / a);
    }
    bench::Spread r = bench::spread(ratio);
    bench::report_rate(name, 1 / bench::spread(t_ours).med, 1 / bench::spread(t_rival).med);
    std::printf("  %d pairs, ratio median %.3f min %.3f q1 %.3f q3 %.3f max %.3f\n", pairs, r.med,
                r.lo, r.q1, r.q3, r.hi);
}

void sign_verify_case(uint32_t a, uint32_t b) {
    KCDSA_KeyObject *key = nullptr;
    if (KCDSA_CreateKeyObject(&key) != 0 || KCDSA_GenerateParameters(a, b, 0, key) != 0 ||
        KCDSA_GenerateKeyPair(key) != 0)
        fail("KCDSA key");
    DSA *dsa = DSA_new();
    if (DSA_set0_pqg(dsa, to_openssl(key->p), to_openssl(key->q), to_openssl(key->g)) != 1 ||
        DSA_generate_key(dsa) != 1)
        fail("OpenSSL DSA key");

    uint8_t digest[20];
    for (int i = 0; i < 20; ++i)
        digest[i] = uint8_t(i * 37 + 11);
    uint32_t slen = 20 + b / 8;
    std::vector<uint8_t> sig(slen);
    uint32_t len = slen;
    if (KCDSA_Sign(key, digest, 20, sig.data(), &len) != 0 ||
        KCDSA_Verify(key, digest, 20, sig.data(), slen) != 0)
        fail("KCDSA round trip");
    DSA_SIG *dsig = DSA_do_sign(digest, 20, dsa);
    if (dsig == nullptr || DSA_do_verify(digest, 20, dsig, dsa) != 1)
        fail("DSA round trip");

    const int kPairs = 101;
    char name[64];
    std::snprintf(name, sizeof name, "sign %u/%u vs OpenSSL DSA", a, b);
    rate_case(
        name, kPairs,
        [&](int i) {
            digest[0] = uint8_t(i);
            uint32_t l = slen;
            if (KCDSA_Sign(key, digest, 20, sig.data(), &l) != 0)
                fail("KCDSA_Sign");
        },
        [&](int i) {
            digest[0] = uint8_t(i);
            DSA_SIG *s = DSA_do_sign(digest, 20, dsa);
            if (s == nullptr)
                fail("DSA_do_sign");
            DSA_SIG_free(s);
        });

    digest[0] = 0;
    len = slen;
    KCDSA_Sign(key, digest, 20, sig.data(), &len);
    DSA_SIG_free(dsig);
    dsig = DSA_do_sign(digest, 20, dsa);
    auto verify = [&](const char *route) {
        std::snprintf(name, sizeof name, "verify %u/%u%s vs OpenSSL DSA", a, b, route);
        rate_case(
            name, kPairs,
            [&](int) {
                if (KCDSA_Verify(key, digest, 20, sig.data(), slen) != 0)
                    fail("KCDSA_Verify");
            },
            [&](int) {
                if (DSA_do_verify(digest, 20, dsig, dsa) != 1)
                    fail("DSA_do_verify");
            });
    };
    // First verifications: more keys on the same domain than verification
    // keeps tables for, taken in turn, so that every call meets a key it
    // has not seen lately; OpenSSL takes as many keys in turn, each DSA
    // object keeping its own Montgomery context. Then each key verified
    // twice in a row, the second call building the key's tables.
    const int kKeys = 8;
    std::vector<KCDSA_KeyObject *> keys(kKeys, nullptr);
    std::vector<DSA *> dsas(kKeys, nullptr);
    std::vector<std::vector<uint8_t>> sigs(kKeys, std::vector<uint8_t>(slen));
    std::vector<DSA_SIG *> dsigs(kKeys, nullptr);
    for (int k = 0; k < kKeys; ++k) {
        if (KCDSA_CreateKeyObject(&keys[k]) != 0 || BN_Copy(keys[k]->p, key->p) != 0 ||
            BN_Copy(keys[k]->q, key->q) != 0 || BN_Copy(keys[k]->g, key->g) != 0 ||
            KCDSA_GenerateKeyPair(keys[k]) != 0)
            fail("KCDSA keys");
        uint32_t l = slen;
        if (KCDSA_Sign(keys[k], digest, 20, sigs[k].data(), &l) != 0)
            fail("KCDSA_Sign");
        dsas[k] = DSA_new();
        if (DSA_set0_pqg(dsas[k], to_openssl(key->p), to_openssl(key->q), to_openssl(key->g)) !=
                1 ||
            DSA_generate_key(dsas[k]) != 1 ||
            (dsigs[k] = DSA_do_sign(digest, 20, dsas[k])) == nullptr)
            fail("OpenSSL DSA keys");
    }
    auto first = [&](const char *route, int calls) {
        std::snprintf(name, sizeof name, "verify %u/%u%s %s vs OpenSSL DSA", a, b, route,
                      calls == 1 ? "new key" : "new key x2");
        int next = 0, next_rival = 0;
        rate_case(
            name, kPairs,
            [&](int) {
                int k = next++ % kKeys;
                for (int c = 0; c < calls; ++c)
                    if (KCDSA_Verify(keys[k], digest, 20, sigs[k].data(), slen) != 0)
                        fail("KCDSA_Verify");
            },
            [&](int) {
                int k = next_rival++ % kKeys;
                for (int c = 0; c < calls; ++c)
                    if (DSA_do_verify(digest, 20, dsigs[k], dsas[k]) != 1)
                        fail("DSA_do_verify");
            });
    };
    auto all_verify = [&](const char *route) {
        verify(route);
        first(route, 1);
        first(route, 2);
    };
    all_verify("");
    if (bench::cpu_has(uipack::cpu::kIFMA)) {
        bench::CpuOff off(uipack::cpu::kIFMA);
        all_verify(" words");
    }
    for (int k = 0; k < kKeys; ++k) {
        KCDSA_DestroyKeyObject(&keys[k]);
        DSA_SIG_free(dsigs[k]);
        DSA_free(dsas[k]);
    }

    DSA_SIG_free(dsig);
    DSA_free(dsa);
    KCDSA_DestroyKeyObject(&key);
}

void paramgen_case(uint32_t a, uint32_t b, int runs, const char *route) {
    std::vector<double> ours, rival;
    for (int r = 0; r < runs; ++r) {
        KCDSA_KeyObject *key = nullptr;
        KCDSA_CreateKeyObject(&key);
        double t0 = bench::now();
        if (KCDSA_GenerateParameters(a, b, 0, key) != 0)
            fail("KCDSA_GenerateParameters");
        ours.push_back(bench::now() - t0);
        KCDSA_DestroyKeyObject(&key);

        EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr);
        EVP_PKEY *params = nullptr;
        t0 = bench::now();
        if (ctx == nullptr || EVP_PKEY_paramgen_init(ctx) != 1 ||
            EVP_PKEY_CTX_set_dsa_paramgen_bits(ctx, int(a)) != 1 ||
            EVP_PKEY_CTX_set_dsa_paramgen_q_bits(ctx, int(b)) != 1 ||
            EVP_PKEY_paramgen(ctx, &params) != 1)
            fail("OpenSSL DSA parameter generation");
        rival.push_back(bench::now() - t0);
        EVP_PKEY_free(params);
        EVP_PKEY_CTX_free(ctx);
    }
    char name[64];
    std::snprintf(name, sizeof name, "paramgen %u/%u%s median of %d", a, b, route, runs);
    bench::Spread so = bench::spread(ours), sr = bench::spread(rival);
    bench::report(name, so.med, sr.med, "ms");
    std::printf("  ms: ours q1 %.1f q3 %.1f max %.1f, OpenSSL q1 %.1f q3 %.1f max %.1f\n",
                so.q1 * 1e3, so.q3 * 1e3, so.hi * 1e3, sr.q1 * 1e3, sr.q3 * 1e3, sr.hi * 1e3);
}

} // namespace

int main() {
    const char *only = std::getenv("KCDSA_BENCH_ONLY");
    const bool sign = only == nullptr || std::strcmp(only, "paramgen") != 0,
               paramgen = only == nullptr || std::strcmp(only, "sign") != 0;
    const uint32_t sizes[][2] = {{1024, 160}, {2048, 224}, {2048, 256}};
    for (const auto &s : sizes)
        if (sign)
            sign_verify_case(s[0], s[1]);
    if (!paramgen)
        return 0;
    const char *env = std::getenv("KCDSA_BENCH_PARAMGEN_RUNS");
    int runs = env != nullptr && std::atoi(env) > 0 ? std::atoi(env) : 101;
    paramgen_case(1024, 160, runs, "");
    paramgen_case(2048, 256, runs, "");
    if (bench::cpu_has(uipack::cpu::kIFMA)) {
        bench::CpuOff off(uipack::cpu::kIFMA);
        paramgen_case(1024, 160, runs, " words");
        paramgen_case(2048, 256, runs, " words");
    }
    return 0;
}
