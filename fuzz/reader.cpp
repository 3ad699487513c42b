// The package reader on arbitrary files, taken as they come.
#include "reader_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    uipack_fuzz::check_reader(data, size);
    return 0;
}
