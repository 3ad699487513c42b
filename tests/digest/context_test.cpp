// Behaviour that HAS-160 and SHA-256 share, through the exported functions:
// any split of the input, any alignment and every length around the block
// boundaries give the digest of a one-shot reference (the model of the
// standard for HAS-160, the portable block function in one aligned call for
// SHA-256, itself checked against hashlib in sha256_test); the bit count;
// and null arguments.
#include "digest_test_support.h"
#include "has160_model.h"

#include <uipack/digest.h>

#include <cstring>

using namespace digest_test;

namespace {

struct Has160 {
    using Context = HAS160_Context;
    static constexpr size_t kSize = 20;
    static constexpr const char *kEmpty = "307964ef34151d37c8047adec7ab50f4ff89762d";
    static void init(Context *c) { HAS160_Init(c); }
    static void update(Context *c, const void *p, uint32_t n) { HAS160_Update(c, p, n); }
    static void final(Context *c, uint8_t *d) { HAS160_Final(c, d); }
    static std::string reference(const uint8_t *m, size_t n) { return model_has160(m, n); }
};

struct Sha256 {
    using Context = SHA256_Context;
    static constexpr size_t kSize = 32;
    static constexpr const char *kEmpty =
        "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    static void init(Context *c) { SHA256_Init(c); }
    static void update(Context *c, const void *p, uint32_t n) { SHA256_Update(c, p, n); }
    static void final(Context *c, uint8_t *d) { SHA256_Final(c, d); }
    static std::string reference(const uint8_t *m, size_t n) {
        return sha256_with(uipack::digest::sha256_blocks_portable, m, n);
    }
};

// Feeds the message in pieces of the given sizes, cycled; a size of 0 is a
// call with length 0.
template <class D>
std::string pieces(const uint8_t *m, size_t n, const std::vector<size_t> &sizes) {
    typename D::Context c;
    D::init(&c);
    for (size_t at = 0, k = 0; at < n; ++k) {
        size_t piece = std::min(sizes[k % sizes.size()], n - at);
        D::update(&c, m + at, uint32_t(piece));
        at += piece;
    }
    uint8_t d[D::kSize];
    D::final(&c, d);
    return hex(d, D::kSize);
}

template <class D> std::string one_call(const uint8_t *m, size_t n) {
    return pieces<D>(m, n, {n + 1});
}

template <class D> class DigestContext : public ::testing::Test {};
using Digests = ::testing::Types<Has160, Sha256>;
TYPED_TEST_SUITE(DigestContext, Digests);

} // namespace

// 55 bytes fit one padded block, 56..63 need a second block for the length,
// 64 and 65 start a new block; every length up to five blocks is covered.
TYPED_TEST(DigestContext, EveryLengthMatchesTheReference) {
    Bytes m = uipack_test::pseudo_random(320, 11);
    for (size_t n = 0; n <= m.size(); ++n)
        ASSERT_EQ(one_call<TypeParam>(m.data(), n), TypeParam::reference(m.data(), n))
            << n << " bytes";
}

TYPED_TEST(DigestContext, AnySplitGivesTheSameDigest) {
    Bytes m = uipack_test::pseudo_random(300, 12);
    const std::string whole = TypeParam::reference(m.data(), m.size());
    for (size_t k = 0; k <= m.size(); ++k)
        ASSERT_EQ(pieces<TypeParam>(m.data(), m.size(), {k, 0, m.size()}), whole)
            << "split at " << k;
    const std::vector<std::vector<size_t>> patterns = {{1},      {63, 1},     {64, 0}, {65},
                                                       {7, 130}, {0, 3, 200}, {128}};
    for (const auto &p : patterns)
        EXPECT_EQ(pieces<TypeParam>(m.data(), m.size(), p), whole) << "pattern starting " << p[0];
}

// Whole blocks are compressed straight from the caller's memory, whatever
// its alignment.
TYPED_TEST(DigestContext, AnyAddressGivesTheSameDigest) {
    Bytes m = uipack_test::pseudo_random(1000, 13);
    const std::string expected = TypeParam::reference(m.data(), m.size());
    Bytes room(m.size() + 16);
    for (size_t offset = 0; offset < 8; ++offset) {
        std::memcpy(room.data() + offset, m.data(), m.size());
        EXPECT_EQ(one_call<TypeParam>(room.data() + offset, m.size()), expected)
            << "offset " << offset;
        EXPECT_EQ(pieces<TypeParam>(room.data() + offset, m.size(), {3, 250}), expected)
            << "offset " << offset;
    }
}

TYPED_TEST(DigestContext, CountsBitsAndFinalKeepsThem) {
    typename TypeParam::Context c;
    std::memset(&c, 0xA5, sizeof c);
    TypeParam::init(&c);
    EXPECT_EQ(c.bits_low, 0u);
    EXPECT_EQ(c.bits_high, 0u);
    Bytes m(130, 'x');
    TypeParam::update(&c, m.data(), 130);
    EXPECT_EQ(c.bits_low, 1040u);
    uint8_t d[TypeParam::kSize];
    TypeParam::final(&c, d);
    EXPECT_EQ(c.bits_low, 1040u);
    EXPECT_EQ(c.bits_high, 0u);
    for (uint8_t r : c.reserved)
        EXPECT_EQ(r, 0xA5) << "reserved bytes are left alone";
}

TYPED_TEST(DigestContext, NullArgumentsDoNothing) {
    typename TypeParam::Context c;
    TypeParam::init(&c);
    TypeParam::update(&c, nullptr, 0);
    TypeParam::update(&c, nullptr, 10);
    TypeParam::init(nullptr);
    TypeParam::update(nullptr, "abc", 3);
    TypeParam::final(nullptr, nullptr);
    TypeParam::final(&c, nullptr);
    uint8_t d[TypeParam::kSize];
    TypeParam::final(&c, d);
    EXPECT_EQ(hex(d, TypeParam::kSize), TypeParam::kEmpty);
}
