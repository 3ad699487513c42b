// Domain parameter generation: J prime from a seed, then q from the seed
// and a counter until p = 2Jq + 1 is prime, then a generator of order q.
#include "KCDSA/inner.h"
#include "system/random.h"

using namespace uipack::kcdsa;
using namespace uipack::bn;

namespace {

constexpr uint32_t kMaxCount = (1u << 24) - 1;

// The working numbers J and h, released on every path.
struct Work {
    BigNum *J = CreateBigNum(kMaxPWords);
    BigNum *h = CreateBigNum(kMaxPWords);
    bool ok() const { return J != nullptr && h != nullptr; }
    ~Work() {
        DestroyBigNum(J);
        DestroyBigNum(h);
    }
};

inline void set_bit(BigNum *a, uint32_t i) {
    a->pData[i / 32] |= word(1) << (i % 32);
}

// MillerRabin's answer as: 0 prime, 1 not prime, or a failure to pass on.
inline int32_t prime(const BigNum *c) {
    return MillerRabin(c);
}

} // namespace

extern "C" {

int32_t KCDSA_GenerateParameters(uint32_t PrimeBits, uint32_t SubPrimeBits, uint64_t ExpiryTime,
                                 KCDSA_KeyObject *key) {
    if (key == nullptr)
        return kNullArgument;
    uint32_t a = PrimeBits, b = SubPrimeBits;
    if (a % 256 != 0 || a < 1024 || a > 2048 || b % 32 != 0 || b < 160 || b > 256)
        return kBadSize;
    if (key->p == nullptr || key->q == nullptr || key->g == nullptr || key->Seed == nullptr)
        return kNullArgument;
    Work work;
    if (!work.ok())
        return kNoMemory;
    BigNum *J = work.J, *h = work.h, *p = key->p, *q = key->q, *g = key->g;
    const uint32_t seed_len = b / 8, jbytes = (a - b) / 8;
    uint8_t seed[4 * kMaxQWords + 4], U[4 * kMaxPWords];
    HAS160_Context ctx;
    int32_t rc;
    for (;;) {
        key->SeedLength = seed_len;
        if (!uipack::sys::random_bytes(seed, seed_len))
            return kRandomFailed;
        KCDSA_ExpandSeed(&ctx, seed, seed_len, a - b - 4, U);
        if ((rc = OS2BN(U, jbytes, J)) != kOk)
            return rc;
        J->Length = jbytes / 4;
        set_bit(J, a - b - 1);
        set_bit(J, 0);
        rc = prime(J);
        if (rc == kNotPrime)
            continue;
        if (rc != kOk)
            return rc;
        memcpy(key->Seed, seed, seed_len);
        uint32_t count = 1;
        for (; count <= kMaxCount; ++count) {
            uint8_t *c = seed + seed_len;
            c[0] = uint8_t(count >> 24);
            c[1] = uint8_t(count >> 16);
            c[2] = uint8_t(count >> 8);
            c[3] = uint8_t(count);
            KCDSA_ExpandSeed(&ctx, seed, seed_len + 4, b, U);
            if ((rc = OS2BN(U, seed_len, q)) != kOk)
                return rc;
            q->Length = seed_len / 4;
            set_bit(q, b - 1);
            set_bit(q, 0);
            if ((rc = BN_Mul(p, J, q)) != kOk)
                return rc;
            if (p->Length * 32 >= a && (p->pData[(a - 1) / 32] >> ((a - 1) % 32)) != 0)
                continue; // p would get a + 1 bits
            if ((rc = BN_SHL(p, p, 1)) != kOk)
                return rc;
            p->pData[0] |= 1;
            rc = prime(q);
            if (rc == kOk)
                rc = prime(p);
            if (rc == kOk)
                break;
            if (rc != kNotPrime)
                return rc;
        }
        if (count <= kMaxCount) {
            key->Count = int32_t(count);
            break;
        }
    }
    // The cofactor (p - 1)/q = 2J; g = h^(2J) has order q unless it is 1.
    if ((rc = BN_SHL(J, J, 1)) != kOk)
        return rc;
    for (;;) {
        if (!uipack::sys::random_bytes(U, a / 8))
            return kRandomFailed;
        if ((rc = OS2BN(U, a / 8, h)) != kOk)
            return rc;
        if (BN_Cmp(h, p) >= 0 && (rc = BN_Sub(h, h, p)) != kOk)
            return rc;
        if ((rc = BN_ModExp(g, h, J, p)) != kOk)
            return rc;
        if (BN_Cmp(g, &BN_One) != 0)
            break;
    }
    key->ED = ExpiryTime;
    return kOk;
}

} // extern "C"
