// The package reader past its image checksum. The input is taken as an
// unscrambled package image with its trailer; the harness fills in the
// payload checksum and the image checksum and scrambles the image as the
// writer does, so that mutations reach the entry record, the payload and
// the stored name instead of stopping at the first checksum.
#include "reader_checks.h"

#include <cstring>
#include <vector>

namespace {

uint32_t u16(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}
void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

void seal(std::vector<uint8_t> &file) {
    const size_t size = file.size();
    if (size < 125 || size > 0x7FFFFFFF)
        return;
    uint8_t *p = file.data();
    const size_t entry = memcmp(p + 80, "UI.2", 4) == 0 ? 96 + 2 + u16(p + 96) : 96;
    const size_t t = size - 8;
    if (entry + 21 > t)
        return;
    const size_t payload = entry + 21 + u16(p + entry + 3);
    if (payload <= t)
        put32(p + entry + 5, QzMakeCRC32Internal(p + payload, int32_t(t - payload)));
    const uint32_t sum = QzMakeCRC32Internal(p, int32_t(t));
    put32(p + t + 4, sum);
    QzCryptImage(p + entry, uint32_t(t - entry), uint16_t(sum >> 16), uint16_t(sum));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<uint8_t> file(data, data + size);
    seal(file);
    uipack_fuzz::check_reader(file.data(), file.size());
    return 0;
}
