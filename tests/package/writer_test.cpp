// The package writer: layouts byte for byte, name limits, stored payloads,
// failures that leave nothing behind, and the zlib one-shots.
#include "package/fixture.h"

#include <uipack/package.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace pkgtest;
using uipack_test::exists;
using uipack_test::list_dir;
using uipack_test::pseudo_random;
using uipack_test::read_file;

class Writer : public uipack_test::TempDir {
  protected:
    // Packs content under name and returns the package (empty on failure).
    Bytes pack(const std::string &name, const Bytes &content) {
        std::string src = write(name, content), pkg = path("out.pkg");
        if (QzCompress(src.c_str(), pkg.c_str()) != 1)
            return Bytes();
        return read_file(pkg);
    }
};

// The worked layouts: "hello world\n" deflates to 20 bytes; as a.txt the
// package is 150 bytes, under a 30-character name 207. Apart from the packing
// time (taken from the package), every byte is what the format prescribes.
TEST_F(Writer, WorkedLayoutsByteForByte) {
    const Bytes content = bytes("hello world\n");
    ASSERT_EQ(zlib_compress(content).size(), 20u);
    struct Case {
        std::string name;
        size_t size, T, entry_at;
    } cases[] = {{"a.txt", 150, 142, 96}, {std::string(26, 'n') + ".txt", 207, 199, 128}};
    for (const Case &c : cases) {
        Bytes got = pack(c.name, content);
        ASSERT_EQ(got.size(), c.size) << c.name;
        Recipe recipe;
        recipe.name = c.name;
        recipe.content = content;
        recipe.packing_time = get32(got, 90);
        EXPECT_EQ(got, build(recipe)) << c.name;
        Bytes plain = unscrambled(got);
        EXPECT_EQ(get32(plain, c.T), c.T);
        EXPECT_EQ(0, std::memcmp(&plain[c.entry_at], "QZC", 3));
        EXPECT_EQ(get32(plain, c.entry_at + 13), 20u);
        EXPECT_EQ(0, std::memcmp(&plain[c.entry_at + 21], c.name.data(), c.name.size()));
    }
}

// The name picks the version: up to 23 characters "UI.1" with the name in
// the header, 24 to 255 "UI.2" with a long-name block.
TEST_F(Writer, NameLengths) {
    const Bytes content = bytes("x");
    const size_t P = zlib_compress(content).size();
    for (size_t n : {1u, 10u, 23u, 24u, 200u, 255u}) {
        std::string name(n, 'a' + char(n % 26));
        Bytes got = pack(name, content);
        ASSERT_FALSE(got.empty()) << n;
        const bool ui2 = n > 23;
        EXPECT_EQ(got.size(), 125 + (ui2 ? n + 2 : 0) + n + P) << n;
        EXPECT_EQ(0, std::memcmp(&got[80], ui2 ? "UI.2" : "UI.1", 4));
        if (ui2) {
            EXPECT_EQ(Bytes(&got[56], &got[80]), Bytes(24, 0));
            EXPECT_EQ(get16(got, 96), n);
        } else {
            EXPECT_EQ(std::string(&got[56], &got[56] + n), name);
            EXPECT_EQ(got[56 + n], 0);
        }
        EXPECT_EQ(get16(got, 84), 3u);
        EXPECT_EQ(get16(got, 86), 0u);
        EXPECT_EQ(get16(got, 88), 1u);
        EXPECT_EQ(get16(got, 94), 1u);
    }
}

// Random content too large for the 1024 bytes of extra room is stored.
TEST_F(Writer, IncompressibleContentIsStored) {
    const Bytes content = pseudo_random(8 << 20, 99);
    Bytes plain = unscrambled(pack("noise.bin", content));
    ASSERT_EQ(plain.size(), 125 + 9 + content.size());
    const size_t e = 96;
    EXPECT_EQ(get16(plain, 86), 1u);
    EXPECT_EQ(get32(plain, e + 13), content.size());
    EXPECT_EQ(get32(plain, e + 17), content.size());
    EXPECT_TRUE(std::equal(content.begin(), content.end(), plain.begin() + 96 + 21 + 9));
    EXPECT_EQ(get32(plain, e + 5), ref_checksum(content));
    EXPECT_EQ(get32(plain, e + 9), ref_checksum(content));
}

TEST_F(Writer, ReplacesLongerFileAndMayOverwriteItsSource) {
    std::string src = write("report.txt", bytes("short content\n"));
    std::string pkg = write("old.pkg", pseudo_random(10000, 1));
    ASSERT_EQ(chmod(pkg.c_str(), 0640), 0);
    ASSERT_EQ(QzCompress(src.c_str(), pkg.c_str()), 1);
    Bytes got = read_file(pkg);
    EXPECT_EQ(got.size(), 135 + zlib_compress(bytes("short content\n")).size());
    struct stat st;
    ASSERT_EQ(stat(pkg.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u); // the old file's bits

    ASSERT_EQ(QzCompress(src.c_str(), src.c_str()), 1);
    EXPECT_EQ(read_file(src).size(), got.size());
    EXPECT_EQ(QzIsQzcFile(src.c_str()), 1);
    EXPECT_EQ(list_dir(dir()), (std::vector<std::string>{"old.pkg", "report.txt"}));
}

// Every failure gives 0 and leaves the directory as it was.
TEST_F(Writer, FailuresWriteNothing) {
    write("empty", Bytes());
    mkdir(path("sub").c_str(), 0700);
    std::string src = write("src.txt", bytes("content"));
    // 0x40000000 bytes, sparse: refused on its size without being read.
    int fd = open(path("huge").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 0x40000000), 0);
    close(fd);
    const std::vector<std::string> before = list_dir(dir());
    const std::string out = path("out.pkg");
    struct Case {
        std::string source, package;
    } cases[] = {
        {path("missing"), out},
        {path("empty"), out},
        {path("sub"), out},
        {path("sub") + "/", out},
        {path("huge"), out},
        {src, path("nodir/out.pkg")},
        {src, path("sub")},
        {src, path("sub") + "/"},
        {src + "/" + std::string(300, 'x'), out},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(QzCompress(c.source.c_str(), c.package.c_str()), 0)
            << c.source << " -> " << c.package;
        EXPECT_EQ(list_dir(dir()), before);
        EXPECT_EQ(list_dir(path("sub")), std::vector<std::string>{});
    }
    EXPECT_EQ(QzCompress(nullptr, out.c_str()), 0);
    EXPECT_EQ(QzCompress(src.c_str(), nullptr), 0);
    EXPECT_EQ(QzPackUI(path("missing").c_str(), out.c_str()), 0);
    EXPECT_FALSE(exists(out));
}

// A write that fails half way (the file-size limit cuts it short) leaves the
// old package as it was and no temporary file behind.
TEST_F(Writer, FailedWriteKeepsExistingPackage) {
    std::string src = write("noise.bin", pseudo_random(1 << 20, 5));
    std::string pkg = write("old.pkg", bytes("the old package"));
    int16_t rc =
        with_file_size_limit(64 << 10, [&] { return QzCompress(src.c_str(), pkg.c_str()); });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(read_file(pkg), bytes("the old package"));
    EXPECT_EQ(list_dir(dir()), (std::vector<std::string>{"noise.bin", "old.pkg"}));
}

TEST(OneShots, CompressResults) {
    const Bytes in = bytes(std::string(2000, 'q') + "tail");
    Bytes out(4096);
    uint32_t cap = uint32_t(out.size());
    ASSERT_EQ(QZCompressLZ77(out.data(), &cap, in.data(), uint32_t(in.size())), 0);
    out.resize(cap);
    EXPECT_EQ(out, zlib_compress(in)); // zlib's defaults, as compress2 uses them
    Bytes back(in.size());
    uLongf n = uLongf(back.size());
    ASSERT_EQ(uncompress(back.data(), &n, out.data(), uLong(out.size())), Z_OK);
    EXPECT_EQ(back, in);

    uint32_t small = cap - 1;
    Bytes room(small);
    EXPECT_EQ(QZCompressLZ77(room.data(), &small, in.data(), uint32_t(in.size())), Z_BUF_ERROR);
    EXPECT_EQ(small, cap - 1);
    uint32_t c9 = 4096;
    Bytes out9(c9);
    EXPECT_EQ(QZCompressExLZ77(out9.data(), &c9, in.data(), uint32_t(in.size()), 9), 0);
    uint32_t c10 = 4096;
    EXPECT_EQ(QZCompressExLZ77(out9.data(), &c10, in.data(), uint32_t(in.size()), 10),
              Z_STREAM_ERROR);
    EXPECT_EQ(QZCompressLZ77(out9.data(), nullptr, in.data(), 1), Z_STREAM_ERROR);
    EXPECT_STREQ(QZLZ77Version(), ZLIB_VERSION);
    EXPECT_STREQ(QZLZ77Version(), zlibVersion());
}

TEST(TimeLock, IsAnUsableMutex) {
    ASSERT_EQ(pthread_mutex_trylock(&mTimeLock), 0);
    EXPECT_EQ(pthread_mutex_unlock(&mTimeLock), 0);
}

} // namespace
