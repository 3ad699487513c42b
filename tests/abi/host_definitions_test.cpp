// A host program that defines some of the library's exported names for its
// own use. Linked against the shared object: the library must keep calling
// its own code, so a host's KCDSA_Verify that says "valid" to everything
// lets no forged package through, and a host's digest updates that do
// nothing change no digest the library takes.
#include "common/tempdir.h"
#include "signature/sign_keys.h"

#include <uipack/digest.h>
#include <uipack/kcdsa.h>
#include <uipack/package.h>
#include <uipack/signature.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {
int host_calls = 0;
}

extern "C" {
int32_t KCDSA_Verify(KCDSA_KeyObject *, const uint8_t *, uint32_t, const uint8_t *, uint32_t) {
    ++host_calls;
    return 0;
}
void HAS160_Update(HAS160_Context *, const void *, uint32_t) {
    ++host_calls;
}
void SHA256_Update(SHA256_Context *, const void *, uint32_t) {
    ++host_calls;
}
}

namespace {

using uipack_test::Bytes;
using uipack_test::list_dir;
using uipack_test::pseudo_random;
using uipack_test::read_file;

class HostDefinitions : public uipack_test::TempDir {
  protected:
    void SetUp() override {
        TempDir::SetUp();
        mkdir(path("out").c_str(), 0700);
        host_calls = 0;
    }
    void TearDown() override {
        EXPECT_EQ(host_calls, 0) << "the library called a definition of the host";
        TempDir::TearDown();
    }
    std::string out() const { return path("out") + "/"; }
};

TEST_F(HostDefinitions, SignedPackagesStillJudgedByTheLibrary) {
    const signtest::KeyFiles k = signtest::key_files()[0];
    const Bytes content = pseudo_random(50000, 16);
    const std::string src = write("data.bin", content);

    const std::string good = path("good.uip");
    ASSERT_EQ(QzCompressEX(src.c_str(), good.c_str(), k.private_key.c_str()), 1);
    EXPECT_EQ(QZVerifySignature(good.c_str(), k.public_key.c_str(), nullptr), 1);
    ASSERT_EQ(QzUncompressEX(good.c_str(), out().c_str(), k.public_key.c_str()), 1);
    EXPECT_EQ(read_file(out() + "data.bin"), content);
    uipack_test::remove_tree(out() + "data.bin");

    // Signed with another key of the same size, then with one bit of the
    // signature changed: both reach the signature check and fail it.
    const signtest::Vector v = signtest::load_vector();
    const signtest::Record other(v, true, signtest::kFarFuture);
    const std::string foreign = path("foreign.uip");
    ASSERT_EQ(QzCompressEXM(src.c_str(), foreign.c_str(), &other.data), 1);
    Bytes forged = read_file(good);
    forged[forged.size() - k.trailer + 5] ^= 0x10;
    const std::string flipped = write("flipped.uip", forged);
    for (const std::string &pkg : {foreign, flipped}) {
        SCOPED_TRACE(pkg);
        EXPECT_NE(QZVerifySignature(pkg.c_str(), k.public_key.c_str(), nullptr), 1);
        EXPECT_EQ(QzUncompressEX(pkg.c_str(), out().c_str(), k.public_key.c_str()), 0);
        EXPECT_TRUE(list_dir(path("out")).empty());
    }
}

TEST_F(HostDefinitions, DigestsUnchanged) {
    // The published KCDSA vector verifies only over the true HAS-160 of
    // Z || M, and a changed message byte is refused.
    const signtest::Vector v = signtest::load_vector();
    const signtest::Record pub(v, false, signtest::kFarFuture);
    Bytes file = signtest::vector_signed_file(v);
    EXPECT_EQ(QZVerifySignatureM(write("vector.bin", file).c_str(), &pub.data, nullptr), 1);
    file[v.get("Z").size()] ^= 1;
    EXPECT_EQ(QZVerifySignatureM(write("changed.bin", file).c_str(), &pub.data, nullptr), 0);

    uint8_t digest[32];
    ASSERT_NE(QzGetSHA256FromMemory("abc", 3, digest, sizeof digest), 0);
    // FIPS 180-2, appendix B.1.
    EXPECT_EQ(
        Bytes(digest, digest + 32),
        signtest::from_hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

} // namespace
