// Running out of memory part-way: the lists and the file tree either do the
// whole operation or leave everything as it was, leaking nothing.
//
// The C library's allocator is replaced in this program by the watching one
// of the test support (common/allocator.h); a watch's count is allocations
// minus frees.
#include "common/allocator.h"

#include <uipack/system.h>

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using uipack_test::allocator::Watch;

class NoMemory : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!uipack_test::allocator::available())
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
        Watch c(0);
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
        Watch c(k);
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
            Watch c(k);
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
        Watch c(-1);
        QzkMFSClose(&fs);
        EXPECT_EQ(c.stop(), type == 1 ? -15 : -9); // every block of the tree
    }
}

} // namespace
