// Queries on a package and the module version.
#include "package/fixture.h"

#include <uipack/package.h>

#include <gtest/gtest.h>

namespace {

using namespace pkgtest;
using uipack_test::pseudo_random;
using uipack_test::read_file;

class Inspect : public uipack_test::TempDir {
  protected:
    std::string pack(const std::string &name, const Bytes &content) {
        std::string src = write(name, content), pkg = path("package.pkg");
        EXPECT_EQ(QzCompress(src.c_str(), pkg.c_str()), 1);
        return pkg;
    }
};

TEST_F(Inspect, IsPackage) {
    Recipe one, two;
    one.name = "a.txt";
    one.content = bytes("one");
    two.name = std::string(30, 't');
    two.content = bytes("two");
    Bytes damaged = build(one);
    damaged[120] ^= 0xFF; // scrambled region: the header is intact
    Bytes tag = build(one);
    std::memcpy(&tag[80], "UI.3", 4);
    Bytes banner = build(one);
    banner[0] = 'u';
    const Bytes whole = build(one);
    struct Case {
        Bytes file;
        int16_t want;
    } cases[] = {{build(one), 1},
                 {build(two), 1},
                 {concat(build(two), fake_signature(32)), 1},
                 {damaged, 1},
                 {Bytes(whole.begin(), whole.begin() + 96), 1},
                 {Bytes(whole.begin(), whole.begin() + 95), 0},
                 {tag, 0},
                 {banner, 0},
                 {Bytes(), 0}};
    for (size_t i = 0; i < sizeof cases / sizeof *cases; ++i) {
        std::string p = write("f" + std::to_string(i), cases[i].file);
        EXPECT_EQ(QzIsQzcFile(p.c_str()), cases[i].want) << "case " << i;
        EXPECT_EQ(QzIsPackUI(p.c_str()), cases[i].want);
    }
    EXPECT_EQ(QzIsQzcFile(path("missing").c_str()), 0);
    EXPECT_EQ(QzIsQzcFile(nullptr), 0);
    EXPECT_EQ(QzIsQzcFile(dir().c_str()), 0);
}

TEST_F(Inspect, StoredNameWithinBound) {
    std::string pkg = pack("a.txt", bytes("content"));
    char buf[300];
    EXPECT_EQ(QzGetUncompressedFileName(pkg.c_str(), buf, 5), 1);
    EXPECT_STREQ(buf, "a.txt");
    EXPECT_EQ(QzGetUncompressedFileName(pkg.c_str(), buf, 4), 0);
    EXPECT_EQ(QzGetUncompressedFileName(pkg.c_str(), buf, -1), 0);

    const std::string long_name(200, 'N');
    pkg = pack(long_name, bytes("content"));
    std::memset(buf, 0x7E, sizeof buf);
    EXPECT_EQ(QzUnpackUI_FileName(pkg.c_str(), buf, 199), 0);
    EXPECT_EQ(QzUnpackUI_FileName(pkg.c_str(), buf, 200), 1);
    EXPECT_EQ(std::string(buf), long_name);
    EXPECT_EQ(buf[201], 0x7E); // 201 bytes written, no more

    // The header alone answers, damaged or not; a long name beyond the file
    // or above 32767 does not.
    Recipe recipe;
    recipe.name = std::string(40, 'd');
    recipe.content = bytes("x");
    Bytes p = build(recipe);
    p.resize(98 + 40);
    EXPECT_EQ(QzGetUncompressedFileName(write("cut", p).c_str(), buf, 299), 1);
    p.resize(98 + 39);
    EXPECT_EQ(QzGetUncompressedFileName(write("cut2", p).c_str(), buf, 299), 0);
    recipe.long_name_length = 0;
    EXPECT_EQ(QzGetUncompressedFileName(write("empty", build(recipe)).c_str(), buf, 299), 1);
    EXPECT_STREQ(buf, "");
    recipe.long_name_length = 40000;
    EXPECT_EQ(QzGetUncompressedFileName(write("big", build(recipe)).c_str(), buf, 299), 0);
    EXPECT_EQ(QzGetUncompressedFileName(write("short", bytes("UPDATE")).c_str(), buf, 299), 0);
    EXPECT_EQ(QzGetUncompressedFileName(nullptr, buf, 299), 0);
    EXPECT_EQ(QzGetUncompressedFileName(pkg.c_str(), nullptr, 299), 0);
}

// The content size, of unsigned and signed packages alike.
TEST_F(Inspect, ContentSize) {
    const Bytes text = bytes(std::string(5000, 's'));
    const Bytes noise = pseudo_random(4 << 20, 12);
    Bytes small = read_file(pack("s.txt", text));
    EXPECT_EQ(QzGetUncompressedFileSize(path("package.pkg").c_str()), 5000);
    Bytes stored = read_file(pack(std::string(30, 'n'), noise));
    EXPECT_EQ(QzUnpackUI_FileSize(path("package.pkg").c_str()), int32_t(noise.size()));
    for (uint32_t qbytes : {20u, 24u, 28u, 32u}) {
        EXPECT_EQ(QzGetUncompressedFileSize(
                      write("signed", concat(small, fake_signature(qbytes))).c_str()),
                  5000)
            << qbytes;
        EXPECT_EQ(QzGetUncompressedFileSize(
                      write("signed", concat(stored, fake_signature(qbytes))).c_str()),
                  int32_t(noise.size()));
    }
    // Without a length field that fits, or a checksum that holds in front
    // of it, the answer is data_size as read through the last 8 bytes.
    for (uint32_t qbytes : {16u, 22u, 36u}) {
        Bytes signed_ = concat(small, fake_signature(qbytes));
        Bytes plain = unscrambled(signed_);
        EXPECT_EQ(QzGetUncompressedFileSize(write("odd", signed_).c_str()),
                  int32_t(get32(plain, 96 + 17)))
            << qbytes;
    }
    EXPECT_EQ(QzGetUncompressedFileSize(write("not", bytes(std::string(200, 'x'))).c_str()), 0);
    EXPECT_EQ(
        QzGetUncompressedFileSize(write("cut", Bytes(small.begin(), small.begin() + 124)).c_str()),
        0);
    EXPECT_EQ(QzGetUncompressedFileSize(path("missing").c_str()), 0);
    EXPECT_EQ(QzGetUncompressedFileSize(nullptr), 0);
}

TEST(Version, WithinBound) {
    char buf[16];
    std::memset(buf, 'x', sizeof buf);
    const int32_t length = int32_t(sizeof UIPACK_MODULE_VERSION - 1);
    EXPECT_EQ(QzGetVersion(buf, length - 1), 0);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(QzGetVersion(buf, length), 1);
    EXPECT_STREQ(buf, UIPACK_MODULE_VERSION);
    EXPECT_EQ(buf[length + 1], 'x');
    EXPECT_EQ(QzGetQzcModuleVersion(buf, 100), 1);
    EXPECT_EQ(QzGetQzcModuleVersion(nullptr, 100), 0);
}

} // namespace
