// Parameter generation at the large sizes (slow under emulation).
#include "kcdsa_fixture.h"

#include "KCDSA/inner.h"

using namespace kcdsatest;

namespace {

TEST(ParametersLong, At2048And224And256SignAndVerify) {
    for (uint32_t b : {224u, 256u}) {
        Key key;
        ASSERT_EQ(KCDSA_GenerateParameters(2048, b, 0, key), 0);
        Z p(key->p), q(key->q), g(key->g), t;
        EXPECT_EQ(mpz_sizeinbase(p, 2), 2048u);
        EXPECT_EQ(mpz_sizeinbase(q, 2), b);
        EXPECT_GT(mpz_probab_prime_p(p, 30), 0);
        EXPECT_GT(mpz_probab_prime_p(q, 30), 0);
        // With q prime, g^q = 1 mod p means that the order of g divides q.
        mpz_powm(t, g, q, p);
        EXPECT_EQ(mpz_cmp_ui(t, 1), 0);
        ASSERT_EQ(KCDSA_GenerateKeyPair(key), 0);
        // A signature is 20 octets followed by one number as wide as q: 48 octets for 224 bits, 52
        // for 256.
        Bytes digest(20, 0x5C), sig(20 + b / 8);
        uint32_t len = uint32_t(sig.size());
        ASSERT_EQ(KCDSA_Sign(key, digest.data(), 20, sig.data(), &len), 0);
        EXPECT_EQ(KCDSA_Verify(key, digest.data(), 20, sig.data(), len), 0);
        // Octet 5 lies in the 20-octet first part. One flipped bit there must give 1.
        sig[5] ^= 4;
        EXPECT_EQ(KCDSA_Verify(key, digest.data(), 20, sig.data(), len), 1);
    }
}

} // namespace
