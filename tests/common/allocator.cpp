/*
 * Replaces malloc, calloc, realloc and free in the test program, so that a test can make a chosen
 * allocation fail and find blocks that were freed without being zeroed. Creating a Watch resets
 * the counters and starts recording; stop() ends it and returns allocations minus frees. In
 * between, the allocating hooks ask refuse() first, and note() and forget() keep the table, while
 * glibc's __libc_ functions do the real work. The state is plain globals without a lock, so a
 * watch suits code on one thread. Under the address or thread sanitizer the hooks are left out.
 */
#include "common/allocator.h"

#include <stdio.h>
#include <stdlib.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define WATCHING_ALLOCATOR 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define WATCHING_ALLOCATOR 0
#endif
#endif
#ifndef WATCHING_ALLOCATOR
#define WATCHING_ALLOCATOR 1
#endif

namespace uipack_test::allocator {
namespace {

struct Block {
    void *p;
    size_t n;
};
// Nothing here may allocate: the table is fixed, and a watch that outgrows
// it stops the program rather than count wrongly.
Block blocks[1024];
int nblocks = 0;
long net_count = 0, dirty = 0;
long fail_in = -1; // allocations left before one fails; -1: never
bool watching = false;

bool refuse() {
    if (!watching || fail_in < 0)
        return false;
    // With fail_at 2 two requests pass and the third fails; the counter then stands at -1, so just
    // one request fails in a watch.
    return fail_in-- == 0;
}

void note(void *p, size_t n) {
    if (p == nullptr || !watching)
        return;
    if (nblocks == int(sizeof blocks / sizeof blocks[0])) {
        fputs("test allocator: too many live blocks in one watch\n", stderr);
        abort();
    }
    blocks[nblocks++] = {p, n};
    ++net_count;
}

// Forgets a recorded block; with check, counts it when it is not all zeros.
void forget(void *p, bool check) {
    if (p == nullptr || !watching)
        return;
    // Blocks from before the watch count here too, so the net can fall below zero although the
    // table never held them.
    --net_count;
    for (int i = 0; i < nblocks; ++i) {
        if (blocks[i].p != p)
            continue;
        const unsigned char *b = static_cast<const unsigned char *>(p);
        for (size_t k = 0; check && k < blocks[i].n; ++k)
            if (b[k] != 0) {
                ++dirty;
                break;
            }
        blocks[i] = blocks[--nblocks];
        return;
    }
}

} // namespace

bool available() {
    return WATCHING_ALLOCATOR;
}

Watch::Watch(long fail_at) {
    nblocks = 0;
    net_count = 0;
    dirty = 0;
    fail_in = fail_at;
    watching = true;
}

long Watch::stop() {
    watching = false;
    fail_in = -1;
    return net_count;
}

long net() {
    return net_count;
}
long live() {
    return nblocks;
}
long dirty_frees() {
    return dirty;
}

} // namespace uipack_test::allocator

#if WATCHING_ALLOCATOR
using namespace uipack_test::allocator;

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
    if (refuse())
        return nullptr;
    void *q = __libc_realloc(p, n);
    if (q != nullptr) {
        // __libc_realloc has already released the old block, so its bytes must not be read.
        forget(p, false);
        note(q, n);
    }
    return q;
}
void free(void *p) {
    forget(p, true);
    __libc_free(p);
}
}
#endif
