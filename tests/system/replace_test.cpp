// Crash-safe replacement: the target changes only by the final rename, every
// failure leaves it as it was, and no temporary file outlives its replacer.
#include "system/replace.h"

#include "common/tempdir.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>

namespace {

using uipack::sys::FileReplacer;
using uipack::sys::replace_file;
using uipack_test::Bytes;
using uipack_test::exists;
using uipack_test::list_dir;
using uipack_test::pseudo_random;
using uipack_test::read_file;
using Names = std::vector<std::string>;

class Replace : public uipack_test::TempDir {
  protected:
    const Bytes old_ = Bytes(5000, 'o');
    const Bytes new_ = pseudo_random(3001, 7);
};

Bytes bytes(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

TEST_F(Replace, WritesExactlyTheNewContent) {
    // Missing target, a longer old file, a shorter old file, empty content.
    std::string t = path("t");
    EXPECT_EQ(replace_file(t.c_str(), new_.data(), new_.size()), 1);
    EXPECT_EQ(read_file(t), new_);
    struct stat st;
    ASSERT_EQ(stat(t.c_str(), &st), 0);
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 07777, 0600 & ~mask);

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
    ASSERT_TRUE(out.open(t.c_str()));
    ASSERT_GE(out.fd(), 0);
    EXPECT_NE(fcntl(out.fd(), F_GETFD) & FD_CLOEXEC, 0);

    // The temporary file sits beside the target, private, unpredictable.
    Names names = list_dir(dir());
    ASSERT_EQ(names.size(), 2u);
    std::string temp = names[0] == "t" ? names[1] : names[0];
    EXPECT_EQ(temp.rfind(".uipack-", 0), 0u) << temp;
    struct stat st;
    ASSERT_EQ(fstat(out.fd(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);

    ASSERT_TRUE(out.write_all(new_.data(), new_.size()));
    EXPECT_EQ(read_file(t), old_);
    ASSERT_TRUE(out.commit());
    EXPECT_EQ(out.fd(), -1);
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
    out.abort();
    EXPECT_EQ(out.fd(), -1);
    EXPECT_EQ(read_file(t), old_);
    EXPECT_EQ(list_dir(dir()), Names{"t"});
}

// A write that fails part way (the file-size limit stands in for a full
// disk, and also works for root) keeps the old file and removes the rest.
TEST_F(Replace, WriteFailureKeepsTheOldFile) {
    std::string t = write("t", old_);
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int16_t result = replace_file(t.c_str(), new_.data(), new_.size());
    FileReplacer out;
    bool opened = out.open(t.c_str());
    bool wrote = out.write_all(new_.data(), new_.size());
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);

    EXPECT_EQ(result, 0);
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
    const std::string targets[] = {
        "", path("dir"), path("dir") + "/", path("no/such/t"), path("missing/t"), dir() + "/.",
    };
    for (const std::string &t : targets) {
        EXPECT_EQ(replace_file(t.c_str(), "abc", 3), 0) << t;
        FileReplacer out;
        EXPECT_FALSE(out.open(t.c_str())) << t;
        EXPECT_EQ(out.fd(), -1);
    }
    FileReplacer out;
    EXPECT_FALSE(out.open(nullptr));
    EXPECT_EQ(replace_file(nullptr, "abc", 3), 0);
    EXPECT_EQ(list_dir(dir()), Names{"dir"});
    EXPECT_EQ(list_dir(path("dir")), Names{"inside"});
}

TEST_F(Replace, ALinkAtTheTargetIsReplacedNotFollowed) {
    std::string kept = write("kept", old_);
    ASSERT_EQ(symlink("kept", path("link").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", path("dangling").c_str()), 0);
    for (const char *name : {"link", "dangling"}) {
        EXPECT_EQ(replace_file(path(name).c_str(), new_.data(), new_.size()), 1);
        struct stat st;
        ASSERT_EQ(lstat(path(name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
        EXPECT_EQ(read_file(path(name)), new_);
    }
    EXPECT_EQ(read_file(kept), old_);
    EXPECT_EQ(list_dir(dir()), (Names{"dangling", "kept", "link"}));
}

TEST_F(Replace, ConcurrentReplacersUseDistinctFiles) {
    std::string t = path("t");
    FileReplacer a, b;
    ASSERT_TRUE(a.open(t.c_str()));
    ASSERT_TRUE(b.open(t.c_str()));
    EXPECT_EQ(list_dir(dir()).size(), 2u);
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
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(bare, 1);
    EXPECT_EQ(read_file(path("bare")), bytes("abc"));

    // A name of the longest length still leaves room for the temporary one.
    std::string longest(255, 'n');
    EXPECT_EQ(replace_file(path(longest).c_str(), "abc", 3), 1);
    EXPECT_EQ(replace_file(path(longest + "n").c_str(), "abc", 3), 0);
    EXPECT_EQ(list_dir(dir()), (Names{"bare", longest}));
}

} // namespace
