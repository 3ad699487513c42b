// Directory listing through QzkFindData: order, the skipped leading "." and
// "..", directory flags, end of listing, and paths that do not fit.
#include <uipack/system.h>

#include "common/tempdir.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Names = std::vector<std::string>;

class Listing : public uipack_test::TempDir {
  protected:
    std::string make_dir(const std::string &name) {
        std::string p = path(name);
        EXPECT_EQ(mkdir(p.c_str(), 0700), 0) << p;
        return p;
    }
};

// The platform's order with the leading "." and ".." left out: what the
// listing must give.
Names platform_order(const std::string &dir) {
    Names out;
    DIR *d = opendir(dir.c_str());
    bool leading = true;
    while (const dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (leading && (n == "." || n == ".."))
            continue;
        leading = false;
        out.push_back(n);
    }
    closedir(d);
    return out;
}

struct Seen {
    std::string name, fullPath;
    int16_t isDirectory;
    int32_t count;
};

std::vector<Seen> list(const std::string &dir, QzkFindData &h) {
    std::vector<Seen> out;
    for (int16_t r = QzkFindFileList(dir.c_str(), &h); r == 1; r = QzkFindNextFile(&h))
        out.push_back({h.name, h.fullPath, h.isDirectory, h.count});
    return out;
}

TEST_F(Listing, ListsEntriesInThePlatformsOrder) {
    write("a", "1");
    write("b", "2");
    make_dir("s");
    ASSERT_EQ(symlink("s", path("l").c_str()), 0);
    // "." and ".." appear only where the platform does not report them
    // first (on ext4 with hashed directories they may come anywhere).
    const Names expected = platform_order(dir());
    Names proper;
    for (const std::string &n : expected)
        if (n != "." && n != "..")
            proper.push_back(n);
    std::sort(proper.begin(), proper.end());
    ASSERT_EQ(proper, (Names{"a", "b", "l", "s"}));

    for (const std::string &given : {dir(), dir() + "/"}) {
        QzkFindData h;
        std::vector<Seen> seen = list(given, h);
        EXPECT_STREQ(h.dirPath, (dir() + "/").c_str());
        ASSERT_EQ(seen.size(), expected.size());
        const int32_t skipped = seen[0].count - 1; // the leading "." and ".."
        for (size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].name, expected[i]);
            EXPECT_EQ(seen[i].fullPath, dir() + "/" + expected[i]);
            const bool directory = expected[i] == "s" || expected[i] == "." || expected[i] == "..";
            EXPECT_EQ(seen[i].isDirectory, directory ? 1 : 0) << expected[i];
            EXPECT_EQ(seen[i].count, int32_t(i) + 1 + skipped);
        }
        // The end leaves the fields as they were.
        QzkFindData last = h;
        EXPECT_EQ(QzkFindNextFile(&h), 0);
        EXPECT_EQ(std::memcmp(&last, &h, sizeof h), 0);
        EXPECT_EQ(QzkCloseFindFile(&h), 1);
        EXPECT_EQ(QzkCloseFindFile(&h), 0); // nothing left to close
        EXPECT_EQ(+h.dir, nullptr);
    }
}

TEST_F(Listing, EmptyAndMissingDirectories) {
    QzkFindData h;
    EXPECT_EQ(QzkFindFileList(make_dir("empty").c_str(), &h), 0);
    EXPECT_NE(+h.dir, nullptr);
    EXPECT_EQ(QzkCloseFindFile(&h), 1);

    const std::string missing = path("missing");
    EXPECT_EQ(QzkFindFileList(missing.c_str(), &h), 0);
    EXPECT_EQ(+h.dir, nullptr);
    EXPECT_STREQ(h.dirPath, (missing + "/").c_str()); // filled before opening
    EXPECT_EQ(QzkCloseFindFile(&h), 0);

    // A regular file is no directory.
    EXPECT_EQ(QzkFindFileList(write("f", "x").c_str(), &h), 0);
    EXPECT_EQ(+h.dir, nullptr);

    EXPECT_EQ(QzkFindFileList("", &h), 0);
    EXPECT_EQ(+h.dir, nullptr);
    EXPECT_EQ(QzkFindFileList(nullptr, &h), 0);
    EXPECT_EQ(+h.dir, nullptr);
    EXPECT_EQ(QzkFindFileList(dir().c_str(), nullptr), 0);
    EXPECT_EQ(QzkFindNextFile(nullptr), 0);
    EXPECT_EQ(QzkCloseFindFile(nullptr), 0);
}

// A directory below base whose path has exactly n characters (n - base
// length must not be 1).
std::string dir_of_length(const std::string &base, size_t n) {
    std::string p = base;
    while (p.size() < n) {
        const size_t r = n - p.size() - 1; // characters of the next segment at most
        const size_t seg = r <= 200 ? r : r - 200 == 1 ? 199 : 200;
        p += "/" + std::string(seg, 'd');
        EXPECT_EQ(mkdir(p.c_str(), 0700), 0) << p.size();
    }
    return p;
}

bool all_cc(const char *field, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (static_cast<unsigned char>(field[i]) != 0xCC)
            return false;
    return true;
}

TEST_F(Listing, PathsThatDoNotFitAreLeftOutAndWriteNothingPastTheFields) {
    // dirPath and fullPath hold 1024 characters and their NUL.
    const std::string d = dir_of_length(dir(), 1000);
    ASSERT_EQ(d.size(), 1000u);
    const std::string rel = d.substr(dir().size() + 1) + "/";
    const std::string fits(1024 - 1001, 'f'), too_long(fits + "g");
    // Entries that do not fit, between ones that do: those are left out and
    // every other entry is still listed, counted as the ordinal among all.
    const Names all = {fits, too_long, "a", std::string(200, 'L'), "b"};
    for (const std::string &n : all)
        write(rel + n, "x");
    const Names order = platform_order(d);

    QzkFindData h;
    Names listed;
    std::vector<int32_t> offsets; // count less the place in the order: the leading dots
    for (const Seen &e : list(d, h)) {
        listed.push_back(e.name);
        EXPECT_EQ(e.fullPath, d + "/" + e.name);
        EXPECT_LE(e.fullPath.size(), 1024u);
        const size_t at = std::find(order.begin(), order.end(), e.name) - order.begin();
        offsets.push_back(e.count - int32_t(at + 1));
    }
    ASSERT_FALSE(offsets.empty());
    EXPECT_EQ(size_t(std::count(offsets.begin(), offsets.end(), offsets[0])), offsets.size());
    EXPECT_EQ(QzkCloseFindFile(&h), 1);
    Names expected; // "." and ".." too where the platform puts them later
    for (const std::string &n : order)
        if (n.size() <= fits.size())
            expected.push_back(n);
    EXPECT_EQ(listed, expected);
    for (const char *n : {"a", "b"})
        EXPECT_EQ(std::count(listed.begin(), listed.end(), n), 1) << n;

    // A directory of entries that do not fit lists nothing.
    for (const std::string &n : all)
        if (n.size() <= fits.size())
            unlink((d + "/" + n).c_str());
#pragma pack(push, 1)
    struct {
        QzkFindData h;
        unsigned char canary[64];
    } guarded;
#pragma pack(pop)
    std::memset(&guarded, 0xCC, sizeof guarded);
    EXPECT_EQ(QzkFindFileList(d.c_str(), &guarded.h), 0);
    EXPECT_NE(+guarded.h.dir, nullptr);
    EXPECT_NE(std::string(guarded.h.name, strnlen(guarded.h.name, sizeof guarded.h.name)),
              too_long);
    EXPECT_TRUE(all_cc(reinterpret_cast<char *>(guarded.canary), sizeof guarded.canary));
    EXPECT_EQ(QzkCloseFindFile(&guarded.h), 1);

    // A directory path of 1023 characters fits (with its added '/'), one of
    // 1024 only when it ends with '/' already, one of 1025 never.
    const std::string d1023 = dir_of_length(d, 1023), d1024 = dir_of_length(d, 1024);
    EXPECT_EQ(QzkFindFileList(d1023.c_str(), &h), 0); // empty, but opened
    EXPECT_NE(+h.dir, nullptr);
    EXPECT_EQ(std::strlen(h.dirPath), 1024u);
    EXPECT_EQ(QzkCloseFindFile(&h), 1);
    EXPECT_EQ(QzkFindFileList((d1023 + "/").c_str(), &h), 0);
    EXPECT_NE(+h.dir, nullptr);
    EXPECT_EQ(QzkCloseFindFile(&h), 1);

    for (const std::string &p : {d1024, d1024 + "/"}) {
        std::memset(&h, 0xCC, sizeof h);
        EXPECT_EQ(QzkFindFileList(p.c_str(), &h), 0) << p.size();
        EXPECT_EQ(+h.dir, nullptr);
        EXPECT_TRUE(all_cc(h.dirPath, sizeof h.dirPath + sizeof h.fullPath + sizeof h.name));
        EXPECT_EQ(QzkCloseFindFile(&h), 0);
    }
}

} // namespace
