// The in-memory key record: word and byte order, the kinds it answers to,
// and the records it refuses.
#include "signature/key_contents.h"
#include "signature/key_fixture.h"

namespace {

using namespace uipack_test;
using keycontents::contents;

// A complete private-key record over arrays of its own, of the given sizes.
struct Record {
    // The seed gets four bytes for each word of q, so Record(32, 5, kind) has a 20-byte seed. The
    // key array has as many words as q for kind 0, where it serves as x, and as many as p
    // otherwise, where it serves as y.
    Record(uint32_t p_words, uint32_t q_words, uint32_t kind)
        : p(p_words), q(q_words), g(p_words), key(kind == 0 ? q_words : p_words), seed(4 * q_words),
          z(64) {
        for (size_t i = 0; i < p.size(); ++i) {
            // Each array counts up from a base of its own, so a swapped pair of arrays or a
            // reversed order changes the values compared later. With 32 words p runs from
            // 0x10000000 to 0x1000001F.
            p[i] = 0x10000000u + uint32_t(i);
            g[i] = 0x20000000u + uint32_t(i);
        }
        for (size_t i = 0; i < q.size(); ++i)
            q[i] = 0x30000000u + uint32_t(i);
        for (size_t i = 0; i < key.size(); ++i)
            key[i] = 0x40000000u + uint32_t(i);
        for (size_t i = 0; i < seed.size(); ++i)
            seed[i] = uint8_t(0x50 + i);
        for (size_t i = 0; i < z.size(); ++i)
            z[i] = uint8_t(0x80 + i);
        // The pointers lead into this object's own arrays, so the record is usable only while the
        // Record lives and its arrays keep their size. Lengths count words for p, q, g and the
        // key, and bytes for the seed and z.
        data = {p.data(),
                q.data(),
                g.data(),
                seed.data(),
                key.data(),
                z.data(),
                77,
                2222121600,
                uint32_t(p.size()),
                uint32_t(q.size()),
                uint32_t(g.size()),
                uint32_t(seed.size()),
                uint32_t(key.size()),
                uint32_t(z.size()),
                kind};
    }
    Words p, q, g, key;
    Bytes seed, z;
    KCDSA_KeyData data;
};

Bytes reversed(Bytes b) {
    return Bytes(b.rbegin(), b.rend());
}

// A key object holding a public and then a private key of other sizes and
// values than Record's defaults, so any copy from a refused record shows.
void fill(Key &k) {
    Record pub(16, 6, 1), priv(16, 6, 0);
    for (Record *r : {&pub, &priv}) {
        for (uint32_t &w : r->p)
            w ^= 0x0F0F0F0F;
        for (uint8_t &b : r->seed)
            b ^= 0xFF;
        r->data.Count = 5;
        r->data.ED = 42;
    }
    ASSERT_EQ(KCDSA_GetKeyDataFromMemory(&pub.data, 3, k.get()), 0);
    ASSERT_EQ(KCDSA_GetKeyDataFromMemory(&priv.data, 2, k.get()), 0);
}

TEST(KeyRecord, WordsMostSignificantFirstBytesLastFirst) {
    for (uint32_t kind : {0u, 1u}) {
        Record r(32, 5, kind);
        Key k;
        // Kind 2 asks for the private key of a keyKind 0 record and kind 3 for the public key of a
        // keyKind 1 record.
        ASSERT_EQ(KCDSA_GetKeyDataFromMemory(&r.data, kind == 0 ? 2 : 3, k.get()), 0);
        EXPECT_EQ(k->p->Length, 32u);
        EXPECT_EQ(k->p->pData[31], 0x10000000u); // record word 0 is the top word
        // Record word 31, 0x10000000 + 31, ends up in the lowest word.
        EXPECT_EQ(k->p->pData[0], 0x1000001Fu);
        EXPECT_EQ(words_of(k->p), r.p);
        EXPECT_EQ(words_of(k->q), r.q);
        EXPECT_EQ(words_of(k->g), r.g);
        EXPECT_EQ(words_of(kind == 0 ? k->x : k->y), r.key);
        EXPECT_EQ(k->SeedLength, 20u);
        EXPECT_EQ(Bytes(k->Seed, k->Seed + 20), reversed(r.seed));
        // The last of the 20 seed bytes in the record, 0x50 + 19 = 0x63, comes first in the key.
        EXPECT_EQ(k->Seed[0], 0x50 + 19);
        EXPECT_EQ(Bytes(k->z, k->z + 64), reversed(r.z));
        EXPECT_EQ(k->Count, 77);
        // The value is above 2147483647, so a signed 32-bit step on the way would change it.
        EXPECT_EQ(k->ED, 2222121600u);
    }
}

TEST(KeyRecord, KindMustMatchKeyKind) {
    struct Case {
        uint32_t keyKind, kind;
        int32_t result;
    } cases[] = {{0, 2, 0},    {1, 3, 0},    {0, 3, 8194}, {1, 2, 8194}, {0, 1, 8194},
                 {1, 1, 8194}, {2, 2, 8194}, {2, 3, 8194}, {0, 4, 8194}, {0xFFFFFFFF, 3, 8194}};
    for (const Case &c : cases) {
        Record r(32, 5, c.keyKind > 1 ? 1 : c.keyKind);
        r.data.keyKind = c.keyKind;
        Key k;
        fill(k);
        Bytes before = contents(k.get());
        EXPECT_EQ(KCDSA_GetKeyDataFromMemory(&r.data, c.kind, k.get()), c.result)
            << c.keyKind << "/" << c.kind;
        if (c.result != 0)
            EXPECT_EQ(contents(k.get()), before) << c.keyKind << "/" << c.kind;
        else
            EXPECT_NE(contents(k.get()), before);
    }
}

TEST(KeyRecord, RefusesNullPointersAndOversizedLengths) {
    using Edit = void (*)(KCDSA_KeyData &);
    const std::pair<const char *, Edit> cases[] = {
        {"p", [](KCDSA_KeyData &d) { d.p = nullptr; }},
        {"q", [](KCDSA_KeyData &d) { d.q = nullptr; }},
        {"g", [](KCDSA_KeyData &d) { d.g = nullptr; }},
        {"Seed", [](KCDSA_KeyData &d) { d.Seed = nullptr; }},
        {"keyWords", [](KCDSA_KeyData &d) { d.keyWords = nullptr; }},
        {"z", [](KCDSA_KeyData &d) { d.z = nullptr; }},
        {"pLength 65", [](KCDSA_KeyData &d) { d.pLength = 65; }},
        {"qLength 9", [](KCDSA_KeyData &d) { d.qLength = 9; }},
        {"gLength 65", [](KCDSA_KeyData &d) { d.gLength = 65; }},
        {"x of 9 words", [](KCDSA_KeyData &d) { d.keyLength = 9; }},
        {"SeedLength 65", [](KCDSA_KeyData &d) { d.SeedLength = 65; }},
        {"zLength 65", [](KCDSA_KeyData &d) { d.zLength = 65; }},
        {"pLength 2^32-1", [](KCDSA_KeyData &d) { d.pLength = 0xFFFFFFFF; }},
    };
    for (const auto &c : cases) {
        Record r(64, 8, 0);
        c.second(r.data);
        Key k;
        fill(k);
        Bytes before = contents(k.get());
        EXPECT_EQ(KCDSA_GetKeyDataFromMemory(&r.data, 2, k.get()), 8194) << c.first;
        EXPECT_EQ(contents(k.get()), before) << c.first; // refused before anything was copied
    }
    Record pub(64, 8, 1);
    pub.data.keyLength = 65;
    Key k;
    EXPECT_EQ(KCDSA_GetKeyDataFromMemory(&pub.data, 3, k.get()), 8194);
    pub.data.keyLength = 64; // y may be as long as p
    EXPECT_EQ(KCDSA_GetKeyDataFromMemory(&pub.data, 3, k.get()), 0);
    EXPECT_EQ(KCDSA_GetKeyDataFromMemory(nullptr, 3, k.get()), 8194);
    EXPECT_EQ(KCDSA_GetKeyDataFromMemory(&pub.data, 3, nullptr), 8194);
}

} // namespace
