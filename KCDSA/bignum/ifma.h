// Montgomery exponentiation on x86-64 processors with AVX-512 IFMA
// (modexp_ifma.cpp): 52-bit limbs, eight to a 512-bit register, multiplied
// and accumulated by vpmadd52luq/vpmadd52huq. The exponentiation loop of
// modexp.cpp drives it through the same calls as the word kernels.
#pragma once

#include "KCDSA/bignum/inner.h"
#include "system/cpu.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define UIPACK_BN_IFMA 1

namespace uipack::bn {

// Whether this processor and its operating system run AVX-512 IFMA, as the
// CPU probe answers (tests and benchmarks turn the path off through it).
inline bool use_ifma() {
    return cpu::has(cpu::kIFMA);
}

// Moduli the path takes: 16 to 64 words (R'^2 with R' = 2^(52L) must fit
// the classical reduction's 131-word dividend).
constexpr uint32_t kIfmaMinWords = 16;
constexpr uint32_t kIfmaMaxWords = 64;
constexpr int kIfmaLanes = 40; // 52-bit limbs of an element: five 8-lane vectors

// The running value and its table, in Montgomery form for R' = 2^(52L),
// with L = ceil((32n + 2)/52) limbs so that R' > 4m. Values stay below 2m
// (almost Montgomery multiplication: no final subtraction), which keeps
// every product below m*R'. Limbs from L on are zero.
struct IfmaAcc {
    using Elem = uint64_t *;
    uint64_t *cur;
    uint64_t *buf[2];
    int free;
    // Converts the modulus (cached for a repeated one) and the base, and
    // leaves base*R' mod m in entry(0). nb <= n.
    void setup(const word *base, uint32_t nb, const word *m, uint32_t n);
    // The modulus part of setup alone, for values already in this form.
    void use_modulus(const word *m, uint32_t n);
    Elem entry(unsigned c);
    Elem square();
    void load(const uint64_t *x);
    void store(uint64_t *dst) const;
    void sqr();
    void mul(const uint64_t *y);
    // out[0..n) = cur / R' mod m, fully reduced.
    void finish(word *out);
};

} // namespace uipack::bn
#endif
