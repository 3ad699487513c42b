#include "cli.h"
#include "keyfile.h"
#include "package_view.h"
#include "progress.h"

#include <uipack/signature.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace uipack_cli {

std::string why_signing_failed(int32_t code, const std::string &file, const std::string &key,
                               int error) {
    switch (code) {
    case -3:
        return "cannot load the private key from " + quoted(key);
    case -4: {
        // The file is examined afresh here; if it looks readable by now, the reason is empty and
        // the general wording is used.
        std::string reason = why_not_readable(file);
        return reason.empty() ? "cannot read " + quoted(file) : reason;
    }
    case -5:
        return "signing " + quoted(file) + " failed";
    case -6:
        // A failed access check gives a more direct cause than the errno passed in, which stays in
        // use when the file is writable; with zero left, no cause is printed.
        if (access(file.c_str(), W_OK) != 0)
            error = errno;
        return "cannot append the signature to " + quoted(file) +
               (error != 0 ? ": " + error_text(error) : "") + "; the file is as it was";
    default:
        return "signing " + quoted(file) + " failed (code " + std::to_string(code) + ")";
    }
}

int attach_signature(const std::string &file, const std::string &key, ProgressDisplay *progress) {
    errno = 0;
    const int32_t rc =
        QzSignProgress(file.c_str(), key.c_str(), progress ? progress->callback() : nullptr,
                       progress ? progress->context() : nullptr);
    const int error = errno;
    if (progress)
        progress->finish();
    if (rc != 0)
        return fail(why_signing_failed(rc, file, key, error));
    return kOk;
}

namespace {

// A UI package takes one signature: the reader checks the outer one and
// then finds the inner trailer where it expects the end of the package. Any
// other file may carry several, but a second one by the same key is most
// likely a command run twice.
std::string why_not_sign_again(const std::string &file, const KeyObject &key, bool force) {
    PackageView view;
    int error = 0;
    if (inspect_package(file, view, &error) && view.is_package && view.signature_size > 0)
        return quoted(file) +
               " is a UI package that already carries a signature; a second one would "
               "leave it unable to be unpacked";
    if (!force && signed_by(file, key))
        return quoted(file) +
               " already carries a signature by this key; give --force to sign it again";
    return "";
}

int run_sign(const Args &args) {
    const std::string &file = args[0];
    if (!args.has("--key"))
        return usage("sign", "--key PRIVKEY is required");
    ProgressDisplay progress(args);
    if (progress.conflicting())
        return usage("sign", "--progress and --no-progress exclude each other");
    const std::string key = args.option("--key");
    std::string reason = usable_key(key, KeyFile::kPrivate, args.has("--allow-expired"));
    if (!reason.empty())
        return fail(reason);
    {
        KeyObject signing;
        reason = load_signing_key(key, signing);
        if (reason.empty())
            reason = why_not_sign_again(file, signing, args.has("--force"));
        if (!reason.empty())
            return fail(reason);
    }
    if (attach_signature(file, key, &progress) != kOk)
        return kFailed;
    printf("signed %s: %d-byte signature attached\n", quoted(file).c_str(),
           int(QZGetSizeAttachedSigFile(file.c_str())));
    return kOk;
}

const Option kSignOptions[] = {{"--key", true},
                               {"--allow-expired", false},
                               {"--force", false},
                               UIPACK_PROGRESS_OPTIONS,
                               {nullptr, false}};

} // namespace

const Command kSignCommand = {
    "sign",
    "FILE --key PRIVKEY [--allow-expired] [--force] [--progress]",
    "sign a file, appending its signature",
    "Signs FILE with the KCDSA private key in PRIVKEY: the signature over the\n"
    "HAS-160 digest of FILE and its length are appended to FILE in place (44 to\n"
    "56 bytes, by the size of q). Any file can be signed; a file signed twice\n"
    "carries two signatures, the outer one over the inner. A UI package that\n"
    "already carries a signature is refused (a second one would leave it unable\n"
    "to be unpacked), and so is a file whose signature is already this key's.\n\n"
    "  --key PRIVKEY     the private-key file (privkey.dat from 'uipack keygen')\n"
    "  --allow-expired   sign even though the key has expired\n"
    "  --force           sign a file (not a UI package) that already carries a\n"
    "                    signature by this key\n" UIPACK_PROGRESS_HELP "\n\n"
    "If the signature cannot be appended, FILE keeps its old length.",
    1,
    1,
    run_sign,
    kSignOptions,
};

} // namespace uipack_cli
