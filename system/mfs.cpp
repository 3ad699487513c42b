// The in-memory file tree. Every entry lives in two structures: the chain of
// the directory that holds it (linked by next) and the context's list of
// all entries (creation order), which serves deletion by id and the final
// release. Entries are packed records; their fields after the 255-byte name
// sit at odd offsets and are only ever accessed as members of the packed
// type, which the compiler reads and writes byte-safely.
#include "system/list.h"

#include <cstddef>
#include <cstring>

using namespace uipack;
using namespace uipack::sys;

namespace {

constexpr size_t P = sizeof(void *);
static_assert(offsetof(QzkMfsNode, type) == 255 && offsetof(QzkMfsNode, data) == 257 &&
                  offsetof(QzkMfsNode, time) == 257 + P &&
                  offsetof(QzkMfsNode, size) == 257 + 2 * P &&
                  offsetof(QzkMfsNode, attributes) == 261 + 2 * P &&
                  offsetof(QzkMfsNode, id) == 265 + 2 * P &&
                  offsetof(QzkMfsNode, owner) == 269 + 2 * P &&
                  offsetof(QzkMfsNode, link) == 269 + 3 * P &&
                  offsetof(QzkMfsNode, next) == 269 + 4 * P && sizeof(QzkMfsNode) == 269 + 5 * P,
              "QzkMfsNode is packed, fields in order");
static_assert(offsetof(QzkMfs, nodes) == 4 && offsetof(QzkMfs, lastId) == 4 + P &&
                  offsetof(QzkMfs, currentName) == 8 + P && offsetof(QzkMfs, current) == 4104 + P &&
                  offsetof(QzkMfs, root) == 4104 + 2 * P && sizeof(QzkMfs) == 4104 + 3 * P,
              "QzkMfs is packed, fields in order");
static_assert(P != 4 || (sizeof(QzkMfsNode) == 289 && sizeof(QzkMfs) == 4116),
              "32-bit sizes of the tree's records");
static_assert(alignof(QzkMfsNode) == 1 && alignof(QzkMfs) == 1, "byte-aligned records");

enum EntryType : int16_t { File = 0, Directory = 1 };

constexpr size_t NameSize = sizeof(QzkMfsNode::name);
constexpr size_t CurrentNameSize = sizeof(QzkMfs::currentName);

bool same(const char *a, const char *b) {
    return std::strcmp(a, b) == 0;
}

// Copies a name of our own entries (always shorter than NameSize) into
// currentName, bounded all the same.
void set_current_name(QzkMfs *ctx, const char *name) {
    size_t n = strnlen(name, NameSize - 1);
    std::memcpy(ctx->currentName, name, n);
    ctx->currentName[n] = '\0';
    static_assert(NameSize <= CurrentNameSize, "an entry name fits currentName");
}

int32_t next_id(QzkMfs *ctx) {
    // Wraps instead of overflowing when a caller has set lastId near the top.
    ctx->lastId = int32_t(uint32_t(ctx->lastId) + 1);
    return ctx->lastId;
}

// An entry with its time record and its node of the list of all entries,
// allocated together so that running out of memory leaves nothing behind.
// The entry comes zeroed and stamped with the current local time.
class Fresh {
  public:
    bool allocate() {
        entry_ = static_cast<QzkMfsNode *>(sys::allocate(sizeof(QzkMfsNode)));
        time_ = static_cast<QzkTime *>(sys::allocate(sizeof(QzkTime)));
        node_ = uipack::sys::list_node(entry_);
        if (!entry_ || !time_ || !node_) {
            release();
            return false;
        }
        memset(entry_, 0, sizeof(QzkMfsNode));
        memset(time_, 0, sizeof(QzkTime));
        current_time(time_);
        entry_->time = time_;
        return true;
    }
    // Gives back what allocate obtained; only for entries never linked in.
    void release() {
        entry_ = static_cast<QzkMfsNode *>(sys::release(entry_));
        time_ = static_cast<QzkTime *>(sys::release(time_));
        node_ = static_cast<QzkListNode *>(sys::release(node_));
    }
    QzkMfsNode *entry() const { return entry_; }
    QzkListNode *node() const { return node_; }

  private:
    QzkMfsNode *entry_ = nullptr;
    QzkTime *time_ = nullptr;
    QzkListNode *node_ = nullptr;
};

// Fills an entry allocated by Fresh; its time is already set.
void fill(QzkMfs *ctx, QzkMfsNode *e, const char *name, size_t len, EntryType type, void *data,
          int32_t size, int32_t attributes) {
    std::memcpy(e->name, name, len);
    e->name[len] = '\0';
    e->type = type;
    e->data = data;
    e->size = size;
    e->attributes = attributes;
    e->id = next_id(ctx);
}

// Removes the node whose entry has id (the first such) from list, never
// the entry itself; the list.
QzkListNode *drop_id(QzkListNode *list, int32_t id) {
    auto has_id = [id](const QzkListNode *n) {
        const auto *e = static_cast<const QzkMfsNode *>(n->item);
        return e && e->id == id;
    };
    if (!list)
        return nullptr;
    if (has_id(list))
        return list_drop_first(list);
    for (QzkListNode *prev = list; prev->next; prev = prev->next) {
        QzkListNode *n = prev->next;
        if (has_id(n)) {
            prev->next = n->next;
            release(n);
            break;
        }
    }
    return list;
}

} // namespace

extern "C" {

UIPACK_API int16_t QzkMFSInit(QzkMfs *context) {
    if (!context)
        return 0;
    Fresh root;
    if (!root.allocate())
        return 0;
    QzkMfsNode *r = root.entry();
    context->reserved = 0;
    context->lastId = 0;
    fill(context, r, "/", 1, Directory, nullptr, 0, 0);
    r->owner = r;
    set_current_name(context, "/");
    context->nodes = root.node();
    context->root = r;
    context->current = r;
    return 1;
}

UIPACK_API int16_t QzkMFSAdd(QzkMfs *context, const char *name, void *data, int32_t size,
                             int16_t type, int32_t attributes) {
    if (!context || !name || !context->current)
        return 0;
    size_t len = strnlen(name, NameSize);
    // "." and ".." are the tree's own; a directory by either name would
    // break the shape of every chain.
    if (len == 0 || len >= NameSize || same(name, ".") || same(name, ".."))
        return 0;
    QzkMfsNode *last = nullptr;
    for (QzkMfsNode *e = context->current; e; e = e->next) {
        if (same(e->name, name))
            return 0;
        last = e;
    }

    const bool directory = type == Directory;
    Fresh made[3];
    const int count = directory ? 3 : 1;
    for (int i = 0; i < count; ++i) {
        if (!made[i].allocate()) {
            for (int j = 0; j < i; ++j)
                made[j].release();
            return 0;
        }
    }
    for (int i = 0; i + 1 < count; ++i)
        made[i].node()->next = made[i + 1].node();

    QzkMfsNode *e = made[0].entry();
    if (directory) {
        QzkMfsNode *dot = made[1].entry();
        QzkMfsNode *dotdot = made[2].entry();
        fill(context, e, name, len, Directory, nullptr, 0, attributes);
        fill(context, dot, ".", 1, Directory, nullptr, 0, attributes);
        fill(context, dotdot, "..", 2, Directory, nullptr, 0, attributes);
        e->link = dot;
        dot->owner = e;
        dot->next = dotdot;
        dotdot->owner = e;
        dotdot->link = context->current;
    } else {
        fill(context, e, name, len, File, data, size, attributes);
    }
    context->nodes = uipack::sys::list_append(context->nodes, made[0].node());
    last->next = e;
    return 1;
}

UIPACK_API QzkMfsNode *QzkMFSFindFirst(QzkMfs *context) {
    return context ? context->current : nullptr;
}

UIPACK_API QzkMfsNode *QzkMFSNextFile(QzkMfsNode *entry) {
    return entry ? entry->next : nullptr;
}

UIPACK_API int16_t QzkMFSChangeDirectory(QzkMfs *context, const char *name) {
    if (!context || !name)
        return 0;
    const bool dot = same(name, "."), dotdot = same(name, "..");
    for (QzkMfsNode *e = context->current; e; e = e->next) {
        if (dot && same(e->name, ".")) {
            context->current = e;
            return 1;
        }
        if (dotdot && same(e->name, "..")) {
            QzkMfsNode *parent = e->link;
            if (!parent || !parent->owner)
                return 0;
            context->current = parent;
            set_current_name(context, parent->owner->name);
            return 1;
        }
        if (e->type == Directory && same(e->name, name)) {
            // Only the root entry is a directory without a chain of its own:
            // "/" at the root stays where it is.
            if (e->link) {
                context->current = e->link;
                set_current_name(context, e->name);
            }
            return 1;
        }
    }
    return 0;
}

UIPACK_API int16_t QzkMFSDelete(QzkMfs *context, const char *name, int16_t value) {
    (void)value;
    if (!context || !name)
        return 0;
    // An empty name would match the first file whatever its name.
    const size_t len = std::strcspn(name, "/");
    if (len == 0)
        return 0;
    QzkMfsNode *prev = nullptr;
    for (QzkMfsNode *e = context->current; e; prev = e, e = e->next) {
        if (e->type == Directory || compare_prefix(e->name, name, uint32_t(len)) != 0)
            continue;
        if (prev)
            prev->next = e->next;
        else
            context->current = e->next;
        context->nodes = drop_id(context->nodes, e->id);
        release(e->time);
        release(e);
        return 1;
    }
    return 0;
}

UIPACK_API QzkListNode *QzkMFSDeleteLinkedList(QzkListNode *list, int32_t id) {
    return drop_id(list, id);
}

UIPACK_API int16_t QzkMFSClose(QzkMfs *context) {
    if (!context)
        return 1;
    QzkListNode *n = context->nodes;
    while (n) {
        QzkListNode *next = n->next;
        if (auto *e = static_cast<QzkMfsNode *>(n->item)) {
            e->time = static_cast<QzkTime *>(release(e->time));
            e->data = release(e->data);
            e->owner = e->link = e->next = nullptr;
            release(e);
        }
        release(n);
        n = next;
    }
    context->nodes = nullptr;
    context->current = nullptr;
    context->root = nullptr;
    return 1;
}

} // extern "C"
