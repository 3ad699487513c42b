// Replacement of a file: the one way the library writes a file that may
// already exist. How the target is written is decided once, from what the
// path names at that moment, by looking only (stat, access, readlink):
// plan() gives that decision without opening or changing anything, and
// open() takes the same decision and acts on it, so a caller that must
// treat a directly written target differently (check its input whole
// first, say) asks plan() up front. The decision:
//
//  - nothing (a missing name in an existing directory), or an existing
//    regular file in a directory that can take a new file: Method::kReplace.
//    The content goes into a new file in the target's own directory:
//    unnamed (O_TMPFILE) where the file system supports it, else under an
//    exclusive random name ".uipack-<16 hex>.tmp". commit() flushes it, gives
//    it the permission bits of the policy and then, in one rename, the
//    target's name. Until then, and on any failure, the target is untouched
//    and nothing is left behind; a process killed in between leaves nothing
//    either where O_TMPFILE works (a named temporary file can stay behind
//    elsewhere).
//  - an existing regular file that the process may write, in a directory
//    that cannot take a new file (no write or search permission on it for
//    the process): Method::kInPlace.
//    The target itself is opened, and its old content stays until it is
//    written over; commit() cuts the file at the end of the new content.
//    A caller that knows the new content's size calls reserve() before the
//    first write: the blocks are then the file's (or, where the file system
//    cannot reserve them, its free space was counted) and the file-size
//    limit was checked, so a full disk or the limit fails the call there,
//    with the target as it was. This is the one case WITHOUT crash safety:
//    a kill, or a failure that could not be foreseen (an I/O error, space
//    taken by another writer after the count), once the first byte is
//    written leaves the target partly rewritten, the new content's head
//    over the old content's rest, and abort() cannot bring the old content
//    back.
//    The same for an open file that has no name left, and for a regular
//    file reached through another process's descriptor link
//    (/proc/PID/fd/N): the caller means that open file, which must not be
//    swapped for a new one.
//  - a fifo, a character or a block device: Method::kThrough. The target is
//    opened for writing and written as a stream: no temporary file, no
//    rename, no truncation, and it cannot be seeked. A fifo with nobody
//    reading it is refused rather than waited for. abort() only closes it.
//    A regular file reached through a link to one of this process's own
//    descriptors (/dev/stdout, /dev/fd/N, /proc/self/fd/N) is written
//    through that descriptor, at its position, as a shell's redirection to
//    /dev/stdout writes: "{ echo head; unpack pkg /dev/stdout; } > f" keeps
//    the head.
//
// A symbolic link at the path (or a chain of them) is resolved once, and the
// file it leads to is the target: it is replaced in its own directory, and
// the link stays. A link that leads to a directory fails as a directory
// does; a link that leads nowhere is refused and left as it is (nothing is
// created through it).
//
// The file open() opens must be the one the decision was made on (same
// device, inode and type), else it is refused with EAGAIN. Where the system
// then refuses what the decision foresaw (a new file the directory's access
// bits allowed), open() fails rather than choose another way.
//
// An input that is the target itself (same device and inode, whatever the
// path: a hard link, /proc/self/fd/N, a bind mount): open() refuses it with
// EINVAL, before anything changes, when the target would be written in
// place or through, since the input would be overwritten while
// it is read. A replaced target is a new file, and the input keeps its
// content, so that is allowed.
//
// Refused, with open() false and nothing changed: a null or empty path, a
// path ending in '/', a directory, a missing directory, a socket, and any
// existing file that the process could not open for writing (no write
// permission, read-only file system). The one exception to that rule is a
// program file that is running (ETXTBSY): it cannot be written, but it is
// exactly what an update replaces, so it is replaced atomically (never in
// place).
//
// Permission bits (Permissions):
//  - kKeep: a new file gets 0600 less the umask; a replaced file gets the
//    old file's permission bits, and its owner and group where the process
//    may set them. When the owner cannot be kept the set-user-ID bit is
//    dropped; when the group cannot be kept the set-group-ID bit is dropped
//    and the group gets no more than others had, so no new group gains
//    access. In place and through, the file keeps whatever it has.
//  - kShared: as kKeep, but a new file gets 0666 less the umask, as a text
//    stream creates it: for files meant to be read by others (domain
//    parameters, public keys).
//  - kPrivate: the file is 0600 (never less than owner read and write, never
//    more) from its first byte to its last, whatever an old file had, and
//    keeps the old owner and group where permitted. In place the target is
//    made 0600 at open(), before its first byte is written over (a
//    refused reserve() leaves it so); a target whose bits cannot be changed
//    is refused. Through a fifo or device the bits are left alone.
//  - kGiven: the bits passed to open() (07777 mask), set at commit(); the
//    owner is the process's. For a move that keeps the source's bits.
//
// errno: after a false result errno tells why (ENOSPC, EFBIG, EACCES, EROFS,
// ENAMETOOLONG, EISDIR, ENOENT...); abort() and the destructor never change
// it. A refused dangling link gives ENOENT; a fifo without a reader ENXIO.
//
// One replacer serves one target at a time and is not shared between
// threads; replacers of different targets, or of the same target, may run
// at once (the last commit wins).
#pragma once

#include <cstdint>
#include <sys/types.h>

namespace uipack::sys {

enum class Permissions : uint8_t { kKeep, kShared, kPrivate, kGiven };

// The device and inode of an input file, for the same-file refusal.
struct FileId {
    bool known = false;
    uint64_t device = 0, inode = 0;
};
// The identity of the file open at fd; not known when fd cannot be asked.
// Leaves errno alone.
FileId file_id(int fd);

enum class Method : uint8_t {
    kNone,    // not open
    kReplace, // new file renamed over the target at commit: crash safe
    kInPlace, // the target itself, written over: not crash safe
    kThrough, // fifo or device written as a stream: no seek, no truncate
};

class FileReplacer {
  public:
    FileReplacer() = default;
    FileReplacer(const FileReplacer &) = delete;
    FileReplacer &operator=(const FileReplacer &) = delete;
    // abort() unless commit() succeeded.
    ~FileReplacer();

    // How open() would write target now, found without opening, creating or
    // changing anything: kReplace, kInPlace, kThrough, or kNone when open()
    // would refuse it (errno then tells why; EINVAL for the input itself).
    // open() can still fail where this says yes (a fifo without a reader, a
    // full disk, a target that changes in between).
    static Method plan(const char *target, const FileId *input = nullptr);
    // Prepares to write target as described above. false when it is refused
    // or the new file cannot be created; the target is then untouched.
    // given_bits is used with Permissions::kGiven only. input, when not
    // null, is the file the content is read from (see the same-file rule).
    // only, when not kNone, is the one method the caller accepts: a target
    // that would now be written another way (changed since plan() was
    // asked) is refused with EAGAIN before anything changes.
    bool open(const char *target, Permissions permissions = Permissions::kKeep,
              uint32_t given_bits = 0, const FileId *input = nullptr, Method only = Method::kNone);
    // How the target is written; kNone before open() and after commit() or
    // abort(). kReplace and kInPlace descriptors are regular files positioned
    // at 0 that may be seeked and truncated; kThrough ones may not. A
    // kReplace descriptor may also be read back (a writer that fills in
    // fields at the end); the others may be open for writing only.
    Method method() const { return method_; }
    // Descriptor to write to, -1 when not open. Writes through it count like
    // write_all(); do not close it.
    int fd() const { return fd_; }
    // Writes all n bytes (looping over short writes). false on failure, after
    // which the replacer is aborted.
    bool write_all(const void *data, uint64_t n);
    // Makes sure that n bytes of new content will fit before any is written:
    // for an in-place target, the file-size limit (EFBIG, and no SIGXFSZ)
    // and the disk (blocks reserved for the file without changing its
    // visible content or size, or where that is not supported, the free
    // space counted: ENOSPC, EDQUOT). Call it before the first write. false
    // on failure, after which the replacer is aborted and the target is as
    // it was. A replaced target, whose new file is only renamed once
    // complete, and a fifo or device are not checked: true.
    bool reserve(uint64_t n);
    // Asks the kernel to start writing back length bytes from offset, so that
    // the flush in commit() has less left to wait for. Only a hint.
    void start_writeback(uint64_t offset, uint64_t length);
    // Flushes what was written to the disk, as commit() does first: a caller
    // that stages several files may flush each before committing any, so
    // that the disk refuses data before a target is replaced. A fifo or
    // device that has nothing to flush gives true. false on failure; the
    // replacer stays open.
    bool flush();
    // Sets the permission bits (kReplace) or cuts the file at the
    // descriptor's position (kInPlace: the end of the content, which an
    // in-place writer writes in order), flushes, closes and (kReplace)
    // renames over the target. false on failure, after which nothing of the new file
    // remains and a kReplace target is untouched.
    bool commit();
    // Closes, and for kReplace removes the new file (also done by the
    // destructor). A kInPlace target stays as far as it was written over,
    // its old length kept.
    void abort();

  private:
    bool open_new(const char *path);
    mode_t creation_bits() const;
    bool write_in_place();
    bool set_bits();
    bool give_name();

    int fd_ = -1;
    Method method_ = Method::kNone;
    Permissions permissions_ = Permissions::kKeep;
    bool unnamed_ = false;  // fd_ is an O_TMPFILE file, no name yet
    bool had_old_ = false;  // old_* describe the file being replaced
    uint32_t old_mode_ = 0; // bits for kKeep/kGiven
    uint32_t old_uid_ = 0;
    uint32_t old_gid_ = 0;
    int old_fd_ = -1;        // the old file open for writing, for in place
    char *temp_ = nullptr;   // named temporary file (heap)
    char *target_ = nullptr; // the resolved target path (heap)
};

// Replaces target with exactly the n bytes at data, as above (input as for
// open()), reserving the room first. 1 or 0.
int16_t replace_file(const char *target, const void *data, uint64_t n,
                     Permissions permissions = Permissions::kKeep, const FileId *input = nullptr);

} // namespace uipack::sys
