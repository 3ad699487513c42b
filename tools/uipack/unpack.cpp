#include "cli.h"
#include "keyfile.h"
#include "package_view.h"
#include "progress.h"
#include "trusted.h"

#include "package/reader.h"

#include <uipack/package.h>
#include <uipack/stream.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace uipack_cli {
namespace {

namespace pk = uipack::package;

// The path that the reader writes to, or "" when it uses the stored name and
// that name cannot be used (the reader's rule, package/reader.h).
std::string output_target(const std::string &output, const std::string &name) {
    const uipack::sys::Block path =
        pk::output_path_for(output.c_str(), reinterpret_cast<const uint8_t *>(name.data()),
                            uint32_t(name.size()), false);
    return path ? std::string(reinterpret_cast<const char *>(path.get())) : std::string();
}

// The reader found no room for the content where target goes (it checks
// before writing), or a write ran out of it.
std::string no_room(const std::string &target, uint64_t needed) {
    return "no room for " + quoted(target) + " on its file system: it needs " +
           std::to_string(needed) + (needed == 1 ? " byte" : " bytes");
}

// What the output path named before the unpacking, to tell afterwards
// whether a failed unpacking wrote to it: a replaced output is untouched on
// failure, one written directly (in place, through a descriptor, a fifo or
// device) may hold what came before the failure.
struct OutputState {
    bool present = false;
    struct stat st = {};
};

OutputState output_state(const std::string &target) {
    OutputState s;
    s.present = !target.empty() && stat(target.c_str(), &s.st) == 0;
    return s;
}

bool is_stream(const struct stat &st) {
    return S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode);
}

// What the output got from a failed unpacking, told from before and after;
// changed is whether the package changed while it was written (EAGAIN),
// the one failure that reaches an output written directly.
std::string what_the_output_got(const std::string &target, const OutputState &before,
                                bool changed) {
    const OutputState after = output_state(target);
    if (after.present && is_stream(after.st))
        return changed ? quoted(target) +
                             " may have got the first part of the content, every byte of it "
                             "checked"
                       : "nothing was written";
    const bool same = before.present == after.present &&
                      (!after.present || (before.st.st_ino == after.st.st_ino &&
                                          before.st.st_size == after.st.st_size &&
                                          before.st.st_mtim.tv_sec == after.st.st_mtim.tv_sec &&
                                          before.st.st_mtim.tv_nsec == after.st.st_mtim.tv_nsec));
    if (same)
        return "nothing was written";
    return quoted(target) + " was written directly and holds " +
           std::to_string(uint64_t(after.st.st_size)) +
           " bytes now, all of them from the package as it was checked";
}

// Why unpacking failed, as far as can be seen from outside and from e, the
// errno that the library left; order holds the keys of --key, or is null;
// target is where the content went ("" when unknown), before what was there.
std::string why_unpack_failed(const std::string &package, const std::string &output,
                              const KeyOrder *order, int e, const std::string &target_path,
                              const OutputState &before) {
    std::string reason = why_not_readable(package);
    if (!reason.empty())
        return reason;
    if (e == EAGAIN)
        return quoted(package) + " changed while it was being read; " +
               what_the_output_got(target_path, before, true);
    if (e == EINVAL && !target_path.empty()) {
        struct stat in, out;
        if (stat(package.c_str(), &in) == 0 && stat(target_path.c_str(), &out) == 0 &&
            in.st_dev == out.st_dev && in.st_ino == out.st_ino)
            return quoted(target_path) + " is the package " + quoted(package) +
                   " itself; nothing was written";
    }
    // The header alone tells a file that is no package, without loading it.
    if (QzIsQzcFile(package.c_str()) != 1)
        return quoted(package) + " is not a UI package";
    if (e == ENOMEM)
        return "not enough memory to unpack " + quoted(package);
    PackageView view;
    int error = 0;
    if (!inspect_package(package, view, &error)) {
        if (error == ENOMEM)
            return "not enough memory to check " + quoted(package);
        return "cannot read " + quoted(package) + ": " + error_text(error);
    }
    if (!view.is_package)
        return quoted(package) + " is not a UI package";
    if (view.signatures > 1)
        return quoted(package) +
               " carries a second signature over a signed package; it cannot be unpacked";
    if (view.signature_size != 0 && order == nullptr)
        return quoted(package) +
               " is a signed package; give --key PUBKEY to check its signature and unpack it";
    if (order != nullptr) {
        const KeyVerdict verdict = check_with_keys(package, *order);
        if (verdict.key == nullptr || !verdict.usable)
            return why_not_accepted(verdict, package, *order) + "; " +
                   what_the_output_got(target_path, before, false);
    }
    if (view.out_of_memory)
        return "not enough memory to restore the " + std::to_string(view.data_size) + " bytes of " +
               quoted(package);
    if (!view.damage.empty())
        return quoted(package) + " is damaged: " + view.damage;

    const bool uses_name = pk::output_takes_name(output.c_str());
    if (uses_name) {
        std::string problem = stored_name_problem(view);
        if (!problem.empty())
            return "the stored name " + quoted(view.stored_name) +
                   " cannot be used as a file name (" + problem +
                   "); give the output file's path instead";
    }
    const std::string target = output_target(output, view.stored_name);
    PathProbe existing = probe(target);
    if (existing.kind == PathProbe::kDirectory)
        return quoted(target) + " is a directory" +
               (uses_name ? "" : "; to unpack into it, write " + quoted(target + "/"));
    // A device that is full answers every write so; a file system tells how
    // much room it has.
    if ((e == ENOSPC || e == EDQUOT) && existing.kind != PathProbe::kOther)
        return no_room(target, view.data_size);
    reason = why_not_writable(target);
    if (reason.empty())
        reason = write_error(target, e);
    if (!reason.empty())
        return reason;
    reason = "could not write " + quoted(target);
    return e != 0 ? reason + ": " + error_text(e) : reason;
}

// The path that unpacking writes to, or "" when it uses the stored name and
// that cannot be known (no package) or cannot be used. The lookup reads no
// further than the header and the long name.
std::string unpack_target(const std::string &package, const std::string &output) {
    if (!pk::output_takes_name(output.c_str()))
        return output;
    std::vector<char> name(pk::kMaxLongNameField + 1);
    if (QzGetUncompressedFileName(package.c_str(), name.data(), int32_t(pk::kMaxLongNameField)) !=
        1)
        return "";
    return output_target(output, name.data());
}

// The regular file at target that unpacking would overwrite, or "" when
// there is none (or the target is unknown: the unpacking then reports why).
std::string existing_output(const std::string &target) {
    // Fifos and devices are written through, not overwritten; and a file
    // that is the tool's own output ("uipack unpack pkg /dev/stdout > f") is
    // where the user sent it. Neither needs --force.
    if (target.empty() || probe(target).kind != PathProbe::kFile)
        return "";
    struct stat file, out;
    if (stat(target.c_str(), &file) == 0 && fstat(STDOUT_FILENO, &out) == 0 &&
        file.st_dev == out.st_dev && file.st_ino == out.st_ino)
        return "";
    return target;
}

// Why a package on standard input could not be restored, for a result of
// QzUnpackStream; target is the path it went to ("" before that was known),
// e the errno after the call.
std::string why_stream_failed(int32_t rc, const std::string &target, const std::string &key,
                              int e) {
    const std::string nothing = "; nothing was written";
    const std::string where = target.empty() ? std::string("the output") : quoted(target);
    switch (rc) {
    case 0:
        return "the signature of the package on standard input does not verify with the public "
               "key in " +
               quoted(key) + ": it was changed after signing, or signed with another key" + nothing;
    case -2:
    case -3:
    case -6:
        return "cannot load the public key from " + quoted(key);
    case QZ_STREAM_ENDED_EARLY:
        return "standard input ended before the end of the package (the transfer was cut "
               "short, or the package is damaged)" +
               nothing;
    case QZ_STREAM_TRAILING_BYTES:
        return "standard input goes on after the package" +
               std::string(key.empty() ? "" : " and its signature") +
               " (bytes that belong to no package)" + nothing;
    case QZ_STREAM_NOT_PACKAGE:
        return "standard input does not hold a UI package" + nothing;
    case QZ_STREAM_DAMAGED:
        return "the package on standard input is damaged" + nothing;
    case QZ_STREAM_NOT_SIGNED:
        return "the package on standard input carries no signature, but --key asks for one" +
               nothing;
    case QZ_STREAM_SIGNED:
        return "the package on standard input is signed; give --key PUBKEY to check its "
               "signature and unpack it" +
               nothing;
    case QZ_STREAM_READ_FAILED:
        return "cannot read standard input: " + error_text(e) + nothing;
    case QZ_STREAM_EXISTS:
        return where + " already exists; use --force to replace it";
    case QZ_STREAM_BAD_NAME:
        return "the stored name cannot be used as a file name; give the output file's path "
               "instead";
    case QZ_STREAM_UNREADABLE:
        return "the package on standard input cannot be read as a stream (its start does not "
               "tell where it ends); save it to a file and unpack that" +
               nothing;
    case QZ_STREAM_NO_MEMORY:
        return "not enough memory to unpack the package on standard input";
    case QZ_STREAM_WRITE_FAILED: {
        if (e == ENOSPC || e == EDQUOT)
            return "no room for " + where + " on its file system" + nothing;
        std::string reason = target.empty() ? "" : why_not_writable(target);
        if (reason.empty() && !target.empty())
            reason = write_error(target, e);
        if (reason.empty())
            reason = "could not write " + where + (e != 0 ? ": " + error_text(e) : "");
        return reason + nothing;
    }
    default:
        return "could not unpack the package on standard input (code " + std::to_string(rc) + ")" +
               nothing;
    }
}

// A stream cannot be checked whole before a directly written output gets
// its first byte, and cannot be read a second time.
int refuse_direct(const std::string &target) {
    return usage("unpack", (target.empty() ? std::string("standard output") : quoted(target)) +
                               " would be written directly (a fifo, a device, standard "
                               "output, or a file in a directory that takes no new file), "
                               "before the package from standard input has been checked, and "
                               "the stream cannot be read twice. Unpack to a file in a "
                               "writable directory, or save the package to a file first and "
                               "unpack that");
}

// The restored file's key, named on stdout beside a file (on stderr beside
// content on stdout), with a warning when it expires soon.
void name_the_key(const TrustedKey &key, const std::string &package, const std::string &target) {
    warn_about_expiry(key);
    FILE *to = probe(target).kind == PathProbe::kFile ? stdout : stderr;
    fprintf(to, "%s: signature valid with %s\n", package.c_str(), key_name(key).c_str());
}

int unpack_stream(const std::string &output, const TrustedKey *trusted, const Args &args) {
    const std::string key = trusted ? trusted->path : "";
    if (output == "-")
        return refuse_direct("");
    // A target that is plainly written directly is refused before the
    // stream is read; the library refuses the rest when it knows the target.
    const bool uses_name = pk::output_takes_name(output.c_str());
    const std::string named = uses_name ? std::string() : output;
    struct stat st;
    if (!uses_name && stat(named.c_str(), &st) == 0 && is_stream(st))
        return refuse_direct(named);
    if (!uses_name && !args.has("--force") && !existing_output(named).empty())
        return fail(quoted(named) + " already exists; use --force to replace it");
    ProgressDisplay progress(args);
    char target[4096];
    errno = 0;
    const int32_t rc =
        QzUnpackStream(STDIN_FILENO, output.c_str(), key.empty() ? nullptr : key.c_str(),
                       args.has("--force") ? 0 : QZ_STREAM_KEEP_EXISTING, target, sizeof target,
                       progress.callback(), progress.context());
    const int e = errno;
    progress.finish();
    if (rc == 1) {
        if (trusted)
            name_the_key(*trusted, "standard input", target);
        return kOk;
    }
    if (rc == QZ_STREAM_DIRECT_OUTPUT)
        return refuse_direct(target);
    return fail(why_stream_failed(rc, target, key, e));
}

int run_unpack(const Args &args) {
    const std::string &package = args[0];
    std::string output = args.size() > 1 ? args[1] : "";
    const bool with_keys = args.has("--key");
    if (!with_keys && args.has("--allow-expired"))
        return usage("unpack", "--allow-expired goes with --key");
    if (ProgressDisplay(args).conflicting())
        return usage("unpack", "--progress and --no-progress exclude each other");
    std::vector<TrustedKey> keys;
    const int collected = collect_keys("unpack", args, "--key", keys);
    if (collected != kOk)
        return collected;
    const KeyOrder order(keys, args.has("--allow-expired"));
    if (package == "-") {
        // The stream is read once, so its signature is checked with one key.
        if (with_keys && order.usable > 1)
            return usage("unpack", "a package on standard input is checked with one key; give "
                                   "one --key PUBKEY");
        if (with_keys && order.usable == 0)
            return fail("no key of --key may be used: " + key_name(*order.keys[0]) +
                        " has expired (give --allow-expired to accept it)");
        return unpack_stream(output, with_keys ? order.keys[0] : nullptr, args);
    }
    if (output == "-")
        output = "/dev/stdout";
    const std::string target = unpack_target(package, output);
    if (!args.has("--force")) {
        std::string existing = existing_output(target);
        if (!existing.empty())
            return fail(quoted(existing) + " already exists; use --force to replace it");
    }
    const OutputState before = output_state(target);
    ProgressDisplay progress(args);
    errno = 0;
    int16_t done = 0;
    int32_t which = -1;
    if (!with_keys || order.usable == 1) {
        const char *key = with_keys ? order.keys[0]->path.c_str() : nullptr;
        done = QzUnpackProgress(package.c_str(), output.c_str(), key, progress.callback(),
                                progress.context());
        which = with_keys && done == 1 ? 0 : -1;
    } else if (order.usable > 1) {
        // Only the keys that may be used: an expired one restores nothing.
        const std::vector<const char *> usable = order.paths(0, order.usable);
        done = QzUncompressListEX(package.c_str(), output.c_str(), usable.data(),
                                  uint32_t(usable.size()), nullptr, &which);
    }
    const int e = errno;
    progress.finish();
    if (done == 1) {
        if (which >= 0)
            name_the_key(*order.keys[size_t(which)], quoted(package), target);
        return kOk;
    }
    return fail(
        why_unpack_failed(package, output, with_keys ? &order : nullptr, e, target, before));
}

const Option kUnpackOptions[] = {{"--key", true, 0, true}, {"--allow-expired", false},
                                 {"--force", false, 'f'},  {"--verbose", false, 'v'},
                                 UIPACK_PROGRESS_OPTIONS,  {nullptr, false}};

} // namespace

const Command kUnpackCommand = {
    "unpack",
    "[--force] PACKAGE [OUTPUT] [--key PUBKEY|DIR... [--allow-expired] [-v]] [--progress]",
    "restore the file in a UI package, checking its signature with --key",
    "Checks the UI package PACKAGE and restores the file it carries.\n\n"
    "Where the file goes:\n"
    "  no OUTPUT                  the working directory, under the stored name\n"
    "  OUTPUT ending in '/', or   that directory, under the stored name\n"
    "  whose last part is . or ..\n"
    "  any other OUTPUT           that file (the stored name is not used)\n\n"
    "The stored name must be a plain file name when it is used. A package whose\n"
    "entry record gives another name length than its header's name, or that\n"
    "carries a second signature over a signed package, is refused. An existing file\n"
    "is not replaced unless --force (-f) is given; it is then replaced only once\n"
    "the restored one is complete, keeping its permission bits, and on failure\n"
    "nothing is written. A symbolic link is followed: the file it leads to is\n"
    "the one replaced. A fifo or device (/dev/stdout) is written to as it is,\n"
    "once the whole package has been checked, and only with bytes that were\n"
    "checked: if PACKAGE changes in between, the output stops where it changed\n"
    "and the message says what it may hold. An OUTPUT that is PACKAGE itself\n"
    "by another path (a hard link, a /proc link) is refused where it would be\n"
    "written in place or through.\n\n"
    "A PACKAGE of - is standard input (curl -fsS URL | uipack unpack - OUT --key\n"
    "pubkey.dat): it is read once, in order, in constant memory, the restored\n"
    "file is written beside its target (whose file system needs room for the\n"
    "content only) and takes its place only once the whole stream has passed\n"
    "every check and the signature. A stream that ends early, goes on after the\n"
    "package and its signature, is damaged anywhere, or whose signature does not\n"
    "hold leaves nothing behind. Such a package can go to no fifo, device or\n"
    "standard output (exit status 2): it would get bytes before they were\n"
    "checked. An OUTPUT of - is standard output, as /dev/stdout.\n\n"
    "  --force, -f       replace an existing output file\n"
    "  --key PUBKEY|DIR  check the package's signature with a public-key file, or\n"
    "                    with every public-key file directly in a directory; may\n"
    "                    be given more than once, up to 64 keys in all. The file\n"
    "                    is restored only from the bytes whose signature holds\n"
    "                    with one of them, and that key is named by path and key\n"
    "                    id. A signed package needs --key (one, for a PACKAGE -)\n"
    "  --allow-expired   accept a key that has expired\n"
    "  -v, --verbose     name each file of a key directory that is passed "
    "over\n" UIPACK_PROGRESS_HELP,
    1,
    2,
    run_unpack,
    kUnpackOptions,
};

} // namespace uipack_cli
