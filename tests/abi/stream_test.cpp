// A host program that restores packages from a pipe through the shared
// object, as an update daemon fed by the network would: every way the
// stream can go wrong gives its own result and leaves the output directory
// as it was.
#include "common/tempdir.h"
#include "signature/sign_keys.h"

#include <uipack/package.h>
#include <uipack/stream.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

namespace {

using uipack_test::Bytes;
using uipack_test::list_dir;
using uipack_test::pseudo_random;
using uipack_test::read_file;

// What the progress callback saw: the number of calls, the last values, and whether done ever went
// backwards. Equal values in a row still count as monotone.
struct Told {
    uint64_t calls = 0, last_done = 0, last_total = 0;
    bool monotone = true;
};

// The callback handed to the library; context must point to a Told that outlives the call.
void tell(uint64_t done, uint64_t total, void *context) {
    Told *t = static_cast<Told *>(context);
    // Compares with the previous value, so it has to come before last_done is overwritten.
    t->monotone &= done >= t->last_done;
    ++t->calls;
    t->last_done = done;
    t->last_total = total;
}

// Fixture with two packages ready in the temporary directory: text.uip, unsigned, and noise.uip,
// signed with key_. The tests change copies of their bytes and feed them through unpack().
class StreamHost : public uipack_test::TempDir {
  protected:
    void SetUp() override {
        TempDir::SetUp();
        // When the library stops reading early, unpack() closes the read end while the writer may
        // still be writing. The default action of SIGPIPE would end the whole test program;
        // ignored, the write fails with EPIPE and the thread ends its loop.
        signal(SIGPIPE, SIG_IGN);
        mkdir(path("out").c_str(), 0700);
        key_ = signtest::key_files()[0];
        // Compressible text and incompressible bytes: the inflated and the
        // stored route, each over several read pieces.
        Bytes text;
        for (int i = 0; text.size() < 3000000; ++i) {
            const std::string line = "line " + std::to_string(i) + " of the update\n";
            text.insert(text.end(), line.begin(), line.end());
        }
        text_ = text;
        noise_ = pseudo_random(2500000, 7);
        // The name is stored in the package, and the failure table counts its 27 characters in
        // byte offsets; a new name here needs new offsets there.
        const std::string t = write("update-with-a-long-name.txt", text_);
        const std::string n = write("noise.bin", noise_);
        ASSERT_EQ(QzCompress(t.c_str(), path("text.uip").c_str()), 1);
        ASSERT_EQ(QzCompressEX(n.c_str(), path("noise.uip").c_str(), key_.private_key.c_str()), 1);
    }

    // Runs QzUnpackStream on the read end of a pipe into which a thread
    // writes bytes and then closes its end.
    int32_t unpack(const Bytes &bytes, const std::string &output, const char *key,
                   uint32_t flags = 0, Told *told = nullptr, std::string *target = nullptr) {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        // A pipe holds only a limited amount, so writing a package of this size on the same thread
        // would block before the reader starts.
        std::thread writer([&] {
            // A write to a pipe may take fewer bytes than asked for; at moves on by what was
            // really taken.
            for (size_t at = 0; at < bytes.size();) {
                const ssize_t n = ::write(fds[1], bytes.data() + at, bytes.size() - at);
                if (n <= 0)
                    break; // the reader stopped early: EPIPE
                at += size_t(n);
            }
            // Closing the write end is what tells the reader that the stream is over.
            close(fds[1]);
        });
        char written[512];
        const int32_t rc = QzUnpackStream(fds[0], output.c_str(), key, flags, written,
                                          sizeof written, told ? tell : nullptr, told);
        // Has to come before the join: after an early stop the writer may hang in a write to a
        // full pipe, and only closing the read end wakes it.
        close(fds[0]);
        writer.join();
        if (target)
            *target = written;
        return rc;
    }

    // The closing slash makes the library use the name stored in the package.
    std::string out() const { return path("out") + "/"; }
    signtest::KeyFiles key_;
    Bytes text_, noise_;
};

TEST_F(StreamHost, RestoresSignedAndUnsignedPackagesWithProgress) {
    Told told;
    std::string target;
    ASSERT_EQ(unpack(read_file(path("text.uip")), out(), nullptr, 0, &told, &target), 1);
    EXPECT_EQ(read_file(out() + "update-with-a-long-name.txt"), text_);
    EXPECT_EQ(target, out() + "update-with-a-long-name.txt");
    EXPECT_TRUE(told.monotone);
    EXPECT_GE(told.calls, 1u);
    EXPECT_EQ(told.last_done, read_file(path("text.uip")).size());
    EXPECT_EQ(told.last_total, told.last_done);

    Told signed_told;
    const Bytes noise = read_file(path("noise.uip"));
    // A full path as output replaces the stored name noise.bin.
    ASSERT_EQ(unpack(noise, out() + "n.bin", key_.public_key.c_str(), 0, &signed_told), 1);
    EXPECT_EQ(read_file(out() + "n.bin"), noise_);
    // The content is 2500000 random bytes, more than 2 MiB (2097152), so one call per MiB gives at
    // least two.
    EXPECT_GE(signed_told.calls, 2u); // about once per MiB
    EXPECT_EQ(signed_told.last_done, noise.size());
    EXPECT_EQ(signed_told.last_total, noise.size());
    EXPECT_EQ(list_dir(path("out")),
              (std::vector<std::string>{"n.bin", "update-with-a-long-name.txt"}));
}

// Each failure leaves an existing output as it was and no file beside it.
TEST_F(StreamHost, EveryFailureHasItsResultAndLeavesNothing) {
    const Bytes text = read_file(path("text.uip")), noise = read_file(path("noise.uip"));
    const std::string pub = key_.public_key;
    auto cut = [](const Bytes &b, size_t n) { return Bytes(b.begin(), b.begin() + long(n)); };
    auto plus = [](Bytes b, const std::string &more) {
        b.insert(b.end(), more.begin(), more.end());
        return b;
    };
    // Takes the bytes by value, so each case damages its own copy by one bit and the good package
    // stays whole.
    auto flip = [](Bytes b, size_t at) {
        b[at] ^= 0x20;
        return b;
    };
    // An unsigned package ends in 8 bytes that follow the payload; in a signed one the signature
    // comes after them, so its length is taken off too.
    const size_t text_trailer = text.size() - 8, noise_trailer = noise.size() - key_.trailer - 8;
    // The offsets in the table follow the layout of text.uip: 96 bytes of header, 2 more, then the
    // 27 characters of the name. The entry record therefore starts at 96 + 2 + 27 = 125, and a cut
    // at 140 falls inside it.
    struct Case {
        const char *what;
        Bytes bytes;
        bool keyed;
        int32_t result;
    } cases[] = {
        {"empty stream", {}, false, QZ_STREAM_ENDED_EARLY},
        {"closed in the header", cut(text, 60), false, QZ_STREAM_ENDED_EARLY},
        {"closed in the entry record", cut(text, 140), false, QZ_STREAM_ENDED_EARLY},
        {"closed in the payload", cut(text, text.size() / 2), false, QZ_STREAM_ENDED_EARLY},
        {"closed in the trailer", cut(text, text.size() - 3), false, QZ_STREAM_ENDED_EARLY},
        {"closed in the signature", cut(noise, noise.size() - 10), true, QZ_STREAM_ENDED_EARLY},
        {"trailing byte", plus(text, "x"), false, QZ_STREAM_TRAILING_BYTES},
        {"bytes after the signature", plus(noise, "more"), true, QZ_STREAM_TRAILING_BYTES},
        {"a second package after it", plus(text, std::string(text.begin(), text.end())), false,
         QZ_STREAM_TRAILING_BYTES},
        {"no package", Bytes(4000, 'a'), false, QZ_STREAM_NOT_PACKAGE},
        {"banner byte", flip(text, 10), false, QZ_STREAM_NOT_PACKAGE},
        {"packing time", flip(text, 91), false, QZ_STREAM_DAMAGED},
        {"long name", flip(text, 100), false, QZ_STREAM_DAMAGED},
        {"entry magic", flip(text, 96 + 2 + 27 + 1), false, QZ_STREAM_DAMAGED},
        {"entry checksum", flip(text, 96 + 2 + 27 + 7), false, QZ_STREAM_DAMAGED},
        {"payload", flip(text, text.size() / 2), false, QZ_STREAM_DAMAGED},
        {"image checksum", flip(text, text_trailer + 5), false, QZ_STREAM_DAMAGED},
        {"signed payload", flip(noise, noise.size() / 3), true, QZ_STREAM_DAMAGED},
        {"signed packing time", flip(noise, 91), true, QZ_STREAM_DAMAGED},
        {"image size (signed)", flip(noise, noise_trailer + 1), true, 0},
        {"signature R", flip(noise, noise.size() - 30), true, 0},
        {"signature length", flip(noise, noise.size() - 4), true, 0},
        {"unsigned given a key", text, true, QZ_STREAM_NOT_SIGNED},
        {"signed given no key", noise, false, QZ_STREAM_SIGNED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The existing output is kept, and nothing else appears.
        const std::string existing = write("out/n.bin", "old content");
        // keyed decides whether a public key is passed, which is how the same good package can
        // fail as not signed or as signed.
        EXPECT_EQ(unpack(c.bytes, existing, c.keyed ? pub.c_str() : nullptr), c.result);
        EXPECT_EQ(read_file(existing),
                  Bytes({'o', 'l', 'd', ' ', 'c', 'o', 'n', 't', 'e', 'n', 't'}));
        EXPECT_EQ(list_dir(path("out")), std::vector<std::string>{"n.bin"});
    }
}

TEST_F(StreamHost, OutputsThatCannotTakeAStream) {
    const Bytes text = read_file(path("text.uip"));
    // A fifo would get content before the stream is checked.
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    // Nothing reads from this fifo, so a plain blocking open for writing would wait for good; the
    // refusal has to come first.
    EXPECT_EQ(unpack(text, path("fifo"), nullptr), QZ_STREAM_DIRECT_OUTPUT);
    EXPECT_EQ(unpack(text, "/dev/null", nullptr), QZ_STREAM_DIRECT_OUTPUT);
    // Kept when asked, replaced otherwise.
    const std::string existing = write("out/update-with-a-long-name.txt", "old");
    std::string target;
    // The target name is reported even though the file is kept, so the caller can say which file
    // was in the way.
    EXPECT_EQ(unpack(text, out(), nullptr, QZ_STREAM_KEEP_EXISTING, nullptr, &target),
              QZ_STREAM_EXISTS);
    EXPECT_EQ(target, existing);
    EXPECT_EQ(read_file(existing), Bytes({'o', 'l', 'd'}));
    EXPECT_EQ(unpack(text, out(), nullptr), 1);
    EXPECT_EQ(read_file(existing), text_);
    // Arguments.
    EXPECT_EQ(QzUnpackStream(-1, out().c_str(), nullptr, 0, nullptr, 0, nullptr, nullptr), -1);
    // Descriptor 0 is standard input, so this call and the next must be refused before anything is
    // read from it.
    EXPECT_EQ(QzUnpackStream(0, nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr), -1);
    EXPECT_EQ(QzUnpackStream(0, out().c_str(), nullptr, 2, nullptr, 0, nullptr, nullptr), -1);
    EXPECT_EQ(unpack(text, out(), path("missing.dat").c_str()), -3);
}

TEST_F(StreamHost, VerifiesAStreamAndTellsProgressOfFileWork) {
    const Bytes noise = read_file(path("noise.uip"));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::thread writer([&] {
        // One write returns the full count only if the reader drains the pipe to the end, so this
        // also checks that the whole stream is consumed.
        EXPECT_EQ(::write(fds[1], noise.data(), noise.size()), ssize_t(noise.size()));
        close(fds[1]);
    });
    int32_t size = 0;
    uint64_t signed_bytes = 0;
    Told told;
    EXPECT_EQ(QzVerifyStream(fds[0], key_.public_key.c_str(), &size, &signed_bytes, tell, &told),
              1);
    writer.join();
    close(fds[0]);
    EXPECT_EQ(uint32_t(size), key_.trailer);
    EXPECT_EQ(signed_bytes, noise.size() - key_.trailer);
    // Progress over a stream counts the signature too, while the file functions below end at
    // signed_bytes, which leaves it out.
    EXPECT_EQ(told.last_done, noise.size());

    // The file functions tell the same callback.
    Told verify, unpack_told, sign, pack;
    EXPECT_EQ(
        QzVerifyProgress(path("noise.uip").c_str(), key_.public_key.c_str(), &size, tell, &verify),
        1);
    EXPECT_EQ(verify.last_done, signed_bytes);
    EXPECT_EQ(QzUnpackProgress(path("noise.uip").c_str(), out().c_str(), key_.public_key.c_str(),
                               tell, &unpack_told),
              1);
    EXPECT_EQ(unpack_told.last_done, signed_bytes);
    EXPECT_EQ(read_file(out() + "noise.bin"), noise_);
    // Signing appends to noise.bin itself; done ends at the length before that. The packing step
    // afterwards takes the longer, signed file, so its progress is compared only with its own
    // total.
    EXPECT_EQ(QzSignProgress(path("noise.bin").c_str(), key_.private_key.c_str(), tell, &sign), 0);
    EXPECT_EQ(sign.last_done, noise_.size());
    EXPECT_EQ(
        QzPackProgress(path("noise.bin").c_str(), path("again.uip").c_str(), nullptr, tell, &pack),
        1);
    EXPECT_EQ(pack.last_done, pack.last_total);
    EXPECT_TRUE(verify.monotone && unpack_told.monotone && sign.monotone && pack.monotone);
}

} // namespace
