// Key ids, trusted-key lists and re-signing, through the shared object as a
// host program calls them.
#include "common/key_id_oracle.h"
#include "common/tempdir.h"
#include "signature/sign_keys.h"

#include <uipack/keyring.h>
#include <uipack/package.h>
#include <uipack/signature.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

using uipack_test::Bytes;
using uipack_test::exists;
using uipack_test::list_dir;
using uipack_test::pseudo_random;
using uipack_test::read_file;

// Fixture that gives each test the key files of signtest and one further key pair, kept as two
// records and as the public key file other_. The tests index keys_ up to 2, so key_files() has to
// return at least three entries.
class Keyring : public uipack_test::TempDir {
  protected:
    void SetUp() override {
        TempDir::SetUp();
        keys_ = signtest::key_files();
        // The published vector's key: p and q of the 160-bit key files' sizes
        // but another pair, so its signatures have their length and never
        // verify with them.
        const signtest::Vector v = signtest::load_vector();
        // Both records come from the same vector and differ only in the flag for the private half.
        // save_public writes into the temporary directory, so TempDir::SetUp has to run first.
        vector_private_ = new signtest::Record(v, true, signtest::kFarFuture);
        vector_public_ = new signtest::Record(v, false, signtest::kFarFuture);
        other_ = save_public(vector_public_->data, "other.dat");
    }
    void TearDown() override {
        // gtest runs TearDown even after a fatal failure in SetUp; the pointers start as null, so
        // deleting them is then harmless.
        delete vector_private_;
        delete vector_public_;
        TempDir::TearDown();
    }
    // Turns a record into a key file by way of a key object: load as public key, save, destroy.
    // The checks are EXPECT and not ASSERT because ASSERT cannot be used in a function that
    // returns a value.
    std::string save_public(const KCDSA_KeyData &record, const std::string &name) {
        KCDSA_KeyObject *key = nullptr;
        EXPECT_EQ(KCDSA_CreateKeyObject(&key), 0);
        EXPECT_EQ(KCDSA_GetKeyDataFromMemory(&record, KCDSA_PUBLIC_KEY, key), 0);
        EXPECT_EQ(KCDSA_SaveKeyData(path(name).c_str(), KCDSA_PUBLIC_KEY, key), 0);
        KCDSA_DestroyKeyObject(&key);
        return path(name);
    }
    // A copy of a public-key file whose expiry lies in the past.
    std::string expired_copy(const std::string &from, const std::string &name) {
        std::ifstream in(from);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Only the digits of the expiry line change, so the copy still holds the same key and gets
        // the same key id. The parentheses are escaped in the pattern to match literally. Where
        // the pattern finds nothing the text stays as it was, and the tests that expect expired to
        // be 1 fail.
        text = std::regex_replace(text, std::regex("#KCDSA_ED \\(1\\) = [0-9]+"),
                                  "#KCDSA_ED (1) = 946684800");
        return write(name, text);
    }
    // QZWriteSignature works on the file in place, so the returned path names the content followed
    // by its signature; the key's trailer field is the length to cut off to get the content back.
    std::string signed_file(const std::string &name, size_t size, const std::string &key) {
        const std::string file = write(name, pseudo_random(size, size));
        EXPECT_EQ(QZWriteSignature(file.c_str(), key.c_str()), 0);
        return file;
    }
    std::string id_of(const std::string &key_file) {
        char id[QZ_KEY_ID_SIZE];
        EXPECT_EQ(QZGetKeyId(key_file.c_str(), id), 0) << key_file;
        return id;
    }

    std::vector<signtest::KeyFiles> keys_;
    // Owned by the fixture and freed in TearDown.
    signtest::Record *vector_private_ = nullptr, *vector_public_ = nullptr;
    // The public record as a file, for the calls that take file names. It can be read like the
    // other keys but verifies nothing signed with keys_.
    std::string other_;
};

// Compares the library's ids with ids worked out by Python, so an error in the library's own
// digest or byte order cannot hide by appearing on both sides.
TEST_F(Keyring, KeyIdIsSha256OfYInTheBytesOfP) {
    if (!uipack_test::have_python())
        GTEST_SKIP() << "python3 with hashlib is needed for the independent digest";
    std::vector<std::string> seen;
    for (const signtest::KeyFiles &k : keys_) {
        SCOPED_TRACE(k.public_key);
        const std::string expected = uipack_test::python_key_id(k.public_key);
        // Stops here if the oracle gave no proper answer, before its result is used as the
        // expected value.
        ASSERT_EQ(expected.size(), 16u);
        EXPECT_EQ(id_of(k.public_key), expected);
        // The private key's id comes from the y its x gives.
        EXPECT_EQ(id_of(k.private_key), expected);
        seen.push_back(expected);
    }
    // Two different keys must give different ids; an id that ignored the key would otherwise only
    // be caught by the oracle.
    EXPECT_NE(seen[0], seen[1]);
    // The record forms agree with the file forms.
    char pub[QZ_KEY_ID_SIZE], priv[QZ_KEY_ID_SIZE];
    ASSERT_EQ(QZGetKeyIdM(&vector_public_->data, pub), 0);
    ASSERT_EQ(QZGetKeyIdM(&vector_private_->data, priv), 0);
    EXPECT_STREQ(pub, priv);
    // other_ was saved from vector_public_, which lets the oracle, working from a file, check the
    // id of a record.
    EXPECT_EQ(std::string(pub), uipack_test::python_key_id(other_));
}

TEST_F(Keyring, KeyIdRefusals) {
    // Starts non-empty so that the empty string expected after the missing file shows that a
    // failed call clears the buffer.
    char id[QZ_KEY_ID_SIZE] = "x";
    EXPECT_EQ(QZGetKeyId(nullptr, id), -1);
    EXPECT_EQ(QZGetKeyId(keys_[0].public_key.c_str(), nullptr), -1);
    EXPECT_EQ(QZGetKeyId(path("missing.dat").c_str(), id), -3);
    EXPECT_STREQ(id, "");
    // A title line without any parameters: the file opens, but holds no key, and gives the same
    // result as a missing one.
    const std::string params = write("params.dat", std::string("KCDSA Domain Parameters\n"));
    EXPECT_EQ(QZGetKeyId(params.c_str(), id), -3);
    // x of another pair than z belongs to.
    signtest::Record mixed(signtest::load_vector(), true, signtest::kFarFuture);
    mixed.key[mixed.key.size() - 1] ^= 1;
    EXPECT_EQ(QZGetKeyIdM(&mixed.data, id), -4);
    // The pair still does not match, yet the result changes from -4 to -3: the kind of key is
    // judged before the pair is compared.
    mixed.data.keyKind = 2;
    EXPECT_EQ(QZGetKeyIdM(&mixed.data, id), -3);
}

TEST_F(Keyring, ListReportsEveryKeyAndTheFirstThatVerifies) {
    const signtest::KeyFiles &k = keys_[0];
    const std::string file = signed_file("data.bin", 70000, k.private_key);
    const Bytes before = read_file(file);
    const std::string expired = expired_copy(k.public_key, "expired.dat");
    const std::string missing = path("missing.dat");
    // Same length as the signature but another key; unreadable; another
    // length; expired but the right key; the right key.
    const char *list[] = {other_.c_str(), missing.c_str(), keys_[2].public_key.c_str(),
                          expired.c_str(), k.public_key.c_str()};
    QZKeyReport reports[5];
    // Start values that no correct call leaves behind, so an output that is not written shows up.
    int32_t which = 99, size = 0;
    // The result says that some key verified, and which gives its index counted from 0. The
    // expired key at index 3 wins over the unexpired one at index 4: expiry is reported and does
    // not stop a key from verifying.
    ASSERT_EQ(QZVerifySignatureList(file.c_str(), list, 5, reports, &which, &size), 1);
    EXPECT_EQ(which, 3);
    EXPECT_EQ(size, int32_t(k.trailer));
    // 0 is a key that was read but does not verify, -3 one that could not be read, 1 the one that
    // verified. The last key would verify too but gets -1, since the search ended before it.
    const int32_t verdicts[] = {0, -3, 0, 1, -1};
    // The expiry has its own scale: -1 where no key could be read, otherwise 0 or 1. It is filled
    // in for the untried last key as well.
    const int32_t expiry[] = {0, -1, 0, 1, 0};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(reports[i].verdict, verdicts[i]);
        EXPECT_EQ(reports[i].expired, expiry[i]);
    }
    EXPECT_EQ(reports[3].ED, 946684800u);
    // Both entries hold the same key, one in the expired copy, so the ids agree; the second shows
    // that the id is reported even for a key that was not tried.
    EXPECT_EQ(std::string(reports[3].keyId), id_of(k.public_key));
    EXPECT_EQ(std::string(reports[4].keyId), id_of(k.public_key));
    EXPECT_STREQ(reports[1].keyId, "");
    // Leaving the expired key out is the caller's choice; the last key then
    // verifies.
    const char *unexpired[] = {other_.c_str(), k.public_key.c_str()};
    ASSERT_EQ(QZVerifySignatureList(file.c_str(), unexpired, 2, reports, &which, nullptr), 1);
    EXPECT_EQ(which, 1);
    EXPECT_EQ(read_file(file), before);

    // No key verifies; a file without a signature.
    const char *wrong[] = {other_.c_str(), keys_[1].public_key.c_str()};
    EXPECT_EQ(QZVerifySignatureList(file.c_str(), wrong, 2, reports, &which, nullptr), 0);
    EXPECT_EQ(which, -1);
    EXPECT_EQ(reports[0].verdict, 0);
    EXPECT_EQ(reports[1].verdict, 0);
    // Without a signature even the right key gets verdict 0 and not an error code.
    const std::string plain = write("plain.bin", pseudo_random(1000, 3));
    EXPECT_EQ(QZVerifySignatureList(plain.c_str(), unexpired, 2, reports, &which, nullptr), 0);
    EXPECT_EQ(reports[1].verdict, 0);
}

TEST_F(Keyring, ListRecordsAndRefusals) {
    const std::string file =
        write("vector.bin", signtest::vector_signed_file(signtest::load_vector()));
    KCDSA_KeyData records[2] = {vector_public_->data, vector_public_->data};
    // Changing the kind alone is enough; the rest of the record is still the key that verifies at
    // index 1.
    records[0].keyKind = 0; // not a public key: passed over
    int32_t which = 0;
    QZKeyReport reports[2];
    EXPECT_EQ(QZVerifySignatureListM(file.c_str(), records, 2, reports, &which, nullptr), 1);
    EXPECT_EQ(which, 1);
    EXPECT_EQ(reports[0].verdict, -3);

    const char *one[] = {keys_[0].public_key.c_str()};
    // One entry more than the limit, each of them a readable key, so that only the count can cause
    // the refusal.
    std::vector<const char *> many(QZ_MAX_KEYS + 1, keys_[0].public_key.c_str());
    EXPECT_EQ(QZVerifySignatureList(nullptr, one, 1, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(QZVerifySignatureList(file.c_str(), nullptr, 1, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(QZVerifySignatureListM(file.c_str(), nullptr, 1, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(QZVerifySignatureList(file.c_str(), one, 0, nullptr, nullptr, nullptr), -4);
    EXPECT_EQ(
        QZVerifySignatureList(file.c_str(), many.data(), QZ_MAX_KEYS + 1, nullptr, &which, nullptr),
        -4);
    // which was 1 after the earlier call; a refused call sets it back to -1 and leaves no old
    // index to be taken for a match.
    EXPECT_EQ(which, -1);
    // The full limit is taken.
    EXPECT_EQ(
        QZVerifySignatureList(file.c_str(), many.data(), QZ_MAX_KEYS, nullptr, nullptr, nullptr),
        0);
    const std::string missing = path("missing.dat");
    // A missing file and a private key file both count as unreadable here. With no usable key in
    // the list the result is -3, unlike the 0 for keys that were read but do not verify.
    const char *none[] = {missing.c_str(), keys_[0].private_key.c_str()};
    EXPECT_EQ(QZVerifySignatureList(file.c_str(), none, 2, nullptr, nullptr, nullptr), -3);
}

TEST_F(Keyring, UnpacksWithAnyKeyOfTheList) {
    const signtest::KeyFiles &k = keys_[0];
    const Bytes content = pseudo_random(60000, 8);
    const std::string src = write("fw.bin", content);
    const std::string pkg = path("fw.uip");
    ASSERT_EQ(QzCompressEX(src.c_str(), pkg.c_str(), k.private_key.c_str()), 1);
    mkdir(path("out").c_str(), 0700);
    // The closing slash names a directory: the file inside gets the name stored in the package,
    // here fw.bin.
    const std::string out = path("out") + "/";

    const char *wrong[] = {other_.c_str(), keys_[1].public_key.c_str()};
    int32_t which = 7;
    // The output directory must stay empty after a refusal, so nothing may be left there before a
    // key has verified.
    EXPECT_EQ(QzUncompressListEX(pkg.c_str(), out.c_str(), wrong, 2, nullptr, &which), 0);
    EXPECT_EQ(which, -1);
    EXPECT_TRUE(list_dir(path("out")).empty());

    const char *list[] = {other_.c_str(), k.public_key.c_str()};
    QZKeyReport reports[2];
    ASSERT_EQ(QzUncompressListEX(pkg.c_str(), out.c_str(), list, 2, reports, &which), 1);
    EXPECT_EQ(which, 1);
    EXPECT_EQ(reports[0].verdict, 0);
    EXPECT_EQ(reports[1].verdict, 1);
    EXPECT_EQ(read_file(out + "fw.bin"), content);

    // The record form, and a package changed after signing.
    const std::string vpkg = path("v.uip");
    ASSERT_EQ(QzCompressEXM(src.c_str(), vpkg.c_str(), &vector_private_->data), 1);
    KCDSA_KeyData records[1] = {vector_public_->data};
    const std::string restored = path("restored.bin");
    // Without a closing slash the path is the output file itself, and the stored name fw.bin is
    // not used.
    ASSERT_EQ(QzUncompressListEXM(vpkg.c_str(), restored.c_str(), records, 1, nullptr, &which), 1);
    EXPECT_EQ(which, 0);
    EXPECT_EQ(read_file(restored), content);
    Bytes changed = read_file(vpkg);
    changed[200] ^= 4;
    const std::string bad = write("bad.uip", changed);
    EXPECT_EQ(
        QzUncompressListEXM(bad.c_str(), path("bad.out").c_str(), records, 1, nullptr, &which), 0);
    EXPECT_FALSE(exists(path("bad.out")));
    // An empty list gives 0 here, while QZVerifySignatureList answers -4 to it.
    EXPECT_EQ(QzUncompressListEX(pkg.c_str(), out.c_str(), list, 0, nullptr, nullptr), 0);
}

TEST_F(Keyring, ResignReplacesAVerifiedSignatureOnly) {
    const signtest::KeyFiles &old_key = keys_[0], &new_key = keys_[2];
    const std::string file = signed_file("data.bin", 90000, old_key.private_key);
    // A mode set on purpose, so that the later check can tell a kept mode from a default one.
    chmod(file.c_str(), 0640);
    const Bytes before = read_file(file);
    const Bytes content(before.begin(), before.end() - old_key.trailer);

    // An old list that does not verify the file: nothing happens.
    const char *wrong[] = {other_.c_str()};
    int32_t which = 5;
    // The old list is the permission to replace the signature: if none of its keys verifies the
    // file, the result is -6 and not a byte changes.
    EXPECT_EQ(QZResignFile(file.c_str(), new_key.private_key.c_str(), wrong, 1, nullptr, &which),
              -6);
    EXPECT_EQ(which, -1);
    EXPECT_EQ(read_file(file), before);

    const std::string expired = expired_copy(old_key.public_key, "old.dat");
    const char *old_list[] = {other_.c_str(), expired.c_str()};
    QZKeyReport reports[2];
    ASSERT_EQ(QZResignFile(file.c_str(), new_key.private_key.c_str(), old_list, 2, reports, &which),
              0);
    EXPECT_EQ(which, 1);
    EXPECT_EQ(reports[1].expired, 1); // reported, not refused
    const Bytes after = read_file(file);
    // Old and new signature may differ in length, so each is cut off with the trailer of its own
    // key before the contents are compared.
    EXPECT_EQ(Bytes(after.begin(), after.end() - new_key.trailer), content);
    EXPECT_EQ(QZVerifySignature(file.c_str(), new_key.public_key.c_str(), nullptr), 1);
    EXPECT_EQ(QZVerifySignature(file.c_str(), old_key.public_key.c_str(), nullptr), 0);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // The three are data.bin, old.dat and the other.dat made in SetUp. A test step that adds a
    // file before this line has to raise the number.
    EXPECT_EQ(list_dir(dir()).size(), 3u) << "no temporary file left behind";

    // A changed file, an unsigned one, a bad private key, the limits.
    Bytes changed = after;
    changed[10] ^= 1;
    const std::string tampered = write("tampered.bin", changed);
    const char *new_list[] = {new_key.public_key.c_str()};
    // The new key did sign this file, but one content bit has changed since. Signing it again
    // would give the changed content a valid signature.
    EXPECT_EQ(
        QZResignFile(tampered.c_str(), old_key.private_key.c_str(), new_list, 1, nullptr, nullptr),
        -6);
    EXPECT_EQ(read_file(tampered), changed);
    // The public key file stands where the private key belongs, which gives -3; an old list
    // without a readable key gives -5 further down.
    EXPECT_EQ(QZResignFile(file.c_str(), new_key.public_key.c_str(), new_list, 1, nullptr, nullptr),
              -3);
    EXPECT_EQ(QZResignFile(file.c_str(), nullptr, new_list, 1, nullptr, nullptr), -1);
    // new_list holds a single pointer, so the count of 65 has to be refused before the entries are
    // read.
    EXPECT_EQ(
        QZResignFile(file.c_str(), old_key.private_key.c_str(), new_list, 65, nullptr, nullptr),
        -4);
    const std::string missing = path("missing.dat");
    const char *none[] = {missing.c_str()};
    EXPECT_EQ(QZResignFile(file.c_str(), old_key.private_key.c_str(), none, 1, nullptr, nullptr),
              -5);
    EXPECT_EQ(read_file(file), after);
}

TEST_F(Keyring, ResignRefusesTwoSignaturesAndUnsafeTargets) {
    const signtest::KeyFiles &k = keys_[0];
    const std::string file = signed_file("twice.bin", 5000, k.private_key);
    // The second signature covers the file with the first one in it, so the layout is content,
    // inner signature, outer signature.
    ASSERT_EQ(QZWriteSignature(file.c_str(), keys_[1].private_key.c_str()), 0);
    const Bytes before = read_file(file);
    const char *outer[] = {keys_[1].public_key.c_str()};
    int32_t which = 0;
    // The inner signature verifies with the new key.
    EXPECT_EQ(QZResignFile(file.c_str(), k.private_key.c_str(), outer, 1, nullptr, &which), -7);
    EXPECT_EQ(which, 0);
    EXPECT_EQ(read_file(file), before);

    // A fifo has no content to keep; a file reached through one of our
    // descriptors would be written through it, in place.
    const std::string fifo = path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(QZResignFile(fifo.c_str(), k.private_key.c_str(), outer, 1, nullptr, nullptr), -8);
    // The descriptor has to stay open until the call returns, since the link under /proc/self/fd
    // exists only as long as it does.
    const int fd = open(file.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    EXPECT_EQ(QZResignFile(link.c_str(), k.private_key.c_str(), outer, 1, nullptr, nullptr), -8);
    close(fd);
    EXPECT_EQ(read_file(file), before);
}

TEST_F(Keyring, ResignRefusesADirectoryThatTakesNoNewFile) {
    // The file would have to be rewritten in place.
    const signtest::KeyFiles &k = keys_[0];
    // The test rests on the permission bits of the directory, which do not hold root back.
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes into a read-only directory";
    const std::string locked = path("locked");
    mkdir(locked.c_str(), 0700);
    const std::string inside = locked + "/f.bin";
    uipack_test::write_file(inside, read_file(signed_file("f.bin", 3000, k.private_key)));
    const Bytes kept = read_file(inside);
    // Read and search permission stay, so the file can still be opened and verified; only creating
    // a new file beside it fails.
    chmod(locked.c_str(), 0500);
    const char *old_list[] = {k.public_key.c_str()};
    EXPECT_EQ(
        QZResignFile(inside.c_str(), keys_[1].private_key.c_str(), old_list, 1, nullptr, nullptr),
        -8);
    // Write permission comes back before the test ends, because the cleanup of the temporary
    // directory has to delete the file inside.
    chmod(locked.c_str(), 0700);
    EXPECT_EQ(read_file(inside), kept);
}

} // namespace
