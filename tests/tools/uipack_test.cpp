// The uipack command-line tool, driven as a user would: arguments in, exit
// status, messages and files out. Packages with unusual contents are built
// byte by byte, independent of the library.
#include "package/fixture.h"
#include "tools/tool_run.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstring>

namespace {

using uipack_test::Bytes;
using uipack_test::contains;
using uipack_test::exists;
using uipack_test::list_dir;
using uipack_test::pseudo_random;
using uipack_test::read_file;
using uipack_test::run_tool;
using uipack_test::ToolOptions;
using uipack_test::ToolRun;
using uipack_test::write_file;

// ---- Packages built byte by byte ---------------------------------------

// Packages come from the package tests' builder (package/fixture.h), which
// is written from the format, independent of the library.
using pkgtest::Recipe;

Bytes craft(const Recipe &recipe) {
    return pkgtest::build(recipe);
}

// Appends an attached-signature trailer of the given S length (no real
// signature: the tool never verifies one).
Bytes with_signature(const Bytes &package, uint32_t s_bytes) {
    return pkgtest::concat(package, pkgtest::fake_signature(s_bytes));
}

Bytes text(size_t n) {
    std::string s;
    for (size_t i = 0; s.size() < n; ++i)
        s += "line " + std::to_string(i) + ": the package keeps its content\n";
    s.resize(n);
    return Bytes(s.begin(), s.end());
}

class ToolTest : public uipack_test::TempDir {
  protected:
    void SetUp() override {
        if (std::string(UIPACK_TOOL_PATH).empty())
            GTEST_SKIP() << "the uipack tool is not built";
        TempDir::SetUp();
    }
    void expect_failure(const ToolRun &r, int status, const std::string &message) {
        EXPECT_EQ(r.status, status) << r.err;
        EXPECT_TRUE(contains(r.err, message)) << "stderr: " << r.err;
        EXPECT_TRUE(r.err.rfind("uipack: ", 0) == 0) << r.err;
        EXPECT_EQ(r.out, "");
    }
};

// ---- Usage, help, version -----------------------------------------------

TEST_F(ToolTest, BadUsageExitsTwoWithAHint) {
    struct Case {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{}, "no command given"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"pack"}, "missing argument"},
        {{"pack", "a"}, "missing argument"},
        {{"pack", "a", "b", "c"}, "too many arguments"},
        {{"pack", "--bogus", "a", "b"}, "unknown option '--bogus'"},
        {{"pack", "--quiet", "a", "b"}, "unknown option '--quiet'"},
        {{"pack", "-j", "0", "a", "b"}, "--jobs takes a number of threads from 1 to 64"},
        {{"pack", "--jobs=65", "a", "b"}, "--jobs takes a number of threads from 1 to 64"},
        {{"pack", "--jobs", "two", "a", "b"}, "--jobs takes a number of threads from 1 to 64"},
        {{"unpack", "-x", "a"}, "unknown option '-x'"},
        {{"unpack"}, "missing argument"},
        {{"unpack", "a", "b", "c"}, "too many arguments"},
        {{"info"}, "missing argument"},
        {{"info", "a", "b"}, "too many arguments"},
        {{"crc32"}, "missing argument"},
        {{"version", "x"}, "too many arguments"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        ToolRun r = run_tool(c.args);
        expect_failure(r, 2, c.message);
        EXPECT_TRUE(contains(r.err, "--help")) << r.err;
    }
}

TEST_F(ToolTest, HelpGoesToStdoutAndSucceeds) {
    ToolRun tool = run_tool({"--help"});
    EXPECT_EQ(tool.status, 0);
    EXPECT_EQ(tool.err, "");
    for (const char *command : {"pack", "unpack", "info", "crc32", "version"}) {
        SCOPED_TRACE(command);
        EXPECT_TRUE(contains(tool.out, std::string("  ") + command + " ")) << tool.out;
        for (const char *flag : {"--help", "-h"}) {
            ToolRun r = run_tool({command, flag});
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
            EXPECT_TRUE(contains(r.out, std::string("usage: uipack ") + command)) << r.out;
            const std::string usage = r.out.substr(0, r.out.find('\n'));
            EXPECT_NE(usage.back(), ' ') << "'" << usage << "'";
        }
    }
    EXPECT_EQ(run_tool({"version", "--help"}).out.rfind("usage: uipack version\n", 0), 0u);
    ToolRun extra = run_tool({"version", "x"});
    EXPECT_TRUE(contains(extra.err, "(usage: uipack version)")) << extra.err;
    // "--" ends the options: "--help" after it is a file name.
    ToolRun r = run_tool({"crc32", "--", "--help"});
    expect_failure(r, 1, "cannot open '--help'");
}

TEST_F(ToolTest, AFailedWriteOfTheResultsIsAFailure) {
    if (!exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    ToolRun r = run_tool({"version"}, "", "/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "uipack: cannot write the output: No space left on device"))
        << r.err;
}

TEST_F(ToolTest, VersionNamesModuleAndZlib) {
    for (const char *arg : {"version", "--version"}) {
        ToolRun r = run_tool({arg});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, std::string("uipack module " UIPACK_MODULE_VERSION "\nzlib ") +
                             ZLIB_VERSION + "\n");
        EXPECT_EQ(r.err, "");
    }
    // The manual page's title line names the same version.
    const uipack_test::Bytes man = uipack_test::read_file(UIPACK_SOURCE_DIR "/tools/uipack.1");
    const std::string title(man.begin(), std::find(man.begin(), man.end(), uint8_t('\n')));
    EXPECT_NE(title.find("\"uipack " UIPACK_MODULE_VERSION "\""), std::string::npos) << title;
}

// ---- crc32 -------------------------------------------------------------

TEST_F(ToolTest, Crc32OfFiles) {
    std::string check = write("check.txt", std::string("123456789"));
    std::string empty = write("empty", Bytes());
    Bytes data = pseudo_random(100000, 3);
    std::string big = write("big.bin", data);
    char expected[16];
    snprintf(expected, sizeof expected, "%08lx", crc32(0, data.data(), uInt(data.size())));

    ToolRun r = run_tool({"crc32", check, empty, big});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "cbf43926  " + check + "\n00000000  " + empty + "\n" + expected + "  " + big + "\n");

    // Four 0xFF bytes have the CRC 0xFFFFFFFF, the library's value for "cannot
    // read": a true answer all the same.
    std::string ones = write("ones", Bytes(4, 0xFF));
    r = run_tool({"crc32", ones});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ffffffff  " + ones + "\n");

    // A file that reports no size holds bytes all the same: the answer is
    // their CRC, never the CRC of nothing.
    const Bytes proc = read_file("/proc/version");
    if (!proc.empty()) {
        snprintf(expected, sizeof expected, "%08lx", crc32(0, proc.data(), uInt(proc.size())));
        r = run_tool({"crc32", "/proc/version"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, std::string(expected) + "  /proc/version\n");
    }

    expect_failure(run_tool({"crc32", path("missing")}), 1, "No such file or directory");
    expect_failure(run_tool({"crc32", dir()}), 1, "is a directory");
    // One unreadable file fails the run but the others are still answered.
    ToolRun mixed = run_tool({"crc32", path("missing"), check});
    EXPECT_EQ(mixed.status, 1);
    EXPECT_EQ(mixed.out, "cbf43926  " + check + "\n");
}

// ---- pack and unpack -----------------------------------------------------

TEST_F(ToolTest, RoundTripsThroughEveryOutputForm) {
    struct Case {
        std::string name;
        Bytes content;
        const char *version;
    } cases[] = {
        {"a.txt", text(1), "UI.1"},
        {"notes.txt", text(100000), "UI.1"},
        {std::string(23, 'n'), pseudo_random(300000, 11), "UI.1"},
        {std::string(24, 'l'), text(5000), "UI.2"},
        {std::string(255, 'x'), pseudo_random(2000, 12), "UI.2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.substr(0, 30));
        std::string case_dir = path("case");
        uipack_test::remove_tree(case_dir);
        ASSERT_EQ(mkdir(case_dir.c_str(), 0700), 0);
        std::string source = case_dir + "/" + c.name;
        write_file(source, c.content);
        std::string package = case_dir + "/pkg.uip";

        ToolRun pack = run_tool({"pack", source, package});
        ASSERT_EQ(pack.status, 0) << pack.err;
        EXPECT_EQ(pack.out + pack.err, "");

        ToolRun info = run_tool({"info", package});
        EXPECT_EQ(info.status, 0) << info.err;
        EXPECT_TRUE(contains(info.out, std::string("version ") + c.version)) << info.out;
        EXPECT_TRUE(contains(info.out, "content size: " + std::to_string(c.content.size()) +
                                           (c.content.size() == 1 ? " byte\n" : " bytes\n")))
            << info.out;
        EXPECT_TRUE(contains(info.out, "checksums:    image ok, payload ok, content ok"))
            << info.out;

        // Output forms: none (the working directory), a directory with '/',
        // ".", and a file path that replaces the stored name.
        std::string out = case_dir + "/out";
        ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
        struct Form {
            std::vector<std::string> args;
            std::string cwd;
            std::string written;
        } forms[] = {
            {{"unpack", package}, out, out + "/" + c.name},
            {{"unpack", package, out + "/"}, "", out + "/" + c.name},
            {{"unpack", package, "."}, out, out + "/" + c.name},
            {{"unpack", package, out + "/renamed.bin"}, "", out + "/renamed.bin"},
        };
        for (const Form &f : forms) {
            SCOPED_TRACE(f.written.substr(f.written.size() - 12));
            ToolRun r = run_tool(f.args, f.cwd);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out + r.err, "");
            EXPECT_EQ(read_file(f.written), c.content);
            uipack_test::remove_tree(f.written);
        }
        EXPECT_TRUE(list_dir(out).empty());
    }
}

TEST_F(ToolTest, PacksInPlaceAndReplacesAnOlderPackage) {
    Bytes content = text(3000);
    ASSERT_EQ(mkdir(path("in").c_str(), 0700), 0);
    std::string in_place = write("in/data.bin", content);
    ToolRun r = run_tool({"pack", in_place, in_place});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string package = write("data.uip", std::string(100000, 'o'));
    ASSERT_EQ(run_tool({"pack", "--force", write("data.bin", content), package}).status, 0);
    ASSERT_EQ(mkdir(path("out").c_str(), 0700), 0);
    // Unpacking onto an existing longer file (with --force) leaves exactly
    // the content.
    write("out/data.bin", text(50000));
    for (const std::string &p : {in_place, package}) {
        ASSERT_EQ(run_tool({"unpack", "--force", p, path("out/")}).status, 0);
        EXPECT_EQ(read_file(path("out/data.bin")), content);
    }
}

// -j sets the compressing threads; the package is the same for any number.
TEST_F(ToolTest, PackJobsGiveTheSamePackage) {
    const std::string src = write("data.bin", text(3 << 20));
    ASSERT_EQ(run_tool({"pack", "-j", "1", src, path("one.uip")}).status, 0);
    ASSERT_EQ(run_tool({"pack", "--jobs", "4", src, path("four.uip")}).status, 0);
    const Bytes one = read_file(path("one.uip")), four = read_file(path("four.uip"));
    ASSERT_EQ(one.size(), four.size());
    if (std::memcmp(&one[90], &four[90], 4) == 0) // packed within the same minute
        EXPECT_EQ(one, four);
    ASSERT_EQ(run_tool({"unpack", path("four.uip"), path("back.bin")}).status, 0);
    EXPECT_EQ(read_file(path("back.bin")), read_file(src));
}

// An existing PACKAGE is replaced only with --force, so that swapped
// arguments destroy nothing; packing a file onto itself is asked for by
// name.
TEST_F(ToolTest, PackRefusesAnExistingPackageWithoutForce) {
    const Bytes old_content = text(5000);
    const std::string fw = write("fw.bin", old_content);
    const std::string src = write("s.bin", text(800));
    for (const auto &[from, to] : {std::make_pair(src, fw), std::make_pair(fw, src)}) {
        const Bytes before = read_file(to);
        expect_failure(run_tool({"pack", from, to}), 1,
                       "'" + to + "' exists; give --force to replace it");
        EXPECT_EQ(read_file(to), before);
    }
    ASSERT_EQ(run_tool({"pack", "--force", src, fw}).status, 0);
    EXPECT_EQ(QzIsQzcFile(fw.c_str()), 1);
}

TEST_F(ToolTest, PackFailuresSayWhyAndWriteNothing) {
    write("empty.txt", Bytes());
    write("old.uip", std::string("keep me"));
    ASSERT_EQ(mkdir(path("adir").c_str(), 0700), 0);
    std::string good = write("good.txt", std::string("content"));
    // A sparse file one byte over the largest content.
    std::string huge = path("huge.bin");
    int fd = open(huge.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 0x40000000), 0);
    close(fd);
    struct Case {
        std::string source;
        std::string package;
        std::string message;
    } cases[] = {
        {path("missing.txt"), path("p.uip"),
         "cannot open '" + path("missing.txt") + "': No such file or directory"},
        {path("adir"), path("p.uip"), "'" + path("adir") + "' is a directory"},
        {path("empty.txt"), path("old.uip"), "is empty; an empty file cannot be packed"},
        {huge, path("p.uip"), "is too large to pack (1073741824 bytes; at most 1073741823)"},
        {good, path("nowhere/p.uip"), "directory '" + path("nowhere") + "' does not exist"},
        {good, path("good.txt/p.uip"), "'" + path("good.txt") + "' is not a directory"},
        {good, path("adir"), "'" + path("adir") + "' is a directory"},
    };
    const std::vector<std::string> before = list_dir(dir());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        expect_failure(run_tool({"pack", c.source, c.package}), 1, c.message);
        EXPECT_EQ(list_dir(dir()), before);
        EXPECT_TRUE(list_dir(path("adir")).empty());
    }
    EXPECT_EQ(read_file(path("old.uip")), Bytes({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
}

TEST_F(ToolTest, UnpackFailuresSayWhyAndWriteNothing) {
    Bytes content = text(4000);
    Bytes good = craft({"data.txt", content});
    Bytes damaged = good;
    damaged[130] ^= 0x01;
    Bytes header_damaged = good;
    header_damaged[90] ^= 0x40;
    Bytes appended = good;
    appended.push_back(0);
    Bytes truncated(good.begin(), good.end() - 1);
    // The reader writes a long name up to its first zero byte ("x"), so the
    // name is usable and the missing directory is the reason.
    Recipe zero_named{std::string("x\0y", 3), content};
    zero_named.version = "UI.2";

    // Every case runs in work/, which holds an empty out/ and a directory
    // named like the stored name.
    struct Case {
        std::string name;
        Bytes package;
        std::vector<std::string> output;
        std::string message;
    } cases[] = {
        {"missing", {}, {"out/"}, "No such file or directory"},
        {"text", text(124), {"out/"}, "is not a UI package"},
        {"short", Bytes(good.begin(), good.begin() + 124), {"out/"}, "is damaged"},
        {"flipped", damaged, {"out/"}, "is damaged: its image checksum does not match"},
        {"time", header_damaged, {"out/"}, "is damaged: its image checksum does not match"},
        {"appended", appended, {"out/"}, "is damaged"},
        {"truncated", truncated, {"out/"}, "is damaged"},
        {"signed", with_signature(good, 20), {"out/"}, "is a signed package"},
        {"signed32", with_signature(good, 32), {"out/x"}, "is a signed package"},
        {"slash", craft({"a/b", content}), {}, "the stored name 'a/b' cannot be used"},
        {"slash_dir", craft({"a/b", content}), {"out/"}, "(it contains '/')"},
        {"dotdot", craft({"..", content}), {"out/"}, "stored name '..' cannot be used"},
        {"dir", good, {"out"}, "'out' is a directory; to unpack into it, write 'out/'"},
        {"name_is_dir", good, {}, "'data.txt' is a directory"},
        {"nowhere", good, {"nowhere/x"}, "directory 'nowhere' does not exist"},
        {"zero_in_name", craft(zero_named), {"nowhere/"}, "directory 'nowhere' does not exist"},
        {"not_dir", good, {"../text.uip/x"}, "'../text.uip' is not a directory"},
    };
    ASSERT_EQ(mkdir(path("work").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(path("work/out").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(path("work/data.txt").c_str(), 0700), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string package = path(c.name + ".uip");
        if (!c.package.empty())
            write_file(package, c.package);
        std::vector<std::string> args = {"unpack", package};
        args.insert(args.end(), c.output.begin(), c.output.end());
        expect_failure(run_tool(args, path("work")), 1, c.message);
        EXPECT_EQ(list_dir(path("work")), std::vector<std::string>({"data.txt", "out"}));
        EXPECT_TRUE(list_dir(path("work/out")).empty());
    }
}

TEST_F(ToolTest, UnusableStoredNameIsFineWithAnOutputFile) {
    Bytes content = text(700);
    write("slash.uip", craft({"a/b", content}));
    ToolRun r = run_tool({"unpack", path("slash.uip"), path("restored")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(path("restored")), content);
}

// ---- info ----------------------------------------------------------------

TEST_F(ToolTest, InfoDecodesEveryField) {
    Bytes content = text(10000);
    Recipe stored{"firmware.img", content, true};
    std::string package = write("stored.uip", craft(stored));
    ToolRun r = run_tool({"info", package});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "package:      '" + package + "', " +
                         std::to_string(96 + 21 + 12 + 10000 + 8) +
                         " bytes\n"
                         "format:       UI package, version UI.1\n"
                         "stored name:  'firmware.img'\n"
                         "content size: 10000 bytes\n"
                         "payload size: 10000 bytes\n"
                         "payload:      stored without compression\n"
                         "packed:       2024-03-05 14:30, Tuesday (packer's local time)\n"
                         "signature:    none\n"
                         "checksums:    image ok, payload ok, content ok\n");
    EXPECT_EQ(r.err, "");

    // A long name, a compressed payload, an attached signature, a name that
    // would drive a terminal, and a packing time that is no date.
    Recipe odd{std::string(30, 'z') + "\x1b[2J", content};
    odd.packing_time = 0xFFFFFFFF;
    Bytes signed_package = with_signature(craft(odd), 20);
    package = write("odd.uip", signed_package);
    r = run_tool({"info", package});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string &line : {
             std::string("version UI.2\n"),
             "stored name:  '" + std::string(30, 'z') + "\\x1B[2J'\n",
             std::string("content size: 10000 bytes\n"),
             std::string("payload:      compressed (zlib stream)\n"),
             std::string("packed:       0xFFFFFFFF (not a valid date)\n"),
             std::string(
                 "signature:    attached, 44 bytes, q 160 bits (give --key PUBKEY to check it)\n"),
             std::string("checksums:    image ok, payload ok, content ok\n"),
         })
        EXPECT_TRUE(contains(r.out, line)) << line << " in\n" << r.out;
}

// Names come out of --json as the bytes they are: UTF-8 as it stands,
// controls escaped, and bytes that are not UTF-8 also in hex; the packing
// time also as UTC and seconds, read in the time zone of the run.
TEST_F(ToolTest, InfoJsonKeepsNamesAndGivesMachineTimes) {
    struct Case {
        std::string name;
        const char *json_name; // as the parser gives it back
        const char *hex;       // stored_name_hex, nullptr when absent
    } cases[] = {
        {"caf\xC3\xA9.txt", "\"caf\xC3\xA9.txt\"", nullptr},
        {"\xE6\x97\xA5\xE6\x9C\xAC-" + std::string(30, 'x'),
         "\"\xE6\x97\xA5\xE6\x9C\xAC-xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\"", nullptr}, // UI.2
        {"a\tb\n\x1B\x7F\"q\\", "\"a\\tb\\n\\u001b\x7F\\\"q\\\\\"", nullptr},
        {"bad\xFF\xC3.bin", "\"bad\xEF\xBF\xBD\xEF\xBF\xBD.bin\"", "\"626164ffc32e62696e\""},
    };
    if (!uipack_test::json_parser_found())
        GTEST_SKIP() << "no python3 to parse JSON with";
    ToolOptions utc2;
    utc2.env = {"TZ=XST-2"}; // two hours east of UTC, no daylight saving
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string package = write("p.uip", craft({c.name, text(100)}));
        uipack_test::expect_json(run_tool({"info", "--json", package}, utc2), 0,
                                 {{"stored_name", c.json_name},
                                  {"stored_name_hex", c.hex ? c.hex : "(missing)"},
                                  {"package", "\"" + package + "\""},
                                  {"package_hex", "(missing)"},
                                  {"content_size", "100"},
                                  {"packed", "\"2024-03-05 14:30, Tuesday (packer's local time)\""},
                                  {"packed_local", "\"2024-03-05T14:30:00\""},
                                  {"packed_utc", "\"2024-03-05T12:30:00Z\""},
                                  {"packed_seconds", "1709641800"},
                                  {"checksums.content", "true"},
                                  {"signature", "null"},
                                  {"damage", "null"}});
    }

    // A packing time that is no date, a signature, and damage.
    Recipe odd{"odd.bin", text(3000)};
    odd.packing_time = 0xFFFFFFFF;
    Bytes damaged = with_signature(craft(odd), 20);
    damaged[200] ^= 0x80;
    uipack_test::expect_json(run_tool({"info", "--json", write("odd.uip", damaged)}), 1,
                             {{"packed", "\"0xFFFFFFFF (not a valid date)\""},
                              {"packed_local", "null"},
                              {"packed_utc", "null"},
                              {"packed_seconds", "null"},
                              {"content_size", "null"},
                              {"signature.size", "44"},
                              {"signature.verified", "null"},
                              {"checksums.image", "false"},
                              {"damage", "\"its image checksum does not match\""}});
}

TEST_F(ToolTest, InfoReportsDamageAndNonPackages) {
    Bytes good = craft({"data.txt", text(3000)});
    Bytes damaged = good;
    damaged[200] ^= 0x80;
    ToolRun r = run_tool({"info", write("damaged.uip", damaged)});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "checksums:    image FAILED\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "content size: unknown")) << r.out;
    EXPECT_TRUE(contains(r.err, "is damaged: its image checksum does not match")) << r.err;

    expect_failure(run_tool({"info", write("text.txt", text(500))}), 1, "is not a UI package");
    expect_failure(run_tool({"info", write("tiny", text(95))}), 1, "is not a UI package");
    expect_failure(run_tool({"info", path("missing")}), 1, "No such file or directory");
}

TEST_F(ToolTest, StoredPayloadThatLooksLikeAZlibStreamIsRestored) {
    // Stored content that is itself a zlib stream must be taken as stored
    // because the header says so: one stream inflates to another length, the
    // other to exactly the content size (and another content checksum).
    Bytes inner = text(20000);
    uLongf n = compressBound(uLong(inner.size()));
    Bytes other_length(n);
    ASSERT_EQ(compress(other_length.data(), &n, inner.data(), uLong(inner.size())), Z_OK);
    other_length.resize(n);
    Bytes inflated;
    const Bytes same_length = pkgtest::stream_as_long_as_its_content(&inflated);
    ASSERT_EQ(same_length.size(), inflated.size());
    for (const Bytes &stream : {other_length, same_length}) {
        std::string package = write("z.uip", craft({"inner.z", stream, true}));
        ToolRun info = run_tool({"info", package});
        EXPECT_EQ(info.status, 0) << info.err;
        EXPECT_TRUE(contains(info.out, "image ok, payload ok, content ok")) << info.out;
        ToolRun r = run_tool({"unpack", "--force", package, path("restored.z")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(path("restored.z")), stream);
    }
}

// A large file that is no package is told so from its header, without
// being loaded: natively the tool runs with less address space than the
// file's size (an emulator or a sanitizer runtime needs more for itself).
TEST_F(ToolTest, LargeFileThatIsNoPackageIsToldByItsHeader) {
    const std::string big = path("big.bin");
    const int fd = open(big.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "not a package", 13, 0), 13);
    ASSERT_EQ(ftruncate(fd, off_t(1536) << 20), 0); // sparse: takes no room
    close(fd);
    uipack_test::ToolOptions limited;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    if (std::string(UIPACK_EMULATOR).empty())
        limited.ulimit = "-v 1048576"; // 1 GiB
#endif
    ToolRun info = run_tool({"info", big}, limited);
    ToolRun unpack = run_tool({"unpack", big, path("out")}, limited);
    expect_failure(info, 1, "is not a UI package");
    expect_failure(unpack, 1, "is not a UI package");
    EXPECT_FALSE(exists(path("out")));
}

// ---- What the tool says at the edges ---------------------------------------

// The file-size limit stands in for a full disk: the tool ignores SIGXFSZ,
// so the write fails with EFBIG, the reason is given and nothing is left.
TEST_F(ToolTest, FailedWritesGiveTheSystemsReason) {
    Bytes random = pseudo_random(100000, 5); // far beyond 8 blocks of 512 bytes
    std::string big = write("big.bin", random);
    ASSERT_EQ(run_tool({"pack", big, path("big.uip")}).status, 0);
    ASSERT_EQ(mkdir(path("out").c_str(), 0700), 0);
    ToolOptions small;
    small.ulimit = "-f 8";
    const std::vector<std::string> before = list_dir(dir());
    expect_failure(run_tool({"pack", big, path("out/p.uip")}, small), 1,
                   "cannot write '" + path("out/p.uip") + "': File too large");
    expect_failure(run_tool({"unpack", path("big.uip"), path("out/")}, small), 1,
                   "cannot write '" + path("out/big.bin") + "': File too large");
    EXPECT_EQ(list_dir(dir()), before);
    EXPECT_TRUE(list_dir(path("out")).empty());

    const std::string too_long = path(std::string(256, 'n'));
    expect_failure(run_tool({"pack", big, too_long}), 1,
                   "cannot write '" + too_long + "': File name too long");
    expect_failure(run_tool({"unpack", path("big.uip"), too_long}), 1, "File name too long");
    // A file that reports no size is not empty.
    expect_failure(run_tool({"pack", "/proc/version", path("p.uip")}), 1,
                   "'/proc/version' reports no size");
    EXPECT_EQ(list_dir(dir()), before);
}

// A device node made here: "full" (1,7) answers every write with ENOSPC.
TEST_F(ToolTest, AFullDeviceSaysSo) {
    const std::string full = path("full");
    if (mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
        GTEST_SKIP() << "no privilege to make device nodes";
    int probe = open(full.c_str(), O_WRONLY);
    if (probe < 0)
        GTEST_SKIP() << "device nodes cannot be opened here";
    close(probe);
    std::string source = write("data.txt", text(1000));
    std::string package = write("data.uip", craft({"data.txt", text(1000)}));
    expect_failure(run_tool({"pack", source, full}), 1,
                   "cannot write '" + full + "': No space left on device");
    expect_failure(run_tool({"unpack", package, full}), 1,
                   "cannot write '" + full + "': No space left on device");
    struct stat st;
    ASSERT_EQ(lstat(full.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// Write protection is what an unprivileged user meets; as root the tool runs
// as nobody here.
TEST_F(ToolTest, WriteProtectionIsKept) {
    const bool root = geteuid() == 0;
    if (root && access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "no setpriv to run as nobody";
    const std::string u = path("u");
    ASSERT_EQ(mkdir(u.c_str(), 0755), 0);
    Bytes content = text(2000);
    const std::string source = u + "/a.txt", package = u + "/a.uip", locked = u + "/locked.txt",
                      open_file = u + "/open.txt";
    write_file(source, content);
    write_file(package, Bytes({'o', 'l', 'd'}));
    write_file(locked, Bytes({'o', 'l', 'd'}));
    write_file(open_file, Bytes({'o', 'l', 'd'}));
    ToolOptions nobody;
    nobody.unprivileged = true;
    if (root) {
        ASSERT_EQ(chmod(dir().c_str(), 0711), 0);
        for (const std::string &p : {u, source, package, locked, open_file})
            ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
        // Where nobody can reach it, wherever the build tree is.
        nobody.tool_dir = path("bin");
        const std::string why = uipack_test::tool_copy(nobody.tool_dir);
        if (!why.empty())
            GTEST_SKIP() << why;
    }
    ASSERT_EQ(chmod(package.c_str(), 0444), 0);
    ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
    expect_failure(run_tool({"pack", "--force", source, package}, nobody), 1,
                   "cannot write '" + package + "': Permission denied");
    EXPECT_EQ(read_file(package), Bytes({'o', 'l', 'd'}));
    ASSERT_EQ(chmod(package.c_str(), 0644), 0);
    ASSERT_EQ(run_tool({"pack", "--force", source, package}, nobody).status, 0);
    expect_failure(run_tool({"unpack", "-f", package, locked}, nobody), 1,
                   "cannot write '" + locked + "': Permission denied");
    EXPECT_EQ(read_file(locked), Bytes({'o', 'l', 'd'}));
    // A directory that takes no new file: a writable file in it is still
    // updated (in place), and a new one is refused with the reason.
    ASSERT_EQ(chmod(u.c_str(), 0555), 0);
    ToolRun r = run_tool({"unpack", "--force", package, open_file}, nobody);
    ToolRun fresh = run_tool({"unpack", package, u + "/new.txt"}, nobody);
    ASSERT_EQ(chmod(u.c_str(), 0755), 0);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(open_file), content);
    expect_failure(fresh, 1, "cannot create files in '" + u + "': Permission denied");
    EXPECT_EQ(list_dir(u), (std::vector<std::string>{"a.txt", "a.uip", "locked.txt", "open.txt"}));
}

TEST_F(ToolTest, UnpackKeepsAnExistingFileUnlessForced) {
    Bytes content = text(3000);
    std::string package = write("app.uip", craft({"app.sh", content}));
    ASSERT_EQ(mkdir(path("out").c_str(), 0700), 0);
    const Bytes old = {'o', 'l', 'd'};
    std::string app = write("out/app.sh", old);
    ASSERT_EQ(chmod(app.c_str(), 0755), 0);
    ASSERT_EQ(symlink("out/app.sh", path("current").c_str()), 0);
    struct Case {
        std::vector<std::string> args;
        std::string cwd, exists;
    } refused[] = {
        {{"unpack", package, path("out/")}, "", path("out/app.sh")},
        {{"unpack", package, app}, "", app},
        {{"unpack", package}, path("out"), "app.sh"},
        {{"unpack", package, "."}, path("out"), "./app.sh"},
        {{"unpack", package, path("current")}, "", path("current")},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.exists);
        expect_failure(run_tool(c.args, c.cwd), 1,
                       "'" + c.exists + "' already exists; use --force to replace it");
        EXPECT_EQ(read_file(app), old);
    }
    // Forced: replaced with its bits kept; through a link, the file it leads
    // to, and the link stays.
    for (const char *force : {"--force", "-f"}) {
        write_file(app, old);
        ToolRun r = run_tool({"unpack", force, package, path("out/")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(app), content);
        struct stat st;
        ASSERT_EQ(stat(app.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0755u);
    }
    write_file(app, old);
    ASSERT_EQ(run_tool({"unpack", "-f", package, path("current")}).status, 0);
    EXPECT_EQ(read_file(app), content);
    struct stat st;
    ASSERT_EQ(lstat(path("current").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(list_dir(path("out")), std::vector<std::string>{"app.sh"});

    // A link to a directory fails as the directory does; a dangling link is
    // left alone.
    ASSERT_EQ(symlink("out", path("outlink").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", path("dangling").c_str()), 0);
    expect_failure(run_tool({"unpack", "-f", package, path("outlink")}), 1,
                   "'" + path("outlink") + "' is a directory");
    expect_failure(run_tool({"unpack", "-f", package, path("dangling")}), 1,
                   "'" + path("dangling") + "' is a symbolic link to a file that does not exist");
    ASSERT_EQ(lstat(path("outlink").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(lstat(path("dangling").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(list_dir(path("out")), std::vector<std::string>{"app.sh"});
}

// A package whose header names ".bashrc-notes" while its entry record gives
// the 7 bytes of ".bashrc" is damaged: it overwrites nothing, with --force or
// without, and info says why instead of showing a name.
TEST_F(ToolTest, NamesThatDisagreeOverwriteNothing) {
    Recipe recipe{".bashrc", text(200)};
    Bytes plain = pkgtest::unscrambled(craft(recipe));
    std::memcpy(&plain[56], ".bashrc-notes", 13);
    const std::string package = write("notes.uip", pkgtest::resealed(plain));
    ASSERT_EQ(mkdir(path("home").c_str(), 0700), 0);
    const std::string bashrc = write("home/.bashrc", text(50));
    const std::string damage =
        "is damaged: the name in its header and the name length in its entry record disagree";
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"unpack", package, path("home/")},
          std::vector<std::string>{"unpack", "--force", package, path("home/")}})
        expect_failure(run_tool(args), 1, damage);
    EXPECT_EQ(run_tool({"unpack", package}, path("home")).status, 1);
    EXPECT_EQ(read_file(bashrc), text(50));
    EXPECT_EQ(list_dir(path("home")), std::vector<std::string>{".bashrc"});
    const ToolRun r = run_tool({"info", package});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, damage)) << r.err;
    EXPECT_TRUE(contains(r.out, "stored name:  '.bashrc-notes' (not taken")) << r.out;
}

// Unpacking where the file system has no room for the content says so, with
// the room needed, rather than a stale errno. The small file system is a
// tmpfs in a mount namespace of the tool's own.
TEST_F(ToolTest, NoRoomSaysHowMuchIsNeeded) {
    if (access("/usr/bin/unshare", X_OK) != 0)
        GTEST_SKIP() << "no unshare to make a small file system";
    const std::string package = write("big.uip", craft({"big.bin", Bytes(4 << 20, 0)}));
    const std::string small = path("small");
    ASSERT_EQ(mkdir(small.c_str(), 0700), 0);
    ToolOptions o;
    o.wrapper = uipack_test::in_small_tmpfs(small, "1m", "exec \"$@\"");
    const ToolRun r = run_tool({"unpack", package, small + "/"}, o);
    if (r.status == 77)
        GTEST_SKIP() << "no tmpfs can be mounted here (needs CAP_SYS_ADMIN)";
    expect_failure(
        r, 1, "no room for '" + small + "/big.bin' on its file system: it needs 4194304 bytes");
    EXPECT_FALSE(contains(r.err, "No such file")) << r.err;
}

// Standard output and a fifo are written to as they are, without --force
// and without any file appearing beside them.
TEST_F(ToolTest, UnpacksIntoStandardOutputAndFifos) {
    Bytes content = pseudo_random(300000, 9); // more than a pipe holds
    std::string package = write("data.uip", craft({"data.bin", content, true}));
    ToolRun r = run_tool({"unpack", package, "/dev/stdout"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Bytes(r.out.begin(), r.out.end()), content);

    const std::string fifo = path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    expect_failure(run_tool({"unpack", package, fifo}), 1, "nobody reads the fifo '" + fifo + "'");
    uipack_test::FifoDrain drain(fifo);
    r = run_tool({"unpack", package, fifo});
    const Bytes got = drain.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(got, content);
    EXPECT_EQ(list_dir(dir()), (std::vector<std::string>{"data.uip", "fifo"}));
}

// A package that changes while it is written into a fifo: the fifo gets
// only checked bytes, and the message says it may hold part of the content
// rather than that nothing was written. The same package, now damaged,
// leaves a regular output as it was, and the message says so.
TEST_F(ToolTest, APackageChangingUnderAFifoIsToldTruthfully) {
    const Bytes content = pseudo_random(pkgtest::kChangingSize, 10);
    const std::string package = write("data.uip", craft({"data.bin", content, true}));
    const std::string fifo = path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ToolRun r;
    const Bytes got = pkgtest::read_while_it_changes(package, fifo, pkgtest::kChangedAt, [&] {
        r = run_tool({"unpack", package, fifo});
    });
    EXPECT_LT(got.size(), size_t(pkgtest::kChangedAt));
    EXPECT_TRUE(std::equal(got.begin(), got.end(), content.begin()));
    expect_failure(r, 1,
                   "'" + package + "' changed while it was being read; '" + fifo +
                       "' may have got the first part of the content, every byte of it checked");
    EXPECT_FALSE(contains(r.err, "nothing was written"));
    write_file(path("out"), Bytes{'o', 'l', 'd'});
    expect_failure(run_tool({"unpack", "--force", package, path("out")}), 1, "is damaged");
    EXPECT_EQ(read_file(path("out")), (Bytes{'o', 'l', 'd'}));
}

// An output that is the package itself, written in place (here through
// another process's descriptor), is refused and the package kept.
TEST_F(ToolTest, UnpackingAPackageOntoItselfIsRefused) {
    const std::string package =
        write("data.uip", craft({"data.bin", pseudo_random(1000, 3), true}));
    const Bytes before = read_file(package);
    uipack_test::HeldByChild held(package);
    ASSERT_FALSE(held.link().empty());
    expect_failure(run_tool({"unpack", "--force", package, held.link()}), 1,
                   "'" + held.link() + "' is the package '" + package + "' itself");
    EXPECT_EQ(read_file(package), before);
    // Packing onto the source through such a link is refused the same way.
    const std::string source = write("source.bin", pseudo_random(1000, 4));
    uipack_test::HeldByChild held_source(source);
    ASSERT_FALSE(held_source.link().empty());
    expect_failure(run_tool({"pack", "--force", source, held_source.link()}), 1,
                   "'" + held_source.link() + "' is the source '" + source + "' itself");
    EXPECT_EQ(read_file(source), pseudo_random(1000, 4));
}

// The library cannot hold the content: that is memory, not damage. (The run
// may also succeed where the reader needs little memory.)
TEST_F(ToolTest, MemoryRunningShortIsNotDamage) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizers reserve more address space than the limit";
#endif
    if (std::string(UIPACK_EMULATOR).size() > 0)
        GTEST_SKIP() << "the emulator reserves more address space than the limit";
    // Stored content, so that a reader that holds the package holds it all.
    const Bytes content(64u << 20, 'z');
    std::string package = write("zeros.uip", craft({"zeros.bin", content, true}));
    ToolOptions tight;
    tight.ulimit = "-v 40000"; // KiB: room for the tool, not for the package
    ToolRun r = run_tool({"unpack", package, path("zeros.bin")}, tight);
    if (r.status == 0) {
        EXPECT_EQ(read_file(path("zeros.bin")).size(), content.size());
    } else {
        expect_failure(r, 1, "not enough memory");
        EXPECT_FALSE(contains(r.err, "damaged")) << r.err;
        EXPECT_FALSE(exists(path("zeros.bin")));
    }
}

// Names that are valid UTF-8 show as they are in a UTF-8 locale; control
// characters (C1 too) and invalid sequences stay escaped in every locale.
TEST_F(ToolTest, NamesPrintAsUtf8InAUtf8Locale) {
    // r, e-acute, ESC, C1 CSI, an overlong '/', a surrogate; the real '/'
    // makes the name unusable, so that the message shows it.
    const std::string name = "r\xC3\xA9\x1B\xC2\x9B\xC0\xAF\xED\xA0\x80/x";
    std::string package = write("name.uip", craft({name, text(100)}));
    const std::string escaped = "\\x1B\\xC2\\x9B\\xC0\\xAF\\xED\\xA0\\x80/x'";
    ToolOptions c;
    c.env = {"LC_ALL=C"};
    expect_failure(run_tool({"unpack", package}, c), 1,
                   "stored name 'r\\xC3\\xA9" + escaped + " cannot be used");
    if (setlocale(LC_CTYPE, "C.UTF-8") == nullptr)
        GTEST_SKIP() << "no C.UTF-8 locale";
    setlocale(LC_CTYPE, "C");
    ToolOptions utf8;
    utf8.env = {"LC_ALL=C.UTF-8"};
    expect_failure(run_tool({"unpack", package}, utf8), 1,
                   "stored name 'r\xC3\xA9" + escaped + " cannot be used");
}

} // namespace
