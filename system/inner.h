// Internal entry points of the system layer. The exported Qzk names are thin
// entries over these, and code inside the library calls these rather than
// the exports, which a host program or another loaded library may define
// too. Each has the result conventions of its export in uipack/system.h.
#pragma once

#include <uipack/system.h>

#include <cstdlib>

namespace uipack::sys {

// Files (system/file.cpp); the descriptor primitives are in
// system/descriptor.h.
int32_t get_attributes(const char *path);
int16_t is_directory(const char *path);
int32_t get_file_name(const char *path, char *out, int32_t outlen);
int32_t set_file_pointer(int32_t fd, int32_t offset, int32_t origin);
int32_t file_length(int32_t fd);
int16_t stat_path(const char *path, QzkStatRecord *record);

// Memory blocks: the C library's allocator, so a block from either pair of
// exports may be released here and the other way round. Inline, so that
// code built outside the library (the tool's package scanner) shares them.
inline void *allocate(uint32_t size) {
    return malloc(size);
}
// Releases block (null is fine); always null, for clearing the caller's
// pointer in the same statement.
inline void *release(void *block) {
    free(block);
    return nullptr;
}

// Strings (system/string.cpp).
uint32_t string_length(const char *string);
int32_t to_lower(int32_t c);
int32_t compare_prefix(const char *a, const char *b, uint32_t count);

// The local time now (system/time.cpp), taken under mLock.
void current_time(QzkTime *record);
// A file's modification time (UTC) and setting one (system/time.cpp).
int16_t file_time(const char *path, QzkTime *record);
int16_t set_file_time(const char *path, const QzkTime *record);

} // namespace uipack::sys
