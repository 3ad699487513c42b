// KCDSA_Verify on raw digests and signatures against one fixed key (the
// published 1024/160 vector's). The verdict agrees with a model of the
// scheme's steps on the plain record functions (S below q, E from R and the
// digest, y^S g^E by two exponentiations and a product, HAS-160 of W
// against R), on either route of verification: the one over the generator
// table that signing under the key builds, and the simultaneous
// exponentiation used when the table belongs to another key. Lengths get
// their codes (7 before 8). Digests the harness signs verify, and stop
// verifying when a byte of the signature changes. The key object is never
// changed.
#include "input.h"
#include "scratch.h"
#include "signed_originals.h"

#include <uipack/digest.h>
#include <uipack/kcdsa.h>
#include <uipack/signature.h>

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace uipack_fuzz;

namespace {

constexpr uint32_t kSigBytes = 40, kPBytes = 128;

struct Keys {
    KCDSA_KeyObject *key = nullptr;   // p, q, g, x and y
    KCDSA_KeyObject *decoy = nullptr; // the same with g^2 for g: its table is not g's
    BigNum *t[5] = {};                // the model's working numbers
    std::vector<uint32_t> snapshot;   // the key's numbers as loaded
    bool table_is_g = false;

    Keys() {
        const KCDSA_KeyData pub = vector_key(kY, sizeof kY / 4, 1);
        const KCDSA_KeyData priv = vector_key(kX, sizeof kX / 4, 0);
        if (KCDSA_CreateKeyObject(&key) != 0 || KCDSA_CreateKeyObject(&decoy) != 0 ||
            KCDSA_GetKeyDataFromMemory(&pub, KCDSA_PUBLIC_KEY, key) != 0 ||
            KCDSA_GetKeyDataFromMemory(&priv, KCDSA_PRIVATE_KEY, key) != 0 ||
            KCDSA_GetKeyDataFromMemory(&priv, KCDSA_PRIVATE_KEY, decoy) != 0 ||
            BN_ModMul(decoy->g, key->g, key->g, key->p) != 0)
            Scratch::die("cannot load the vector key");
        for (BigNum *&n : t)
            if ((n = CreateBigNum(66)) == nullptr)
                Scratch::die("no memory for the model");
        snapshot = numbers();
    }
    std::vector<uint32_t> numbers() const {
        std::vector<uint32_t> v;
        for (const BigNum *n : {key->p, key->q, key->g, key->x, key->y}) {
            v.push_back(n->Length);
            v.insert(v.end(), n->pData, n->pData + n->Length);
        }
        return v;
    }
    // Makes the process-wide generator table g's (true) or the decoy's.
    void route(bool over_table) {
        if (over_table == table_is_g)
            return;
        static const uint8_t digest[20] = {1};
        uint8_t sig[kSigBytes];
        uint32_t len = sizeof sig;
        if (KCDSA_Sign(over_table ? key : decoy, digest, sizeof digest, sig, &len) != 0)
            Scratch::die("signing with the vector key failed");
        table_is_g = over_table;
    }
};

// The scheme's verification from its steps, for a 20-byte q and digests
// of at most 20 bytes.
int32_t model(Keys &k, const uint8_t *digest, uint32_t h, const uint8_t *sig) {
    BigNum *S = k.t[0], *E = k.t[1], *A = k.t[2], *B = k.t[3], *W = k.t[4];
    const KCDSA_KeyObject *key = k.key;
    if (OS2BN(sig + 20, 20, S) != 0)
        Scratch::die("model: OS2BN failed");
    if (BN_Cmp(S, key->q) >= 0)
        return 1;
    uint8_t e[20];
    std::memcpy(e, sig, 20);
    for (uint32_t i = 0; i < h; ++i)
        e[i] ^= digest[i];
    if (OS2BN(e, 20, E) != 0 || BN_ModRed(E, E, key->q) != 0 ||
        BN_ModExp(A, key->y, S, key->p) != 0 || BN_ModExp(B, key->g, E, key->p) != 0 ||
        BN_ModMul(W, A, B, key->p) != 0)
        Scratch::die("model: the arithmetic failed");
    uint8_t w[kPBytes], d[20];
    if (BN2OS(W, kPBytes, w) != 0)
        Scratch::die("model: BN2OS failed");
    HAS160_Context ctx;
    HAS160_Init(&ctx);
    HAS160_Update(&ctx, w, kPBytes);
    HAS160_Final(&ctx, d);
    return std::memcmp(d, sig, 20) == 0 ? 0 : 1;
}

// A heap array of exactly n bytes (at least one, so the pointer is never
// null) from the input.
uint8_t *bytes(Input &in, uint32_t n) {
    uint8_t *a = static_cast<uint8_t *>(malloc(n == 0 ? 1 : n));
    for (uint32_t i = 0; i < n; ++i)
        a[i] = in.byte();
    return a;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Keys keys;
    Input in{data, size};
    // Byte 0: bit 0 the route (set: over g's table), bit 1 sign the digest
    // first; byte 1: the digest's length (21 and 22 are too long); byte 2:
    // the signature's length (40 for most values, else 24 to 55).
    const uint8_t flags = in.byte();
    const uint32_t h = in.byte() % 23;
    const uint8_t s = in.byte();
    const uint32_t sig_len = s < 224 ? kSigBytes : uint32_t(s) - 200;
    uint8_t *digest = bytes(in, h);
    uint8_t *sig = bytes(in, sig_len);

    keys.route(flags & 1);
    if ((flags & 2) && h <= 20 && sig_len == kSigBytes) {
        uint32_t len = sig_len;
        if (KCDSA_Sign(keys.key, digest, h, sig, &len) != 0 || len != kSigBytes)
            Scratch::die("signing a digest failed");
        keys.table_is_g = true;
    }

    const int32_t rc = KCDSA_Verify(keys.key, digest, h, sig, sig_len);
    const int32_t want = h > 20 ? 7 : sig_len != kSigBytes ? 8 : model(keys, digest, h, sig);
    if (rc != want)
        Scratch::die("KCDSA_Verify disagrees with the model");
    if ((flags & 2) && want != 7 && want != 8) {
        if (rc != 0)
            Scratch::die("a signature just made does not verify");
        sig[flags % kSigBytes] ^= uint8_t(1 + (flags >> 2));
        if (KCDSA_Verify(keys.key, digest, h, sig, sig_len) != 1 ||
            model(keys, digest, h, sig) != 1)
            Scratch::die("a changed signature still verifies");
    }
    if (keys.numbers() != keys.snapshot)
        Scratch::die("verification changed the key object");
    free(digest);
    free(sig);
    return 0;
}
