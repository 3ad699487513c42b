// File primitives: one POSIX call each, with the layer's fixed codes and
// result conventions. Offsets and sizes are 64-bit inside (32-bit ARM
// included); a result that does not fit the 32-bit interface is a failure,
// never a truncated value.
#define _FILE_OFFSET_BITS 64

#include "system/descriptor.h"
#include "system/inner.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace {

static_assert(sizeof(QzkStatRecord) == 28, "QzkStatRecord is 28 bytes");
static_assert(offsetof(QzkStatRecord, dev) == 0 && offsetof(QzkStatRecord, ino) == 4 &&
                  offsetof(QzkStatRecord, mode) == 8 && offsetof(QzkStatRecord, nlink) == 10 &&
                  offsetof(QzkStatRecord, uid) == 12 && offsetof(QzkStatRecord, gid) == 16 &&
                  offsetof(QzkStatRecord, rdev) == 20 && offsetof(QzkStatRecord, size) == 24,
              "QzkStatRecord fields in order, no gaps");
static_assert(sizeof(off_t) == 8, "64-bit file offsets");

constexpr int32_t kFailure = -1;
constexpr int16_t kStatusOk = 0;
constexpr int16_t kStatusFailed = -1;
constexpr int16_t kYes = 1;
constexpr int16_t kNo = 0;

int16_t status(int rc) {
    return rc == 0 ? kStatusOk : kStatusFailed;
}

// A 64-bit position or size as a 32-bit result: -1 when it does not fit.
int32_t narrow(int64_t v) {
    return v < 0 || v > INT32_MAX ? kFailure : int32_t(v);
}

int seek_whence(int32_t origin) {
    switch (origin) {
    case QZK_SEEK_CURRENT:
        return SEEK_CUR;
    case QZK_SEEK_BEGIN:
        return SEEK_SET;
    case QZK_SEEK_END:
        return SEEK_END;
    default:
        return -1;
    }
}

} // namespace

namespace uipack::sys {

// A path that cannot be examined gives -1: every type bit set, so it is no
// directory and no regular file for a caller that masks with 0xF000.
int32_t get_attributes(const char *path) {
    struct stat st;
    if (path == nullptr || lstat(path, &st) != 0)
        return kFailure;
    return int32_t(st.st_mode);
}

int16_t is_directory(const char *path) {
    return (get_attributes(path) & 0xF000) == 0x4000 ? kYes : kNo;
}

int32_t get_file_name(const char *path, char *out, int32_t outlen) {
    if (path == nullptr || out == nullptr || outlen <= 0)
        return kFailure;
    const int32_t room = outlen - 1;
    int32_t n = 0;
    const char *p = path;
    for (; *p != '\0' && n < room; ++p) {
        if (*p == '/')
            n = 0;
        else
            out[n++] = *p;
    }
    out[n] = '\0';
    return *p == '\0' ? n : kFailure;
}

// A position that has no 32-bit value is a failure, and a failure leaves the
// position where it was: the seek is undone. From the beginning, a 32-bit
// offset always fits, so only the other origins need the old position.
int32_t set_file_pointer(int32_t fd, int32_t offset, int32_t origin) {
    int whence = seek_whence(origin);
    if (whence < 0)
        return kFailure;
    if (whence == SEEK_SET)
        return narrow(lseek(fd, off_t(offset), SEEK_SET));
    off_t saved = lseek(fd, 0, SEEK_CUR);
    if (saved < 0)
        return kFailure;
    off_t moved = lseek(fd, off_t(offset), whence);
    if (moved < 0)
        return kFailure;
    int32_t result = narrow(moved);
    if (result == kFailure)
        lseek(fd, saved, SEEK_SET);
    return result;
}

int32_t file_length(int32_t fd) {
    off_t saved = lseek(fd, 0, SEEK_CUR);
    if (saved < 0)
        return kFailure;
    off_t end = lseek(fd, 0, SEEK_END);
    lseek(fd, saved, SEEK_SET);
    return narrow(end);
}

int16_t stat_path(const char *path, QzkStatRecord *record) {
    struct stat st;
    if (path == nullptr || record == nullptr || lstat(path, &st) != 0)
        return kNo;
    QzkStatRecord r;
    r.dev = uint32_t(st.st_dev);
    r.ino = uint32_t(st.st_ino);
    r.mode = uint16_t(st.st_mode);
    r.nlink = uint16_t(st.st_nlink);
    r.uid = uint32_t(st.st_uid);
    r.gid = uint32_t(st.st_gid);
    r.rdev = uint32_t(st.st_rdev);
    // The low 32 bits of a size of 2 GiB or more would pass for a small or
    // negative size; report such a file as -1 instead.
    r.size = narrow(int64_t(st.st_size));
    *record = r;
    return kYes;
}

} // namespace uipack::sys

using namespace uipack::sys;

extern "C" {

int32_t QzkOpenFile(const char *path, int32_t access, int32_t flag) {
    return open_file(path, access, flag);
}

int16_t QzkCloseFile(int32_t fd) {
    return close_file(fd);
}

int32_t QzkReadFile(int32_t fd, void *buffer, uint32_t size, uint32_t count) {
    return read_file(fd, buffer, size, count);
}

int32_t QzkWriteFile(int32_t fd, const void *data, uint32_t size, uint32_t count) {
    int64_t n = transfer_length(size, count);
    if (n < 0)
        return kFailure;
    ssize_t put = write(fd, data, size_t(n));
    return put < 0 ? kFailure : int32_t(put);
}

int32_t QzkSetFilePointer(int32_t fd, int32_t offset, int32_t origin) {
    return set_file_pointer(fd, offset, origin);
}

int32_t QzkGetFileLength(int32_t fd) {
    return file_length(fd);
}

int16_t QzkSetFileLength(int32_t fd, int32_t length) {
    if (length < 0)
        return kStatusFailed;
    return status(ftruncate(fd, off_t(length)));
}

int32_t QzkGetAttributes(const char *path) {
    return get_attributes(path);
}

int16_t QzkSetAttributes(const char *path, uint32_t mode) {
    if (path == nullptr)
        return kStatusFailed;
    return status(chmod(path, mode_t(mode & 0xFFFFu)));
}

int16_t QzkIsDirectory(const char *path) {
    return is_directory(path);
}

int16_t QzkStat(const char *path, QzkStatRecord *record) {
    return stat_path(path, record);
}

int32_t QzkGetFileName(const char *path, char *out, int32_t outlen) {
    return get_file_name(path, out, outlen);
}

int16_t QzkDeleteFile(const char *path) {
    return path == nullptr ? kStatusFailed : status(unlink(path));
}

int16_t QzkMakeDirectory(const char *path) {
    return path == nullptr ? kStatusFailed : status(mkdir(path, 0666));
}

int16_t QzkRemoveDirectory(const char *path) {
    return path == nullptr ? kStatusFailed : status(rmdir(path));
}

} // extern "C"
