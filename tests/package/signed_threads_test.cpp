// The signed-package reader restores exactly the bytes whose signature it
// checked: while another thread keeps swapping the package for a forged one
// of the same size that carries the genuine package's signature, every
// restore gives the genuine content or nothing.
#include "common/tempdir.h"
#include "signature/sign_keys.h"

#include <uipack/package.h>

#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

using uipack_test::Bytes;
using uipack_test::pseudo_random;
using uipack_test::read_file;

class SignedSwap : public uipack_test::TempDir {};

TEST_F(SignedSwap, RestoresOnlyTheVerifiedBytes) {
    const signtest::KeyFiles k = signtest::key_files()[0];
    mkdir(path("a").c_str(), 0700);
    mkdir(path("b").c_str(), 0700);
    mkdir(path("out").c_str(), 0700);
    // Random content is stored as it stands, so both packages have the same
    // size.
    const Bytes genuine = pseudo_random(1500, 1), forged = pseudo_random(1500, 2);
    const std::string a = path("a.uip"), b = path("b.uip");
    ASSERT_EQ(
        QzCompressEX(write("a/update.bin", genuine).c_str(), a.c_str(), k.private_key.c_str()), 1);
    ASSERT_EQ(QzCompress(write("b/update.bin", forged).c_str(), b.c_str()), 1);
    const Bytes signed_a = read_file(a);
    Bytes forged_pkg = read_file(b);
    forged_pkg.insert(forged_pkg.end(), signed_a.end() - k.trailer, signed_a.end());
    ASSERT_EQ(forged_pkg.size(), signed_a.size());
    write("b.uip", forged_pkg);

    // The package is there before the swapper starts, so that the restores
    // do not all run (and fail) before its first swap.
    const std::string pkg = path("p.uip"), staging = path("staging");
    ASSERT_EQ(link(a.c_str(), pkg.c_str()), 0);
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        for (bool genuine_turn = true; !stop.load(); genuine_turn = !genuine_turn) {
            if (link(genuine_turn ? a.c_str() : b.c_str(), staging.c_str()) == 0)
                rename(staging.c_str(), pkg.c_str());
        }
    });
    int restored = 0;
    for (int i = 0; i < 300; ++i) {
        const std::string out = path("out/" + std::to_string(i));
        if (QzUncompressEX(pkg.c_str(), out.c_str(), k.public_key.c_str()) == 1) {
            ++restored;
            ASSERT_EQ(read_file(out), genuine) << "restored bytes that were not verified";
        } else {
            ASSERT_FALSE(uipack_test::exists(out));
        }
    }
    stop = true;
    swapper.join();
    EXPECT_GT(restored, 0);
}

} // namespace
