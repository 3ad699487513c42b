// The content-size query on arbitrary files, signed packages included.
#include "scratch.h"

#include <uipack/package.h>

using uipack_fuzz::Scratch;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *path = Scratch::get().write_input(data, size);
    const int32_t n = QzGetUncompressedFileSize(path);
    // Both names query the same file, written once above, so their answers must match.
    if (n != QzUnpackUI_FileSize(path))
        Scratch::die("the alias answers differently");
    // Zero and 0x3FFFFFFF itself pass; -1 or 0x40000000 fails.
    if (n < 0 || n > 0x3FFFFFFF)
        Scratch::die("a size no package can carry");
    return 0;
}
