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

#include <pthread.h>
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
 * copy is complete and flushed; on failure target is untouched. An existing
 * target in a directory that takes no new file is written in place: its
 * room is reserved first, so a full disk or the file-size limit (ENOSPC,
 * EFBIG) leaves it as it was, but a kill or an I/O error part way leaves it
 * partly rewritten. A new target gets mode 0600 less the umask, an
 * existing one keeps its permission bits (and owner and group where the
 * process may set them). A target that is a directory fails; a symbolic link
 * at the target is followed and the file it leads to replaced; a fifo or
 * device is written through. A target that is the source itself (same
 * device and inode, by any path: a hard link, /proc/PID/fd/N, a bind mount)
 * and would be written in place or through is refused with errno EINVAL
 * before anything changes; replaced by rename, it gets the source's own
 * content. 1 or 0. */
UIPACK_API int16_t QzkCopyFile(const char *source, const char *target);
/* Renames source to target; across file systems a regular file is copied
 * as above (its permission bits kept, the same-file rule applied) and source
 * then removed; a refused copy leaves source in place. 1 or 0. */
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

/* ---- Time and file times ---------------------------------------------- */

#pragma pack(push, 1)
/* Broken-down time, 28 bytes, no gaps. Every field is a 32-bit signed
 * little-endian value (the native order on every supported host); the
 * functions read and write the record byte by byte, so it needs no
 * alignment. No day-of-year, daylight-saving or time-zone field. */
typedef struct QzkTime {
    int32_t second;  /* 0 to 60 */
    int32_t minute;  /* 0 to 59 */
    int32_t hour;    /* 0 to 23 */
    int32_t day;     /* day of the month, 1 to 31 */
    int32_t month;   /* 1 to 12, January = 1 */
    int32_t year;    /* full year, e.g. 2004 */
    int32_t weekday; /* days since Sunday, 0 to 6 */
} QzkTime;
#pragma pack(pop)

/* Process-wide lock (statically initialised) held by QzkGetCurrentTime while
 * it converts the current time to local time. Never held together with any
 * other lock of the library. */
UIPACK_API extern pthread_mutex_t mLock;

/* Fills record with the current local time; leaves it untouched when the
 * time cannot be read or converted, or record is null. Safe from several
 * threads at once. */
UIPACK_API void QzkGetCurrentTime(QzkTime *record);
/* Fills record with the modification time of path (a final symbolic link is
 * not followed) in UTC, not local time. 1, or 0 with record untouched. */
UIPACK_API int16_t QzkGetFileTime(const char *path, QzkTime *record);
/* Sets the access and modification times of path (a final link is followed)
 * to record read as local standard time (no daylight saving; out-of-range
 * fields are normalised, weekday is ignored). 1, or 0 with the file
 * unchanged when the time cannot be represented or the platform refuses. A
 * time read by QzkGetFileTime (UTC) and written back moves by the local
 * offset from UTC. */
UIPACK_API int16_t QzkSetFileTime(const char *path, const QzkTime *record);

/* ---- Linked lists ----------------------------------------------------- */

#pragma pack(push, 1)
/* A singly linked list of the caller's pointers; a list is a pointer to its
 * first node, the empty list is null. The list owns its nodes (from
 * QzkCreateMemory), never the items. Callers store every result back as the
 * list: list = QzkAddLinkedList(list, item). No locking: a list belongs to
 * one thread at a time. */
typedef struct QzkListNode {
    void *item;
    struct QzkListNode *next; /* null at the tail */
} QzkListNode;
#pragma pack(pop)

/* Appends item at the tail; the first node (a new one when list is null).
 * When no node can be allocated the list comes back unchanged (null for an
 * empty list). The walk is iterative: long lists cost no stack. */
UIPACK_API QzkListNode *QzkAddLinkedList(QzkListNode *list, void *item);
/* Releases the first node; the new first node, or null. */
UIPACK_API QzkListNode *QzkDeleteLinkedList(QzkListNode *list);
/* Releases the last node unless it is also the first; the first node. */
UIPACK_API QzkListNode *QzkDeleteLinkedListRecv(QzkListNode *list);
/* Item of the first node, or null for the empty list. */
UIPACK_API void *QzkGetLinkedListItem(QzkListNode *list);
/* Item of the last node, or null for the empty list. */
UIPACK_API void *QzkGetLinkedListItemRecv(QzkListNode *list);

/* ---- In-memory file tree ---------------------------------------------- */

#pragma pack(push, 1)
/* One entry, no gaps (289 bytes with 32-bit pointers): every field after the
 * name lies at an odd offset, so the tree accesses them byte by byte. */
typedef struct QzkMfsNode {
    char name[255];           /* NUL-terminated, at most 254 characters */
    int16_t type;             /* 1 directory, 0 file */
    void *data;               /* a file's data block (tree-owned); null for directories */
    QzkTime *time;            /* creation time, local */
    int32_t size;             /* the caller's size value; 0 for directories */
    int32_t attributes;       /* the caller's value, not interpreted */
    int32_t id;               /* 1 for the root, then 2, 3, ... in creation order */
    struct QzkMfsNode *owner; /* root: itself; "." and "..": their directory; else null */
    struct QzkMfsNode *link;  /* directory: its "."; "..": the parent's chain; else null */
    struct QzkMfsNode *next;  /* next entry of the same directory, null at the end */
} QzkMfsNode;

/* The tree's context, caller-allocated, no gaps (4116 bytes with 32-bit
 * pointers). */
typedef struct QzkMfs {
    uint32_t reserved;      /* 0 after QzkMFSInit, otherwise unused */
    QzkListNode *nodes;     /* every entry, in creation order */
    int32_t lastId;         /* id of the most recent entry */
    char currentName[4096]; /* "/" at the root, else the directory's own name */
    QzkMfsNode *current;    /* first entry of the current directory's chain */
    QzkMfsNode *root;
} QzkMfs;
#pragma pack(pop)

/* A small file system held in memory, for small numbers of entries (every
 * lookup walks a chain). A directory's chain starts with the root entry "/"
 * at the root and with "." and ".." elsewhere; new entries go at its end.
 * The tree owns every entry, its time record and every file's data block
 * (released by QzkMFSClose with QzkDestroyMemory). Names are single
 * components, matched case-sensitively. A context belongs to one thread at a
 * time; only the time stamping takes mLock. After QzkMFSClose the context
 * answers 0 or null until QzkMFSInit makes it usable again. */

/* Starts an empty tree whose only entry is the root "/" (id 1), current.
 * 1, or 0 with the context untouched when memory runs out. The context's
 * former contents are not read: close an open tree first. */
UIPACK_API int16_t QzkMFSInit(QzkMfs *context);
/* Adds name to the current directory: a directory when type is 1 (with its
 * "." and ".." entries, three ids), else a file holding data, whose ownership
 * passes to the tree. 0, with the tree and the data unchanged, when the name
 * exists, is empty, ".", "..", 255 characters or longer, or memory runs out;
 * else 1. */
UIPACK_API int16_t QzkMFSAdd(QzkMfs *context, const char *name, void *data, int32_t size,
                             int16_t type, int32_t attributes);
/* First entry of the current directory's chain (null for a closed context). */
UIPACK_API QzkMfsNode *QzkMFSFindFirst(QzkMfs *context);
/* The entry after entry in its chain, or null at the end. */
UIPACK_API QzkMfsNode *QzkMFSNextFile(QzkMfsNode *entry);
/* Moves one level: into the directory name, up with "..", nowhere with "."
 * (and with "/" at the root). 1, or 0 with nothing changed when there is no
 * such directory (files are passed over; "." and ".." at the root give 0). */
UIPACK_API int16_t QzkMFSChangeDirectory(QzkMfs *context, const char *name);
/* Deletes the first file of the current directory whose name begins with
 * name up to its first '/' (so "ab" deletes "abc" when that comes first).
 * The entry's data block is not released: the caller may free it. value is
 * not used. 1, or 0 when no file matches or name is empty. Directories are
 * never deleted. */
UIPACK_API int16_t QzkMFSDelete(QzkMfs *context, const char *name, int16_t value);
/* Releases the list node whose entry has this id (not the entry); the
 * list's new first node, the list unchanged when no entry has it. */
UIPACK_API QzkListNode *QzkMFSDeleteLinkedList(QzkListNode *list, int32_t id);
/* Releases every entry, time record, data block and list node; always 1.
 * Closing twice is harmless. lastId and currentName keep their values. */
UIPACK_API int16_t QzkMFSClose(QzkMfs *context);

/* ---- Directory listing and temporary paths ---------------------------- */

#define QZK_FIND_PATH_SIZE 1025
#define QZK_FIND_NAME_SIZE 256

#pragma pack(push, 1)
/* Listing handle, caller-allocated, no gaps. */
typedef struct QzkFindData {
    uint32_t reserved;                 /* never set or read */
    void *dir;                         /* the open DIR stream; null when not open */
    int32_t count;                     /* ordinal of the current entry, skipped ones included */
    int16_t isDirectory;               /* 1 when the entry is a directory (a link is not) */
    char dirPath[QZK_FIND_PATH_SIZE];  /* the directory, ending with '/' */
    char fullPath[QZK_FIND_PATH_SIZE]; /* dirPath followed by name */
    char name[QZK_FIND_NAME_SIZE];     /* the entry's name */
} QzkFindData;
#pragma pack(pop)

/* Opens path as a directory and reads its first entry other than the
 * leading "." and "..": 1, or 0. dirPath is filled before opening; dir is
 * null unless the stream was opened, in which case QzkCloseFindFile must
 * follow whatever the result. 0 with dir null for a null or empty path, or
 * one too long for dirPath; an entry whose full path would not fit
 * fullPath also gives 0. Nothing is written past the fields. */
UIPACK_API int16_t QzkFindFileList(const char *path, QzkFindData *handle);
/* Reads the next entry (in the platform's order, "." and ".." included):
 * 1, or 0 at the end with the fields still describing the last entry. */
UIPACK_API int16_t QzkFindNextFile(QzkFindData *handle);
/* Closes the stream and sets dir to null: 1, or 0 when dir is null or the
 * close fails. */
UIPACK_API int16_t QzkCloseFindFile(QzkFindData *handle);
/* Builds in out (outlen bytes) the path of a temporary file beside path:
 * path's text up to its last '/', a '/', then the decimal time, process id,
 * a per-process counter and number, and ".tmp" (no directory part when path
 * has no '/'; "/" when its only '/' is the first character). Builds the name
 * only: the file is neither created nor tested. Safe from several threads.
 * 1, or 0 when an argument is null, outlen is too small or the time cannot
 * be read. */
UIPACK_API int16_t QzkGetPathTempFile(const char *path, int32_t number, char *out, int32_t outlen);

/* ---- Numbers, characters and console output --------------------------- */

#if defined(__GNUC__)
#define UIPACK_PRINTF_LIKE(f, a) __attribute__((format(printf, f, a)))
#else
#define UIPACK_PRINTF_LIKE(f, a)
#endif

/* The next byte of standard input (0 to 255), or -1 at end or on error. */
UIPACK_API int16_t QzkGetChar(void);
/* Formats into a 512-byte buffer and prints it on standard output; longer
 * text is cut to 511 characters. The count printed, or -1 on error. */
UIPACK_API int16_t QzkPrintf(const char *format, ...) UIPACK_PRINTF_LIKE(1, 2);
/* Formats into buffer with no length limit: the caller provides room for the
 * whole text and its NUL. The number of characters written (at most
 * INT16_MAX is reported), or -1 on error. */
UIPACK_API int16_t QzkSPrintf(char *buffer, const char *format, ...) UIPACK_PRINTF_LIKE(2, 3);
/* The digits of s in base 2 to 16 after an optional '+' or '-', up to the
 * first character that is not a digit of the base, as a double (no
 * overflow test; "-0" gives -0.0). 0.0 for a null s or a base outside
 * 2..16. */
UIPACK_API double QZStr2NumA(const char *s, int32_t base);
/* '1'-'9' give 1-9, 'A'-'F' and 'a'-'f' give 10-15, anything else 0. */
UIPACK_API int32_t QZHexChar2Num(char c);
/* 1 when c is a digit of base (2 to 16, letters in either case), else 0. */
UIPACK_API int32_t QZIsNumeralChar(char c, int32_t base);

UIPACK_END_DECLS

#endif
