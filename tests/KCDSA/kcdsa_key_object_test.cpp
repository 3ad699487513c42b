// The key object: its fresh state, release through every failed allocation,
// and that every block it frees has been overwritten with zeros.
//
// The C library's allocator is replaced in this program by one that records
// the blocks it hands out, can be told to fail the k-th allocation from now,
// and checks on free that a recorded block holds only zeros. Sanitizer
// builds bring their own allocator, so there those cases are skipped.
#include <uipack/kcdsa.h>

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstring>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KEY_ALLOCATOR 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KEY_ALLOCATOR 0
#endif
#endif
#ifndef KEY_ALLOCATOR
#define KEY_ALLOCATOR 1
#endif

namespace {

struct Block {
    void *p;
    size_t n;
};
Block blocks[64]; // blocks handed out while recording
int nblocks = 0;
long live = 0;        // recorded blocks not yet freed
long fail_in = -1;    // allocations left before one fails; -1: never
long dirty_frees = 0; // recorded blocks freed with a nonzero byte
bool recording = false;

void note(void *p, size_t n) {
    if (p == nullptr || !recording || nblocks == 64)
        return;
    blocks[nblocks++] = {p, n};
    ++live;
}

bool refuse() {
    if (!recording || fail_in < 0)
        return false;
    return fail_in-- == 0;
}

void check_free(void *p) {
    for (int i = 0; i < nblocks; ++i) {
        if (blocks[i].p != p)
            continue;
        const unsigned char *b = static_cast<const unsigned char *>(p);
        for (size_t k = 0; k < blocks[i].n; ++k)
            if (b[k] != 0) {
                ++dirty_frees;
                break;
            }
        blocks[i] = blocks[--nblocks];
        --live;
        return;
    }
}

} // namespace

#if KEY_ALLOCATOR
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);

void *malloc(size_t n) {
    if (refuse())
        return nullptr;
    void *p = __libc_malloc(n);
    note(p, n);
    return p;
}
void *calloc(size_t a, size_t b) {
    if (refuse())
        return nullptr;
    void *p = __libc_calloc(a, b);
    note(p, a * b);
    return p;
}
void *realloc(void *p, size_t n) {
    return __libc_realloc(p, n); // the key object never reallocates
}
void free(void *p) {
    if (p != nullptr && recording)
        check_free(p);
    __libc_free(p);
}
}
#endif

class KeyObject : public ::testing::Test {
  protected:
    void SetUp() override {
        nblocks = 0;
        live = 0;
        dirty_frees = 0;
        fail_in = -1;
    }
    void TearDown() override { recording = false; }
};

TEST_F(KeyObject, FreshObjectHoldsEmptyNumbersAndDefaults) {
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

TEST_F(KeyObject, NullArguments) {
    EXPECT_EQ(KCDSA_CreateKeyObject(nullptr), 3);
    EXPECT_EQ(KCDSA_DestroyKeyObject(nullptr), 3);
    KCDSA_KeyObject *key = nullptr;
    EXPECT_EQ(KCDSA_DestroyKeyObject(&key), 0); // already null
    EXPECT_EQ(key, nullptr);
}

TEST_F(KeyObject, DestroyWipesEveryBlock) {
    if (!KEY_ALLOCATOR)
        GTEST_SKIP() << "sanitizer allocator";
    recording = true;
    KCDSA_KeyObject *key = nullptr;
    ASSERT_EQ(KCDSA_CreateKeyObject(&key), 0);
    EXPECT_EQ(live, 8); // the object, five numbers, z and Seed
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
    recording = false;
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(live, 0);
    EXPECT_EQ(dirty_frees, 0);
}

TEST_F(KeyObject, FailedAllocationReleasesEverything) {
    if (!KEY_ALLOCATOR)
        GTEST_SKIP() << "sanitizer allocator";
    for (long k = 0; k < 8; ++k) {
        SetUp();
        fail_in = k;
        recording = true;
        KCDSA_KeyObject *key = reinterpret_cast<KCDSA_KeyObject *>(&fail_in); // not null
        EXPECT_EQ(KCDSA_CreateKeyObject(&key), 5) << "allocation " << k;
        recording = false;
        EXPECT_EQ(key, nullptr) << "allocation " << k;
        EXPECT_EQ(live, 0) << "allocation " << k;
        EXPECT_EQ(dirty_frees, 0) << "allocation " << k;
    }
}
