// The processor-feature probe and the switch that turns features off.
#include "system/cpu.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#elif defined(__arm__) && defined(__linux__)
#include <sys/auxv.h>
#endif

namespace uipack::cpu {
namespace {

// Set in the answer once the probe has run, so that a processor with no
// feature at all is probed once too.
constexpr uint32_t kKnown = 1u << 31;

// What the probe found, closed over the rules; 0 before it ran.
uint32_t g_present = 0;
uint32_t g_off = 0;

// Each feature with the features it builds on.
struct Rule {
    uint32_t feature, needs;
};
constexpr Rule kRules[] = {
    {kSSE41, kSSSE3}, {kPCLMUL, kSSE41}, {kSHA, kSSE41}, {kAVX2, kSSE41}, {kIFMA, kAVX2},
};

// Clears every feature whose prerequisites are not all in f; the rules are
// in order of dependence, so one pass settles chains.
uint32_t close_over(uint32_t f) {
    for (const Rule &r : kRules)
        if ((f & r.feature) != 0 && (f & r.needs) != r.needs)
            f &= ~r.feature;
    return f;
}

#if defined(__x86_64__) && defined(__GNUC__)
uint32_t probe() {
    uint32_t f = 0;
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return 0;
    const unsigned c1 = c;
    if ((c1 & bit_SSSE3) != 0)
        f |= kSSSE3;
    if ((c1 & bit_SSE4_1) != 0)
        f |= kSSE41;
    if ((c1 & bit_PCLMUL) != 0)
        f |= kPCLMUL;
    // XCR0: bits 1-2 the SSE and AVX state, bits 5-7 the opmask and both
    // halves of the ZMM state. Readable only where the OS set OSXSAVE.
    uint64_t xcr0 = 0;
    if ((c1 & bit_OSXSAVE) != 0) {
        unsigned lo, hi;
        __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        xcr0 = uint64_t(hi) << 32 | lo;
    }
    const bool ymm = (xcr0 & 0x06) == 0x06, zmm = (xcr0 & 0xE6) == 0xE6;
    if (__get_cpuid_max(0, nullptr) >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        if ((b & bit_SHA) != 0)
            f |= kSHA;
        if ((b & bit_BMI) != 0)
            f |= kBMI1;
        if ((b & bit_BMI2) != 0)
            f |= kBMI2;
        if ((b & bit_ADX) != 0)
            f |= kADX;
        if (ymm && (c1 & bit_AVX) != 0 && (b & bit_AVX2) != 0)
            f |= kAVX2;
        if (zmm && (b & bit_AVX512F) != 0 && (b & bit_AVX512IFMA) != 0)
            f |= kIFMA;
    }
    return f;
}
#elif defined(__arm__) && defined(__linux__)
uint32_t probe() {
    // The kernel's bits for 32-bit ARM (asm/hwcap.h), spelled out for
    // C libraries whose headers lack them.
    constexpr unsigned long kHwcapNeon = 1ul << 12;
    constexpr unsigned long kHwcap2Sha2 = 1ul << 3, kHwcap2Crc32 = 1ul << 4;
    const unsigned long hw = getauxval(AT_HWCAP), hw2 = getauxval(AT_HWCAP2);
    uint32_t f = 0;
    if ((hw & kHwcapNeon) != 0)
        f |= kNEON;
    if ((hw2 & kHwcap2Sha2) != 0)
        f |= kARMSHA2;
    if ((hw2 & kHwcap2Crc32) != 0)
        f |= kARMCRC32;
    return f;
}
#else
uint32_t probe() {
    return 0;
}
#endif

struct Name {
    const char *name;
    uint32_t feature;
};
constexpr Name kNames[] = {
    {"ssse3", kSSSE3}, {"sse41", kSSE41}, {"pclmul", kPCLMUL},   {"sha", kSHA},
    {"avx2", kAVX2},   {"bmi1", kBMI1},   {"bmi2", kBMI2},       {"adx", kADX},
    {"ifma", kIFMA},   {"neon", kNEON},   {"armsha2", kARMSHA2}, {"armcrc32", kARMCRC32},
};

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

} // namespace

namespace detail {

uint32_t g_features = 0;

uint32_t probe_once() {
    uint32_t p = __atomic_load_n(&g_present, __ATOMIC_RELAXED);
    if (p == 0) {
        p = close_over(probe()) | kKnown;
        __atomic_store_n(&g_present, p, __ATOMIC_RELAXED);
    }
    uint32_t f = __atomic_load_n(&g_features, __ATOMIC_RELAXED);
    if (f == 0) {
        f = p;
        __atomic_store_n(&g_features, f, __ATOMIC_RELAXED);
    }
    return f;
}

} // namespace detail

void disable(uint32_t mask) {
    uint32_t p = __atomic_load_n(&g_present, __ATOMIC_RELAXED);
    if (p == 0) {
        detail::probe_once();
        p = __atomic_load_n(&g_present, __ATOMIC_RELAXED);
    }
    __atomic_store_n(&g_off, mask, __ATOMIC_RELAXED);
    __atomic_store_n(&detail::g_features, close_over(p & ~mask) | kKnown, __ATOMIC_RELAXED);
}

uint32_t disabled() {
    return __atomic_load_n(&g_off, __ATOMIC_RELAXED);
}

bool mask_of(const char *names, uint32_t *mask) {
    uint32_t m = 0;
    const char *s = names;
    while (*s != '\0') {
        const char *end = s;
        while (*end != '\0' && *end != ',')
            ++end;
        if (end != s) {
            uint32_t found = 0;
            for (const Name &n : kNames) {
                const char *a = n.name, *b = s;
                while (*a != '\0' && b != end && *a == lower(*b)) {
                    ++a;
                    ++b;
                }
                if (*a == '\0' && b == end)
                    found = n.feature;
            }
            if (found == 0)
                return false;
            m |= found;
        }
        s = *end == ',' ? end + 1 : end;
    }
    *mask = m;
    return true;
}

} // namespace uipack::cpu
