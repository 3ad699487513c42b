// Parameter generation replayed on a fixed random stream: the same stream
// gives the same parameters, key pair and generator, digit for digit, as
// the generator has always found for it. A change to the primality test or
// the prefilters that altered which candidates pass, or how many random
// bytes a test draws, shows up here.
#include "kcdsa_fixture.h"

#include "common/cpu_off.h"
#include "system/random.h"

using namespace kcdsatest;

namespace {
uint64_t g_state = 0;
} // namespace

// Replaces the library's source in this test program only: splitmix64 from
// g_state.
bool uipack::sys::random_bytes(void *out, size_t n) {
    uint8_t *p = static_cast<uint8_t *>(out);
    for (size_t i = 0; i < n; ++i) {
        uint64_t z = (g_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        p[i] = uint8_t((z ^ (z >> 31)) >> 56);
    }
    return true;
}

namespace {

void add_number(SHA256_Context *ctx, const BigNum *n) {
    uint8_t len[4] = {uint8_t(n->Length >> 24), uint8_t(n->Length >> 16), uint8_t(n->Length >> 8),
                      uint8_t(n->Length)};
    SHA256_Update(ctx, len, 4);
    for (uint32_t i = n->Length; i-- > 0;) {
        uint8_t w[4] = {uint8_t(n->pData[i] >> 24), uint8_t(n->pData[i] >> 16),
                        uint8_t(n->pData[i] >> 8), uint8_t(n->pData[i])};
        SHA256_Update(ctx, w, 4);
    }
}

// SHA-256 over p, q, g, x, y, Count and Seed, as hexadecimal.
std::string fingerprint(const KCDSA_KeyObject *key) {
    SHA256_Context ctx;
    SHA256_Init(&ctx);
    for (const BigNum *n : {key->p, key->q, key->g, key->x, key->y})
        add_number(&ctx, n);
    uint8_t count[4] = {uint8_t(key->Count >> 24), uint8_t(key->Count >> 16),
                        uint8_t(key->Count >> 8), uint8_t(key->Count)};
    SHA256_Update(&ctx, count, 4);
    SHA256_Update(&ctx, key->Seed, key->SeedLength);
    uint8_t d[32];
    SHA256_Final(&ctx, d);
    char hex[65];
    for (int i = 0; i < 32; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
    return hex;
}

// Streams and the parameters (their count and fingerprint) they give.
struct Case {
    uint64_t stream;
    uint32_t a, b;
    int32_t count;
    const char *fingerprint;
};

const Case kCases[] = {
    {1, 1024, 160, 6669, "969c7dbbf0d479bd778ecd3f73c3b537e5260ccdb263eda9ed2e10cfb3ab350d"},
    {2, 1024, 160, 58070, "39e5bf31d3e01d2d6e1d0ca8722ebe0bb6dc659b285d1573e0d5cf85cbb50efe"},
    {3, 1024, 192, 49493, "326a6fb3d90347ef51f50b5a44147f0db5f1fc61865cd2b53198bdf476d0eb2e"},
    {4, 1280, 256, 115985, "eec8a7733fd6274a32d76cf7a96ef6746cd830fb0e5f218e12e7dc1bf70f87cb"},
    {5, 1536, 224, 16772, "76688d4c688ff1bf39b4a0665e41bf56106d844e90457e2125b85af86f6814a5"},
    {6, 2048, 224, 23519, "f6230ae742c04e07d2105011d3027c4dce295c8e579166c83726e731fd53ce3d"},
    {7, 2048, 256, 15241, "285754490b0ec83a9d7f446776e28a1b9f0399c672365ae7839a7a41484c632b"},
};

// Generates parameters and a key pair from the stream c gives.
void generate(const Case &c, Key &key) {
    g_state = c.stream;
    ASSERT_EQ(KCDSA_GenerateParameters(c.a, c.b, 0, key), 0);
    ASSERT_EQ(KCDSA_GenerateKeyPair(key), 0);
}

} // namespace

TEST(ParametersReplay, FixedStreamsGiveTheParametersTheyAlwaysGave) {
    for (const Case &c : kCases) {
        Key key;
        generate(c, key);
        EXPECT_EQ(key->Count, c.count) << c.stream;
        EXPECT_EQ(fingerprint(key), c.fingerprint) << c.stream;
    }
}

// With AVX2 the counter loop runs p's base-2 round for four counters at
// once (with IFMA too only for p of 1024 bits); without AVX2, and with IFMA
// for larger p, one counter at a time. Every route finds the same
// parameters.
TEST(ParametersReplay, BatchedAndSingleTestsGiveTheSameParameters) {
    using namespace uipack::cpu;
    for (uint32_t off : {0u, uint32_t(kIFMA), uint32_t(kAVX2)}) {
        CpuOff guard(off);
        for (const Case &c : kCases) {
            Key key;
            generate(c, key);
            EXPECT_EQ(key->Count, c.count) << c.stream << ", off " << off;
            EXPECT_EQ(fingerprint(key), c.fingerprint) << c.stream << ", off " << off;
        }
    }
}
