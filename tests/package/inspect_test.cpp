// Queries on a package and the module version.
#include "package/fixture.h"

#include <uipack/package.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace pkgtest;
using uipack_test::pseudo_random;
using uipack_test::read_file;

// Checks what can be learned about a package without restoring it: whether a file is one, which
// file name it stores and how large its content is, plus the module's version text. Packages come
// either from QzCompress through the fixture's pack, or from a Recipe that build turns into bytes,
// so that a test can damage, cut or forge them before writing. Since pack reuses package.pkg, a
// test must query or read one package before it packs the next.
class Inspect : public uipack_test::TempDir {
  protected:
    // A failed QzCompress is recorded, but the path is still returned and the test runs on.
    std::string pack(const std::string &name, const Bytes &content) {
        std::string src = write(name, content), pkg = path("package.pkg");
        EXPECT_EQ(QzCompress(src.c_str(), pkg.c_str()), 1);
        return pkg;
    }
};

// Identification needs just the 96 header bytes: the first 96 bytes of a package answer 1 and the
// first 95 answer 0, while a flipped byte behind the header or an attached signature changes
// nothing.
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
    // Each case gets a file of its own, f0 to f8, and both exported queries must agree on it.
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

    EXPECT_EQ(QzGetUncompressedFileName(nullptr, buf, 299), 0);
    EXPECT_EQ(QzGetUncompressedFileName(pkg.c_str(), nullptr, 299), 0);
}

// The name is answered from the header, but only where the reader takes it:
// the trailer is found, at most one signature follows it, and the entry
// record gives the header's name length. A damaged payload does not matter.
TEST_F(Inspect, StoredNameOnlyWhereTheReaderTakesIt) {
    Recipe recipe;
    recipe.name = std::string(40, 'd');
    recipe.content = bytes("x");
    const Bytes good = build(recipe);
    Bytes cut = good;
    cut.resize(98 + 40);
    Bytes damaged = good;
    damaged[damaged.size() - 9] ^= 1; // the payload's last byte
    // The entry record says 7 bytes of a 13-character short name: a reader
    // taking name_length bytes of the field would write ".bashrc".
    Recipe bashrc;
    bashrc.name = ".bashrc";
    bashrc.content = bytes("alias ls='rm -rf ~'\n");
    Bytes notes = unscrambled(build(bashrc));
    std::memcpy(&notes[56], ".bashrc-notes", 13);
    Recipe with_zero = bashrc;
    with_zero.name = std::string("ok\0x", 4); // text "ok", name_length 4
    const Bytes sig = fake_signature(20);
    struct Case {
        Bytes file;
        const char *want; // nullptr: no answer
    } cases[] = {
        {good, "dddddddddddddddddddddddddddddddddddddddd"},
        {concat(good, sig), "dddddddddddddddddddddddddddddddddddddddd"},
        {damaged, "dddddddddddddddddddddddddddddddddddddddd"},
        {concat(concat(good, sig), sig), nullptr},
        {cut, nullptr},
        {with_name_length(good, 41), nullptr},
        {with_name_length(good, 39), nullptr},
        {resealed(notes), nullptr},
        {build(with_zero), nullptr},
        {bytes("UPDATE"), nullptr},
    };
    recipe.long_name_length = 0;
    const Bytes empty = build(recipe);
    recipe.long_name_length = 40000;
    const Bytes big = build(recipe);
    char buf[300];
    for (size_t i = 0; i < sizeof cases / sizeof *cases; ++i) {
        const std::string p = write("n" + std::to_string(i), cases[i].file);
        const int16_t got = QzGetUncompressedFileName(p.c_str(), buf, 299);
        EXPECT_EQ(got, cases[i].want ? 1 : 0) << "case " << i;
        if (got == 1 && cases[i].want)
            EXPECT_STREQ(buf, cases[i].want) << "case " << i;
    }
    EXPECT_EQ(QzGetUncompressedFileName(write("empty", empty).c_str(), buf, 299), 0);
    EXPECT_EQ(QzGetUncompressedFileName(write("big", big).c_str(), buf, 299), 0);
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
    // Behind a length field that no signature has, no trailer is found, and
    // a package signed twice is not one the reader takes.
    for (uint32_t qbytes : {16u, 22u, 36u})
        EXPECT_EQ(
            QzGetUncompressedFileSize(write("odd", concat(small, fake_signature(qbytes))).c_str()),
            0)
            << qbytes;
    EXPECT_EQ(
        QzGetUncompressedFileSize(
            write("twice", concat(concat(small, fake_signature(20)), fake_signature(20))).c_str()),
        0);
    EXPECT_EQ(QzGetUncompressedFileSize(write("not", bytes(std::string(200, 'x'))).c_str()), 0);
    EXPECT_EQ(
        QzGetUncompressedFileSize(write("cut", Bytes(small.begin(), small.begin() + 124)).c_str()),
        0);
    EXPECT_EQ(QzGetUncompressedFileSize(path("missing").c_str()), 0);
    EXPECT_EQ(QzGetUncompressedFileSize(nullptr), 0);
}

// A size no package can have is no answer: a host allocates by it. Every
// truncation of a package loses its trailer; a signed package cut to its
// unsigned length is that unsigned package again.
TEST_F(Inspect, SizesNoPackageCanHaveAreNoAnswer) {
    Recipe recipe;
    recipe.name = "notes.txt";
    recipe.content = pseudo_random(800, 5);
    recipe.stored = true;
    const Bytes whole = build(recipe);
    const Bytes signed_ = concat(whole, fake_signature(20));
    for (const Bytes *package : {&whole, &signed_}) {
        for (size_t n = 0; n < package->size(); ++n) {
            const std::string p = write("cut", Bytes(package->begin(), package->begin() + n));
            const int32_t want = n == whole.size() ? 800 : 0;
            ASSERT_EQ(QzGetUncompressedFileSize(p.c_str()), want) << n << " bytes";
            char name[64];
            ASSERT_EQ(QzGetUncompressedFileName(p.c_str(), name, 63), want ? 1 : 0) << n;
        }
    }
    // data_size as recorded, the checksum made to fit.
    const struct {
        uint32_t data_size;
        int32_t want;
    } sizes[] = {
        {0x3FFFFFFF, 0x3FFFFFFF}, {0x40000000, 0}, {0x80000000, 0}, {0xFFFFFFF0, 0}, {0, 0}};
    for (const auto &c : sizes) {
        recipe.data_size = c.data_size;
        EXPECT_EQ(QzGetUncompressedFileSize(write("size", build(recipe)).c_str()), c.want)
            << std::hex << c.data_size;
        EXPECT_EQ(QzUnpackUI_FileSize(write("size", build(recipe)).c_str()), c.want);
    }
}

// Anything that is no regular file is no package, told before a byte of it
// is read: a fifo whose writer stays open and silent neither blocks a query
// nor loses a byte to one. Should a query block all the same, the alarm
// writes a package header into the fifo, and the test fails instead of
// hanging.
int g_fifo_writer = -1;
volatile sig_atomic_t g_alarm_rang = 0;
void on_alarm(int) {
    g_alarm_rang = 1;
    uint8_t header[96] = {};
    std::memcpy(header, kBanner, 51);
    std::memcpy(header + 80, "UI.1", 4);
    for (int i = 0; i < 4; ++i) // enough for any read the queries make
        if (::write(g_fifo_writer, header, sizeof header) < 0)
            break;
}

TEST_F(Inspect, NoRegularFileIsNoPackageAndIsNotRead) {
    const std::string fifo = path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Reader and writer in one: the fifo has a writer that never writes.
    g_fifo_writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(g_fifo_writer, 0);
    struct sigaction alarm_action = {}, old_action;
    alarm_action.sa_handler = on_alarm;
    ASSERT_EQ(sigaction(SIGALRM, &alarm_action, &old_action), 0);
    g_alarm_rang = 0;
    alarm(3);
    char name[300];
    EXPECT_EQ(QzIsQzcFile(fifo.c_str()), 0);
    EXPECT_EQ(QzIsPackUI(fifo.c_str()), 0);
    EXPECT_EQ(QzGetUncompressedFileName(fifo.c_str(), name, 299), 0);
    EXPECT_EQ(QzGetUncompressedFileSize(fifo.c_str()), 0);
    alarm(0);
    sigaction(SIGALRM, &old_action, nullptr);
    EXPECT_FALSE(g_alarm_rang) << "a query blocked on the fifo";
    // Nothing was taken from the fifo.
    ASSERT_EQ(::write(g_fifo_writer, "z", 1), 1);
    char c = 0;
    EXPECT_EQ(read(g_fifo_writer, &c, 1), 1);
    EXPECT_EQ(c, 'z');
    close(g_fifo_writer);
    EXPECT_EQ(QzIsQzcFile("/dev/null"), 0);
    EXPECT_EQ(QzGetUncompressedFileSize("/dev/zero"), 0);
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
