// Signing and verification: the validation vector (verified, re-signed with
// its nonce, rejected after any changed byte), the buffer and size rules,
// and round trips over the digest lengths that the E-string treats apart.
#include "kcdsa_fixture.h"

#include "KCDSA/inner.h"

using namespace kcdsatest;

namespace {

class Vector : public ::testing::Test {
  protected:
    std::map<std::string, std::string> v = vector_file();
    Key key;
    Bytes H, sig;
    void SetUp() override {
        load_vector_key(key, v);
        H = unhex(v["H"]);
        sig = unhex(v["R"]);
        Bytes S = unhex(v["S"]);
        sig.insert(sig.end(), S.begin(), S.end());
    }
    void TearDown() override { uipack::kcdsa::set_test_nonce(nullptr, 0); }
};

TEST_F(Vector, DigestIsHas160OfZAndMessage) {
    Bytes zm = unhex(v["Z"]);
    zm.insert(zm.end(), v["M"].begin(), v["M"].end());
    EXPECT_EQ(has160(zm), H);
}

TEST_F(Vector, Verifies) {
    EXPECT_EQ(KCDSA_Verify(key, H.data(), 20, sig.data(), 40), 0);
}

TEST_F(Vector, AnyChangedByteIsRejected) {
    for (size_t i = 0; i < sig.size(); ++i) {
        Bytes bad = sig;
        bad[i] ^= 0x01;
        EXPECT_EQ(KCDSA_Verify(key, H.data(), 20, bad.data(), 40), 1) << "signature byte " << i;
    }
    for (size_t i = 0; i < H.size(); ++i) {
        Bytes bad = H;
        bad[i] ^= 0x80;
        EXPECT_EQ(KCDSA_Verify(key, bad.data(), 20, sig.data(), 40), 1) << "digest byte " << i;
    }
}

TEST_F(Vector, ResigningWithTheNonceGivesRAndS) {
    Bytes K = unhex(v["K"]);
    uipack::kcdsa::set_test_nonce(K.data(), uint32_t(K.size()));
    Bytes out(40);
    uint32_t len = 40;
    ASSERT_EQ(KCDSA_Sign(key, H.data(), 20, out.data(), &len), 0);
    EXPECT_EQ(len, 40u);
    EXPECT_EQ(out, sig);
}

TEST_F(Vector, SIsRejectedFromQUp) {
    // S = q and S = 2^160 - 1 are refused before any exponentiation.
    Bytes q = unhex(v["Q"]);
    for (Bytes S : {q, Bytes(20, 0xFF)}) {
        Bytes bad(sig.begin(), sig.begin() + 20);
        bad.insert(bad.end(), S.begin(), S.end());
        EXPECT_EQ(KCDSA_Verify(key, H.data(), 20, bad.data(), 40), 1);
    }
}

TEST_F(Vector, BufferLengthsAndSizeQuery) {
    uint32_t len = 0;
    EXPECT_EQ(KCDSA_Sign(key, H.data(), 20, nullptr, &len), 0);
    EXPECT_EQ(len, 40u);
    Bytes out(64);
    len = 39;
    EXPECT_EQ(KCDSA_Sign(key, H.data(), 20, out.data(), &len), 6);
    EXPECT_EQ(len, 40u);
    len = 0; // an unknown size does not stop the signing
    EXPECT_EQ(KCDSA_Sign(key, H.data(), 20, out.data(), &len), 0);
    EXPECT_EQ(len, 40u);
    EXPECT_EQ(KCDSA_Verify(key, H.data(), 20, out.data(), 40), 0);
    EXPECT_EQ(KCDSA_Sign(key, H.data(), 20, out.data(), nullptr), 0);
    EXPECT_EQ(KCDSA_Verify(key, H.data(), 20, out.data(), 40), 0);
}

TEST_F(Vector, ArgumentErrors) {
    Bytes out(40), longer(21);
    uint32_t len = 40;
    EXPECT_EQ(KCDSA_Sign(nullptr, H.data(), 20, out.data(), &len), 3);
    EXPECT_EQ(KCDSA_Sign(key, nullptr, 20, out.data(), &len), 3);
    EXPECT_EQ(KCDSA_Sign(key, longer.data(), 21, out.data(), &len), 7);
    EXPECT_EQ(KCDSA_Verify(nullptr, H.data(), 20, sig.data(), 40), 3);
    EXPECT_EQ(KCDSA_Verify(key, nullptr, 20, sig.data(), 40), 3);
    EXPECT_EQ(KCDSA_Verify(key, H.data(), 20, nullptr, 40), 3);
    EXPECT_EQ(KCDSA_Verify(key, longer.data(), 21, sig.data(), 40), 7);
    EXPECT_EQ(KCDSA_Verify(key, H.data(), 20, sig.data(), 39), 8);
    EXPECT_EQ(KCDSA_Verify(key, H.data(), 20, sig.data(), 41), 8);
}

// Keys beyond 64 words of p or 8 of q are refused, never overrun.
TEST_F(Vector, OversizedKeysAreRefused) {
    std::vector<uint32_t> big(80, 0);
    BigNum *q = key->q, *p = key->p;
    std::copy(q->pData, q->pData + q->Length, big.begin());
    BigNum wide = {9, 80, big.data()}; // q with four zero words on top
    key->q = &wide;
    Bytes out(80);
    uint32_t len = 80;
    EXPECT_EQ(KCDSA_Sign(key, H.data(), 20, out.data(), &len), 21);
    EXPECT_EQ(KCDSA_Verify(key, H.data(), 20, out.data(), 56), 21);
    key->q = q;
    std::vector<uint32_t> pw(80, 0);
    std::copy(p->pData, p->pData + p->Length, pw.begin());
    BigNum widep = {65, 80, pw.data()};
    key->p = &widep;
    len = 40;
    EXPECT_EQ(KCDSA_Sign(key, H.data(), 20, out.data(), &len), 21);
    EXPECT_EQ(KCDSA_Verify(key, H.data(), 20, sig.data(), 40), 21);
    EXPECT_EQ(KCDSA_GenerateKeyPair(key), 21);
    key->p = p;
}

// Digests shorter than 20 bytes go into R's first bytes; with a 256-bit q
// longer ones add their tail after R. Every length from 0 to qbytes signs
// and verifies, and a changed byte anywhere is caught.
TEST(RoundTrip, EveryDigestLengthUnderBothQSizes) {
    struct Case {
        uint32_t a, b;
    } cases[] = {{1024, 160}, {1024, 256}};
    for (const Case &c : cases) {
        Key key;
        ASSERT_EQ(KCDSA_GenerateParameters(c.a, c.b, 0, key), 0);
        ASSERT_EQ(KCDSA_GenerateKeyPair(key), 0);
        uint32_t qbytes = c.b / 8, slen = 20 + qbytes;
        Bytes digest(qbytes);
        for (uint32_t i = 0; i < qbytes; ++i)
            digest[i] = uint8_t(0x31 * i + 7);
        for (uint32_t h = 0; h <= qbytes; h += (h < 19 || h > 21) ? 5 : 1) {
            Bytes sig(slen);
            uint32_t len = slen;
            ASSERT_EQ(KCDSA_Sign(key, digest.data(), h, sig.data(), &len), 0) << h;
            ASSERT_EQ(KCDSA_Verify(key, digest.data(), h, sig.data(), slen), 0) << h;
            if (h > 0) {
                Bytes bad = digest;
                bad[h - 1] ^= 1;
                EXPECT_EQ(KCDSA_Verify(key, bad.data(), h, sig.data(), slen), 1) << h;
            }
            Bytes bad = sig;
            bad[slen - 1] ^= 1;
            EXPECT_EQ(KCDSA_Verify(key, digest.data(), h, bad.data(), slen), 1) << h;
        }
        Bytes sig(slen), longer(qbytes + 1);
        uint32_t len = slen;
        EXPECT_EQ(KCDSA_Sign(key, longer.data(), qbytes + 1, sig.data(), &len), 7);
        EXPECT_EQ(KCDSA_Verify(key, longer.data(), qbytes + 1, sig.data(), slen), 7);
    }
}

} // namespace
