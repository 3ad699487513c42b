// The key object: its fresh state, release through every failed allocation,
// and that every block it frees has been overwritten with zeros.
//
// The C library's allocator is replaced in this program by the watching one
// of the test support (common/allocator.h), which also checks on free that
// a block holds only zeros.
#include "common/allocator.h"

#include <uipack/kcdsa.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

namespace allocator = uipack_test::allocator;

TEST(KeyObject, FreshObjectHoldsEmptyNumbersAndDefaults) {
    KCDSA_KeyObject *key = nullptr;
    ASSERT_EQ(KCDSA_CreateKeyObject(&key), 0);
    ASSERT_NE(key, nullptr);
    const BigNum *nums[] = {key->p, key->q, key->g, key->x, key->y};
    const uint32_t spaces[] = {66, 10, 66, 10, 66}; // CreateBigNum(64 + 1), (8 + 1)
    for (int i = 0; i < 5; ++i) {
        ASSERT_NE(nums[i], nullptr);
        EXPECT_EQ(nums[i]->Length, 0u);
        EXPECT_EQ(nums[i]->Space, spaces[i]);
    }
    EXPECT_NE(key->z, nullptr);
    EXPECT_NE(key->Seed, nullptr);
    EXPECT_EQ(key->Count, 0);
    EXPECT_EQ(key->SeedLength, 64u);
    EXPECT_EQ(key->ED, 0u);
    EXPECT_EQ(KCDSA_DestroyKeyObject(&key), 0);
    EXPECT_EQ(key, nullptr);
}

TEST(KeyObject, NullArguments) {
    EXPECT_EQ(KCDSA_CreateKeyObject(nullptr), 3);
    EXPECT_EQ(KCDSA_DestroyKeyObject(nullptr), 3);
    KCDSA_KeyObject *key = nullptr;
    EXPECT_EQ(KCDSA_DestroyKeyObject(&key), 0); // already null
    EXPECT_EQ(key, nullptr);
}

TEST(KeyObject, DestroyWipesEveryBlock) {
    if (!allocator::available())
        GTEST_SKIP() << "the sanitizer's allocator cannot be replaced";
    allocator::Watch watch;
    KCDSA_KeyObject *key = nullptr;
    ASSERT_EQ(KCDSA_CreateKeyObject(&key), 0);
    EXPECT_EQ(allocator::live(), 8); // the object, five numbers, z and Seed
    // Secret-looking contents everywhere, numbers at full length.
    BigNum *nums[] = {key->p, key->q, key->g, key->x, key->y};
    for (BigNum *b : nums) {
        memset(b->pData, 0xA5, b->Space * sizeof(uint32_t));
        b->Length = b->Space;
    }
    memset(key->z, 0x5A, 64);
    memset(key->Seed, 0x3C, 64);
    key->Count = 7;
    key->ED = 12345;
    ASSERT_EQ(KCDSA_DestroyKeyObject(&key), 0);
    watch.stop();
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(allocator::live(), 0);
    EXPECT_EQ(allocator::dirty_frees(), 0);
}

TEST(KeyObject, FailedAllocationReleasesEverything) {
    if (!allocator::available())
        GTEST_SKIP() << "the sanitizer's allocator cannot be replaced";
    for (long k = 0; k < 8; ++k) {
        int sentinel;
        KCDSA_KeyObject *key = reinterpret_cast<KCDSA_KeyObject *>(&sentinel); // not null
        allocator::Watch watch(k);
        EXPECT_EQ(KCDSA_CreateKeyObject(&key), 5) << "allocation " << k;
        watch.stop();
        EXPECT_EQ(key, nullptr) << "allocation " << k;
        EXPECT_EQ(allocator::live(), 0) << "allocation " << k;
        EXPECT_EQ(allocator::dirty_frees(), 0) << "allocation " << k;
    }
}

} // namespace
