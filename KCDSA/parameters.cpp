// Domain parameter generation: J prime from a seed, then q from the seed
// and a counter until p = 2Jq + 1 is prime, then a generator of order q.
#include "KCDSA/inner.h"
#include "KCDSA/prefilter.h"
#include "system/byte_order.h"
#include "system/random.h"

#include <stdlib.h>

using namespace uipack::kcdsa;
using namespace uipack::bn;
using uipack::bn::kNoSpace;

namespace {

constexpr uint32_t kMaxCount = (1u << 24) - 1;

// Candidates of consecutive counters that passed every test before p's
// base-2 round, kept until there are as many as that round tests at once.
struct Pending {
    uint32_t size;
    uint32_t count[4];
    uint32_t np[4];
    word q[4][kMaxQWords], p[4][kMaxPWords + 1];
};

// The scratch of the counter loop: 22 KB, so on the heap rather than the
// stack.
struct Scratch {
    CounterSieve sieve;
    word qmax[kMaxPWords + 1], top[kMaxPWords + 1];
    Pending pending;
};

// The working numbers J and h and the scratch, released on every path.
struct Work {
    BigNum *J = CreateBigNum(kMaxPWords);
    BigNum *h = CreateBigNum(kMaxPWords);
    Scratch *s = static_cast<Scratch *>(malloc(sizeof(Scratch)));
    bool ok() const { return J != nullptr && h != nullptr && s != nullptr; }
    ~Work() {
        DestroyBigNum(J);
        DestroyBigNum(h);
        free(s);
    }
};

inline void set_bit(BigNum *a, uint32_t i) {
    a->pData[i / 32] |= word(1) << (i % 32);
}

// MillerRabin(c) for a c that has passed the prefilters: 0 prime, 1 not
// prime, or a failure to pass on.
inline int32_t prime(const BigNum *c) {
    return MillerRabin(c);
}

// A candidate that MillerRabin would certainly reject (prefilter.h).
inline bool rejected(const BigNum *c) {
    return has_small_factor(c->pData, c->Length) || has_deeper_factor(c->pData, c->Length) ||
           !fermat2(c->pData, c->Length);
}

// Runs p's base-2 round on the pending candidates at once, then the full
// tests in counter order on those that passed, as the loop would have one
// at a time: the first that passes all leaves its q and p in q and p and
// its counter in *found. Empties the list.
int32_t settle(Pending *w, BigNum *q, BigNum *p, uint32_t *found) {
    const word *ps[4] = {w->p[0], w->p[1], w->p[2], w->p[3]};
    bool pass[4];
    fermat2_batch(ps, w->size, w->np[0], pass);
    const uint32_t size = w->size;
    w->size = 0;
    for (uint32_t k = 0; k < size; ++k) {
        if (!pass[k])
            continue;
        memcpy(q->pData, w->q[k], q->Length * sizeof(word));
        memcpy(p->pData, w->p[k], w->np[k] * sizeof(word));
        p->Length = w->np[k];
        int32_t rc = prime(q);
        if (rc == kOk)
            rc = prime(p);
        if (rc == kOk) {
            *found = w->count[k];
            return kOk;
        }
        if (rc != kNotPrime)
            return rc;
    }
    return kOk;
}

} // namespace

extern "C" {

int32_t KCDSA_GenerateParameters(uint32_t PrimeBits, uint32_t SubPrimeBits, uint64_t ExpiryTime,
                                 KCDSA_KeyObject *key) {
    if (key == nullptr)
        return kNullArgument;
    uint32_t a = PrimeBits, b = SubPrimeBits;
    if (!parameter_sizes_supported(a, b))
        return kBadSize;
    if (key->p == nullptr || key->q == nullptr || key->g == nullptr || key->Seed == nullptr)
        return kNullArgument;
    // Numbers with less room than a key object's are refused before anything
    // is written (p and g also take the exponentiation's spare word).
    if (key->p->Space < a / 32 + 1 || key->g->Space < a / 32 + 1 || key->q->Space < b / 32)
        return kNoSpace;
    Work work;
    if (!work.ok())
        return kNoMemory;
    BigNum *J = work.J, *h = work.h, *p = key->p, *q = key->q, *g = key->g;
    const uint32_t seed_len = b / 8, jbytes = (a - b) / 8, nq = b / 32;
    uint8_t seed[4 * kMaxQWords + 4], U[4 * kMaxPWords];
    HAS160_Context ctx;
    int32_t rc;
    uint32_t count = 0;
    while (count == 0) {
        key->SeedLength = seed_len;
        if (!uipack::sys::random_bytes(seed, seed_len))
            return kRandomFailed;
        KCDSA_ExpandSeed(&ctx, seed, seed_len, a - b - 4, U);
        bytes_to_words(J->pData, jbytes / 4, U, jbytes);
        J->Length = jbytes / 4;
        set_bit(J, a - b - 1);
        set_bit(J, 0);
        if (rejected(J))
            continue;
        rc = prime(J);
        if (rc == kNotPrime)
            continue;
        if (rc != kOk)
            return rc;
        memcpy(key->Seed, seed, seed_len);

        // J*q has bit a - 1 set exactly when q > qmax = (2^(a-1) - 1) / J:
        // a comparison instead of a product for every counter.
        BigNum top = {a / 32, kMaxPWords + 1, work.s->top};
        BigNum qmax = {0, kMaxPWords + 1, work.s->qmax};
        memset(work.s->top, 0xFF, (a / 32) * sizeof(word));
        work.s->top[a / 32 - 1] = 0x7FFFFFFF;
        if ((rc = BN_Div(&qmax, nullptr, &top, J)) != kOk)
            return rc;
        sieve_init(&work.s->sieve, J->pData, J->Length, nq);
        Pending *pending = &work.s->pending;
        pending->size = 0;
        const uint32_t width = fermat2_width(a / 32);

        for (uint32_t c = 1; c <= kMaxCount && count == 0; ++c) {
            uipack::sys::store32_be(seed + seed_len, c);
            KCDSA_ExpandSeed(&ctx, seed, seed_len + 4, b, U);
            bytes_to_words(q->pData, nq, U, seed_len);
            q->Length = nq;
            set_bit(q, b - 1);
            set_bit(q, 0);
            if (BN_Cmp(q, &qmax) > 0)
                continue; // p would get a + 1 bits
            // The cheapest rejections first: a small factor of q or of p,
            // from q's residues; q's base-2 round; larger factors of q or
            // p; p's base-2 round (when it fails, the loop goes on whatever
            // q's test says).
            if (!sieve_passes(work.s->sieve, q->pData) || !fermat2(q->pData, nq) ||
                !deep_sieve_passes(work.s->sieve, q->pData))
                continue;
            if ((rc = BN_Mul(p, J, q)) != kOk || (rc = BN_SHL(p, p, 1)) != kOk)
                return rc;
            p->pData[0] |= 1;
            // p's base-2 round, for several counters at once where that
            // is faster; the counter order of the tests after it stays.
            const uint32_t k = pending->size++;
            pending->count[k] = c;
            pending->np[k] = p->Length;
            memcpy(pending->q[k], q->pData, nq * sizeof(word));
            memcpy(pending->p[k], p->pData, p->Length * sizeof(word));
            if (pending->size == width && (rc = settle(pending, q, p, &count)) != kOk)
                return rc;
        }
        // The counters ran out with fewer candidates than the width.
        if (count == 0 && pending->size != 0 && (rc = settle(pending, q, p, &count)) != kOk)
            return rc;
    }
    key->Count = int32_t(count);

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
