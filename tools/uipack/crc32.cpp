#include "cli.h"

#include <uipack/package.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace uipack_cli {
namespace {

// The library's CRC answers 0xFFFFFFFF for a file it cannot read and 0 when
// memory runs short; both are also genuine CRCs. Returns the reason when one
// of them is an error, else "".
std::string why_crc_failed(const std::string &path, uint32_t crc) {
    if (crc != 0xFFFFFFFFu && crc != 0)
        return "";
    std::string reason = why_not_readable(path);
    if (!reason.empty())
        return reason;
    PathProbe file = probe(path);
    if (crc == 0 && file.size > 0) {
        void *block = malloc(size_t(file.size));
        if (!block)
            return "not enough memory to read " + quoted(path);
        free(block);
    }
    return "";
}

int run_crc32(const Args &args) {
    int status = kOk;
    for (const std::string &path : args) {
        uint32_t crc = QzMakeCRC32External(path.c_str());
        std::string reason = why_crc_failed(path, crc);
        if (!reason.empty()) {
            status = fail(reason);
            continue;
        }
        printf("%08x  %s\n", unsigned(crc), path.c_str());
    }
    return status;
}

} // namespace

const Command kCrc32Command = {
    "crc32",
    "FILE...",
    "print the CRC-32 of files",
    "Prints the CRC-32 (ISO 3309, as zlib's crc32) of each whole FILE in\n"
    "hexadecimal, followed by the file's path.",
    1,
    SIZE_MAX,
    run_crc32,
};

} // namespace uipack_cli
