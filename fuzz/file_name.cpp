// The stored-name query on arbitrary files with buffers of exactly bound + 1
// bytes, so that any write past the bound is caught.
#include "scratch.h"

#include <uipack/package.h>

#include <cstring>
#include <memory>

using uipack_fuzz::Scratch;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *path = Scratch::get().write_input(data, size);
    for (int32_t bound : {0, 4, 23, 24, 255, 32767}) {
        std::unique_ptr<char[]> buffer(new char[size_t(bound) + 1]);
        const int16_t answer = QzGetUncompressedFileName(path, buffer.get(), bound);
        if (answer == 1 && !memchr(buffer.get(), 0, size_t(bound) + 1))
            Scratch::die("the name is not terminated within the bound");
        if (answer != 0 && answer != 1)
            Scratch::die("the name query answered neither 0 nor 1");
        if (QzUnpackUI_FileName(path, buffer.get(), bound) != answer)
            Scratch::die("the alias answers differently");
    }
    return 0;
}
