// The uipack tool's key and signature commands, driven as a user would:
// keygen, sign, verify, expiry, and pack, unpack and info with --key.
#include "common/tempdir.h"
#include "package/fixture.h"
#include "signature/sign_keys.h"
#include "tools/tool_run.h"

#include <uipack/kcdsa.h>
#include <uipack/signature.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <sstream>

namespace {

using uipack_test::Bytes;
using uipack_test::contains;
using uipack_test::exists;
using uipack_test::list_dir;
using uipack_test::pseudo_random;
using uipack_test::read_file;
using uipack_test::run_tool;
using uipack_test::ToolRun;

// Runs the uipack tool as a user would and checks its exit status, its output and the files it
// leaves. The tests get a temporary directory and the paths of two test key pairs; the tool is
// started through run_tool, and library calls cross-check its answers or prepare files that the
// tool itself refuses to make. The expected statuses follow one scheme: 0 for success, 1 for a run
// that failed or was refused, 2 for a command line that cannot be carried out.
class ToolSign : public uipack_test::TempDir {
  protected:
    void SetUp() override {
        // GoogleTest calls just this override, so the base class has to be set up by hand; path()
        // and write() in the tests work inside its directory.
        TempDir::SetUp();
        const signtest::KeyFiles k = signtest::key_files()[0];
        priv_ = k.private_key;
        pub_ = k.public_key;
        // The second pair has a 224-bit q and so a 52-byte trailer, against 160 bits and 44 bytes
        // for the first. A signature by priv_ therefore fails with this key on the trailer's size,
        // before any value is compared.
        other_pub_ = signtest::key_files()[1].public_key;
    }
    // A copy of the test key pair that expires at `expiry`.
    void key_pair_expiring(uint64_t expiry, const std::string &priv, const std::string &pub) {
        // Both halves are rewritten with the same expiry, so a test can give either file to the
        // tool. The number is the key kind the library wants on load and on save: 2 with the
        // private file, 3 with the public one.
        for (auto [from, to, kind] :
             {std::make_tuple(priv_, priv, 2u), std::make_tuple(pub_, pub, 3u)}) {
            KCDSA_KeyObject *k = nullptr;
            ASSERT_EQ(KCDSA_CreateKeyObject(&k), 0);
            ASSERT_EQ(KCDSA_GetKeyData(from.c_str(), kind, k), 0);
            // The expiry is the one field changed; the key values are saved as they were loaded. A
            // file signed with priv_ thus still verifies with a copy of pub_, which
            // ExpiryAndVerifyJson relies on.
            k->ED = expiry;
            ASSERT_EQ(KCDSA_SaveKeyData(to.c_str(), kind, k), 0);
            KCDSA_DestroyKeyObject(&k);
        }
    }
    std::string priv_, pub_, other_pub_;
};

// One package goes through the commands in the order a user would run them, so a later step also
// proves what pack wrote: info without and with a key, verify, a refused unpack and at last one
// that restores the content.
TEST_F(ToolSign, PackInfoVerifyUnpackRoundTrip) {
    const Bytes content = pseudo_random(20000, 3);
    const std::string src = write("firmware.bin", content);
    const std::string pkg = path("fw.uip");
    ToolRun r = run_tool({"pack", src, pkg, "--key", priv_});
    ASSERT_EQ(r.status, 0) << r.err;
    // The library's own query has to see the same 44-byte trailer that info reports below.
    EXPECT_EQ(QZGetSizeAttachedSigFile(pkg.c_str()), 44);

    r = run_tool({"info", pkg});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "attached, 44 bytes, q 160 bits")) << r.out;
    // The joined spelling --key=FILE is used here and the two-word spelling elsewhere, so both
    // forms of the option are covered.
    r = run_tool({"info", pkg, "--key=" + pub_});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "valid with")) << r.out;
    r = run_tool({"info", "--json", pkg, "--key", pub_});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(
        contains(r.out, "\"signature\": {\"size\": 44, \"count\": 1, \"q_bits\": 160, \"verified\": true, "
                        "\"key\": \"" +
                            pub_ + "\", \"key_id\": \"ab9e46383a166963\"}"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "\"stored_name\": \"firmware.bin\"")) << r.out;
    // Without a key the signature is found but not checked. The JSON says null for that, since
    // false would claim a check that failed.
    r = run_tool({"info", "--json", pkg});
    EXPECT_TRUE(contains(r.out, "\"verified\": null")) << r.out;

    r = run_tool({"verify", pkg, "--key", pub_});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "signature valid")) << r.out;

    mkdir(path("out").c_str(), 0700);
    // The command line itself is well formed, and what is missing shows only in the package, so
    // the status is 1 and not the 2 of a usage error. The empty directory afterwards proves that
    // the refusal comes before any output.
    r = run_tool({"unpack", pkg, path("out") + "/"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "--key")) << r.err; // names the option it needs
    EXPECT_TRUE(list_dir(path("out")).empty());
    // The target ends in a slash and names a directory, so the file in it takes the name stored in
    // the package, firmware.bin.
    r = run_tool({"unpack", pkg, path("out") + "/", "--key", pub_});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(path("out/firmware.bin")), content);
}

// Where the package trailer is has one answer, which the size query, info
// and unpack all give: a forged image_size does not move it (the signature
// then fails); behind a second signature, or in a package cut short, there
// is no package that any of them takes.
TEST_F(ToolSign, AForgedFieldGetsOneVerdictEverywhere) {
    const Bytes content = pseudo_random(3000, 6);
    const std::string src = write("firmware.bin", content);
    const std::string pkg = path("fw.uip");
    ASSERT_EQ(run_tool({"pack", src, pkg, "--key", priv_}).status, 0);
    const Bytes good = read_file(pkg);
    Bytes image_size = good;
    // The signature fills the last 44 bytes, so the package proper ends at size - 44, and the byte
    // 8 before that end lies in image_size. One flipped bit keeps the file's length and the place
    // of both trailers, which leaves the signature check as the one thing that can notice.
    image_size[good.size() - 44 - 8] ^= 0x01;
    const std::string twice = write("twice.uip", good);
    // The second signature is added through the library because the tool's sign command refuses a
    // package that already has one; SignRefusesASecondSignature covers that refusal.
    ASSERT_EQ(QZWriteSignature(twice.c_str(), priv_.c_str()), 0);
    const std::string second = "carries a second signature over a signed package";
    // The flags and messages differ on purpose. The twice-signed file is located but not taken:
    // info can still give its content size, yet the size query answers 0. The file cut by one byte
    // is neither, as whatever is counted from its end is then off by one.
    struct Case {
        std::string name;
        Bytes file;
        bool taken;               // the size query answers; info shows one signature
        bool located;             // info shows the content size
        std::string unpack_error; // with --key; "": restored
        std::string info_error;   // without --key; "": none
    } cases[] = {
        {"good", good, true, true, "", ""},
        {"image_size", image_size, true, true, "does not verify", ""},
        {"twice", read_file(twice), false, true, second, second},
        {"cut", Bytes(good.begin(), good.end() - 1), false, false, "nothing was written",
         "no package trailer is where its entry record says"},
    };
    mkdir(path("out").c_str(), 0700);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string p = write(c.name + ".uip", c.file);
        // The size query has no separate error result here: 0 is its answer for a package it does
        // not take, and 3000 is the length of the packed content.
        EXPECT_EQ(QzGetUncompressedFileSize(p.c_str()), c.taken ? 3000 : 0);
        // No key is given, so info does not verify. That is why the image_size case is expected to
        // succeed here and to fail in the unpack below.
        ToolRun r = run_tool({"info", p});
        EXPECT_EQ(r.status, c.info_error.empty() ? 0 : 1) << r.err;
        EXPECT_TRUE(contains(r.err, c.info_error)) << r.err;
        EXPECT_EQ(contains(r.out, "content size: 3000 bytes\n"), c.located) << r.out;
        EXPECT_EQ(contains(r.out, "signature:    attached, 44 bytes, q 160 bits"), c.taken)
            << r.out;
        if (c.name == "twice") { // no one q for two signatures
            r = run_tool({"info", "--json", p});
            EXPECT_TRUE(contains(r.out, "\"count\": 2, \"q_bits\": null")) << r.out;
        }
        r = run_tool({"unpack", "-f", p, path("out/"), "--key", pub_});
        EXPECT_EQ(r.status, c.unpack_error.empty() ? 0 : 1) << r.err;
        EXPECT_TRUE(contains(r.err, c.unpack_error)) << r.err;
        // The output may exist only when unpack succeeded, so a refused package must not leave
        // even a partial file.
        EXPECT_EQ(exists(path("out/firmware.bin")), c.unpack_error.empty());
        // The cases restore to the same name. Without this removal the file from the good case
        // would still be there and make the refused cases after it look as if they had written
        // something.
        unlink(path("out/firmware.bin").c_str());
    }
}

// Two ways to fail are tried against a file that is already in place: a damaged package with the
// right key, and an intact package with the wrong one. Neither may touch the existing file, even
// with --force.
TEST_F(ToolSign, ChangedPackageOrOtherKeyIsRefused) {
    const std::string src = write("firmware.bin", pseudo_random(3000, 4));
    const std::string pkg = path("fw.uip");
    ASSERT_EQ(run_tool({"pack", src, pkg, "--key", priv_}).status, 0);
    Bytes changed = read_file(pkg);
    // The middle of the file is far from the trailers at its end, and the length does not change.
    // The signature is therefore still found, and it is the verification that fails.
    changed[changed.size() / 2] ^= 0x20;
    write("changed.uip", changed);
    mkdir(path("out").c_str(), 0700);
    // This file has the name stored in the package, so a successful unpack would replace it. Its
    // old content at the end shows that the signature is judged before the replacement.
    const std::string existing = write("out/firmware.bin", "the old firmware");
    for (const auto &[package, key] :
         {std::make_pair(path("changed.uip"), pub_), std::make_pair(pkg, other_pub_)}) {
        ToolRun r = run_tool({"unpack", package, path("out") + "/", "--force", "--key", key});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, "nothing was written")) << r.err;
        // The listing must hold this one name, so a temporary file left behind by the refused
        // unpack would fail the test too.
        EXPECT_EQ(list_dir(path("out")), std::vector<std::string>{"firmware.bin"});
        EXPECT_EQ(read_file(existing), pkgtest::bytes("the old firmware"));
        r = run_tool({"verify", package, "--key", key});
        EXPECT_EQ(r.status, 1);
        // Another key's q has another size: the trailer is not one for it.
        EXPECT_TRUE(contains(r.err, key == pub_ ? "does not verify"
                                                : "carries no signature for a 224-bit q"))
            << r.err;
        r = run_tool({"info", package, "--key", key});
        EXPECT_EQ(r.status, 1);
    }
}

// A signed package that changes while it is written into a fifo: the fifo
// gets only bytes the signature covered, and the message says what it may
// hold instead of "nothing was written".
TEST_F(ToolSign, APackageChangingUnderAFifoIsToldTruthfully) {
    const Bytes content = pseudo_random(pkgtest::kChangingSize, 5);
    const std::string src = write("firmware.bin", content);
    const std::string pkg = path("fw.uip"), fifo = path("fifo");
    ASSERT_EQ(run_tool({"pack", src, pkg, "--key", priv_}).status, 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Declared outside the callback and captured by reference, so that the tool's result can be
    // checked once the fifo has been read.
    ToolRun r;
    // Bytes that went into a fifo cannot be taken back or replaced as a file can, so the tool
    // cannot promise an untouched target here. The test looks at what the reader got as well as at
    // the message.
    const Bytes got = pkgtest::read_while_it_changes(pkg, fifo, pkgtest::kChangedAt, [&] {
        r = run_tool({"unpack", pkg, fifo, "--key", pub_});
    });
    EXPECT_LT(got.size(), size_t(pkgtest::kChangedAt));
    // This form of std::equal compares as many bytes as got holds, so it asks whether got is a
    // prefix of the content. Having got nothing at all would also be a true prefix.
    EXPECT_TRUE(std::equal(got.begin(), got.end(), content.begin()));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "changed while it was being read; '" + fifo +
                                    "' may have got the first part of the content"))
        << r.err;
    EXPECT_FALSE(contains(r.err, "nothing was written")) << r.err;
}

// A copy of key_file with the first line that starts with head changed by
// edit.
std::string edited(const std::string &key_file, const std::string &head,
                   std::string (*edit)(const std::string &line)) {
    const Bytes text = read_file(key_file);
    std::string s(text.begin(), text.end());
    // head has to occur in the file. If it does not, at is npos and the substr calls below throw
    // std::out_of_range, which fails the test instead of passing an unedited key on.
    const size_t at = s.find(head);
    const size_t end = s.find('\n', at);
    // The newline stays with the tail, so edit gets the bare line and its last character is the
    // last one of the value. The wrong-x edit below depends on that.
    return s.substr(0, at) + edit(s.substr(at, end - at)) + s.substr(end);
}

// pack --key needs nothing but the private key: the public value comes from
// x. A --pubkey must be exactly that value (z alone, the low 512 bits of y,
// is not enough), and a key whose x does not give its z is refused, all
// before anything is written.
TEST_F(ToolSign, PackSignsWithThePrivateKeyAlone) {
    const std::string src = write("firmware.bin", pseudo_random(2000, 8));
    // The private key is copied into a directory of its own with no public key beside it, so a
    // pack that needed a neighbouring file would fail here.
    mkdir(path("alone").c_str(), 0700);
    const std::string alone = write("alone/privkey.dat", read_file(priv_));
    const std::string pkg = path("fw.uip");
    ToolRun r = run_tool({"pack", src, pkg, "--key", alone});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(run_tool({"verify", pkg, "--key", pub_}).status, 0);
    const Bytes signed_pkg = read_file(pkg);

    // y's top word changed, z as it was.
    const std::string high_y =
        write("high-y.dat", edited(pub_, "#KCDSA_y", [](const std::string &line) {
                  std::string l = line;
                  // The text "= 0x" is four characters long, so its position plus 4 is the first
                  // digit after it, the most significant one of y. The low part that z is made
                  // from stays as it was.
                  l[l.find("= 0x") + 4] ^= 1;
                  return l;
              }));
    // x's last word changed: the key no longer gives its own z.
    const std::string wrong_x =
        write("wrong-x.dat", edited(priv_, "#KCDSA_x", [](const std::string &line) {
                  std::string l = line;
                  // The replacement differs from the old digit whatever that was: a 1 becomes 2,
                  // and anything else becomes 1.
                  l.back() = l.back() == '1' ? '2' : '1';
                  return l;
              }));
    // The first three keys are refused for different reasons: another pair's public key, one that
    // differs in y's top digit alone, and a file of the wrong kind. The last case gives no
    // --pubkey, so the check that x and z belong together must not depend on that option.
    const struct {
        std::vector<std::string> args;
        const char *message;
    } refused[] = {
        {{"--key", alone, "--pubkey", other_pub_}, "is not the public key of"},
        {{"--key", alone, "--pubkey", high_y}, "is not the public key of"},
        {{"--key", alone, "--pubkey", priv_}, "is not a public-key file"},
        {{"--key", wrong_x}, "does not hold together"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.message);
        // Two targets are tried: a new name, which must not appear, and the existing signed
        // package, which must stay the same byte for byte. --force takes away the other reason for
        // refusing the second one, that the file exists.
        for (const std::string &target : {path("new.uip"), pkg}) {
            std::vector<std::string> args = {"pack", "--force", src, target};
            args.insert(args.end(), c.args.begin(), c.args.end());
            r = run_tool(args);
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        }
        EXPECT_FALSE(exists(path("new.uip")));
        EXPECT_EQ(read_file(pkg), signed_pkg);
    }
    r = run_tool({"pack", "--force", src, pkg, "--key", alone, "--pubkey", pub_});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(run_tool({"verify", pkg, "--key", pub_}).status, 0);
    // --pubkey only confirms the key given with --key. On its own it asks for nothing that can be
    // done, hence the usage status 2.
    EXPECT_EQ(run_tool({"pack", src, path("new.uip"), "--pubkey", pub_}).status, 2);
}

// A signed pack that fails leaves the file at PACKAGE, the source itself
// included, as it was: an unsigned package never takes its place, and the
// tool removes nothing.
TEST_F(ToolSign, AFailedSignedPackKeepsTheFile) {
    const Bytes content = pseudo_random(100000, 10); // stored: no smaller packed
    const std::string src = write("s.bin", content);
    uipack_test::ToolOptions small;
    // Two blocks of 512 bytes let the tool write at most 1024 bytes to a file. The 100000 bytes of
    // content do not shrink when packed, so writing the package is bound to fail partway.
    small.ulimit = "-f 2";
    // The source is also the target, the case with most to lose: a package written straight over
    // it would destroy the one copy of the content.
    ToolRun r = run_tool({"pack", src, src, "--key", priv_}, small);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "File too large; '" + src + "' is as it was")) << r.err;
    EXPECT_EQ(read_file(src), content);
    EXPECT_EQ(list_dir(dir()), std::vector<std::string>{"s.bin"});

    const std::string pkg = path("fw.uip");
    ASSERT_EQ(run_tool({"pack", src, pkg, "--key", priv_}).status, 0);
    const Bytes signed_pkg = read_file(pkg);
    // A key file that is missing must stop the run before the old package is replaced, although
    // --force allows the replacement.
    r = run_tool({"pack", "--force", src, pkg, "--key", path("missing.dat")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(pkg), signed_pkg);
    r = run_tool({"pack", "--force", src, pkg, "--key", priv_}, small);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "'" + pkg + "' is as it was")) << r.err;
    EXPECT_EQ(read_file(pkg), signed_pkg);
    // Nothing was at this path before, so there is no old file to speak of and the message
    // differs. The listing below proves that neither a partial package nor a temporary file stays.
    r = run_tool({"pack", src, path("new.uip"), "--key", priv_}, small);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "no package was written")) << r.err;
    EXPECT_EQ(list_dir(dir()), (std::vector<std::string>{"fw.uip", "s.bin"}));
}

// sign never gives a UI package a second signature (it could not be
// unpacked), and gives any other file a second one by the same key only
// with --force.
TEST_F(ToolSign, SignRefusesASecondSignature) {
    const std::string src = write("firmware.bin", pseudo_random(3000, 11));
    const std::string pkg = path("fw.uip");
    ASSERT_EQ(run_tool({"pack", src, pkg, "--key", priv_}).status, 0);
    const Bytes signed_pkg = read_file(pkg);
    // --force overrides the refusal for ordinary files further down, but not for a package.
    // --allow-expired concerns the key's date and must make no difference either.
    for (const char *force : {"--allow-expired", "--force"}) {
        const ToolRun r = run_tool({"sign", pkg, "--key", priv_, force});
        EXPECT_EQ(r.status, 1) << force;
        EXPECT_TRUE(contains(r.err, "is a UI package that already carries a signature")) << r.err;
        EXPECT_EQ(read_file(pkg), signed_pkg);
    }
    // An unsigned package takes one signature, and unpacks after it.
    const std::string plain = path("plain.uip");
    ASSERT_EQ(run_tool({"pack", src, plain}).status, 0);
    ASSERT_EQ(run_tool({"sign", plain, "--key", priv_}).status, 0);
    // The refused second signing must leave the package as it was; the unpack two lines on would
    // fail if another trailer had been appended.
    EXPECT_EQ(run_tool({"sign", plain, "--key", priv_}).status, 1);
    mkdir(path("out").c_str(), 0700);
    EXPECT_EQ(run_tool({"unpack", plain, path("out/"), "--key", pub_}).status, 0);

    const std::string f = write("notes.txt", "any file");
    ASSERT_EQ(run_tool({"sign", f, "--key", priv_}).status, 0);
    const Bytes once = read_file(f);
    ToolRun r = run_tool({"sign", f, "--key", priv_});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "already carries a signature by this key; give --force")) << r.err;
    EXPECT_EQ(read_file(f), once);
    r = run_tool({"sign", f, "--key", priv_, "--force"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The second signature goes behind the first and replaces nothing, so the file grows by one
    // more trailer of 44 bytes.
    EXPECT_EQ(read_file(f).size(), once.size() + 44);
    // Another key's signature is no reason to refuse.
    const std::string g = write("other.txt", "another file");
    ASSERT_EQ(run_tool({"sign", g, "--key", signtest::key_files()[1].private_key}).status, 0);
    EXPECT_EQ(run_tool({"sign", g, "--key", priv_}).status, 0);
}

// Signing works on a file of any kind and appends the trailer to that same file, here 5000 + 44 =
// 5044 bytes. The table after it holds the mistakes a user can make with keys, paths and options.
TEST_F(ToolSign, SignAndVerifyAnyFile) {
    const Bytes content = pseudo_random(5000, 5);
    const std::string f = write("notes.txt", content);
    ToolRun r = run_tool({"sign", f, "--key", priv_});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(f).size(), content.size() + 44);
    EXPECT_EQ(run_tool({"verify", f, "--key", pub_}).status, 0);
    r = run_tool({"verify", write("plain.txt", content), "--key", pub_});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "carries no signature")) << r.err;
    // Keys of the wrong kind, missing keys and files, missing --key.
    struct Case {
        std::vector<std::string> args;
        // Status 1 is for commands that were understood but failed on a key or a file; status 2 is
        // for those the option parser turns down. --json is such a case for sign, although verify
        // takes it.
        int status;
        const char *says;
    } cases[] = {
        {{"sign", f, "--key", pub_}, 1, "signing needs a private key"},
        {{"verify", f, "--key", priv_}, 1, "verifying needs a public key"},
        {{"sign", f, "--key", path("nokey")}, 1, "No such file"},
        {{"sign", path("nofile"), "--key", priv_}, 1, "No such file"},
        {{"sign", f}, 2, "--key PRIVKEY is required"},
        {{"verify", f}, 2, "--key PUBKEY is required"},
        {{"verify", f, "--key"}, 2, "needs a value"},
        {{"sign", f, "--key", priv_, "--json"}, 2, "unknown option"},
    };
    for (const Case &c : cases) {
        r = run_tool(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.says;
        EXPECT_TRUE(contains(r.err, c.says)) << r.err;
    }
    // sign opens the file to append to it, and must not create one when the name does not exist.
    EXPECT_FALSE(exists(path("nofile")));
}

// The trailer does not fit under the file size limit (8 blocks of 512
// bytes): the reason is the system's, and the file keeps its length.
TEST_F(ToolSign, FailedAppendGivesTheSystemsReason) {
    // The content is 8 * 512 = 4096 bytes, exactly the limit, so the file itself is allowed and
    // the first byte of the 44-byte trailer is already too much.
    const Bytes content = pseudo_random(4096, 9);
    const std::string f = write("full.bin", content);
    uipack_test::ToolOptions small;
    small.ulimit = "-f 8";
    const ToolRun r = run_tool({"sign", f, "--key", priv_}, small);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "File too large; the file is as it was")) << r.err;
    EXPECT_EQ(read_file(f), content);
}

// Three kinds of expiry are tried: long past, out of the range of real dates, and near. Signing,
// packing and verifying refuse an expired key; for sign and verify the test also shows that
// --allow-expired lifts this.
TEST_F(ToolSign, ExpiredKeysAreRefusedUnlessAllowed) {
    const std::string old_priv = path("old-priv.dat"), old_pub = path("old-pub.dat");
    key_pair_expiring(1577836800, old_priv, old_pub); // 2020-01-01 UTC
    const std::string f = write("f.txt", "content");
    ToolRun r = run_tool({"sign", f, "--key", old_priv});
    EXPECT_EQ(r.status, 1);
    // The message gives a local date, which is 2019-12-31 west of UTC and 2020-01-01 elsewhere.
    // Only the "20" that both share is compared, so the time zone does not matter.
    EXPECT_TRUE(contains(r.err, "expired on 20")) << r.err;
    EXPECT_TRUE(contains(r.err, "--allow-expired")) << r.err;
    // The refusal must come before the append, or the file would carry a signature the tool said
    // it would not make.
    EXPECT_EQ(read_file(f), pkgtest::bytes("content"));
    r = run_tool({"sign", f, "--key", old_priv, "--allow-expired"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "warning")) << r.err;
    EXPECT_EQ(run_tool({"verify", f, "--key", old_pub}).status, 1);
    EXPECT_EQ(run_tool({"verify", f, "--key", old_pub, "--allow-expired"}).status, 0);
    EXPECT_EQ(run_tool({"pack", f, path("p.uip"), "--key", old_priv}).status, 1);
    EXPECT_FALSE(exists(path("p.uip")));
    r = run_tool({"expiry", old_pub});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "expired")) << r.out;

    // An expiry of 2^63 or more is a negative time widened: expired, as the
    // library's own check has it.
    const std::string odd_priv = path("odd-priv.dat"), odd_pub = path("odd-pub.dat");
    key_pair_expiring(uint64_t(1) << 63, odd_priv, odd_pub);
    // The library answers 0 for an expired key, and 1 for a usable one as in the keygen test
    // below. The tool has to reach the same verdict.
    ASSERT_EQ(CheckExpirationDate(odd_pub.c_str()), 0);
    r = run_tool({"expiry", odd_pub});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "expired")) << r.out;
    EXPECT_EQ(run_tool({"sign", f, "--key", odd_priv}).status, 1);

    // Ten days ahead: usable, with a warning.
    const std::string soon_priv = path("soon-priv.dat"), soon_pub = path("soon-pub.dat");
    // Ten days lie inside the 30 days in which the tool warns, so the key still works and the
    // status stays 0; only the texts change.
    key_pair_expiring(uint64_t(time(nullptr)) + 10 * 86400, soon_priv, soon_pub);
    r = run_tool({"sign", write("g.txt", "content"), "--key", soon_priv});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "warning")) << r.err;
    EXPECT_TRUE(contains(r.err, "expires on")) << r.err;
    r = run_tool({"expiry", soon_pub});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(contains(r.out, "within 30 days")) << r.out;
    r = run_tool({"expiry", pub_});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(contains(r.out, "2099-01-0")) << r.out; // 2099-01-01 UTC, local date
    // f is a signed text file and no key file, so expiry has to fail on it and not report a date.
    EXPECT_EQ(run_tool({"expiry", f}).status, 1);
}

// The date of the day `days` from today in local time, as YYYY-MM-DD.
std::string local_day(int days) {
    time_t t = time(nullptr);
    struct tm local;
    localtime_r(&t, &local);
    // The day may leave the month's range here, and mktime below brings it back: 31 January plus 1
    // is day 32, which becomes 1 February. A negative count works the same way backwards.
    local.tm_mday += days;
    local.tm_hour = 12; // clear of any daylight-saving change
    // A value of -1 lets mktime find out whether daylight saving holds on the new day, which may
    // differ from today.
    local.tm_isdst = -1;
    t = mktime(&local);
    localtime_r(&t, &local);
    char text[16];
    strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

// Gives the time as a JSON string, quotes included, so that it can be compared with the raw value
// in the tool's output.
std::string utc_text(int64_t seconds) {
    const time_t t = time_t(seconds);
    struct tm utc;
    gmtime_r(&t, &utc);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return "\"" + std::string(text) + "\"";
}

// Only real calendar days after today make a key; the rest are refused
// before anything is generated, with the reason.
TEST_F(ToolSign, KeygenTakesOnlyRealFutureDates) {
    // The dates are built from the current year, so the test does not go stale as fixed dates
    // would.
    const int year = std::stoi(local_day(0).substr(0, 4));
    auto is_leap = [](int y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); };
    // Both searches start next year, so any day in the years they find is in the future. In 2027
    // they would give 2028 as the leap year and 2029 as the common one; in 2025, 2028 and 2026.
    int leap = year + 1, common = year + 1;
    while (!is_leap(leap))
        ++leap;
    while (is_leap(common))
        ++common;
    const std::string next = std::to_string(year + 1), plain = std::to_string(common);
    // Most entries are well-formed dates that no calendar has, and a few are real days that are
    // too early. Today itself is among those, because the first day accepted is tomorrow. The last
    // entry has a one-digit month and fails on its form.
    struct Refused {
        std::string date, says;
    } refused[] = {
        {plain + "-02-29", "February " + plain + " has no day 29"},
        {next + "-02-30", "has no day 30"},
        {next + "-04-31", "April " + next + " has no day 31"},
        {next + "-01-00", "has no day 00"},
        {next + "-13-01", "there is no month 13"},
        {next + "-00-10", "there is no month 00"},
        {local_day(0), "is not in the future (today is " + local_day(0) + ")"},
        {local_day(-1), "is not in the future"},
        {"1970-01-01", "is not in the future"},
        {next + "-1-01", "give the date as YYYY-MM-DD"},
    };
    for (const Refused &c : refused) {
        const ToolRun r =
            run_tool({"keygen", "--bits", "1024/160", "--expires", c.date, "--dir", path("k")});
        EXPECT_EQ(r.status, 2) << c.date;
        EXPECT_TRUE(contains(r.err, "--expires '" + c.date + "': ")) << r.err;
        EXPECT_TRUE(contains(r.err, c.says)) << c.date << ": " << r.err;
        // Not even the directory may exist, which shows that the date is judged before any key
        // work starts.
        EXPECT_FALSE(exists(path("k"))) << c.date;
    }
    // These are the accepted counterparts of dates refused above: tomorrow against today, and 29
    // February in a leap year against a common one. --force is needed because the second round
    // writes over the keys of the first.
    for (const std::string &date : {local_day(1), std::to_string(leap) + "-02-29"}) {
        const ToolRun r = run_tool(
            {"keygen", "--bits", "1024/160", "--expires", date, "--dir", path("k"), "--force"});
        ASSERT_EQ(r.status, 0) << date << ": " << r.err;
        EXPECT_TRUE(contains(r.out, "expires:    " + date + " (local time)\n")) << r.out;
        EXPECT_EQ(CheckExpirationDate(path("k/pubkey.dat").c_str()), 1) << date;
    }
}

// expiry --json and verify --json, read back by a JSON parser.
TEST_F(ToolSign, ExpiryAndVerifyJson) {
    // The clock is read once, so the expiry, the days left and the printed seconds of a case come
    // from the same moment.
    const int64_t now = int64_t(time(nullptr));
    struct Case {
        uint64_t expiry;
        int status;
        const char *verdict;
        // Expected values as JSON text. Days left round down: the extra hour in the first case
        // keeps 10 days at 10 while the test runs. Days past round away from zero through the
        // added 86399: one second past gives -(86400 / 86400) = -1, and 86401 seconds give -2. An
        // expiry of 2^63 has no date, so its values are null.
        std::string days_left, soon, utc, seconds;
    } cases[] = {
        {uint64_t(now + 10 * 86400 + 3600), 0, "\"valid\"", "10", "true",
         utc_text(now + 10 * 86400 + 3600), std::to_string(now + 10 * 86400 + 3600)},
        {4070908800, 0, "\"valid\"", std::to_string((4070908800 - now) / 86400), "false",
         "\"2099-01-01T00:00:00Z\"", "4070908800"},
        {1577836800, 1, "\"expired\"", std::to_string(-((now - 1577836800 + 86399) / 86400)),
         "false", "\"2020-01-01T00:00:00Z\"", "1577836800"},
        {uint64_t(1) << 63, 1, "\"expired\"", "null", "false", "null", "null"},
    };
    if (!uipack_test::json_parser_found())
        GTEST_SKIP() << "no python3 to parse JSON with";
    // The file is signed once with priv_ and then verified with every copy of the public key,
    // which works because the copies differ in expiry alone.
    const std::string f = write("f.bin", pseudo_random(5000, 12));
    ASSERT_EQ(run_tool({"sign", f, "--key", priv_}).status, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expiry);
        const std::string priv = path("priv.dat"), pub = path("pub.dat");
        key_pair_expiring(c.expiry, priv, pub);
        const std::map<std::string, std::string> expiry = {
            {"expires_utc", c.utc},
            {"expires_seconds", c.seconds},
            {"days_left", c.days_left},
            {"expires_soon", c.soon},
        };
        std::map<std::string, std::string> facts = expiry;
        facts.insert({{"key_file", "\"" + pub + "\""},
                      {"kind", "\"public key\""},
                      {"p_bits", "1024"},
                      {"q_bits", "160"},
                      {"verdict", c.verdict}});
        // The expiry document has a count of expired keys and a list of keys. The facts of the
        // single key given are therefore looked up under keys.0, the list's first element.
        std::map<std::string, std::string> listed = {{"expired", c.status == 0 ? "0" : "1"}};
        for (const auto &[key, value] : facts)
            listed["keys.0." + key] = value;
        expect_json(run_tool({"expiry", "--json", pub}), c.status, listed);
        // The same facts of the key beside the verdict on a signature.
        facts = expiry;
        facts.insert({{"file", "\"" + f + "\""},
                      {"key", "\"" + pub + "\""},
                      {"verdict", "\"valid\""},
                      {"trailer_size", "44"},
                      {"signed_bytes", "5000"},
                      {"reason", "(missing)"}});
        // --allow-expired makes the expired cases succeed as well. The verdict here is about the
        // signature, so it is valid while days_left beside it may be negative.
        expect_json(run_tool({"verify", "--json", f, "--key", pub, "--allow-expired"}), 0, facts);
    }

    // A verdict against the file: a document on stdout, the reason on stderr.
    const ToolRun r = run_tool({"verify", "--json", f, "--key", other_pub_});
    // The key's 224-bit q calls for a 52-byte trailer, and the file ends in one of 44 bytes. The
    // JSON and stderr must give this same reason, and stderr nothing more than that one line.
    const std::string reason =
        "'" + f + "' carries no signature for a 224-bit q (a 52-byte trailer)";
    expect_json(r, 1,
                {{"verdict", "\"invalid\""},
                 {"trailer_size", "(missing)"},
                 {"reason", "\"" + reason + "\""}});
    EXPECT_EQ(r.err, "uipack: " + reason + "\n");
}

// Follows one key directory through its life: created, protected from a second keygen, used to
// sign and verify, and left whole by a replacement that fails.
TEST_F(ToolSign, KeygenWritesThreeFilesAndKeepsThem) {
    // The key directory is made when missing, for its owner alone.
    ToolRun r = run_tool(
        {"keygen", "--bits", "1024/160", "--expires", "2099-06-30", "--dir", path("keys")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "p 1024 bits, q 160 bits")) << r.out;
    EXPECT_TRUE(contains(r.out, "2099-06-30")) << r.out;
    EXPECT_EQ(list_dir(path("keys")),
              (std::vector<std::string>{"params.dat", "privkey.dat", "pubkey.dat"}));
    struct stat st;
    ASSERT_EQ(stat(path("keys").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(path("keys/privkey.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const Bytes before = read_file(path("keys/privkey.dat"));
    r = run_tool({"keygen", "--bits", "1024/160", "--dir", path("keys")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "--force")) << r.err;
    // The message alone would not prove that the old key survived. Losing it would mean that
    // nothing more could be signed for the public key already handed out.
    EXPECT_EQ(read_file(path("keys/privkey.dat")), before);
    // The pair works together.
    const std::string f = write("f", pseudo_random(100, 6));
    EXPECT_EQ(run_tool({"sign", f, "--key", path("keys/privkey.dat")}).status, 0);
    EXPECT_EQ(run_tool({"verify", f, "--key", path("keys/pubkey.dat")}).status, 0);
    // A p size that is not offered, a size without q, a month of one digit and a stray argument:
    // all are usage errors and must be found before any key is generated.
    for (const std::vector<std::string> &bad :
         {std::vector<std::string>{"keygen", "--bits", "1000/160"},
          {"keygen", "--bits", "2048"},
          {"keygen", "--expires", "2099-6-30"},
          {"keygen", "extra"}}) {
        EXPECT_EQ(run_tool(bad, dir()).status, 2) << bad[1];
    }
    // A replacement set that cannot be written leaves the old set whole,
    // and says why.
    std::vector<Bytes> old_set;
    for (const char *name : {"params.dat", "privkey.dat", "pubkey.dat"})
        old_set.push_back(read_file(path("keys/") + name));
    // 1 KiB: a 1024/160 params.dat (about 1000 bytes) fits, privkey.dat not.
    uipack_test::ToolOptions small;
    small.ulimit = "-f 2";
    // The failure comes at the second file, when new parameters have already been written. The old
    // set must still be complete, since new parameters beside old keys would not belong together.
    r = run_tool({"keygen", "--bits", "1024/160", "--dir", path("keys"), "--force"}, small);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "File too large; the key files in")) << r.err;
    EXPECT_EQ(list_dir(path("keys")),
              (std::vector<std::string>{"params.dat", "privkey.dat", "pubkey.dat"}));
    size_t i = 0;
    for (const char *name : {"params.dat", "privkey.dat", "pubkey.dat"})
        EXPECT_EQ(read_file(path("keys/") + name), old_set[i++]) << name;
    // keygen makes the last directory of the path but not its parents, so a mistyped path fails
    // and does not grow a new tree.
    ToolRun deeper = run_tool({"keygen", "--dir", path("missing/keys")});
    EXPECT_EQ(deeper.status, 1);
    EXPECT_TRUE(contains(deeper.err, "cannot create directory")) << deeper.err;
    // The exact listing also shows that the refused keygen calls above left no key files here.
    EXPECT_TRUE(list_dir(dir()) == (std::vector<std::string>{"f", "keys"}));
}

// The modes the manual page gives for the files the tool creates.
TEST_F(ToolSign, CreatedFilesGetTheDocumentedModes) {
    // A file that cannot be examined gives 07777, which none of the expected modes equals, so a
    // missing file fails the comparison. The mask keeps the set-id and sticky bits, which must be
    // clear too.
    auto mode_of = [](const std::string &p) {
        struct stat st;
        return stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777u;
    };
    const std::string src = write("fw.bin", pseudo_random(3000, 13));
    const std::string pkg = path("fw.uip"), out = path("out.bin"), kept = path("kept.bin");
    write("kept.bin", "old");
    ASSERT_EQ(chmod(kept.c_str(), 0604), 0);
    // The tool inherits the mask of this process. Plain new files get 0666 without the bits of
    // 0277, which is 0400, so the tool must manage to write files that their owner may not open
    // for writing. The inputs were made beforehand under the normal mask.
    const mode_t old_mask = umask(0277); // takes the owner's write bit too
    const ToolRun packed = run_tool({"pack", src, pkg});
    const ToolRun restored = run_tool({"unpack", pkg, out});
    const ToolRun replaced = run_tool({"unpack", "--force", pkg, kept});
    // With this mask the parameters and the public key get 0666 without 0027, which is 0640. The
    // private key must come out as 0600 and the directory as 0700.
    umask(0027);
    const ToolRun made =
        run_tool({"keygen", "--bits", "1024/160", "--expires", local_day(400), "--dir", path("k")});
    // The old mask is put back before the first ASSERT, because a failing ASSERT leaves the test
    // at once and the tests after it would run under the wrong mask.
    umask(old_mask);
    ASSERT_EQ(packed.status, 0) << packed.err;
    ASSERT_EQ(restored.status, 0) << restored.err;
    ASSERT_EQ(replaced.status, 0) << replaced.err;
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(mode_of(pkg), 0400u);
    EXPECT_EQ(mode_of(out), 0400u);
    EXPECT_EQ(mode_of(kept), 0604u);
    EXPECT_EQ(mode_of(path("k")), 0700u);
    EXPECT_EQ(mode_of(path("k/params.dat")), 0640u);
    EXPECT_EQ(mode_of(path("k/pubkey.dat")), 0640u);
    EXPECT_EQ(mode_of(path("k/privkey.dat")), 0600u);
    // A private key replaced over looser bits is 0600 all the same; the
    // others keep theirs.
    ASSERT_EQ(chmod(path("k/privkey.dat").c_str(), 0644), 0);
    ASSERT_EQ(chmod(path("k/pubkey.dat").c_str(), 0644), 0);
    const ToolRun again = run_tool({"keygen", "--bits", "1024/160", "--expires", local_day(400),
                                    "--dir", path("k"), "--force"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(mode_of(path("k/privkey.dat")), 0600u);
    EXPECT_EQ(mode_of(path("k/pubkey.dat")), 0644u);
}

// The manual page describes every command under the synopsis its --help
// gives, and every option that --help lists.
TEST_F(ToolSign, ManualPageFollowsHelp) {
    std::ifstream in(std::string(UIPACK_SOURCE_DIR) + "/tools/uipack.1");
    std::stringstream text;
    // If the page cannot be opened the text stays empty, and the searches below fail.
    text << in.rdbuf();
    // roff escapes the hyphens.
    std::string man;
    // Turns the page's \- back into a plain hyphen so that options can be searched as --help
    // prints them: \-\-force becomes --force. The extra step of i skips the hyphen just copied.
    for (size_t i = 0; i < text.str().size(); ++i) {
        if (text.str().compare(i, 2, "\\-") == 0) {
            man += '-';
            ++i;
        } else {
            man += text.str()[i];
        }
    }
    const ToolRun top = run_tool({"--help"});
    ASSERT_EQ(top.status, 0);
    std::istringstream lines(top.out.substr(top.out.find("commands:")));
    std::string line;
    // Drops the "commands:" heading itself, so the loop starts at the first command.
    std::getline(lines, line);
    int commands = 0;
    // The list ends at the first line that is empty or not indented. The length test also
    // guarantees that the substr below starts inside the line.
    while (std::getline(lines, line) && line.size() > 2 && line[0] == ' ') {
        const std::string name = line.substr(2, line.find(' ', 2) - 2);
        const ToolRun help = run_tool({name, "--help"});
        ASSERT_EQ(help.status, 0) << name;
        const std::string usage = help.out.substr(0, help.out.find('\n'));
        // Cuts off what stands before the tool's name in the usage line. The trailing blanks go as
        // well, because the closing quote in the page follows the synopsis directly.
        std::string synopsis = usage.substr(usage.find("uipack "));
        while (synopsis.back() == ' ')
            synopsis.pop_back();
        EXPECT_TRUE(contains(man, ".SS \"" + synopsis + "\"")) << synopsis;
        // An option's line starts with a newline, two blanks and two hyphens. Adding 3 skips the
        // newline and the blanks, and the name ends at the next blank, so "--key PRIVKEY" gives
        // --key.
        for (size_t at = help.out.find("\n  --"); at != std::string::npos;
             at = help.out.find("\n  --", at + 1)) {
            std::string option = help.out.substr(at + 3, help.out.find(' ', at + 3) - at - 3);
            if (option.back() == ',') // "--force, -f"
                option.pop_back();
            // The page may set an option in bold alone, or in bold with an italic or roman part
            // after it, depending on whether a value or punctuation follows. Any of the three
            // macros counts.
            EXPECT_TRUE(contains(man, ".BI " + option) || contains(man, ".B " + option) ||
                        contains(man, ".BR " + option))
                << name << " " << option;
        }
        ++commands;
    }
    // Guards the loop itself: if the help changed its layout and the loop ended early, the checks
    // inside would pass without having run. A new command means raising this number.
    EXPECT_EQ(commands, 10);
}

} // namespace
