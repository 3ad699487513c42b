// What the processor and its operating system run: the one probe that every
// CPU-specific path asks, and the one switch that turns features off.
//
// The probe reads CPUID and XGETBV (x86) or the kernel's HWCAP words (32-bit
// ARM) once, on the first question, and keeps the answer in one word. A
// feature counts as present only when the operating system also saves the
// registers it needs (XCR0 for YMM and ZMM state) and every feature it
// builds on is present too, so asking for one bit is enough.
//
// disable() removes features from every later answer, for tests and
// benchmarks that run the paths of a processor they do not have. The
// library never calls it and reads no configuration of its own: turning
// features off is the harness's decision (tests and benchmarks read
// UIPACK_CPU_DISABLE, see mask_of). Paths ask on every call instead of
// caching a choice, so a change takes effect at the next call; calls under
// way in other threads may finish on either path.
#pragma once

#include <cstdint>

namespace uipack::cpu {

enum Feature : uint32_t {
    // x86-64
    kSSSE3 = 1u << 0,
    kSSE41 = 1u << 1,  // needs SSSE3
    kPCLMUL = 1u << 2, // needs SSE4.1
    kSHA = 1u << 3,    // the SHA extensions; needs SSE4.1
    kAVX2 = 1u << 4,   // AVX and AVX2 with YMM state saved; needs SSE4.1
    kBMI1 = 1u << 5,
    kBMI2 = 1u << 6,
    kADX = 1u << 7,
    kIFMA = 1u << 8, // AVX-512F and AVX-512 IFMA with ZMM state saved; needs AVX2
    // 32-bit ARM
    kNEON = 1u << 16,
    kARMSHA2 = 1u << 17,  // the ARMv8 crypto extension's SHA-256 instructions
    kARMCRC32 = 1u << 18, // the ARMv8 CRC32 instructions
};

namespace detail {
// The answer with bit 31 set once known, else 0 (relaxed atomics: every
// thread that races on the first question stores the same value).
extern uint32_t g_features;
uint32_t probe_once();
} // namespace detail

// The features present and not turned off (bit 31 is set too: no feature
// uses it). One load after the first call.
inline uint32_t features() {
    uint32_t f = __atomic_load_n(&detail::g_features, __ATOMIC_RELAXED);
    return f != 0 ? f : detail::probe_once();
}

// Whether every feature in mask is present and not turned off.
inline bool has(uint32_t mask) {
    return (features() & mask) == mask;
}

// Turns the features in mask off from now on, together with every feature
// that builds on one of them (AVX2 off takes IFMA with it); 0 turns every
// feature back on. Replaces the mask of the call before.
void disable(uint32_t mask);
// The mask of the last disable() call (0 before any).
uint32_t disabled();

// The mask of a comma-separated list of feature names ("ssse3", "sse41",
// "pclmul", "sha", "avx2", "bmi1", "bmi2", "adx", "ifma", "neon", "armsha2",
// "armcrc32"; any case). Returns false, leaving *mask alone, when a name is
// unknown. An empty list is the mask 0.
bool mask_of(const char *names, uint32_t *mask);

} // namespace uipack::cpu
