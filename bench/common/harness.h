// The one benchmark harness: timing, scratch files and the line format that
// every benchmark prints (case, ours, rival, ratio).
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

// Processor features: UIPACK_CPU_DISABLE (a comma-separated list of names,
// system/cpu.h) turns features off before main starts, so that a whole
// benchmark runs on the paths of a processor without them. The features
// turned off from the start (the environment's), and a guard that turns
// more off for a stretch on top of those.
uint32_t cpu_base_off();
struct CpuOff {
    explicit CpuOff(uint32_t mask);
    ~CpuOff();
    CpuOff(const CpuOff &) = delete;
    CpuOff &operator=(const CpuOff &) = delete;
};
// Whether every feature in mask is there now.
bool cpu_has(uint32_t mask);

// The next word of a fixed pseudo-random sequence (splitmix64, the top half
// of each output). The state is the caller's, so that programs that start
// from the same seed draw the same numbers.
inline uint32_t next_word(uint64_t &state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return uint32_t((z ^ (z >> 31)) >> 32);
}

// Monotonic time in seconds.
double now();

// Best-of-n wall time of fn() in seconds; runs fn at least once, and repeats
// until n runs or min_seconds have passed.
template <class F> double best_of(int n, F &&fn, double min_seconds = 0.0) {
    double best = 1e300, start = now();
    for (int i = 0; i < n || now() - start < min_seconds; ++i) {
        double t0 = now();
        fn();
        double t = now() - t0;
        if (t < best)
            best = t;
        if (i > 1000)
            break;
    }
    return best;
}

// Prints "case, ours, rival, ratio" with the times in the given unit, ratio
// = ours / rival (below 1 means ours is faster).
void report(const std::string &name, double ours, double rival, const char *unit = "s");
// The same with the ratio given, for figures where the ratio is not the
// quotient of the two times shown (a median of per-pair ratios).
void report_ratio(const std::string &name, double ours, double rival, double ratio,
                  const char *unit = "s");
// Prints a throughput line: "case, ours MB/s, rival MB/s, ratio" with ratio =
// ours / rival (above 1 means ours is faster).
void report_throughput(const std::string &name, double bytes, double ours_seconds,
                       double rival_seconds);

// Prints a rate line: "case, ours N/s, rival N/s, ratio" with ratio = ours /
// rival (above 1 means ours is faster); the rates are operations per second.
void report_rate(const std::string &name, double ours_per_second, double rival_per_second);

// Prints a memory line: "case, ours MiB, rival MiB, ratio" with ratio = ours
// / rival (below 1 means ours needs less), and the note in parentheses when
// there is one.
void report_memory(const std::string &name, double ours_bytes, double rival_bytes,
                   const std::string &note = "");

// The median of v (sorted in place), its quartiles and extremes.
struct Spread {
    double lo, q1, med, q3, hi;
};
Spread spread(std::vector<double> &v);

// Scratch directory for benchmark files (BENCH_DIR or /tmp/uipack-bench).
std::string scratch_dir();
// Deterministic corpus: half text-like, half binary-like, `bytes` long.
std::vector<uint8_t> mixed_corpus(size_t bytes, uint64_t seed = 1);
bool write_file(const std::string &path, const void *data, size_t n);

// Peak resident set size of this process so far, in bytes.
size_t peak_rss();

// One run of a case in a child process of its own: wall time of the case
// itself, user + system time and peak resident set of the child.
struct Run {
    double seconds = 1e300; // wall time
    double cpu = 1e300;     // user + system time
    size_t peak_rss = 0;
};

// Runs fn (returning true on success) in a child process; a failed case
// ends the benchmark.
template <class F> Run in_child(F fn) {
    sync(); // start each case with no dirty pages left by the one before
    int fds[2];
    if (pipe(fds) != 0)
        std::abort();
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        double t0 = bench::now();
        bool ok = fn();
        double t = ok ? bench::now() - t0 : -1.0;
        if (write(fds[1], &t, sizeof t) != sizeof t)
            _exit(2);
        _exit(ok ? 0 : 1);
    }
    close(fds[1]);
    Run r;
    double t = -1;
    if (read(fds[0], &t, sizeof t) != sizeof t)
        t = -1;
    close(fds[0]);
    int status = 0;
    rusage ru;
    wait4(pid, &status, 0, &ru);
    if (t < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "a benchmark case failed\n");
        std::exit(1);
    }
    r.seconds = t;
    r.cpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
            double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
    r.peak_rss = size_t(ru.ru_maxrss) * 1024;
    return r;
}

// Folds the run r into best: the shortest times and the largest peak.
inline void keep_best(Run &best, const Run &r) {
    best.seconds = r.seconds < best.seconds ? r.seconds : best.seconds;
    best.cpu = r.cpu < best.cpu ? r.cpu : best.cpu;
    best.peak_rss = r.peak_rss > best.peak_rss ? r.peak_rss : best.peak_rss;
}

// Best times and largest peak over rounds, ours and rival alternately, each
// run in a child of its own, printed as three lines: "name" (wall time),
// "name CPU" and "name peak RSS" (with memory_note). Each writes a file that
// does not exist yet: its output of the round before (ours_out, rival_out)
// is removed first, since overwriting in place would let one reuse the page
// cache of its own previous output while the other, writing a fresh file
// beside the target, cannot.
template <class A, class B>
void compare_in_children(const std::string &name, int rounds, A ours, B rival,
                         const std::string &ours_out, const std::string &rival_out,
                         const std::string &memory_note = "") {
    Run best_ours, best_rival;
    for (int i = 0; i < rounds; ++i) {
        unlink(ours_out.c_str());
        keep_best(best_ours, in_child(ours));
        unlink(rival_out.c_str());
        keep_best(best_rival, in_child(rival));
    }
    report(name, best_ours.seconds, best_rival.seconds, "ms");
    report(name + " CPU", best_ours.cpu, best_rival.cpu, "ms");
    report_memory(name + " peak RSS", double(best_ours.peak_rss), double(best_rival.peak_rss),
                  memory_note);
}

} // namespace bench
