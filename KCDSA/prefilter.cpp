// Cheap rejections in front of MillerRabin for parameter generation.
#include "KCDSA/prefilter.h"

#include "KCDSA/bignum/ct.h"
#include "KCDSA/bignum/fermat_x4.h"
#include "KCDSA/bignum/limbs.h"
#include "KCDSA/bignum/mod_exp2.h"

namespace uipack::kcdsa {

using namespace uipack::bn;

namespace {

// The odd primes below 2^16, and the same primes grouped into products
// below 2^32 (a group never straddles the first kSievePrimes), found when
// compiling.
struct Primes {
    uint32_t r[kDeepPrimes];
    uint32_t product[kDeepPrimes];
    uint32_t first[kDeepPrimes + 1]; // group g holds primes first[g] .. first[g+1]-1
    uint32_t groups;                 // all groups
    uint32_t sieve_groups;           // the groups of the first kSievePrimes
};
constexpr Primes sieve_primes() {
    Primes p{};
    uint32_t n = 0;
    for (uint32_t c = 3; c < (1u << 16); c += 2) {
        bool prime = true;
        for (uint32_t d = 3; d * d <= c; d += 2)
            if (c % d == 0) {
                prime = false;
                break;
            }
        if (prime)
            p.r[n++] = c;
    }
    uint64_t prod = 1;
    for (uint32_t k = 0; k < kDeepPrimes; ++k) {
        if (prod * p.r[k] > 0xFFFFFFFFu || k == kSievePrimes) {
            p.product[p.groups++] = uint32_t(prod);
            p.first[p.groups] = k;
            if (k == kSievePrimes)
                p.sieve_groups = p.groups;
            prod = 1;
        }
        prod *= p.r[k];
    }
    p.product[p.groups++] = uint32_t(prod);
    p.first[p.groups] = kDeepPrimes;
    return p;
}
constexpr Primes kPrimes = sieve_primes();

#if defined(__x86_64__) && defined(__GNUC__)
// The primes after the first kSievePrimes four at a time, each product below
// 2^64 (every prime is below 2^16), and how many of them lie below 2^13.
struct Quads {
    uint64_t product[(kDeepPrimes - kSievePrimes + 3) / 4];
    uint32_t count, below_2_13;
};
constexpr Quads deep_quads() {
    Quads q{};
    for (uint32_t k = kSievePrimes; k < kDeepPrimes; k += 4) {
        uint64_t prod = 1;
        for (uint32_t i = k; i < k + 4 && i < kDeepPrimes; ++i)
            prod *= kPrimes.r[i];
        if (kPrimes.r[k] < 8192)
            q.below_2_13 = q.count + 1;
        q.product[q.count++] = prod;
    }
    return q;
}
constexpr Quads kQuads = deep_quads();

// x mod d for x of n words, d > 0: one divq a 64-bit limb, the remainder
// so far as its high half (below d, so the quotient fits).
inline uint64_t mod64(const word *x, uint32_t n, uint64_t d) {
    uint64_t r = 0;
    uint32_t i = n;
    if (i % 2 != 0)
        r = x[--i] % d;
    while (i >= 2) {
        i -= 2;
        uint64_t limb = uint64_t(x[i + 1]) << 32 | x[i], q;
        __asm__("divq %4" : "=a"(q), "=d"(r) : "a"(limb), "d"(r), "rm"(d) : "cc");
    }
    return r;
}
#endif
static_assert(kPrimes.r[kDeepPrimes - 1] == 65521, "every odd prime below 2^16");
static_assert(kPrimes.r[kSievePrimes - 1] == 1621, "the counter sieve's primes");

// From this many words on (odd counts padded to even), the Fermat test runs
// on the word kernels of the exponentiation (Karatsuba squares, the fastest
// Montgomery reduction), with no constant-time masking.
constexpr uint32_t kFermatExpWords = 16;

// a^(r-2) mod r: the inverse of a nonzero a modulo the prime r.
uint32_t inverse_mod(uint32_t a, uint32_t r) {
    uint64_t result = 1, base = a % r;
    for (uint32_t e = r - 2; e != 0; e >>= 1) {
        if (e & 1)
            result = result * base % r;
        base = base * base % r;
    }
    return uint32_t(result);
}

// x = 2x mod m in Montgomery form (x < m).
void mod_double(word *x, const CtModulus &M) {
    word t[kSingle];
    word carry = ct_add(x, x, x, M.n);
    word borrow = ct_sub(t, x, M.m, M.n);
    // 2x - m when that is not negative (a carry out of 2x means it is not).
    ct_select(x, ct_mask_nonzero(carry | (borrow ^ 1)), t, x, M.n);
}

#ifdef UIPACK_BN_LIMB64
// The base-2 Fermat test of m (N 64-bit limbs, odd, above 2, top bit at
// position top) in Montgomery form for R = 2^(64N), on limbs held in
// registers: q's test, a few thousand times a parameter set, where the
// general routes spend most of their time on calls and copies.
template <int N> struct Small {
    using u128 = unsigned __int128;
    uint64_t m[N], minv;

    // r = a*b/R mod m, below m, for a, b < m (word-by-word Montgomery).
    void mul(uint64_t *r, const uint64_t *a, const uint64_t *b) const {
        uint64_t t[N + 2] = {};
        for (int i = 0; i < N; ++i) {
            uint64_t c = 0;
            for (int j = 0; j < N; ++j) {
                u128 s = u128(a[j]) * b[i] + t[j] + c;
                t[j] = uint64_t(s);
                c = uint64_t(s >> 64);
            }
            u128 s = u128(t[N]) + c;
            t[N] = uint64_t(s);
            t[N + 1] = uint64_t(s >> 64);
            // t + y*m is divisible by 2^64; the sum stays below 2m * 2^64.
            uint64_t y = t[0] * minv;
            c = uint64_t((u128(y) * m[0] + t[0]) >> 64);
            for (int j = 1; j < N; ++j) {
                s = u128(y) * m[j] + t[j] + c;
                t[j - 1] = uint64_t(s);
                c = uint64_t(s >> 64);
            }
            s = u128(t[N]) + c;
            t[N - 1] = uint64_t(s);
            t[N] = t[N + 1] + uint64_t(s >> 64);
        }
        sub_if_not_below(r, t, t[N]);
    }
    // r = t - m when t (N limbs and a top limb hi) is not below m, else t.
    void sub_if_not_below(uint64_t *r, const uint64_t *t, uint64_t hi) const {
        uint64_t d[N], borrow = 0;
        for (int j = 0; j < N; ++j) {
            u128 s = u128(t[j]) - m[j] - borrow;
            d[j] = uint64_t(s);
            borrow = uint64_t(s >> 64) & 1;
        }
        // A mask rather than a branch: the outcome is a coin toss.
        const uint64_t keep = uint64_t(0) - uint64_t(hi == 0 && borrow != 0);
        for (int j = 0; j < N; ++j)
            r[j] = (t[j] & keep) | (d[j] & ~keep);
    }
    // x = 2x mod m, x < m.
    void twice(uint64_t *x) const {
        uint64_t t[N], hi = x[N - 1] >> 63;
        for (int j = N - 1; j > 0; --j)
            t[j] = x[j] << 1 | x[j - 1] >> 63;
        t[0] = x[0] << 1;
        sub_if_not_below(x, t, hi);
    }

    bool fermat2(int top) {
        minv = uint64_t(0) - inverse_pow2<uint64_t>(m[0]);
        // one = R mod m: 2^top (below m) doubled up to 2^(64N).
        uint64_t one[N] = {}, acc[N];
        one[top / 64] = uint64_t(1) << (top % 64);
        for (int i = top; i < 64 * N; ++i)
            twice(one);
        for (int j = 0; j < N; ++j)
            acc[j] = one[j];
        twice(acc); // 2, the top bit of m - 1
        for (int i = top - 1; i >= 0; --i) {
            mul(acc, acc, acc);
            if (i > 0 && ((m[i / 64] >> (i % 64)) & 1))
                twice(acc);
        }
        for (int j = 0; j < N; ++j)
            if (acc[j] != one[j])
                return false;
        return true;
    }
};

template <int N> bool fermat2_small(const word *m32, uint32_t n, int top) {
    Small<N> s;
    word padded[2 * N] = {};
    bn_Copy(padded, m32, n);
    memcpy(s.m, padded, sizeof s.m);
    return s.fermat2(top);
}
#endif

} // namespace

void sieve_init(CounterSieve *s, const word *J, uint32_t nj, uint32_t nq) {
    s->nq = nq;
    for (uint32_t g = 0; g < kPrimes.groups; ++g) {
        word J_rem = bn_ModWord(J, nj, kPrimes.product[g]);
        for (uint32_t k = kPrimes.first[g]; k < kPrimes.first[g + 1]; ++k) {
            uint32_t r = kPrimes.r[k];
            uint32_t twoJ = uint32_t(2 * uint64_t(J_rem % r) % r);
            uint32_t forbid = (r - inverse_mod(twoJ, r)) % r;
            s->deep_forbid[k] = uint16_t(forbid);
            if (k >= kSievePrimes)
                continue;
            s->forbid[k] = forbid;
            uint64_t w = 1;
            for (uint32_t i = 0; i < nq; ++i) {
                s->weight[k][i] = uint32_t(w);
                w = (w << 32) % r;
            }
        }
    }
}

bool sieve_passes(const CounterSieve &s, const word *q) {
    // q mod r = sum of q[i] * (2^(32i) mod r): each term is below 2^48, so
    // eight of them stay below 2^51.
    for (uint32_t k = 0; k < kSievePrimes; ++k) {
        uint64_t sum = 0;
        for (uint32_t i = 0; i < s.nq; ++i)
            sum += uint64_t(q[i]) * s.weight[k][i];
        uint32_t res = uint32_t(sum % kPrimes.r[k]);
        if (res == 0 || res == s.forbid[k])
            return false;
    }
    return true;
}

bool deep_sieve_passes(const CounterSieve &s, const word *q) {
    for (uint32_t g = kPrimes.sieve_groups; g < kPrimes.groups; ++g) {
        word rem = bn_ModWord(q, s.nq, kPrimes.product[g]);
        for (uint32_t k = kPrimes.first[g]; k < kPrimes.first[g + 1]; ++k) {
            uint32_t res = rem % kPrimes.r[k];
            if (res == 0 || res == s.deep_forbid[k])
                return false;
        }
    }
    return true;
}

bool has_small_factor(const word *x, uint32_t n) {
    for (uint32_t g = 0; g < kPrimes.sieve_groups; ++g) {
        word rem = bn_ModWord(x, n, kPrimes.product[g]);
        for (uint32_t k = kPrimes.first[g]; k < kPrimes.first[g + 1]; ++k)
            if (rem % kPrimes.r[k] == 0)
                return true;
    }
    return false;
}

bool has_deeper_factor(const word *x, uint32_t n) {
#if defined(__x86_64__) && defined(__GNUC__)
    uint32_t quads = n >= kDeepFactorWords && !bn_VectorRoute(n) ? kQuads.count : kQuads.below_2_13;
    for (uint32_t g = 0; g < quads; ++g) {
        uint64_t rem = mod64(x, n, kQuads.product[g]);
        for (uint32_t k = kSievePrimes + 4 * g; k < kSievePrimes + 4 * g + 4 && k < kDeepPrimes;
             ++k)
            if (rem % kPrimes.r[k] == 0)
                return true;
    }
#else
    (void)x;
    (void)n;
#endif
    return false;
}

namespace {

// fermat2 through the arithmetic's exponentiation: 1 or 0, or -1 for an
// m - 1 of more windows than its list takes (nearly all ones). Kept out of
// fermat2: inlined there, it made the 64-bit rows below three times slower.
__attribute__((noinline)) int fermat2_exp(const word *m, uint32_t n) {
    word e[kSingle], two[1] = {2}, r[kSingle];
    bn_Copy(e, m, n);
    e[0] &= ~word(1);
    if (bn_ModExp(r, two, 1, e, n, m, n) != kOk)
        return -1;
    return significant(r, n) == 1 && r[0] == 1;
}

} // namespace

bool fermat2(const word *m, uint32_t n) {
    // m is public, so every route may branch on it. The vector products
    // take any count they serve through the arithmetic's exponentiation,
    // and the chain below any m - 1 it does not take.
    if (bn_VectorRoute(n)) {
        const int pass = fermat2_exp(m, n);
        if (pass >= 0)
            return pass == 1;
    }
    // Otherwise a chain of squarings with a doubling for each set bit of
    // m - 1 (bit 0 is clear), which spares the window products of an
    // exponentiation, on an odd count padded with a zero word for the
    // 64-bit rows: from 16 words on the fastest word kernels, below that
    // constant-time squarings.
    int top = int(32 * n - 1 - leading_zeros(m[n - 1]));
#ifdef UIPACK_BN_LIMB64
    switch ((n + 1) / 2) {
    case 1:
        return fermat2_small<1>(m, n, top);
    case 2:
        return fermat2_small<2>(m, n, top);
    case 3:
        return fermat2_small<3>(m, n, top);
    case 4:
        return fermat2_small<4>(m, n, top);
    default:
        break;
    }
#endif
    uint32_t np = n + (n & 1);
    word mm[kSingle], acc[kSingle];
    bn_Copy(mm, m, n);
    if (np != n)
        mm[n] = 0;
    if (np >= kFermatExpWords) {
        mont_init(mm, np);
        word one[kSingle] = {1}, buf1[kDouble], buf2[kDouble];
        memset(acc, 0, np * sizeof(word));
        acc[0] = 2;
        mont_to(one, one, mm, np);
        mont_to(acc, acc, mm, np); // 2, the top bit of m - 1
        // Each square is read where its reduction left it, not copied back.
        MontRunning run{{buf1, buf2}, 1, buf1, mm, np};
        run.load(acc);
        for (int i = top - 1; i >= 0; --i) {
            run.sqr();
            if (i > 0 && ((m[i / 32] >> (i % 32)) & 1))
                bn_DoubleMod(run.cur, mm, np);
        }
        return bn_Cmp(run.cur, np, one, np) == 0;
    }
    CtModulus M;
    ct_modulus_init(&M, mm, np);
    bn_Copy(acc, M.one, np);
    mod_double(acc, M); // 2, the top bit of m - 1
    for (int i = top - 1; i >= 1; --i) {
        ct_mont_sqr(acc, acc, M);
        if ((m[i / 32] >> (i % 32)) & 1)
            mod_double(acc, M);
    }
    ct_mont_sqr(acc, acc, M); // bit 0 of m - 1
    return bn_Cmp(acc, np, M.one, np) == 0;
}

uint32_t fermat2_width(uint32_t n) {
    // Against the word kernels the four lanes win at every size (a test
    // costs 0.8 of one at 1024 bits, 0.63 at 2048). The IFMA exponentiation
    // gains more with the size: the lanes still win at 1024 bits (0.83),
    // break even at 1280 once the tests after the last pass are counted,
    // and lose from 1536 on.
    constexpr uint32_t kBeforeIfmaWords = 32;
    if (!bn::fermat_x4_available(n))
        return 1;
    return !bn_VectorRoute(n) || n <= kBeforeIfmaWords ? 4 : 1;
}

void fermat2_batch(const word *const *m, uint32_t count, uint32_t n, bool *pass) {
    if (count >= 3 && fermat2_width(n) == 4) {
        const word *lanes[4] = {m[0], m[1], m[2], m[count == 4 ? 3 : 0]};
        bool lane_pass[4];
        bn::fermat2_x4(lanes, n, lane_pass);
        for (uint32_t k = 0; k < count; ++k)
            pass[k] = lane_pass[k];
        return;
    }
    for (uint32_t k = 0; k < count; ++k)
        pass[k] = fermat2(m[k], n);
}

} // namespace uipack::kcdsa
