// uipack with a package on standard input, through real pipes: cat, curl
// from a local HTTP server, a server that drops the connection part way.
// Every way the stream goes wrong leaves the directory as it was.
#include "signature/sign_keys.h"
#include "tools/tool_run.h"

#include <uipack/package.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace {

using uipack_test::Bytes;
using uipack_test::contains;
using uipack_test::list_dir;
using uipack_test::pseudo_random;
using uipack_test::read_file;
using uipack_test::run_tool;
using uipack_test::ToolOptions;
using uipack_test::ToolRun;

using Names = std::vector<std::string>;

class ToolStream : public uipack_test::TempDir {
  protected:
    void SetUp() override {
        if (std::string(UIPACK_TOOL_PATH).empty())
            GTEST_SKIP() << "the uipack tool is not built";
        TempDir::SetUp();
        key_ = signtest::key_files()[0];
        mkdir(path("src").c_str(), 0700);
        mkdir(path("out").c_str(), 0700);
        Bytes text;
        for (int i = 0; text.size() < 1500000; ++i) {
            const std::string line = "update line " + std::to_string(i) + "\n";
            text.insert(text.end(), line.begin(), line.end());
        }
        text_ = text;
        noise_ = pseudo_random(1200000, 3);
        const std::string t = write("src/a-long-file-name-for-the-update.txt", text_);
        const std::string n = write("src/noise.bin", noise_);
        plain_ = path("src/plain.uip");
        signed_ = path("src/signed.uip");
        ASSERT_EQ(QzCompress(t.c_str(), plain_.c_str()), 1);
        ASSERT_EQ(QzCompressEX(n.c_str(), signed_.c_str(), key_.private_key.c_str()), 1);
    }

    // The tool run as `FEED | uipack ARGS` in the directory out, where FEED
    // is a shell command that may name the file "$0".
    ToolRun piped(const std::string &feed, const std::string &file,
                  const std::vector<std::string> &args, ToolOptions o = ToolOptions()) {
        o.cwd = path("out");
        o.wrapper = {"sh", "-c", feed + " | \"$@\"", file};
        return run_tool(args, o);
    }
    ToolRun cat(const std::string &file, const std::vector<std::string> &args) {
        return piped("cat \"$0\"", file, args);
    }

    signtest::KeyFiles key_;
    Bytes text_, noise_;
    std::string plain_, signed_;
};

TEST_F(ToolStream, UnpacksSignedAndUnsignedPackagesThroughCat) {
    ToolRun r = cat(plain_, {"unpack", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(path("out/a-long-file-name-for-the-update.txt")), text_);
    r = cat(signed_, {"unpack", "-", "n/", "--key", key_.public_key});
    EXPECT_EQ(r.status, 1); // no directory n
    ASSERT_EQ(mkdir(path("out/n").c_str(), 0700), 0);
    r = cat(signed_, {"unpack", "-", "n/", "--key", key_.public_key});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(path("out/n/noise.bin")), noise_);
    // An existing output only with --force; nothing else appears.
    r = cat(signed_, {"unpack", "-", "n/", "--key", key_.public_key});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "already exists; use --force")) << r.err;
    r = cat(signed_, {"unpack", "-", "n/noise.bin", "--force", "--key", key_.public_key});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(list_dir(path("out")), (Names{"a-long-file-name-for-the-update.txt", "n"}));
    EXPECT_EQ(list_dir(path("out/n")), Names{"noise.bin"});
}

// Python's http.server on 127.0.0.1 and curl, as a device fetches an update;
// then a server that closes the connection half way.
TEST_F(ToolStream, UnpacksFromALocalHttpServerAndRefusesADroppedTransfer) {
    if (system("command -v curl >/dev/null 2>&1 && command -v python3 >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs curl and python3 for a local HTTP server";
    const std::string server = std::string(UIPACK_SOURCE_DIR) + "/tests/tools/http_server.py";
    auto serve = [&](int requests, bool part, int *port) {
        FILE *p = popen(("python3 '" + server + "' '" + path("src") + "' " +
                         std::to_string(requests) + (part ? " --part" : ""))
                            .c_str(),
                        "r");
        char line[32] = {0};
        *port = p && fgets(line, sizeof line, p) ? atoi(line) : 0;
        return p;
    };
    auto url = [](int port, const char *file) {
        return "http://127.0.0.1:" + std::to_string(port) + "/" + file;
    };
    const std::string curl = "curl -fsS \"$0\"";
    int port = 0;
    FILE *whole = serve(2, false, &port);
    ASSERT_NE(port, 0);
    ToolRun r = piped(curl, url(port, "plain.uip"), {"unpack", "-", "plain.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = piped(curl, url(port, "signed.uip"), {"unpack", "-", "--key", key_.public_key});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(pclose(whole), 0);
    EXPECT_EQ(read_file(path("out/plain.txt")), text_);
    EXPECT_EQ(read_file(path("out/noise.bin")), noise_);

    FILE *part = serve(1, true, &port);
    ASSERT_NE(port, 0);
    r = piped(curl, url(port, "signed.uip"), {"unpack", "-", "cut.bin", "--key", key_.public_key});
    EXPECT_EQ(pclose(part), 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "standard input ended before the end of the package")) << r.err;
    EXPECT_EQ(list_dir(path("out")), (Names{"noise.bin", "plain.txt"}));
}

// Trailing bytes, a changed byte in each region, and a key that does not
// fit the package: exit 1 with the reason, an existing output untouched and
// no file beside it.
TEST_F(ToolStream, EveryBrokenStreamLeavesNothingBehind) {
    const Bytes plain = read_file(plain_), sig = read_file(signed_);
    const uint64_t name = 38, region = 96 + 2 + name; // "UI.2": long name, entry record
    const uint64_t sig_trailer = sig.size() - key_.trailer - 8;
    // dd changes one byte in place as the stream passes: FEED is cat with
    // the byte at OFFSET XOR-ed in a copy.
    struct Case {
        const char *what;
        bool is_signed;
        long offset; // -1: none changed
        const char *append;
        bool key;
        const char *message;
    } cases[] = {
        {"trailing byte", false, -1, "x", false, "goes on after the package"},
        {"bytes after the signature", true, -1, "more", true, "goes on after the package"},
        {"header", false, 90, "", false, "is damaged"},
        {"banner", false, 3, "", false, "does not hold a UI package"},
        {"long name", false, 100, "", false, "is damaged"},
        {"entry record", false, long(region + 15), "", false, "is damaged"},
        {"payload", false, long(plain.size() / 2), "", false, "is damaged"},
        {"trailer", false, long(plain.size() - 2), "", false, "is damaged"},
        {"signed payload", true, long(sig.size() / 2), "", true, "is damaged"},
        {"signed image size", true, long(sig_trailer), "", true, "does not verify"},
        {"signature", true, long(sig.size() - 20), "", true, "does not verify"},
        {"unsigned given --key", false, -1, "", true, "carries no signature, but --key"},
        {"signed given no key", true, -1, "", false, "is signed; give --key"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes = c.is_signed ? sig : plain;
        if (c.offset >= 0)
            bytes[size_t(c.offset)] ^= 0x04;
        bytes.insert(bytes.end(), c.append, c.append + strlen(c.append));
        const std::string feed = write("feed.uip", bytes);
        write("out/existing", "old");
        std::vector<std::string> args = {"unpack", "-", "existing", "--force"};
        if (c.key)
            args.insert(args.end(), {"--key", key_.public_key});
        const ToolRun r = cat(feed, args);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        EXPECT_TRUE(contains(r.err, "nothing was written")) << r.err;
        EXPECT_EQ(read_file(path("out/existing")), Bytes({'o', 'l', 'd'}));
        EXPECT_EQ(list_dir(path("out")), Names{"existing"});
    }
}

TEST_F(ToolStream, DashOnEveryCommandThatTakesIt) {
    ToolRun r = cat(signed_, {"verify", "-", "--key", key_.public_key});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "standard input: signature valid with '" + key_.public_key))
        << r.out;
    EXPECT_TRUE(contains(r.out, "(" + std::to_string(key_.trailer) + "-byte trailer, " +
                                    std::to_string(read_file(signed_).size() - key_.trailer) +
                                    " bytes signed)\n"))
        << r.out;
    r = cat(plain_, {"verify", "-", "--key", key_.public_key});
    EXPECT_EQ(r.status, 1);

    r = cat(signed_, {"info", "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "stored name:  'noise.bin'")) << r.out;
    EXPECT_TRUE(contains(r.out, "signature:    attached, " + std::to_string(key_.trailer)))
        << r.out;
    EXPECT_TRUE(contains(r.out, "checksums:    image ok, payload ok, content ok")) << r.out;
    r = piped("head -c 5000 \"$0\"", plain_, {"info", "-"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "ended before the end of the package")) << r.err;
    r = cat(signed_, {"info", "-", "--key", key_.public_key});
    EXPECT_EQ(r.status, 2);
    // A stream is read once: its signature is checked with one key.
    const std::string other = signtest::key_files()[1].public_key;
    for (const char *command : {"verify", "unpack"}) {
        r = cat(signed_, {command, "-", "--key", key_.public_key, "--key", other});
        EXPECT_EQ(r.status, 2) << command;
        EXPECT_TRUE(contains(r.err, "with one key")) << r.err;
    }

    r = cat(path("src/noise.bin"), {"crc32", "-"});
    char expected[16];
    snprintf(expected, sizeof expected, "%08lx", crc32(0, noise_.data(), uInt(noise_.size())));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(expected) + "  -\n");

    r = run_tool({"unpack", plain_, "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Bytes(r.out.begin(), r.out.end()), text_);
    EXPECT_EQ(list_dir(path("out")), Names{});
}

// A stream's content cannot go to an output written directly: refused with
// exit 2 and what to do instead, before anything is read or written.
TEST_F(ToolStream, RefusesOutputsWrittenDirectly) {
    ASSERT_EQ(mkfifo(path("out/fifo").c_str(), 0600), 0);
    for (const char *output : {"-", "/dev/stdout", "/dev/null", "fifo"}) {
        SCOPED_TRACE(output);
        const ToolRun r = cat(plain_, {"unpack", "-", output});
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(contains(r.err, "the stream cannot be read twice")) << r.err;
        EXPECT_TRUE(contains(r.err, "save the package to a file first")) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(list_dir(path("out")), Names{"fifo"});
}

// The output's file system has room for the content but not for the
// package beside it: a tmpfs in a mount namespace of the tool's own.
TEST_F(ToolStream, NeedsRoomForTheContentOnly) {
    if (access("/usr/bin/unshare", X_OK) != 0)
        GTEST_SKIP() << "no unshare to make a small file system";
    const std::string small = path("small");
    ASSERT_EQ(mkdir(small.c_str(), 0700), 0);
    // noise.bin is stored: content and package are each about 1.2 MB.
    ToolOptions o;
    o.wrapper =
        uipack_test::in_small_tmpfs(small, "2m",
                                    "pkg=$1; src=$2; shift 2; cat \"$pkg\" | \"$@\" || exit $?; "
                                    "cmp -s \"$0/noise.bin\" \"$src\" || exit 66; "
                                    "cp \"$pkg\" \"$0/copy\" 2>/dev/null && exit 65; exit 0",
                                    {signed_, path("src/noise.bin")});
    const ToolRun r = run_tool({"unpack", "-", small + "/", "--key", key_.public_key}, o);
    if (r.status == 77)
        GTEST_SKIP() << "no tmpfs can be mounted here (needs CAP_SYS_ADMIN)";
    EXPECT_EQ(r.status, 0) << r.err; // 66: wrong content, 65: room for both after all
}

// Progress shows on a terminal once the work takes more than a second, and
// is cleared at the end; without a terminal it shows only when asked.
TEST_F(ToolStream, ProgressOnATerminalOnly) {
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        GTEST_SKIP() << "no pseudo-terminal";
    // The stream pauses after its first MiB, so the work takes over a second.
    const std::string slow = "{ head -c 1100000 \"$0\"; sleep 1.5; tail -c +1100001 \"$0\"; }";
    ToolOptions o;
    o.stderr_fd = slave;
    const ToolRun r = piped(slow, signed_, {"unpack", "-", "--key", key_.public_key}, o);
    close(slave);
    std::string shown;
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;)
        shown.append(buf, size_t(n));
    close(master);
    EXPECT_EQ(r.status, 0) << shown;
    EXPECT_TRUE(contains(shown, " of 1.1 MiB (")) << shown;
    EXPECT_TRUE(contains(shown, "/s")) << shown;
    EXPECT_EQ(shown.substr(shown.size() < 4 ? 0 : shown.size() - 4), "\r\033[K") << shown;

    ToolRun quiet = piped(slow, signed_, {"unpack", "-", "again.bin", "--key", key_.public_key});
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
    ToolRun forced =
        cat(signed_, {"unpack", "-", "forced.bin", "--progress", "--key", key_.public_key});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_TRUE(contains(forced.err, "(100%)")) << forced.err;
}

// --progress shows the count on every command that has one, ending at the
// total and cleared; --no-progress and no terminal show nothing.
TEST_F(ToolStream, EveryLongCommandShowsProgressWhenAsked) {
    const signtest::KeyFiles other = signtest::key_files()[1];
    const std::string copy = write("out/copy.bin", noise_);
    const std::vector<std::vector<std::string>> commands = {
        {"pack", path("src/noise.bin"), path("out/packed.uip")},
        {"unpack", signed_, path("out/n.bin"), "--key", key_.public_key},
        {"sign", copy, "--key", key_.private_key},
        {"verify", copy, "--key", key_.public_key},
        {"resign", copy, "--key", other.private_key, "--old-key", key_.public_key},
    };
    for (const std::vector<std::string> &c : commands) {
        SCOPED_TRACE(c[0]);
        std::vector<std::string> args = c;
        args.push_back("--progress");
        const ToolRun r = run_tool(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(contains(r.err, "(100%)")) << r.err;
        EXPECT_TRUE(r.err.size() >= 4 && r.err.compare(r.err.size() - 4, 4, "\r\033[K") == 0)
            << r.err;
    }
    const ToolRun quiet = run_tool({"verify", copy, "--key", other.public_key});
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(
        run_tool({"verify", copy, "--key", other.public_key, "--progress", "--no-progress"}).status,
        2);
}

} // namespace
