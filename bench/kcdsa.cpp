// KCDSA against OpenSSL's DSA on the same domain parameters (p, q, g made
// by KCDSA_GenerateParameters) at (1024,160), (2048,224) and (2048,256):
// signatures per second, verifications per second, and the median time of
// parameter generation (KCDSA_GenerateParameters against OpenSSL's DSA
// parameter generation at the same sizes). Ours and OpenSSL take turns
// block by block, so a slow phase of a shared machine hits both alike.
//
// KCDSA_BENCH_PARAMGEN_RUNS sets the parameter-generation runs (default 15).
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/bn.h>
#include <openssl/dsa.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/harness.h"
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

// Best time per operation over blocks of `per_block` operations, ours and
// OpenSSL alternating block by block.
template <class A, class B>
void best_per_op(int blocks, int per_block, A &&ours, B &&rival, double *t_ours, double *t_rival) {
    *t_ours = *t_rival = 1e300;
    for (int b = 0; b < blocks; ++b) {
        double t0 = bench::now();
        for (int i = 0; i < per_block; ++i)
            ours(i);
        double t1 = bench::now();
        for (int i = 0; i < per_block; ++i)
            rival(i);
        double t2 = bench::now();
        *t_ours = std::min(*t_ours, (t1 - t0) / per_block);
        *t_rival = std::min(*t_rival, (t2 - t1) / per_block);
    }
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

    int per_block = a <= 1024 ? 200 : 50;
    double ours, rival;
    best_per_op(
        10, per_block,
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
        },
        &ours, &rival);
    char name[64];
    std::snprintf(name, sizeof name, "sign %u/%u vs OpenSSL DSA", a, b);
    bench::report_rate(name, 1 / ours, 1 / rival);

    digest[0] = 0;
    len = slen;
    KCDSA_Sign(key, digest, 20, sig.data(), &len);
    DSA_SIG_free(dsig);
    dsig = DSA_do_sign(digest, 20, dsa);
    best_per_op(
        10, per_block,
        [&](int) {
            if (KCDSA_Verify(key, digest, 20, sig.data(), slen) != 0)
                fail("KCDSA_Verify");
        },
        [&](int) {
            if (DSA_do_verify(digest, 20, dsig, dsa) != 1)
                fail("DSA_do_verify");
        },
        &ours, &rival);
    std::snprintf(name, sizeof name, "verify %u/%u vs OpenSSL DSA", a, b);
    bench::report_rate(name, 1 / ours, 1 / rival);

    DSA_SIG_free(dsig);
    DSA_free(dsa);
    KCDSA_DestroyKeyObject(&key);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void paramgen_case(uint32_t a, uint32_t b, int runs) {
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
    std::snprintf(name, sizeof name, "paramgen %u/%u median of %d", a, b, runs);
    bench::report(name, median(ours), median(rival), "ms");
}

} // namespace

int main() {
    const uint32_t sizes[][2] = {{1024, 160}, {2048, 224}, {2048, 256}};
    for (const auto &s : sizes)
        sign_verify_case(s[0], s[1]);
    const char *env = std::getenv("KCDSA_BENCH_PARAMGEN_RUNS");
    int runs = env != nullptr && std::atoi(env) > 0 ? std::atoi(env) : 15;
    paramgen_case(1024, 160, runs);
    paramgen_case(2048, 256, runs);
    return 0;
}
