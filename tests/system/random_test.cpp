// The random source: fills exactly the bytes asked for, whatever the length
// (also past the kernel's cap on one getrandom call), and never repeats.
#include "system/random.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using uipack::sys::random_bytes;

TEST(Random, FillsEveryByteOfOddLengthsAndNoMore) {
    // OR-ing several draws: a byte that is never written stays 0, while a
    // written one is 0 in all draws with probability 2^-64.
    for (size_t n : {size_t(1), size_t(3), size_t(7), size_t(31), size_t(257), size_t(4099)}) {
        std::vector<uint8_t> seen(n, 0);
        std::vector<uint8_t> buf(n + 16);
        for (int draw = 0; draw < 8; ++draw) {
            memset(buf.data(), 0, buf.size());
            ASSERT_TRUE(random_bytes(buf.data(), n)) << n;
            for (size_t i = 0; i < n; ++i)
                seen[i] |= buf[i];
            for (size_t i = n; i < buf.size(); ++i)
                ASSERT_EQ(buf[i], 0) << "wrote past " << n;
        }
        for (size_t i = 0; i < n; ++i)
            EXPECT_NE(seen[i], 0) << "byte " << i << " of " << n << " never written";
    }
    EXPECT_TRUE(random_bytes(nullptr, 0));
}

TEST(Random, TwoDrawsDiffer) {
    uint8_t a[32], b[32];
    ASSERT_TRUE(random_bytes(a, sizeof a));
    ASSERT_TRUE(random_bytes(b, sizeof b));
    EXPECT_NE(memcmp(a, b, sizeof a), 0);
}

// One call for more than getrandom hands out at once (32 MiB): every 64 KiB
// stretch is filled, and stretches do not repeat one another.
TEST(Random, LargeDrawInOneCall) {
    const size_t n = (33u << 20) + 5;
    uint8_t *buf = static_cast<uint8_t *>(calloc(n, 1));
    ASSERT_NE(buf, nullptr);
    ASSERT_TRUE(random_bytes(buf, n));
    const size_t stretch = 64 * 1024;
    size_t empty = 0, repeated = 0;
    static const uint8_t zero[16] = {0};
    for (size_t at = 0; at < n; at += stretch) {
        size_t len = n - at < stretch ? n - at : stretch;
        size_t tail = len < 16 ? len : 16;
        // Both ends of each stretch, so a piece that was skipped shows up.
        empty += memcmp(buf + at, zero, tail) == 0;
        empty += memcmp(buf + at + len - tail, zero, tail) == 0;
        if (at > 0)
            repeated += memcmp(buf + at, buf + at - stretch, tail) == 0;
    }
    free(buf);
    EXPECT_EQ(empty, 0u);
    EXPECT_EQ(repeated, 0u);
}

} // namespace
