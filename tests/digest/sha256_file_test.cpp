// The SHA-256 utilities: files against memory around the sizes of the read
// pieces (4 KiB on the stack for short files, 256 KiB otherwise), the capacity limits, the text form, and failures that leave the
// caller's output as it was.
#include "digest_test_support.h"

#include <uipack/digest.h>

#include <sys/stat.h>

#include <cstring>

using namespace digest_test;

namespace {

// Compares the digests that the file, memory and text calls produce with known or separately
// computed ones, and checks their return values, 1 for success and 0 for failure. File tests write
// their input into the fixture's temporary directory and pass its path. Where a call must leave
// its output alone, the buffer is first filled with a marker byte, so that a stray write shows up
// afterwards.
const char *const kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Changes only the letters a to f, so "3f" becomes "3F"; the text utilities write capitals while
// the expected digests are in lower case.
std::string upper(std::string s) {
    for (char &c : s)
        if (c >= 'a' && c <= 'f')
            c = char(c - 'a' + 'A');
    return s;
}

class Sha256File : public uipack_test::TempDir {};

} // namespace

TEST_F(Sha256File, FilesHashLikeTheirContent) {
    // The last length is four whole 256 KiB pieces and 77 bytes, so the read loop has to carry its
    // state over several pieces and end on a partial one.
    for (size_t n : {0, 1, 63, 1023, 1024, 1025, 4095, 4096, 4097, 100003, 262143, 262144, 262145,
                     1048576 + 77}) {
        SCOPED_TRACE(n);
        Bytes content = uipack_test::pseudo_random(n, 30 + n);
        const std::string file = write("f" + std::to_string(n), content);
        // Length 0 takes the literal, so nothing here depends on the data pointer of an empty
        // vector, which may be null.
        const std::string expected =
            n == 0 ? kEmptyDigest
                   : sha256_with(uipack::digest::sha256_blocks_portable, content.data(), n);

        uint8_t d[4][32];
        EXPECT_EQ(QzGetSHA256FromFile(file.c_str(), d[0], 32), 1);
        EXPECT_EQ(QzMakeSHA256File(file.c_str(), d[1]), 1);
        EXPECT_EQ(QzMakeSHA2(file.c_str(), d[2]), 1);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(hex(d[i], 32), expected) << "utility " << i;
        // An empty file has a digest, but the memory call refuses length 0, so d[3] stays unset in
        // that case and is not compared.
        if (n != 0) {
            EXPECT_EQ(QzGetSHA256FromMemory(content.data(), int32_t(n), d[3], 32), 1);
            EXPECT_EQ(hex(d[3], 32), expected);
        }
        char text[65];
        EXPECT_EQ(QzMakeSHA2Str(file.c_str(), text, sizeof text), 1);
        EXPECT_EQ(std::string(text), upper(expected));
    }
}

// Exactly 32 bytes are written whatever the capacity; below 32 nothing is.
TEST_F(Sha256File, DigestCapacity) {
    const std::string file = write("abc", std::string("abc"));
    const char *abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    const struct {
        int32_t capacity;
        int16_t result;
    } cases[] = {{-1, 0}, {0, 0}, {31, 0}, {32, 1}, {40, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.capacity);
        // Eight bytes more than a digest, so that a call told it has 40 bytes can be caught
        // writing past the 32nd.
        uint8_t out[40], mem[40];
        std::memset(out, 0xEE, sizeof out);
        std::memset(mem, 0xEE, sizeof mem);
        EXPECT_EQ(QzGetSHA256FromFile(file.c_str(), out, c.capacity), c.result);
        EXPECT_EQ(QzGetSHA256FromMemory("abc", 3, mem, c.capacity), c.result);
        // Each 0xEE marker byte prints as "ee", so an untouched digest area reads as 64 letters e.
        EXPECT_EQ(hex(out, 32), c.result ? abc : std::string(64, 'e'));
        // Covers all 40 bytes, so the tail check on the file output below holds for the memory
        // output too.
        EXPECT_EQ(0, std::memcmp(out, mem, sizeof out));
        for (int i = 32; i < 40; ++i)
            EXPECT_EQ(out[i], 0xEE);
    }
}

TEST_F(Sha256File, MemoryArgumentsThatFail) {
    uint8_t out[32];
    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(QzGetSHA256FromMemory("abc", 0, out, 32), 0);
    EXPECT_EQ(QzGetSHA256FromMemory("abc", -3, out, 32), 0);
    EXPECT_EQ(QzGetSHA256FromMemory(nullptr, 3, out, 32), 0);
    EXPECT_EQ(QzGetSHA256FromMemory("abc", 3, nullptr, 32), 0);
    // One check after all the calls is enough, since a write by any of them would have replaced
    // the marker.
    EXPECT_EQ(hex(out, 32), std::string(64, 'e'));
}

// A missing file fails to open, a directory opens but fails to read: both
// fail in every utility and leave the output alone.
TEST_F(Sha256File, UnreadablePathsFail) {
    const std::string missing = path("missing");
    const std::string directory = path("dir");
    ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
    for (const std::string &p : {missing, directory}) {
        SCOPED_TRACE(p);
        uint8_t out[32];
        std::memset(out, 0xEE, sizeof out);
        char text[65];
        std::memset(text, 'z', sizeof text);
        EXPECT_EQ(QzGetSHA256FromFile(p.c_str(), out, 32), 0);
        EXPECT_EQ(QzMakeSHA256File(p.c_str(), out), 0);
        EXPECT_EQ(QzMakeSHA2(p.c_str(), out), 0);
        EXPECT_EQ(QzMakeSHA2Str(p.c_str(), text, sizeof text), 0);
        EXPECT_EQ(hex(out, 32), std::string(64, 'e'));
        // The length is given explicitly because the marker fill leaves no terminator in the
        // buffer.
        EXPECT_EQ(std::string(text, sizeof text), std::string(65, 'z'));
    }
    uint8_t out[32];
    char text[65];
    EXPECT_EQ(QzGetSHA256FromFile(nullptr, out, 32), 0);
    EXPECT_EQ(QzGetSHA256FromFile(missing.c_str(), nullptr, 32), 0);
    EXPECT_EQ(QzMakeSHA2Str(nullptr, text, sizeof text), 0);
}

TEST(Sha256Text, DigitsAndCapacity) {
    uint8_t digest[32];
    // Byte 13, for example, is 13 * 8 + 5 = 109, or 0x6D, and the last one is 0xFF.
    for (int i = 0; i < 32; ++i)
        digest[i] = uint8_t(i * 8 + (i & 7)); // every high and low digit value
    // Puts letters in the first two digits, so that the assertion below proves the expected text
    // really is in capitals.
    digest[0] = 0xAB;
    std::string expected = upper(hex(digest, 32));
    ASSERT_EQ(expected.substr(0, 2), "AB");

    for (auto fn : {QzSHA256BinToStr, QzSHA2BinToStr}) {
        char text[80];
        std::memset(text, 'z', sizeof text);
        // 64 characters would hold the digits but not the terminator, so the call must fail
        // without writing a partial text.
        EXPECT_EQ(fn(digest, text, 64), 0);
        EXPECT_EQ(std::string(text, sizeof text), std::string(80, 'z')) << "untouched";
        EXPECT_EQ(fn(digest, text, 65), 1);
        EXPECT_EQ(std::string(text, 64), expected);
        EXPECT_EQ(text[64], '\0');
        EXPECT_EQ(text[65], 'z');
        EXPECT_EQ(fn(nullptr, text, 65), 0);
        EXPECT_EQ(fn(digest, nullptr, 65), 0);
    }
}

// The file is read before the text capacity is checked; a short capacity
// still fails and leaves the text alone.
TEST_F(Sha256File, TextCapacityCheckedAfterHashing) {
    const std::string file = write("x", uipack_test::pseudo_random(5000, 31));
    // One byte larger than the capacity passed below, so a terminator written past that limit
    // would still land inside the array and be noticed.
    char text[65];
    std::memset(text, 'z', sizeof text);
    EXPECT_EQ(QzMakeSHA2Str(file.c_str(), text, 64), 0);
    EXPECT_EQ(std::string(text, sizeof text), std::string(65, 'z'));
    EXPECT_EQ(QzMakeSHA2Str(file.c_str(), nullptr, 65), 0);
}
