/*
 * Draws one progress line on standard error and rewrites it in place. The library calls told with
 * the display as context, which passes the counts to show; show decides whether a redraw is due,
 * and finish wipes the line before other output.
 */
#include "progress.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>

namespace uipack_cli {
namespace {

constexpr double kQuiet = 1.0;  // seconds of work before a terminal sees progress
constexpr double kRedraw = 0.1; // seconds between redraws

// The monotonic clock keeps elapsed times right when the system's date is changed.
double now() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// 1536 gives "1.5 KiB"; anything beyond TiB stays in TiB.
std::string amount(double bytes) {
    static const char *const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    while (bytes >= 1024 && unit < 4) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    if (unit == 0)
        snprintf(text, sizeof text, "%.0f %s", bytes, kUnits[unit]);
    else
        snprintf(text, sizeof text, "%.1f %s", bytes, kUnits[unit]);
    return text;
}

// Rounds to whole seconds first, so 59.6 gives "1:00" and not "0:60"; 3725 gives "1:02:05".
std::string duration(double seconds) {
    const long s = long(seconds + 0.5);
    char text[32];
    if (s >= 3600)
        snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

} // namespace

ProgressDisplay::ProgressDisplay(const Args &args) {
    conflicting_ = args.has("--progress") && args.has("--no-progress");
    if (args.has("--no-progress"))
        mode_ = kOff;
    else if (args.has("--progress"))
        mode_ = kForced;
    else
        mode_ = isatty(STDERR_FILENO) ? kAuto : kOff;
    start_ = now();
}

void ProgressDisplay::told(uint64_t done, uint64_t total, void *self) {
    static_cast<ProgressDisplay *>(self)->show(done, total);
}

void ProgressDisplay::show(uint64_t done, uint64_t total) {
    const double t = now();
    const double elapsed = t - start_;
    if (mode_ == kAuto && elapsed < kQuiet)
        return;
    const bool last = total != 0 && done >= total;
    // The final count is drawn however recent the last redraw was.
    if (shown_ && !last && t - last_draw_ < kRedraw)
        return;
    last_draw_ = t;
    std::string line = amount(double(done));
    if (total != 0) {
        char percent[16];
        // The conversion cuts off the fraction, so 999 of 1000 shows 99%.
        snprintf(percent, sizeof percent, " (%d%%)", int(100.0 * double(done) / double(total)));
        line += " of " + amount(double(total)) + percent;
    }
    // A rate over a shorter time would be erratic, or a division by almost zero.
    if (elapsed > 0.2) {
        const double rate = double(done) / elapsed;
        line += ", " + amount(rate) + "/s";
        if (total != 0 && rate > 0 && done < total)
            line += ", " + duration(double(total - done) / rate) + " left";
    }
    // Erasing after the text removes what a longer previous line left behind.
    fprintf(stderr, "\r%s\033[K", line.c_str());
    fflush(stderr);
    shown_ = true;
}

void ProgressDisplay::finish() {
    if (shown_) {
        fprintf(stderr, "\r\033[K");
        fflush(stderr);
    }
    // Makes a second call, such as the destructor's, do nothing.
    shown_ = false;
}

} // namespace uipack_cli
