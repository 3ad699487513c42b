// Conversion to and from big-endian octet strings.
#include "KCDSA/bignum/inner.h"

using namespace uipack::bn;

extern "C" {

// Fills all L bytes, with zeros on the left. a itself is normalised, so its Length may shrink.
int32_t BN2OS(BigNum *a, uint32_t L, uint8_t *out) {
    if (!valid(a) || (out == nullptr && L > 0))
        return kInvalid;
    normalise(a);
    uint32_t n = a->Length;
    const word *w = a->pData;
    // Bytes in the top word, rounded up: 31 leading zeros give 8 / 8 = 1, 23 give 16 / 8 = 2, none
    // give 39 / 8 = 4.
    uint64_t bytes = n == 0 ? 0 : 4 * uint64_t(n - 1) + (39 - leading_zeros(w[n - 1])) / 8;
    if (bytes > L)
        return kTooShort;
    for (uint32_t k = 0; k < L; ++k) {
        uint32_t i = k / 4;
        out[L - 1 - k] = i < n ? uint8_t(w[i] >> (8 * (k % 4))) : 0;
    }
    return kOk;
}

int32_t OS2BN(const uint8_t *octets, uint32_t L, BigNum *r) {
    if (r == nullptr || (octets == nullptr && L > 0))
        return kInvalid;
    uint32_t f = 0;
    // Leading zero bytes are skipped so that they take no Space.
    while (f < L && octets[f] == 0)
        ++f;
    uint32_t sig = L - f;
    // A nonempty all-zero string still gives one (zero) word.
    uint32_t words = sig == 0 ? (L > 0 ? 1 : 0) : (sig - 1) / 4 + 1;
    if (words > r->Space)
        return kNoSpace;
    // The bytes are ORed in below, so the words must start clear.
    if (words > 0)
        memset(r->pData, 0, size_t(words) * sizeof(word));
    for (uint32_t k = 0; k < sig; ++k)
        r->pData[k / 4] |= word(octets[L - 1 - k]) << (8 * (k % 4));
    r->Length = words;
    return kOk;
}

} // extern "C"
