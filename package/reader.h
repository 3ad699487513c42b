// The package reading shared by the plain and the signed-package reader.
#pragma once

#include "package/scan.h"
#include "signature/key_source.h"
#include "system/block.h"
#include "system/progress.h"

#include <cstdint>

namespace uipack::package {

// ---- Where the restored file goes ----------------------------------------
//
// The stored name is used as the last component when the output path is
// empty, ends with '/', or ends in "." or ".."; any other output path is the
// file itself. Only the name's bytes up to its first zero byte become the
// path, so that is the part that must be a plain file name.

// Whether the output path takes the stored name as its last component.
bool output_takes_name(const char *output);

enum class NameProblem {
    kNone,
    kEmpty,   // nothing before the first zero byte
    kDotName, // "." or ".."
    kSlash,   // a '/' in it
    kTooLong, // a "UI.1" name longer than the header's field
};

// Why the name_length bytes of name (from a "UI.1" header when short_name)
// cannot be used as a file name in a directory, or kNone.
NameProblem stored_name_problem(const uint8_t *name, uint32_t name_length, bool short_name);

// The path the reader writes the content of a package with that stored
// name to, in a new block holding a C string; an empty block when the
// output path takes the name and the name has a problem, or memory is short.
sys::Block output_path_for(const char *output, const uint8_t *name, uint32_t name_length,
                           bool short_name);

// Restores the file carried by the package at package_path, whose last
// signature_size bytes are an attached signature (0 for none), to the
// output path (the file itself, or a directory to write into under the
// stored name). 1 restored, 0 failure: null path, negative signature_size,
// no package (a file over kMaxPackageFile bytes is none), damaged package,
// unusable stored name or output path, no room for data_size bytes on the
// output's file system, write failure.
//
// The package is read once, from start to end, through one descriptor and a
// buffer of bounded size; the restored file replaces an existing one only
// once it is complete and every check holds. When the content route is
// known only at the end (a payload that looks like a zlib stream but is
// stored, or the reverse), the file is read a second time from the start.
// An output that would be written directly (a fifo or device, a file written
// in place or through a descriptor; the file replacer's plan tells) is
// written only after a pass that writes nothing found the package whole,
// keeping a SHA-256 of each piece it read; the pass that writes uses a piece
// only when its digest is the one kept, so the output gets only bytes the
// checks covered. When the package answers differently there, the output
// stops after the last piece that matched, and the result is 0 with errno
// EAGAIN.
//
// observer, when not null, sees the first F - signature_size bytes of the
// file in order on every pass and approves or refuses before the commit:
// the signed-package reader takes its digest there, so that the bytes
// restored are the bytes verified.
int16_t read_package(const char *package_path, const char *output_path, int32_t signature_size,
                     PackageObserver *observer = nullptr);

// As read_package, on a package that the caller holds open at fd (its size
// file_size), so that what the caller read of it and what is restored come
// from the same open file. fd is read with pread and stays open.
int16_t read_open_package(int32_t fd, uint64_t file_size, const char *output_path,
                          int32_t signature_size, PackageObserver *observer);

// QzCompressEX / QzCompressEXM.
int16_t compress_signed(const char *source_path, const char *package_path,
                        const signature::KeySource &source);

// QzUncompressEX / QzUncompressEXM with progress (may be null) told the
// bytes read on every pass.
int16_t uncompress_signed(const char *package_path, const char *output_path,
                          const signature::KeySource &source, sys::Progress *progress);

// Tells a host's progress over the bytes of every pass and passes every
// call on to inner (may be null).
class ProgressObserver final : public PackageObserver {
  public:
    ProgressObserver(PackageObserver *inner, sys::Progress &progress)
        : inner_(inner), progress_(progress) {}
    void begin_pass() override {
        progress_.restart();
        if (inner_)
            inner_->begin_pass();
    }
    void sized(uint64_t bytes) override {
        progress_.set_total(bytes);
        if (inner_)
            inner_->sized(bytes);
    }
    bool content(const uint8_t *data, uint64_t n) override {
        progress_.add(n);
        return !inner_ || inner_->content(data, n);
    }
    bool may_refuse() const override { return inner_ && inner_->may_refuse(); }
    bool holds_pieces() const override { return inner_ && inner_->holds_pieces(); }
    void settle() override {
        if (inner_)
            inner_->settle();
    }
    void all_shown() override {
        if (inner_)
            inner_->all_shown();
    }
    bool approve() override {
        progress_.flush();
        return !inner_ || inner_->approve();
    }

  private:
    PackageObserver *inner_;
    sys::Progress &progress_;
};

// How a stream's restoring went, beyond the scan's verdict.
struct StreamOutcome {
    ScanResult scan;
    bool direct = false;   // the target would be written directly: refused
    bool exists = false;   // keep_existing and the target exists
    bool bad_name = false; // the stored name cannot be a file name
    bool committed = false;
    int write_error = 0; // errno of a failed open, write or commit
};

// Restores the package read from source to output_path as read_package
// does, in one pass: the target must be replaced by rename (a directly
// written one is refused before any content is written), and it is renamed
// into place only after observer->approve(). target, when not null,
// receives the target's path (cut to capacity bytes) once it is known.
StreamOutcome read_stream_package(StreamSource &source, const char *output_path, bool keep_existing,
                                  PackageObserver *observer, char *target, uint32_t capacity);

} // namespace uipack::package
