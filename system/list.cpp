// Singly linked lists of the caller's pointers. Every walk is iterative, so
// the length of a list never costs stack.
#include "system/list.h"

#include <cstddef>

static_assert(sizeof(QzkListNode) == 2 * sizeof(void *) &&
                  offsetof(QzkListNode, next) == sizeof(void *),
              "QzkListNode is two pointers, item first");
static_assert(sizeof(void *) != 4 || sizeof(QzkListNode) == 8, "8 bytes on 32-bit hosts");

namespace uipack::sys {

QzkListNode *list_node(void *item) {
    auto *node = static_cast<QzkListNode *>(allocate(sizeof(QzkListNode)));
    if (node) {
        node->item = item;
        node->next = nullptr;
    }
    return node;
}

QzkListNode *list_append(QzkListNode *list, QzkListNode *nodes) {
    if (!list)
        return nodes;
    QzkListNode *tail = list;
    while (tail->next)
        tail = tail->next;
    tail->next = nodes;
    return list;
}

QzkListNode *list_drop_first(QzkListNode *list) {
    if (!list)
        return nullptr;
    QzkListNode *rest = list->next;
    release(list);
    return rest;
}

} // namespace uipack::sys

using namespace uipack::sys;

extern "C" {

UIPACK_API QzkListNode *QzkAddLinkedList(QzkListNode *list, void *item) {
    QzkListNode *node = list_node(item);
    // No separate failure signal exists: an unchanged list is the answer.
    return node ? list_append(list, node) : list;
}

UIPACK_API QzkListNode *QzkDeleteLinkedList(QzkListNode *list) {
    return list_drop_first(list);
}

UIPACK_API QzkListNode *QzkDeleteLinkedListRecv(QzkListNode *list) {
    if (!list)
        return nullptr;
    // The first node is never removed: a one-node list stays as it is.
    for (QzkListNode *node = list; node->next; node = node->next) {
        if (!node->next->next) {
            release(node->next);
            node->next = nullptr;
            break;
        }
    }
    return list;
}

UIPACK_API void *QzkGetLinkedListItem(QzkListNode *list) {
    return list ? list->item : nullptr;
}

UIPACK_API void *QzkGetLinkedListItemRecv(QzkListNode *list) {
    if (!list)
        return nullptr;
    while (list->next)
        list = list->next;
    return list->item;
}

} // extern "C"
