// Shared support of the big-number tests: operand generators (random and
// nasty shapes), records over test-owned words, and GMP as the oracle.
#pragma once

#include <gmp.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "KCDSA/bignum/inner.h"

namespace bntest {

using Words = std::vector<uint32_t>;

// splitmix64 with a fixed seed: every run sees the same operands.
struct Rng {
    uint64_t s;
    explicit Rng(uint64_t seed = 0x5EED) : s(seed) {}
    uint64_t next64() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t next() { return uint32_t(next64() >> 32); }
    uint32_t below(uint32_t n) { return uint32_t(next64() % n); }
};

// Operand shapes: random words, all ones, a lone top bit, sparse words,
// zero words between ones, low words all ones over random high words.
enum Shape { kRandom, kOnes, kTopBit, kSparse, kStriped, kLowOnes, kShapes };

// n words of the given shape with a nonzero top word (n >= 1).
inline Words make(Rng &rng, uint32_t n, int shape) {
    Words w(n);
    for (uint32_t i = 0; i < n; ++i) {
        switch (shape) {
        case kOnes:
            w[i] = 0xFFFFFFFFu;
            break;
        case kTopBit:
            w[i] = 0;
            break;
        case kSparse:
            w[i] = rng.below(4) == 0 ? rng.next() : 0;
            break;
        case kStriped:
            w[i] = i % 2 ? 0 : 0xFFFFFFFFu;
            break;
        case kLowOnes:
            w[i] = i < 2 ? 0xFFFFFFFFu : rng.next();
            break;
        default:
            w[i] = rng.next();
            break;
        }
    }
    if (shape == kTopBit)
        w[n - 1] = 0x80000000u;
    if (w[n - 1] == 0)
        w[n - 1] = 1 + rng.below(0xFFFFFFFFu);
    return w;
}

// A record over test-owned words: Space words, the value in the low ones.
struct Rec {
    Words w;
    BigNum b;
    explicit Rec(uint32_t space) : w(space + 1, 0xA5A5A5A5u) { b = {0, space, w.data()}; }
    Rec(const Words &v, uint32_t space) : Rec(space) {
        std::copy(v.begin(), v.end(), w.begin());
        b.Length = uint32_t(v.size());
    }
    explicit Rec(const Words &v) : Rec(v, uint32_t(v.size()) + 2) {}
    Words value() const { return Words(w.begin(), w.begin() + b.Length); }
};

struct Z {
    mpz_t z;
    Z() { mpz_init(z); }
    explicit Z(const Words &w) : Z() { set(w.data(), uint32_t(w.size())); }
    Z(const uint32_t *w, uint32_t n) : Z() { set(w, n); }
    ~Z() { mpz_clear(z); }
    Z(const Z &) = delete;
    Z &operator=(const Z &) = delete;
    void set(const uint32_t *w, uint32_t n) { mpz_import(z, n, -1, 4, 0, 0, w); }
    operator mpz_ptr() { return z; }
    operator mpz_srcptr() const { return z; }
    // The value as exactly n words (it must fit).
    Words words(uint32_t n) const {
        Words w(n + 1, 0);
        size_t count = 0;
        mpz_export(w.data(), &count, -1, 4, 0, 0, z);
        EXPECT_LE(count, n);
        w.resize(n);
        return w;
    }
    std::string hex() const {
        char *s = mpz_get_str(nullptr, 16, z);
        std::string r(s);
        void (*freefunc)(void *, size_t);
        mp_get_memory_functions(nullptr, nullptr, &freefunc);
        freefunc(s, r.size() + 1);
        return r;
    }
};

// Hexadecimal value of n words, for failure messages and comparisons.
inline std::string hex(const uint32_t *w, uint32_t n) {
    return Z(w, n).hex();
}
inline std::string hex(const BigNum &b) {
    return hex(b.pData, b.Length);
}
inline std::string hex(const Words &w) {
    return hex(w.data(), uint32_t(w.size()));
}

// The 1024-bit and 2048-bit MODP primes (RFC 2409 group 2, RFC 3526 group
// 14); their two low words are all ones.
constexpr const char *kModp1024 =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404"
    "DDEF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406"
    "B7EDEE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF";
constexpr const char *kModp2048 =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404"
    "DDEF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406"
    "B7EDEE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF0598DA48361C55D39A69163FA8FD"
    "24CF5F83655D23DCA3AD961C62F356208552BB9ED529077096966D670C354E4ABC9804F1746C08CA18217C32905E46"
    "2E36CE3BE39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9DE2BCBF6955817183995497CEA956AE515D226"
    "1898FA051015728E5A8AACAA68FFFFFFFFFFFFFFFF";

inline Words from_hex(const char *hex) {
    Z z;
    mpz_set_str(z, hex, 16);
    return z.words(uint32_t((mpz_sizeinbase(z, 2) + 31) / 32));
}

// Restores the Karatsuba thresholds when a test ends.
struct Thresholds {
    uint32_t mul = Kara_Mul_Length, sqr = Kara_Sqr_Length;
    ~Thresholds() {
        Kara_Mul_Length = mul;
        Kara_Sqr_Length = sqr;
    }
};

inline bool normalised(const BigNum &b) {
    return b.Length == 0 || b.pData[b.Length - 1] != 0;
}

} // namespace bntest
