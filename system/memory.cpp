// Memory blocks: the C library's allocator under both pairs of names, so
// blocks from either pair may be released by the other.
#include <uipack/system.h>

#include <cstdlib>
#include <cstring>

extern "C" {

void *QzkCreateMemory(uint32_t size) {
    return malloc(size);
}

void *QzkMalloc(uint32_t size) {
    return malloc(size);
}

void *QzkDestroyMemory(void *block) {
    free(block);
    return nullptr;
}

void *QzkMallocFree(void *block) {
    free(block);
    return nullptr;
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
