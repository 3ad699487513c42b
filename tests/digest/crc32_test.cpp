// CRC-32: every path this CPU can run (the portable one always) against
// zlib's crc32 on every length from 0 to 300 at every address offset modulo
// 16, from a fresh start and continuing a CRC, on large buffers, and cut at
// every kind of boundary.
#include "common/tempdir.h"
#include "digest/crc32.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

using uipack::digest::CrcFn;
using uipack_test::Bytes;

struct CrcImpl {
    const char *name;
    CrcFn crc;
};

// The portable path first, then the others in the order that crc32_best()
// prefers them.
std::vector<CrcImpl> crc_impls() {
    std::vector<CrcImpl> out = {{"portable", uipack::digest::crc32_portable}};
    if (CrcFn f = uipack::digest::crc32_pclmul_get())
        out.push_back({"x86-pclmul", f});
    if (CrcFn f = uipack::digest::crc32_arm_get())
        out.push_back({"armv8-crc", f});
    return out;
}

uint32_t zlib_crc(uint32_t crc, const uint8_t *p, size_t n) {
    return uint32_t(crc32(crc, p, uInt(n)));
}

TEST(Crc32, CheckValueOnEveryPath) {
    const uint8_t *digits = reinterpret_cast<const uint8_t *>("123456789");
    for (const auto &impl : crc_impls()) {
        EXPECT_EQ(impl.crc(0, digits, 9), 0xCBF43926u) << impl.name;
        EXPECT_EQ(impl.crc(0, digits, 0), 0u) << impl.name;
        EXPECT_EQ(impl.crc(0x12345678u, digits, 0), 0x12345678u) << impl.name;
    }
}

TEST(Crc32, ShortLengthsAndAddressesAgainstZlib) {
    Bytes data = uipack_test::pseudo_random(300 + 16, 41);
    for (const auto &impl : crc_impls())
        for (size_t offset = 0; offset < 16; ++offset)
            for (size_t n = 0; n <= 300; ++n) {
                const uint8_t *p = data.data() + offset;
                ASSERT_EQ(impl.crc(0, p, n), zlib_crc(0, p, n))
                    << impl.name << ", offset " << offset << ", " << n << " bytes";
                ASSERT_EQ(impl.crc(0xA5A5A5A5u, p, n), zlib_crc(0xA5A5A5A5u, p, n))
                    << impl.name << " continued, offset " << offset << ", " << n << " bytes";
            }
}

// Runs of all zeros and all ones, where a fold that drops a carry-less
// partial product or a lane would still show.
TEST(Crc32, LargeBuffersAgainstZlib) {
    const size_t n = (size_t(1) << 22) + 45;
    Bytes random = uipack_test::pseudo_random(n + 3, 42);
    Bytes zeros(n), ones(n, 0xFF);
    for (const auto &impl : crc_impls())
        for (const Bytes *b : {&random, &zeros, &ones})
            for (size_t offset : {0, 3})
                EXPECT_EQ(impl.crc(0, b->data() + offset, n - offset),
                          zlib_crc(0, b->data() + offset, n - offset))
                    << impl.name << ", offset " << offset;
}

// A CRC continued piece by piece equals the CRC in one call, whatever the
// cuts: the way a file is read.
TEST(Crc32, PiecesEqualOneCall) {
    Bytes data = uipack_test::pseudo_random(100000, 43);
    const uint32_t whole = zlib_crc(0, data.data(), data.size());
    for (const auto &impl : crc_impls())
        for (size_t piece : {1, 15, 16, 17, 63, 64, 65, 4096, 65537}) {
            uint32_t crc = 0;
            for (size_t at = 0; at < data.size(); at += piece)
                crc = impl.crc(crc, data.data() + at, std::min(piece, data.size() - at));
            EXPECT_EQ(crc, whole) << impl.name << ", pieces of " << piece;
        }
}

TEST(Crc32, BestIsThePreferredPath) {
    const auto impls = crc_impls();
    EXPECT_EQ(uipack::digest::crc32_best(), impls.size() > 1 ? impls[1].crc : impls[0].crc);
}

} // namespace
