// Shifts by any number of bits.
#include "KCDSA/bignum/inner.h"

namespace uipack::bn {

// Needs s below 32, and n at least 1 unless s is 0. Working from the top down reads each word
// before it is overwritten, so dst may be src. The bits pushed out return in the low end of the
// result.
word bn_SHL(word *dst, const word *src, uint32_t n, unsigned s) {
    // A zero shift is separate because the code below would shift a word by 32, which is
    // undefined.
    if (s == 0) {
        bn_Copy(dst, src, n);
        return 0;
    }
    word out = src[n - 1] >> (32 - s);
    for (uint32_t i = n - 1; i > 0; --i)
        dst[i] = (src[i] << s) | (src[i - 1] >> (32 - s));
    dst[0] = src[0] << s;
    return out;
}

// Runs from the bottom up, which again allows dst to be src. The bits pushed out return at the
// high end of the word.
word bn_SHR(word *dst, const word *src, uint32_t n, unsigned s) {
    if (s == 0) {
        bn_Copy(dst, src, n);
        return 0;
    }
    word out = src[0] << (32 - s);
    for (uint32_t i = 0; i + 1 < n; ++i)
        dst[i] = (src[i] >> s) | (src[i + 1] << (32 - s));
    dst[n - 1] = src[n - 1] >> s;
    return out;
}

} // namespace uipack::bn

using namespace uipack::bn;

extern "C" {

int32_t BN_SHL(BigNum *d, const BigNum *s, uint32_t bits) {
    if (!valid(s) || d == nullptr)
        return kInvalid;
    uint32_t len = significant(s);
    if (len == 0) {
        d->Length = 0;
        return kOk;
    }
    uint32_t words = bits / 32;
    unsigned sh = bits % 32;
    // Read before the copy, which may overwrite s. Shifting 0x80000000 by 33 gives words = 1, sh =
    // 1, out = 1 and need = 3.
    word out = sh ? s->pData[len - 1] >> (32 - sh) : 0;
    uint64_t need = uint64_t(len) + words + (out != 0);
    if (need > d->Space)
        return kNoSpace;
    // Top word first, so that d may be s.
    bn_Copy(d->pData + words, s->pData, len);
    bn_SHL(d->pData + words, d->pData + words, len, sh);
    if (words > 0)
        memset(d->pData, 0, size_t(words) * sizeof(word));
    if (out != 0)
        d->pData[len + words] = out;
    d->Length = uint32_t(need);
    return kOk;
}

int32_t BN_SHR(BigNum *d, const BigNum *s, uint32_t bits) {
    if (!valid(s) || d == nullptr)
        return kInvalid;
    uint32_t len = significant(s);
    uint32_t words = bits / 32;
    // Also catches a zero s, so len stays at least 1 below.
    if (words >= len) {
        d->Length = 0;
        return kOk;
    }
    len -= words;
    if (len > d->Space)
        return kNoSpace;
    bn_Copy(d->pData, s->pData + words, len);
    bn_SHR(d->pData, d->pData, len, bits % 32);
    d->Length = len;
    // The top word may have become zero, as when 2^32 is shifted by 1.
    normalise(d);
    return kOk;
}

} // extern "C"
