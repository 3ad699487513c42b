#include "cli.h"
#include "keyfile.h"
#include "package_view.h"

#include <uipack/package.h>

namespace uipack_cli {
namespace {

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

std::string why_unpack_failed(const std::string &package, const std::string &output,
                              const std::string &key) {
    std::string reason = why_not_readable(package);
    if (!reason.empty())
        return reason;
    PackageView view;
    int error = 0;
    if (!inspect_package(package, true, view, &error))
        return "cannot read " + quoted(package) + ": " + error_text(error);
    if (!view.is_package)
        return quoted(package) + " is not a UI package";
    if (view.signature_size != 0 && key.empty())
        return quoted(package) +
               " is a signed package; give --key PUBKEY to check its signature and unpack it";
    if (!key.empty()) {
        const int32_t verdict = QZVerifySignature(package.c_str(), key.c_str(), nullptr);
        if (verdict != 1)
            return why_not_verified(verdict, package, key) + "; nothing was written";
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
    reason = why_not_writable(target);
    if (!reason.empty())
        return reason;
    return "could not write " + quoted(target);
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
    const int16_t done = key.empty() ? QzUncompress(package.c_str(), output.c_str())
                                     : QzUncompressEX(package.c_str(), output.c_str(), key.c_str());
    if (done == 1)
        return kOk;
    return fail(why_unpack_failed(package, output, key));
}

const Option kUnpackOptions[] = {{"--key", true}, {"--allow-expired", false}, {nullptr, false}};

} // namespace

const Command kUnpackCommand = {
    "unpack",
    "PACKAGE [OUTPUT] [--key PUBKEY [--allow-expired]]",
    "restore the file in a UI package, checking its signature with --key",
    "Checks the UI package PACKAGE and restores the file it carries.\n\n"
    "Where the file goes:\n"
    "  no OUTPUT                  the working directory, under the stored name\n"
    "  OUTPUT ending in '/', or   that directory, under the stored name\n"
    "  whose last part is . or ..\n"
    "  any other OUTPUT           that file (the stored name is not used)\n\n"
    "The stored name must be a plain file name when it is used. An existing file\n"
    "is replaced only once the restored one is complete; on failure nothing is\n"
    "written.\n\n"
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
