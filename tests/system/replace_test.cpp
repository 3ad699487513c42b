// Replacement: a regular target changes only by the final rename and keeps
// what the old file was; fifos and devices are written through; a directory
// that takes no new file gets the file written in place; failures and kills
// leave nothing behind.
#include "system/replace.h"

#include <uipack/system.h>

#include "common/tempdir.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>

namespace {

using uipack::sys::FileReplacer;
using uipack::sys::Method;
using uipack::sys::Permissions;
using uipack::sys::replace_file;
using uipack_test::Bytes;
using uipack_test::exists;
using uipack_test::list_dir;
using uipack_test::pseudo_random;
using uipack_test::read_file;
using Names = std::vector<std::string>;

constexpr uid_t kNobody = 65534;

class Replace : public uipack_test::TempDir {
  protected:
    const Bytes old_ = Bytes(5000, 'o');
    const Bytes new_ = pseudo_random(3001, 7);

    // Whether this file system gives unnamed files (else the replacer uses a
    // named temporary file, and a kill can leave it).
    bool unnamed_files() const {
        int fd = open(dir().c_str(), O_TMPFILE | O_WRONLY, 0600);
        if (fd < 0)
            return false;
        close(fd);
        return true;
    }

    // A directory "u" that an unprivileged process owns, for the cases that
    // root's privileges would hide. When the tests run as root, body runs in
    // a child that has become nobody; otherwise in a child as we are. The
    // result is the child's exit code: 0 when every check in body held, else
    // the number of the first failed one.
    std::string unprivileged_dir() {
        std::string u = path("u");
        EXPECT_EQ(mkdir(u.c_str(), 0755), 0);
        if (geteuid() == 0) {
            EXPECT_EQ(chmod(dir().c_str(), 0711), 0);
            EXPECT_EQ(chown(u.c_str(), kNobody, kNobody), 0);
        }
        return u;
    }
    // The old content in u/name, owned by that unprivileged user.
    std::string unprivileged_file(const std::string &u, const char *name, mode_t bits) {
        std::string f = u + "/" + name;
        uipack_test::write_file(f, old_);
        if (geteuid() == 0)
            EXPECT_EQ(chown(f.c_str(), kNobody, kNobody), 0);
        EXPECT_EQ(chmod(f.c_str(), bits), 0);
        return f;
    }
    int run_unprivileged(const std::function<int()> &body) {
        pid_t pid = fork();
        if (pid == 0) {
            if (geteuid() == 0 &&
                (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
                _exit(100);
            _exit(body());
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
    }
    // body run unprivileged while u takes no new file.
    int run_in_locked_dir(const std::string &u, const std::function<int()> &body) {
        EXPECT_EQ(chmod(u.c_str(), 0555), 0);
        const int failed = run_unprivileged(body);
        EXPECT_EQ(chmod(u.c_str(), 0755), 0);
        return failed;
    }
};

Bytes bytes(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

ino_t inode_of(const std::string &p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

mode_t bits_of(const std::string &p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

mode_t created_bits() {
    mode_t mask = umask(0);
    umask(mask);
    return 0600 & ~mask;
}

TEST_F(Replace, WritesExactlyTheNewContent) {
    // Missing target, a longer old file, a shorter old file, empty content.
    std::string t = path("t");
    EXPECT_EQ(replace_file(t.c_str(), new_.data(), new_.size()), 1);
    EXPECT_EQ(read_file(t), new_);
    EXPECT_EQ(bits_of(t), created_bits());

    write("t", old_);
    EXPECT_EQ(replace_file(t.c_str(), "abc", 3), 1);
    EXPECT_EQ(read_file(t), bytes("abc"));
    EXPECT_EQ(replace_file(t.c_str(), new_.data(), new_.size()), 1);
    EXPECT_EQ(read_file(t), new_);
    EXPECT_EQ(replace_file(t.c_str(), nullptr, 0), 1);
    EXPECT_EQ(read_file(t), Bytes());
    EXPECT_EQ(list_dir(dir()), Names{"t"});
}

TEST_F(Replace, TargetChangesOnlyAtCommit) {
    std::string t = write("t", old_);
    FileReplacer out;
    EXPECT_EQ(out.fd(), -1);
    EXPECT_EQ(out.method(), Method::kNone);
    ASSERT_TRUE(out.open(t.c_str()));
    EXPECT_EQ(out.method(), Method::kReplace);
    ASSERT_GE(out.fd(), 0);
    EXPECT_NE(fcntl(out.fd(), F_GETFD) & FD_CLOEXEC, 0);
    struct stat st;
    ASSERT_EQ(fstat(out.fd(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);

    // The new file has no name where the file system allows that; else it
    // sits beside the target under an unpredictable hidden name.
    Names names = list_dir(dir());
    if (unnamed_files()) {
        EXPECT_EQ(names, Names{"t"});
    } else {
        ASSERT_EQ(names.size(), 2u);
        std::string temp = names[0] == "t" ? names[1] : names[0];
        EXPECT_EQ(temp.rfind(".uipack-", 0), 0u) << temp;
    }

    ASSERT_TRUE(out.write_all(new_.data(), new_.size()));
    EXPECT_EQ(read_file(t), old_);
    ASSERT_TRUE(out.commit());
    EXPECT_EQ(out.fd(), -1);
    EXPECT_EQ(out.method(), Method::kNone);
    EXPECT_EQ(read_file(t), new_);
    EXPECT_EQ(list_dir(dir()), Names{"t"});
    EXPECT_FALSE(out.commit()); // nothing left to commit
    EXPECT_FALSE(out.write_all("x", 1));
}

TEST_F(Replace, AbandonedReplacementLeavesNoTrace) {
    std::string t = write("t", old_);
    {
        FileReplacer out;
        ASSERT_TRUE(out.open(t.c_str()));
        ASSERT_TRUE(out.write_all(new_.data(), new_.size()));
    }
    FileReplacer out;
    ASSERT_TRUE(out.open(t.c_str()));
    errno = 0;
    out.abort();
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(out.fd(), -1);
    EXPECT_EQ(read_file(t), old_);
    EXPECT_EQ(list_dir(dir()), Names{"t"});
}

// A write that fails part way (the file-size limit stands in for a full
// disk, and also works for root) keeps the old file, removes the rest and
// leaves the reason in errno.
TEST_F(Replace, WriteFailureKeepsTheOldFile) {
    std::string t = write("t", old_);
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int16_t result = replace_file(t.c_str(), new_.data(), new_.size());
    int reason = errno;
    FileReplacer out;
    bool opened = out.open(t.c_str());
    bool wrote = out.write_all(new_.data(), new_.size());
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);

    EXPECT_EQ(result, 0);
    EXPECT_EQ(reason, EFBIG);
    EXPECT_TRUE(opened);
    EXPECT_FALSE(wrote);
    EXPECT_EQ(out.fd(), -1);
    EXPECT_FALSE(out.commit());
    EXPECT_EQ(read_file(t), old_);
    EXPECT_EQ(list_dir(dir()), Names{"t"});
}

TEST_F(Replace, RenameFailureRemovesTheTemporaryFile) {
    std::string t = path("t");
    FileReplacer out;
    ASSERT_TRUE(out.open(t.c_str()));
    ASSERT_TRUE(out.write_all("x", 1));
    ASSERT_EQ(mkdir(t.c_str(), 0700), 0); // the target became a directory
    EXPECT_FALSE(out.commit());
    EXPECT_EQ(list_dir(dir()), Names{"t"});
    EXPECT_EQ(list_dir(t), Names{});
}

TEST_F(Replace, ReaderOfTheTargetKeepsTheOldContent) {
    std::string t = write("t", old_);
    int reader = open(t.c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    char first[10];
    ASSERT_EQ(read(reader, first, sizeof first), 10);
    EXPECT_EQ(replace_file(t.c_str(), new_.data(), new_.size()), 1);
    Bytes rest(old_.size());
    EXPECT_EQ(read(reader, rest.data(), rest.size()), ssize_t(old_.size() - 10));
    EXPECT_EQ(rest[0], 'o');
    close(reader);
    EXPECT_EQ(read_file(t), new_);
}

TEST_F(Replace, RefusesTargetsThatAreNoFile) {
    ASSERT_EQ(mkdir(path("dir").c_str(), 0700), 0);
    write("dir/inside", "x");
    ASSERT_EQ(symlink("dir", path("to-dir").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", path("dangling").c_str()), 0);
    int sock = uipack_test::bind_socket(path("sock"));
    ASSERT_GE(sock, 0);
    const Names before = list_dir(dir());

    const struct {
        std::string target;
        int reason;
    } cases[] = {
        {"", ENOENT},
        {path("dir"), EISDIR},
        {path("dir") + "/", EISDIR},
        {path("to-dir"), EISDIR}, // a link to a directory fails as the directory does
        {path("dangling"), ENOENT},
        {path("sock"), ENXIO},
        {path("no/such/t"), ENOENT},
        {path("dir/inside/t"), ENOTDIR},
        {dir() + "/.", EISDIR},
        {path(std::string(256, 'n')), ENAMETOOLONG},
    };
    for (const auto &c : cases) {
        errno = 0;
        EXPECT_EQ(replace_file(c.target.c_str(), "abc", 3), 0) << c.target;
        EXPECT_EQ(errno, c.reason) << c.target;
        FileReplacer out;
        EXPECT_FALSE(out.open(c.target.c_str())) << c.target;
        EXPECT_EQ(out.fd(), -1);
        EXPECT_EQ(out.method(), Method::kNone);
    }
    close(sock);
    FileReplacer out;
    EXPECT_FALSE(out.open(nullptr));
    EXPECT_EQ(replace_file(nullptr, "abc", 3), 0);
    EXPECT_EQ(list_dir(dir()), before);
    EXPECT_EQ(list_dir(path("dir")), Names{"inside"});
    char text[16] = {};
    EXPECT_EQ(readlink(path("dangling").c_str(), text, sizeof text - 1), 7);
    EXPECT_STREQ(text, "nowhere");
}

TEST_F(Replace, ReplacedFileKeepsItsBits) {
    for (mode_t bits : {0755, 0640, 0444, 0700, 04755, 02750, 01777}) {
        std::string t = write("t", old_);
        ASSERT_EQ(chmod(t.c_str(), bits), 0);
        // A write-protected file is refused, except to root, who may write it.
        const bool writable = geteuid() == 0 || (bits & 0200) != 0;
        EXPECT_EQ(replace_file(t.c_str(), new_.data(), new_.size()), writable ? 1 : 0)
            << std::oct << bits;
        EXPECT_EQ(bits_of(t), bits) << std::oct << bits;
        EXPECT_EQ(read_file(t), writable ? new_ : old_);
        ASSERT_EQ(chmod(t.c_str(), 0600), 0);
        ASSERT_EQ(unlink(t.c_str()), 0);
    }
    // Owner and group too, where the process may set them.
    if (geteuid() == 0) {
        std::string t = write("owned", old_);
        ASSERT_EQ(chown(t.c_str(), 12345, 23456), 0);
        ASSERT_EQ(chmod(t.c_str(), 06750), 0);
        EXPECT_EQ(replace_file(t.c_str(), new_.data(), new_.size()), 1);
        struct stat st;
        ASSERT_EQ(stat(t.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 12345u);
        EXPECT_EQ(st.st_gid, 23456u);
        EXPECT_EQ(st.st_mode & 07777, 06750u); // set again after the chown cleared them
    }
}

TEST_F(Replace, PrivateFilesAreAlways0600) {
    // Over a file with other bits, and new under a umask that would take
    // the owner's write bit.
    std::string t = write("key", old_);
    ASSERT_EQ(chmod(t.c_str(), 0644), 0);
    FileReplacer out;
    ASSERT_TRUE(out.open(t.c_str(), Permissions::kPrivate));
    struct stat st;
    ASSERT_EQ(fstat(out.fd(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_TRUE(out.write_all(new_.data(), new_.size()));
    ASSERT_TRUE(out.commit());
    EXPECT_EQ(bits_of(t), 0600u);
    EXPECT_EQ(read_file(t), new_);

    mode_t mask = umask(0277);
    int16_t fresh = replace_file(path("fresh").c_str(), "k", 1, Permissions::kPrivate);
    umask(mask);
    EXPECT_EQ(fresh, 1);
    EXPECT_EQ(bits_of(path("fresh")), 0600u);

    // Given bits replace the old file's.
    FileReplacer given;
    ASSERT_TRUE(given.open(t.c_str(), Permissions::kGiven, 0751));
    ASSERT_TRUE(given.commit());
    EXPECT_EQ(bits_of(t), 0751u);
}

// What an unprivileged process may not do: write a write-protected file,
// keep a group it is not in (the group's bits then come down to others').
TEST_F(Replace, UnprivilegedReplacementKeepsWhatItMay) {
    std::string u = unprivileged_dir();
    std::string locked = unprivileged_file(u, "locked", 0444);
    std::string grouped = unprivileged_file(u, "grouped", 0644);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(grouped.c_str(), kNobody, 0), 0); // nobody is not in group 0
        ASSERT_EQ(chmod(grouped.c_str(), 02754), 0);
    }
    int failed = run_unprivileged([&] {
        errno = 0;
        if (replace_file(locked.c_str(), "new", 3) != 0 || errno != EACCES)
            return 1;
        if (read_file(locked) != old_)
            return 2;
        if (replace_file(grouped.c_str(), "new", 3) != 1)
            return 3;
        return 0;
    });
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(bits_of(locked), 0444u);
    if (root) {
        struct stat st;
        ASSERT_EQ(stat(grouped.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, kNobody);
        EXPECT_EQ(st.st_gid, kNobody);
        EXPECT_EQ(st.st_mode & 07777, 0744u);
    }
    EXPECT_EQ(read_file(grouped), bytes("new"));
    EXPECT_EQ(list_dir(u), (Names{"grouped", "locked"}));
}

TEST_F(Replace, WritesInPlaceWhenTheDirectoryTakesNoNewFile) {
    std::string u = unprivileged_dir();
    std::string t = unprivileged_file(u, "t", 0640);
    std::string key = unprivileged_file(u, "key", 0644);
    const ino_t before = inode_of(t);
    int failed = run_in_locked_dir(u, [&] {
        FileReplacer out;
        if (!out.open(t.c_str()) || out.method() != Method::kInPlace)
            return 1;
        struct stat st;
        // The old content stays until written over; commit() cuts its rest.
        if (fstat(out.fd(), &st) != 0 || st.st_size != off_t(old_.size()))
            return 2;
        if (!out.write_all("abc", 3) || !out.commit())
            return 3;
        if (replace_file(key.c_str(), "secret", 6, Permissions::kPrivate) != 1)
            return 4;
        errno = 0;
        if (replace_file((u + "/new").c_str(), "x", 1) != 0 || errno != EACCES)
            return 5;
        return 0;
    });
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(inode_of(t), before);
    EXPECT_EQ(bits_of(t), 0640u);
    EXPECT_EQ(read_file(t), bytes("abc"));
    EXPECT_EQ(read_file(key), bytes("secret"));
    EXPECT_EQ(bits_of(key), 0600u);
    EXPECT_EQ(list_dir(u), (Names{"key", "t"}));
}

// In place, a file-size limit (as a full disk would) is found before the
// first byte of the old file is written over: the call fails with EFBIG and
// no SIGXFSZ, and the old file is as it was. With room, the new content
// replaces the old whole, shorter or longer, in the same file.
TEST_F(Replace, InPlaceTargetSurvivesAFileSizeLimit) {
    std::string u = unprivileged_dir();
    std::string t = unprivileged_file(u, "t", 0644);
    std::string source = unprivileged_file(u, "source", 0644);
    uipack_test::write_file(source, new_);
    const Bytes longer = pseudo_random(8000, 8);
    const ino_t before = inode_of(t);
    int failed = run_in_locked_dir(u, [&] {
        signal(SIGXFSZ, SIG_DFL); // a write past the limit would kill the child
        if (FileReplacer::plan(t.c_str()) != Method::kInPlace)
            return 1;
        rlimit small{2000, RLIM_INFINITY}; // under the new content, and the old
        if (setrlimit(RLIMIT_FSIZE, &small) != 0)
            return 2;
        const std::function<int16_t()> refused[] = {
            [&] { return replace_file(t.c_str(), new_.data(), new_.size()); },
            [&] {
                FileReplacer out;
                return int16_t(out.open(t.c_str()) && out.reserve(new_.size()));
            },
            [&] { return QzkCopyFile(source.c_str(), t.c_str()); },
        };
        for (size_t i = 0; i < sizeof refused / sizeof refused[0]; ++i) {
            errno = 0;
            if (refused[i]() != 0 || errno != EFBIG || read_file(t) != old_)
                return int(10 + i);
        }
        rlimit room{10000, RLIM_INFINITY};
        if (setrlimit(RLIMIT_FSIZE, &room) != 0)
            return 3;
        if (replace_file(t.c_str(), longer.data(), longer.size()) != 1 || read_file(t) != longer)
            return 4;
        if (QzkCopyFile(source.c_str(), t.c_str()) != 1 || read_file(t) != new_)
            return 5;
        return 0;
    });
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(inode_of(t), before);
    EXPECT_EQ(read_file(t), new_);
    EXPECT_EQ(list_dir(u), (Names{"source", "t"}));
}

TEST_F(Replace, ALinkIsFollowedAndWhatItLeadsToReplaced) {
    // current -> rel/v1/app, and a chain second -> current; the links stay,
    // the file is replaced in its own directory with its own bits.
    ASSERT_EQ(mkdir(path("rel").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(path("rel/v1").c_str(), 0700), 0);
    std::string app = write("rel/v1/app", old_);
    ASSERT_EQ(chmod(app.c_str(), 0755), 0);
    ASSERT_EQ(symlink("rel/v1/app", path("current").c_str()), 0);
    ASSERT_EQ(symlink("current", path("second").c_str()), 0);

    EXPECT_EQ(replace_file(path("current").c_str(), new_.data(), new_.size()), 1);
    EXPECT_EQ(read_file(app), new_);
    EXPECT_EQ(bits_of(app), 0755u);
    EXPECT_EQ(replace_file(path("second").c_str(), "abc", 3), 1);
    EXPECT_EQ(read_file(app), bytes("abc"));
    for (const char *name : {"current", "second"}) {
        struct stat st;
        ASSERT_EQ(lstat(path(name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << name;
    }
    EXPECT_EQ(list_dir(dir()), (Names{"current", "rel", "second"}));
    EXPECT_EQ(list_dir(path("rel/v1")), Names{"app"});
}

// /dev/stdout of a program whose output goes to a file: a link to one of
// our own descriptors, written through it at its position, as a shell's
// redirection does. The file is never swapped for a new one, which would
// leave the descriptor writing into a file that is gone.
TEST_F(Replace, OurOwnDescriptorsFileIsWrittenThroughIt) {
    std::string t = write("t", "");
    int fd = open(t.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "head\n", 5), 5);
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    ASSERT_EQ(symlink(self.c_str(), path("stdout").c_str()), 0);
    for (const std::string &via : {self, path("stdout")}) {
        FileReplacer out;
        ASSERT_TRUE(out.open(via.c_str())) << via;
        EXPECT_EQ(out.method(), Method::kThrough);
        ASSERT_TRUE(out.write_all("body\n", 5));
        ASSERT_TRUE(out.commit());
    }
    ASSERT_EQ(::write(fd, "tail\n", 5), 5);
    close(fd);
    EXPECT_EQ(read_file(t), bytes("head\nbody\nbody\ntail\n"));
    EXPECT_EQ(list_dir(dir()), (Names{"stdout", "t"}));
}

// Another process's descriptor, and an open file with no name left, are
// written in place, as opening the link would: there is no name to replace.
TEST_F(Replace, AnotherProcesssOpenFileIsWrittenInPlace) {
    std::string t = write("t", old_);
    uipack_test::HeldByChild child(t, true);
    const std::string &link = child.link();
    ASSERT_FALSE(link.empty());
    FileReplacer out;
    ASSERT_TRUE(out.open(link.c_str()));
    EXPECT_EQ(out.method(), Method::kInPlace);
    ASSERT_TRUE(out.write_all("abc", 3));
    ASSERT_TRUE(out.commit());
    EXPECT_EQ(read_file(link), bytes("abc"));
    EXPECT_EQ(list_dir(dir()), Names{});
}

TEST_F(Replace, AFifoIsWrittenThrough) {
    std::string fifo = path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0640), 0);
    // With nobody reading, the replacement fails at once rather than wait.
    errno = 0;
    EXPECT_EQ(replace_file(fifo.c_str(), "abc", 3), 0);
    EXPECT_EQ(errno, ENXIO);

    const Bytes big = pseudo_random(1 << 20, 3); // far more than a pipe holds
    uipack_test::FifoDrain drain(fifo);
    {
        FileReplacer out;
        EXPECT_TRUE(out.open(fifo.c_str()));
        EXPECT_EQ(out.method(), Method::kThrough);
        EXPECT_TRUE(out.write_all(big.data(), big.size()));
        out.start_writeback(0, big.size());
        EXPECT_TRUE(out.commit());
    }
    const Bytes got = drain.finish();
    EXPECT_EQ(got, big);
    struct stat st;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(list_dir(dir()), Names{"fifo"});
}

// Device nodes made in the temporary directory: "null" (1,3) swallows the
// content, "full" (1,7) answers every write with ENOSPC. Either stays the
// device it was.
TEST_F(Replace, ADeviceIsWrittenThrough) {
    if (mknod(path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
        mknod(path("full").c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
        GTEST_SKIP() << "no privilege to make device nodes: " << strerror(errno);
    // A mount with nodev refuses to open them; nothing to test there.
    int probe = open(path("null").c_str(), O_WRONLY);
    if (probe < 0)
        GTEST_SKIP() << "device nodes cannot be opened here: " << strerror(errno);
    close(probe);

    FileReplacer out;
    ASSERT_TRUE(out.open(path("null").c_str()));
    EXPECT_EQ(out.method(), Method::kThrough);
    EXPECT_TRUE(out.write_all(new_.data(), new_.size()));
    EXPECT_TRUE(out.commit());
    errno = 0;
    EXPECT_EQ(replace_file(path("full").c_str(), new_.data(), new_.size()), 0);
    EXPECT_EQ(errno, ENOSPC);
    for (const char *name : {"null", "full"}) {
        struct stat st;
        ASSERT_EQ(lstat(path(name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << name;
    }
    EXPECT_EQ(list_dir(dir()), (Names{"full", "null"}));
}

// A writer killed half way, by SIGKILL or by the file-size limit's default
// SIGXFSZ, leaves the old file and no other name.
TEST_F(Replace, AKilledWriterLeavesNothingBehind) {
    if (!unnamed_files())
        GTEST_SKIP() << "no unnamed files on this file system";
    std::string t = write("t", old_);
    for (int signal_number : {SIGKILL, SIGXFSZ}) {
        pid_t pid = fork();
        if (pid == 0) {
            signal(SIGXFSZ, SIG_DFL);
            FileReplacer out;
            if (!out.open(t.c_str()) || !out.write_all(new_.data(), new_.size() / 2))
                _exit(1);
            if (signal_number == SIGKILL)
                raise(SIGKILL);
            rlimit small{1000, RLIM_INFINITY};
            setrlimit(RLIMIT_FSIZE, &small);
            out.write_all(new_.data(), new_.size());
            _exit(2);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), signal_number);
        EXPECT_EQ(read_file(t), old_);
        EXPECT_EQ(list_dir(dir()), Names{"t"});
    }
}

// An update replaces the program that is running: its file cannot be
// written (ETXTBSY), but the rename leaves the running copy alone.
TEST_F(Replace, ARunningProgramIsReplaced) {
    const char *sleep_program = access("/bin/sleep", X_OK) == 0 ? "/bin/sleep" : "/usr/bin/sleep";
    if (access(sleep_program, X_OK) != 0)
        GTEST_SKIP() << "no sleep program to run";
    std::string prog = path("prog");
    uipack_test::write_file(prog, read_file(sleep_program));
    ASSERT_EQ(chmod(prog.c_str(), 0755), 0);
    int ready[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        execl(prog.c_str(), "prog", "30", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(ready[1]);
    char c;
    EXPECT_EQ(read(ready[0], &c, 1), 0); // end of file once exec succeeded
    close(ready[0]);
    EXPECT_EQ(replace_file(prog.c_str(), new_.data(), new_.size()), 1);
    EXPECT_EQ(kill(pid, 0), 0); // still running
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(read_file(prog), new_);
    EXPECT_EQ(bits_of(prog), 0755u);
    EXPECT_EQ(list_dir(dir()), Names{"prog"});
}

TEST_F(Replace, ConcurrentReplacersUseDistinctFiles) {
    std::string t = path("t");
    FileReplacer a, b;
    ASSERT_TRUE(a.open(t.c_str()));
    ASSERT_TRUE(b.open(t.c_str()));
    EXPECT_NE(a.fd(), b.fd());
    ASSERT_TRUE(a.write_all("first", 5));
    ASSERT_TRUE(b.write_all("second", 6));
    ASSERT_TRUE(a.commit());
    ASSERT_TRUE(b.commit());
    EXPECT_EQ(read_file(t), bytes("second"));
    EXPECT_EQ(list_dir(dir()), Names{"t"});
}

TEST_F(Replace, BareNamesAndLongNames) {
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir().c_str()), 0);
    int16_t bare = replace_file("bare", "abc", 3);
    int16_t again = replace_file("bare", "abcd", 4);
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(bare, 1);
    EXPECT_EQ(again, 1);
    EXPECT_EQ(read_file(path("bare")), bytes("abcd"));

    // A name of the longest length still leaves room for the temporary one.
    std::string longest(255, 'n');
    EXPECT_EQ(replace_file(path(longest).c_str(), "abc", 3), 1);
    EXPECT_EQ(replace_file(path(longest).c_str(), "abcd", 4), 1);
    EXPECT_EQ(replace_file(path(longest + "n").c_str(), "abc", 3), 0);
    EXPECT_EQ(list_dir(dir()), (Names{"bare", longest}));
}

} // namespace

namespace {

// The state of a path that planning must leave alone.
struct Seen {
    bool present = false;
    struct stat st = {};
    Bytes content;
    bool operator==(const Seen &o) const {
        return present == o.present && st.st_ino == o.st.st_ino && st.st_size == o.st.st_size &&
               st.st_mtim.tv_sec == o.st.st_mtim.tv_sec &&
               st.st_mtim.tv_nsec == o.st.st_mtim.tv_nsec && content == o.content;
    }
};

Seen seen(const std::string &p) {
    Seen s;
    s.present = lstat(p.c_str(), &s.st) == 0;
    if (s.present && S_ISREG(s.st.st_mode))
        s.content = read_file(p);
    return s;
}

} // namespace

// plan() names the method open() then takes (kNone where open() refuses),
// and opens, creates or changes nothing on the way.
TEST_F(Replace, PlanForeseesOpenAndChangesNothing) {
    const std::string file = write("file", old_);
    ASSERT_EQ(mkdir(path("dir").c_str(), 0700), 0);
    ASSERT_EQ(symlink("nowhere", path("dangling").c_str()), 0);
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(path("unread").c_str(), 0600), 0);
    const int own = open(file.c_str(), O_WRONLY), own_read = open(file.c_str(), O_RDONLY);
    ASSERT_GE(own, 0);
    ASSERT_GE(own_read, 0);
    uipack_test::FifoDrain drain(path("fifo"));
    struct Case {
        std::string target;
        Method plan;
    } cases[] = {
        {path("new"), Method::kReplace},
        {file, Method::kReplace},
        {path("missing/new"), Method::kNone},
        {path("dir"), Method::kNone},
        {path("dangling"), Method::kNone},
        {path("fifo"), Method::kThrough},
        {"/dev/null", Method::kThrough},
        {"/proc/self/fd/" + std::to_string(own), Method::kThrough},
        {"/proc/self/fd/" + std::to_string(own_read), Method::kInPlace},
    };
    for (const Case &c : cases) {
        const Seen before = seen(c.target);
        EXPECT_EQ(FileReplacer::plan(c.target.c_str()), c.plan) << c.target;
        EXPECT_TRUE(seen(c.target) == before) << c.target;
        EXPECT_EQ(list_dir(dir()), (Names{"dangling", "dir", "fifo", "file", "unread"}));
        FileReplacer out;
        const bool opened = out.open(c.target.c_str());
        EXPECT_EQ(opened ? out.method() : Method::kNone, c.plan) << c.target;
    }
    EXPECT_TRUE(drain.finish().empty());
    // A fifo that nobody reads: written through, but open() refuses to wait.
    EXPECT_EQ(FileReplacer::plan(path("unread").c_str()), Method::kThrough);
    FileReplacer out;
    EXPECT_FALSE(out.open(path("unread").c_str()));
    EXPECT_EQ(errno, ENXIO);
    close(own);
    close(own_read);
}

// A hard link to the input, in a directory that takes no new file, would be
// written in place: the input would be emptied before it is read. Refused
// with EINVAL, by plan() and open() alike, and the file stays as it was.
TEST_F(Replace, TheInputItselfIsNeverWrittenInPlace) {
    std::string u = unprivileged_dir();
    std::string a = unprivileged_file(u, "a", 0644);
    ASSERT_EQ(link(a.c_str(), (u + "/b").c_str()), 0);
    ASSERT_EQ(chmod(u.c_str(), 0555), 0);
    int failed = run_unprivileged([&] {
        const int in = open(a.c_str(), O_RDONLY);
        const uipack::sys::FileId input = uipack::sys::file_id(in);
        const std::string b = u + "/b";
        if (FileReplacer::plan(b.c_str()) != Method::kInPlace)
            return 1;
        errno = 0;
        if (FileReplacer::plan(b.c_str(), &input) != Method::kNone || errno != EINVAL)
            return 2;
        FileReplacer out;
        errno = 0;
        if (out.open(b.c_str(), Permissions::kKeep, 0, &input) || errno != EINVAL)
            return 3;
        if (QzkCopyFile(a.c_str(), b.c_str()) != 0)
            return 4;
        return 0;
    });
    ASSERT_EQ(chmod(u.c_str(), 0755), 0);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(read_file(a), old_);
}
