#include "cli.h"

#include <uipack/package.h>

#include <cerrno>

namespace uipack_cli {
namespace {

// The writer's limits: content of 1 to 0x3FFFFFFF bytes, a stored name of 1
// to 255 characters.
constexpr uint64_t kLargestContent = 0x3FFFFFFF;
constexpr size_t kLongestName = 255;

// Why packing source into package failed, as far as can be seen from outside
// and from e, the errno that the library left.
std::string why_pack_failed(const std::string &source, const std::string &package, int e) {
    std::string reason = why_not_readable(source);
    if (!reason.empty())
        return reason;
    PathProbe file = probe(source);
    if (file.size == 0) {
        if (has_content(source))
            return quoted(source) +
                   " reports no size (as files in /proc do); only a file whose size is known "
                   "can be packed";
        return quoted(source) + " is empty; an empty file cannot be packed";
    }
    if (file.size > kLargestContent)
        return quoted(source) + " is too large to pack (" + std::to_string(file.size) +
               " bytes; at most " + std::to_string(kLargestContent) + ")";
    size_t slash = source.find_last_of('/');
    std::string name = slash == std::string::npos ? source : source.substr(slash + 1);
    if (name.size() > kLongestName)
        return "the file name of " + quoted(source) + " has " + std::to_string(name.size()) +
               " characters; a package stores at most " + std::to_string(kLongestName);
    if (e == ENOMEM)
        return "not enough memory to pack " + quoted(source);
    reason = why_not_writable(package);
    if (reason.empty())
        reason = write_error(package, e);
    if (!reason.empty())
        return reason;
    reason = "could not pack " + quoted(source) + " into " + quoted(package);
    return e != 0 ? reason + ": " + error_text(e) : reason;
}

int run_pack(const Args &args) {
    const std::string &source = args[0];
    const std::string &package = args[1];
    errno = 0;
    if (QzCompress(source.c_str(), package.c_str()) == 1)
        return kOk;
    const int e = errno;
    return fail(why_pack_failed(source, package, e));
}

} // namespace

const Command kPackCommand = {
    "pack",
    "SOURCE PACKAGE",
    "pack a file into a UI package",
    "Packs the file SOURCE into a new UI package at PACKAGE, which may be SOURCE\n"
    "itself. The package stores SOURCE's file name (the text after the last '/',\n"
    "1 to 255 characters), its content (1 byte to 1 GiB - 1, compressed with\n"
    "zlib or stored when it does not compress) and the local time of packing.\n"
    "An existing PACKAGE is replaced once the new one is complete.",
    2,
    2,
    run_pack,
};

} // namespace uipack_cli
