// The two readers of an attached signature's size, on arbitrary files: they
// must agree on every input of 4 bytes or more, and answer within their
// codes otherwise.
#include "scratch.h"

#include <uipack/signature.h>

using uipack_fuzz::Scratch;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > UINT32_MAX)
        return 0;
    const char *path = Scratch::get().write_input(data, size);
    const int32_t from_file = QZGetSizeAttachedSigFile(path);
    const int32_t from_mem = QZGetSizeAttachedSigMem(data, uint32_t(size));
    if (size < 4) {
        if (from_file != -4 || from_mem != -1)
            Scratch::die("a file shorter than 4 bytes has a size");
        return 0;
    }
    if (from_mem == -2 ? from_file != -6 : from_file != from_mem)
        Scratch::die("the file and memory readers disagree");
    if (from_mem != -2 && from_mem < 4)
        Scratch::die("a size below the length field");
    return 0;
}
