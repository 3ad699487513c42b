#include "cli.h"

#include "package/file_crc.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace uipack_cli {
namespace {

// Why the library could not give the CRC of path, from e, the errno it
// reported, and whether it opened the file.
std::string why_crc_failed(const std::string &path, int e, bool opened) {
    if (!opened)
        return "cannot open " + quoted(path) + ": " + error_text(e);
    if (e == EISDIR)
        return quoted(path) + " is a directory";
    if (e == ENOMEM)
        return "cannot compute the CRC of " + quoted(path) + ": not enough memory";
    return "cannot read " + quoted(path) + ": " + error_text(e);
}

int run_crc32(const Args &args) {
    int status = kOk;
    for (const std::string &path : args) {
        // Standard input is read once, as it comes, like any file.
        const bool standard_input = path == "-";
        uint32_t crc = 0;
        bool opened = false;
        const int e = uipack::package::file_crc(standard_input ? "/dev/stdin" : path.c_str(), &crc,
                                                &opened);
        if (e != 0) {
            status = fail(standard_input ? "cannot read standard input: " + error_text(e)
                                         : why_crc_failed(path, e, opened));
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
    "hexadecimal, followed by the file's path; a FILE of - is standard input,\n"
    "read once to its end. A file whose CRC cannot be\n"
    "computed is reported as an error, and the exit status is then 1.",
    1,
    SIZE_MAX,
    run_crc32,
};

} // namespace uipack_cli
