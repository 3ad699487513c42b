// Constant-time remainder by any modulus, one bit at a time.
#include "KCDSA/bignum/ct.h"

namespace uipack::bn {
namespace {

// 32 bits of a (na words) from bit position pos up, zeros beyond a. pos is
// public: the words read depend on it alone.
inline word bits_at(const word *a, uint32_t na, uint32_t pos) {
    uint32_t i = pos / 32, s = pos % 32;
    uint64_t lo = i < na ? a[i] : 0, hi = i + 1 < na ? a[i + 1] : 0;
    return word(((hi << 32) | lo) >> s);
}

} // namespace

void ct_mod(word *out, const word *a, uint32_t na, const word *m, uint32_t n) {
    // m >= 2^top where top is m's highest set bit (m is public), so the
    // top `top` bits of a go straight into the remainder; every further bit
    // is shifted in and followed by one masked subtraction. The remainder
    // stays below m, so 2*rem + 1 < 2m fits n + 1 words.
    uint32_t top = 32 * n - 1 - leading_zeros(m[n - 1]);
    uint32_t total = 32 * na;
    uint32_t direct = top < total ? top : total;
    uint32_t rest = total - direct;
    word acc[kSingle + 1], mm[kSingle + 1], t[kSingle + 1];
    // a >> rest has `direct` bits: below 2^top <= m.
    for (uint32_t j = 0; j <= n; ++j)
        acc[j] = bits_at(a, na, rest + 32 * j);
    bn_Copy(mm, m, n);
    mm[n] = 0;
    for (uint32_t i = rest; i-- > 0;) {
        word bit = (a[i / 32] >> (i % 32)) & 1;
        for (uint32_t j = n; j > 0; --j)
            acc[j] = (acc[j] << 1) | (acc[j - 1] >> 31);
        acc[0] = (acc[0] << 1) | bit;
        word borrow = ct_sub(t, acc, mm, n + 1);
        ct_select(acc, ct_mask_nonzero(borrow), acc, t, n + 1);
    }
    bn_Copy(out, acc, n);
    wipe(acc, sizeof acc);
    wipe(t, sizeof t);
}

} // namespace uipack::bn
