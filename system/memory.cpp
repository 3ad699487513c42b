// Memory blocks: the C library's allocator under both pairs of names, so
// blocks from either pair may be released by the other.
#include "system/inner.h"

#include <cstdlib>
#include <cstring>

using namespace uipack::sys;

extern "C" {

void *QzkCreateMemory(uint32_t size) {
    return allocate(size);
}

void *QzkMalloc(uint32_t size) {
    return allocate(size);
}

void *QzkDestroyMemory(void *block) {
    return release(block);
}

void *QzkMallocFree(void *block) {
    return release(block);
}

void *QzkSetMemory(void *destination, int32_t value, uint32_t count) {
    return memset(destination, value & 0xFF, count);
}

void *QzkCopyMemory(void *destination, const void *source, uint32_t count) {
    return memcpy(destination, source, count);
}

void QzkMoveMemory(void *destination, void *source, uint32_t count) {
    memcpy(destination, source, count);
    free(source);
}

} // extern "C"
