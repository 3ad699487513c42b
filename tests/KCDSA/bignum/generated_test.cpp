// Generated sources match their generators: running the generator again
// gives the checked-in file byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// Returns what the command writes to standard output and puts its wait status, or -1 when no pipe
// could be opened, in *status.
std::string run(const std::string &command, int *status) {
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) {
        *status = -1;
        return out;
    }
    char buf[4096];
    // Reads to the end before pclose, since closing early could break the script's writes;
    // appending by count keeps zero bytes.
    for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;)
        out.append(buf, n);
    *status = pclose(pipe);
    return out;
}

// A file that cannot be opened records a failure and yields an empty string.
std::string contents(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each generated file beside the script that writes it.
TEST(Generated, EachFileMatchesItsGenerator) {
    if (std::system("command -v python3 >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 is not installed; the generators cannot be run";
    const std::string dir = UIPACK_SOURCE_DIR "/KCDSA/bignum";
    const struct {
        const char *generator, *file;
    } cases[] = {
        {"gen_sqr.py", "sqr_unrolled.inc"},
        {"gen_redc.py", "redc_window.inc"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.generator);
        int status = 0;
        // The && makes a failed cd show in the status too.
        const std::string generated =
            run("cd '" + dir + "' && python3 " + std::string(c.generator), &status);
        // Stops here, so that output cut short by a failure is not compared.
        ASSERT_EQ(status, 0) << c.generator << " failed";
        // Comparing inside EXPECT_TRUE keeps both whole texts out of the failure message.
        EXPECT_TRUE(generated == contents(dir + "/" + c.file))
            << c.file << " differs from what " << c.generator << " writes; regenerate it";
    }
}

} // namespace
