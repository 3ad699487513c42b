// Signed packages: written and signed in one call, restored only when the
// signature holds, and nothing written otherwise.
#include "common/tempdir.h"
#include "package/fixture.h"
#include "signature/sign_keys.h"

#include <uipack/package.h>
#include <uipack/signature.h>

#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

using signtest::KeyFiles;
using uipack_test::Bytes;
using uipack_test::exists;
using uipack_test::list_dir;
using uipack_test::pseudo_random;
using uipack_test::read_file;

class Signed : public uipack_test::TempDir {
  protected:
    void SetUp() override {
        TempDir::SetUp();
        mkdir(path("out").c_str(), 0700);
    }
    std::string out() const { return path("out") + "/"; }
    bool out_empty() const { return list_dir(path("out")).empty(); }
    // A copy of key_file with the record of name replaced by line.
    std::string with_record(const std::string &key_file, const std::string &name,
                            const std::string &line, const std::string &as) const {
        const Bytes text = read_file(key_file);
        std::string s(text.begin(), text.end());
        const size_t at = s.find("#" + name + " ");
        s.replace(at, s.find('\n', at) - at, line);
        return write(as, s);
    }
};

TEST_F(Signed, RoundTripForEveryQSize) {
    for (const KeyFiles &k : signtest::key_files()) {
        for (size_t n : {size_t(1), size_t(1024), size_t(70000)}) {
            SCOPED_TRACE("q " + std::to_string(k.q_bits) + ", " + std::to_string(n) + " bytes");
            const Bytes content = pseudo_random(n, n);
            const std::string src = write("data.bin", content);
            ASSERT_EQ(QzCompress(src.c_str(), path("plain.uip").c_str()), 1);
            ASSERT_EQ(QzCompressEX(src.c_str(), path("s.uip").c_str(), k.private_key.c_str()), 1);
            // The same package (packed within the same minute), plus the trailer.
            const Bytes plain = read_file(path("plain.uip")), signed_pkg = read_file(path("s.uip"));
            ASSERT_EQ(signed_pkg.size(), plain.size() + k.trailer);
            EXPECT_EQ(QZVerifySignature(path("s.uip").c_str(), k.public_key.c_str(), nullptr), 1);
            EXPECT_EQ(QzUncompress(path("s.uip").c_str(), out().c_str()), 0);
            EXPECT_TRUE(out_empty());
            ASSERT_EQ(QzUncompressEX(path("s.uip").c_str(), out().c_str(), k.public_key.c_str()),
                      1);
            EXPECT_EQ(read_file(out() + "data.bin"), content);
            EXPECT_EQ(read_file(path("s.uip")), signed_pkg);
            uipack_test::remove_tree(out() + "data.bin");
        }
    }
}

TEST_F(Signed, AliasesAndKeyRecords) {
    const signtest::Vector v = signtest::load_vector();
    const signtest::Record priv(v, true, signtest::kFarFuture), pub(v, false, signtest::kFarFuture);
    const KeyFiles k = signtest::key_files()[0];
    const Bytes content = pseudo_random(3000, 9);
    const std::string src = write("data.bin", content);
    const std::string pkg = path("p.uip");
    ASSERT_EQ(QzPackUIEXM(src.c_str(), pkg.c_str(), &priv.data), 1);
    EXPECT_EQ(QzUnpackUIEXM(pkg.c_str(), path("a").c_str(), &pub.data), 1);
    EXPECT_EQ(QzUncompressEXM(pkg.c_str(), path("b").c_str(), &pub.data), 1);
    ASSERT_EQ(QzCompressEXM(src.c_str(), pkg.c_str(), &priv.data), 1);
    EXPECT_EQ(QzUncompressEXM(pkg.c_str(), path("c").c_str(), &pub.data), 1);
    for (const char *name : {"a", "b", "c"})
        EXPECT_EQ(read_file(path(name)), content) << name;
    ASSERT_EQ(QzPackUIEX(src.c_str(), pkg.c_str(), k.private_key.c_str()), 1);
    EXPECT_EQ(QzUnpackUIEX(pkg.c_str(), path("d").c_str(), k.public_key.c_str()), 1);
    EXPECT_EQ(read_file(path("d")), content);
    // A key record of the wrong kind, on either side.
    EXPECT_EQ(QzCompressEXM(src.c_str(), path("q.uip").c_str(), &pub.data), 0);
    // A private key whose z is short or another's names no public value that
    // the new signature could be checked with.
    for (uint32_t z_length : {0u, 63u}) {
        KCDSA_KeyData short_z = priv.data;
        short_z.zLength = z_length;
        EXPECT_EQ(QzCompressEXM(src.c_str(), path("q.uip").c_str(), &short_z), 0) << z_length;
    }
    EXPECT_FALSE(exists(path("q.uip")));
    EXPECT_EQ(QzUncompressEXM(pkg.c_str(), path("e").c_str(), &priv.data), 0);
    EXPECT_FALSE(exists(path("e")));
}

TEST_F(Signed, NullArgumentsAndUnreadableKey) {
    const KeyFiles k = signtest::key_files()[0];
    const std::string src = write("data.bin", pseudo_random(100, 1));
    const std::string pkg = path("p.uip");
    EXPECT_EQ(QzCompressEX(nullptr, pkg.c_str(), k.private_key.c_str()), 0);
    EXPECT_EQ(QzCompressEX(src.c_str(), nullptr, k.private_key.c_str()), 0);
    EXPECT_EQ(QzCompressEX(src.c_str(), pkg.c_str(), nullptr), 0);
    EXPECT_FALSE(exists(pkg));
    EXPECT_EQ(QzCompressEXM(src.c_str(), pkg.c_str(), nullptr), 0);
    // The key is loaded first: without one, no package at all.
    EXPECT_EQ(QzCompressEX(src.c_str(), pkg.c_str(), path("missing").c_str()), 0);
    EXPECT_FALSE(exists(pkg));
    // An unsigned package is refused as a signed one.
    ASSERT_EQ(QzCompress(src.c_str(), pkg.c_str()), 1);
    EXPECT_EQ(QzUncompressEX(pkg.c_str(), path("x").c_str(), k.public_key.c_str()), 0);
    EXPECT_FALSE(exists(path("x")));
    EXPECT_EQ(QzUncompressEX(nullptr, path("x").c_str(), k.public_key.c_str()), 0);
    EXPECT_EQ(QzUncompressEX(pkg.c_str(), nullptr, k.public_key.c_str()), 0);
    EXPECT_EQ(QzUncompressEX(pkg.c_str(), path("x").c_str(), nullptr), 0);
    EXPECT_EQ(QzUncompressEXM(pkg.c_str(), path("x").c_str(), nullptr), 0);
}

// A package changed in any byte after signing, or checked with another key,
// writes nothing, and an existing file at the output path keeps its bytes.
TEST_F(Signed, EveryChangedByteIsRefusedAndNothingWritten) {
    const KeyFiles k = signtest::key_files()[0], other = signtest::key_files()[1];
    const std::string src = write("d", Bytes{'u', 'p', 'd', 'a', 't', 'e'});
    const std::string pkg = path("p.uip");
    ASSERT_EQ(QzCompressEX(src.c_str(), pkg.c_str(), k.private_key.c_str()), 1);
    const Bytes good = read_file(pkg);
    const Bytes before = pseudo_random(64, 77);
    const std::string target = write("out/existing", before);
    EXPECT_EQ(QzUncompressEX(pkg.c_str(), target.c_str(), other.public_key.c_str()), 0);
    EXPECT_EQ(read_file(target), before);
    for (size_t at = 0; at < good.size(); ++at) {
        Bytes bad = good;
        bad[at] ^= uint8_t(0x01 << (at % 8));
        write("p.uip", bad);
        ASSERT_EQ(QzUncompressEX(pkg.c_str(), out().c_str(), k.public_key.c_str()), 0) << at;
        ASSERT_EQ(QzUncompressEX(pkg.c_str(), target.c_str(), k.public_key.c_str()), 0) << at;
        ASSERT_EQ(list_dir(path("out")), std::vector<std::string>{"existing"}) << at;
        ASSERT_EQ(read_file(target), before) << at;
    }
    // Appended or removed bytes as well.
    for (const Bytes &bad : {pkgtest::concat(good, Bytes{0}), Bytes(good.begin(), good.end() - 1),
                             Bytes(good.begin() + 1, good.end())}) {
        write("p.uip", bad);
        EXPECT_EQ(QzUncompressEX(pkg.c_str(), out().c_str(), k.public_key.c_str()), 0);
    }
    EXPECT_EQ(list_dir(path("out")), std::vector<std::string>{"existing"});
}

// A signed pack that fails for any reason leaves the target, which may be
// the source itself, exactly as it was, and creates nothing where no file
// was.
TEST_F(Signed, AFailedSignedPackChangesNothing) {
    const KeyFiles k = signtest::key_files()[0];
    const Bytes content = pseudo_random(5000, 3);
    const std::string src = write("data.bin", content);
    ASSERT_EQ(QzCompressEX(src.c_str(), path("old.uip").c_str(), k.private_key.c_str()), 1);
    const Bytes old_package = read_file(path("old.uip"));
    const std::string x_changed =
        with_record(k.private_key, "KCDSA_x", "#KCDSA_x (1) = 0x00000005", "x.dat");
    // z's first byte changed, the other 63 as they were.
    const std::string z_changed =
        with_record(k.private_key, "KCDSA_z", "#KCDSA_z (1) = 0x01", "z.dat");
    const struct {
        const char *what;
        std::string key;
    } bad_keys[] = {{"missing key file", path("missing.dat")},
                    {"a public key", k.public_key},
                    {"x of another pair", x_changed},
                    {"z of another pair", z_changed}};
    for (const auto &bad : bad_keys) {
        SCOPED_TRACE(bad.what);
        EXPECT_EQ(QzCompressEX(src.c_str(), path("old.uip").c_str(), bad.key.c_str()), 0);
        EXPECT_EQ(read_file(path("old.uip")), old_package);
        EXPECT_EQ(QzCompressEX(src.c_str(), src.c_str(), bad.key.c_str()), 0);
        EXPECT_EQ(read_file(src), content);
        EXPECT_EQ(QzCompressEX(src.c_str(), path("new.uip").c_str(), bad.key.c_str()), 0);
        EXPECT_FALSE(exists(path("new.uip")));
    }
    // The file size limit: the package cannot be written, the source packed
    // onto itself stays whole.
    const Bytes big = pseudo_random(100000, 4); // stored: as large as it is
    write("big.bin", big);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = {20000, 20000};
        setrlimit(RLIMIT_FSIZE, &limit);
        const std::string p = path("big.bin");
        _exit(QzCompressEX(p.c_str(), p.c_str(), k.private_key.c_str()) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_file(path("big.bin")), big);
    EXPECT_EQ(list_dir(dir()), (std::vector<std::string>{"big.bin", "data.bin", "old.uip", "out",
                                                         "x.dat", "z.dat"}));
}

// A package in a directory that takes no new file is rewritten in place: a
// file-size limit under the new package fails the pack before the old
// package is written over, signed or not; with room the new one is signed.
// Restored onto its own source there, under the limit, the source stays.
TEST_F(Signed, APackInPlaceUnderASizeLimitKeepsTheOldPackage) {
    constexpr uid_t kNobody = 65534;
    const KeyFiles k = signtest::key_files()[0];
    const std::string u = path("u");
    ASSERT_EQ(mkdir(u.c_str(), 0755), 0);
    const Bytes content = pseudo_random(100000, 4); // stored whole
    const std::string src = write("u/big.bin", content);
    const std::string key = write("u/privkey.dat", read_file(k.private_key));
    const std::string pub = write("u/pubkey.dat", read_file(k.public_key));
    const std::string pkg = u + "/p.uip";
    ASSERT_EQ(QzCompressEX(write("small.bin", pseudo_random(3000, 5)).c_str(), pkg.c_str(),
                           k.private_key.c_str()),
              1);
    const Bytes old_package = read_file(pkg);
    if (geteuid() == 0) {
        ASSERT_EQ(chmod(dir().c_str(), 0711), 0);
        for (const std::string &f : {u, src, key, pub, pkg})
            ASSERT_EQ(chown(f.c_str(), kNobody, kNobody), 0);
    }
    ASSERT_EQ(chmod(u.c_str(), 0555), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
            _exit(100);
        signal(SIGXFSZ, SIG_DFL); // a write past the limit would kill the child
        const struct rlimit limit = {20000, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &limit);
        if (QzCompressEX(src.c_str(), pkg.c_str(), key.c_str()) != 0 ||
            read_file(pkg) != old_package)
            _exit(1);
        if (QzCompress(src.c_str(), pkg.c_str()) != 0 || read_file(pkg) != old_package)
            _exit(2);
        const struct rlimit room = {RLIM_INFINITY, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &room);
        if (QzCompressEX(src.c_str(), pkg.c_str(), key.c_str()) != 1)
            _exit(3);
        setrlimit(RLIMIT_FSIZE, &limit);
        if (QzUncompressEX(pkg.c_str(), (u + "/").c_str(), pub.c_str()) != 0 ||
            read_file(src) != content)
            _exit(4);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(chmod(u.c_str(), 0755), 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 100)
        GTEST_SKIP() << "cannot become an unprivileged user";
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(QZVerifySignature(pkg.c_str(), k.public_key.c_str(), nullptr), 1);
    EXPECT_GT(read_file(pkg).size(), 100000u);
    EXPECT_EQ(list_dir(u),
              (std::vector<std::string>{"big.bin", "p.uip", "privkey.dat", "pubkey.dat"}));
}

// A process killed at any moment of a signed pack leaves a package whose
// signature holds: the old one or the new one, never one without a trailer.
TEST_F(Signed, AKilledSignedPackLeavesASignedPackage) {
    const KeyFiles k = signtest::key_files()[0];
    const std::string src = write("data.bin", pseudo_random(2 << 20, 5));
    const std::string pkg = path("p.uip");
    ASSERT_EQ(QzCompressEX(src.c_str(), pkg.c_str(), k.private_key.c_str()), 1);
    for (int round = 0; round < 16; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (;;)
                QzCompressEX(src.c_str(), pkg.c_str(), k.private_key.c_str());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + 37 * round % 200));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_EQ(QZVerifySignature(pkg.c_str(), k.public_key.c_str(), nullptr), 1) << round;
    }
}

} // namespace

// A signed package that changes between the pass that checks its signature
// and the pass that writes: the fifo gets only pieces whose bytes are the
// ones the signature covered, and the reader fails.
TEST_F(Signed, WrittenThroughOutputGetsOnlySignedBytes) {
    const KeyFiles k = signtest::key_files()[0];
    const Bytes content = pseudo_random(pkgtest::kChangingSize, 12);
    const std::string src = write("data.bin", content);
    const std::string pkg = path("s.uip");
    ASSERT_EQ(QzCompressEX(src.c_str(), pkg.c_str(), k.private_key.c_str()), 1);
    const std::string fifo = path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int16_t rc = -1;
    const Bytes got = pkgtest::read_while_it_changes(pkg, fifo, pkgtest::kChangedAt, [&] {
        rc = QzUncompressEX(pkg.c_str(), fifo.c_str(), k.public_key.c_str());
    });
    EXPECT_EQ(rc, 0);
    EXPECT_LT(got.size(), size_t(pkgtest::kChangedAt));
    EXPECT_TRUE(std::equal(got.begin(), got.end(), content.begin()));
}
