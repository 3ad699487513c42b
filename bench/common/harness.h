// The one benchmark harness: timing, scratch files and the line format that
// every benchmark prints (case, ours, rival, ratio).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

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

// Scratch directory for benchmark files (BENCH_DIR or /tmp/uipack-bench).
std::string scratch_dir();
// Deterministic corpus: half text-like, half binary-like, `bytes` long.
std::vector<uint8_t> mixed_corpus(size_t bytes, uint64_t seed = 1);
bool write_file(const std::string &path, const void *data, size_t n);

// Peak resident set size of this process so far, in bytes.
size_t peak_rss();

} // namespace bench
