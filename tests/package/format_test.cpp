// Byte order, the package checksum, the scrambler and the identification
// rule, against the known values and against the byte-at-a-time definitions.
#include "package/blocks.h"
#include "package/fixture.h"
#include "package/format.h"

#include <uipack/package.h>

#include <gtest/gtest.h>

namespace {

using namespace pkgtest;
using uipack_test::pseudo_random;
namespace pk = uipack::package;

TEST(Checksum, KnownValues) {
    struct Case {
        const char *text;
        uint32_t sum;
    } cases[] = {{"", 0},
                 {"a", 0x61},
                 {"abc", 0x00636261},
                 {"abcd", 0x64636261}, // four bytes: no magic
                 {"abcde", 0x5F4B6333},
                 {"abcdef", 0xE1DDA533},
                 {"123456789", 0x5402AB0B}};
    for (const Case &c : cases) {
        int32_t n = int32_t(std::strlen(c.text));
        EXPECT_EQ(QzMakeCRC32Internal(c.text, n), c.sum) << c.text;
        EXPECT_EQ(ref_checksum(reinterpret_cast<const uint8_t *>(c.text), size_t(n)), c.sum);
    }
    EXPECT_EQ(QzMakeCRC32Internal("abc", -1), 0u);
    EXPECT_EQ(QzMakeCRC32Internal(nullptr, 5), 0u);
}

// Every length up to a few blocks and every alignment of the data pointer:
// the folded checksum agrees with the definition.
TEST(Checksum, FoldedEqualsDefinition) {
    Bytes data = pseudo_random(4096 + 64, 7);
    for (size_t offset = 0; offset < 40; offset += 3)
        for (size_t n = 0; n < 300; ++n)
            ASSERT_EQ(pk::checksum(data.data() + offset, n), ref_checksum(data.data() + offset, n))
                << "offset " << offset << " length " << n;
    for (size_t n : {1000u, 4095u, 4096u, 4097u})
        EXPECT_EQ(QzMakeCRC32Internal(data.data() + 1, int32_t(n)),
                  ref_checksum(data.data() + 1, n));
}

// A range folded in pieces at arbitrary cuts, positions counted from any
// base, gives the checksum of the range.
TEST(Checksum, FoldsCombineAcrossPieces) {
    Bytes data = pseudo_random(3000, 11);
    uint64_t x = 5;
    for (int round = 0; round < 200; ++round) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        size_t from = (x >> 20) % 1000, to = from + (x >> 40) % 2000;
        size_t cut1 = from + (to - from) / 3, cut2 = from + (to - from) * 2 / 3 + (x & 7);
        if (cut2 > to)
            cut2 = to;
        pk::Fold a, b, c;
        pk::fold(a, &data[from], cut1 - from, from);
        pk::fold(b, &data[cut1], cut2 - cut1, cut1);
        pk::fold(c, &data[cut2], to - cut2, cut2);
        a.merge(b);
        a.merge(c);
        ASSERT_EQ(pk::checksum_of_fold(a, &data[from], from, to),
                  ref_checksum(&data[from], to - from))
            << from << ".." << to;
    }
}

TEST(Scrambler, Example) {
    uint8_t buf[6] = {0, 0, 0, 0, 0, 0};
    EXPECT_EQ(QzCryptImage(buf, 6, 0x1234, 0x0101), 1);
    const uint8_t want[6] = {0x12, 0x27, 0x21, 0x23, 0x21, 0x38};
    EXPECT_EQ(0, std::memcmp(buf, want, 6));
}

TEST(Scrambler, ShortAndNullBuffers) {
    uint8_t one = 0x5A;
    EXPECT_EQ(QzCryptImage(&one, 1, 0xFFFF, 0x1111), 1);
    EXPECT_EQ(one, 0x5A);
    EXPECT_EQ(QzCryptImage(&one, 0, 0xFFFF, 0x1111), 1);
    EXPECT_EQ(QzCryptImage(nullptr, 10, 1, 1), 0);
}

// The whole-buffer and the per-range scrambler both agree with the pairwise
// definition, for keys and steps that wrap, and undo themselves.
TEST(Scrambler, MatchesDefinitionAndInverts) {
    const uint16_t keys[][2] = {{0x1234, 0x0101}, {0xFFFF, 0xFFFF}, {0, 0}, {0x8001, 0x7FFF}};
    for (auto &ks : keys)
        for (size_t n : {2u, 3u, 5u, 6u, 9u, 17u, 255u, 5000u}) {
            Bytes orig = pseudo_random(n, n), ref = orig, ours = orig;
            ref_scramble(ref.data(), n, ks[0], ks[1]);
            ASSERT_EQ(QzCryptImage(ours.data(), uint32_t(n), ks[0], ks[1]), 1);
            ASSERT_EQ(ours, ref) << n;
            // Any sub-range on its own, into another buffer.
            for (size_t from = 0; from < n; from += n / 5 + 1) {
                size_t to = std::min(n, from + n / 3 + 1);
                Bytes part(to - from);
                pk::scramble_range(part.data(), &orig[from], n, ks[0], ks[1], from, to);
                ASSERT_TRUE(std::equal(part.begin(), part.end(), ref.begin() + long(from)))
                    << n << " " << from << ".." << to;
            }
            QzCryptImage(ours.data(), uint32_t(n), ks[0], ks[1]);
            ASSERT_EQ(ours, orig);
        }
}

// The block routes this CPU can run: the portable one always.
std::vector<const pk::BlockRoute *> routes() {
    std::vector<const pk::BlockRoute *> r = {&pk::kPortableBlocks};
    if (const pk::BlockRoute *v = pk::vector_blocks_get())
        r.push_back(v);
    return r;
}

// A fold that starts from a nonzero accumulator, and the same done a byte
// at a time: the routes must XOR into what is there.
pk::Fold seeded_fold() {
    pk::Fold f;
    for (int j = 0; j < 32; ++j)
        f.acc[j] = uint8_t(j * 37 + 1);
    return f;
}
void ref_fold(pk::Fold &f, const uint8_t *data, size_t n, uint64_t pos) {
    for (size_t i = 0; i < n; ++i)
        f.acc[(pos + i) & 31] ^= data[i];
}

// Every route against the pairwise definition, over fixed edges (regions of
// 2 and 3 bytes, ranges that touch the first or last byte, lengths around a
// block, steps and keys that wrap) and random regions, ranges, stream
// positions and buffer alignments; in place and into another buffer, folding
// and not. A wrong lane, a carry between lanes or a block off by one shows
// as a byte that differs.
TEST(Scrambler, EveryRouteMatchesDefinition) {
    struct Case {
        uint16_t key, step;
        size_t n, from, to;
        uint64_t pos;
    };
    std::vector<Case> cases = {
        {0x1234, 0x0101, 2, 0, 2, 0},       {0xFFFF, 0xFFFF, 3, 0, 3, 5},
        {0x8001, 0x7FFF, 64, 0, 64, 0},     {0, 0, 65, 1, 64, 33},
        {0xFFFF, 0x8000, 97, 0, 97, 31},    {0x00FF, 0xFF01, 200, 63, 200, 1},
        {0xABCD, 0x0001, 1000, 31, 33, 32}, {0x7FFF, 0x0002, 4096, 0, 4096, 64},
    };
    uint64_t x = 23;
    for (int i = 0; i < 300; ++i) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        const size_t n = 2 + (x >> 33) % (i < 200 ? 300 : 9000);
        const size_t from = (x >> 13) % n, to = from + (x >> 45) % (n - from + 1);
        cases.push_back({uint16_t(x >> 7), uint16_t(x >> 23), n, from, to, (x >> 3) % 100});
    }
    for (const pk::BlockRoute *route : routes())
        for (const Case &c : cases) {
            const Bytes orig = pseudo_random(c.n, c.n + c.key);
            Bytes ref = orig;
            ref_scramble(ref.data(), c.n, c.key, c.step);
            const size_t len = c.to - c.from, shift = (c.pos + c.key) % 16;
            pk::Fold want = seeded_fold();
            ref_fold(want, &ref[c.from], len, c.pos);
            for (const bool in_place : {false, true})
                for (const bool folding : {false, true}) {
                    Bytes space(len + 16);
                    uint8_t *out = space.data() + shift;
                    std::memcpy(out, &orig[c.from], len);
                    const uint8_t *in = in_place ? out : &orig[c.from];
                    pk::Fold f = seeded_fold();
                    pk::scramble_on(*route, out, in, c.n, c.key, c.step, c.from, c.to,
                                    folding ? &f : nullptr, c.pos);
                    ASSERT_EQ(0, std::memcmp(out, &ref[c.from], len))
                        << route->name << " n " << c.n << " " << c.from << ".." << c.to << " key "
                        << c.key << " step " << c.step << " in place " << in_place;
                    if (folding)
                        ASSERT_EQ(0, std::memcmp(f.acc, want.acc, 32))
                            << route->name << " n " << c.n << " " << c.from << ".." << c.to;
                }
        }
}

// The fold on every route, at every alignment of data and position.
TEST(Checksum, EveryRouteFolds) {
    const Bytes data = pseudo_random(600, 3);
    for (const pk::BlockRoute *route : routes())
        for (size_t offset = 0; offset < 17; ++offset)
            for (size_t n : {0u, 1u, 31u, 32u, 33u, 64u, 95u, 96u, 97u, 500u})
                for (uint64_t pos : {0u, 1u, 31u, 32u, 45u}) {
                    pk::Fold ours = seeded_fold(), want = seeded_fold();
                    pk::fold_on(*route, ours, &data[offset], n, pos);
                    ref_fold(want, &data[offset], n, pos);
                    ASSERT_EQ(0, std::memcmp(ours.acc, want.acc, 32))
                        << route->name << " offset " << offset << " n " << n << " pos " << pos;
                }
}

TEST(ByteOrder, Fields) {
    const uint8_t a[] = {0x34, 0x12}, b[] = {0x00, 0x80}, c[] = {0xFF, 0xFF};
    const uint8_t d[] = {0x78, 0x56, 0x34, 0x12};
    EXPECT_EQ(QzGetLPINT16(a), 0x1234);
    EXPECT_EQ(QzGetLPINT16(b), -32768);
    EXPECT_EQ(QzGetLPINT16(c), -1);
    EXPECT_EQ(QzGetLPINT32(d), 0x12345678u);

    const uint32_t v32 = 0x12345678;
    const uint16_t v16 = 0x1234;
    uint32_t le32;
    uint16_t le16;
    const uint8_t le32_bytes[] = {0x78, 0x56, 0x34, 0x12}, le16_bytes[] = {0x34, 0x12};
    std::memcpy(&le32, le32_bytes, 4); // host-order integer whose bytes are little-endian
    std::memcpy(&le16, le16_bytes, 2);
    for (int32_t code = 1; code <= 3; ++code) {
        EXPECT_EQ(QzSetLPINT32(&v32, code), le32);
        EXPECT_EQ(uint16_t(QzSetLPINT16(&v16, code)), le16);
    }
    for (int32_t code : {0, 4, -1}) {
        EXPECT_EQ(QzSetLPINT32(&v32, code), 0u);
        EXPECT_EQ(QzSetLPINT16(&v16, code), 0);
    }
    EXPECT_EQ(QzSetLPINT32(nullptr, 1), 0u);
    EXPECT_EQ(QzSetLPINT16(nullptr, 1), 0);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    EXPECT_EQ(QzCheckEndian(), 1);
    EXPECT_EQ(QzSetLPINT32(&v32, QzCheckEndian()), 0x12345678u);
#endif
}

TEST(Identify, Rule) {
    Bytes h(96, 0);
    std::memcpy(h.data(), kBanner, 51);
    std::memcpy(&h[80], "UI.2", 4);
    for (size_t i = 52; i < 56; ++i) // bytes 52-55, the short name and 84-95 take no part
        h[i] = 0xAA;
    for (size_t i = 84; i < 96; ++i)
        h[i] = 0x55;
    EXPECT_EQ(pk::identify(h.data()), pk::kUI2);
    std::memcpy(&h[80], "UI.1", 4);
    EXPECT_EQ(pk::identify(h.data()), pk::kUI1);
    Bytes bad = h;
    bad[10] = 'X';
    EXPECT_EQ(pk::identify(bad.data()), pk::kNotPackage);
    bad = h;
    bad[51] = ' ';
    EXPECT_EQ(pk::identify(bad.data()), pk::kNotPackage);
    for (const char *tag : {"UI.3", "ui.1", "UI.0", "UI 1"}) {
        bad = h;
        std::memcpy(&bad[80], tag, 4);
        EXPECT_EQ(pk::identify(bad.data()), pk::kNotPackage) << tag;
    }
}

TEST(PackingTime, Layout) {
    // Tuesday 5 March 2024, 14:30.
    EXPECT_EQ(pk::packing_time(30, 14, 5, 2, 124, 2), 0x47C22B9Eu);
    // No masking: a year minus 1900 above 511 runs into the weekday bits.
    EXPECT_EQ(pk::packing_time(0, 0, 1, 0, 512, 0), (1u << 11) | (1u << 29));
}

TEST(PackingTime, DecodesWhatTheEncoderWrites) {
    pk::PackingTime t;
    ASSERT_TRUE(pk::unpack_packing_time(0x47C22B9Eu, &t));
    EXPECT_EQ(t.minute, 30);
    EXPECT_EQ(t.hour, 14);
    EXPECT_EQ(t.mday, 5);
    EXPECT_EQ(t.month, 2);
    EXPECT_EQ(t.year_since_1900, 124);
    EXPECT_EQ(t.wday, 2);
    // Each field at the first value that makes no date.
    const uint32_t good = pk::packing_time(59, 23, 31, 11, 511, 6);
    EXPECT_TRUE(pk::unpack_packing_time(good, &t));
    for (const uint32_t w :
         {pk::packing_time(60, 23, 31, 11, 511, 6), pk::packing_time(59, 24, 31, 11, 511, 6),
          pk::packing_time(59, 23, 0, 11, 511, 6), pk::packing_time(59, 23, 31, 12, 511, 6),
          pk::packing_time(59, 23, 31, 11, 511, 7)})
        EXPECT_FALSE(pk::unpack_packing_time(w, &t)) << std::hex << w;
}

} // namespace
