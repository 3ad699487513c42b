#include "cli.h"
#include "keyfile.h"
#include "package_view.h"

#include <uipack/package.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace uipack_cli {
namespace {

// The longest stored name: a "UI.2" long name.
constexpr int32_t kLongestStoredName = 32767;

// The path that the reader writes to, or "" when it uses the stored name and
// that name cannot be used. *uses_name tells which.
std::string output_target(const std::string &output, const std::string &name, bool *uses_name) {
    *uses_name = true;
    if (output.empty())
        return name;
    std::string dir = output;
    size_t slash = dir.find_last_of('/');
    std::string last = slash == std::string::npos ? dir : dir.substr(slash + 1);
    if (last == "." || last == "..")
        dir += '/';
    if (dir.back() == '/')
        return dir + name;
    *uses_name = false;
    return output;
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
// errno that the library left; key is the public-key file of --key, or "";
// target is where the content went ("" when unknown), before what was there.
std::string why_unpack_failed(const std::string &package, const std::string &output,
                              const std::string &key, int e, const std::string &target_path,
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
    if (view.signature_size != 0 && key.empty())
        return quoted(package) +
               " is a signed package; give --key PUBKEY to check its signature and unpack it";
    if (!key.empty()) {
        const int32_t verdict = QZVerifySignature(package.c_str(), key.c_str(), nullptr);
        if (verdict != 1)
            return why_not_verified(verdict, package, key) + "; " +
                   what_the_output_got(target_path, before, false);
    }
    if (view.out_of_memory)
        return "not enough memory to restore the " + std::to_string(view.data_size) + " bytes of " +
               quoted(package);
    if (!view.damage.empty())
        return quoted(package) + " is damaged: " + view.damage;

    bool uses_name = false;
    std::string target = output_target(output, view.stored_name, &uses_name);
    if (uses_name) {
        std::string problem = stored_name_problem(view);
        if (!problem.empty())
            return "the stored name " + quoted(view.stored_name) +
                   " cannot be used as a file name (" + problem +
                   "); give the output file's path instead";
    }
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
    bool uses_name = false;
    std::string target = output_target(output, "", &uses_name);
    if (!uses_name)
        return target;
    char name[kLongestStoredName + 1];
    if (QzGetUncompressedFileName(package.c_str(), name, kLongestStoredName) != 1)
        return "";
    const std::string plain = name;
    if (plain.empty() || plain.find('/') != std::string::npos || plain == "." || plain == "..")
        return ""; // refused whatever exists
    return output_target(output, name, &uses_name);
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
    const std::string key = args.option("--key");
    if (!args.has("--key") && args.has("--allow-expired"))
        return usage("unpack", "--allow-expired goes with --key");
    if (!key.empty()) {
        const std::string reason = usable_key(key, KeyFile::kPublic, args.has("--allow-expired"));
        if (!reason.empty())
            return fail(reason);
    }
    const std::string target = unpack_target(package, output);
    if (!args.has("--force")) {
        std::string existing = existing_output(target);
        if (!existing.empty())
            return fail(quoted(existing) + " already exists; use --force to replace it");
    }
    const OutputState before = output_state(target);
    errno = 0;
    const int16_t done = key.empty() ? QzUncompress(package.c_str(), output.c_str())
                                     : QzUncompressEX(package.c_str(), output.c_str(), key.c_str());
    if (done == 1)
        return kOk;
    const int e = errno;
    return fail(why_unpack_failed(package, output, key, e, target, before));
}

const Option kUnpackOptions[] = {
    {"--key", true}, {"--allow-expired", false}, {"--force", false, 'f'}, {nullptr, false}};

} // namespace

const Command kUnpackCommand = {
    "unpack",
    "[--force] PACKAGE [OUTPUT] [--key PUBKEY [--allow-expired]]",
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
    "  --key PUBKEY      check the package's signature with the public key in\n"
    "                    PUBKEY; the file is restored only from the bytes whose\n"
    "                    signature holds. A signed package needs --key\n"
    "  --allow-expired   check even though the key has expired",
    1,
    2,
    run_unpack,
    kUnpackOptions,
};

} // namespace uipack_cli
