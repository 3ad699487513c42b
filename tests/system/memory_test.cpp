// Memory blocks: both allocator pairs mix, releases return null, the fill
// value is cut to 8 bits, and a move hands the block over (the sanitizer run
// catches a leak or a double release).
#include <uipack/system.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(Memory, BothPairsShareOneAllocator) {
    void *(*const alloc[])(uint32_t) = {QzkMalloc, QzkCreateMemory};
    void *(*const release[])(void *) = {QzkMallocFree, QzkDestroyMemory};
    for (auto a : alloc)
        for (auto r : release) {
            void *p = a(64);
            ASSERT_NE(p, nullptr);
            memset(p, 1, 64);
            EXPECT_EQ(r(p), nullptr);
        }
    EXPECT_EQ(QzkMallocFree(nullptr), nullptr);
    EXPECT_EQ(QzkDestroyMemory(nullptr), nullptr);
}

TEST(Memory, SetAndCopy) {
    uint8_t buf[8] = {0};
    EXPECT_EQ(QzkSetMemory(buf + 1, 0x1A5, 6), buf + 1); // low 8 bits only
    const uint8_t set[8] = {0, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0};
    EXPECT_EQ(memcmp(buf, set, 8), 0);
    EXPECT_EQ(QzkSetMemory(buf, -1, 2), buf);
    EXPECT_EQ(buf[0], 0xFF);

    uint8_t out[8] = {0};
    EXPECT_EQ(QzkCopyMemory(out, "abcdefg", 7), out);
    EXPECT_STREQ(reinterpret_cast<char *>(out), "abcdefg");
    EXPECT_EQ(QzkCopyMemory(out, "z", 0), out);
    EXPECT_EQ(out[0], 'a');
}

TEST(Memory, MoveCopiesThenReleasesTheSource) {
    char *block = static_cast<char *>(QzkCreateMemory(6));
    ASSERT_NE(block, nullptr);
    memcpy(block, "moved", 6);
    char out[6];
    QzkMoveMemory(out, block, 6);
    EXPECT_STREQ(out, "moved");
}

} // namespace
