// An operation whose output is its own input, reached by another path (a
// descriptor's link, a hard link), is refused before anything changes when
// the output would be written in place or through; replaced by rename, the
// input has been read whole first and keeps its content.
#include <uipack/package.h>
#include <uipack/system.h>

#include "common/tempdir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

using uipack_test::Bytes;
using uipack_test::read_file;

class SameFile : public uipack_test::TempDir {};

struct Operation {
    const char *name;
    int16_t (*run)(const char *input, const char *output);
};

int16_t unpack(const char *package, const char *output) {
    return QzUncompress(package, output);
}

const Operation kOperations[] = {
    {"copy", QzkCopyFile},
    {"move", QzkMoveFile},
    {"pack", QzCompress},
    {"unpack", unpack},
};

TEST_F(SameFile, WrittenInPlaceOrThroughTheInputIsRefused) {
    if (access("/proc/self/fd", X_OK) != 0)
        GTEST_SKIP() << "no /proc here";
    for (const Operation &op : kOperations) {
        SCOPED_TRACE(op.name);
        const std::string input = path("self.txt");
        ASSERT_EQ(QzCompress(write("plain.txt", "fourteen bytes").c_str(), input.c_str()), 1);
        const Bytes before = read_file(input);
        struct stat st;
        ASSERT_EQ(stat(input.c_str(), &st), 0);
        const int writer = open(input.c_str(), O_WRONLY), reader = open(input.c_str(), O_RDONLY);
        ASSERT_GE(writer, 0);
        ASSERT_GE(reader, 0);
        const std::string through = "/proc/self/fd/" + std::to_string(writer);
        const std::string in_place = "/proc/self/fd/" + std::to_string(reader);
        uipack_test::HeldByChild held(input);
        const std::string &child = held.link();
        ASSERT_FALSE(child.empty());
        for (const std::string &output : {through, in_place, child}) {
            errno = 0;
            EXPECT_EQ(op.run(input.c_str(), output.c_str()), 0) << output;
            EXPECT_EQ(errno, EINVAL) << output;
            struct stat now;
            ASSERT_EQ(stat(input.c_str(), &now), 0) << output;
            EXPECT_EQ(now.st_ino, st.st_ino) << output;
            EXPECT_EQ(read_file(input), before) << output;
        }
        close(writer);
        close(reader);
        ASSERT_EQ(unlink(input.c_str()), 0);
    }
}

// A hard link to the input in a directory that takes new files is replaced
// by rename: the input's own name keeps the old content.
TEST_F(SameFile, AHardLinkReplacedByRenameLeavesTheInput) {
    const std::string content = "fourteen bytes";
    const std::string input = write("a", content);
    ASSERT_EQ(link(input.c_str(), path("b").c_str()), 0);
    EXPECT_EQ(QzkCopyFile(input.c_str(), path("b").c_str()), 1);
    EXPECT_EQ(read_file(input), read_file(path("b")));
    EXPECT_EQ(QzCompress(input.c_str(), path("b").c_str()), 1);
    EXPECT_EQ(read_file(input), Bytes(content.begin(), content.end()));
    ASSERT_EQ(link(path("b").c_str(), path("c").c_str()), 0);
    EXPECT_EQ(QzUncompress(path("b").c_str(), path("c").c_str()), 1);
    EXPECT_EQ(read_file(path("c")), Bytes(content.begin(), content.end()));
    EXPECT_EQ(QzIsQzcFile(path("b").c_str()), 1);
}

} // namespace
