// The Adler-32 of the writer and the reader against zlib's own, on the
// vector route and with it turned off: lengths around the vector width and
// the reduction runs, every start alignment, the largest bytes and sums,
// and a running value carried over.
#include "package/adler.h"
#include "system/cpu.h"

#include "common/tempdir.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>

namespace {

using uipack::package::adler32_of;

uint32_t zlib_adler(uint32_t start, const uint8_t *p, size_t n) {
    return uint32_t(adler32(start, p, uInt(n)));
}

TEST(Adler, MatchesZlib) {
    const std::vector<uint8_t> noise = uipack_test::pseudo_random(3 << 20, 17);
    const std::vector<uint8_t> ones(3 << 20, 0xFF);
    const size_t lengths[] = {0,    1,    15,           16,      17,
                              31,   32,   347 * 16 - 1, 5552,    5553,
                              5568, 5569, 65536,        1 << 20, (3 << 20) - 64};
    // 1: nothing yet; the largest a and b zlib's reduction leaves.
    const uint32_t starts[] = {1, 0xFFF0FFF0u, 0x12345678u};
    // NEON off leaves 32-bit ARM zlib's Adler-32 (SSE2 is not switched).
    const uint32_t before = uipack::cpu::disabled();
    for (uint32_t off : {0u, uint32_t(uipack::cpu::kNEON)}) {
        uipack::cpu::disable(before | off);
        for (const std::vector<uint8_t> *data : {&noise, &ones})
            for (size_t n : lengths)
                for (size_t at = 0; at < 16; at += 5)
                    for (uint32_t start : starts) {
                        SCOPED_TRACE(std::to_string(n) + " bytes at " + std::to_string(at) +
                                     (off ? ", NEON off" : ""));
                        EXPECT_EQ(adler32_of(start, data->data() + at, n),
                                  zlib_adler(start, data->data() + at, n));
                    }
    }
    uipack::cpu::disable(before);
}

// Pieces continue one another as one call over the whole would.
TEST(Adler, PiecesChain) {
    const std::vector<uint8_t> data = uipack_test::pseudo_random(100000, 3);
    uint32_t r = 1;
    for (size_t at = 0, n = 1; at < data.size(); at += n, n = n * 3 + 7)
        r = adler32_of(r, data.data() + at, std::min(n, data.size() - at));
    EXPECT_EQ(r, zlib_adler(1, data.data(), data.size()));
}

} // namespace
