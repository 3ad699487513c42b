// Messages of 2^29 + 77 bytes, whose bit count (2^32 + 616) no longer fits
// the low word: fed in one call (the length's top bits go straight to the
// high word) and in pieces (the carry out of the low word). SHA-256 is
// checked against hashlib, HAS-160 against the model of the standard.
#include "digest_test_support.h"
#include "has160_model.h"

#include <uipack/digest.h>

using namespace digest_test;

namespace {

// The zero defaults remain if the file has no "long" entry, and the check of total in
// SetUpTestSuite then fails.
struct LongCase {
    size_t chunk = 0, total = 0;
    uint64_t seed = 0;
    std::string digest;
};

// Scans word by word, so the other lines need no parsing; the four fields follow the word "long",
// and a later such entry would replace an earlier one.
LongCase long_case() {
    std::ifstream in(std::string(UIPACK_SOURCE_DIR) + "/tests/digest/sha256_random.txt");
    std::string word;
    LongCase c;
    while (in >> word)
        if (word == "long")
            in >> c.chunk >> c.seed >> c.total >> c.digest;
    return c;
}

// The message takes over half a gigabyte, so it is built once for the suite and only read by the
// tests.
class LongMessage : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        spec_ = long_case();
        ASSERT_EQ(spec_.total, (size_t(1) << 29) + 77);
        Bytes chunk = uipack_test::pseudo_random(spec_.chunk, spec_.seed);
        message_.resize(spec_.total);
        // Repeats the chunk up to total; min cuts the last copy short.
        for (size_t at = 0; at < spec_.total; at += chunk.size())
            std::copy(chunk.begin(), chunk.begin() + std::min(chunk.size(), spec_.total - at),
                      message_.begin() + at);
    }
    // Swapping with an empty temporary releases the memory, where clear() would keep the capacity.
    static void TearDownTestSuite() { Bytes().swap(message_); }

    static LongCase spec_;
    static Bytes message_;
};

LongCase LongMessage::spec_;
Bytes LongMessage::message_;

} // namespace

TEST_F(LongMessage, Sha256OnEveryImplementation) {
    for (const auto &impl : sha256_impls()) {
        // The first piece size covers the whole message, so the loop below runs once; the second
        // makes many updates.
        for (size_t piece : {spec_.total, spec_.chunk}) {
            SHA256_Context c;
            uipack::digest::sha256_init(&c);
            for (size_t at = 0; at < spec_.total; at += piece)
                uipack::digest::sha256_update(&c, message_.data() + at,
                                              uint32_t(std::min(piece, spec_.total - at)),
                                              impl.blocks);
            // 536870989 bytes * 8 = 4294967912 bits = 1 * 2^32 + 616, read before final.
            EXPECT_EQ(c.bits_high, 1u);
            EXPECT_EQ(c.bits_low, 616u);
            uint8_t d[32];
            // final takes the same block function as update, so the padding is compressed by the
            // implementation under test too.
            uipack::digest::sha256_final(&c, d, impl.blocks);
            EXPECT_EQ(hex(d, 32), spec_.digest) << impl.name << ", pieces of " << piece;
        }
    }
}

TEST_F(LongMessage, Has160) {
    // The vector file's digest is for SHA-256, so the model supplies this one, computed once for
    // both piece sizes.
    const std::string expected = model_has160(message_.data(), spec_.total);
    for (size_t piece : {spec_.total, spec_.chunk}) {
        HAS160_Context c;
        HAS160_Init(&c);
        for (size_t at = 0; at < spec_.total; at += piece)
            HAS160_Update(&c, message_.data() + at, uint32_t(std::min(piece, spec_.total - at)));
        EXPECT_EQ(c.bits_high, 1u);
        EXPECT_EQ(c.bits_low, 616u);
        uint8_t d[20];
        HAS160_Final(&c, d);
        EXPECT_EQ(hex(d, 20), expected) << "pieces of " << piece;
    }
}
