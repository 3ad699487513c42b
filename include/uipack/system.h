/* uipack: portable system layer.
 *
 * Thin wrappers over POSIX and the C library with fixed argument and result
 * conventions, plus a few data structures of the library's own.
 *
 * Results, fixed per function:
 *   - platform status (int16_t): 0 success, -1 failure;
 *   - truth value (int16_t): 1 yes or success, 0 no or failure;
 *   - count, offset or descriptor (int32_t): -1 failure.
 * No function reports errno and none prints, except the console functions.
 *
 * Records of this layer have no gaps between their fields (they are packed)
 * and keep the same layout on every host.
 *
 * Concurrency: the layer keeps no shared state beyond what each section
 * states; a descriptor must not be used by two threads at once. */
#ifndef UIPACK_SYSTEM_H
#define UIPACK_SYSTEM_H

#include <stdint.h>
#include <uipack/export.h>

UIPACK_BEGIN_DECLS

/* ---- Files ------------------------------------------------------------ */

/* Access codes for QzkOpenFile. */
#define QZK_OPEN_READ 0
#define QZK_OPEN_WRITE 1
#define QZK_OPEN_READWRITE 2
/* Creation flag: open for writing only, create with mode 0600 (less the
 * umask) or empty an existing file. */
#define QZK_OPEN_CREATE 0x40

/* Seek origins for QzkSetFilePointer. */
#define QZK_SEEK_CURRENT 1
#define QZK_SEEK_BEGIN 2
#define QZK_SEEK_END 4

#pragma pack(push, 1)
/* Filled by QzkStat; 28 bytes, fields in this order, no gaps. */
typedef struct QzkStatRecord {
    uint32_t dev;   /* low 32 bits of the device */
    uint32_t ino;   /* low 32 bits of the inode number */
    uint16_t mode;  /* POSIX st_mode: type mask 0xF000, dir 0x4000, file 0x8000 */
    uint16_t nlink; /* low 16 bits of the link count */
    uint32_t uid;
    uint32_t gid;
    uint32_t rdev; /* low 32 bits of a special file's device number */
    int32_t size;  /* low 32 bits of the size in bytes */
} QzkStatRecord;
#pragma pack(pop)

/* Opens path. With flag QZK_OPEN_CREATE the file is opened write-only
 * whatever the access code, created with mode 0600 if missing and emptied if
 * present; with flag 0 it must exist and is opened with the access code.
 * Other access codes or flags give -1. The descriptor is close-on-exec.
 * Returns the descriptor, or -1. */
UIPACK_API int32_t QzkOpenFile(const char *path, int32_t access, int32_t flag);
/* 1 when close succeeded, else 0. */
UIPACK_API int16_t QzkCloseFile(int32_t fd);
/* One read of size * count bytes; the byte count read (0 at end of file) or
 * -1 (also when size * count exceeds INT32_MAX). Never loops: a short read
 * reports its own count. */
UIPACK_API int32_t QzkReadFile(int32_t fd, void *buffer, uint32_t size, uint32_t count);
/* One write of size * count bytes; the byte count written, or -1 (also when
 * size * count exceeds INT32_MAX). Never loops. */
UIPACK_API int32_t QzkWriteFile(int32_t fd, const void *data, uint32_t size, uint32_t count);
/* Seeks by offset from a QZK_SEEK_ origin; the new position from the
 * beginning, or -1 (also when it does not fit in 32 bits). */
UIPACK_API int32_t QzkSetFilePointer(int32_t fd, int32_t offset, int32_t origin);
/* The file's length, or -1 (also for 2 GiB or more); the position is left
 * where it was. */
UIPACK_API int32_t QzkGetFileLength(int32_t fd);
/* Truncates or extends the file to length bytes; status (-1 for a negative
 * length). */
UIPACK_API int16_t QzkSetFileLength(int32_t fd, int32_t length);
/* The whole mode word of path (a final symbolic link is not followed), or -1
 * when the path cannot be examined (missing, no permission, null). -1 has
 * every type bit set, so a caller masking with 0xF000 sees neither a
 * directory nor a regular file. */
UIPACK_API int32_t QzkGetAttributes(const char *path);
/* chmod with the low 16 bits of mode; status. */
UIPACK_API int16_t QzkSetAttributes(const char *path, uint32_t mode);
/* 1 when path itself is a directory (a link to one is not), else 0; also 0
 * for a path that cannot be examined. */
UIPACK_API int16_t QzkIsDirectory(const char *path);
/* Fills record from lstat(path): 1, or 0 (record untouched) when an argument
 * is null or the path cannot be examined. size is -1 for a file of 2 GiB or
 * more, which has no 32-bit size. */
UIPACK_API int16_t QzkStat(const char *path, QzkStatRecord *record);
/* Stores the text after the last '/' of path, terminated, in out (outlen
 * bytes) and returns its length. Returns -1 for a null argument or an outlen
 * of 0 or less (out untouched), and -1 when any component reaches outlen - 1
 * characters before the path ends (out then holds its first outlen - 1
 * characters, terminated). */
UIPACK_API int32_t QzkGetFileName(const char *path, char *out, int32_t outlen);
UIPACK_API int16_t QzkDeleteFile(const char *path); /* unlink; status */
/* mkdir with mode 0666 less the umask: no search bits, so only a privileged
 * process can reach files inside until the host adds them; status. */
UIPACK_API int16_t QzkMakeDirectory(const char *path);
UIPACK_API int16_t QzkRemoveDirectory(const char *path); /* rmdir; status */
/* Copies the regular file source to target, replacing target only once the
 * copy is complete and flushed (mode 0600 less the umask); on failure target
 * is untouched. A target that is a directory fails; a symbolic link at the
 * target is replaced, not written through. 1 or 0. */
UIPACK_API int16_t QzkCopyFile(const char *source, const char *target);
/* Renames source to target; across file systems a regular file is copied
 * as above (its permission bits kept) and source then removed. 1 or 0. */
UIPACK_API int16_t QzkMoveFile(const char *source, const char *target);

/* ---- Memory ----------------------------------------------------------- */

/* Both pairs use the C library's allocator and may be mixed. The release
 * functions accept null and always return null. */
UIPACK_API void *QzkCreateMemory(uint32_t size);
UIPACK_API void *QzkMalloc(uint32_t size);
UIPACK_API void *QzkDestroyMemory(void *block);
UIPACK_API void *QzkMallocFree(void *block);
/* memset with the low 8 bits of value; returns destination. */
UIPACK_API void *QzkSetMemory(void *destination, int32_t value, uint32_t count);
/* memcpy (no overlap); returns destination. */
UIPACK_API void *QzkCopyMemory(void *destination, const void *source, uint32_t count);
/* Copies count bytes of the heap block source to destination, then releases
 * source. */
UIPACK_API void QzkMoveMemory(void *destination, void *source, uint32_t count);

/* ---- Strings and characters (8-bit, NUL-terminated, "C" locale) ------- */

UIPACK_API char *QzkStrcat(char *destination, const char *source);
/* First occurrence of the low 8 bits of c (0 finds the terminator), or null. */
UIPACK_API char *QzkStrchr(const char *string, int16_t c);
UIPACK_API int32_t QzkStrcmp(const char *a, const char *b);
UIPACK_API char *QzkStrcpy(char *destination, const char *source);
UIPACK_API uint32_t QzkStrlen(const char *string);
UIPACK_API char *QzkStrstr(const char *string, const char *substring);
/* ASCII case mapping; every other value, negative ones included, is
 * returned unchanged. */
UIPACK_API int32_t QzkToupper(int32_t c);
UIPACK_API int32_t QzkTolower(int32_t c);
/* Compares at most count characters; letter case is significant. */
UIPACK_API int32_t QzkStrnicmp(const char *a, const char *b, uint32_t count);
/* strncpy: no terminator when source has count or more characters. */
UIPACK_API char *QzkStrncpy(char *destination, const char *source, uint32_t count);
/* Lowers A-Z in place; returns string. */
UIPACK_API char *QzkStrlwr(char *string);

/* @@ further sections of the system layer follow here @@ */

UIPACK_END_DECLS

#endif
