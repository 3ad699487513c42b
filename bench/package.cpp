// Packing and unpacking a 64 MiB mixed corpus against bare zlib doing the
// same file-to-file work, side by side; each case runs in a child process of
// its own so that its peak resident set can be read from wait4().
//
//   QzCompress    vs  read the file, compress2 (default level) in one call, write
//   QzUncompress  vs  read a zlib stream of the package's size, uncompress in
//                     one call, write the result
//
// and, in alternating pairs with the spread of their ratios, packing on
// several cores:
//
//   QzCompress on 8 CPUs    vs  the one-call floor above, and pigz -6 -p 8
//   QzCompress on 1 CPU     vs  the one-call floor on that CPU
//   QzCompressEX (signed)   vs  QzCompress, on 8 CPUs
//   QzUncompressEX (signed) vs  QzUncompress of the same package unsigned,
//                               on 1 CPU, 2 and all (at most 8)
//
// (the CPUs bound as taskset binds them; these cases work in /dev/shm where
// it exists, so that they time the compression and not the disk), the peak
// of packing a generated 1 GiB - 1 byte source against the bound of 16 MiB
// plus 4 MiB per thread,
// plus the package checksum and the scrambler against their byte-at-a-time
// definitions, and the peak memory of restoring packages of a 1 GiB - 1 byte
// file (deflated and stored) above the process's baseline, measured in a
// fresh process of this program, against bare zlib doing the same work in
// memory.
//
// "bench_package parallel" runs the cases on several cores alone,
// "bench_package unpack" the unpacking pairs alone.
//
// UIPACK_BENCH_BEFORE=/path/to/an/older/libuipack.so adds that library's
// QzUncompress as a rival of its own on every unpacking case, side by side
// in the same run (today's reader against the one before). BENCH_DIR
// chooses the scratch directory (a disk by default; the library flushes what
// it writes, the baselines do not).
#include "common/harness.h"

#include "package/format.h"
#include "tests/common/proc_status.h"
#include "tests/package/big_package.h"
#include "tests/package/reader_model.h"

#include <uipack/package.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr size_t kCorpus = 64u << 20;
constexpr int kRounds = 5;
constexpr uint64_t kBig = (1ull << 30) - 1;

uint8_t *read_whole(const std::string &path, size_t *n);
bool write_whole(const std::string &path, const uint8_t *p, size_t n);

using Unpack = int16_t (*)(const char *, const char *);

// QzUncompress of the library named by UIPACK_BENCH_BEFORE, or null.
Unpack before_reader() {
    const char *lib = std::getenv("UIPACK_BENCH_BEFORE");
    if (!lib || !*lib)
        return nullptr;
    void *h = dlopen(lib, RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
    void *f = h ? dlsym(h, "QzUncompress") : nullptr;
    if (!f)
        std::fprintf(stderr, "UIPACK_BENCH_BEFORE: %s\n", dlerror());
    return reinterpret_cast<Unpack>(f);
}

// Peak resident memory of work() above the resident memory before it, in
// this process: the high-water mark is reset first (clear_refs 5).
template <class F> uint64_t peak_above_baseline(F work) {
    if (!uipack_test::reset_peak())
        return 0;
    const uint64_t base = uipack_test::status_bytes("VmRSS:");
    if (!work())
        return 0;
    const uint64_t peak = uipack_test::status_bytes("VmHWM:");
    return peak > base ? peak - base : 0;
}

// The restore of one package as a fresh process of this program sees it:
// "peak <which> <package> <output> <stream>" prints the peak in bytes above
// the baseline (0 when the restore failed). which is "ours", "before" or
// "zlib" (read the stream of the package's payload, uncompress it in one
// call into kBig bytes, write them).
int peak_mode(char **argv) {
    const std::string which = argv[2];
    const char *pkg = argv[3], *out = argv[4], *stream = argv[5];
    Unpack before = which == "before" ? before_reader() : nullptr;
    if (which == "before" && !before)
        return 1;
    const uint64_t peak = peak_above_baseline([&] {
        if (which == "ours")
            return QzUncompress(pkg, out) == 1;
        if (which == "before")
            return before(pkg, out) == 1;
        size_t n = 0;
        uint8_t *in = read_whole(stream, &n);
        uLongf size = uLongf(kBig);
        uint8_t *content = static_cast<uint8_t *>(std::malloc(size));
        const int rc = in && content ? uncompress(content, &size, in, uLong(n)) : Z_MEM_ERROR;
        std::free(in);
        const bool ok = rc == Z_OK && size == kBig && write_whole(out, content, size);
        std::free(content);
        return ok;
    });
    std::printf("%llu\n", static_cast<unsigned long long>(peak));
    return peak > 0 ? 0 : 1;
}

// Runs "peak which ..." in a fresh process of this program; the peak in
// bytes, 0 on failure.
uint64_t measure_peak(const char *self, const char *which, const std::string &pkg,
                      const std::string &out, const std::string &stream) {
    unlink(out.c_str());
    sync();
    const std::string command = std::string("'") + self + "' peak " + which + " '" + pkg + "' '" +
                                out + "' '" + stream + "'";
    FILE *p = popen(command.c_str(), "r");
    if (!p)
        return 0;
    unsigned long long peak = 0;
    if (std::fscanf(p, "%llu", &peak) != 1)
        peak = 0;
    const int status = pclose(p);
    unlink(out.c_str());
    return status == 0 ? uint64_t(peak) : 0;
}

void report_peak(const std::string &name, uint64_t ours, uint64_t rival, const char *rival_name) {
    bench::report_memory(name, double(ours), double(rival),
                         std::string("peak above baseline; rival: ") + rival_name);
}

// Every comparison of whole runs here: kRounds of each, the content size
// beside the peak.
template <class A, class B>
void compare(const char *name, A ours, B rival, size_t bytes, const std::string &ours_out,
             const std::string &rival_out) {
    bench::compare_in_children(name, kRounds, ours, rival, ours_out, rival_out,
                               "peak RSS; content " + std::to_string(bytes >> 20) + " MiB");
}

// Whole-file read and write as a plain program does them.
uint8_t *read_whole(const std::string &path, size_t *n) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return nullptr;
    off_t size = lseek(fd, 0, SEEK_END);
    lseek(fd, 0, SEEK_SET);
    uint8_t *p = static_cast<uint8_t *>(std::malloc(size_t(size)));
    if (!p || read(fd, p, size_t(size)) != ssize_t(size)) {
        close(fd);
        std::free(p);
        return nullptr;
    }
    close(fd);
    *n = size_t(size);
    return p;
}

bool write_whole(const std::string &path, const uint8_t *p, size_t n) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return false;
    bool ok = write(fd, p, n) == ssize_t(n);
    return close(fd) == 0 && ok;
}

// The floor of packing: read the file, compress2 at the default level in
// one call, write the stream.
bool floor_pack(const std::string &from, const std::string &to) {
    size_t n = 0;
    uint8_t *in = read_whole(from, &n);
    uLongf cap = compressBound(uLong(n));
    uint8_t *z = static_cast<uint8_t *>(std::malloc(cap));
    bool ok = in && z && compress2(z, &cap, in, uLong(n), Z_DEFAULT_COMPRESSION) == Z_OK;
    std::free(in);
    ok = ok && write_whole(to, z, cap);
    std::free(z);
    return ok;
}

// Binds this process to the first n CPUs it may run on, as taskset does;
// the number bound.
int bind_cpus(int n) {
    cpu_set_t allowed, chosen;
    CPU_ZERO(&chosen);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return 0;
    int taken = 0;
    for (int c = 0; c < CPU_SETSIZE && taken < n; ++c)
        if (CPU_ISSET(c, &allowed)) {
            CPU_SET(c, &chosen);
            ++taken;
        }
    return sched_setaffinity(0, sizeof chosen, &chosen) == 0 ? taken : 0;
}

int usable_cpus() {
    cpu_set_t allowed;
    return sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
}

// One case of the pair runs: its output file, and the run itself on cpus
// CPUs in a child process.
struct Side {
    std::string out;
    std::function<bool()> run;
    int cpus;
    std::vector<double> seconds;
    double once() {
        unlink(out.c_str());
        const bench::Run r = bench::in_child([&] { return bind_cpus(cpus) == cpus && run(); });
        seconds.push_back(r.seconds);
        return r.seconds;
    }
};

// Runs ours and each rival alternately, rounds times; prints per rival the
// median times and the median, lowest and highest ratio ours / rival.
void pairs(const std::string &name, int rounds, Side &ours, std::vector<Side *> rivals,
           const std::vector<std::string> &rival_names) {
    std::vector<std::vector<double>> ratios(rivals.size());
    // Every other round the rivals run first, so that neither side always
    // meets the page cache and the clock as the other one left them.
    for (int i = 0; i < rounds; ++i) {
        std::vector<double> r(rivals.size());
        if (i % 2 != 0)
            for (size_t k = 0; k < rivals.size(); ++k)
                r[k] = rivals[k]->once();
        const double t = ours.once();
        for (size_t k = 0; k < rivals.size(); ++k)
            ratios[k].push_back(t / (i % 2 != 0 ? r[k] : rivals[k]->once()));
    }
    const bench::Spread o = bench::spread(ours.seconds);
    for (size_t k = 0; k < rivals.size(); ++k) {
        const bench::Spread r = bench::spread(rivals[k]->seconds), q = bench::spread(ratios[k]);
        bench::report_ratio(name + " vs " + rival_names[k], o.med, r.med, q.med, "ms");
        std::printf("  ratio spread over %d pairs: %.3f .. %.3f (quartiles %.3f .. %.3f)\n", rounds,
                    q.lo, q.hi, q.q1, q.q3);
    }
    ours.seconds.clear();
    for (Side *r : rivals)
        r->seconds.clear();
}

// "packpeak <source> <package>": packs in this fresh process and prints
// the peak in bytes above the baseline (0 on failure).
int pack_peak_mode(char **argv) {
    const uint64_t peak = peak_above_baseline([&] { return QzCompress(argv[2], argv[3]) == 1; });
    std::printf("%llu\n", static_cast<unsigned long long>(peak));
    return peak > 0 ? 0 : 1;
}

// Signed against unsigned unpacking of the corpus, packed into pkg and
// signed_pkg, on 1 CPU, on 2 and on every usable one (at most 8); with
// UIPACK_BENCH_BEFORE also the unsigned unpack against that library's on
// the same CPUs. false when the packages cannot be made.
bool unpack_pairs(const std::string &corpus, const std::string &pkg, const std::string &signed_pkg,
                  const std::string &restored) {
    const std::string key = std::string(UIPACK_VECTORS_DIR) + "/keys/q256/privkey.dat",
                      pub = std::string(UIPACK_VECTORS_DIR) + "/keys/q256/pubkey.dat";
    if (QzCompressEX(corpus.c_str(), signed_pkg.c_str(), key.c_str()) != 1 ||
        QzCompress(corpus.c_str(), pkg.c_str()) != 1)
        return false;
    const Unpack before = before_reader();
    const int all = usable_cpus() < 8 ? usable_cpus() : 8;
    std::vector<int> counts{1};
    if (all >= 2)
        counts.push_back(2);
    if (all > 2)
        counts.push_back(all);
    for (const int cpus : counts) {
        const std::string on = cpus == 1 ? " on 1 CPU" : " on " + std::to_string(cpus) + " CPUs";
        Side s{
            restored,
            [&] { return QzUncompressEX(signed_pkg.c_str(), restored.c_str(), pub.c_str()) == 1; },
            cpus,
            {}},
            u{restored, [&] { return QzUncompress(pkg.c_str(), restored.c_str()) == 1; }, cpus, {}};
        pairs("QzUncompressEX signed 64 MiB" + on, 9, s, {&u}, {"QzUncompress unsigned"});
        if (before) {
            Side b{restored, [&] { return before(pkg.c_str(), restored.c_str()) == 1; }, cpus, {}};
            pairs("QzUncompress 64 MiB" + on, 7, u, {&b}, {"before"});
        }
    }
    return true;
}

// Where the cases on several cores work: a directory of its own in
// /dev/shm where it exists (*shm then true), else scratch.
std::string work_dir(const std::string &scratch, bool *shm) {
    *shm = access("/dev/shm", W_OK) == 0;
    if (!*shm)
        return scratch;
    const std::string dir = std::string("/dev/shm/uipack-bench-") + std::to_string(getpid());
    mkdir(dir.c_str(), 0700);
    return dir;
}

// "unpack": the unpacking pairs alone.
bool unpack_cases(const std::string &scratch) {
    bool shm = false;
    const std::string dir = work_dir(scratch, &shm);
    const std::string corpus = dir + "/corpus.bin", pkg = dir + "/corpus.pkg",
                      signed_pkg = dir + "/signed.pkg", restored = dir + "/restored.bin";
    bool ok = false;
    {
        std::vector<uint8_t> data = bench::mixed_corpus(kCorpus);
        ok = bench::write_file(corpus, data.data(), data.size());
    }
    std::printf("unpack cases in %s, %d CPUs usable\n", dir.c_str(), usable_cpus());
    ok = ok && unpack_pairs(corpus, pkg, signed_pkg, restored);
    for (const std::string &f : {corpus, pkg, signed_pkg, restored})
        unlink(f.c_str());
    if (shm)
        rmdir(dir.c_str());
    return ok;
}

// The packing cases on several cores; see the top of the file.
bool parallel_cases(const char *self, const std::string &scratch) {
    bool shm = false;
    const std::string dir = work_dir(scratch, &shm);
    const std::string corpus = dir + "/corpus.bin", pkg = dir + "/corpus.pkg",
                      floor_out = dir + "/floor.z", pigz_out = dir + "/pigz.z",
                      signed_pkg = dir + "/signed.pkg", restored = dir + "/restored.bin";
    {
        std::vector<uint8_t> data = bench::mixed_corpus(kCorpus);
        if (!bench::write_file(corpus, data.data(), data.size()))
            return false;
    }
    const int cpus = usable_cpus() < 8 ? usable_cpus() : 8;
    std::printf("parallel cases in %s, %d CPUs bound of %d usable\n", dir.c_str(), cpus,
                usable_cpus());
    const bool have_pigz = std::system("command -v pigz >/dev/null 2>&1") == 0;
    const std::string pigz_command =
        "pigz -6 -p " + std::to_string(cpus) + " -c '" + corpus + "' > '" + pigz_out + "'";
    auto ours = [&] { return QzCompress(corpus.c_str(), pkg.c_str()) == 1; };
    auto floor = [&] { return floor_pack(corpus, floor_out); };
    const std::string on = " on " + std::to_string(cpus) + " CPUs";
    {
        Side o{pkg, ours, cpus, {}}, f{floor_out, floor, cpus, {}},
            p{pigz_out, [&] { return std::system(pigz_command.c_str()) == 0; }, cpus, {}};
        std::vector<Side *> rivals{&f};
        std::vector<std::string> names{"one-call floor"};
        if (have_pigz) {
            rivals.push_back(&p);
            names.push_back("pigz -6 -p " + std::to_string(cpus));
        }
        pairs("QzCompress 64 MiB" + on, 7, o, rivals, names);
    }
    {
        Side o{pkg, ours, 1, {}}, f{floor_out, floor, 1, {}};
        pairs("QzCompress 64 MiB on 1 CPU", 5, o, {&f}, {"one-call floor"});
    }
    {
        size_t n = 0, zn = 0;
        uint8_t *a = read_whole(pkg, &n), *b = read_whole(floor_out, &zn);
        std::printf("package %zu bytes, one-call zlib stream %zu bytes: payload %+.3f%%\n", n, zn,
                    100.0 * (double(n) - 125 - 10 - double(zn)) / double(zn));
        std::free(a);
        std::free(b);
    }
    // Signed against unsigned: packing on cpus CPUs, and unpacking.
    const std::string key = std::string(UIPACK_VECTORS_DIR) + "/keys/q256/privkey.dat";
    {
        Side s{signed_pkg,
               [&] { return QzCompressEX(corpus.c_str(), signed_pkg.c_str(), key.c_str()) == 1; },
               cpus,
               {}},
            u{pkg, ours, cpus, {}};
        pairs("QzCompressEX signed 64 MiB" + on, 5, s, {&u}, {"QzCompress unsigned"});
    }
    if (!unpack_pairs(corpus, pkg, signed_pkg, restored))
        std::printf("no signed package (key files under %s?)\n", UIPACK_VECTORS_DIR);
    for (const std::string &f : {corpus, pkg, floor_out, pigz_out, signed_pkg, restored})
        unlink(f.c_str());
    if (shm)
        rmdir(dir.c_str());

    // The peak of packing a generated 1 GiB - 1 byte source, in a fresh
    // process bound to cpus CPUs.
    const std::string big = scratch + "/pack-big.bin", big_pkg = scratch + "/pack-big.uip";
    {
        const int fd = open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<uint8_t> piece(8u << 20);
        bool ok = fd >= 0;
        for (uint64_t at = 0; ok && at < kBig; at += piece.size()) {
            const size_t n = size_t(kBig - at < piece.size() ? kBig - at : piece.size());
            bigpkg::content(piece.data(), n, at, true);
            ok = bigpkg::put_all(fd, piece.data(), n, at);
        }
        if (fd < 0 || close(fd) != 0 || !ok)
            return false;
    }
    const std::string command = "taskset -c 0-" + std::to_string(cpus - 1) + " '" + self +
                                "' packpeak '" + big + "' '" + big_pkg + "'";
    sync();
    FILE *p = popen(command.c_str(), "r");
    unsigned long long peak = 0;
    const bool read_peak = p && std::fscanf(p, "%llu", &peak) == 1;
    const bool ran = p && pclose(p) == 0 && read_peak;
    unlink(big.c_str());
    unlink(big_pkg.c_str());
    if (!ran)
        return false;
    const double bound = double((16u << 20) + uint32_t(cpus) * (4u << 20));
    bench::report_memory("QzCompress 1 GiB-1 peak" + on, double(peak), bound,
                         "peak above baseline; rival: the bound 16 MiB + 4 MiB per thread");
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 6 && std::string(argv[1]) == "peak")
        return peak_mode(argv);
    if (argc == 4 && std::string(argv[1]) == "packpeak")
        return pack_peak_mode(argv);
    if (argc == 2 && std::string(argv[1]) == "parallel") // these cases alone
        return parallel_cases(argv[0], bench::scratch_dir()) ? 0 : 1;
    if (argc == 2 && std::string(argv[1]) == "unpack") // the unpacking pairs alone
        return unpack_cases(bench::scratch_dir()) ? 0 : 1;
    const Unpack before = before_reader();
    const std::string dir = bench::scratch_dir();
    const std::string corpus = dir + "/corpus.bin", pkg = dir + "/corpus.pkg",
                      stream = dir + "/corpus.z", out = dir + "/restored.bin",
                      plain_out = dir + "/plain.z", plain_restored = dir + "/plain.bin";
    {
        std::vector<uint8_t> data = bench::mixed_corpus(kCorpus);

        // The building blocks, in memory.
        volatile uint32_t sink = 0;
        double ours = bench::best_of(
            5, [&] { sink = QzMakeCRC32Internal(data.data(), int32_t(data.size())); });
        double rival =
            bench::best_of(3, [&] { sink = pkgmodel::ref_checksum(data.data(), data.size()); });
        if (QzMakeCRC32Internal(data.data(), int32_t(data.size())) !=
            pkgmodel::ref_checksum(data.data(), data.size()))
            return 1;
        bench::report_throughput("package checksum 64 MiB", double(data.size()), ours, rival);
        ours = bench::best_of(
            5, [&] { QzCryptImage(data.data(), uint32_t(data.size()), 0x1234, 0x0101); });
        rival = bench::best_of(
            3, [&] { pkgmodel::ref_scramble(data.data(), data.size(), 0x1234, 0x0101); });
        bench::report_throughput("scrambler 64 MiB", double(data.size()), ours, rival);
        data = bench::mixed_corpus(kCorpus);
        if (!bench::write_file(corpus, data.data(), data.size()))
            return 1;
    } // the children should not inherit the corpus

    compare(
        "QzCompress 64 MiB mixed", [&] { return QzCompress(corpus.c_str(), pkg.c_str()) == 1; },
        [&] { return floor_pack(corpus, plain_out); }, kCorpus, pkg, plain_out);

    // The baseline's stream is the compress2 output of the corpus: the
    // package's payload less its 125 + N bytes of framing.
    {
        size_t n = 0, zn = 0;
        uint8_t *p = read_whole(pkg, &n), *z = read_whole(plain_out, &zn);
        std::printf("package %zu bytes, zlib stream %zu bytes\n", n, zn);
        std::free(p);
        std::free(z);
        if (!p || !z || rename(plain_out.c_str(), stream.c_str()) != 0)
            return 1;
    }
    compare(
        "QzUncompress 64 MiB mixed", [&] { return QzUncompress(pkg.c_str(), out.c_str()) == 1; },
        [&] {
            size_t n = 0;
            uint8_t *in = read_whole(stream, &n);
            uLongf size = kCorpus;
            uint8_t *content = static_cast<uint8_t *>(std::malloc(size));
            int rc = in && content ? uncompress(content, &size, in, uLong(n)) : Z_MEM_ERROR;
            std::free(in);
            bool ok = rc == Z_OK && size == kCorpus && write_whole(plain_restored, content, size);
            std::free(content);
            return ok;
        },
        kCorpus, out, plain_restored);
    if (before) {
        compare(
            "QzUncompress 64 MiB mixed vs before",
            [&] { return QzUncompress(pkg.c_str(), out.c_str()) == 1; },
            [&] { return before(pkg.c_str(), plain_restored.c_str()) == 1; }, kCorpus, out,
            plain_restored);
    }
    for (const std::string &f : {corpus, pkg, stream, out, plain_out, plain_restored})
        unlink(f.c_str());

    // Restoring a package of a 1 GiB - 1 byte file: peak memory above the
    // baseline of a fresh process.
    const std::string big = dir + "/big.uip", big_out = dir + "/big.bin",
                      big_stream = dir + "/big.z";
    for (const bool stored : {false, true}) {
        if (!bigpkg::write_package(big, "big.bin", kBig, !stored, stored,
                                   stored ? nullptr : big_stream.c_str()))
            return 1;
        const char *kind = stored ? "stored" : "deflated";
        const uint64_t ours = measure_peak(argv[0], "ours", big, big_out, big_stream);
        if (ours == 0)
            return 1;
        if (before)
            report_peak(std::string("QzUncompress 1 GiB-1 ") + kind + " peak", ours,
                        measure_peak(argv[0], "before", big, big_out, big_stream), "before");
        if (!stored)
            report_peak(std::string("QzUncompress 1 GiB-1 ") + kind + " peak", ours,
                        measure_peak(argv[0], "zlib", big, big_out, big_stream), "bare zlib");
        else if (!before)
            report_peak(std::string("QzUncompress 1 GiB-1 ") + kind + " peak", ours, 0, "none");
    }
    for (const std::string &f : {big, big_out, big_stream})
        unlink(f.c_str());
    return parallel_cases(argv[0], dir) ? 0 : 1;
}
