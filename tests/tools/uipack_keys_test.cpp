// The uipack tool with several trusted keys: key ids, key directories, the
// limit, expired keys, re-signing, keygen --params and expiry over a
// directory.
#include "common/key_id_oracle.h"
#include "common/tempdir.h"
#include "signature/sign_keys.h"
#include "tools/tool_run.h"

#include <uipack/kcdsa.h>
#include <uipack/keyring.h>
#include <uipack/signature.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <sstream>
#include <thread>

namespace {

using uipack_test::Bytes;
using uipack_test::contains;
using uipack_test::list_dir;
using uipack_test::pseudo_random;
using uipack_test::read_file;
using uipack_test::run_tool;
using uipack_test::ToolRun;

// Each test drives the tool as a child process on real key files, packages and signed files in a
// temporary folder, then checks the exit status, the text of both streams and often the bytes left
// on disk. The tests expect status 0 for success, 1 for an operation that failed or was refused,
// and 2 for a wrong command line. SetUp loads the test keys and makes an empty key folder that
// several tests fill with good, expired and foreign keys. The kill test spawns the tool itself,
// because run_tool returns only once the child has ended.
class ToolKeys : public uipack_test::TempDir {
  protected:
    // The folder trusted exists in every test, so a listing of the temporary folder has to expect
    // it even where no key was put there.
    void SetUp() override {
        TempDir::SetUp();
        keys_ = signtest::key_files();
        mkdir(path("trusted").c_str(), 0700);
    }
    // A copy of the key file from, of kind, with its expiry set to expiry.
    std::string with_expiry(const std::string &from, uint32_t kind, uint64_t expiry,
                            const std::string &to) {
        // Only ED changes between load and save, so the copy keeps the domain and y and still
        // verifies what the original verifies. The checks are EXPECT because ASSERT cannot be used
        // in a function that returns a value.
        KCDSA_KeyObject *k = nullptr;
        EXPECT_EQ(KCDSA_CreateKeyObject(&k), 0);
        EXPECT_EQ(KCDSA_GetKeyData(from.c_str(), kind, k), 0);
        k->ED = expiry;
        EXPECT_EQ(KCDSA_SaveKeyData(to.c_str(), kind, k), 0);
        KCDSA_DestroyKeyObject(&k);
        return to;
    }
    std::string id_of(const std::string &key) {
        // Zeroed first, so a call that fails without writing gives an empty string besides the
        // recorded failure.
        char id[QZ_KEY_ID_SIZE] = {};
        EXPECT_EQ(QZGetKeyId(key.c_str(), id), 0);
        return id;
    }
    // A pair under the 160-bit test key's domain, made by keygen --params:
    // its signatures have the test key's length but never verify with it.
    std::string other_pair(const std::string &dir) {
        // Returns the folder, not a key: callers append /privkey.dat, /pubkey.dat or /params.dat
        // themselves.
        const ToolRun r = run_tool({"keygen", "--params", keys_[0].public_key, "--dir", dir});
        EXPECT_EQ(r.status, 0) << r.err;
        return dir;
    }
    // The tests index this up to 2, so at least three key sets are needed. Entry 0 is the usual
    // signer.
    std::vector<signtest::KeyFiles> keys_;
};

TEST_F(ToolKeys, KeygenParamsMakesANewPairWithItsId) {
    const std::string dir = other_pair(path("new"));
    // The same command into the same folder, now without --force: it must fail rather than replace
    // the pair made a moment ago.
    const ToolRun r = run_tool({"keygen", "--params", keys_[0].public_key, "--dir", dir});
    EXPECT_EQ(r.status, 1); // exists
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"params.dat", "privkey.dat", "pubkey.dat"}));
    // The same domain and expiry, a new y.
    KCDSA_KeyObject *a = nullptr, *b = nullptr;
    ASSERT_EQ(KCDSA_CreateKeyObject(&a), 0);
    ASSERT_EQ(KCDSA_CreateKeyObject(&b), 0);
    ASSERT_EQ(KCDSA_GetKeyData(keys_[0].public_key.c_str(), KCDSA_PUBLIC_KEY, a), 0);
    ASSERT_EQ(KCDSA_GetKeyData((dir + "/pubkey.dat").c_str(), KCDSA_PUBLIC_KEY, b), 0);
    EXPECT_EQ(BN_Cmp(a->p, b->p), 0);
    EXPECT_EQ(BN_Cmp(a->g, b->g), 0);
    EXPECT_NE(BN_Cmp(a->y, b->y), 0);
    EXPECT_EQ(a->ED, b->ED);
    KCDSA_DestroyKeyObject(&a);
    KCDSA_DestroyKeyObject(&b);
    // The new pair signs and verifies; the summary names its id, which is
    // what an independent SHA-256 of y gives.
    const std::string f = write("f.bin", pseudo_random(3000, 1));
    ASSERT_EQ(run_tool({"sign", f, "--key", dir + "/privkey.dat"}).status, 0);
    EXPECT_EQ(run_tool({"verify", f, "--key", dir + "/pubkey.dat"}).status, 0);
    // The params.dat written by the first run serves as the domain here, and --force lets the new
    // pair replace the old one in the same folder.
    const ToolRun again =
        run_tool({"keygen", "--params", dir + "/params.dat", "--dir", dir, "--force"});
    ASSERT_EQ(again.status, 0) << again.err;
    // Read only after the forced run: that run made a new y, so an id taken earlier would belong
    // to the replaced pair.
    const std::string id = id_of(dir + "/pubkey.dat");
    EXPECT_TRUE(contains(again.out, "key id:     " + id + "\n")) << again.out;
    if (uipack_test::have_python())
        EXPECT_EQ(id, uipack_test::python_key_id(dir + "/pubkey.dat"));

    // In each row args[2] is the parameter file, which is why the loop prints it on failure.
    // Options that clash give 2; a file that cannot be opened or has expired gives 1.
    struct Case {
        std::vector<std::string> args;
        int status;
        const char *says;
    } cases[] = {
        {{"keygen", "--params", keys_[0].public_key, "--bits", "1024/160"}, 2, "--params takes"},
        {{"keygen", "--params", path("missing.dat")}, 1, "cannot open"},
        {{"keygen", "--params", with_expiry(keys_[0].public_key, 3, 1577836800, path("old.dat")),
          "--dir", path("x")},
         1,
         "expired on"},
    };
    for (const Case &c : cases) {
        const ToolRun bad = run_tool(c.args);
        EXPECT_EQ(bad.status, c.status) << c.args[2];
        EXPECT_TRUE(contains(bad.err, c.says)) << bad.err;
    }
}

// A key directory holding the key that verifies, an expired copy of it
// that verifies too, a key that does not, and a file that is no key.
TEST_F(ToolKeys, KeyDirectoryNamesTheKeyThatVerified) {
    const std::string signer = keys_[0].private_key;
    const Bytes content = pseudo_random(40000, 2);
    const std::string src = write("fw.bin", content), pkg = path("fw.uip");
    ASSERT_EQ(run_tool({"pack", src, pkg, "--key", signer}).status, 0);
    const std::string other = other_pair(path("other"));
    const std::string trusted = path("trusted");
    const std::string good = trusted + "/b-good.dat";
    ASSERT_TRUE(uipack_test::copy_file_to(keys_[0].public_key, good, 0644));
    // The name sorts before b-good.dat on purpose. Both keys verify the package, so a tool that
    // settled for the first match in name order would report the expired one; the checks below
    // require the good one.
    const std::string expired =
        with_expiry(keys_[0].public_key, 3, 1577836800, trusted + "/a-expired.dat");
    ASSERT_TRUE(uipack_test::copy_file_to(other + "/pubkey.dat", trusted + "/c-other.dat", 0644));
    write("trusted/notes.txt", std::string("not a key\n"));
    const std::string id = id_of(good);
    // The two files differ only in expiry, so they share an id and just the path in a message
    // tells which one was used.
    EXPECT_EQ(id_of(expired), id);

    ToolRun r = run_tool({"verify", pkg, "--key", trusted});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "signature valid with '" + good + "' (key id " + id + ")"))
        << r.out;
    EXPECT_FALSE(contains(r.err, "notes.txt")) << r.err;
    // The file that is no key is passed over in silence by default, as checked above, and named on
    // standard error with -v.
    r = run_tool({"verify", pkg, "--key", trusted, "-v"});
    EXPECT_TRUE(contains(r.err, "passed over '" + trusted + "/notes.txt'")) << r.err;
    r = run_tool({"info", pkg, "--key", trusted});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "valid with '" + good + "' (key id " + id + ")")) << r.out;
    if (uipack_test::json_parser_found()) {
        uipack_test::expect_json(
            run_tool({"info", "--json", pkg, "--key", trusted}), 0,
            {{"signature.key", "\"" + good + "\""}, {"signature.key_id", "\"" + id + "\""}});
        // Three keys tried: a-expired, b-good and c-other. The text file does not count.
        uipack_test::expect_json(run_tool({"verify", "--json", pkg, "--key", trusted}), 0,
                                 {{"key_id", "\"" + id + "\""}, {"keys_tried", "3"}});
    }
    mkdir(path("out").c_str(), 0700);
    // The output ends in a slash, so the tool chooses the file name itself; the content is then
    // found as out/fw.bin.
    r = run_tool({"unpack", pkg, path("out") + "/", "--key", trusted});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "(key id " + id + ")")) << r.out;
    EXPECT_EQ(read_file(path("out/fw.bin")), content);

    // Without the good key: only the expired one verifies.
    ASSERT_EQ(unlink(good.c_str()), 0);
    // With the good key gone, the three commands must agree: refuse by default and name the
    // expired key, then accept the same arguments once --allow-expired is added.
    for (const char *command : {"verify", "info", "unpack"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args = {command, pkg, "--key", trusted};
        // Only unpack takes an output path. Index 2 puts it right after the package, giving
        // unpack, package, output, --key, folder.
        if (std::string(command) == "unpack")
            args.insert(args.begin() + 2, path("again.bin"));
        r = run_tool(args);
        EXPECT_EQ(r.status, 1);
        // The expected text stops after the first two digits of the year, so it does not depend on
        // how the rest of the date is printed.
        EXPECT_TRUE(contains(r.err, "verifies only with the expired key '" + expired +
                                        "' (key id " + id + "), which expired on 20"))
            << r.err;
        // A refused unpack must leave no output behind.
        EXPECT_FALSE(uipack_test::exists(path("again.bin")));
        args.push_back("--allow-expired");
        r = run_tool(args);
        EXPECT_EQ(r.status, 0) << r.err;
        // Both streams are joined, so the check holds whichever one a command uses to name the
        // key.
        EXPECT_TRUE(contains(r.out + r.err, "'" + expired + "' (key id " + id + ")"));
    }

    // No key of the list verifies: the number tried is given.
    r = run_tool({"verify", pkg, "--key", trusted + "/c-other.dat", "--key", keys_[1].public_key});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "does not verify with any of the 2 keys tried")) << r.err;
    // By now this folder holds just the unpacked fw.bin, so it offers no key at all, which is an
    // error and not an empty success.
    r = run_tool({"verify", pkg, "--key", path("out")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "no public-key file in")) << r.err;
}

TEST_F(ToolKeys, AtMost64Keys) {
    const std::string f = write("f.bin", pseudo_random(2000, 4));
    ASSERT_EQ(run_tool({"sign", f, "--key", keys_[0].private_key}).status, 0);
    std::vector<std::string> args = {"verify", f};
    // 63 keys that do not verify plus the right one make exactly 64. The right key comes last, so
    // success shows that the whole list is used.
    for (int i = 0; i < 63; ++i)
        args.insert(args.end(), {"--key", keys_[1].public_key});
    args.insert(args.end(), {"--key", keys_[0].public_key});
    ToolRun r = run_tool(args);
    EXPECT_EQ(r.status, 0) << r.err;
    // The 65th key repeats the 64th and is still counted: duplicates are not merged before the
    // limit is applied. Going over it is a usage error, status 2, though a valid key is in the
    // list.
    args.insert(args.end(), {"--key", keys_[0].public_key});
    r = run_tool(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(contains(r.err, "65 keys; at most 64")) << r.err;
}

TEST_F(ToolKeys, ResignNeedsTheOldSignatureToHold) {
    const signtest::KeyFiles &old_key = keys_[0], &new_key = keys_[1];
    const Bytes content = pseudo_random(100000, 5);
    const std::string f = write("f.bin", content);
    ASSERT_EQ(run_tool({"sign", f, "--key", old_key.private_key}).status, 0);
    // The refused runs below must leave these exact bytes, signature included.
    const Bytes before = read_file(f);

    // The old key has expired: reported, not refused.
    const std::string old_pub =
        with_expiry(old_key.public_key, 3, 1577836800, path("trusted/old.dat"));
    ToolRun r =
        run_tool({"resign", f, "--key", old_key.private_key, "--old-key", keys_[2].public_key});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "does not verify with the old key")) << r.err;
    EXPECT_EQ(read_file(f), before);

    // A full disk: the new file cannot be written, the old one stays.
    uipack_test::ToolOptions small;
    // A shell counts this limit in blocks of 512 or 1024 bytes, so it allows at most 50 * 1024 =
    // 51200 bytes, less than the 100000 of content. Passing the limit raises SIGXFSZ, which kills
    // a process by default; the expected status 1 means the tool must outlive it and report the
    // error.
    small.ulimit = "-f 50";
    r = run_tool({"resign", f, "--key", new_key.private_key, "--old-key", path("trusted")}, small);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "File too large")) << r.err;
    EXPECT_EQ(read_file(f), before);
    // No half-written temporary file may stay beside the original.
    EXPECT_EQ(list_dir(dir()), (std::vector<std::string>{"f.bin", "trusted"}));

    r = run_tool({"resign", f, "--key", new_key.private_key, "--old-key", path("trusted")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "'" + old_pub + "' (key id " + id_of(old_pub) + ") (expired on 20"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "(key id " + id_of(new_key.public_key) + ")")) << r.out;
    const Bytes after = read_file(f);
    // Removing one trailer of the new key's length must give back the content exactly, so the old
    // signature was replaced and not signed over.
    EXPECT_EQ(Bytes(after.begin(), after.end() - new_key.trailer), content);
    EXPECT_EQ(run_tool({"verify", f, "--key", new_key.public_key}).status, 0);
    EXPECT_EQ(run_tool({"verify", f, "--key", old_key.public_key}).status, 1);

    // A file that carries two signatures.
    const std::string twice = write("twice.bin", content);
    // The library call adds a signature on top of what is there, so the second call leaves the new
    // key's signature outermost and the old key's beneath it.
    ASSERT_EQ(QZWriteSignature(twice.c_str(), old_key.private_key.c_str()), 0);
    ASSERT_EQ(QZWriteSignature(twice.c_str(), new_key.private_key.c_str()), 0);
    const Bytes two = read_file(twice);
    // The outer signature does verify with the key given. The refusal comes from the second one
    // underneath, which would otherwise end up as part of the signed content.
    r = run_tool({"resign", twice, "--key", old_key.private_key, "--old-key", new_key.public_key});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "carries two signatures")) << r.err;
    EXPECT_EQ(read_file(twice), two);
    // A package signed twice, the inner signature by a key not given.
    const std::string src = write("fw.bin", content), pkg = path("fw.uip");
    ASSERT_EQ(run_tool({"pack", src, pkg, "--key", keys_[2].private_key}).status, 0);
    ASSERT_EQ(QZWriteSignature(pkg.c_str(), old_key.private_key.c_str()), 0);
    const Bytes signed_twice = read_file(pkg);
    r = run_tool({"resign", pkg, "--key", new_key.private_key, "--old-key", old_key.public_key});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "carries 2 signatures")) << r.err;
    EXPECT_EQ(read_file(pkg), signed_twice);
    // Leaving out --old-key is a usage error, even on a file that could be re-signed.
    EXPECT_EQ(run_tool({"resign", f, "--key", new_key.private_key}).status, 2);
}

// Killed at any moment, resign leaves the file signed by the old key or by
// the new one, with its content whole.
TEST_F(ToolKeys, ResignKilledPartWayLeavesOldOrNew) {
    // 8u << 20 is 8388608 bytes, large enough to give the run some length for the kills to land
    // in.
    const Bytes content = pseudo_random(8u << 20, 6);
    const std::string f = write("big.bin", content);
    const signtest::KeyFiles &a = keys_[0], &b = keys_[1];
    ASSERT_EQ(QZWriteSignature(f.c_str(), a.private_key.c_str()), 0);
    const char *both[] = {a.public_key.c_str(), b.public_key.c_str()};
    // Gives the index in both of the key that verifies the file: 0 for a, 1 for b. It stays -1
    // when neither does, which the range check after each kill turns into a failure.
    auto signer = [&] {
        int32_t which = -1;
        EXPECT_EQ(QZVerifySignatureList(f.c_str(), both, 2, nullptr, &which, nullptr), 1);
        return which;
    };
    // Signs with whichever key the file does not carry now, so a finished run always flips the
    // signer. Both public keys are passed as old keys, so the command works from either state.
    auto command = [&](int which) {
        std::vector<std::string> words;
        std::istringstream emulator(UIPACK_EMULATOR);
        for (std::string w; emulator >> w;)
            words.push_back(w);
        words.insert(words.end(), {UIPACK_TOOL_PATH, "resign", f, "--key",
                                   which == 0 ? b.private_key : a.private_key, "--old-key",
                                   a.public_key, "--old-key", b.public_key});
        return words;
    };
    // How long one run takes, to spread the kills over it.
    const auto start = std::chrono::steady_clock::now();
    // This run also changes the file: the first round starts with b as the signer.
    ASSERT_EQ(run_tool({"resign", f, "--key", b.private_key, "--old-key", a.public_key}).status, 0);
    const auto full = std::chrono::steady_clock::now() - start;
    int changed = 0;
    // Kill times run from 3/32 of the measured time in round 0 to 48/32 in round 15. From round 10
    // on, at 33/32, the kill falls later than the measured run took.
    for (int round = 0; round < 16; ++round) {
        const int before = signer();
        std::vector<std::string> words = command(before);
        std::vector<char *> argv;
        // The pointers lead into words, which must stay alive and unchanged until the spawn call.
        for (std::string &w : words)
            argv.push_back(&w[0]);
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        ASSERT_EQ(posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // From early in the run to well past its end.
        std::this_thread::sleep_for(full * (round + 1) * 3 / 32);
        // A child that has already finished remains a zombie until waitpid, so the pid cannot have
        // passed to another process.
        kill(pid, SIGKILL);
        int status = 0;
        // Waiting comes before the file is read, so the child can no longer be changing it.
        waitpid(pid, &status, 0);
        SCOPED_TRACE(round);
        const int after = signer();
        ASSERT_TRUE(after == 0 || after == 1);
        changed += after != before;
        const Bytes now = read_file(f);
        // The trailer length depends on the key, so the signer found after the kill decides how
        // many bytes to cut.
        ASSERT_EQ(Bytes(now.begin(), now.end() - (after == 0 ? a.trailer : b.trailer)), content);
    }
    // The late kills came after the run was done.
    EXPECT_GT(changed, 0);
}

TEST_F(ToolKeys, ExpiryListsADirectory) {
    const std::string keys = path("trusted");
    const std::string pub = keys + "/pubkey.dat";
    ASSERT_TRUE(uipack_test::copy_file_to(keys_[0].public_key, pub, 0644));
    ASSERT_TRUE(uipack_test::copy_file_to(keys_[0].private_key, keys + "/privkey.dat", 0600));
    write("trusted/readme", std::string("keys for the devices\n"));
    // Taken from the public key but expected in the private key's row too: both halves of a pair
    // show the same id.
    const std::string id = id_of(pub);
    ToolRun r = run_tool({"expiry", keys});
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::string head, first, second, extra;
    std::getline(lines, head);
    std::getline(lines, first);
    std::getline(lines, second);
    // One heading and two rows, nothing more: the readme must not be listed. The rows come in name
    // order, privkey.dat before pubkey.dat.
    EXPECT_FALSE(std::getline(lines, extra)) << r.out;
    EXPECT_TRUE(contains(first, "privkey.dat") && contains(first, "private key") &&
                contains(first, id) && contains(first, "2099-01-0") && contains(first, "days left"))
        << first;
    EXPECT_TRUE(contains(second, "pubkey.dat") && contains(second, "public key") &&
                contains(second, id))
        << second;

    // The name sorts last, which makes this entry keys.2 in the JSON list below, after the pair.
    const std::string old = with_expiry(keys_[1].public_key, 3, 1577836800, keys + "/zz-old.dat");
    // Folders and single files can be mixed on one command line. One expired key among them is
    // enough for status 1.
    r = run_tool({"expiry", keys, keys_[2].public_key});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "expired")) << r.out;
    if (uipack_test::json_parser_found())
        uipack_test::expect_json(run_tool({"expiry", "--json", keys}), 1,
                                 {{"keys.0.key_id", "\"" + id + "\""},
                                  {"keys.2.key_file", "\"" + old + "\""},
                                  {"keys.2.verdict", "\"expired\""},
                                  {"keys.3", "(missing)"},
                                  {"expired", "1"}});
    // Named directly, a file that is no key is an error, while the same file inside a listed
    // folder is passed over.
    EXPECT_EQ(run_tool({"expiry", keys + "/readme"}).status, 1);
}

} // namespace
