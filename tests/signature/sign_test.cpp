// Signing and verifying files: the trailer byte for byte, the round trip for
// every size of q, the published vector, and every result code.
#include "common/tempdir.h"
#include "package/fixture.h"
#include "signature/sign_keys.h"

#include <uipack/signature.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using signtest::KeyFiles;
using uipack_test::Bytes;
using uipack_test::pseudo_random;
using uipack_test::read_file;

// The parsed vector is shared by the whole suite and read only through a const reference, while
// each test writes its files into its own temporary directory.
class Sign : public uipack_test::TempDir {
  protected:
    static void SetUpTestSuite() { vector_ = new signtest::Vector(signtest::load_vector()); }
    static void TearDownTestSuite() { delete vector_; }
    static const signtest::Vector &vector() { return *vector_; }
    // The pointer is null until SetUpTestSuite has run and dangles after TearDownTestSuite, so
    // vector() may be called only from within a test.
    static signtest::Vector *vector_;
};
signtest::Vector *Sign::vector_ = nullptr;

// Both helpers need n to be no larger than b.size(), as nothing here clamps it.
Bytes tail(const Bytes &b, size_t n) {
    return Bytes(b.end() - n, b.end());
}
Bytes head(const Bytes &b, size_t n) {
    return Bytes(b.begin(), b.begin() + n);
}

// Content lengths around the old 1024-byte reads and the 256 KiB ones.
const size_t kLengths[] = {0, 1, 1023, 1024, 1025, 4096, 256 * 1024 + 3};

TEST_F(Sign, RoundTripForEveryQSize) {
    for (const KeyFiles &k : signtest::key_files()) {
        for (size_t n : kLengths) {
            SCOPED_TRACE("q " + std::to_string(k.q_bits) + ", " + std::to_string(n) + " bytes");
            // The generator's seed depends on both the length and q, so the content differs
            // between the rounds.
            const Bytes content = pseudo_random(n, n + k.q_bits);
            const std::string f = write("f", content);
            ASSERT_EQ(QZWriteSignature(f.c_str(), k.private_key.c_str()), 0);
            const Bytes signed_file = read_file(f);
            // The trailer is 20 bytes of R, as many bytes of S as q has, and a 4-byte length: 20 +
            // 20 + 4 = 44 for 160 bits, 52 for 224 and 56 for 256.
            ASSERT_EQ(signed_file.size(), n + k.trailer);
            EXPECT_EQ(head(signed_file, n), content);
            // The length field does not count itself, so a 44-byte trailer ends in 40, 0, 0, 0.
            EXPECT_EQ(tail(signed_file, 4), (Bytes{uint8_t(k.trailer - 4), 0, 0, 0}));
            // No call reports -100, so finding it afterwards would mean that the size was never
            // stored.
            int32_t size = -100;
            EXPECT_EQ(QZVerifySignature(f.c_str(), k.public_key.c_str(), &size), 1);
            EXPECT_EQ(size, int32_t(k.trailer));
            EXPECT_EQ(QzVerify(f.c_str(), k.public_key.c_str()), 1);
            EXPECT_EQ(read_file(f), signed_file); // verification only reads
        }
    }
}

TEST_F(Sign, PublishedVectorVerifiesAsAFile) {
    const signtest::Record pub(vector(), false, signtest::kFarFuture);
    // Counted from the end, R lies at -44 to -25, S at -24 to -5 and the length at -4 to -1. The
    // offsets flipped below are the first and last byte of each of these fields, plus three in the
    // signed content.
    const Bytes good = signtest::vector_signed_file(vector());
    const std::string f = write("v", good);
    int32_t size = 0;
    EXPECT_EQ(QZVerifySignatureM(f.c_str(), &pub.data, &size), 1);
    EXPECT_EQ(size, 44);
    EXPECT_EQ(QzVerifyM(f.c_str(), &pub.data), 1);
    // Any flipped bit of the content, R, S or the length field.
    for (size_t at : {size_t(0), size_t(63), size_t(64), good.size() - 44, good.size() - 25,
                      good.size() - 24, good.size() - 5, good.size() - 4, good.size() - 1}) {
        for (int bit : {0, 7}) {
            // Every round starts from the good file again, so exactly one bit is wrong at a time.
            Bytes bad = good;
            bad[at] ^= uint8_t(1 << bit);
            write("v", bad);
            // Flips in the length field turn 40 into 41 or 168 in its lowest byte, and into values
            // above 2^24 in its highest. These too give the plain answer 0 and no error code. The
            // size pointer may be null.
            EXPECT_EQ(QZVerifySignatureM(f.c_str(), &pub.data, nullptr), 0) << at << ":" << bit;
        }
    }
}

TEST_F(Sign, VectorKeyRecordsRoundTrip) {
    const signtest::Record priv(vector(), true, signtest::kFarFuture);
    const signtest::Record pub(vector(), false, signtest::kFarFuture);
    const std::string f = write("m", pseudo_random(5000, 1));
    ASSERT_EQ(QZWriteSignatureM(f.c_str(), &priv.data), 0);
    EXPECT_EQ(QZVerifySignatureM(f.c_str(), &pub.data, nullptr), 1);
    // QzSignM reports success as 1, where QZWriteSignatureM reports it as 0. The file already has
    // a trailer, so this adds a second one, and the check that follows reads the second.
    EXPECT_EQ(QzSignM(f.c_str(), &priv.data), 1);
    EXPECT_EQ(QZVerifySignatureM(f.c_str(), &pub.data, nullptr), 1);
    // A record of the wrong kind loads no key.
    EXPECT_EQ(QZWriteSignatureM(f.c_str(), &pub.data), -3);
    EXPECT_EQ(QZVerifySignatureM(f.c_str(), &priv.data, nullptr), -3);
    // The short form folds the reason, -3 above, into a plain 0.
    EXPECT_EQ(QzSignM(f.c_str(), &pub.data), 0);
}

// The outer trailer covers the content and the inner trailer; the size read
// afterwards is the outer one's.
TEST_F(Sign, SigningTwiceNestsTheTrailers) {
    // key_files() lists q by size, so index 0 is 160 bits and index 2 is 256.
    const KeyFiles k160 = signtest::key_files()[0], k256 = signtest::key_files()[2];
    const Bytes content = pseudo_random(2000, 2);
    const std::string f = write("f", content);
    ASSERT_EQ(QZWriteSignature(f.c_str(), k160.private_key.c_str()), 0);
    const Bytes once = read_file(f);
    ASSERT_EQ(QZWriteSignature(f.c_str(), k256.private_key.c_str()), 0);
    EXPECT_EQ(QZGetSizeAttachedSigFile(f.c_str()), 56);
    int32_t size = 0;
    EXPECT_EQ(QZVerifySignature(f.c_str(), k256.public_key.c_str(), &size), 1);
    EXPECT_EQ(size, 56);
    // The key of the inner signature does not match the outer trailer, which is the only one
    // looked at: the answer is "not valid", not an error.
    EXPECT_EQ(QZVerifySignature(f.c_str(), k160.public_key.c_str(), nullptr), 0);
    // Signing only appends. The file grows from 2000 to 2044 and then to 2100 bytes, and the first
    // 2044 stay the same.
    EXPECT_EQ(head(read_file(f), once.size()), once);
    // With the outer 56 bytes gone, the inner trailer is last again and verifies with its own key.
    write("inner", once);
    EXPECT_EQ(QZVerifySignature(path("inner").c_str(), k160.public_key.c_str(), nullptr), 1);
}

TEST_F(Sign, SigningResultCodes) {
    const KeyFiles k = signtest::key_files()[0];
    const Bytes content = pseudo_random(100, 3);
    const std::string f = write("f", content);
    const std::string missing = path("missing");
    struct Case {
        const char *file, *key;
        int32_t code;
    } cases[] = {
        {nullptr, k.private_key.c_str(), -1},
        {f.c_str(), nullptr, -1},
        {f.c_str(), missing.c_str(), -3},
        {f.c_str(), k.public_key.c_str(), -3},
        {missing.c_str(), k.private_key.c_str(), -4},
        {dir().c_str(), k.private_key.c_str(), -4},
    };
    // The codes tell apart a null argument (-1), a key that cannot be loaded or is of the wrong
    // kind (-3) and a target that cannot be opened as a file (-4). QzSign answers 0 to all of
    // them.
    for (const Case &c : cases) {
        EXPECT_EQ(QZWriteSignature(c.file, c.key), c.code) << (c.file ? c.file : "null");
        EXPECT_EQ(QzSign(c.file, c.key), 0);
        // f is compared in every round, also when the call named another file.
        EXPECT_EQ(read_file(f), content); // nothing appended
    }
    // Signing must not create the file it was asked to sign.
    EXPECT_FALSE(uipack_test::exists(missing));
    EXPECT_EQ(QZWriteSignatureM(f.c_str(), nullptr), -1);
    // This success comes last because it appends to f, which the checks above expect unchanged.
    EXPECT_EQ(QzSign(f.c_str(), k.private_key.c_str()), 1);
}

TEST_F(Sign, UnwritableFileStaysAsItWas) {
    const KeyFiles k = signtest::key_files()[0];
    const Bytes content = pseudo_random(3000, 4);
    const std::string f = write("f", content);
    // The trailer does not fit under the file size limit: the part written
    // is cut off again.
    for (rlim_t room : {rlim_t(0), rlim_t(10), rlim_t(43)}) {
        // The trailer needs 44 bytes, so a limit of 3000 + 43 is one byte short, 3000 + 10 stops
        // inside R and 3000 + 0 lets nothing through.
        const int32_t rc = pkgtest::with_file_size_limit(content.size() + room, [&] {
            return QZWriteSignature(f.c_str(), k.private_key.c_str());
        });
        EXPECT_EQ(rc, -6) << room;
        EXPECT_EQ(read_file(f), content) << room;
    }
    if (geteuid() != 0) { // root writes to read-only files
        chmod(f.c_str(), 0400);
        // The file can still be read with mode 0400 but not opened for writing, which gives the
        // same -6 as a write that fails.
        EXPECT_EQ(QZWriteSignature(f.c_str(), k.private_key.c_str()), -6);
        EXPECT_EQ(read_file(f), content);
    }
}

TEST_F(Sign, VerificationResultCodes) {
    const KeyFiles k = signtest::key_files()[0], other = signtest::key_files()[1];
    const std::string f = write("f", pseudo_random(700, 5));
    ASSERT_EQ(QZWriteSignature(f.c_str(), k.private_key.c_str()), 0);
    const std::string missing = path("missing");
    const std::string unsigned_file = write("u", pseudo_random(700, 6));
    const std::string short_file = write("s", Bytes{40, 0, 0});
    const std::string empty = write("e", Bytes{});
    struct Case {
        const char *file, *key;
        int32_t code;
        int32_t size; // -100: the caller's value stays
    } cases[] = {
        {f.c_str(), k.public_key.c_str(), 1, 44},
        {f.c_str(), other.public_key.c_str(), 0, 44},
        {unsigned_file.c_str(), k.public_key.c_str(), 0, -100 /* or the last bytes + 4 */},
        {short_file.c_str(), k.public_key.c_str(), 0, -100},
        {empty.c_str(), k.public_key.c_str(), 0, -100},
        {missing.c_str(), k.public_key.c_str(), 0, -100},
        {f.c_str(), missing.c_str(), -3, -100},
        {f.c_str(), k.private_key.c_str(), -3, -100},
        {nullptr, k.public_key.c_str(), -1, -100},
        {f.c_str(), nullptr, -1, -100},
    };
    // A file that is missing, empty or too short counts as not validly signed and gives 0, unlike
    // signing, where a missing file gives -4. A wrong key also gives 0, but the size is stored,
    // since it comes from the trailer alone.
    for (const Case &c : cases) {
        int32_t size = -100;
        EXPECT_EQ(QZVerifySignature(c.file, c.key, &size), c.code) << (c.file ? c.file : "null");
        // QzVerify passes the detailed code on, where QzSign reduces it to 0 or 1.
        EXPECT_EQ(QzVerify(c.file, c.key), c.code);
        // The last four bytes of the unsigned file are pseudo-random and could happen to form a
        // length that fits, so its size is not checked. Comparing the pointers is enough, as the
        // table holds this very pointer.
        if (c.file != unsigned_file.c_str())
            EXPECT_EQ(size, c.size) << (c.file ? c.file : "null");
    }
}

// A trailer whose length field was changed points at the wrong bytes or has
// the wrong length: never valid, and the content is not hashed for it.
TEST_F(Sign, ChangedLengthFieldNeverVerifies) {
    const KeyFiles k = signtest::key_files()[0];
    const std::string f = write("f", pseudo_random(500, 7));
    ASSERT_EQ(QZWriteSignature(f.c_str(), k.private_key.c_str()), 0);
    const Bytes good = read_file(f);
    // The signed file has 500 + 44 = 544 bytes. The values 39 and 41 are the neighbours of the
    // right length 40, 52 is the length that belongs to a 256-bit q, and from 543 on the trailer
    // would begin before the file does.
    for (uint32_t L : {0u, 39u, 41u, 52u, 124u, 125u, 128u, 129u, 543u, 544u, 545u, 0x7FFFFFFFu,
                       0x80000000u, 0xFFFFFFFFu}) {
        Bytes bad = good;
        pkgtest::put32(bad, bad.size() - 4, L);
        write("f", bad);
        int32_t size = -100;
        EXPECT_EQ(QZVerifySignature(f.c_str(), k.public_key.c_str(), &size), 0) << L;
        // L + 4 must fit into the 544 bytes, hence 540. Above that the caller's value stays, and L
        // + 4 would not even fit an int32_t for 0x7FFFFFFF.
        if (L <= 540) // the trailer can be read: its size is reported
            EXPECT_EQ(size, int32_t(L + 4)) << L;
        else
            EXPECT_EQ(size, -100) << L;
    }
}

} // namespace
