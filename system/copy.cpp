// Copying and moving whole files. The target is always written through
// FileReplacer, so an interrupted copy never leaves a partial target behind.
#define _FILE_OFFSET_BITS 64

#include <uipack/system.h>

#include "system/descriptor.h"
#include "system/file_pieces.h"
#include "system/replace.h"

#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace uipack::sys {
namespace {

enum class Mode { Private, KeepSource };

// Copies the regular file source to target. The target gets what
// FileReplacer gives a replaced or new file, or with KeepSource the source's
// permission bits. A target that is the source itself, written in place or
// through, is refused before anything changes.
bool copy_regular_file(const char *source, const char *target, Mode mode) {
    // The open never blocks on a FIFO, which is refused below.
    const InputFile in(source);
    struct stat st;
    if (!in || fstat(in.fd(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    FileReplacer out;
    const Permissions bits = mode == Mode::KeepSource ? Permissions::kGiven : Permissions::kKeep;
    const FileId input = file_id(in.fd());
    if (!out.open(target, bits, uint32_t(st.st_mode), &input) || !out.reserve(uint64_t(st.st_size)))
        return false;
    // On a failed read or write, out's destructor removes the new file.
    return read_pieces(in.fd(),
                       [&](const uint8_t *p, uint32_t n) { return out.write_all(p, n); }) &&
           out.commit();
}

} // namespace
} // namespace uipack::sys

extern "C" {

int16_t QzkCopyFile(const char *source, const char *target) {
    if (source == nullptr || target == nullptr)
        return 0;
    return uipack::sys::copy_regular_file(source, target, uipack::sys::Mode::Private) ? 1 : 0;
}

// rename(2) where it can; across file systems a regular file is copied (its
// permission bits kept) and the source removed. Anything else that rename
// refuses is a failure.
int16_t QzkMoveFile(const char *source, const char *target) {
    if (source == nullptr || target == nullptr)
        return 0;
    if (rename(source, target) == 0)
        return 1;
    if (errno != EXDEV)
        return 0;
    struct stat st;
    if (lstat(source, &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    using namespace uipack::sys;
    if (!copy_regular_file(source, target, Mode::KeepSource))
        return 0;
    // The copy is in place; a source that cannot be removed makes the move
    // incomplete, though no data is lost.
    return unlink(source) == 0 ? 1 : 0;
}

} // extern "C"
