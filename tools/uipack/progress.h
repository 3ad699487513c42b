// Progress of long work on standard error: bytes done and, when known, the
// total and percentage, the rate and the time left, redrawn in place and
// cleared at the end. Shown when standard error is a terminal and the work
// has taken more than about a second; --progress shows it from the start
// whatever standard error is, --no-progress never.
#pragma once

#include "cli.h"

#include <uipack/stream.h>

#include <cstdint>

namespace uipack_cli {

// The two options every command with progress takes.
#define UIPACK_PROGRESS_OPTIONS                                                                    \
    {"--progress", false}, {                                                                       \
        "--no-progress", false                                                                     \
    }

// The --help lines of those options.
#define UIPACK_PROGRESS_HELP                                                                       \
    "  --progress        show progress on standard error even when it is no terminal\n"            \
    "  --no-progress     never show progress (by default it is shown on a terminal\n"              \
    "                    when the work takes more than about a second)"

class ProgressDisplay {
  public:
    // From the command's options (conflicting() when both are given).
    // The work's clock starts here.
    explicit ProgressDisplay(const Args &args);
    ProgressDisplay(const ProgressDisplay &) = delete;
    ProgressDisplay &operator=(const ProgressDisplay &) = delete;
    ~ProgressDisplay() { finish(); }

    bool conflicting() const { return conflicting_; }
    // For the library's calls: null when nothing is ever shown.
    QzProgressCallback callback() const { return mode_ == kOff ? nullptr : &told; }
    void *context() { return this; }
    // Clears the line, if one is shown; called before any message.
    void finish();

  private:
    enum Mode { kOff, kAuto, kForced };
    static void told(uint64_t done, uint64_t total, void *self);
    void show(uint64_t done, uint64_t total);

    Mode mode_ = kOff;
    bool conflicting_ = false;
    bool shown_ = false;
    double start_ = 0, last_draw_ = 0;
};

} // namespace uipack_cli
