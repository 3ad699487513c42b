// Constant-time check, run under valgrind's memcheck in a build with
// UIPACK_CT_CHECK: the private key is marked undefined before signing, and
// the library marks the nonce and freshly drawn private keys undefined
// itself, releasing only the values that become public (W, S, y). Any
// branch or memory address that depends on a secret is then reported as a
// use of an uninitialised value, and valgrind's exit code fails the run.
//
// With --self-check the program branches on a secret on purpose, so that a
// run that reports nothing shows the harness would have seen a leak.
#include "kcdsa_fixture.h"

#include <uipack/keypair.h>

#include <valgrind/memcheck.h>

using namespace kcdsatest;

namespace {

bool g_self_check = false;

void sign_and_verify(KCDSA_KeyObject *key, int rounds) {
    uint32_t slen = 20 + 4 * key->q->Length;
    Bytes digest(20, 0x42), sig(slen);
    for (int i = 0; i < rounds; ++i) {
        digest[0] = uint8_t(i);
        uint32_t len = slen;
        ASSERT_EQ(KCDSA_Sign(key, digest.data(), 20, sig.data(), &len), 0);
        // Verification reads only public values; the signature is one.
        ASSERT_EQ(KCDSA_Verify(key, digest.data(), 20, sig.data(), slen), 0);
    }
}

void mark_private_key(KCDSA_KeyObject *key) {
    VALGRIND_MAKE_MEM_UNDEFINED(key->x->pData, key->x->Length * sizeof(uint32_t));
    if (g_self_check) {
        volatile int sink = 0;
        if (key->x->pData[0] & 1) // a deliberate leak
            sink = 1;
        (void)sink;
    }
}

TEST(ConstantTime, SigningWithTheVectorKey) {
    auto v = vector_file();
    Key key;
    load_vector_key(key, v);
    mark_private_key(key);
    sign_and_verify(key, 3);
}

TEST(ConstantTime, KeyPairGenerationAndSigningAt1024) {
    auto v = vector_file();
    Key key;
    load_vector_key(key, v);
    ASSERT_EQ(KCDSA_GenerateKeyPair(key), 0);
    sign_and_verify(key, 2);
}

TEST(ConstantTime, KeyPairGenerationAndSigningAt2048) {
    for (const char *name : {"kcdsa_2048_224.txt", "kcdsa_2048_256.txt"}) {
        auto v = vector_file(name);
        Key key;
        set_hex(key->p, v["P"]);
        set_hex(key->q, v["Q"]);
        set_hex(key->g, v["G"]);
        ASSERT_EQ(KCDSA_GenerateKeyPair(key), 0);
        sign_and_verify(key, 1);
        mark_private_key(key);
        sign_and_verify(key, 1);
    }
}

// The public value from a private key that came without it.
TEST(ConstantTime, PublicValueFromThePrivateKey) {
    auto v = vector_file();
    Key key, expected;
    load_vector_key(key, v);
    ASSERT_EQ(KCDSA_GenerateKeyPair(key), 0); // a fresh pair with its z
    ASSERT_EQ(BN_Copy(expected->y, key->y), 0);
    key->y->Length = 0;
    mark_private_key(key);
    ASSERT_EQ(KCDSA_DerivePublicKey(key), 0);
    EXPECT_EQ(BN_Cmp(key->y, expected->y), 0);
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--self-check")
            g_self_check = true;
    if (!RUNNING_ON_VALGRIND)
        std::fprintf(stderr, "not under valgrind: the secrets are not watched\n");
    return RUN_ALL_TESTS();
}
