// The public value of a private key: y = g^(x^-1 mod q) mod p from p, q, g
// and x, accepted only when its low 512 bits are the key's z.
#include "kcdsa_fixture.h"

#include <uipack/keypair.h>

using namespace kcdsatest;

namespace {

// The vector's p, q, g and x, and z from its y, with y itself left out.
void load_private_half(KCDSA_KeyObject *key, std::map<std::string, std::string> &v) {
    set_hex(key->p, v["P"]);
    set_hex(key->q, v["Q"]);
    set_hex(key->g, v["G"]);
    set_hex(key->x, v["X"]);
    const Bytes y = from_hex(v["Y"]);
    Bytes z(64, 0);
    const size_t n = y.size() < 64 ? y.size() : 64;
    std::memcpy(z.data() + 64 - n, y.data() + y.size() - n, n);
    std::memcpy(key->z, z.data(), 64);
    key->y->Length = 0;
}

TEST(DerivePublicKey, GivesTheVectorsY) {
    auto v = vector_file();
    Key key, expected;
    load_private_half(key, v);
    set_hex(expected->y, v["Y"]);
    ASSERT_EQ(KCDSA_DerivePublicKey(key), 0);
    EXPECT_EQ(BN_Cmp(key->y, expected->y), 0);
}

// Pairs of the larger sizes, as key-pair generation makes them.
TEST(DerivePublicKey, GivesTheYOfGeneratedPairs) {
    for (const char *name : {"kcdsa_2048_224.txt", "kcdsa_2048_256.txt"}) {
        SCOPED_TRACE(name);
        auto v = vector_file(name);
        Key key, expected;
        set_hex(key->p, v["P"]);
        set_hex(key->q, v["Q"]);
        set_hex(key->g, v["G"]);
        ASSERT_EQ(KCDSA_GenerateKeyPair(key), 0);
        ASSERT_EQ(BN_Copy(expected->y, key->y), 0);
        key->y->Length = 0;
        ASSERT_EQ(KCDSA_DerivePublicKey(key), 0);
        EXPECT_EQ(BN_Cmp(key->y, expected->y), 0);
    }
}

// x is stored as drawn, with all of q's words: x + q is the same key.
TEST(DerivePublicKey, AnUnreducedXIsTheSameKey) {
    auto v = vector_file();
    Key key, expected;
    load_private_half(key, v);
    set_hex(expected->y, v["Y"]);
    ASSERT_EQ(BN_Add(key->x, key->x, key->q), 0);
    ASSERT_EQ(KCDSA_DerivePublicKey(key), 0);
    EXPECT_EQ(BN_Cmp(key->y, expected->y), 0);
}

TEST(DerivePublicKey, RefusesKeysThatAreNotAPair) {
    auto v = vector_file();
    const struct {
        const char *what;
        void (*spoil)(KCDSA_KeyObject *);
    } cases[] = {
        {"z of another y", [](KCDSA_KeyObject *k) { k->z[63] ^= 1; }},
        {"x of another pair", [](KCDSA_KeyObject *k) { k->x->pData[0] ^= 2; }},
        {"x a multiple of q", [](KCDSA_KeyObject *k) { BN_Copy(k->x, k->q); }},
        {"empty x", [](KCDSA_KeyObject *k) { k->x->Length = 0; }},
        {"even q", [](KCDSA_KeyObject *k) { k->q->pData[0] &= ~1u; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Key key;
        load_private_half(key, v);
        c.spoil(key);
        EXPECT_EQ(KCDSA_DerivePublicKey(key), 21);
        EXPECT_EQ(key->y->Length, 0u);
    }
    EXPECT_EQ(KCDSA_DerivePublicKey(nullptr), 3);
}

} // namespace
