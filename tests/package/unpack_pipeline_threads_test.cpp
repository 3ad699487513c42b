// Unpacking with the payload (inflate and write) on a thread of its own
// beside the reading, unscrambling and digesting, against the reader on one
// thread: on packages of several read pieces, whole and damaged, every
// route and every failure gives what the whole-package model gives, to a
// file, through a fifo and from a stream, signed and unsigned, and nothing
// of a refused package reaches an output.
#include "package/fixture.h"
#include "package/reader_model.h"
#include "package/scan.h"
#include "signature/sign_keys.h"

#include <uipack/keyring.h>
#include <uipack/package.h>
#include <uipack/signature.h>
#include <uipack/stream.h>

#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

using namespace pkgtest;
using uipack::package::kPiece;
using uipack_test::pseudo_random;
using uipack_test::read_file;

// UIPACK_THREADS for the reader on one thread, and with the payload thread.
const char *const kThreadSettings[] = {"1", "2"};

// Text-like runs between runs of noise, half and half: about half the size
// compressed.
Bytes half_text(size_t n, uint64_t seed) {
    return mixed(n, seed, 8192, 2);
}

// The zlib stream of data in stored blocks (level 0), with the header of
// the last block that starts before `before` made an invalid block type:
// inflate fails exactly there, having written what came before.
Bytes breaks_at(const Bytes &data, size_t before) {
    uLongf n = compressBound(uLong(data.size()));
    Bytes z(n);
    EXPECT_EQ(compress2(z.data(), &n, data.data(), uLong(data.size()), 0), Z_OK);
    z.resize(n);
    // Walk the blocks: a header byte, LEN, NLEN, LEN bytes.
    size_t at = 2;
    while (at + 5 < n) {
        const size_t len = size_t(z[at + 1]) | size_t(z[at + 2]) << 8;
        if (at + 5 + len > before)
            break;
        at += 5 + len;
    }
    z[at] = 0x07; // last block, type 3: no such block
    return z;
}

// A payload of `length` bytes that is a zlib stream for most of its length
// and then breaks, where it has inflated to nearly as much: the inflated
// route fails only after several pieces have been written, and the payload
// is stored content, so the route that holds is known at the end and
// written on a second pass.
Bytes breaks_late(size_t length) {
    Bytes p = breaks_at(pseudo_random(length, 41), length * 8 / 10);
    p.resize(length);
    return p;
}

// A stream in stored blocks (level 0) of noise, for a package named
// data.bin (its payload starts at byte 125), whose last four bytes, the
// stream's Adler-32, start `split` bytes before the end of the package's
// third read piece: the check is read from two pieces. The stream's
// content goes to *content.
Bytes check_across_pieces(size_t split, Bytes *content) {
    const size_t end = 3 * kPiece - split + 4; // just past the stream
    size_t n = end - 125 - 300;
    for (int tries = 0; tries < 8; ++tries) {
        *content = pseudo_random(n, 43);
        uLongf zn = compressBound(uLong(n));
        Bytes z(zn);
        EXPECT_EQ(compress2(z.data(), &zn, content->data(), uLong(n), 0), Z_OK);
        z.resize(zn);
        if (125 + zn == end)
            return z;
        n = n + end - (125 + zn);
    }
    ADD_FAILURE() << "no stream ends at " << end;
    return {};
}

struct Case {
    const char *what;
    Bytes package;
    bool second_pass = false; // the route is known only at the end
    bool signature_holds = true;
};

class UnpackPipeline : public uipack_test::TempDir {
  protected:
    void SetUp() override {
        TempDir::SetUp();
        signal(SIGPIPE, SIG_IGN);
    }
    void TearDown() override {
        unsetenv("UIPACK_THREADS");
        TempDir::TearDown();
    }

    // Packages of three to four pieces: each route, and each way of
    // failing that the payload's side meets (early, mid-way, at the end)
    // or the reading side meets.
    static std::vector<Case> cases() {
        const Bytes text = half_text(6u << 20, 1), noise = pseudo_random(3u << 20, 2);
        const Bytes z = zlib_compress(text);
        std::vector<Case> all;
        all.push_back({"inflated", build({"data.bin", text})});
        all.push_back({"stored", build({"data.bin", noise, true})});
        Recipe no_stream{"data.bin", noise, true};
        no_stream.stored_flag = 0; // not a zlib stream at its first bytes
        all.push_back({"stored, flag 0", build(no_stream)});
        const Bytes late = breaks_late(3u << 20);
        Recipe second{"data.bin", late, true};
        second.stored_flag = 0;
        all.push_back({"stored, a zlib stream that breaks late", build(second), true});
        Recipe short_stream{"data.bin", text};
        short_stream.payload.assign(z.begin(), z.begin() + long(z.size() * 6 / 10));
        all.push_back({"stream ends before data_size", build(short_stream)});
        Recipe damaged{"data.bin", text};
        damaged.payload = z;
        damaged.payload[z.size() / 2] ^= 0x55; // sealed: the checksums are of these bytes
        all.push_back({"stream damaged", build(damaged)});
        Recipe broken{"data.bin", noise};
        broken.payload = breaks_at(noise, noise.size() / 2);
        all.push_back({"stream broken half way", build(broken)});
        Recipe check_split{"data.bin", {}};
        check_split.payload = check_across_pieces(2, &check_split.content);
        all.push_back({"the stream's check read from two pieces", build(check_split)});
        check_split.payload = check_across_pieces(3, &check_split.content);
        check_split.payload.back() ^= 0x10; // sealed: the checksums are of these bytes
        all.push_back({"the stream's check, read from two pieces, wrong", build(check_split)});
        Recipe wrong_sum{"data.bin", text};
        wrong_sum.data_checksum = ref_checksum(text) ^ 1;
        all.push_back({"content checksum", build(wrong_sum)});
        Bytes broken_cut = build(broken);
        broken_cut.resize(broken_cut.size() - kPiece / 2);
        all.push_back({"stream broken half way, and cut short", broken_cut});
        Bytes image = build({"data.bin", text});
        image[90] ^= 1; // the packing time: covered by the image checksum only
        all.push_back({"image checksum", image});
        Bytes cut = build({"data.bin", text});
        cut.resize(cut.size() - kPiece / 2);
        all.push_back({"cut short", cut});
        return all;
    }

    static void use(const char *threads) { setenv("UIPACK_THREADS", threads, 1); }

    // QzUnpackStream of package through a pipe; the result.
    int32_t from_stream(const Bytes &package, const std::string &out, const char *key) {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        std::thread writer([&] {
            for (size_t at = 0; at < package.size();) {
                const ssize_t n = ::write(fds[1], package.data() + at, package.size() - at);
                if (n <= 0)
                    break;
                at += size_t(n);
            }
            close(fds[1]);
        });
        const int32_t rc =
            QzUnpackStream(fds[0], out.c_str(), key, 0, nullptr, 0, nullptr, nullptr);
        close(fds[0]); // a writer left with bytes nobody reads ends on EPIPE
        writer.join();
        return rc;
    }
};

// Every case to a file (an old one stays when refused) and through a fifo
// (which gets nothing when refused), with the answer of the model.
TEST_F(UnpackPipeline, FilesAndFifosGetWhatTheModelGives) {
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    for (const Case &c : cases()) {
        const pkgmodel::Restored want = pkgmodel::read(c.package, 0);
        const std::string pkg = write("p.uip", c.package);
        for (const char *threads : kThreadSettings) {
            SCOPED_TRACE(std::string(c.what) + ", UIPACK_THREADS=" + threads);
            use(threads);
            write("out", "old");
            ASSERT_EQ(QzUncompress(pkg.c_str(), path("out").c_str()), want.result);
            EXPECT_EQ(read_file(path("out")), want.result == 1 ? want.content : bytes("old"));
            uipack_test::FifoDrain drain(path("fifo"));
            EXPECT_EQ(QzUncompress(pkg.c_str(), path("fifo").c_str()), want.result);
            EXPECT_EQ(drain.finish(), want.result == 1 ? want.content : Bytes());
        }
    }
}

// The same packages signed (the signature covering the damage), and two
// that are whole but whose signature does not hold: with a byte of the
// signature changed, and cut by one byte.
TEST_F(UnpackPipeline, SignedPackagesGetWhatTheModelAndTheSignatureGive) {
    const signtest::KeyFiles k = signtest::key_files()[0];
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    std::vector<Case> all = cases();
    for (Case &c : all) {
        const std::string f = write("s.uip", c.package);
        ASSERT_EQ(QZWriteSignature(f.c_str(), k.private_key.c_str()), 0) << c.what;
        c.package = read_file(f);
    }
    Case bad_signature{"signature changed", all[0].package, false, false};
    bad_signature.package[bad_signature.package.size() - 10] ^= 0x01;
    Case cut_signature{"signature cut", all[0].package, false, false};
    cut_signature.package.pop_back();
    all.push_back(bad_signature);
    all.push_back(cut_signature);
    for (const Case &c : all) {
        const pkgmodel::Restored want = pkgmodel::read(c.package, k.trailer);
        const int16_t result = c.signature_holds ? want.result : 0;
        const std::string pkg = write("s.uip", c.package);
        for (const char *threads : kThreadSettings) {
            SCOPED_TRACE(std::string(c.what) + ", UIPACK_THREADS=" + threads);
            use(threads);
            write("out", "old");
            ASSERT_EQ(QzUncompressEX(pkg.c_str(), path("out").c_str(), k.public_key.c_str()),
                      result);
            EXPECT_EQ(read_file(path("out")), result == 1 ? want.content : bytes("old"));
            uipack_test::FifoDrain drain(path("fifo"));
            EXPECT_EQ(QzUncompressEX(pkg.c_str(), path("fifo").c_str(), k.public_key.c_str()),
                      result);
            EXPECT_EQ(drain.finish(), result == 1 ? want.content : Bytes());
        }
    }
}

// Unpacking with a list of keys (one that cannot be the signature's, then
// the signer's): the result is the model's where the signature holds, and
// the key found and every key's report are the ones of one thread.
TEST_F(UnpackPipeline, KeyListsGiveTheSameAnswerOnEveryThreadCount) {
    const std::vector<signtest::KeyFiles> keys = signtest::key_files();
    const char *const list[] = {keys[0].public_key.c_str(), keys[1].public_key.c_str()};
    std::vector<Case> all = cases();
    Case bad_signature{"signature changed", all[0].package, false, false};
    all.push_back(bad_signature);
    for (Case &c : all) {
        const std::string f = write("s.uip", c.package);
        ASSERT_EQ(QZWriteSignature(f.c_str(), keys[1].private_key.c_str()), 0) << c.what;
        c.package = read_file(f);
    }
    all.back().package[all.back().package.size() - 10] ^= 0x01;
    for (const Case &c : all) {
        const pkgmodel::Restored want = pkgmodel::read(c.package, keys[1].trailer);
        const int16_t result = c.signature_holds ? want.result : 0;
        const std::string pkg = write("s.uip", c.package);
        QZKeyReport first[2];
        for (const char *threads : kThreadSettings) {
            SCOPED_TRACE(std::string(c.what) + ", UIPACK_THREADS=" + threads);
            use(threads);
            write("out", "old");
            QZKeyReport reports[2];
            std::memset(reports, 0x5A, sizeof reports);
            int32_t which = 7;
            ASSERT_EQ(
                QzUncompressListEX(pkg.c_str(), path("out").c_str(), list, 2, reports, &which),
                result);
            EXPECT_EQ(read_file(path("out")), result == 1 ? want.content : bytes("old"));
            EXPECT_EQ(which, result == 1 ? 1 : -1);
            if (threads == kThreadSettings[0])
                std::memcpy(first, reports, sizeof first);
            for (int i = 0; i < 2; ++i) {
                EXPECT_EQ(reports[i].verdict, first[i].verdict) << i;
                EXPECT_EQ(reports[i].expired, first[i].expired) << i;
            }
        }
        if (result == 1)
            EXPECT_EQ(first[1].verdict, 1);
    }
}

// From a stream, each failure keeps its own result code on every thread
// count, and a refused stream leaves no output.
TEST_F(UnpackPipeline, StreamsGiveTheSameResultOnEveryThreadCount) {
    const signtest::KeyFiles k = signtest::key_files()[0];
    for (const Case &c : cases()) {
        const pkgmodel::Restored want = pkgmodel::read(c.package, 0);
        int32_t first = 0;
        for (const char *threads : kThreadSettings) {
            SCOPED_TRACE(std::string(c.what) + ", UIPACK_THREADS=" + threads);
            use(threads);
            const int32_t rc = from_stream(c.package, path("out"), nullptr);
            if (threads == kThreadSettings[0])
                first = rc;
            EXPECT_EQ(rc, first);
            if (rc == 1) {
                EXPECT_EQ(want.result, 1);
                EXPECT_EQ(read_file(path("out")), want.content);
            } else {
                EXPECT_FALSE(uipack_test::exists(path("out")));
            }
            unlink(path("out").c_str());
        }
        // A payload whose route is known only at its end needs a second
        // read, which a stream cannot give.
        EXPECT_EQ(first == 1, want.result == 1 && !c.second_pass) << c.what;
    }
    // Signed, from a stream: whole, and with a byte of the payload changed.
    const Bytes text = half_text(3u << 20, 3);
    const std::string src = write("data.bin", text);
    ASSERT_EQ(QzCompressEX(src.c_str(), path("s.uip").c_str(), k.private_key.c_str()), 1);
    Bytes damaged = read_file(path("s.uip"));
    damaged[damaged.size() / 2] ^= 0x20;
    for (const char *threads : kThreadSettings) {
        SCOPED_TRACE(std::string("signed, UIPACK_THREADS=") + threads);
        use(threads);
        EXPECT_EQ(from_stream(read_file(path("s.uip")), path("out"), k.public_key.c_str()), 1);
        EXPECT_EQ(read_file(path("out")), text);
        unlink(path("out").c_str());
        EXPECT_EQ(from_stream(damaged, path("out"), k.public_key.c_str()), QZ_STREAM_DAMAGED);
        EXPECT_FALSE(uipack_test::exists(path("out")));
    }
}

// A write that fails on the payload's thread fails the unpack as it does on
// one thread, with the same errno, and the old output stays.
TEST_F(UnpackPipeline, AWriteFailureKeepsItsErrno) {
    const std::string pkg = write("p.uip", build({"data.bin", half_text(4u << 20, 4)}));
    for (const char *threads : kThreadSettings) {
        SCOPED_TRACE(std::string("UIPACK_THREADS=") + threads);
        use(threads);
        write("out", "old");
        errno = 0;
        int e = 0;
        const int16_t rc = uipack_test::with_file_size_limit(3 * kPiece, [&] {
            const int16_t r = QzUncompress(pkg.c_str(), path("out").c_str());
            e = errno;
            return r;
        });
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(e, EFBIG);
        EXPECT_EQ(read_file(path("out")), bytes("old"));
    }
}

} // namespace
