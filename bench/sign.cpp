// Signing, verification and signed packages:
//   QZWriteSignature of a 256 MiB file   vs  rhash --has160 on the same file
//   QZVerifySignature of that file       vs  rhash --has160 on the same file
//   QzUncompressEX of the signed package of the 64 MiB mixed corpus
//                                        vs  QzUncompress of the unsigned package
// with the peak resident set of both readers. rhash runs as a whole process
// on a file already in the page cache; times are the best of a few runs,
// ours and the rival alternately. The key is 2048/256-bit, generated here.
#include "common/harness.h"

#include <uipack/kcdsa.h>
#include <uipack/package.h>
#include <uipack/signature.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr size_t kFile = size_t(256) << 20;
constexpr size_t kCorpus = size_t(64) << 20;
constexpr int kRounds = 3;

// rhash hashes a copy of the unsigned content: the same bytes that signing
// and verification hash.
bool run_rhash(const std::string &path) {
    const std::string command = "rhash --has160 '" + path + "' >/dev/null";
    return std::system(command.c_str()) == 0;
}

bool truncate_to(const std::string &path, size_t n) {
    return truncate(path.c_str(), off_t(n)) == 0;
}

void fail(const char *what) {
    std::fprintf(stderr, "bench_sign: %s\n", what);
    std::exit(1);
}

} // namespace

int main() {
    const std::string dir = bench::scratch_dir();
    const std::string priv = dir + "/sign-privkey.dat", pub = dir + "/sign-pubkey.dat";
    const std::string file = dir + "/sign-256m.bin", copy = dir + "/sign-256m-rhash.bin";
    {
        KCDSA_KeyObject *key = nullptr;
        const double t0 = bench::now();
        if (KCDSA_CreateKeyObject(&key) != 0 ||
            KCDSA_GenerateParameters(2048, 256, 4070908800ull, key) != 0 ||
            KCDSA_GenerateKeyPair(key) != 0 || KCDSA_SaveKeyData(priv.c_str(), 2, key) != 0 ||
            KCDSA_SaveKeyData(pub.c_str(), 3, key) != 0)
            fail("cannot make a key");
        KCDSA_DestroyKeyObject(&key);
        std::printf("2048/256-bit key generated in %.1f s\n", bench::now() - t0);
    }
    {
        std::vector<uint8_t> data = bench::mixed_corpus(kFile, 3);
        if (!bench::write_file(file, data.data(), data.size()) ||
            !bench::write_file(copy, data.data(), data.size()))
            fail("cannot write the 256 MiB file");
    }

    // Signing: each round signs the unsigned file, then takes the trailer
    // off again (not timed).
    double sign = 1e300, rhash = 1e300;
    for (int i = 0; i < kRounds; ++i) {
        if (!truncate_to(file, kFile))
            fail("cannot reset the file");
        const double t0 = bench::now();
        if (QZWriteSignature(file.c_str(), priv.c_str()) != 0)
            fail("QZWriteSignature failed");
        sign = std::min(sign, bench::now() - t0);
        const double t1 = bench::now();
        if (!run_rhash(copy))
            fail("rhash failed");
        rhash = std::min(rhash, bench::now() - t1);
    }
    bench::report("QZWriteSignature 256 MiB vs rhash", sign, rhash, "ms");

    double verify = 1e300;
    rhash = 1e300;
    for (int i = 0; i < kRounds; ++i) {
        const double t0 = bench::now();
        if (QZVerifySignature(file.c_str(), pub.c_str(), nullptr) != 1)
            fail("QZVerifySignature does not verify");
        verify = std::min(verify, bench::now() - t0);
        const double t1 = bench::now();
        if (!run_rhash(copy))
            fail("rhash failed");
        rhash = std::min(rhash, bench::now() - t1);
    }
    bench::report("QZVerifySignature 256 MiB vs rhash", verify, rhash, "ms");
    unlink(file.c_str());
    unlink(copy.c_str());

    // The signed and the unsigned package of the corpus, each unpacked in a
    // child of its own so that the peak resident sets compare.
    const std::string corpus = dir + "/sign-corpus.bin", plain = dir + "/sign-corpus.uip",
                      signed_pkg = dir + "/sign-corpus-signed.uip",
                      out = dir + "/sign-restored.bin";
    {
        std::vector<uint8_t> data = bench::mixed_corpus(kCorpus);
        if (!bench::write_file(corpus, data.data(), data.size()))
            fail("cannot write the corpus");
    }
    if (QzCompress(corpus.c_str(), plain.c_str()) != 1 ||
        QzCompressEX(corpus.c_str(), signed_pkg.c_str(), priv.c_str()) != 1)
        fail("cannot pack the corpus");
    bench::compare_in_children(
        "QzUncompressEX vs QzUncompress 64 MiB", kRounds + 2,
        [&] { return QzUncompressEX(signed_pkg.c_str(), out.c_str(), pub.c_str()) == 1; },
        [&] { return QzUncompress(plain.c_str(), out.c_str()) == 1; }, out, out);
    for (const std::string &f : {corpus, plain, signed_pkg, out, priv, pub})
        unlink(f.c_str());
    return 0;
}
