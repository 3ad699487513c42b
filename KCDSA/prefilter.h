// Cheap rejections in front of MillerRabin for parameter generation.
//
// Each one rejects only numbers that MillerRabin rejects as well, so the
// parameters found are the ones the plain loop would find; they only spare
// MillerRabin the candidates that fail:
// - a small prime factor (MillerRabin divides by fewer primes, and only
//   after a call's set-up);
// - for a counter's q and p = 2Jq + 1, a small factor of either, found from
//   q's residues alone: r divides p exactly when q = -(2J)^(-1) mod r;
// - a failed base-2 Fermat test: MillerRabin's first round uses base 2, and
//   a strong probable prime to base 2 is a Fermat probable prime to it.
//   The test runs on an even word count, so that odd-length candidates (J,
//   a 160-bit q) take the 64-bit rows too.
#pragma once

#include "KCDSA/inner.h"

namespace uipack::kcdsa {

constexpr uint32_t kSievePrimes = 256; // the odd primes from 3 up to 1621
constexpr uint32_t kDeepPrimes = 6541; // the odd primes below 2^16

// The counter loop's sieve. The first kSievePrimes primes are checked for
// every counter through precomputed weights; the rest only for a q that is
// already a probable prime, before the costly test of p.
struct CounterSieve {
    uint32_t nq;                               // words of q
    uint32_t forbid[kSievePrimes];             // q mod r that makes r divide p
    uint32_t weight[kSievePrimes][kMaxQWords]; // 2^(32i) mod r
    uint16_t deep_forbid[kDeepPrimes];         // forbid for every prime
};

// Prepares the sieve for J (nj words, divisible by no prime below 2^16)
// and q of nq words.
void sieve_init(CounterSieve *s, const bn::word *J, uint32_t nj, uint32_t nq);
// False when q or 2Jq + 1 is divisible by one of the first kSievePrimes.
bool sieve_passes(const CounterSieve &s, const bn::word *q);
// False when q or 2Jq + 1 is divisible by one of the other primes below
// 2^16.
bool deep_sieve_passes(const CounterSieve &s, const bn::word *q);

// True when x (n words, x above 2^16) is divisible by one of the first
// kSievePrimes.
bool has_small_factor(const bn::word *x, uint32_t n);
// True when x (n words, x above 2^16) is divisible by one of the odd primes
// after the first kSievePrimes up to a bound worth its cost at n words (one
// 128-by-64-bit division per 64-bit limb for four primes, against the
// Fermat test it may spare): below 2^16 from kDeepFactorWords words on the
// word kernels, below 2^13 under that or on the twice faster vector
// products. Always false where that division is not at hand (hosts other
// than x86-64).
constexpr uint32_t kDeepFactorWords = 40;
bool has_deeper_factor(const bn::word *x, uint32_t n);

// Whether 2^(m-1) = 1 mod m, for an odd m > 2 of n words, n < kSingle.
bool fermat2(const bn::word *m, uint32_t n);

// How many moduli of n words fermat2_batch tests at once to advantage: 4
// where the four-lane vector test runs and beats four single tests (on the
// IFMA exponentiation's sizes only up to 1024 bits), else 1.
uint32_t fermat2_width(uint32_t n);
// pass[k] = fermat2(m[k], n) for k < count, 1 <= count <= 4, on fermat2's
// terms (m[k][n - 1] != 0). Three or four
// moduli take the four-lane test where fermat2_width(n) is 4 (two take
// longer there than two single tests).
void fermat2_batch(const bn::word *const *m, uint32_t count, uint32_t n, bool *pass);

} // namespace uipack::kcdsa
