// Random numbers from the library's strong random source.
#include "system/random.h"
#include "KCDSA/bignum/inner.h"

namespace uipack::bn {

int32_t record_random(BigNum *r, uint32_t bits) {
    if (r == nullptr)
        return kInvalid;
    uint32_t n = uint32_t((uint64_t(bits) + 31) / 32);
    if (bits == 0 || n > r->Space)
        return kNoSpace;
    if (!uipack::sys::random_bytes(r->pData, size_t(n) * sizeof(word))) {
        wipe(r->pData, size_t(n) * sizeof(word));
        r->Length = 0;
        return kRandomFailed;
    }
    if (bits % 32 != 0)
        r->pData[n - 1] &= (word(1) << (bits % 32)) - 1;
    // Not normalised: the top word may be zero.
    r->Length = n;
    return kOk;
}

} // namespace uipack::bn

using namespace uipack::bn;

extern "C" {

int32_t BN_Rand(BigNum *r, uint32_t bits) {
    return record_random(r, bits);
}

} // extern "C"
