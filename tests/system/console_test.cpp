// Console input and output: the counts returned, the bound of QzkPrintf's
// buffer, and bytes read from standard input.
#include <uipack/system.h>

#include "common/tempdir.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

class Console : public uipack_test::TempDir {};

// The callback runs between the start and the end of the capture, so results such as the returned
// count have to leave it through captured references. The flush moves text still in the stdio
// buffer into the capture.
std::string captured(const std::function<void()> &print) {
    testing::internal::CaptureStdout();
    print();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

TEST_F(Console, PrintfReturnsTheCountPrinted) {
    int16_t r = 0;
    EXPECT_EQ(captured([&] { r = QzkPrintf("%d-%s", 7, "ab"); }), "7-ab");
    EXPECT_EQ(r, 4);
    EXPECT_EQ(captured([&] { r = QzkPrintf("%s", ""); }), "");
    EXPECT_EQ(r, 0);
    // A '%' in an argument is printed as it stands.
    EXPECT_EQ(captured([&] { r = QzkPrintf("%s", "100%d"); }), "100%d");
    EXPECT_EQ(r, 5);
}

TEST_F(Console, PrintfCutsTextAt511Characters) {
    for (size_t n : {510u, 511u, 512u, 4000u}) {
        const std::string text(n, 'x');
        int16_t r = 0;
        const std::string out = captured([&] { r = QzkPrintf("%s", text.c_str()); });
        const size_t kept = n < 511 ? n : 511;
        EXPECT_EQ(out, text.substr(0, kept)) << n;
        // The count is that of the characters printed, not of the full text: 512 and 4000 both
        // give 511, while 510 and 511 pass whole.
        EXPECT_EQ(r, int16_t(kept)) << n;
    }
    EXPECT_EQ(QzkPrintf(nullptr), -1);
}

TEST_F(Console, SPrintfReturnsTheCountWritten) {
    // QzkSPrintf is not told the size of the buffer, so the caller must provide the room: here
    // 1501 characters and the terminator.
    char buffer[2048];
    EXPECT_EQ(QzkSPrintf(buffer, "%d-%s", 7, "ab"), 4);
    EXPECT_STREQ(buffer, "7-ab");
    EXPECT_EQ(QzkSPrintf(buffer, "%s", ""), 0);
    EXPECT_STREQ(buffer, "");
    const std::string text(1500, 'y');
    EXPECT_EQ(QzkSPrintf(buffer, "%s!", text.c_str()), 1501); // no 512 limit here
    EXPECT_EQ(std::strlen(buffer), 1501u);
    EXPECT_EQ(QzkSPrintf(nullptr, "x"), -1);
    EXPECT_EQ(QzkSPrintf(buffer, nullptr), -1);
}

TEST_F(Console, GetCharReadsBytesUnsigned) {
    // The literal is split because a hex escape takes in every hex digit after it, and 'A' is one.
    // The explicit length 3 keeps the zero byte.
    const std::string in = write("stdin", std::string("\xFF"
                                                      "A\0",
                                                      3));
    ASSERT_NE(std::freopen(in.c_str(), "rb", stdin), nullptr);
    // 0xFF must come back as 255, since as a signed char it would look like the -1 for end of
    // input.
    EXPECT_EQ(QzkGetChar(), 255);
    EXPECT_EQ(QzkGetChar(), 'A');
    EXPECT_EQ(QzkGetChar(), 0);
    EXPECT_EQ(QzkGetChar(), -1);
    EXPECT_EQ(QzkGetChar(), -1);
}

} // namespace
