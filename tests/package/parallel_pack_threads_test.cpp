// Packing on several threads: the same stream and the same package for
// every thread count, a stream that zlib's own inflate reads, the stored
// payload from a second read, a source that changes under the writer, and
// a pack killed half way. Unpacking a signed package with the digest on a
// thread of its own.
#include "package/deflate_blocks.h"
#include "package/fixture.h"
#include "signature/sign_keys.h"

#include <uipack/package.h>

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace {

using namespace pkgtest;
using uipack::package::BlockPlan;
using uipack::package::kDeflateBlock;
using uipack::package::kDeflateHead;
using uipack::package::kDeflateSmallBlock;
using uipack::package::kDeflateTail;
using uipack_test::list_dir;
using uipack_test::pseudo_random;
using uipack_test::read_file;

const unsigned kThreadCounts[] = {1, 2, 3, 8};

// The last two have small blocks only, and small blocks around large ones.
const size_t kSizes[] = {0,
                         1,
                         kDeflateBlock,
                         kDeflateBlock + 1,
                         5 * kDeflateBlock + 12345,
                         kDeflateHead + kDeflateTail + 2 * kDeflateBlock + 12345};

// The blocks tile the source in order, none larger than kDeflateBlock; the
// small ones lead and close it, so that the threads start and finish
// together.
TEST(BlockPlanTest, BlocksTileTheSource) {
    const uint64_t edge = uint64_t(kDeflateHead) + kDeflateTail;
    const uint64_t sizes[] = {kDeflateBlock + 1,
                              kDeflateHead,
                              kDeflateHead + 1,
                              edge,
                              edge + 1,
                              edge + kDeflateBlock,
                              edge + kDeflateBlock + 1,
                              edge + 7 * kDeflateBlock - 1,
                              uint64_t(1) << 30};
    for (const uint64_t size : sizes) {
        SCOPED_TRACE(size);
        const BlockPlan plan(size);
        uint64_t at = 0, small_at_end = 0;
        for (uint64_t i = 0; i < plan.count(); ++i) {
            ASSERT_EQ(plan.at(i), at) << "block " << i;
            const uint32_t n = plan.length(i);
            ASSERT_GT(n, 0u);
            ASSERT_LE(n, kDeflateBlock);
            if (at < kDeflateHead)
                EXPECT_LE(n, kDeflateSmallBlock);
            small_at_end = n <= kDeflateSmallBlock ? small_at_end + n : 0;
            at += n;
        }
        EXPECT_EQ(at, size);
        EXPECT_GE(small_at_end, size < kDeflateTail ? size : kDeflateTail);
    }
}

struct Collect final : uipack::package::StreamSink {
    Bytes got;
    bool put(const uint8_t *data, uint32_t n) override {
        got.insert(got.end(), data, data + n);
        return true;
    }
};

class ParallelPack : public uipack_test::TempDir {
  protected:
    void TearDown() override {
        unsetenv("UIPACK_THREADS");
        TempDir::TearDown();
    }
    static void use_threads(unsigned n) { setenv("UIPACK_THREADS", std::to_string(n).c_str(), 1); }
    // The stream of the file at path on the threads given.
    static Bytes stream(const std::string &path, size_t size, unsigned threads) {
        const int fd = open(path.c_str(), O_RDONLY);
        Collect sink;
        uipack::package::SourceSums sums;
        EXPECT_EQ(
            uipack::package::deflate_file(fd, size, Z_DEFAULT_COMPRESSION, threads, sink, sums),
            uipack::package::DeflateResult::kDone);
        close(fd);
        return sink.got;
    }
    // Packs src on each thread count, within one minute so that the packing
    // times agree; the packages, or an empty list when no minute would do.
    std::vector<Bytes> pack_each(const std::string &src, bool *ok) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            std::vector<Bytes> got;
            *ok = true;
            for (unsigned t : kThreadCounts) {
                use_threads(t);
                const std::string pkg = path("p" + std::to_string(t) + ".uip");
                *ok = QzCompress(src.c_str(), pkg.c_str()) == 1 && *ok;
                got.push_back(*ok ? read_file(pkg) : Bytes());
            }
            if (!*ok)
                return got;
            bool same_minute = true;
            for (const Bytes &p : got)
                same_minute = same_minute && get32(p, 90) == get32(got[0], 90);
            if (same_minute)
                return got;
        }
        return {};
    }
};

// One stream whatever the thread count; up to one block it is the one-call
// stream itself, and zlib inflates every one of them to the source.
TEST_F(ParallelPack, OneStreamForEveryThreadCount) {
    for (size_t n : kSizes) {
        SCOPED_TRACE(std::to_string(n) + " bytes");
        const Bytes content = mixed(n, n + 1);
        const std::string src = write("s.bin", content);
        const Bytes first = stream(src, n, 1);
        for (unsigned t : kThreadCounts)
            EXPECT_EQ(stream(src, n, t), first) << t << " threads";
        if (n <= kDeflateBlock)
            EXPECT_EQ(first, zlib_compress(content));
        uLongf got = uLongf(n);
        Bytes back(n + 1);
        ASSERT_EQ(uncompress(back.data(), &got, first.data(), uLong(first.size())), Z_OK);
        back.resize(got);
        EXPECT_EQ(back, content);
    }
}

// The package is the same for every thread count and restores the source;
// signed, it is that package with the trailer behind it, and verifies.
TEST_F(ParallelPack, OnePackageForEveryThreadCount) {
    const signtest::KeyFiles k = signtest::key_files()[0];
    mkdir(path("out").c_str(), 0700);
    for (size_t n : kSizes) {
        SCOPED_TRACE(std::to_string(n) + " bytes");
        const Bytes content = mixed(n, n + 2);
        const std::string src = write("data.bin", content);
        bool ok = false;
        const std::vector<Bytes> got = pack_each(src, &ok);
        if (n == 0) {
            EXPECT_FALSE(ok); // an empty file cannot be packed
            EXPECT_EQ(list_dir(dir()), (std::vector<std::string>{"data.bin", "out"}));
            continue;
        }
        ASSERT_TRUE(ok);
        ASSERT_FALSE(got.empty()) << "no minute held still";
        for (size_t i = 1; i < got.size(); ++i)
            EXPECT_EQ(got[i], got[0]) << kThreadCounts[i] << " threads";
        ASSERT_EQ(QzUncompress(path("p8.uip").c_str(), path("out/plain").c_str()), 1);
        EXPECT_EQ(read_file(path("out/plain")), content);

        use_threads(8);
        ASSERT_EQ(QzCompressEX(src.c_str(), path("s.uip").c_str(), k.private_key.c_str()), 1);
        const Bytes signed_pkg = read_file(path("s.uip"));
        ASSERT_EQ(signed_pkg.size(), got[0].size() + k.trailer);
        if (get32(signed_pkg, 90) == get32(got[0], 90))
            EXPECT_TRUE(std::equal(got[0].begin(), got[0].end(), signed_pkg.begin()));
        ASSERT_EQ(
            QzUncompressEX(path("s.uip").c_str(), path("out/signed").c_str(), k.public_key.c_str()),
            1);
        EXPECT_EQ(read_file(path("out/signed")), content);
    }
}

// Noise over many blocks outgrows the payload's room: the package stores
// the content, read a second time, and restores it.
TEST_F(ParallelPack, IncompressibleSourceIsStored) {
    const Bytes content = pseudo_random(16 * kDeflateBlock + 7, 3);
    const std::string src = write("noise.bin", content);
    for (unsigned t : {1u, 4u}) {
        use_threads(t);
        ASSERT_EQ(QzCompress(src.c_str(), path("n.uip").c_str()), 1);
        const Bytes plain = unscrambled(read_file(path("n.uip")));
        ASSERT_EQ(plain.size(), 125 + 9 + content.size());
        EXPECT_EQ(get16(plain, 86), 1u);
        EXPECT_EQ(get32(plain, 96 + 13), content.size());
        EXPECT_TRUE(std::equal(content.begin(), content.end(), plain.begin() + 96 + 21 + 9));
        EXPECT_EQ(get32(plain, 96 + 9), ref_checksum(content));
        ASSERT_EQ(QzUncompress(path("n.uip").c_str(), path("back").c_str()), 1);
        EXPECT_EQ(read_file(path("back")), content);
    }
}

// A source written to while it is packed gives no package: compressed or
// stored, plain or signed. The writer keeps changing bytes until the pack
// has returned, so some change falls between the pack's first and last
// look at the source.
TEST_F(ParallelPack, SourceChangingDuringThePackIsRefused) {
    const signtest::KeyFiles k = signtest::key_files()[0];
    use_threads(3);
    for (const bool noise : {false, true}) {
        SCOPED_TRACE(noise ? "stored" : "compressed");
        const size_t n = 8u << 20;
        const std::string src = write("moving.bin", noise ? pseudo_random(n, 4) : mixed(n, 4));
        for (const bool sign : {false, true}) {
            const int fd = open(src.c_str(), O_WRONLY);
            ASSERT_GE(fd, 0);
            std::atomic<bool> stop{false}, started{false};
            std::thread writer([&] {
                for (uint64_t i = 0; !stop.load(); ++i) {
                    const uint8_t b = uint8_t(i);
                    if (pwrite(fd, &b, 1, off_t((i * 7919) % n)) == 1)
                        started.store(true);
                }
            });
            while (!started.load())
                std::this_thread::yield();
            const std::string pkg = path("moving.uip");
            const int16_t r = sign ? QzCompressEX(src.c_str(), pkg.c_str(), k.private_key.c_str())
                                   : QzCompress(src.c_str(), pkg.c_str());
            const int e = errno;
            stop.store(true);
            writer.join();
            close(fd);
            EXPECT_EQ(r, 0) << (sign ? "signed" : "plain");
            EXPECT_EQ(e, EAGAIN);
            EXPECT_EQ(list_dir(dir()), std::vector<std::string>{"moving.bin"});
        }
    }
}

// SIGKILL in the middle of a pack leaves neither a package nor a
// temporary file.
TEST_F(ParallelPack, KilledPackLeavesNothing) {
    const std::string src = write("big.bin", mixed(48u << 20, 5));
    const std::string pkg = path("big.uip");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        setenv("UIPACK_THREADS", "2", 1);
        const char go = 'g';
        if (::write(ready[1], &go, 1) != 1)
            _exit(3);
        _exit(QzCompress(src.c_str(), pkg.c_str()) == 1 ? 0 : 1);
    }
    close(ready[1]);
    char go = 0;
    ASSERT_EQ(read(ready[0], &go, 1), 1);
    close(ready[0]);
    usleep(50 * 1000);
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (!WIFSIGNALED(status))
        GTEST_SKIP() << "the pack ended before it could be killed";
    EXPECT_EQ(list_dir(dir()), std::vector<std::string>{"big.bin"});
}

// The signed unpack digests on a thread beside the reader (and on the
// reader's own with UIPACK_THREADS=1): it restores a package of many
// pieces, into a file and into a fifo, and refuses one with a byte changed
// after signing.
TEST_F(ParallelPack, SignedUnpackDigestsBesideTheReader) {
    const signtest::KeyFiles k = signtest::key_files()[0];
    const Bytes content = mixed(6u << 20, 6);
    const std::string src = write("data.bin", content), pkg = path("s.uip");
    ASSERT_EQ(QzCompressEX(src.c_str(), pkg.c_str(), k.private_key.c_str()), 1);
    Bytes damaged = read_file(pkg);
    damaged[damaged.size() / 2] ^= 0x10;
    write("damaged.uip", damaged);
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    for (const char *threads :
         {static_cast<const char *>("1"), static_cast<const char *>(nullptr)}) {
        SCOPED_TRACE(threads ? "UIPACK_THREADS=1" : "default threads");
        if (threads)
            setenv("UIPACK_THREADS", threads, 1);
        else
            unsetenv("UIPACK_THREADS");
        ASSERT_EQ(QzUncompressEX(pkg.c_str(), path("back.bin").c_str(), k.public_key.c_str()), 1);
        EXPECT_EQ(read_file(path("back.bin")), content);
        {
            uipack_test::FifoDrain drain(path("fifo"));
            EXPECT_EQ(QzUncompressEX(pkg.c_str(), path("fifo").c_str(), k.public_key.c_str()), 1);
            EXPECT_EQ(drain.finish(), content);
        }
        EXPECT_EQ(QzUncompressEX(path("damaged.uip").c_str(), path("bad.bin").c_str(),
                                 k.public_key.c_str()),
                  0);
        EXPECT_FALSE(uipack_test::exists(path("bad.bin")));
        unlink(path("back.bin").c_str());
    }
}

} // namespace
