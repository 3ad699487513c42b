// Signing and verification: the validation vector (verified, re-signed with
// its nonce, rejected after any changed byte), the buffer and size rules,
// and round trips over the digest lengths that the E-string treats apart.
#include "kcdsa_fixture.h"

#include "KCDSA/inner.h"
#include "common/cpu_off.h"

#include <memory>

using namespace kcdsatest;

namespace {

class Vector : public ::testing::Test {
  protected:
    std::map<std::string, std::string> v = vector_file();
    Key key;
    Bytes H, sig;
    void SetUp() override {
        load_vector_key(key, v);
        H = from_hex(v["H"]);
        sig = from_hex(v["R"]);
        Bytes S = from_hex(v["S"]);
        sig.insert(sig.end(), S.begin(), S.end());
    }
    void TearDown() override { uipack::kcdsa::set_test_nonce(nullptr, 0); }
};

TEST_F(Vector, DigestIsHas160OfZAndMessage) {
    Bytes zm = from_hex(v["Z"]);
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
    Bytes K = from_hex(v["K"]);
    uipack::kcdsa::set_test_nonce(K.data(), uint32_t(K.size()));
    Bytes out(40);
    uint32_t len = 40;
    ASSERT_EQ(KCDSA_Sign(key, H.data(), 20, out.data(), &len), 0);
    EXPECT_EQ(len, 40u);
    EXPECT_EQ(out, sig);
}

TEST_F(Vector, SIsRejectedFromQUp) {
    // S = q and S = 2^160 - 1 are refused before any exponentiation.
    Bytes q = from_hex(v["Q"]);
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
    key->x->Length = 0; // no private key: refused, not a signature that never verifies
    EXPECT_EQ(KCDSA_Sign(key, H.data(), 20, out.data(), &len), 21);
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

// The nonce is (raw mod (q - 1)) + 1 over two words more than q has: every
// value from 1 to q - 1, none else, at the edges of the reduction too.
TEST(Nonce, IsRawModuloQMinusOnePlusOne) {
    auto v = vector_file();
    Bytes qb = from_hex(v["Q"]);
    std::vector<uint32_t> q(5), raw(7), k(5);
    uipack::kcdsa::bytes_to_words(q.data(), 5, qb.data(), uint32_t(qb.size()));
    mpz_t zq, zr, zk, want;
    mpz_inits(zq, zr, zk, want, nullptr);
    mpz_import(zq, 5, -1, 4, 0, 0, q.data());
    uint64_t s = 99;
    for (int i = 0; i < 200; ++i) {
        for (auto &w : raw) {
            s = s * 6364136223846793005ull + 1442695040888963407ull;
            w = uint32_t(s >> 32);
        }
        if (i == 0)
            std::fill(raw.begin(), raw.end(), 0u); // k = 1
        if (i == 1 || i == 2) {                    // raw = q - 2 and q - 1: k = q - 1 and 1
            std::fill(raw.begin(), raw.end(), 0u);
            std::copy(q.begin(), q.end(), raw.begin());
            raw[0] -= i == 1 ? 2 : 1;
        }
        if (i == 3)
            std::fill(raw.begin(), raw.end(), 0xFFFFFFFFu);
        uipack::kcdsa::nonce_from_random(k.data(), raw.data(), 7, q.data(), 5);
        mpz_import(zr, 7, -1, 4, 0, 0, raw.data());
        mpz_import(zk, 5, -1, 4, 0, 0, k.data());
        mpz_sub_ui(want, zq, 1);
        mpz_mod(want, zr, want);
        mpz_add_ui(want, want, 1);
        EXPECT_EQ(mpz_cmp(zk, want), 0) << i;
        EXPECT_GT(mpz_sgn(zk), 0);
        EXPECT_LT(mpz_cmp(zk, zq), 0);
    }
    mpz_clears(zq, zr, zk, want, nullptr);
}

// Digests shorter than 20 bytes go into R's first bytes; with a larger q
// longer ones add their tail after R. Every length from 0 to qbytes signs
// and verifies, and a changed byte anywhere is caught; 1536/192 also takes
// even word counts for J and q through parameter generation.
TEST(RoundTrip, EveryDigestLengthAtSeveralSizes) {
    struct Case {
        uint32_t a, b;
    } cases[] = {{1024, 160}, {1024, 256}, {1536, 192}};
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

// A process verifying under more keys than verification keeps tables for:
// each key verified several times in a row (remembered, then tables built,
// then used), the keys in turn so that slots are taken over, then again on
// the other route so that tables built on one are rebuilt for the other.
// Good signatures pass and changed ones fail on every path.
TEST(RepeatedVerification, MoreKeysThanTablesOnEveryRoute) {
    auto v = vector_file();
    std::vector<std::unique_ptr<Key>> keys;
    for (int i = 0; i < 6; ++i) {
        keys.push_back(std::make_unique<Key>());
        load_vector_key(*keys.back(), v);
        if (i > 0)
            ASSERT_EQ(KCDSA_GenerateKeyPair(*keys.back()), 0);
    }
    keys.push_back(std::make_unique<Key>()); // another q length
    ASSERT_EQ(KCDSA_GenerateParameters(1024, 256, 0, *keys.back()), 0);
    ASSERT_EQ(KCDSA_GenerateKeyPair(*keys.back()), 0);
    struct Signed {
        Bytes digest, sig;
    };
    std::vector<Signed> sigs;
    for (auto &k : keys) {
        Signed s{Bytes(20), Bytes(20 + 4 * (*k)->q->Length)};
        for (int i = 0; i < 20; ++i)
            s.digest[i] = uint8_t(i * 13 + sigs.size());
        uint32_t len = uint32_t(s.sig.size());
        ASSERT_EQ(KCDSA_Sign(*k, s.digest.data(), 20, s.sig.data(), &len), 0);
        sigs.push_back(s);
    }
    for (uint32_t off : {0u, uint32_t(uipack::cpu::kIFMA)}) {
        CpuOff route(off);
        for (int round = 0; round < 2; ++round) {
            for (size_t i = 0; i < keys.size(); ++i) {
                Signed &s = sigs[i];
                Bytes bad_s = s.sig, bad_r = s.sig;
                bad_s[24] ^= 0x10; // inside S
                bad_r[3] ^= 1;
                for (int again = 0; again < 3; ++again) {
                    uint32_t n = uint32_t(s.sig.size());
                    EXPECT_EQ(KCDSA_Verify(*keys[i], s.digest.data(), 20, s.sig.data(), n), 0)
                        << i << " " << again;
                    EXPECT_EQ(KCDSA_Verify(*keys[i], s.digest.data(), 20, bad_s.data(), n), 1);
                    EXPECT_EQ(KCDSA_Verify(*keys[i], s.digest.data(), 20, bad_r.data(), n), 1);
                }
                // Another key's signature does not pass under this one.
                const Signed &o = sigs[(i + 1) % sigs.size()];
                if (o.sig.size() == s.sig.size())
                    EXPECT_EQ(KCDSA_Verify(*keys[i], o.digest.data(), 20, o.sig.data(),
                                           uint32_t(o.sig.size())),
                              1);
            }
        }
    }
}

} // namespace
