// A host's progress callback, told the bytes done and the total at most once
// per MiB and whenever a piece completes the total, so that a caller that
// draws a bar is not called for every small read.
#pragma once

#include <uipack/stream.h>

#include <cstdint>

namespace uipack::sys {

class Progress {
  public:
    Progress(QzProgressCallback fn, void *context) : fn_(fn), context_(context) {}
    bool wanted() const { return fn_ != nullptr; }
    // total 0: not known.
    void set_total(uint64_t total) { total_ = total; }
    uint64_t total() const { return total_; }
    // The work starts again from 0 (another pass over the same bytes).
    void restart() { done_ = told_ = 0; }
    void add(uint64_t n) {
        if (!fn_)
            return;
        done_ += n;
        if (done_ - told_ >= kStep || done_ == total_)
            tell();
    }
    // The count as it stands, once more if it was not told yet.
    void flush() {
        if (fn_ && (told_ != done_ || done_ == 0))
            tell();
    }

  private:
    static constexpr uint64_t kStep = 1u << 20;
    void tell() {
        told_ = done_;
        fn_(done_, total_, context_);
    }

    QzProgressCallback fn_;
    void *context_;
    uint64_t done_ = 0, told_ = 0, total_ = 0;
};

} // namespace uipack::sys
