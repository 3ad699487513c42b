// HAS-160: the test messages of the standard, one call and byte by byte,
// through the library and through the model of has160_model.h. Splits,
// alignments and lengths are in context_test, long messages in
// digest_long_test.
#include "digest_test_support.h"
#include "has160_model.h"

#include <uipack/digest.h>

using namespace digest_test;

TEST(Has160, StandardTestMessages) {
    auto cases = known_answers("has160.txt");
    ASSERT_EQ(cases.size(), 6u);
    for (const auto &k : cases) {
        SCOPED_TRACE('"' + k.message + '"');
        const uint8_t *m = bytes_of(k.message);
        const uint32_t n = uint32_t(k.message.size());
        uint8_t whole[20], bytewise[20];
        HAS160_Context c;
        HAS160_Init(&c);
        HAS160_Update(&c, m, n);
        HAS160_Final(&c, whole);
        HAS160_Init(&c);
        for (uint32_t i = 0; i < n; ++i)
            HAS160_Update(&c, m + i, 1);
        HAS160_Final(&c, bytewise);
        EXPECT_EQ(hex(whole, 20), k.digest);
        EXPECT_EQ(hex(bytewise, 20), k.digest);
        EXPECT_EQ(model_has160(m, n), k.digest);
    }
}
