// The package reader: round trips, the output path rule, damaged and forged
// packages, signed packages, stored payloads that look like zlib streams,
// and writes that fail without touching an existing output.
#include "package/fixture.h"
#include "package/reader.h"

#include <uipack/package.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace pkgtest;
using uipack::package::PackageObserver;
using uipack::package::read_package;
using uipack_test::exists;
using uipack_test::list_dir;
using uipack_test::pseudo_random;
using uipack_test::read_file;

class Reader : public uipack_test::TempDir {
  protected:
    // Writes package bytes to pkg/name.pkg (a directory of its own, so that
    // list_dir(dir()) shows only what the reader writes).
    std::string put(const Bytes &package, const std::string &name = "p") {
        mkdir(path("pkg").c_str(), 0700);
        std::string p = path("pkg/" + name + ".pkg");
        uipack_test::write_file(p, package);
        return p;
    }
    std::string pack(const std::string &name, const Bytes &content) {
        mkdir(path("src").c_str(), 0700);
        std::string src = path("src/" + name);
        uipack_test::write_file(src, content);
        std::string pkg = path("src/package.pkg");
        EXPECT_EQ(QzCompress(src.c_str(), pkg.c_str()), 1);
        return pkg;
    }
    // Entries of the temporary directory other than pkg/ and src/.
    std::vector<std::string> outputs() const {
        std::vector<std::string> v;
        for (const std::string &e : list_dir(dir()))
            if (e != "pkg" && e != "src")
                v.push_back(e);
        return v;
    }
};

// Runs fn with the working directory set to dir.
template <class F> void in_directory(const std::string &dir, F fn) {
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    fn();
    ASSERT_EQ(chdir(old), 0);
}

TEST_F(Reader, RoundTripsEverySize) {
    for (size_t n :
         {1u, 2u, 3u, 4u, 5u, 31u, 32u, 33u, 4097u, 1u << 20, (1u << 20) + 1, 3u << 20}) {
        const Bytes content = n < 1000 ? pseudo_random(n, n) : bytes(std::string(n, 'k'));
        std::string pkg = pack("data.bin", content);
        mkdir(path("into").c_str(), 0700);
        ASSERT_EQ(QzUncompress(pkg.c_str(), path("into/").c_str()), 1) << n;
        EXPECT_EQ(read_file(path("into/data.bin")), content);
        ASSERT_EQ(QzUnpackUI(pkg.c_str(), path("named.out").c_str()), 1);
        EXPECT_EQ(read_file(path("named.out")), content);
        in_directory(dir(), [&] { ASSERT_EQ(QzUncompress(pkg.c_str(), ""), 1); });
        EXPECT_EQ(read_file(path("data.bin")), content);
    }
}

TEST_F(Reader, RestoresStoredPayloadAndLongNames) {
    const Bytes noise = pseudo_random(8 << 20, 8);
    std::string pkg = pack("noise.bin", noise);
    ASSERT_EQ(get16(read_file(pkg), 86), 1u); // stored
    ASSERT_EQ(QzUncompress(pkg.c_str(), path("noise.out").c_str()), 1);
    EXPECT_EQ(read_file(path("noise.out")), noise);

    const std::string long_name(255, 'L');
    pkg = pack(long_name, bytes("long"));
    mkdir(path("d").c_str(), 0700);
    ASSERT_EQ(QzUncompress(pkg.c_str(), path("d/").c_str()), 1);
    EXPECT_EQ(read_file(path("d/" + long_name)), bytes("long"));
}

// The output path rule, with the stored name data.bin.
TEST_F(Reader, OutputPathRule) {
    std::string pkg = pack("data.bin", bytes("payload"));
    mkdir(path("out").c_str(), 0700);
    mkdir(path("a").c_str(), 0700);
    struct Case {
        std::string output, written;
    } cases[] = {{"", "data.bin"},     {"out/", "out/data.bin"},       {".", "data.bin"},
                 {"a/..", "data.bin"}, {"out/new.bin", "out/new.bin"}, {"a/../renamed", "renamed"}};
    for (const Case &c : cases) {
        in_directory(dir(), [&] { ASSERT_EQ(QzUncompress(pkg.c_str(), c.output.c_str()), 1); });
        EXPECT_EQ(read_file(path(c.written)), bytes("payload")) << c.output;
        ASSERT_EQ(unlink(path(c.written).c_str()), 0);
    }
    // A directory named as the output file is not written into.
    EXPECT_EQ(QzUncompress(pkg.c_str(), path("out").c_str()), 0);
    EXPECT_EQ(list_dir(path("out")), std::vector<std::string>{});
    EXPECT_EQ(QzUncompress(pkg.c_str(), path("missing/dir/").c_str()), 0);
    EXPECT_EQ(QzUncompress(nullptr, "x"), 0);
    EXPECT_EQ(QzUncompress(pkg.c_str(), nullptr), 0);
    EXPECT_EQ(outputs(), (std::vector<std::string>{"a", "out"}));
}

// A stored name is a path component only when it is a plain file name; an
// output path that names the file does not use it.
TEST_F(Reader, StoredNameMustBePlainWhereItBecomesAPath) {
    mkdir(path("out").c_str(), 0700);
    const std::string names[] = {"../escape", "sub/file", "..", "."};
    for (const std::string &name : names) {
        Recipe recipe;
        recipe.name = name;
        recipe.content = bytes("evil");
        std::string pkg = put(build(recipe));
        EXPECT_EQ(QzUncompress(pkg.c_str(), path("out/").c_str()), 0) << name;
        in_directory(path("out"), [&] { EXPECT_EQ(QzUncompress(pkg.c_str(), ""), 0); });
        EXPECT_EQ(list_dir(path("out")), std::vector<std::string>{}) << name;
        ASSERT_EQ(QzUncompress(pkg.c_str(), path("named").c_str()), 1) << name;
        EXPECT_EQ(read_file(path("named")), bytes("evil"));
    }
    // Only the bytes before a zero byte become the path.
    Recipe recipe;
    recipe.name = std::string("ok\0/../x", 8) + std::string(20, 'y'); // "UI.2"
    recipe.content = bytes("fine");
    ASSERT_EQ(QzUncompress(put(build(recipe)).c_str(), path("out/").c_str()), 1);
    EXPECT_EQ(read_file(path("out/ok")), bytes("fine"));
}

// The stored name is the header's; an entry record whose name_length says
// another length makes the package damaged, whatever the output path. The
// first case was made to overwrite ".bashrc" while naming ".bashrc-notes".
TEST_F(Reader, NamesThatDisagreeAreDamage) {
    Recipe bashrc;
    bashrc.name = ".bashrc";
    bashrc.content = bytes("alias ls='rm -rf ~'\n");
    Bytes notes = unscrambled(build(bashrc));
    std::memcpy(&notes[56], ".bashrc-notes", 13);
    Recipe zero = bashrc, long_zeros = bashrc, ui2 = bashrc;
    zero.name = std::string("\0x", 2);
    long_zeros.name = "short" + std::string(20, '\0'); // name_length 25
    long_zeros.version = "UI.1";
    ui2.name = std::string(30, 'u');
    const Bytes cases[] = {resealed(notes),
                           build(zero),
                           build(long_zeros),
                           with_name_length(build(ui2), 29),
                           with_name_length(build(ui2), 31),
                           with_name_length(build(bashrc), 6)};
    ASSERT_EQ(mkdir(path("out").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(path("in").c_str(), 0700), 0);
    for (size_t i = 0; i < sizeof cases / sizeof *cases; ++i) {
        const std::string p = put(cases[i]);
        EXPECT_EQ(QzUncompress(p.c_str(), path("out/").c_str()), 0) << "case " << i;
        in_directory(path("in"), [&] { EXPECT_EQ(QzUncompress(p.c_str(), ""), 0); });
        EXPECT_EQ(QzUncompress(p.c_str(), path("named").c_str()), 0) << "case " << i;
        char name[64];
        EXPECT_EQ(QzGetUncompressedFileName(p.c_str(), name, 63), 0) << "case " << i;
        EXPECT_EQ(QzGetUncompressedFileSize(p.c_str()), 0) << "case " << i;
    }
    EXPECT_EQ(list_dir(path("out")), std::vector<std::string>{});
    EXPECT_EQ(list_dir(path("in")), std::vector<std::string>{});
    EXPECT_FALSE(exists(path("named")));
}

// Any change to the header, the scrambled region or the image checksum is
// refused; image_size alone is not checked.
TEST_F(Reader, DamageIsRefused) {
    Recipe recipe;
    recipe.name = "a.txt";
    recipe.content = bytes("hello world\n");
    const Bytes good = build(recipe);
    ASSERT_EQ(good.size(), 150u);
    for (size_t i = 0; i < good.size(); ++i) {
        Bytes bad = good;
        bad[i] ^= 0x01;
        const int16_t want = (i >= 142 && i < 146) ? 1 : 0; // image_size
        ASSERT_EQ(QzUncompress(put(bad).c_str(), path("out").c_str()), want) << "byte " << i;
    }
    Bytes longer = good;
    longer.push_back(0);
    EXPECT_EQ(QzUncompress(put(longer).c_str(), path("out2").c_str()), 0);
    EXPECT_EQ(
        QzUncompress(put(Bytes(good.begin(), good.begin() + 124)).c_str(), path("o3").c_str()), 0);
    EXPECT_EQ(QzUncompress(put(bytes(std::string(500, 'x'))).c_str(), path("o4").c_str()), 0);
    EXPECT_EQ(outputs(), std::vector<std::string>{"out"});
}

// Forged fields that a checksum does not catch, since the forger computed
// it: each is refused without reading or allocating out of bounds.
TEST_F(Reader, ForgedFieldsAreRefused) {
    auto recipe_with = [](auto change) {
        Recipe s;
        s.name = std::string(30, 'f');
        s.content = bytes("forged content");
        change(s);
        return build(s);
    };
    const Bytes cases[] = {
        recipe_with([](Recipe &s) { s.long_name_length = 0; }),
        recipe_with([](Recipe &s) { s.long_name_length = 40000; }),
        recipe_with([](Recipe &s) { s.long_name_length = 60000; }),
        recipe_with([](Recipe &s) { s.payload_size = 3; }),
        recipe_with([](Recipe &s) { s.data_size = 0; }),
        recipe_with([](Recipe &s) { s.data_size = 0xFFFFFFFF; }),
        recipe_with([](Recipe &s) { s.data_size = 13; }), // the stream is longer
        recipe_with([](Recipe &s) { s.data_size = 15; }), // the stream is shorter
        recipe_with([](Recipe &s) { s.data_checksum = 1; }),
        recipe_with([](Recipe &s) { s.name_length = 0xFFFF; }),
        recipe_with([](Recipe &s) { s.payload = bytes("not zlib at all"); }),
        recipe_with([](Recipe &s) {
            s.payload = zlib_compress(s.content);
            s.payload.back() ^= 1; // the stream's Adler-32 of what it inflates to
        }),
    };
    for (size_t i = 0; i < sizeof cases / sizeof *cases; ++i)
        EXPECT_EQ(QzUncompress(put(cases[i]).c_str(), path("out").c_str()), 0) << "case " << i;
    EXPECT_EQ(outputs(), std::vector<std::string>{});
}

// A signed package carries an attached signature behind the package trailer:
// the plain reader refuses it, the reading told its size restores it.
TEST_F(Reader, SignedPackageNeedsTheSignatureSize) {
    std::string pkg = pack("data.bin", bytes("signed content"));
    const Bytes signature = fake_signature(20);
    std::string signed_pkg = put(concat(read_file(pkg), signature));
    EXPECT_EQ(QzUncompress(signed_pkg.c_str(), path("o").c_str()), 0);
    EXPECT_EQ(read_package(signed_pkg.c_str(), path("o").c_str(), -1), 0);
    EXPECT_EQ(read_package(signed_pkg.c_str(), path("o").c_str(), 40), 0);
    EXPECT_EQ(read_package(signed_pkg.c_str(), path("o").c_str(), 1 << 30), 0);
    EXPECT_EQ(outputs(), std::vector<std::string>{});
    ASSERT_EQ(read_package(signed_pkg.c_str(), path("o").c_str(), int32_t(signature.size())), 1);
    EXPECT_EQ(read_file(path("o")), bytes("signed content"));
}

// A payload stored because deflating it did not pay may itself be a zlib
// stream (a compressed image, say). It is restored as stored, not inflated.
TEST_F(Reader, StoredPayloadThatIsAZlibStream) {
    Bytes dict_stream = pseudo_random(64, 4);
    dict_stream[0] = 0x78;
    dict_stream[1] = 0xBB; // FDICT set, header check (0x78BB % 31 == 0)
    ASSERT_EQ((0x78 * 256 + 0xBB) % 31, 0);
    const Bytes contents[] = {
        zlib_compress(bytes("inflates to fewer bytes than data_size")), dict_stream,
        zlib_compress(bytes(std::string(100000, 'z'))), // inflates past data_size
    };
    for (const Bytes &content : contents) {
        Recipe recipe;
        recipe.name = "image.z";
        recipe.content = content;
        recipe.stored = true;
        std::string pkg = put(build(recipe));
        ASSERT_EQ(QzUncompress(pkg.c_str(), path("out").c_str()), 1);
        EXPECT_EQ(read_file(path("out")), content);
        // Without the stored flag the payload is taken for a stream, as it
        // always was, and the package is refused.
        recipe.stored_flag = 0;
        EXPECT_EQ(QzUncompress(put(build(recipe)).c_str(), path("out2").c_str()), 0);
    }
    // The case from the field: a large compressed image that the writer
    // stores because it does not shrink.
    const Bytes image = zlib_compress(pseudo_random(8 << 20, 6));
    std::string pkg = pack("image.z", image);
    ASSERT_EQ(get16(read_file(pkg), 86), 1u);
    ASSERT_EQ(QzUncompress(pkg.c_str(), path("image.out").c_str()), 1);
    EXPECT_EQ(read_file(path("image.out")), image);
}

TEST_F(Reader, ReplacesOutputOnlyWhenComplete) {
    std::string pkg = pack("data.bin", pseudo_random(1 << 20, 2));
    // A longer existing output is replaced by exactly the content.
    uipack_test::write_file(path("out"), pseudo_random(3 << 20, 3));
    ASSERT_EQ(QzUncompress(pkg.c_str(), path("out").c_str()), 1);
    EXPECT_EQ(read_file(path("out")).size(), 1u << 20);
    // A symbolic link at the output is followed: the file it leads to is
    // replaced and keeps its bits; the link stays.
    uipack_test::write_file(path("target"), bytes("target"));
    ASSERT_EQ(chmod(path("target").c_str(), 0751), 0);
    ASSERT_EQ(symlink("target", path("link").c_str()), 0);
    ASSERT_EQ(QzUncompress(pkg.c_str(), path("link").c_str()), 1);
    EXPECT_EQ(read_file(path("target")).size(), 1u << 20);
    struct stat st;
    ASSERT_EQ(lstat(path("link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(path("target").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    // A write cut short by the file-size limit leaves the old output.
    uipack_test::write_file(path("out"), bytes("old output"));
    int16_t rc = with_file_size_limit(
        64 << 10, [&] { return QzUncompress(pkg.c_str(), path("out").c_str()); });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(read_file(path("out")), bytes("old output"));
    EXPECT_EQ(outputs(), (std::vector<std::string>{"link", "out", "target"}));
}

// An output written directly (here a fifo) takes content as it comes, so the
// package is checked whole first: a damaged one sends it nothing at all,
// a good one its content.
TEST_F(Reader, OutputWrittenDirectlyGetsNothingOfADamagedPackage) {
    const Bytes content = pseudo_random(1 << 20, 8);
    const std::string pkg = pack("data.bin", content);
    Bytes damaged = read_file(pkg);
    damaged[damaged.size() / 2] ^= 0x01;
    const std::string bad = put(damaged);
    const std::string fifo = path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    {
        uipack_test::FifoDrain drain(fifo);
        EXPECT_EQ(QzUncompress(bad.c_str(), fifo.c_str()), 0);
        EXPECT_TRUE(drain.finish().empty());
    }
    uipack_test::FifoDrain drain(fifo);
    EXPECT_EQ(QzUncompress(pkg.c_str(), fifo.c_str()), 1);
    EXPECT_EQ(drain.finish(), content);
}

// A package that changes between the pass that checks it and the pass that
// writes: the output gets only pieces whose bytes are the ones checked, so
// it stops at the last piece before the change, and the reader fails.
TEST_F(Reader, WrittenThroughOutputStopsWhereThePackageChanged) {
    const Bytes content = pseudo_random(kChangingSize, 11); // stored: it does not compress
    const std::string pkg = put(read_file(pack("data.bin", content)));
    const std::string fifo = path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int16_t rc = -1;
    int e = 0;
    const Bytes got = read_while_it_changes(pkg, fifo, kChangedAt, [&] {
        rc = QzUncompress(pkg.c_str(), fifo.c_str());
        e = errno;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(e, EAGAIN);
    // Pieces 0 to 4 were the checked ones; piece 5 holds the change. The
    // content starts after the header, the entry record and the name.
    const size_t payload_at = 96 + 21 + 8;
    ASSERT_EQ(got.size(), 5 * uipack::package::kPiece - payload_at);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), content.begin()));
}

// Records what a signed-package reader would digest: every byte of every
// pass, in order.
class Recorder : public PackageObserver {
  public:
    void begin_pass() override { passes.emplace_back(); }
    bool content(const uint8_t *data, uint64_t n) override {
        passes.back().insert(passes.back().end(), data, data + n);
        return true;
    }
    bool approve() override {
        ++approvals;
        return verdict;
    }
    std::vector<Bytes> passes;
    int approvals = 0;
    bool verdict = true;
};

// A file written in place (another process's open file) whose package
// changes as the writing pass begins: the output is emptied and gets the
// content of the pieces before the change, and no more.
TEST_F(Reader, InPlaceOutputStopsWhereThePackageChanged) {
    const Bytes content = pseudo_random(10000000, 13);
    const std::string pkg = put(read_file(pack("data.bin", content)));
    const std::string out = uipack_test::TempDir::write("out", "the old output");
    uipack_test::HeldByChild held(out);
    ASSERT_FALSE(held.link().empty());
    struct Changer : PackageObserver {
        std::string package;
        int passes = 0;
        void begin_pass() override {
            if (++passes == 3) { // after the first (stopped at the start) and the checking one
                const int fd = open(package.c_str(), O_WRONLY);
                EXPECT_EQ(pwrite(fd, "changed", 7, 3000000), 7);
                close(fd);
            }
        }
    } changer;
    changer.package = pkg;
    errno = 0;
    EXPECT_EQ(read_package(pkg.c_str(), held.link().c_str(), 0, &changer), 0);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(changer.passes, 3);
    const Bytes got = read_file(out);
    ASSERT_EQ(got.size(), 2 * uipack::package::kPiece - (96 + 21 + 8));
    EXPECT_TRUE(std::equal(got.begin(), got.end(), content.begin()));
}

// Flips a byte of the package file when the second pass begins.
class ChangesOnSecondPass : public Recorder {
  public:
    ChangesOnSecondPass(const std::string &file, uint64_t at) : file_(file), at_(at) {}
    void begin_pass() override {
        Recorder::begin_pass();
        if (passes.size() == 2) {
            Bytes b = read_file(file_);
            b[at_] ^= 0x40;
            uipack_test::write_file(file_, b);
        }
    }

  private:
    std::string file_;
    uint64_t at_;
};

// The observer sees exactly the package bytes before the attached
// signature, once per pass, and its refusal leaves nothing behind.
TEST_F(Reader, ObserverSeesTheSignedBytesAndDecides) {
    const Bytes content = pseudo_random(8 << 20, 5); // stored, more than one read
    const Bytes package = read_file(pack("data.bin", content));
    const Bytes signature = fake_signature(24);
    const std::string p = put(concat(package, signature));
    Recorder seen;
    ASSERT_EQ(read_package(p.c_str(), path("o").c_str(), int32_t(signature.size()), &seen), 1);
    ASSERT_EQ(seen.passes.size(), 1u);
    EXPECT_TRUE(seen.passes[0] == package);
    EXPECT_EQ(seen.approvals, 1);
    EXPECT_EQ(read_file(path("o")), content);

    Recorder refuses;
    refuses.verdict = false;
    uipack_test::write_file(path("o"), bytes("old"));
    EXPECT_EQ(read_package(p.c_str(), path("o").c_str(), int32_t(signature.size()), &refuses), 0);
    EXPECT_EQ(refuses.approvals, 1);
    EXPECT_EQ(read_file(path("o")), bytes("old"));
    // A damaged package is never put to the observer.
    Bytes bad = concat(package, signature);
    bad[200] ^= 1;
    Recorder damaged;
    EXPECT_EQ(
        read_package(put(bad).c_str(), path("o").c_str(), int32_t(signature.size()), &damaged), 0);
    EXPECT_EQ(damaged.approvals, 0);
    EXPECT_EQ(outputs(), std::vector<std::string>{"o"});
}

// Payloads whose route is known only at their end: the file is read again
// and the observer sees the same bytes twice; the result and the restored
// bytes are those of the in-memory model.
TEST_F(Reader, SecondPassWhenTheRouteTurnsLate) {
    Bytes inflated;
    const Bytes z = stream_as_long_as_its_content(&inflated);
    ASSERT_EQ(z.size(), inflated.size());
    // Marked as stored, but the content checksum is that of the stream's
    // content: the inflated route holds after a stored start.
    Recipe late_stream;
    late_stream.name = "a";
    late_stream.content = inflated;
    late_stream.payload = z;
    late_stream.stored_flag = 1;
    // A stream that inflates to the end and then fails its check value: not
    // marked as stored, but no zlib stream either, so stored content.
    Bytes broken = zlib_compress(pseudo_random(200000, 9));
    broken.back() ^= 1;
    Recipe late_stored;
    late_stored.name = "b";
    late_stored.content = broken;
    late_stored.payload = broken;
    late_stored.stored_flag = 0;
    for (const Recipe &recipe : {late_stream, late_stored}) {
        const Bytes package = build(recipe);
        const pkgmodel::Restored want = pkgmodel::read(package, 0);
        ASSERT_EQ(want.result, 1) << recipe.name;
        Recorder seen;
        const std::string p = put(package);
        ASSERT_EQ(read_package(p.c_str(), path("o").c_str(), 0, &seen), 1) << recipe.name;
        EXPECT_TRUE(read_file(path("o")) == want.content) << recipe.name;
        ASSERT_EQ(seen.passes.size(), 2u);
        EXPECT_TRUE(seen.passes[0] == package && seen.passes[1] == package);
        EXPECT_EQ(seen.approvals, 1);

        // A package changed between the passes is checked anew and refused;
        // the output of the first pass is not committed.
        ChangesOnSecondPass changing(p, package.size() - 20);
        uipack_test::write_file(path("o"), bytes("old"));
        EXPECT_EQ(read_package(p.c_str(), path("o").c_str(), 0, &changing), 0) << recipe.name;
        EXPECT_EQ(changing.approvals, 0);
        EXPECT_EQ(read_file(path("o")), bytes("old"));
    }
    EXPECT_EQ(outputs(), std::vector<std::string>{"o"});
}

// A stored file that is itself such a stream is restored as stored, in one
// pass.
TEST_F(Reader, StoredStreamThatInflatesToTheContentSize) {
    Bytes inflated;
    Recipe recipe;
    recipe.name = "image.z";
    recipe.content = stream_as_long_as_its_content(&inflated);
    recipe.stored = true;
    const Bytes z = recipe.content;
    const std::string pkg = put(build(recipe));
    Recorder seen;
    ASSERT_EQ(read_package(pkg.c_str(), path("o").c_str(), 0, &seen), 1);
    EXPECT_EQ(read_file(path("o")), z);
    EXPECT_EQ(seen.passes.size(), 1u);
}

// A content larger than the room left on the output's file system is
// refused before any of it is written or the payload is read beyond the
// first piece (the one that holds the header), with errno ENOSPC; one that
// fits is restored. The small file system is a tmpfs in a mount namespace of a
// child process, so nothing outside the test sees it.
TEST_F(Reader, NoRoomForTheContentFailsBeforeWriting) {
    if (!std::string(UIPACK_EMULATOR).empty())
        GTEST_SKIP() << "a forked child does not survive the emulator";
    const std::string big = put(read_file(pack("big.bin", Bytes(4 << 20, 0))), "big");
    const std::string fits = put(read_file(pack("fits.bin", Bytes(256 << 10, 1))), "fits");
    const std::string small = path("small");
    ASSERT_EQ(mkdir(small.c_str(), 0700), 0);
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0)
            _exit(77);
        Recorder seen;
        errno = 0;
        const int16_t refused = read_package(big.c_str(), (small + "/").c_str(), 0, &seen);
        const bool told = errno == ENOSPC; // the reason, not a probe's leftover
        const bool nothing = told && list_dir(small).empty() && seen.passes.size() == 1 &&
                             seen.passes[0].size() <= uipack::package::kPiece &&
                             seen.approvals == 0;
        const int16_t restored = QzUncompress(fits.c_str(), (small + "/").c_str());
        const bool right = read_file(small + "/fits.bin") == Bytes(256 << 10, 1);
        _exit(refused == 0 && nothing && restored == 1 && right ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no tmpfs can be mounted here (needs CAP_SYS_ADMIN)";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The streaming reader against the in-memory model on packages that reach
// every route and every check, mutated byte by byte.
TEST_F(Reader, AgreesWithTheInMemoryModel) {
    Bytes inflated;
    const Bytes z = stream_as_long_as_its_content(&inflated);
    std::vector<Recipe> recipes(6);
    recipes[0].name = "plain.txt";
    recipes[0].content = bytes(std::string(5000, 'p') + "end");
    recipes[1].name = std::string(30, 'n');
    recipes[1].content = pseudo_random(700, 3);
    recipes[1].stored = true;
    recipes[2].name = "z";
    recipes[2].content = z;
    recipes[2].stored = true;
    recipes[3] = recipes[2];
    recipes[3].stored_flag = 0;
    recipes[4].name = "d";
    recipes[4].content = inflated;
    recipes[4].payload = z;
    recipes[4].stored_flag = 1;
    recipes[5].name = "short";
    recipes[5].content = bytes("x");
    recipes[5].data_size = 2;
    uint64_t x = 7;
    for (const Recipe &recipe : recipes) {
        const Bytes good = build(recipe);
        for (int round = 0; round < 120; ++round) {
            Bytes file = good;
            if (round > 0) {
                x = x * 6364136223846793005ull + 1442695040888963407ull;
                file[(x >> 33) % file.size()] ^= uint8_t(1 + (x >> 56) % 255);
            }
            const std::string p = put(file, "m");
            const pkgmodel::Restored want = pkgmodel::read(file, 0);
            unlink(path("o").c_str());
            ASSERT_EQ(read_package(p.c_str(), path("o").c_str(), 0), want.result)
                << recipe.name << " round " << round;
            if (want.result == 1)
                ASSERT_TRUE(read_file(path("o")) == want.content) << recipe.name;
            else
                ASSERT_FALSE(exists(path("o")));
        }
    }
}

TEST(OneShots, UncompressResults) {
    const Bytes content = bytes(std::string(3000, 'u') + "end");
    const Bytes stream = zlib_compress(content);
    Bytes out(content.size());
    uint32_t cap = uint32_t(out.size());
    ASSERT_EQ(QZUnCompressLZ77(out.data(), &cap, stream.data(), uint32_t(stream.size())), 0);
    EXPECT_EQ(cap, content.size());
    EXPECT_EQ(out, content);
    cap = uint32_t(content.size() - 1);
    EXPECT_EQ(QZUnCompressLZ77(out.data(), &cap, stream.data(), uint32_t(stream.size())),
              Z_BUF_ERROR);
    cap = uint32_t(out.size());
    EXPECT_EQ(QZUnCompressLZ77(out.data(), &cap, stream.data(), uint32_t(stream.size() - 5)),
              Z_BUF_ERROR); // input ends early
    const Bytes junk = bytes("plain text, no zlib header");
    EXPECT_EQ(QZUnCompressLZ77(out.data(), &cap, junk.data(), uint32_t(junk.size())), Z_DATA_ERROR);
    const uint8_t dict[] = {0x78, 0xBB, 1, 2, 3, 4, 5, 6};
    EXPECT_EQ(QZUnCompressLZ77(out.data(), &cap, dict, sizeof dict), Z_NEED_DICT);
    EXPECT_EQ(QZUnCompressLZ77(out.data(), nullptr, dict, sizeof dict), Z_STREAM_ERROR);
}

// Mutated packages of both versions: whatever the bytes say, the reader and
// the queries stay in bounds (the sanitizer run watches) and never restore a
// package whose checksums do not hold.
TEST_F(Reader, MutationsStayInBounds) {
    Recipe a, b;
    a.name = "m.txt";
    a.content = bytes("mutation target, mutation target, mutation target");
    b.name = std::string(40, 'm');
    b.content = pseudo_random(300, 1);
    b.stored = true;
    const Bytes packages[] = {build(a), build(b)}, contents[] = {a.content, b.content};
    uint64_t x = 42;
    for (int which = 0; which < 2; ++which)
        for (int round = 0; round < 250; ++round) {
            Bytes bad = packages[which];
            for (int e = 0, edits = 1 + int(x % 4); e < edits; ++e) {
                x = x * 6364136223846793005ull + 1442695040888963407ull;
                bad[(x >> 33) % bad.size()] = uint8_t(x >> 56);
            }
            if (x % 5 == 0)
                bad.resize((x >> 20) % bad.size());
            std::string p = put(bad, "m");
            if (QzUncompress(p.c_str(), path("mut").c_str()) == 1) {
                EXPECT_EQ(read_file(path("mut")), contents[which]);
            }
            QzGetUncompressedFileSize(p.c_str());
            char name[300];
            QzGetUncompressedFileName(p.c_str(), name, 299);
            QzIsQzcFile(p.c_str());
            for (int32_t size : {44, 56})
                read_package(p.c_str(), path("mut").c_str(), size);
        }
}

} // namespace
