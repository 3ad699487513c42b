// File primitives: open modes, transfers, seeks, attributes, the stat record,
// last-component extraction, and copying and moving whole files.
#define _FILE_OFFSET_BITS 64 // the sparse 3 GiB file on 32-bit hosts too

#include <uipack/package.h>
#include <uipack/system.h>

#include "common/tempdir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

using uipack_test::Bytes;
using uipack_test::exists;
using uipack_test::list_dir;
using uipack_test::pseudo_random;
using uipack_test::read_file;

// Helpers for tests that compare modes and need descriptors on files of a known size.
class File : public uipack_test::TempDir {
  protected:
    // Permission bits that a file created with mode `bits` gets here.
    static mode_t created(mode_t bits) {
        // The mask can only be read by setting another one, so it is set to 0 and put back at
        // once. With a mask of 022, created(0666) is 0644.
        mode_t mask = umask(0);
        umask(mask);
        return bits & ~mask;
    }
    static mode_t mode_of(const std::string &p) {
        struct stat st;
        // lstat reports a symbolic link as a link, which the copy test relies on to see that the
        // link was not replaced.
        EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
        return st.st_mode;
    }
    // An open descriptor on a file of `size` bytes.
    int32_t open_sized(const std::string &name, size_t size) {
        // The descriptor is read-only, and the test that asked for it has to close it.
        std::string p = write(name, Bytes(size, 'x'));
        int32_t fd = QzkOpenFile(p.c_str(), QZK_OPEN_READ, 0);
        EXPECT_GE(fd, 0);
        return fd;
    }
};

TEST_F(File, CreateMakesA0600FileAndEmptiesAnExistingOne) {
    std::string fresh = path("fresh");
    int32_t fd = QzkOpenFile(fresh.c_str(), QZK_OPEN_WRITE, QZK_OPEN_CREATE);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(QzkCloseFile(fd), 1);
    EXPECT_EQ(mode_of(fresh), S_IFREG | created(0600));

    // The access code is ignored with the creation flag: write-only, emptied.
    std::string old = write("old", Bytes(1000, 'o'));
    // Read access is asked for, yet the write succeeds and the read fails. The final content is
    // three bytes, so the 1000 old ones went when the file was opened.
    fd = QzkOpenFile(old.c_str(), QZK_OPEN_READ, QZK_OPEN_CREATE);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(QzkWriteFile(fd, "abc", 1, 3), 3);
    char c;
    EXPECT_EQ(QzkReadFile(fd, &c, 1, 1), -1);
    EXPECT_EQ(QzkCloseFile(fd), 1);
    EXPECT_EQ(read_file(old), Bytes({'a', 'b', 'c'}));
    // The descriptor does not survive an exec.
    fd = QzkOpenFile(old.c_str(), QZK_OPEN_READ, 0);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    QzkCloseFile(fd);
}

TEST_F(File, OpenFailures) {
    std::string f = write("f", "data");
    struct Case {
        const char *path;
        int32_t access, flag;
    } cases[] = {
        {"missing", QZK_OPEN_READ, 0},
        {"missing", QZK_OPEN_READWRITE, 0},
        {"f", 3, 0},
        {"f", -1, 0},
        {"f", QZK_OPEN_READ, 1},
        {"f", QZK_OPEN_READ, QZK_OPEN_CREATE | 1},
        {"no/such/dir", QZK_OPEN_WRITE, QZK_OPEN_CREATE},
    };
    // Access codes 3 and -1 are unknown, and so is flag bit 1, which is refused even together with
    // the creation flag. Creation does not make missing parent directories.
    for (const Case &c : cases)
        EXPECT_EQ(QzkOpenFile(path(c.path).c_str(), c.access, c.flag), -1) << c.path;
    EXPECT_EQ(QzkOpenFile(nullptr, QZK_OPEN_READ, 0), -1);
    // Closing answers 1 for success and 0 for failure, unlike the calls that use -1.
    EXPECT_EQ(QzkCloseFile(-1), 0);
    // Opening for reading and writing without the creation flag must not leave a new file behind.
    EXPECT_FALSE(exists(path("missing")));
}

// A named pipe with nobody at the other end never blocks the caller: a read
// open succeeds at once (reads then see end of file, and its length is -1),
// a write open fails; so packing from or reading such a path gives 0.
TEST_F(File, NamedPipeWithoutPeerDoesNotBlock) {
    const std::string fifo = path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int32_t fd = QzkOpenFile(fifo.c_str(), QZK_OPEN_READ, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(QzkGetFileLength(fd), -1);
    char byte;
    // With no writer at the other end, a read reports end of file instead of waiting.
    EXPECT_EQ(QzkReadFile(fd, &byte, 1, 1), 0);
    EXPECT_EQ(QzkCloseFile(fd), 1);
    EXPECT_EQ(QzkOpenFile(fifo.c_str(), QZK_OPEN_WRITE, 0), -1);
    EXPECT_EQ(QzCompress(fifo.c_str(), path("out.pkg").c_str()), 0);
    EXPECT_EQ(QzUncompress(fifo.c_str(), path("out").c_str()), 0);
    EXPECT_EQ(QzIsQzcFile(fifo.c_str()), 0);
    // The failed pack and unpack calls must not leave an output file, not even an empty one.
    EXPECT_EQ(list_dir(dir()), std::vector<std::string>{"fifo"});
}

TEST_F(File, ReadAndWriteTransferSizeTimesCountBytes) {
    std::string p = path("rw");
    int32_t fd = QzkOpenFile(p.c_str(), QZK_OPEN_WRITE, QZK_OPEN_CREATE);
    uint32_t field = 0x04030201;
    // The result counts bytes, not items: 4 * 1 gives 4, and 3 * 2 below gives 6.
    EXPECT_EQ(QzkWriteFile(fd, &field, 4, 1), 4);
    EXPECT_EQ(QzkWriteFile(fd, "abcdef", 3, 2), 6);
    EXPECT_EQ(QzkWriteFile(fd, "", 1, 0), 0);
    // A product that does not fit a 32-bit count is refused, not wrapped.
    EXPECT_EQ(QzkWriteFile(fd, "x", 0x10000, 0x10000), -1);
    // The product is 2^31, one more than an int32_t result can hold. The product above is 2^32,
    // which would wrap to 0 and look like an empty write. Both have to be refused before the
    // two-byte buffer is read.
    EXPECT_EQ(QzkWriteFile(fd, "x", 2, 0x40000000), -1);
    EXPECT_EQ(QzkCloseFile(fd), 1);

    fd = QzkOpenFile(p.c_str(), QZK_OPEN_READ, 0);
    uint32_t back = 0;
    EXPECT_EQ(QzkReadFile(fd, &back, 4, 1), 4);
    EXPECT_EQ(back, field);
    char buf[16];
    // The file has 4 + 6 = 10 bytes and the position is 4, so 6 of the 16 bytes asked for arrive.
    EXPECT_EQ(QzkReadFile(fd, buf, 1, sizeof buf), 6); // short read: own count
    EXPECT_EQ(memcmp(buf, "abcdef", 6), 0);
    EXPECT_EQ(QzkReadFile(fd, buf, 4, 1), 0);   // end of file
    EXPECT_EQ(QzkWriteFile(fd, "x", 1, 1), -1); // read-only descriptor
    EXPECT_EQ(QzkReadFile(fd, buf, 0x10000, 0x10000), -1);
    EXPECT_EQ(QzkCloseFile(fd), 1);

    fd = QzkOpenFile(p.c_str(), QZK_OPEN_READWRITE, 0); // the append-a-signature way
    // The end is still at 10, so opening for reading and writing has not emptied the file.
    EXPECT_EQ(QzkSetFilePointer(fd, 0, QZK_SEEK_END), 10);
    EXPECT_EQ(QzkWriteFile(fd, "!", 1, 1), 1);
    EXPECT_EQ(QzkSetFilePointer(fd, 4, QZK_SEEK_BEGIN), 4);
    EXPECT_EQ(QzkReadFile(fd, buf, 1, 7), 7);
    EXPECT_EQ(memcmp(buf, "abcdef!", 7), 0);
    EXPECT_EQ(QzkCloseFile(fd), 1);
    // No other file is opened between the close and this read, as a new one could be given the
    // same descriptor number.
    EXPECT_EQ(QzkReadFile(fd, buf, 1, 1), -1); // closed
}

TEST_F(File, SetFilePointerMapsTheOriginCodes) {
    int32_t ten = open_sized("ten", 10);
    int32_t two = open_sized("two", 2);
    struct Case {
        int32_t fd, offset, origin, result;
    } cases[] = {
        {ten, -4, QZK_SEEK_END, 6},
        {two, -4, QZK_SEEK_END, -1},
        {ten, 3, QZK_SEEK_BEGIN, 3},
        {ten, 2, QZK_SEEK_CURRENT, 5},
        {ten, -5, QZK_SEEK_CURRENT, 0},
        {ten, -1, QZK_SEEK_BEGIN, -1},
        {ten, 20, QZK_SEEK_BEGIN, 20},
        {ten, 0, 0, -1},
        {ten, 0, 3, -1},
        {ten, 0, 8, -1},
        {-1, 0, QZK_SEEK_BEGIN, -1},
    };
    // The rows share descriptors and run in order, since seeks from the current position build on
    // the row before: ten goes to 6, 3, 3 + 2 = 5 and 5 - 5 = 0. A position past the end, 20 of
    // 10, is allowed, but one before the start is not, so -4 from the end of two fails.
    for (const Case &c : cases)
        EXPECT_EQ(QzkSetFilePointer(c.fd, c.offset, c.origin), c.result)
            << c.offset << " from " << c.origin;
    QzkCloseFile(ten);
    QzkCloseFile(two);
}

TEST_F(File, GetFileLengthKeepsThePosition) {
    int32_t fd = open_sized("ten", 10);
    ASSERT_EQ(QzkSetFilePointer(fd, 3, QZK_SEEK_BEGIN), 3);
    EXPECT_EQ(QzkGetFileLength(fd), 10);
    // A seek by 0 from the current position reads the position: measuring the length has not moved
    // it from 3.
    EXPECT_EQ(QzkSetFilePointer(fd, 0, QZK_SEEK_CURRENT), 3);
    EXPECT_EQ(QzkGetFileLength(-1), -1);
    QzkCloseFile(fd);

    fd = QzkOpenFile(path("empty").c_str(), QZK_OPEN_WRITE, QZK_OPEN_CREATE);
    // The descriptor is write-only, and the length can still be asked for.
    EXPECT_EQ(QzkGetFileLength(fd), 0);
    QzkCloseFile(fd);
}

TEST_F(File, SetFileLengthTruncatesAndExtends) {
    std::string p = write("f", "0123456789");
    int32_t fd = QzkOpenFile(p.c_str(), QZK_OPEN_READWRITE, 0);
    EXPECT_EQ(QzkSetFileLength(fd, 4), 0);
    EXPECT_EQ(QzkGetFileLength(fd), 4);
    // Growing the file fills it with zero bytes. The '4' and '5' cut off before do not come back.
    EXPECT_EQ(QzkSetFileLength(fd, 6), 0);
    EXPECT_EQ(read_file(p), Bytes({'0', '1', '2', '3', 0, 0}));
    EXPECT_EQ(QzkSetFileLength(fd, -1), -1);
    QzkCloseFile(fd);
    fd = QzkOpenFile(p.c_str(), QZK_OPEN_READ, 0);
    EXPECT_EQ(QzkSetFileLength(fd, 0), -1); // read-only descriptor
    QzkCloseFile(fd);
}

// Sizes and positions past 2 GiB have no 32-bit value: they fail instead of
// wrapping. A sparse file costs no disk space.
TEST_F(File, OffsetsBeyond32BitsFail) {
    std::string p = path("huge");
    // The plain system calls are used here because the file needs a length that the 32-bit
    // interface cannot express: 3 * 2^30 = 3221225472.
    int raw = open(p.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(raw, 0);
    ASSERT_EQ(ftruncate(raw, off_t(3) << 30), 0) << "64-bit offsets in the test build";
    close(raw);

    int32_t fd = QzkOpenFile(p.c_str(), QZK_OPEN_READ, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(QzkSetFilePointer(fd, 7, QZK_SEEK_BEGIN), 7);
    EXPECT_EQ(QzkGetFileLength(fd), -1);
    EXPECT_EQ(QzkSetFilePointer(fd, 0, QZK_SEEK_CURRENT), 7);
    // A seek that fails for want of 32 bits leaves the position as it was.
    EXPECT_EQ(QzkSetFilePointer(fd, 0, QZK_SEEK_END), -1);
    // The real 64-bit position is asked from the system, since QzkSetFilePointer could only answer
    // -1 if the failed seek had moved it to the end.
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 7);
    EXPECT_EQ(QzkSetFilePointer(fd, 3, QZK_SEEK_CURRENT), 10);
    const off_t far = (off_t(5) << 29) + 1; // 2.5 GiB and a byte
    ASSERT_EQ(lseek(fd, far, SEEK_SET), far);
    // One byte back from 2684354561 is still above 2147483647, so the seek is refused and the
    // position must stay where it was.
    EXPECT_EQ(QzkSetFilePointer(fd, -1, QZK_SEEK_CURRENT), -1);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), far);
    // The result decides, not the starting point: 3 * 2^30 - 2^31 = 2^30 fits and is returned,
    // although the position before it did not fit.
    EXPECT_EQ(QzkSetFilePointer(fd, INT32_MIN, QZK_SEEK_END), 1 << 30); // back into range
    QzkCloseFile(fd);

    QzkStatRecord r;
    ASSERT_EQ(QzkStat(p.c_str(), &r), 1);
    // The record itself is filled and the call succeeds. Only the size, which has no 32-bit value,
    // becomes -1.
    EXPECT_EQ(r.size, -1);
}

TEST_F(File, IsDirectoryAnswersForThePathItself) {
    ASSERT_EQ(mkdir(path("dir").c_str(), 0700), 0);
    write("file", "x");
    ASSERT_EQ(symlink("dir", path("link").c_str()), 0);
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    // The socket file needs a bound descriptor, which is held until the end of the test.
    int s = uipack_test::bind_socket(path("sock"));
    ASSERT_GE(s, 0);

    struct Case {
        std::string path;
        int16_t is_dir;
        int32_t type; // QzkGetAttributes & 0xF000
    } cases[] = {
        {path("dir"), 1, 0x4000},     {path("file"), 0, 0x8000},       {path("link"), 0, 0xA000},
        {path("fifo"), 0, 0x1000},    {path("sock"), 0, 0xC000},       {"/dev/null", 0, 0x2000},
        {path("missing"), 0, 0xF000}, {path("file/below"), 0, 0xF000},
    };
    // QzkIsDirectory answers 0 both for a missing path and for anything that is no directory. The
    // attributes tell them apart: a failure is -1, and -1 & 0xF000 is 0xF000, which differs from
    // all the types in the table.
    for (const Case &c : cases) {
        EXPECT_EQ(QzkIsDirectory(c.path.c_str()), c.is_dir) << c.path;
        EXPECT_EQ(QzkGetAttributes(c.path.c_str()) & 0xF000, c.type) << c.path;
    }
    EXPECT_EQ(QzkGetAttributes(path("missing").c_str()), -1);
    EXPECT_EQ(QzkGetAttributes(nullptr), -1);
    EXPECT_EQ(QzkIsDirectory(nullptr), 0);
    close(s);
}

TEST_F(File, SetAttributesUsesTheLow16Bits) {
    std::string p = write("f", "x");
    // Bit 16 is dropped and 0640 is set. The umask does not apply to a change of mode, so the
    // exact bits are expected afterwards.
    EXPECT_EQ(QzkSetAttributes(p.c_str(), 0x10000 | 0640), 0);
    EXPECT_EQ(QzkGetAttributes(p.c_str()), int32_t(S_IFREG | 0640));
    EXPECT_EQ(QzkSetAttributes(path("missing").c_str(), 0600), -1);
    EXPECT_EQ(QzkSetAttributes(nullptr, 0600), -1);
}

TEST_F(File, StatFillsTheRecordFromLstat) {
    std::string p = write("f", Bytes(1234, 'z'));
    struct stat st;
    ASSERT_EQ(lstat(p.c_str(), &st), 0);
    QzkStatRecord r;
    ASSERT_EQ(QzkStat(p.c_str(), &r), 1);
    // The fields of the record have fixed widths, so the system's values are cut to the same width
    // before they are compared.
    EXPECT_EQ(r.dev, uint32_t(st.st_dev));
    EXPECT_EQ(r.ino, uint32_t(st.st_ino));
    EXPECT_EQ(r.mode, uint16_t(st.st_mode));
    EXPECT_EQ(r.nlink, 1);
    EXPECT_EQ(r.uid, uint32_t(st.st_uid));
    EXPECT_EQ(r.gid, uint32_t(st.st_gid));
    EXPECT_EQ(r.rdev, 0u);
    EXPECT_EQ(r.size, 1234);

    // A link reports itself: its own type and the length of its text.
    ASSERT_EQ(symlink("f", path("link").c_str()), 0);
    ASSERT_EQ(QzkStat(path("link").c_str(), &r), 1);
    EXPECT_EQ(r.mode & 0xF000, 0xA000);
    // The text of the link is "f", one byte, while the file it leads to has 1234.
    EXPECT_EQ(r.size, 1);

    // Failure leaves the record untouched.
    QzkStatRecord untouched;
    // The pattern fills every byte of the record, so even a single field written by a failing call
    // would show in the memcmp.
    memset(&untouched, 0xA5, sizeof untouched);
    r = untouched;
    EXPECT_EQ(QzkStat(path("missing").c_str(), &r), 0);
    EXPECT_EQ(QzkStat(nullptr, &r), 0);
    EXPECT_EQ(memcmp(&r, &untouched, sizeof r), 0);
    EXPECT_EQ(QzkStat(p.c_str(), nullptr), 0);
}

TEST(FileName, LastComponentAndItsBounds) {
    // With an outlen of 300, a name of 299 characters and its terminator fill the buffer exactly.
    // 298 is one below that.
    const std::string c298(298, 'n'), c299(299, 'n');
    struct Case {
        std::string path;
        int32_t outlen, result;
        std::string out;
    } cases[] = {
        {"/a/b/name.txt", 300, 8, "name.txt"},
        {"name", 300, 4, "name"},
        {"/a/b/", 300, 0, ""},
        {"", 300, 0, ""},
        {"/", 300, 0, ""},
        {"a\\b", 300, 3, "a\\b"}, // only '/' separates
        {"dir/" + c298, 300, 298, c298},
        {"dir/" + c299, 300, 299, c299}, // fills the buffer, path ends: fits
        {"dir/" + c299 + "n", 300, -1, c299},
        {c299 + "/x", 300, -1, c299}, // a directory component counts too
        {"/" + c298 + "/x", 300, 1, "x"},
        {"abcdef", 4, -1, "abc"},
        {"abc", 4, 3, "abc"},
        {"abc/d", 4, -1, "abc"},
        {"ab/d", 4, 1, "d"},
        {"a", 1, -1, ""},
        {"", 1, 0, ""},
    };
    // Each component has to fit, not just the last. With an outlen of 4, "abc/d" fails: "abc"
    // fills the buffer and the path goes on. "ab/d" leaves room when the slash comes, starts over
    // and gives "d". A failed call still leaves the cut text terminated.
    for (const Case &c : cases) {
        char out[400];
        // The buffer is larger than any outlen used, so the byte at out[outlen] exists and must
        // still be '#' afterwards.
        memset(out, '#', sizeof out);
        EXPECT_EQ(QzkGetFileName(c.path.c_str(), out, c.outlen), c.result) << c.path;
        EXPECT_EQ(std::string(out), c.out) << c.path;
        EXPECT_EQ(out[c.outlen], '#') << "wrote past outlen for " << c.path;
    }

    char out[8] = "keep";
    EXPECT_EQ(QzkGetFileName(nullptr, out, sizeof out), -1);
    EXPECT_EQ(QzkGetFileName("abc", out, 0), -1);
    EXPECT_EQ(QzkGetFileName("abc", out, -5), -1);
    // Invalid arguments leave the buffer alone, unlike a name that is too long, which leaves its
    // first characters there.
    EXPECT_STREQ(out, "keep");
    EXPECT_EQ(QzkGetFileName("abc", nullptr, 8), -1);
}

TEST_F(File, DeleteMakeAndRemoveDirectory) {
    std::string d = path("d");
    EXPECT_EQ(QzkMakeDirectory(d.c_str()), 0);
    // The directory is made with 0666 less the umask, so a mask of 022 gives 0644.
    EXPECT_EQ(mode_of(d), S_IFDIR | created(0666));
    EXPECT_EQ(QzkMakeDirectory(d.c_str()), -1);
    // A failed delete must leave the directory in place, because the removal in the next step has
    // to succeed.
    EXPECT_EQ(QzkDeleteFile(d.c_str()), -1); // unlink refuses directories
    EXPECT_EQ(QzkRemoveDirectory(d.c_str()), 0);
    EXPECT_EQ(QzkRemoveDirectory(d.c_str()), -1);

    std::string f = write("f", "x");
    EXPECT_EQ(QzkRemoveDirectory(f.c_str()), -1);
    EXPECT_EQ(QzkDeleteFile(f.c_str()), 0);
    EXPECT_FALSE(exists(f));
    EXPECT_EQ(QzkDeleteFile(f.c_str()), -1);
    EXPECT_EQ(QzkMakeDirectory(path("no/such").c_str()), -1);
    EXPECT_EQ(QzkDeleteFile(nullptr), -1);
    EXPECT_EQ(QzkMakeDirectory(nullptr), -1);
    EXPECT_EQ(QzkRemoveDirectory(nullptr), -1);
}

// ---- Copy and move --------------------------------------------------------

TEST_F(File, CopyStreamsTheWholeFileAndReplacesTheTarget) {
    // Several copy chunks plus an odd tail, over a longer target.
    const Bytes content = pseudo_random(3 * 128 * 1024 + 77, 1);
    std::string src = write("src", content);
    // The target is twice as long as the source, so a copy that did not shorten it would leave old
    // bytes behind the new content.
    std::string dst = write("dst", Bytes(content.size() * 2, 'o'));
    ASSERT_EQ(chmod(src.c_str(), 0644), 0);
    // The two modes differ so that the check below can tell the target's own bits from bits taken
    // over from the source. chmod sets them exactly, whatever the umask.
    ASSERT_EQ(chmod(dst.c_str(), 0640), 0);
    EXPECT_EQ(QzkCopyFile(src.c_str(), dst.c_str()), 1);
    EXPECT_EQ(read_file(dst), content);
    EXPECT_EQ(read_file(src), content);
    EXPECT_EQ(mode_of(dst), mode_t(S_IFREG | 0640)); // the target's own bits
    EXPECT_EQ(QzkCopyFile(src.c_str(), path("fresh").c_str()), 1);
    // A new target gets 0600 less the umask and not the 0644 of the source.
    EXPECT_EQ(mode_of(path("fresh")), S_IFREG | created(0600));

    write("empty", "");
    EXPECT_EQ(QzkCopyFile(path("empty").c_str(), path("empty2").c_str()), 1);
    EXPECT_EQ(read_file(path("empty2")), Bytes());
    // Onto itself: the content survives.
    EXPECT_EQ(QzkCopyFile(src.c_str(), src.c_str()), 1);
    EXPECT_EQ(read_file(src), content);
    // The full listing shows that no helper file is left in the directory after the copies.
    EXPECT_EQ(list_dir(dir()),
              (std::vector<std::string>{"dst", "empty", "empty2", "fresh", "src"}));
}

TEST_F(File, CopyReplacesWhatALinkLeadsTo) {
    std::string kept = write("kept", "link target");
    ASSERT_EQ(symlink("kept", path("link").c_str()), 0);
    std::string src = write("src", "new");
    EXPECT_EQ(QzkCopyFile(src.c_str(), path("link").c_str()), 1);
    // The link is still a link and the file behind it has the new content. Renaming a finished
    // copy onto the path as given would have replaced the link instead.
    EXPECT_EQ(mode_of(path("link")) & S_IFMT, mode_t(S_IFLNK));
    EXPECT_EQ(read_file(kept), Bytes({'n', 'e', 'w'}));
}

TEST_F(File, CopyFailuresLeaveEverythingAsItWas) {
    std::string src = write("src", "source");
    std::string old = write("old", "old content");
    ASSERT_EQ(mkdir(path("dir").c_str(), 0700), 0);
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    // The listing is taken after the setup, so any file that a failed copy adds or removes makes
    // the later comparison fail.
    const std::vector<std::string> before = list_dir(dir());
    struct Case {
        std::string source, target;
    } cases[] = {
        {path("missing"), old},
        {path("dir"), old},
        {path("fifo"), old},
        {src, path("dir")},
        {src, path("no/such/dir/t")},
        {src, path("dir") + "/"},
        {src, ""},
        {"", old},
    };
    for (const Case &c : cases)
        EXPECT_EQ(QzkCopyFile(c.source.c_str(), c.target.c_str()), 0)
            << c.source << " -> " << c.target;
    EXPECT_EQ(QzkCopyFile(nullptr, old.c_str()), 0);
    EXPECT_EQ(QzkCopyFile(src.c_str(), nullptr), 0);
    EXPECT_EQ(list_dir(dir()), before);
    // A directory given as the target is refused. It does not mean "copy into it", with or without
    // the final slash.
    EXPECT_EQ(list_dir(path("dir")), std::vector<std::string>());
    // Several cases name old as the target, so a source that cannot be copied has to be found out
    // before the target is emptied.
    EXPECT_EQ(read_file(old), Bytes({'o', 'l', 'd', ' ', 'c', 'o', 'n', 't', 'e', 'n', 't'}));
}

TEST_F(File, MoveRenames) {
    std::string src = write("src", "moved");
    std::string dst = write("dst", "replaced");
    EXPECT_EQ(QzkMoveFile(src.c_str(), dst.c_str()), 1);
    EXPECT_FALSE(exists(src));
    EXPECT_EQ(read_file(dst), Bytes({'m', 'o', 'v', 'e', 'd'}));

    ASSERT_EQ(mkdir(path("dir").c_str(), 0700), 0);
    // Within one file system a directory can be moved like a file, because a rename does not touch
    // its content.
    EXPECT_EQ(QzkMoveFile(path("dir").c_str(), path("dir2").c_str()), 1);
    EXPECT_EQ(QzkIsDirectory(path("dir2").c_str()), 1);

    EXPECT_EQ(QzkMoveFile(path("missing").c_str(), dst.c_str()), 0);
    EXPECT_EQ(QzkMoveFile(dst.c_str(), path("dir2").c_str()), 0); // over a directory
    EXPECT_EQ(QzkMoveFile(dst.c_str(), path("no/such").c_str()), 0);
    EXPECT_EQ(QzkMoveFile(nullptr, dst.c_str()), 0);
    EXPECT_EQ(QzkMoveFile(dst.c_str(), nullptr), 0);
    // The failed moves had dst as source or target in turn, and it must have survived all of them.
    EXPECT_EQ(read_file(dst), Bytes({'m', 'o', 'v', 'e', 'd'}));
}

// Across file systems rename gives EXDEV and the move copies, keeping the
// permission bits, then removes the source. Needs a second file system.
TEST_F(File, MoveAcrossFileSystemsCopiesAndDeletes) {
    struct stat here, shm;
    // On the same device the rename would simply succeed and the copying path would not be tested,
    // so the test is skipped.
    if (stat(dir().c_str(), &here) != 0 || stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    // mkdtemp writes the generated name over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char other[] = "/dev/shm/uipack-move-XXXXXX";
    if (mkdtemp(other) == nullptr)
        GTEST_SKIP() << "/dev/shm not writable";
    // 204803 bytes are more than one copy chunk of 128 KiB and end in an odd rest.
    const Bytes content = pseudo_random(200 * 1024 + 3, 2);
    std::string src = write("src", content);
    ASSERT_EQ(chmod(src.c_str(), 0640), 0);
    std::string far = std::string(other) + "/far";

    EXPECT_EQ(QzkMoveFile(src.c_str(), far.c_str()), 1);
    EXPECT_FALSE(exists(src));
    EXPECT_EQ(read_file(far), content);
    // Here the source's bits are kept, while QzkCopyFile gives a new target 0600 less the umask.
    // The move has to look as if the file had been renamed.
    EXPECT_EQ(mode_of(far), mode_t(S_IFREG | 0640));
    // Only the finished file may be there, with no temporary name beside it.
    EXPECT_EQ(list_dir(other), std::vector<std::string>{"far"});

    // Only regular files are copied across; a directory stays where it is.
    ASSERT_EQ(mkdir(path("dir").c_str(), 0700), 0);
    EXPECT_EQ(QzkMoveFile(path("dir").c_str(), (std::string(other) + "/dir").c_str()), 0);
    EXPECT_EQ(QzkIsDirectory(path("dir").c_str()), 1);
    // This directory lies outside the fixture's own, so the test removes it itself.
    uipack_test::remove_tree(other);
}

} // namespace
