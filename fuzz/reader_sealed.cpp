// The package reader past its image checksum. The input is taken as an
// unscrambled package image with its trailer; the harness fills in the
// payload checksum and the image checksum and scrambles the image as the
// writer does, so that mutations reach the entry record, the payload and
// the stored name instead of stopping at the first checksum.
#include "reader_checks.h"
#include "seal.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<uint8_t> file(data, data + size);
    uipack_fuzz::seal(file);
    uipack_fuzz::check_reader(file.data(), file.size());
    return 0;
}
