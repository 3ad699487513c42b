// Where a package read as a stream ends, found from its start: the key and
// step that the writer's known bytes single out are the trailer's, for every
// name length and both payload kinds, and a start that lacks those bytes
// does not give the trailer's key.
#include "common/tempdir.h"
#include "package/format.h"

#include <uipack/package.h>

#include <gtest/gtest.h>

namespace {

using uipack_test::Bytes;
using namespace uipack::package;

class StreamFrameTest : public uipack_test::TempDir {};

TEST_F(StreamFrameTest, FindsTheTrailersKeyForEveryNameLength) {
    for (const size_t n : {1, 2, 23, 24, 100, 255}) {
        for (const bool random : {false, true}) {
            SCOPED_TRACE(std::to_string(n) + (random ? " random" : " text"));
            const std::string name(n, random ? 'r' : 't');
            const Bytes content =
                random ? uipack_test::pseudo_random(5000 + n, n) : Bytes(7000 + n, 'a');
            const std::string src = write(name, content), pkg = path("p.uip");
            ASSERT_EQ(QzCompress(src.c_str(), pkg.c_str()), 1);
            Bytes file = uipack_test::read_file(pkg);
            const Kind kind = identify(file.data());
            const NamePlace place = stored_name_place(kind, file.data());
            const uint64_t region = kHeaderSize + (kind == kUI2 ? n + kLongNamePrefix : 0);
            const StreamFrame f = stream_frame(file.data(), region, place);
            EXPECT_EQ(f.candidates, 1u);
            EXPECT_EQ(f.key, load16(file.data() + file.size() - 2));
            EXPECT_EQ(f.step, load16(file.data() + file.size() - 4));
            EXPECT_EQ(f.image_end, file.size() - kTrailerSize);
            // Another magic (the file reader does not look at it) or another
            // name copy: the trailer's key no longer fits. (Another key may,
            // by chance, for a short name: the trailer then refuses it.)
            for (const uint64_t at : {region + 1, region + kEntrySize + n - 1}) {
                Bytes changed = file;
                changed[at] ^= 0x40;
                const StreamFrame g = stream_frame(changed.data(), region, place);
                EXPECT_TRUE(g.candidates == 0 || g.key != f.key || g.step != f.step) << at;
                if (n >= 5)
                    EXPECT_EQ(g.candidates, 0u) << at;
            }
        }
    }
}

// A one-letter name leaves the fewest known bytes. Over many packing times
// (each a new key) the key found is never another than the trailer's, and a
// start that fits two keys, refused, stays rare.
TEST_F(StreamFrameTest, NeverAnotherKeyForAOneLetterName) {
    const std::string src = write("r", uipack_test::pseudo_random(5000, 11)), pkg = path("r.uip");
    ASSERT_EQ(QzCompress(src.c_str(), pkg.c_str()), 1);
    Bytes plain = uipack_test::read_file(pkg);
    const uint64_t T = plain.size() - kTrailerSize, region = kHeaderSize;
    const NamePlace place = stored_name_place(kUI1, plain.data());
    scramble(plain.data() + region, T - region, load16(&plain[T + 6]), load16(&plain[T + 4]));
    int ambiguous = 0;
    constexpr int kTimes = 20000;
    for (uint32_t t = 0; t < kTimes; ++t) {
        Bytes p = plain;
        store32(&p[kPackingTimeAt], t * 2654435761u);
        const uint32_t sum = checksum(p.data(), T);
        scramble(p.data() + region, T - region, scramble_key(sum), scramble_step(sum));
        const StreamFrame f = stream_frame(p.data(), region, place);
        ASSERT_NE(f.candidates, 0u) << t;
        if (f.candidates > 1)
            ++ambiguous;
        else
            ASSERT_TRUE(f.key == scramble_key(sum) && f.step == scramble_step(sum)) << t;
    }
    EXPECT_LT(ambiguous, kTimes / 500);
}

} // namespace
