// The package reading shared by the plain and the signed-package reader.
#pragma once

#include "package/scan.h"
#include "system/block.h"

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

} // namespace uipack::package
