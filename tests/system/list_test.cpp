// Linked lists: queue and stack order, the empty list, and lists far longer
// than a recursive walk could take.
#include <uipack/system.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<void *> items_of(QzkListNode *list) {
    std::vector<void *> out;
    for (; list; list = list->next)
        out.push_back(list->item);
    return out;
}

void release(QzkListNode *list) {
    while (list)
        list = QzkDeleteLinkedList(list);
}

TEST(List, AppendsAtTheTailAndReadsBothEnds) {
    int a = 1, b = 2, c = 3;
    QzkListNode *list = nullptr;
    list = QzkAddLinkedList(list, &a);
    QzkListNode *first = list;
    list = QzkAddLinkedList(list, &b);
    list = QzkAddLinkedList(list, &c);
    EXPECT_EQ(list, first);
    EXPECT_EQ(items_of(list), (std::vector<void *>{&a, &b, &c}));
    EXPECT_EQ(QzkGetLinkedListItem(list), &a);
    EXPECT_EQ(QzkGetLinkedListItemRecv(list), &c);

    QzkListNode *second = list->next;
    EXPECT_EQ(QzkDeleteLinkedListRecv(list), first);
    EXPECT_EQ(items_of(list), (std::vector<void *>{&a, &b}));
    list = QzkDeleteLinkedList(list);
    EXPECT_EQ(list, second);
    EXPECT_EQ(items_of(list), (std::vector<void *>{&b}));

    // A one-node list keeps its node under the tail removal.
    EXPECT_EQ(QzkDeleteLinkedListRecv(list), second);
    EXPECT_EQ(items_of(list), (std::vector<void *>{&b}));
    EXPECT_EQ(QzkDeleteLinkedList(list), nullptr);
    // The items themselves are never touched.
    EXPECT_EQ(a + b + c, 6);
}

TEST(List, EmptyListIsAcceptedEverywhere) {
    EXPECT_EQ(QzkDeleteLinkedList(nullptr), nullptr);
    EXPECT_EQ(QzkDeleteLinkedListRecv(nullptr), nullptr);
    EXPECT_EQ(QzkGetLinkedListItem(nullptr), nullptr);
    EXPECT_EQ(QzkGetLinkedListItemRecv(nullptr), nullptr);
    QzkListNode *list = QzkAddLinkedList(nullptr, nullptr);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(+list->next, nullptr);
    EXPECT_EQ(QzkGetLinkedListItem(list), nullptr);
    release(list);
}

TEST(List, LongListsCostNoStack) {
    // Two million nodes: a walk of one frame per node would need far more
    // than the 8 MiB of a main thread's stack.
    constexpr size_t n = 2000000;
    static int marker;
    QzkListNode *head = QzkAddLinkedList(nullptr, &marker);
    QzkListNode *tail = head;
    for (size_t i = 1; i < n; ++i) {
        auto *node = static_cast<QzkListNode *>(QzkCreateMemory(sizeof(QzkListNode)));
        ASSERT_NE(node, nullptr);
        node->item = nullptr;
        node->next = nullptr;
        tail->next = node;
        tail = node;
    }
    int last = 0;
    EXPECT_EQ(QzkAddLinkedList(head, &last), head);
    EXPECT_EQ(QzkGetLinkedListItemRecv(head), &last);
    EXPECT_EQ(QzkDeleteLinkedListRecv(head), head);
    EXPECT_EQ(QzkGetLinkedListItemRecv(head), nullptr);
    EXPECT_EQ(+tail->next, nullptr);
    release(head);
}

} // namespace
