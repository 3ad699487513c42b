/*
 * Asks the library for its module version and its zlib version and prints both, failing only when
 * the first is unavailable.
 */
#include "cli.h"

#include <uipack/package.h>

#include <cstdio>

namespace uipack_cli {
namespace {

int run_version(const Args &) {
    char module[16];
    // The size passed is 15, one less than the array holds.
    if (QzGetQzcModuleVersion(module, int32_t(sizeof module - 1)) != 1)
        return fail("the library reports no module version");
    const char *zlib = QZLZ77Version();
    printf("uipack module %s\nzlib %s\n", module, zlib ? zlib : "(unknown)");
    return kOk;
}

} // namespace

const Command kVersionCommand = {
    "version",
    "",
    "print the module version and the zlib version",
    "Prints the version of the uipack package module and of the zlib that the\n"
    "library was built against.",
    0,
    0,
    run_version,
};

} // namespace uipack_cli
