// Linked into every test program: UIPACK_CPU_DISABLE (a comma-separated list
// of feature names, system/cpu.h) runs all of its tests on the paths of a
// processor without those features, before main starts.
#include "system/cpu.h"

#include <cstdio>
#include <cstdlib>

namespace {

struct FromEnvironment {
    FromEnvironment() {
        const char *names = std::getenv("UIPACK_CPU_DISABLE");
        if (names == nullptr)
            return;
        uint32_t mask = 0;
        if (!uipack::cpu::mask_of(names, &mask)) {
            std::fprintf(stderr, "UIPACK_CPU_DISABLE: unknown feature in \"%s\"\n", names);
            std::exit(2);
        }
        uipack::cpu::disable(mask);
    }
} g_from_environment;

} // namespace
