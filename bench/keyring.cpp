// Checking a signed package against a list of trusted keys: the content is
// hashed once, so 16 keys cost little more than one (goal: at most 1.2
// times as long).
//   QZVerifySignatureList, 16 keys   vs  the same with the one key
//   QzUncompressListEX,    16 keys   vs  the same with the one key
// on a signed package of 64 MiB (incompressible content, stored), the key
// that verifies last of the 16 (the most work). The keys are 2048/256-bit, generated
// here under one domain; times are the best of a few runs, alternately.
#include "common/harness.h"

#include <uipack/kcdsa.h>
#include <uipack/keyring.h>
#include <uipack/package.h>
#include <uipack/signature.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr size_t kCorpus = size_t(64) << 20;
constexpr int kKeys = 16;
constexpr int kRounds = 5;

void fail(const char *what) {
    std::fprintf(stderr, "bench_keyring: %s\n", what);
    std::exit(1);
}

} // namespace

int main() {
    const std::string dir = bench::scratch_dir();
    std::vector<std::string> pubs;
    std::string priv;
    {
        KCDSA_KeyObject *key = nullptr;
        if (KCDSA_CreateKeyObject(&key) != 0 ||
            KCDSA_GenerateParameters(2048, 256, 4070908800ull, key) != 0)
            fail("cannot make the domain parameters");
        for (int i = 0; i < kKeys; ++i) {
            const std::string pub = dir + "/keyring-pub" + std::to_string(i) + ".dat";
            priv = dir + "/keyring-priv.dat";
            if (KCDSA_GenerateKeyPair(key) != 0 || KCDSA_SaveKeyData(pub.c_str(), 3, key) != 0 ||
                KCDSA_SaveKeyData(priv.c_str(), 2, key) != 0)
                fail("cannot make a key pair");
            pubs.push_back(pub);
        }
        KCDSA_DestroyKeyObject(&key);
    }
    const std::string source = dir + "/keyring-64m.bin", package = dir + "/keyring-64m.uip";
    // Random bytes do not compress: the package is as large as its content.
    std::vector<uint8_t> corpus(kCorpus);
    uint64_t x = 88172645463325252ull;
    for (uint8_t &b : corpus) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = uint8_t(x >> 24);
    }
    if (!bench::write_file(source, corpus.data(), corpus.size()) ||
        QzCompressEX(source.c_str(), package.c_str(), priv.c_str()) != 1)
        fail("cannot write the signed package");

    std::vector<const char *> all;
    for (const std::string &p : pubs)
        all.push_back(p.c_str());
    const char *const *one = &all[kKeys - 1];
    const std::string out = dir + "/keyring-out.bin";
    auto verify = [&](const char *const *list, uint32_t n) {
        int32_t which = -1;
        if (QZVerifySignatureList(package.c_str(), list, n, nullptr, &which, nullptr) != 1 ||
            which != int32_t(n) - 1)
            fail("the signature does not verify with the last key");
    };
    auto unpack = [&](const char *const *list, uint32_t n) {
        if (QzUncompressListEX(package.c_str(), out.c_str(), list, n, nullptr, nullptr) != 1)
            fail("the package does not unpack");
    };
    double v1 = 1e300, v16 = 1e300, u1 = 1e300, u16 = 1e300;
    for (int round = 0; round < kRounds; ++round) {
        v1 = std::min(v1, bench::best_of(1, [&] { verify(one, 1); }));
        v16 = std::min(v16, bench::best_of(1, [&] { verify(all.data(), kKeys); }));
        u1 = std::min(u1, bench::best_of(1, [&] { unpack(one, 1); }));
        u16 = std::min(u16, bench::best_of(1, [&] { unpack(all.data(), kKeys); }));
    }
    bench::report("verify 64 MiB package, 16 keys vs 1 (goal <= 1.2)", v16, v1);
    bench::report("unpack 64 MiB package, 16 keys vs 1 (goal <= 1.2)", u16, u1);
    unlink(out.c_str());
    unlink(source.c_str());
    unlink(package.c_str());
    for (const std::string &p : pubs)
        unlink(p.c_str());
    unlink(priv.c_str());
    return v16 <= 1.2 * v1 && u16 <= 1.2 * u1 ? 0 : 1;
}
