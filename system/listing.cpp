// Directory listing through the caller's QzkFindData handle. Every length
// is checked before anything is written: a directory path that does not fit
// the handle's fields gives 0, an entry that does not fit is left out, and
// nothing runs past the fields.
#include "system/inner.h"

#include <dirent.h>

#include <cstddef>
#include <cstring>

namespace {

constexpr size_t P = sizeof(void *);
static_assert(offsetof(QzkFindData, dir) == 4 && offsetof(QzkFindData, count) == 4 + P &&
                  offsetof(QzkFindData, isDirectory) == 8 + P &&
                  offsetof(QzkFindData, dirPath) == 10 + P &&
                  offsetof(QzkFindData, fullPath) == 1035 + P &&
                  offsetof(QzkFindData, name) == 2060 + P && sizeof(QzkFindData) == 2316 + P,
              "QzkFindData is packed, fields in order");
static_assert(P != 4 || sizeof(QzkFindData) == 2320, "32-bit size of QzkFindData");
static_assert(alignof(QzkFindData) == 1, "QzkFindData needs no alignment");

constexpr size_t PathSize = sizeof(QzkFindData::dirPath);
constexpr size_t NameSize = sizeof(QzkFindData::name);

DIR *stream(const QzkFindData *h) {
    return static_cast<DIR *>(h->dir);
}

// Reads entries until one fits the handle, then describes it: count, name,
// fullPath ("%s%s" of dirPath and name) and isDirectory. An entry whose full
// path does not fit is passed over (it still counts as read), so that the
// caller does not take it for the end of the directory and miss the entries
// after it. false at the end of the directory, with the fields as they were.
bool read_entry(QzkFindData *h) {
    const size_t dir_len = strnlen(h->dirPath, PathSize);
    uint32_t count = uint32_t(h->count);
    for (;;) {
        const struct dirent *d = readdir(stream(h));
        if (!d)
            return false;
        ++count;
        const size_t name_len = strnlen(d->d_name, NameSize);
        if (name_len >= NameSize || dir_len + name_len >= PathSize)
            continue;
        h->count = int32_t(count);
        std::memcpy(h->name, d->d_name, name_len + 1);
        std::memcpy(h->fullPath, h->dirPath, dir_len);
        std::memcpy(h->fullPath + dir_len, d->d_name, name_len + 1);
        h->isDirectory = uipack::sys::is_directory(h->fullPath) == 1 ? 1 : 0;
        return true;
    }
}

bool dot_or_dotdot(const char *name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

} // namespace

extern "C" {

UIPACK_API int16_t QzkFindFileList(const char *path, QzkFindData *handle) {
    if (!handle)
        return 0;
    handle->dir = nullptr;
    if (!path || !*path)
        return 0;
    const size_t len = strnlen(path, PathSize);
    const bool slash = path[len - 1] == '/';
    if (len + (slash ? 0 : 1) >= PathSize)
        return 0;
    std::memcpy(handle->dirPath, path, len);
    if (!slash)
        handle->dirPath[len] = '/';
    handle->dirPath[len + (slash ? 0 : 1)] = '\0';

    handle->dir = opendir(path);
    if (!handle->dir)
        return 0;
    handle->count = 0;
    if (!read_entry(handle))
        return 0;
    while (dot_or_dotdot(handle->name)) {
        if (!read_entry(handle))
            return 0;
    }
    return 1;
}

UIPACK_API int16_t QzkFindNextFile(QzkFindData *handle) {
    if (!handle || !handle->dir)
        return 0;
    return read_entry(handle) ? 1 : 0;
}

UIPACK_API int16_t QzkCloseFindFile(QzkFindData *handle) {
    if (!handle || !handle->dir)
        return 0;
    DIR *d = stream(handle);
    // Cleared first: the stream is gone whatever closedir reports, and a
    // second close must not touch it again.
    handle->dir = nullptr;
    return closedir(d) == 0 ? 1 : 0;
}

} // extern "C"
