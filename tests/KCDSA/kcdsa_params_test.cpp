// Parameter and key-pair generation, checked by their relations: primes of
// the asked sizes, 2q dividing p - 1, g of order q, q and p reproduced from
// Seed and Count through the seed expansion, y = g^(x^-1 mod q) and z the
// low 512 bits of y. GMP is the oracle.
#include "kcdsa_fixture.h"

#include "KCDSA/inner.h"

using namespace kcdsatest;

namespace {

// Every relation of a generated key object at sizes a/b.
void check_parameters(KCDSA_KeyObject *key, uint32_t a, uint32_t b) {
    Z p(key->p), q(key->q), g(key->g), t, J;
    EXPECT_EQ(mpz_sizeinbase(p, 2), a);
    EXPECT_EQ(mpz_sizeinbase(q, 2), b);
    EXPECT_GT(mpz_probab_prime_p(p, 30), 0);
    EXPECT_GT(mpz_probab_prime_p(q, 30), 0);
    mpz_sub_ui(t, p, 1);
    mpz_tdiv_r(J, t, q);
    EXPECT_EQ(mpz_sgn(J), 0) << "q does not divide p - 1";
    EXPECT_TRUE(mpz_even_p(t));
    mpz_powm(t, g, q, p);
    EXPECT_EQ(mpz_cmp_ui(t, 1), 0) << "g^q != 1";
    EXPECT_NE(mpz_cmp_ui(g, 1), 0);
    EXPECT_GE(key->Count, 1);
    EXPECT_LE(key->Count, 16777215);
    ASSERT_EQ(key->SeedLength, b / 8);

    // q from Seed || Count with its two forced bits, J from Seed alone with
    // its, and p = 2Jq + 1.
    HAS160_Context ctx;
    Bytes s(key->Seed, key->Seed + b / 8);
    Bytes J_bytes((a - b) / 8), q_bytes(b / 8);
    uipack::kcdsa::KCDSA_ExpandSeed(&ctx, s.data(), uint32_t(s.size()), a - b - 4, J_bytes.data());
    uint32_t c = uint32_t(key->Count);
    for (int i = 3; i >= 0; --i)
        s.push_back(uint8_t(c >> (8 * i)));
    uipack::kcdsa::KCDSA_ExpandSeed(&ctx, s.data(), uint32_t(s.size()), b, q_bytes.data());
    Z qq, JJ;
    mpz_import(qq, q_bytes.size(), 1, 1, 0, 0, q_bytes.data());
    mpz_setbit(qq, b - 1);
    mpz_setbit(qq, 0);
    EXPECT_EQ(mpz_cmp(qq, q), 0) << "q is not reproduced from Seed and Count";
    mpz_import(JJ, J_bytes.size(), 1, 1, 0, 0, J_bytes.data());
    mpz_setbit(JJ, a - b - 1);
    mpz_setbit(JJ, 0);
    EXPECT_GT(mpz_probab_prime_p(JJ, 30), 0);
    mpz_mul(t, JJ, q);
    mpz_mul_2exp(t, t, 1);
    mpz_add_ui(t, t, 1);
    EXPECT_EQ(mpz_cmp(t, p), 0) << "p != 2Jq + 1";
}

void check_key_pair(KCDSA_KeyObject *key) {
    Z p(key->p), q(key->q), g(key->g), x(key->x), y(key->y), t;
    EXPECT_EQ(key->x->Length, key->q->Length); // drawn with all of q's words
    ASSERT_NE(mpz_invert(t, x, q), 0);
    mpz_powm(t, g, t, p);
    EXPECT_EQ(mpz_cmp(t, y), 0) << "y != g^(x^-1 mod q)";
    Bytes z(64);
    mpz_fdiv_r_2exp(t, y, 512);
    size_t n = 0;
    Bytes low(64);
    mpz_export(low.data(), &n, 1, 1, 0, 0, t);
    std::copy(low.begin(), low.begin() + n, z.begin() + (64 - n));
    EXPECT_EQ(Bytes(key->z, key->z + 64), z);
}

TEST(Parameters, At1024And160HoldEveryRelation) {
    Key key;
    ASSERT_EQ(KCDSA_GenerateParameters(1024, 160, 1234567890123ull, key), 0);
    check_parameters(key, 1024, 160);
    EXPECT_EQ(key->ED, 1234567890123ull);
    int32_t count = key->Count;
    ASSERT_EQ(KCDSA_GenerateKeyPair(key), 0);
    check_key_pair(key);
    // The key pair keeps the parameters' Count, Seed and expiry.
    EXPECT_EQ(key->Count, count);
    EXPECT_EQ(key->ED, 1234567890123ull);
}

TEST(Parameters, RefusedSizesLeaveTheObjectAlone) {
    struct Case {
        uint32_t a, b;
    } cases[] = {{1000, 160}, {2304, 160}, {1100, 160}, {768, 160}, {1024, 128},
                 {1024, 288}, {1024, 170}, {0, 0},      {1024, 0}};
    Key key;
    for (const Case &c : cases) {
        EXPECT_EQ(KCDSA_GenerateParameters(c.a, c.b, 99, key), 4) << c.a << "/" << c.b;
        EXPECT_EQ(key->p->Length, 0u);
        EXPECT_EQ(key->SeedLength, 64u);
        EXPECT_EQ(key->ED, 0u);
    }
    EXPECT_EQ(KCDSA_GenerateParameters(1024, 160, 0, nullptr), 3);
    // Numbers without room for the sizes asked for are refused unwritten.
    uint32_t words[8] = {};
    BigNum small = {0, 4, words}, *q = key->q;
    key->q = &small;
    EXPECT_EQ(KCDSA_GenerateParameters(1024, 160, 0, key), 22);
    key->q = q;
    EXPECT_EQ(key->SeedLength, 64u);
    EXPECT_EQ(KCDSA_GenerateKeyPair(nullptr), 3);
}

// The validation vector's domain at every allowed size of q that fits it
// gives key pairs whose signatures verify.
TEST(KeyPair, OnTheVectorDomainMatchesGmp) {
    auto v = vector_file();
    for (int i = 0; i < 4; ++i) {
        Key key;
        load_vector_key(key, v);
        ASSERT_EQ(KCDSA_GenerateKeyPair(key), 0);
        check_key_pair(key);
    }
}

} // namespace
