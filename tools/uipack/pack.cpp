#include "cli.h"
#include "keyfile.h"
#include "progress.h"

#include "package/format.h"

#include <uipack/package.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace uipack_cli {
namespace {

// The writer's limits: content of 1 to kMaxContent bytes, a stored name of 1
// to kMaxName characters.
constexpr uint64_t kLargestContent = uipack::package::kMaxContent;
constexpr size_t kLongestName = uipack::package::kMaxName;
constexpr int kMostJobs = 64; // the library's most compressing threads

// Why packing source into package failed, as far as can be seen from outside
// and from e, the errno that the library left.
// Why source cannot be packed at all, as far as can be seen from outside,
// or "".
std::string why_source_unusable(const std::string &source) {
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
    return "";
}

std::string why_pack_failed(const std::string &source, const std::string &package, int e) {
    std::string reason = why_source_unusable(source);
    if (!reason.empty())
        return reason;
    if (e == ENOMEM)
        return "not enough memory to pack " + quoted(source);
    if (e == EAGAIN)
        return quoted(source) + " changed while it was packed";
    // The library refuses to write its own input in place or through (a
    // /proc/PID/fd link, a hard link in a directory that takes no new file).
    struct stat in, out;
    if (e == EINVAL && stat(source.c_str(), &in) == 0 && stat(package.c_str(), &out) == 0 &&
        in.st_dev == out.st_dev && in.st_ino == out.st_ino)
        return quoted(package) + " is the source " + quoted(source) +
               " itself, and would be written in place; nothing was written";
    reason = why_not_writable(package);
    if (reason.empty())
        reason = write_error(package, e);
    if (!reason.empty())
        return reason;
    reason = "could not pack " + quoted(source) + " into " + quoted(package);
    return e != 0 ? reason + ": " + error_text(e) : reason;
}

// The library signs the package as it writes it and checks the signature
// with the public value that the private key gives before the package
// takes its place: a package that could not be signed never replaces
// anything, and nothing is left to remove. A --pubkey must be that public
// value, which is checked before anything is written.
int pack_signed(const std::string &source, const std::string &package, const Args &args) {
    const std::string key = args.option("--key");
    std::string reason = usable_key(key, KeyFile::kPrivate, args.has("--allow-expired"));
    if (!reason.empty())
        return fail(reason);
    {
        KeyObject signing;
        reason = load_signing_key(key, signing);
        if (reason.empty() && args.has("--pubkey"))
            reason = same_public_key(signing, key, args.option("--pubkey"));
        if (!reason.empty())
            return fail(reason);
    }
    const bool existed = probe(package).kind != PathProbe::kMissing;
    ProgressDisplay progress(args);
    errno = 0;
    if (QzPackProgress(source.c_str(), package.c_str(), key.c_str(), progress.callback(),
                       progress.context()) == 1)
        return kOk;
    const int e = errno;
    progress.finish();
    return fail(why_pack_failed(source, package, e) + "; " +
                (existed ? quoted(package) + " is as it was" : "no package was written"));
}

// PACKAGE may be SOURCE itself (packed in place), or a file to replace
// when --force says so; any other existing file is kept.
// A fifo or device is written to, not replaced, and a directory fails on
// its own.
int refuse_existing(const std::string &source, const std::string &package, const Args &args) {
    if (args.has("--force") || probe(package).kind != PathProbe::kFile)
        return kOk;
    struct stat a, b;
    if (stat(source.c_str(), &a) == 0 && stat(package.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
        a.st_ino == b.st_ino)
        return kOk;
    return fail(quoted(package) + " exists; give --force to replace it");
}

// --jobs N: the library takes its compressing threads from UIPACK_THREADS.
bool set_jobs(const Args &args) {
    if (!args.has("--jobs"))
        return true;
    const std::string n = args.option("--jobs");
    if (n.empty() || n.size() > 2 || n.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(n) < 1 || std::stoi(n) > kMostJobs)
        return false;
    return setenv("UIPACK_THREADS", n.c_str(), 1) == 0;
}

int run_pack(const Args &args) {
    const std::string &source = args[0];
    const std::string &package = args[1];
    if (!args.has("--key") && (args.has("--allow-expired") || args.has("--pubkey")))
        return usage("pack", "--allow-expired and --pubkey go with --key");
    if (ProgressDisplay(args).conflicting())
        return usage("pack", "--progress and --no-progress exclude each other");
    if (!set_jobs(args))
        return usage("pack",
                     "--jobs takes a number of threads from 1 to " + std::to_string(kMostJobs));
    const std::string unusable = why_source_unusable(source);
    if (!unusable.empty())
        return fail(unusable);
    if (refuse_existing(source, package, args) != kOk)
        return kFailed;
    if (args.has("--key"))
        return pack_signed(source, package, args);
    ProgressDisplay progress(args);
    errno = 0;
    if (QzPackProgress(source.c_str(), package.c_str(), nullptr, progress.callback(),
                       progress.context()) == 1)
        return kOk;
    const int e = errno;
    progress.finish();
    return fail(why_pack_failed(source, package, e));
}

const Option kPackOptions[] = {
    {"--key", true},    {"--pubkey", true},    {"--allow-expired", false},
    {"--force", false}, {"--jobs", true, 'j'}, UIPACK_PROGRESS_OPTIONS,
    {nullptr, false}};

} // namespace

const Command kPackCommand = {
    "pack",
    "SOURCE PACKAGE [--force] [-j N] [--key PRIVKEY [--pubkey PUBKEY] [--allow-expired]] "
    "[--progress]",
    "pack a file into a UI package, signed with --key",
    "Packs the file SOURCE into a new UI package at PACKAGE, which may be SOURCE\n"
    "itself. The package stores SOURCE's file name (the text after the last '/',\n"
    "1 to 255 characters), its content (1 byte to 1 GiB - 1, compressed with\n"
    "zlib or stored when it does not compress) and the local time of packing.\n"
    "An existing PACKAGE other than SOURCE is refused without --force; a\n"
    "replaced file is replaced only once the new package is complete.\n\n"
    "  --force           replace an existing PACKAGE\n"
    "  -j, --jobs N      compress on N threads (1 to 64; the default is one per\n"
    "                    CPU the process may run on, or UIPACK_THREADS); the\n"
    "                    package is the same for every N\n"
    "  --key PRIVKEY     sign the package with the private key in PRIVKEY; the\n"
    "                    public value is worked out from the private key, and\n"
    "                    the signature is checked with it before the package\n"
    "                    takes its place. No public-key file is needed\n"
    "  --pubkey PUBKEY   a public-key file that must be the private key's own\n"
    "                    (checked before anything is written)\n"
    "  --allow-expired   sign even though the key has expired\n" UIPACK_PROGRESS_HELP "\n\n"
    "With --key, PACKAGE is either a complete signed package or, after any\n"
    "failure (a bad key, a full disk, a file size limit, the process killed),\n"
    "exactly as it was: an unsigned package never takes its place.",
    2,
    2,
    run_pack,
    kPackOptions,
};

} // namespace uipack_cli
