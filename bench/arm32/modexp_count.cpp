// Driver for counting the instructions of modular exponentiations under an
// emulator: `modexp_count ours|openssl MBITS EBITS REPS` runs REPS
// exponentiations of one random odd modulus, base and exponent (the same
// for both libraries, from a fixed seed) and prints nothing else but a
// checksum of the result. The Montgomery context is set up before the
// first exponentiation for OpenSSL and by the first call for ours, so the
// difference of two counts with different REPS is the cost of the
// exponentiations alone; modexp_count.sh does the subtraction.
#include <openssl/bn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/common/harness.h"
#include <uipack/bignum.h>

namespace {

uint64_t g_seed = 0x6D6F64657870ull;
uint32_t next_word() {
    return bench::next_word(g_seed);
}

// bits random bits with the top one set, into w (at most 66 words).
uint32_t random_bits(uint32_t *w, uint32_t bits) {
    uint32_t n = (bits + 31) / 32;
    for (uint32_t i = 0; i < n; ++i)
        w[i] = next_word();
    if (bits % 32)
        w[n - 1] &= (1u << (bits % 32)) - 1;
    w[n - 1] |= 1u << ((bits - 1) % 32);
    return n;
}

BIGNUM *to_openssl(const uint32_t *w, uint32_t n) {
    unsigned char be[4 * 66];
    for (uint32_t i = 0; i < n; ++i)
        for (int k = 0; k < 4; ++k)
            be[4 * n - 1 - (4 * i + k)] = uint8_t(w[i] >> (8 * k));
    return BN_bin2bn(be, int(4 * n), nullptr);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 5)
        return 2;
    bool openssl = std::strcmp(argv[1], "openssl") == 0;
    uint32_t mbits = uint32_t(std::atoi(argv[2])), ebits = uint32_t(std::atoi(argv[3]));
    int reps = std::atoi(argv[4]);
    if (mbits < 64 || mbits > 2080 || ebits < 2 || ebits > 2080)
        return 2;
    uint32_t m[68] = {}, e[68] = {}, b[68] = {}, r[68] = {};
    uint32_t nm = random_bits(m, mbits), ne = random_bits(e, ebits), nb = random_bits(b, mbits - 1);
    m[0] |= 1;
    uint32_t sum = 0;
    if (openssl) {
        BN_CTX *ctx = BN_CTX_new();
        BIGNUM *bm = to_openssl(m, nm), *be = to_openssl(e, ne), *bb = to_openssl(b, nb);
        BIGNUM *br = BN_new();
        BN_MONT_CTX *mont = BN_MONT_CTX_new();
        BN_MONT_CTX_set(mont, bm, ctx);
        for (int i = 0; i < reps; ++i)
            BN_mod_exp_mont(br, bb, be, bm, ctx, mont);
        unsigned char out[4 * 66];
        int len = BN_bn2bin(br, out);
        for (int i = 0; i < len; ++i)
            sum = sum * 31 + out[i];
    } else {
        BigNum bm{nm, 68, m}, be{ne, 68, e}, bb{nb, 68, b}, br{0, 68, r};
        for (int i = 0; i < reps; ++i)
            BN_ModExp(&br, &bb, &be, &bm);
        unsigned char out[4 * 66];
        uint32_t len = 4 * br.Length;
        BN2OS(&br, len, out);
        uint32_t skip = 0;
        while (skip < len && out[skip] == 0)
            ++skip;
        for (uint32_t i = skip; i < len; ++i)
            sum = sum * 31 + out[i];
    }
    std::printf("%08x\n", sum);
    return 0;
}
