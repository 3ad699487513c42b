// Temporary file names beside a given file.
#include <uipack/system.h>

#include <gtest/gtest.h>

#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <string>

namespace {

// The temporary path for path and number in a buffer of outlen bytes, or
// "<fail>".
std::string temp_path(const char *path, int32_t number, int32_t outlen = 256) {
    std::string out(size_t(outlen > 0 ? outlen : 1), '\x7f');
    if (QzkGetPathTempFile(path, number, &out[0], outlen) != 1)
        return "<fail>";
    return out.substr(0, std::strlen(out.c_str()));
}

bool all_digits(const std::string &s) {
    if (s.empty())
        return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

TEST(TempPath, NameIsTimePidCounterAndNumber) {
    time_t before = time(nullptr);
    const std::string p = temp_path("/data/app/file.bin", 7);
    time_t after = time(nullptr);
    const std::string dir = "/data/app/";
    ASSERT_EQ(p.compare(0, dir.size(), dir), 0) << p;
    const std::string name = p.substr(dir.size());
    ASSERT_GT(name.size(), 4u);
    ASSERT_EQ(name.substr(name.size() - 4), ".tmp") << p;
    const std::string digits = name.substr(0, name.size() - 4);
    ASSERT_TRUE(all_digits(digits)) << p;

    std::string rest;
    for (time_t t = before; t <= after && rest.empty(); ++t) {
        const std::string ts = std::to_string(t & 0x7FFFFFFF);
        if (digits.compare(0, ts.size(), ts) == 0)
            rest = digits.substr(ts.size());
    }
    const std::string pid = std::to_string(getpid());
    ASSERT_EQ(rest.compare(0, pid.size(), pid), 0) << p;
    rest = rest.substr(pid.size());
    ASSERT_GE(rest.size(), 2u) << p; // the counter's digits, then 7
    EXPECT_EQ(rest.back(), '7');

    // The counter tells apart names built with the same number.
    EXPECT_NE(temp_path("/data/app/file.bin", 7), temp_path("/data/app/file.bin", 7));
    // Negative numbers are masked to non-negative ones.
    EXPECT_EQ(temp_path("x", -1).find('-'), std::string::npos);
}

TEST(TempPath, DirectoryPartIsTheTextBeforeTheLastSlash) {
    struct Case {
        const char *path;
        const char *prefix; // what precedes the digits
    } cases[] = {
        {"file.bin", ""},
        {"/data/app/", "/data/app/"},
        {"/data/app/file.bin", "/data/app/"},
        {"a/b", "a/"},
        {"/file", "/"}, // the root keeps its '/'
        {"//x", "//"},
        {"/", "/"},
    };
    for (const Case &c : cases) {
        const std::string p = temp_path(c.path, 1);
        ASSERT_NE(p, "<fail>") << c.path;
        const size_t n = std::strlen(c.prefix);
        EXPECT_EQ(p.substr(0, n), c.prefix) << c.path;
        EXPECT_TRUE(all_digits(p.substr(n, p.size() - n - 4))) << c.path << " -> " << p;
    }
}

TEST(TempPath, RefusesWhatDoesNotFit) {
    const char *path = "/data/app/file.bin";
    // Exact fit: the name and its NUL. Retried in case the counter gained a
    // digit between the two calls.
    int16_t r = 0;
    for (int attempt = 0; attempt < 3 && r != 1; ++attempt) {
        const std::string full = temp_path(path, 42);
        std::string out(full.size() + 1, 'z');
        r = QzkGetPathTempFile(path, 42, &out[0], int32_t(full.size() + 1));
        if (r == 1)
            EXPECT_EQ(std::strlen(out.c_str()), full.size());
        std::string small(full.size(), 'z');
        EXPECT_EQ(QzkGetPathTempFile(path, 42, &small[0], int32_t(full.size() - 1)), 0);
    }
    EXPECT_EQ(r, 1);

    EXPECT_EQ(temp_path(path, 1, 12), "<fail>"); // the path alone does not fit
    EXPECT_EQ(temp_path(path, 1, 19), "<fail>"); // the path fits, the name not
    EXPECT_EQ(temp_path(path, 1, 1), "<fail>");
    EXPECT_EQ(temp_path(path, 1, 0), "<fail>");
    EXPECT_EQ(temp_path(path, 1, -5), "<fail>");
    EXPECT_EQ(temp_path(nullptr, 1), "<fail>");
    EXPECT_EQ(QzkGetPathTempFile(path, 1, nullptr, 100), 0);
}

} // namespace
