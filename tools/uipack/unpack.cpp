#include "cli.h"
#include "keyfile.h"
#include "package_view.h"
#include "trusted.h"

#include "package/reader.h"

#include <uipack/package.h>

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

int run_unpack(const Args &args) {
    const std::string &package = args[0];
    const std::string output = args.size() > 1 ? args[1] : "";
    const bool with_keys = args.has("--key");
    if (!with_keys && args.has("--allow-expired"))
        return usage("unpack", "--allow-expired goes with --key");
    std::vector<TrustedKey> keys;
    const int collected = collect_keys("unpack", args, "--key", keys);
    if (collected != kOk)
        return collected;
    const KeyOrder order(keys, args.has("--allow-expired"));
    const std::string target = unpack_target(package, output);
    if (!args.has("--force")) {
        std::string existing = existing_output(target);
        if (!existing.empty())
            return fail(quoted(existing) + " already exists; use --force to replace it");
    }
    const OutputState before = output_state(target);
    errno = 0;
    int16_t done = 0;
    int32_t which = -1;
    if (!with_keys) {
        done = QzUncompress(package.c_str(), output.c_str());
    } else if (order.usable > 0) {
        // Only the keys that may be used: an expired one restores nothing.
        const std::vector<const char *> usable = order.paths(0, order.usable);
        done = QzUncompressListEX(package.c_str(), output.c_str(), usable.data(),
                                  uint32_t(usable.size()), nullptr, &which);
    }
    const int e = errno;
    if (done == 1) {
        if (which >= 0) {
            const TrustedKey &key = *order.keys[size_t(which)];
            warn_about_expiry(key);
            // Beside a restored file on stdout, the key is named on stderr.
            FILE *to = probe(target).kind == PathProbe::kFile ? stdout : stderr;
            fprintf(to, "%s: signature valid with %s\n", quoted(package).c_str(),
                    key_name(key).c_str());
        }
        return kOk;
    }
    return fail(
        why_unpack_failed(package, output, with_keys ? &order : nullptr, e, target, before));
}

const Option kUnpackOptions[] = {{"--key", true, 0, true},
                                 {"--allow-expired", false},
                                 {"--force", false, 'f'},
                                 {"--verbose", false, 'v'},
                                 {nullptr, false}};

} // namespace

const Command kUnpackCommand = {
    "unpack",
    "[--force] PACKAGE [OUTPUT] [--key PUBKEY|DIR... [--allow-expired] [-v]]",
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
    "  --force, -f       replace an existing output file\n"
    "  --key PUBKEY|DIR  check the package's signature with a public-key file, or\n"
    "                    with every public-key file directly in a directory; may\n"
    "                    be given more than once, up to 64 keys in all. The file\n"
    "                    is restored only from the bytes whose signature holds\n"
    "                    with one of them, and that key is named by path and key\n"
    "                    id. A signed package needs --key\n"
    "  --allow-expired   accept a key that has expired\n"
    "  -v, --verbose     name each file of a key directory that is passed over",
    1,
    2,
    run_unpack,
    kUnpackOptions,
};

} // namespace uipack_cli
