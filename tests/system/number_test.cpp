// Digit strings to numbers and the digit classifiers.
#include <uipack/system.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// Parsing stops at the first character that is no digit in the base and keeps the value so far:
// "19" in base 8 gives 1, "12x4" in base 10 gives 12. Bases 1, 17, 36 and -16 give 0 whatever the
// digits.
TEST(Number, Str2NumA) {
    struct Case {
        const char *s;
        int32_t base;
        double want;
    } cases[] = {
        {"1A3", 16, 419.0},
        {"1a3", 16, 419.0},
        {"-101", 2, -5.0},
        {"+777", 8, 511.0},
        {"12x4", 10, 12.0},
        {"19", 8, 1.0},
        {"", 10, 0.0},
        {"ff", 17, 0.0},
        {"ff", 1, 0.0},
        {"ff", -16, 0.0},
        {"-", 10, 0.0},
        {" 12", 10, 0.0},
        {"+-1", 10, 0.0},
        {"0777", 8, 511.0},
        {"zz", 36, 0.0},
        {"FFFFFFFF", 16, 4294967295.0},
        {"9007199254740993", 10, 9007199254740992.0}, // past 2^53: rounded
    };
    for (const Case &c : cases)
        EXPECT_EQ(QZStr2NumA(c.s, c.base), c.want) << c.s << " base " << c.base;
    EXPECT_EQ(QZStr2NumA(nullptr, 10), 0.0);

    const double negative_zero = QZStr2NumA("-0", 10);
    // This holds for either zero, since -0.0 == 0.0; only the sign bit tells them apart.
    EXPECT_EQ(negative_zero, 0.0);
    EXPECT_TRUE(std::signbit(negative_zero));
    EXPECT_FALSE(std::signbit(QZStr2NumA("0", 10)));
    // 400 nines exceed the largest double, about 1.8e308.
    EXPECT_TRUE(std::isinf(QZStr2NumA(std::string(400, '9').c_str(), 10)));
}

// An unsupported base rejects even '5'. The byte 0xC1 would become 'A' if its top bit were
// dropped, so it must count as no digit.
TEST(Number, DigitClassifiers) {
    struct Case {
        char c;
        int32_t base, numeral;
    } numerals[] = {
        {'f', 16, 1}, {'F', 16, 1}, {'f', 15, 0},    {'0', 2, 1},  {'1', 2, 1},
        {'2', 2, 0},  {'g', 16, 0}, {'5', 1, 0},     {'5', 17, 0}, {'9', 10, 1},
        {'a', 10, 0}, {' ', 16, 0}, {'\xC1', 16, 0},
    };
    for (const Case &c : numerals)
        EXPECT_EQ(QZIsNumeralChar(c.c, c.base), c.numeral) << c.c << " base " << c.base;

    // A result of 0 means either '0' or no hex digit.
    const std::pair<char, int32_t> values[] = {
        {'0', 0},  {'1', 1}, {'9', 9}, {'a', 10}, {'c', 12}, {'C', 12},   {'f', 15},
        {'F', 15}, {'g', 0}, {'G', 0}, {' ', 0},  {'\0', 0}, {'\xC1', 0},
    };
    for (const auto &v : values)
        EXPECT_EQ(QZHexChar2Num(v.first), v.second) << int(v.first);
}

} // namespace
