// Number records: creation, destruction and the constant numbers.
#include "KCDSA/bignum/inner.h"

#include <stdlib.h>

using namespace uipack::bn;

static_assert(sizeof(BigNum) == 2 * sizeof(uint32_t) + sizeof(uint32_t *),
              "BigNum is its three fields, no padding");
static_assert(offsetof(BigNum, Length) == 0 && offsetof(BigNum, Space) == 4 &&
                  offsetof(BigNum, pData) == 8,
              "BigNum fields in order");
static_assert(sizeof(BigNum) % alignof(uint32_t) == 0, "words follow the record directly");

extern "C" {

const uint32_t bn_Zero[2] = {0, 0};
const uint32_t bn_One[2] = {1, 0};
const uint32_t bn_Two[2] = {2, 0};
const BigNum BN_Zero = {0, 2, const_cast<uint32_t *>(bn_Zero)};
const BigNum BN_One = {1, 2, const_cast<uint32_t *>(bn_One)};
const BigNum BN_Two = {1, 2, const_cast<uint32_t *>(bn_Two)};

uint32_t Kara_Mul_Length = 32;
uint32_t Kara_Sqr_Length = 96;

BigNum *CreateBigNum(uint32_t n) {
    return record_create(n);
}

void DestroyBigNum(BigNum *r) {
    record_destroy(r);
}

} // extern "C"

namespace uipack::bn {

// One block: the record, then n + 1 words (the last one is the spare word
// that odd-length steps may borrow). The block is the record's real size
// plus the words, which on 64-bit hosts is one word more than three 32-bit
// fields would suggest.
BigNum *record_create(uint32_t n) {
    if (n == 0)
        n = 64;
    if (n == UINT32_MAX)
        return nullptr; // Space would not fit its field
    uint64_t bytes = uint64_t(sizeof(BigNum)) + (uint64_t(n) + 1) * sizeof(uint32_t);
    if (bytes > SIZE_MAX)
        return nullptr;
    BigNum *r = static_cast<BigNum *>(malloc(size_t(bytes)));
    if (r == nullptr)
        return nullptr;
    r->Length = 0;
    r->Space = n + 1;
    r->pData = reinterpret_cast<uint32_t *>(r + 1);
    return r;
}

void record_destroy(BigNum *r) {
    if (r == nullptr)
        return;
    wipe(r, sizeof(BigNum) + size_t(r->Space) * sizeof(uint32_t));
    free(r);
}

} // namespace uipack::bn
