// Strings and characters: the wrappers keep the C library's results, case
// mapping is ASCII only whatever the locale, and no int value is unsafe.
#include <uipack/system.h>

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cstdio>
#include <cstring>

namespace {

TEST(String, CaseMappingIsAsciiOnly) {
    struct Case {
        int32_t c, upper, lower;
    } cases[] = {
        {'a', 'A', 'a'},
        {'z', 'Z', 'z'},
        {'A', 'A', 'a'},
        {'Z', 'Z', 'z'},
        {'@', '@', '@'},
        {'[', '[', '['},
        {'`', '`', '`'},
        {'{', '{', '{'},
        {'0', '0', '0'},
        {0, 0, 0},
        {0xC9, 0xC9, 0xC9},
        {0xE9, 0xE9, 0xE9},
        {0xFF, 0xFF, 0xFF},
        {EOF, EOF, EOF},
        {-55, -55, -55},
        {-128, -128, -128},
        {'a' + 256, 'a' + 256, 'a' + 256},
        {INT_MIN, INT_MIN, INT_MIN},
        {INT_MAX, INT_MAX, INT_MAX},
    };
    // A locale with its own case rules must not change the answers.
    const char *saved = setlocale(LC_CTYPE, nullptr);
    char keep[64];
    snprintf(keep, sizeof keep, "%s", saved ? saved : "C");
    setlocale(LC_CTYPE, "C.UTF-8") || setlocale(LC_CTYPE, "en_US.ISO-8859-1");
    for (const Case &c : cases) {
        EXPECT_EQ(QzkToupper(c.c), c.upper) << c.c;
        EXPECT_EQ(QzkTolower(c.c), c.lower) << c.c;
    }
    setlocale(LC_CTYPE, keep);
}

TEST(String, StrlwrLowersAsciiInPlace) {
    char s[] = {'A', 'b', 'C', char(0xC9), '1', 'Z', 0};
    EXPECT_EQ(QzkStrlwr(s), s);
    const char want[] = {'a', 'b', 'c', char(0xC9), '1', 'z', 0};
    EXPECT_EQ(memcmp(s, want, sizeof want), 0);
    char empty[] = "";
    EXPECT_EQ(QzkStrlwr(empty), empty);
}

TEST(String, StrchrUsesTheLow8Bits) {
    const char s[] = {'x', 'a', char(0xC9), 'a', 0};
    EXPECT_EQ(QzkStrchr(s, 'a'), s + 1);
    EXPECT_EQ(QzkStrchr(s, 0x100 + 'a'), s + 1);
    EXPECT_EQ(QzkStrchr(s, int16_t(0xFFC9)), s + 2); // (int16_t)-55
    EXPECT_EQ(QzkStrchr(s, 0xC9), s + 2);
    EXPECT_EQ(QzkStrchr(s, 0), s + 4); // the terminator
    EXPECT_EQ(QzkStrchr(s, 0x100), s + 4);
    EXPECT_EQ(QzkStrchr(s, 'q'), nullptr);
}

TEST(String, ComparisonsKeepCase) {
    EXPECT_NE(QzkStrnicmp("ABC", "abc", 3), 0);
    EXPECT_LT(QzkStrnicmp("ABC", "abc", 3), 0);
    EXPECT_EQ(QzkStrnicmp("abcX", "abcY", 3), 0);
    EXPECT_GT(QzkStrnicmp("abcY", "abcX", 4), 0);
    EXPECT_EQ(QzkStrnicmp("a", "b", 0), 0);
    EXPECT_EQ(QzkStrnicmp("ab", "ab", 10), 0); // stops at the terminator
    EXPECT_EQ(QzkStrcmp("same", "same"), 0);
    EXPECT_LT(QzkStrcmp("abc", "abd"), 0);
    EXPECT_GT(QzkStrcmp("b", "a"), 0);
    EXPECT_LT(QzkStrcmp("ab", "abc"), 0);
    EXPECT_GT(QzkStrcmp("\xC9", "a"), 0); // bytes compare unsigned
}

TEST(String, CopyConcatenateAndSearch) {
    char buf[16];
    EXPECT_EQ(QzkStrcpy(buf, "name"), buf);
    EXPECT_EQ(QzkStrcat(buf, ".txt"), buf);
    EXPECT_STREQ(buf, "name.txt");
    EXPECT_EQ(QzkStrlen(buf), 8u);
    EXPECT_EQ(QzkStrlen(""), 0u);
    EXPECT_EQ(QzkStrstr(buf, ".t"), buf + 4);
    EXPECT_EQ(QzkStrstr(buf, ""), buf);
    EXPECT_EQ(QzkStrstr(buf, "txt."), nullptr);

    // strncpy: no terminator when the source is count or more characters,
    // zero padding when it is shorter.
    memset(buf, '#', sizeof buf);
    EXPECT_EQ(QzkStrncpy(buf, "abcdef", 3), buf);
    EXPECT_EQ(memcmp(buf, "abc#", 4), 0);
    memset(buf, '#', sizeof buf);
    QzkStrncpy(buf, "ab", 5);
    EXPECT_EQ(memcmp(buf, "ab\0\0\0#", 6), 0);
}

} // namespace
