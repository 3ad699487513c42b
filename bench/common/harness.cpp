/*
 * Gives the benchmarks their shared runtime: feature masking, a clock, result lines, order
 * statistics and test data. The environment's feature mask is applied during static initialisation
 * and kept in one constant, which the guards add to and fall back to. The reporting functions take
 * figures the caller has measured and scale them only for printing; where they work out the ratio
 * themselves, a rival figure not above zero gives 0.
 */
#include "common/harness.h"

#include "system/cpu.h"

#include <algorithm>

#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>

namespace bench {

namespace {

uint32_t from_environment() {
    const char *names = std::getenv("UIPACK_CPU_DISABLE");
    uint32_t mask = 0;
    // An unknown name ends the program before main, since a misspelt feature would otherwise leave
    // the figures describing the wrong path.
    if (names != nullptr && !uipack::cpu::mask_of(names, &mask)) {
        std::fprintf(stderr, "UIPACK_CPU_DISABLE: unknown feature in \"%s\"\n", names);
        std::exit(2);
    }
    uipack::cpu::disable(mask);
    return mask;
}
const uint32_t g_base_off = from_environment();

} // namespace

uint32_t cpu_base_off() {
    return g_base_off;
}
CpuOff::CpuOff(uint32_t mask) {
    uipack::cpu::disable(g_base_off | mask);
}
CpuOff::~CpuOff() {
    // Goes back to the environment's mask, not to the one in force before the guard, so an inner
    // guard's end would also end the effect of an outer one.
    uipack::cpu::disable(g_base_off);
}
bool cpu_has(uint32_t mask) {
    return uipack::cpu::has(mask);
}

double now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

void report(const std::string &name, double ours, double rival, const char *unit) {
    report_ratio(name, ours, rival, rival > 0 ? ours / rival : 0.0, unit);
}

void report_ratio(const std::string &name, double ours, double rival, double ratio,
                  const char *unit) {
    // Times come in as seconds: 0.0025 with "ms" prints as 2.500. Any unit other than "ms" and
    // "us" is only a label and leaves the value unscaled.
    double scale = 1.0;
    std::string u = unit;
    if (u == "ms")
        scale = 1e3;
    else if (u == "us")
        scale = 1e6;
    std::printf("%-40s ours %10.3f %s  rival %10.3f %s  ratio %.3f\n", name.c_str(), ours * scale,
                unit, rival * scale, unit, ratio);
    std::fflush(stdout);
}

void report_throughput(const std::string &name, double bytes, double ours_seconds,
                       double rival_seconds) {
    // MB here is 10^6 bytes, so 256 MiB in 0.5 s prints as 536.9.
    double a = bytes / ours_seconds / 1e6, b = bytes / rival_seconds / 1e6;
    std::printf("%-40s ours %10.1f MB/s  rival %10.1f MB/s  ratio %.3f\n", name.c_str(), a, b,
                b > 0 ? a / b : 0.0);
    std::fflush(stdout);
}

void report_rate(const std::string &name, double ours_per_second, double rival_per_second) {
    std::printf("%-40s ours %10.1f /s    rival %10.1f /s    ratio %.3f\n", name.c_str(),
                ours_per_second, rival_per_second,
                rival_per_second > 0 ? ours_per_second / rival_per_second : 0.0);
    std::fflush(stdout);
}

void report_memory(const std::string &name, double ours_bytes, double rival_bytes,
                   const std::string &note) {
    std::printf("%-40s ours %10.1f MiB  rival %10.1f MiB  ratio %.3f%s\n", name.c_str(),
                ours_bytes / 1048576.0, rival_bytes / 1048576.0,
                rival_bytes > 0 ? ours_bytes / rival_bytes : 0.0,
                note.empty() ? "" : ("  (" + note + ")").c_str());
    std::fflush(stdout);
}

Spread spread(std::vector<double> &v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    // Picks elements by index without interpolating: 8 values give indexes 0, 2, 4, 6 and 7. v
    // must not be empty.
    return {v[0], v[n / 4], v[n / 2], v[(3 * n) / 4], v[n - 1]};
}

std::string scratch_dir() {
    const char *d = std::getenv("BENCH_DIR");
    std::string dir = d && *d ? d : "/tmp/uipack-bench";
    // The result is ignored because the directory may already exist; parent directories are not
    // created.
    mkdir(dir.c_str(), 0700);
    return dir;
}

std::vector<uint8_t> mixed_corpus(size_t bytes, uint64_t seed) {
    std::vector<uint8_t> out(bytes);
    static const char *const words[] = {"update",   "package", "firmware", "image", "signature",
                                        "the",      "of",      "and",      "to",    "device",
                                        "version",  "module",  "kernel",   "boot",  "partition",
                                        "checksum", "\n",      ", "};
    const size_t nwords = sizeof words / sizeof *words;
    // The 7 keeps seed 0 from giving a zero state, which the xorshift below would never leave.
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 7;
    auto next = [&x]() {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    size_t half = bytes / 2, i = 0;
    // Text: words drawn from a small vocabulary, separated by spaces.
    while (i < half) {
        const char *w = words[next() % nwords];
        for (const char *p = w; *p && i < half; ++p)
            out[i++] = uint8_t(*p);
        if (i < half)
            out[i++] = ' ';
    }
    // Binary: machine-code-like records, runs of small integers and noise.
    while (i < bytes) {
        uint64_t r = next();
        // Runs are 16 to 255 bytes long, and the last is cut at the end of the buffer.
        size_t run = 16 + r % 240;
        int kind = int((r >> 8) % 4);
        for (size_t k = 0; k < run && i < bytes; ++k) {
            // Drawn even for padding; skipping it there would change all the bytes of later runs.
            uint64_t v = next();
            switch (kind) {
            case 0:
                out[i++] = uint8_t(v);
                break; // noise
            case 1:
                out[i++] = uint8_t(v % 8);
                break; // small values
            case 2:
                out[i++] = uint8_t(k % 4 == 3 ? 0xE5 : v & 0x1F);
                break; // opcode-like
            default:
                out[i++] = 0;
                break; // padding
            }
        }
    }
    return out;
}

bool write_file(const std::string &path, const void *data, size_t n) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(data, 1, n, f) == n;
    // Closing comes first so that the file is closed after a short write too, and an error in
    // flushing the buffer counts as failure.
    return std::fclose(f) == 0 && ok;
}

size_t peak_rss() {
    rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    // Linux gives ru_maxrss in KiB. It is a high-water mark, so earlier work in the process counts
    // too.
    return size_t(ru.ru_maxrss) * 1024;
}

} // namespace bench
