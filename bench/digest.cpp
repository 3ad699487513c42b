// Digest throughput on a 256 MiB buffer and the same data as a file:
//   QzMakeCRC32External on the file                   vs  rhash --crc32
//   CRC-32 in memory (the path chosen for this CPU)   vs  zlib's crc32, same process
//   CRC-32 portable path in memory                    vs  zlib's crc32, same process
//   HAS-160 in memory and through 1024-byte reads    vs  rhash --has160
//   SHA-256 in memory (the path chosen for this CPU)  vs  OpenSSL EVP, same process
//   SHA-256 portable path in memory                   vs  coreutils sha256sum
//   SHA-256 portable path in memory                   vs  OpenSSL without its CPU-specific code
//   SHA-256 AVX2 and SSSE3 paths in memory             vs  sha256sum, and OpenSSL EVP with the
//     (SHA extensions off)                                  CPU features masked that it would
//                                                           use beyond the same instructions
//   QzMakeSHA2Str on the file                         vs  openssl dgst -sha256
//   QzMakeSHA2Str on the file                         vs  256 KiB reads alone (its bound)
//   QzMakeSHA2Str on the file, forced to those paths   vs  sha256sum
// The command-line rivals are timed as whole processes on a file already in
// the page cache; every time is the best of three runs. Each rival's digest
// is checked against ours.
#include "common/harness.h"
#include "digest/crc32.h"
#include "digest/inner.h"
#include "tests/digest/digest_hex.h"

#include <uipack/digest.h>
#include <uipack/package.h>
#include <uipack/system.h>

#include <dlfcn.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace {

using digest_test::sha256_with;

constexpr size_t kBytes = size_t(256) << 20;
constexpr int kRuns = 3;

std::string hex(const uint8_t *p, size_t n, bool upper = false) {
    const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// Runs a command, returns its standard output; the time is left to the
// caller.
std::string run(const std::string &command) {
    std::string out;
    if (FILE *f = popen(command.c_str(), "r")) {
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        pclose(f);
    }
    return out;
}

// Best times of ours() and rival(), run alternately so that both see the
// same load on a shared machine.
template <class A, class B> std::pair<double, double> race(A &&ours, B &&rival) {
    double a = 1e300, b = 1e300;
    for (int i = 0; i < kRuns; ++i) {
        a = std::min(a, bench::best_of(1, ours));
        b = std::min(b, bench::best_of(1, rival));
    }
    return {a, b};
}

// Runs a command-line rival and checks that it printed our digest.
auto command(const std::string &line, const std::string &expect_digest) {
    return [line, expect_digest] {
        std::string out = run(line);
        if (out.find(expect_digest) == std::string::npos) {
            std::fprintf(stderr, "%s: digest differs from ours: %s\n", line.c_str(), out.c_str());
            std::exit(1);
        }
    };
}

std::string has160_memory(const uint8_t *data, size_t n) {
    HAS160_Context c;
    HAS160_Init(&c);
    HAS160_Update(&c, data, uint32_t(n));
    uint8_t d[20];
    HAS160_Final(&c, d);
    return hex(d, 20);
}

// The way the signature code digests a file: 1024-byte reads through the
// system layer.
std::string has160_file(const std::string &path) {
    int32_t fd = QzkOpenFile(path.c_str(), QZK_OPEN_READ, 0);
    HAS160_Context c;
    HAS160_Init(&c);
    alignas(64) uint8_t piece[1024];
    int32_t got;
    while ((got = QzkReadFile(fd, piece, 1, sizeof piece)) > 0)
        HAS160_Update(&c, piece, uint32_t(got));
    QzkCloseFile(fd);
    uint8_t d[20];
    HAS160_Final(&c, d);
    return hex(d, 20);
}

// OpenSSL's EVP SHA-256 from a copy of libcrypto loaded into a link
// namespace of its own. The copy linked into this program would not do:
// its internal calls to SHA256_Init, SHA256_Update and SHA256_Final bind to
// the functions of the same names that this program defines (ours), so it
// would time our code.
struct Evp {
    decltype(&EVP_MD_CTX_new) ctx_new;
    decltype(&EVP_MD_CTX_free) ctx_free;
    decltype(&EVP_sha256) sha256;
    decltype(&EVP_DigestInit_ex) init;
    decltype(&EVP_DigestUpdate) update;
    decltype(&EVP_DigestFinal_ex) final;

    bool load() {
        void *h = dlmopen(LM_ID_NEWLM, "libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
        if (h == nullptr)
            return false;
        ctx_new = reinterpret_cast<decltype(ctx_new)>(dlsym(h, "EVP_MD_CTX_new"));
        ctx_free = reinterpret_cast<decltype(ctx_free)>(dlsym(h, "EVP_MD_CTX_free"));
        sha256 = reinterpret_cast<decltype(sha256)>(dlsym(h, "EVP_sha256"));
        init = reinterpret_cast<decltype(init)>(dlsym(h, "EVP_DigestInit_ex"));
        update = reinterpret_cast<decltype(update)>(dlsym(h, "EVP_DigestUpdate"));
        final = reinterpret_cast<decltype(final)>(dlsym(h, "EVP_DigestFinal_ex"));
        return ctx_new && ctx_free && sha256 && init && update && final;
    }

    std::string digest(const uint8_t *data, size_t n) const {
        EVP_MD_CTX *c = ctx_new();
        init(c, sha256(), nullptr);
        update(c, data, n);
        uint8_t d[32];
        unsigned len = 0;
        final(c, d, &len);
        ctx_free(c);
        return hex(d, 32);
    }
};

} // namespace

int main() {
    std::vector<uint8_t> data = bench::mixed_corpus(kBytes);
    const std::string file = bench::scratch_dir() + "/digest-256m.bin";
    if (!bench::write_file(file, data.data(), data.size())) {
        std::fprintf(stderr, "cannot write %s\n", file.c_str());
        return 1;
    }
    const double bytes = double(kBytes);
    const uipack::digest::BlockFn best = uipack::digest::sha256_blocks_best();
    const uipack::digest::BlockFn portable = uipack::digest::sha256_blocks_portable;
    const uipack::digest::BlockFn avx2 = uipack::digest::sha256_blocks_avx2_get();
    std::printf("SHA-256 path chosen for this CPU: %s\n",
                best == portable                                    ? "portable"
                : best == uipack::digest::sha256_blocks_x86_get()   ? "x86 SHA extensions"
                : best == avx2                                      ? "x86 AVX2 schedule"
                : best == uipack::digest::sha256_blocks_ssse3_get() ? "x86 SSSE3 schedule"
                : best == uipack::digest::sha256_blocks_arm_get()   ? "ARMv8 crypto extension"
                : best == uipack::digest::sha256_blocks_neon_get()  ? "ARM NEON schedule"
                                                                    : "ARMv7 integer code");

    // CRC-32 of the file and in memory.
    const uint32_t crc = QzMakeCRC32External(file.c_str());
    char crc_text[9];
    std::snprintf(crc_text, sizeof crc_text, "%08X", unsigned(crc));
    if (crc != uint32_t(crc32(0, data.data(), uInt(kBytes))) ||
        uipack::digest::crc32_portable(0, data.data(), kBytes) != crc) {
        std::fprintf(stderr, "CRC-32 values differ\n");
        return 1;
    }
    auto [t_crc_file, t_rhash_crc] = race([&] { QzMakeCRC32External(file.c_str()); },
                                          command("rhash --crc32 '" + file + "'", crc_text));
    const uipack::digest::CrcFn crc_best = uipack::digest::crc32_best();
    auto zlib_crc = [&] { crc32(0, data.data(), uInt(kBytes)); };
    auto [t_crc_mem, t_zlib] = race([&] { crc_best(0, data.data(), kBytes); }, zlib_crc);
    auto [t_crc_port, t_zlib2] =
        race([&] { uipack::digest::crc32_portable(0, data.data(), kBytes); }, zlib_crc);
    bench::report_throughput("QzMakeCRC32External file vs rhash --crc32", bytes, t_crc_file,
                             t_rhash_crc);
    bench::report_throughput("crc32 memory vs zlib crc32", bytes, t_crc_mem, t_zlib);
    bench::report_throughput("crc32 portable memory vs zlib crc32", bytes, t_crc_port, t_zlib2);

    // HAS-160.
    const std::string has = has160_memory(data.data(), kBytes);
    auto rhash = command("rhash --has160 '" + file + "'", has);
    auto [t_has_mem, t_rhash] = race([&] { has160_memory(data.data(), kBytes); }, rhash);
    auto [t_has_file, t_rhash2] = race([&] { has160_file(file); }, rhash);
    bench::report_throughput("has160 memory vs rhash --has160", bytes, t_has_mem, t_rhash);
    bench::report_throughput("has160 1024-byte reads vs rhash --has160", bytes, t_has_file,
                             t_rhash2);

    // SHA-256 in memory.
    Evp evp;
    if (!evp.load()) {
        std::fprintf(stderr, "cannot load a separate libcrypto.so.3: %s\n", dlerror());
        return 1;
    }
    const std::string sha = sha256_with(best, data.data(), kBytes);
    if (evp.digest(data.data(), kBytes) != sha ||
        sha256_with(portable, data.data(), kBytes) != sha) {
        std::fprintf(stderr, "SHA-256 digests differ\n");
        return 1;
    }
    auto [t_best, t_evp] = race([&] { sha256_with(best, data.data(), kBytes); },
                                [&] { evp.digest(data.data(), kBytes); });
    auto [t_port, t_sha256sum] = race([&] { sha256_with(portable, data.data(), kBytes); },
                                      command("sha256sum '" + file + "'", sha));
    bench::report_throughput("sha256 memory vs OpenSSL EVP", bytes, t_best, t_evp);
    bench::report_throughput("sha256 portable memory vs sha256sum", bytes, t_port, t_sha256sum);

    // For scale: OpenSSL with its CPU-specific code switched off (a third
    // copy, loaded with OPENSSL_ia32cap=0:0), that is its x86-64 integer
    // assembly, against our portable C.
    setenv("OPENSSL_ia32cap", "0:0", 1);
    Evp evp_integer;
    if (evp_integer.load() && evp_integer.digest(data.data(), kBytes) == sha) {
        auto [t_port2, t_int] = race([&] { sha256_with(portable, data.data(), kBytes); },
                                     [&] { evp_integer.digest(data.data(), kBytes); });
        bench::report_throughput("sha256 portable vs OpenSSL integer-only", bytes, t_port2, t_int);
    }
    unsetenv("OPENSSL_ia32cap");

    // SHA-256 of the file as text, against openssl dgst and against the
    // bound of reading in 1024-byte pieces: the reads alone, and the reads
    // plus hashing the same bytes in memory, one after the other.
    std::string upper = sha;
    for (char &ch : upper)
        ch = char(ch >= 'a' ? ch - 'a' + 'A' : ch);
    char text[65] = {0};
    auto make_str = [&] { QzMakeSHA2Str(file.c_str(), text, sizeof text); };
    auto [t_str, t_dgst] = race(make_str, command("openssl dgst -sha256 '" + file + "'", sha));
    if (upper != text) {
        std::fprintf(stderr, "QzMakeSHA2Str gave %s\n", text);
        return 1;
    }
    auto reads_alone = [&] {
        std::vector<uint8_t> piece(256 * 1024);
        int32_t fd = QzkOpenFile(file.c_str(), QZK_OPEN_READ, 0);
        while (QzkReadFile(fd, piece.data(), 1, uint32_t(piece.size())) > 0) {
        }
        QzkCloseFile(fd);
    };
    auto [t_str2, t_reads] = race(make_str, reads_alone);
    bench::report_throughput("QzMakeSHA2Str file vs openssl dgst", bytes, t_str, t_dgst);
    bench::report("QzMakeSHA2Str file time vs openssl dgst", t_str, t_dgst, "ms");
    bench::report_throughput("QzMakeSHA2Str file vs 256 KiB reads alone", bytes, t_str2, t_reads);
    bench::report_throughput("QzMakeSHA2Str file vs reads + memory hash", bytes, t_str2,
                             t_reads + t_best);

    // What a CPU without the SHA extensions gets: the AVX2 path, and the
    // SSSE3 path of older cores, called directly and forced under the
    // exported functions, against sha256sum and against OpenSSL with the
    // CPUID bits masked that would let it take a faster path (SHA: leaf 7
    // EBX bit 29; AVX2: leaf 7 EBX bit 5; AVX: leaf 1 ECX bit 28), so that
    // its code for the same instructions runs.
    const struct {
        const char *name;
        uipack::digest::BlockFn blocks;
        const char *openssl_mask;
    } simd_paths[] = {
        {"AVX2", avx2, "~0:~0x20000000"},
        {"SSSE3", uipack::digest::sha256_blocks_ssse3_get(), "~0x1000000000000000:~0x20000020"},
    };
    for (const auto &path : simd_paths) {
        if (path.blocks == nullptr)
            continue;
        const std::string name = path.name;
        auto [t_simd, t_sum] = race([&] { sha256_with(path.blocks, data.data(), kBytes); },
                                    command("sha256sum '" + file + "'", sha));
        bench::report_throughput("sha256 " + name + " memory vs sha256sum", bytes, t_simd, t_sum);
        setenv("OPENSSL_ia32cap", path.openssl_mask, 1);
        Evp evp_masked;
        if (evp_masked.load() && evp_masked.digest(data.data(), kBytes) == sha) {
            auto [t_simd2, t_masked] = race([&] { sha256_with(path.blocks, data.data(), kBytes); },
                                            [&] { evp_masked.digest(data.data(), kBytes); });
            bench::report_throughput("sha256 " + name + " memory vs OpenSSL EVP, same instructions",
                                     bytes, t_simd2, t_masked);
        }
        unsetenv("OPENSSL_ia32cap");
        uipack::digest::sha256_blocks_force(path.blocks);
        auto [t_str3, t_sum2] = race(make_str, command("sha256sum '" + file + "'", sha));
        uipack::digest::sha256_blocks_force(nullptr);
        bench::report_throughput("QzMakeSHA2Str file on the " + name + " path vs sha256sum", bytes,
                                 t_str3, t_sum2);
    }
    std::remove(file.c_str());
    // The extra libcrypto copies have exit handlers of their own in their
    // namespaces; running them at exit crashes, so leave without them.
    std::fflush(stdout);
    std::_Exit(0);
}
