// The package test on arbitrary files, against the identification rule: the
// banner and a zero byte at 0-51, "UI.1" or "UI.2" at 80-83.
#include "scratch.h"

#include <uipack/package.h>

#include <cstring>

using uipack_fuzz::Scratch;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const char banner[] = "UPDATE INFORMATION PACKAGE - COMPRESSED FILE IMAGE.";
    const char *path = Scratch::get().write_input(data, size);
    const bool expected = size >= 96 && memcmp(data, banner, sizeof banner) == 0 &&
                          (memcmp(data + 80, "UI.1", 4) == 0 || memcmp(data + 80, "UI.2", 4) == 0);
    const int16_t answer = QzIsQzcFile(path);
    if (answer != (expected ? 1 : 0) || QzIsPackUI(path) != answer)
        Scratch::die("the package test disagrees with the identification rule");
    return 0;
}
