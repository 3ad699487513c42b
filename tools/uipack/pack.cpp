#include "cli.h"
#include "keyfile.h"

#include <uipack/package.h>

#include <unistd.h>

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

// Packs, signs and checks the signature once with the public key of the
// pair, so that no package leaves here with a signature that does not hold.
// A package that could not be signed or checked is removed again: an
// unsigned package where a signed one was asked for must not ship.
int pack_signed(const std::string &source, const std::string &package, const Args &args) {
    const std::string key = args.option("--key");
    std::string reason = usable_key(key, KeyFile::kPrivate, args.has("--allow-expired"));
    if (!reason.empty())
        return fail(reason);
    const std::string pub = matching_public_key(key, args.option("--pubkey"), &reason);
    if (pub.empty())
        return fail(reason);
    errno = 0;
    if (QzCompress(source.c_str(), package.c_str()) != 1) {
        const int e = errno;
        return fail(why_pack_failed(source, package, e));
    }
    if (attach_signature(package, key) != kOk) {
        unlink(package.c_str());
        return fail("removed the unsigned package " + quoted(package));
    }
    const int32_t verdict = QZVerifySignature(package.c_str(), pub.c_str(), nullptr);
    if (verdict != 1) {
        unlink(package.c_str());
        return fail(why_not_verified(verdict, package, pub) + "; removed " + quoted(package));
    }
    return kOk;
}

int run_pack(const Args &args) {
    const std::string &source = args[0];
    const std::string &package = args[1];
    if (args.has("--key"))
        return pack_signed(source, package, args);
    if (args.has("--allow-expired") || args.has("--pubkey"))
        return usage("pack", "--allow-expired and --pubkey go with --key");
    errno = 0;
    if (QzCompress(source.c_str(), package.c_str()) == 1)
        return kOk;
    const int e = errno;
    return fail(why_pack_failed(source, package, e));
}

const Option kPackOptions[] = {
    {"--key", true}, {"--pubkey", true}, {"--allow-expired", false}, {nullptr, false}};

} // namespace

const Command kPackCommand = {
    "pack",
    "SOURCE PACKAGE [--key PRIVKEY [--pubkey PUBKEY] [--allow-expired]]",
    "pack a file into a UI package, signed with --key",
    "Packs the file SOURCE into a new UI package at PACKAGE, which may be SOURCE\n"
    "itself. The package stores SOURCE's file name (the text after the last '/',\n"
    "1 to 255 characters), its content (1 byte to 1 GiB - 1, compressed with\n"
    "zlib or stored when it does not compress) and the local time of packing.\n"
    "An existing PACKAGE is replaced once the new one is complete.\n\n"
    "  --key PRIVKEY     sign the package with the private key in PRIVKEY; the\n"
    "                    signature is checked once before pack reports success,\n"
    "                    and a package that cannot be signed is removed\n"
    "  --pubkey PUBKEY   the public key of the pair, for that check (default:\n"
    "                    pubkey.dat beside PRIVKEY, as keygen writes them)\n"
    "  --allow-expired   sign even though the key has expired",
    2,
    2,
    run_pack,
    kPackOptions,
};

} // namespace uipack_cli
