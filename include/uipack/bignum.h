/* uipack: multiprecision arithmetic.
 *
 * Nonnegative integers of up to about two thousand bits in BigNum records:
 * 32-bit words, least significant first. The value is the sum of
 * pData[i] * 2^(32 i) for i < Length; words at Length and above are not part
 * of it, and zero has Length 0. A record is valid when Length <= Space.
 * Normalised means pData[Length - 1] != 0; results are normalised unless a
 * function says otherwise. Operands need not be normalised (top zero words
 * count as zero); divisors and moduli must be.
 *
 * Results: 0 for success, else a small positive code from the space shared
 * with the signature scheme:
 *    1  no inverse exists (BN_ModInv); the candidate is not prime (MillerRabin)
 *    2  the exponent needs more than 340 windows (BN_ModExp)
 *    5  memory for temporaries ran out (MillerRabin)
 *    6  the number needs more octets than allowed (BN2OS)
 *   21  an operand is invalid: Length > Space, a null record, a zero, even
 *       (where an odd one is needed), unnormalised or unit modulus or
 *       divisor, or an operand beyond the size limits below
 *   22  the destination's Space is too small for the result
 *   23  a modular operand is not below the modulus (BN_ModAdd, BN_ModSub)
 *   24  the difference would be negative (BN_Sub)
 *   25  the strong random source did not answer (BN_Rand, MillerRabin)
 * After a failure the destination's value is undefined; operands keep their
 * values.
 *
 * Arguments: destination first, then operands. A destination may be an
 * operand only where a function says so.
 *
 * Size limits (the arithmetic works in fixed scratch arrays and allocates
 * nothing): dividends and the operands of BN_ModRed and BN_ModMul of at
 * most 131 words together, moduli of BN_ModExp, BN_ModInv, MillerRabin and
 * the Montgomery_ functions of at most 65 words, exponents of at most 66.
 *
 * Concurrency: nothing is locked. Calls on distinct records may run at
 * once, except that BN_ModExp, MillerRabin and the Montgomery_ functions
 * share one process-wide Montgomery context and window tables: the host
 * must not let them overlap in time. */
#ifndef UIPACK_BIGNUM_H
#define UIPACK_BIGNUM_H

#include <stdint.h>
#include <uipack/export.h>

UIPACK_BEGIN_DECLS

/* The number record. Fields in this order, natural alignment. */
typedef struct BigNum {
    uint32_t Length; /* words that make up the value */
    uint32_t Space;  /* words that pData can hold */
    uint32_t *pData; /* the words, least significant first */
} BigNum;

/* ---- Constants ----------------------------------------------------------- */

/* Word arrays {0, 0}, {1, 0}, {2, 0} and records over them (Space 2). Never
 * written by the library. */
UIPACK_API extern const uint32_t bn_Zero[2];
UIPACK_API extern const uint32_t bn_One[2];
UIPACK_API extern const uint32_t bn_Two[2];
UIPACK_API extern const BigNum BN_Zero;
UIPACK_API extern const BigNum BN_One;
UIPACK_API extern const BigNum BN_Two;

/* Karatsuba thresholds in words, read on every product and square of the
 * exponentiation: operands of at least this many words are split. Initial
 * values 32 and 96. Plain variables, read without synchronisation. */
UIPACK_API extern uint32_t Kara_Mul_Length;
UIPACK_API extern uint32_t Kara_Sqr_Length;

/* ---- Records and octet strings ------------------------------------------ */

/* A record with value zero and Space n + 1 (n = 0 means 64), record and
 * words in one heap block; words uninitialised. Null when memory runs out. */
UIPACK_API BigNum *CreateBigNum(uint32_t n);
/* Overwrites the whole block with zeros, then frees it. Null is allowed. */
UIPACK_API void DestroyBigNum(BigNum *r);

/* a as exactly L big-endian octets, zero-padded on the left: 0, or 6 when
 * the value needs more than L octets. Lowers a's Length over top zero words
 * (the value is unchanged). */
UIPACK_API int32_t BN2OS(BigNum *a, uint32_t L, uint8_t *out);
/* r = the big-endian value of L octets: 0, or 22 when it needs more words
 * than r's Space. An empty string gives Length 0, a nonempty all-zero one
 * Length 1 with a zero word. */
UIPACK_API int32_t OS2BN(const uint8_t *octets, uint32_t L, BigNum *r);

/* ---- Copy, comparison, random numbers, shifts ---------------------------- */

/* d = s, keeping s's Length: 0, 21 or 22. d may be s. */
UIPACK_API int32_t BN_Copy(BigNum *d, const BigNum *s);
/* -1 (a < b), 0 or 1 (a > b); 21 for an invalid record (reads as greater). */
UIPACK_API int32_t BN_Cmp(const BigNum *a, const BigNum *b);
/* r = a uniform random number below 2^bits from the strong random source,
 * Length ceil(bits / 32), not normalised: 0, 22 (bits 0 or too few words,
 * nothing written) or 25. */
UIPACK_API int32_t BN_Rand(BigNum *r, uint32_t bits);
/* d = s * 2^bits and d = s / 2^bits (rounded down): 0, 21 or 22. d may be s. */
UIPACK_API int32_t BN_SHL(BigNum *d, const BigNum *s, uint32_t bits);
UIPACK_API int32_t BN_SHR(BigNum *d, const BigNum *s, uint32_t bits);

/* ---- Arithmetic ------------------------------------------------------------ */

/* d = a + b: 0, 21 or 22. d may be a or b. */
UIPACK_API int32_t BN_Add(BigNum *d, const BigNum *a, const BigNum *b);
/* d = a - b: 0, 21, 22 or 24 (a < b). d may be a. */
UIPACK_API int32_t BN_Sub(BigNum *d, const BigNum *a, const BigNum *b);
/* d = a * b: 0, 21 or 22. d distinct from a and b. */
UIPACK_API int32_t BN_Mul(BigNum *d, const BigNum *a, const BigNum *b);
/* q = a / b, r = a mod b; either destination may be null, not both. The
 * remainder keeps b's Length (not normalised). 0, 21 (also for a zero or
 * unnormalised divisor, no destination, or a dividend over 131 words) or
 * 22. Destinations distinct from the operands. */
UIPACK_API int32_t BN_Div(BigNum *q, BigNum *r, const BigNum *a, const BigNum *b);

/* ---- Modular arithmetic ------------------------------------------------------ */

/* r = (a + b) mod m and r = (a - b) mod m for a, b < m: 0, 21 (modulus), 22
 * or 23. r may be a or b. */
UIPACK_API int32_t BN_ModAdd(BigNum *r, const BigNum *a, const BigNum *b, const BigNum *m);
UIPACK_API int32_t BN_ModSub(BigNum *r, const BigNum *a, const BigNum *b, const BigNum *m);
/* r = a mod m: 0, 21 or 22. r may be a. */
UIPACK_API int32_t BN_ModRed(BigNum *r, const BigNum *a, const BigNum *m);
/* r = (a * b) mod m: 0, 21 or 22. r may be a or b (or both). */
UIPACK_API int32_t BN_ModMul(BigNum *r, const BigNum *a, const BigNum *b, const BigNum *m);
/* r = a^(-1) mod m with 0; or 1 with r = gcd(a, m). Only a's low n words
 * take part (n = m's Length). 21 or 22 otherwise. r may be a. */
UIPACK_API int32_t BN_ModInv(BigNum *r, const BigNum *a, const BigNum *m);
/* r = base^e mod m for an odd m, base of at most n words; r needs Space
 * n + 1. Exponent 0 gives 1, exponent 1 the base unreduced. 0, 2, 21 or
 * 22. r may be the base. Uses the process-wide Montgomery context. */
UIPACK_API int32_t BN_ModExp(BigNum *r, const BigNum *base, const BigNum *e, const BigNum *m);

/* ---- Word-array functions ---------------------------------------------------- */

/* x[0..n) = x mod m in place (the words above become zero); x needs room
 * for nx + 1 words. 0, or 21 for a zero or unnormalised m. */
UIPACK_API int32_t Classical_REDC(uint32_t *x, uint32_t nx, const uint32_t *m, uint32_t n);
/* Sets the process-wide Montgomery context (R = 2^(32 n)) for the odd
 * modulus m: 0, or 21 for an even, unit, unnormalised or over-long m. */
UIPACK_API int32_t Montgomery_Init(const uint32_t *m, uint32_t n);
/* T[0..n) = T * R^(-1) mod m for T < m * R of nT <= 2n words; T needs room
 * for 2n + 2 words. Uses the context of the last Montgomery_Init for m.
 * 0, or 21 as for Montgomery_Init. */
UIPACK_API int32_t Montgomery_REDC(uint32_t *T, uint32_t nT, const uint32_t *m, uint32_t n);
/* out[0..n) = x * R mod m for x of n words (Montgomery form); same context
 * and results as Montgomery_REDC. */
UIPACK_API int32_t Montgomery_Zn2RZn(uint32_t *out, const uint32_t *x, const uint32_t *m,
                                     uint32_t n);

/* ---- Primality ---------------------------------------------------------------- */

/* 0 when c is a probable prime, 1 when it is not (also for 0, 1, even
 * numbers and numbers sharing a factor with the trial-division table), 5,
 * 21, or a code of a called function. Trial division, then a base-2 round
 * and random-base rounds (more for smaller candidates). Random bases are
 * reduced below c and drawn again when they come out 0, 1 or c - 1; 25 when
 * the source gives no other base in 64 draws. */
UIPACK_API int32_t MillerRabin(const BigNum *c);

UIPACK_END_DECLS

#endif
