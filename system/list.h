// Internal entry points of the linked lists, shared with the file tree.
#pragma once

#include "system/inner.h"

namespace uipack::sys {

// Appends the chain that starts at nodes (already linked, its last node's
// next null) at the tail of list; returns the list's first node. Cannot
// fail, so a caller that allocated its nodes up front links them all or
// nothing.
QzkListNode *list_append(QzkListNode *list, QzkListNode *nodes);

// A fresh node holding item, next null; null when memory runs out.
QzkListNode *list_node(void *item);

// Releases the first node of list (null is fine), never its item; the rest
// of the list.
QzkListNode *list_drop_first(QzkListNode *list);

} // namespace uipack::sys
