// Seed expansion: HAS-160 in counter mode.
#include "KCDSA/inner.h"
#include "digest/inner.h"

namespace uipack::kcdsa {

// Fills out from its end backwards, hashing the seed plus a counter byte for each block, so
// counter 0 gives the last bytes.
void KCDSA_ExpandSeed(HAS160_Context *ctx, const uint8_t *s, uint32_t slen, uint32_t nbits,
                      uint8_t *out) {
    uint32_t m = (nbits + 7) / 8;
    uint8_t c = 0, D[kDigestBytes];
    for (;;) {
        digest::has160_init(ctx);
        digest::has160_update(ctx, s, slen);
        digest::has160_update(ctx, &c, 1);
        digest::has160_final(ctx, D);
        if (m < kDigestBytes) {
            // The leading partial block takes the digest's last m bytes.
            memcpy(out, D + kDigestBytes - m, m);
            break;
        }
        m -= kDigestBytes;
        memcpy(out + m, D, kDigestBytes);
        if (m == 0)
            break;
        ++c;
    }
    // For 163 bits, m starts at 21 and mask 7 clears the first byte's top five bits.
    if (nbits % 8 != 0)
        out[0] &= uint8_t((1u << (nbits % 8)) - 1);
    wipe(D, sizeof D);
}

} // namespace uipack::kcdsa
