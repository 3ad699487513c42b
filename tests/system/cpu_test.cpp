// The processor-feature probe against the compiler's own (libgcc reads
// CPUID and XCR0 on its own), and the switch that turns features off.
#include "system/cpu.h"

#include "common/cpu_off.h"

#include <gtest/gtest.h>

using namespace uipack::cpu;

namespace {

// What the probe reports with nothing turned off.
uint32_t probed() {
    const uint32_t before = disabled();
    disable(0);
    const uint32_t f = features();
    disable(before);
    return f;
}

} // namespace

#if defined(__x86_64__) && defined(__GNUC__)
TEST(CpuProbe, AgreesWithTheCompilersProbe) {
    const uint32_t f = probed();
    __builtin_cpu_init();
    const struct {
        uint32_t feature;
        bool compiler;
    } cases[] = {
        {kSSSE3, __builtin_cpu_supports("ssse3") != 0},
        {kSSE41, __builtin_cpu_supports("sse4.1") != 0},
        {kPCLMUL, __builtin_cpu_supports("pclmul") != 0},
        {kAVX2, __builtin_cpu_supports("avx2") != 0},
        {kBMI1, __builtin_cpu_supports("bmi") != 0},
        {kBMI2, __builtin_cpu_supports("bmi2") != 0},
        {kIFMA, __builtin_cpu_supports("avx512ifma") != 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ((f & c.feature) != 0, c.compiler) << "feature bit " << c.feature;
}
#endif

TEST(CpuProbe, TurningOffTakesDependentsAndComesBack) {
    const uint32_t all = probed(), before = disabled(), now = features();
    EXPECT_EQ(now & ~all, 0u) << "nothing turned on that is not there";
    {
        CpuOff off(kAVX2);
        EXPECT_FALSE(has(kAVX2));
        EXPECT_FALSE(has(kIFMA)); // builds on AVX2
        EXPECT_EQ(features() & ~(kAVX2 | kIFMA), now & ~(kAVX2 | kIFMA));
        {
            CpuOff more(kSSSE3);
            EXPECT_FALSE(has(kSSSE3) || has(kSSE41) || has(kSHA) || has(kPCLMUL));
            EXPECT_EQ(disabled(), before | kAVX2 | kSSSE3);
        }
        EXPECT_EQ(disabled(), before | kAVX2);
        EXPECT_EQ(has(kSSSE3), (now & kSSSE3) != 0);
    }
    EXPECT_EQ(features(), now);
}

TEST(CpuProbe, FeatureNames) {
    const struct {
        const char *names;
        bool ok;
        uint32_t mask;
    } cases[] = {
        {"", true, 0},
        {"ifma", true, kIFMA},
        {"AVX2,adx", true, kAVX2 | kADX},
        {"sha,,bmi2,", true, kSHA | kBMI2},
        {"neon,armsha2,armcrc32", true, kNEON | kARMSHA2 | kARMCRC32},
        {"avx", false, 0},
        {"ifmax", false, 0},
        {"ifma,sse", false, 0},
    };
    for (const auto &c : cases) {
        uint32_t mask = 0x5A5A;
        EXPECT_EQ(mask_of(c.names, &mask), c.ok) << c.names;
        EXPECT_EQ(mask, c.ok ? c.mask : 0x5A5Au) << c.names;
    }
}
