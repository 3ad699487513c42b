// The package writer, for the plain writer and the signed one.
#pragma once

#include "system/block.h"
#include "system/replace.h"

#include <cstdint>

namespace uipack::package {

// Builds in memory the complete package of the file at source_path, as
// QzCompress writes it: *size bytes at image. false, with nothing written
// anywhere, for every failure of QzCompress before its write (null path,
// unreadable, empty or too large source, unusable name, no memory, clock or
// zlib failure). The source is closed again before this returns, so the
// package may replace it; *input is its identity, for the writer's refusal
// of a target that is the source itself written in place or through.
bool build_package(const char *source_path, sys::Block &image, uint64_t *size, sys::FileId *input);

// Sees the bytes of a package in file order, as they are finally written.
// bytes() may go on reading data after it returns (on a thread of its own)
// until the next bytes() or settle(): the writer changes or releases what
// it handed over only after one of them.
class PackageBytes {
  public:
    virtual void bytes(const uint8_t *data, uint64_t n) = 0;
    // Returns once the observer is done with everything handed to it.
    virtual void settle() {}

  protected:
    ~PackageBytes() = default;
};

// Opens out on package_path and writes the complete package of the file at
// source_path through it, without committing: the caller may append to it
// and then commits or drops it. The source is read in pieces and
// compressed on the threads that deflate_threads() gives, and the package
// goes to the new file as the blocks complete; the fields that depend on
// the whole content are filled in at the end, in one pass over the new
// file that also scrambles it (on the same threads, for an unsigned
// package). A stream too large for the payload's room is
// replaced by the content stored, from a second read of the source. The
// working memory does not grow with the source, except for a target that
// is written in place or through (a fifo, a device), which cannot be read
// back: there the package is built in memory first, room for it and for
// the appended bytes the caller will add is reserved (so that a full disk
// or the file-size limit fails before the old target is written over), and
// a target that is the source itself is refused. false for every failure
// of QzCompress, and when the source changed while it was read (size, times
// or identity differ at the end, or a second read gives other bytes); seen,
// when given, has then seen part of the package at most.
bool write_package(const char *source_path, const char *package_path, sys::FileReplacer &out,
                   PackageBytes *seen, uint64_t appended = 0);

// QzCompress.
int16_t pack_file(const char *source_path, const char *package_path);

} // namespace uipack::package
