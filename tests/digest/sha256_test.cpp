// SHA-256: every block function this CPU can run (the portable one always)
// over the FIPS 180-2 examples and hashlib's digests of pseudo-random
// messages, through the same buffering and padding, and the block functions
// against each other. What the exported functions share with HAS-160 is in
// context_test.
#include "digest_test_support.h"

#include <uipack/digest.h>

#include <cstring>

using namespace digest_test;
using uipack::digest::BlockFn;

namespace {

std::string sha256_pieces(BlockFn blocks, const uint8_t *m, size_t n, size_t piece) {
    SHA256_Context c;
    uipack::digest::sha256_init(&c);
    for (size_t at = 0; at < n; at += piece)
        uipack::digest::sha256_update(&c, m + at, uint32_t(std::min(piece, n - at)), blocks);
    uint8_t d[32];
    uipack::digest::sha256_final(&c, d, blocks);
    return hex(d, 32);
}

std::string sha256_exported(const uint8_t *m, size_t n) {
    SHA256_Context c;
    SHA256_Init(&c);
    SHA256_Update(&c, m, uint32_t(n));
    uint8_t d[32];
    SHA256_Final(&c, d);
    return hex(d, 32);
}

} // namespace

TEST(Sha256, FipsExamplesOnEveryImplementation) {
    auto cases = known_answers("sha256.txt");
    ASSERT_EQ(cases.size(), 4u);
    for (const auto &impl : sha256_impls()) {
        for (const auto &k : cases) {
            const uint8_t *m = bytes_of(k.message);
            const size_t n = k.message.size();
            EXPECT_EQ(sha256_with(impl.blocks, m, n), k.digest) << impl.name << ", " << n;
            EXPECT_EQ(sha256_pieces(impl.blocks, m, n, n > 1000 ? 997 : 1), k.digest)
                << impl.name << " in pieces, " << n;
        }
    }
    for (const auto &k : cases)
        EXPECT_EQ(sha256_exported(bytes_of(k.message), k.message.size()), k.digest);
    // The exported functions on each path that a benchmark may force.
    for (const auto &impl : sha256_impls()) {
        uipack::digest::sha256_blocks_force(impl.blocks);
        EXPECT_EQ(uipack::digest::sha256_blocks_best(), impl.blocks);
        for (const auto &k : cases)
            EXPECT_EQ(sha256_exported(bytes_of(k.message), k.message.size()), k.digest)
                << impl.name << " forced";
    }
    // Unforced, the first choice after the portable one wins.
    uipack::digest::sha256_blocks_force(nullptr);
    const auto impls = sha256_impls();
    EXPECT_EQ(uipack::digest::sha256_blocks_best(),
              impls.size() > 1 ? impls[1].blocks : uipack::digest::sha256_blocks_portable);
}

TEST(Sha256, HashlibDigestsOnEveryImplementation) {
    auto cases = random_cases();
    ASSERT_GT(cases.size(), 140u);
    for (const auto &impl : sha256_impls()) {
        for (const auto &c : cases) {
            Bytes m = uipack_test::pseudo_random(c.length, c.seed);
            ASSERT_EQ(sha256_with(impl.blocks, m.data(), m.size()), c.digest)
                << impl.name << ", " << c.length << " bytes";
        }
    }
}

// Random states and runs of blocks straight into the block functions, so
// that the other paths are checked on their multi-block loops too (odd
// counts for the AVX2 path's lone last block).
TEST(Sha256, BlockFunctionsAgree) {
    auto impls = sha256_impls();
    if (impls.size() < 2)
        GTEST_SKIP() << "only the portable path runs on this CPU";
    Bytes data = uipack_test::pseudo_random(64 * 40 + 3, 21);
    for (uint64_t seed = 0; seed < 40; ++seed) {
        Bytes start = uipack_test::pseudo_random(32, 100 + seed);
        const size_t nblocks = seed % 8 == 0 ? 0 : seed;
        const uint8_t *p = data.data() + seed % 4; // odd addresses as well
        uint32_t expect[8];
        std::memcpy(expect, start.data(), 32);
        impls[0].blocks(expect, p, nblocks);
        for (size_t i = 1; i < impls.size(); ++i) {
            uint32_t got[8];
            std::memcpy(got, start.data(), 32);
            impls[i].blocks(got, p, nblocks);
            EXPECT_EQ(0, std::memcmp(got, expect, 32)) << impls[i].name << ", seed " << seed;
        }
    }
}

// Every implementation through the buffering at awkward piece sizes and
// addresses.
TEST(Sha256, PiecesAndAddressesOnEveryImplementation) {
    Bytes m = uipack_test::pseudo_random(1000, 23);
    const std::string expected =
        sha256_with(uipack::digest::sha256_blocks_portable, m.data(), m.size());
    Bytes room(m.size() + 16);
    for (size_t offset = 0; offset < 4; ++offset) {
        std::memcpy(room.data() + offset, m.data(), m.size());
        for (const auto &impl : sha256_impls())
            for (size_t piece : {1, 63, 64, 65, 200})
                EXPECT_EQ(sha256_pieces(impl.blocks, room.data() + offset, m.size(), piece),
                          expected)
                    << impl.name << ", offset " << offset << ", pieces of " << piece;
    }
}
