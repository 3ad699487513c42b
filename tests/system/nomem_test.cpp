// Running out of memory part-way: the lists and the file tree either do the
// whole operation or leave everything as it was, leaking nothing.
//
// The C library's allocator is replaced in this program by a counting one
// that can be told to fail the k-th allocation from now. Sanitizer builds
// bring their own allocator, so there the cases are skipped.
#include <uipack/system.h>

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <cstring>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define NOMEM_ALLOCATOR 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define NOMEM_ALLOCATOR 0
#endif
#endif
#ifndef NOMEM_ALLOCATOR
#define NOMEM_ALLOCATOR 1
#endif

namespace {
long live_blocks = 0; // blocks handed out and not yet freed
long fail_in = -1;    // allocations left before one fails; -1: never
bool counting = false;

bool refuse() {
    if (!counting || fail_in < 0)
        return false;
    return fail_in-- == 0;
}
} // namespace

#if NOMEM_ALLOCATOR
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);

void *malloc(size_t n) {
    if (refuse())
        return nullptr;
    void *p = __libc_malloc(n);
    if (p && counting)
        ++live_blocks;
    return p;
}
void *calloc(size_t a, size_t b) {
    if (refuse())
        return nullptr;
    void *p = __libc_calloc(a, b);
    if (p && counting)
        ++live_blocks;
    return p;
}
void *realloc(void *p, size_t n) {
    return __libc_realloc(p, n);
}
void free(void *p) {
    if (p && counting)
        --live_blocks;
    __libc_free(p);
}
}
#endif

namespace {

// Counts the blocks allocated between construction and stop(); with
// fail_at >= 0 the allocation of that index fails.
class Counting {
  public:
    explicit Counting(long fail_at) {
        live_blocks = 0;
        fail_in = fail_at;
        counting = true;
    }
    long stop() {
        counting = false;
        fail_in = -1;
        return live_blocks;
    }
    ~Counting() { stop(); }
};

class NoMemory : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!NOMEM_ALLOCATOR)
            GTEST_SKIP() << "the sanitizer's allocator cannot be replaced";
        // Load the time zone now, so that the stamping allocates nothing later.
        setenv("TZ", "UTC0", 1);
        tzset();
        QzkTime t;
        QzkGetCurrentTime(&t);
    }
};

struct Snapshot {
    std::vector<std::string> names;
    int32_t lastId;
    size_t nodes;
    std::string currentName;
    bool operator==(const Snapshot &o) const {
        return names == o.names && lastId == o.lastId && nodes == o.nodes &&
               currentName == o.currentName;
    }
};

Snapshot snapshot(QzkMfs *fs) {
    Snapshot s{{}, fs->lastId, 0, fs->currentName};
    for (QzkMfsNode *e = QzkMFSFindFirst(fs); e; e = QzkMFSNextFile(e))
        s.names.push_back(e->name);
    for (QzkListNode *n = fs->nodes; n; n = n->next)
        ++s.nodes;
    return s;
}

TEST_F(NoMemory, ListAppendKeepsTheListWhenNoNodeCanBeMade) {
    int a, b;
    QzkListNode *list = QzkAddLinkedList(nullptr, &a);
    for (QzkListNode *given : {list, static_cast<QzkListNode *>(nullptr)}) {
        Counting c(0);
        EXPECT_EQ(QzkAddLinkedList(given, &b), given);
        EXPECT_EQ(c.stop(), 0);
    }
    EXPECT_EQ(+list->next, nullptr);
    QzkDeleteLinkedList(list);
}

TEST_F(NoMemory, InitLeavesTheContextUntouched) {
    for (long k = 0; k < 3; ++k) {
        QzkMfs fs;
        std::memset(&fs, 0x5A, sizeof fs);
        Counting c(k);
        EXPECT_EQ(QzkMFSInit(&fs), 0) << k;
        EXPECT_EQ(c.stop(), 0) << k;
        for (size_t i = 0; i < sizeof fs; ++i)
            ASSERT_EQ(reinterpret_cast<unsigned char *>(&fs)[i], 0x5A) << k;
    }
}

TEST_F(NoMemory, AddIsAllOrNothing) {
    for (int16_t type : {int16_t(0), int16_t(1)}) {
        QzkMfs fs;
        ASSERT_EQ(QzkMFSInit(&fs), 1);
        ASSERT_EQ(QzkMFSAdd(&fs, "first", nullptr, 0, 0, 0), 1);
        const Snapshot before = snapshot(&fs);
        long k = 0;
        for (;; ++k) {
            Counting c(k);
            int16_t r = QzkMFSAdd(&fs, "entry", nullptr, 0, type, 0);
            long live = c.stop();
            if (r == 1) {
                // Entry, time record and list node for each of its 1 or 3.
                EXPECT_EQ(live, type == 1 ? 9 : 3);
                break;
            }
            EXPECT_EQ(live, 0) << "type " << type << " failing allocation " << k;
            EXPECT_TRUE(snapshot(&fs) == before) << "type " << type << " failing allocation " << k;
        }
        EXPECT_EQ(k, type == 1 ? 9 : 3);
        EXPECT_EQ(QzkMFSChangeDirectory(&fs, "entry"), type == 1 ? 1 : 0);
        Counting c(-1);
        QzkMFSClose(&fs);
        EXPECT_EQ(c.stop(), type == 1 ? -15 : -9); // every block of the tree
    }
}

} // namespace
