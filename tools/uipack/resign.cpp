/*
 * Replaces the signature on a signed file by one made with a new private key, provided that one of
 * the given old public keys verifies the present one. run_resign checks the options and the new
 * key, gathers the old keys, turns away a UI package with more than one signature and only then
 * calls the library. The library's return code and the errno saved right after the call go to
 * why_not_resigned, which turns them into a message; on success the index it returned picks the
 * old key to name in the summary.
 */
#include "cli.h"
#include "keyfile.h"
#include "package_view.h"
#include "progress.h"
#include "trusted.h"

#include <uipack/keyring.h>

#include <cerrno>
#include <cstdio>

namespace uipack_cli {
namespace {

// Why QZResignFile gave code, errno e as it was after the call.
std::string why_not_resigned(int32_t code, const std::string &file, const std::string &key,
                             const std::vector<TrustedKey> &old, int e) {
    const std::string kept = "; " + quoted(file) + " is as it was";
    switch (code) {
    case -3:
        return "cannot load the private key from " + quoted(key) +
               ", or its x does not give the public value its z belongs to";
    case -5:
        return "none of the old keys could be loaded";
    // Readability is looked at first, so that a file that cannot be read is not reported as one
    // with a bad signature.
    case -6: {
        std::string reason = why_not_readable(file);
        if (!reason.empty())
            return reason;
        return "the signature of " + quoted(file) + " does not verify with " +
               (old.size() == 1 ? "the old key " + key_name(old[0])
                                : "any of the " + std::to_string(old.size()) + " old keys") +
               ": re-signing needs the signature it replaces to hold" + kept;
    }
    case -7:
        return quoted(file) +
               " carries two signatures (the content before the last one ends in another "
               "that verifies); re-signing would keep the inner one" +
               kept;
    // Only these three errno values explain the refusal by themselves. Otherwise the kind of file
    // decides: a regular file points to its directory, and a fifo, say, is named as not regular.
    case -8:
        return quoted(file) + " cannot be replaced in one rename" +
               (e == EACCES || e == EPERM || e == EROFS ? ": " + error_text(e)
                : probe(file).kind == PathProbe::kFile  ? " (its directory takes no new file)"
                                                        : " (it is not a regular file)") +
               "; re-signing it in place could leave it unsigned" + kept;
    case -9: {
        // write_error may have nothing to say and return an empty string; the general text is used
        // then, with the errno text added only when e is not 0.
        std::string reason = write_error(file, e);
        return (reason.empty()
                    ? "cannot read or write " + quoted(file) + (e != 0 ? ": " + error_text(e) : "")
                    : reason) +
               kept;
    }
    case -10:
        return "signing " + quoted(file) + " failed" + kept;
    default:
        return "re-signing " + quoted(file) + " failed (code " + std::to_string(code) + ")" + kept;
    }
}

int run_resign(const Args &args) {
    const std::string &file = args[0];
    if (!args.has("--key") || !args.has("--old-key"))
        return usage("resign", "--key NEWPRIV and --old-key PUBKEY|DIR are required");
    // A temporary display, made just to compare the two options. The one that draws is made right
    // before the work, because its clock starts when it is constructed.
    if (ProgressDisplay(args).conflicting())
        return usage("resign", "--progress and --no-progress exclude each other");
    const std::string key = args.option("--key");
    std::string reason = usable_key(key, KeyFile::kPrivate, args.has("--allow-expired"));
    if (!reason.empty())
        return fail(reason);
    std::vector<TrustedKey> old;
    // collect_keys gives an exit status, which is passed on as it is, so bad usage stays apart
    // from failed work.
    const int collected = collect_keys("resign", args, "--old-key", old);
    if (collected != kOk)
        return collected;
    // A UI package tells where its package trailer ends, so a second
    // signature shows whoever made it (the library sees only those that a
    // key given here verifies).
    PackageView view;
    int error = 0;
    // A failed look is no reason to stop: the library call below meets the same file and its code
    // gives the message. A signed file that is no UI package also passes, as its signatures cannot
    // be counted here.
    if (inspect_package(file, view, &error) && view.is_package && view.signatures > 1)
        return fail(quoted(file) + " is a UI package that carries " +
                    std::to_string(view.signatures) +
                    " signatures; re-signing would keep all but the last; " + quoted(file) +
                    " is as it was");
    // The old keys' expiry is not checked: moving away from one is the point.
    std::vector<const char *> paths;
    // The pointers borrow the strings inside old, so old must not change or go away before the
    // call returns. Keeping its order is what lets which index it afterwards.
    for (const TrustedKey &k : old)
        paths.push_back(k.path.c_str());
    int32_t which = -1;
    // With errno cleared, e is 0 when the library leaves no reason, and the messages then leave
    // the errno text out.
    errno = 0;
    ProgressDisplay progress(args);
    const int32_t rc =
        QzResignProgress(file.c_str(), key.c_str(), paths.data(), uint32_t(paths.size()), nullptr,
                         &which, progress.callback(), progress.context());
    // Saved before finish, whose writes to standard error may change errno.
    const int e = errno;
    progress.finish();
    if (rc != 0)
        return fail(why_not_resigned(rc, file, key, old, e));
    // which counts in paths, which has the order of old: with three old keys, a which of 1 means
    // old[1] made the replaced signature. It is read only after rc was 0, since it starts as -1.
    const TrustedKey &was = old[size_t(which)];
    const std::string when = local_date(was.file.expiry);
    // The expiry shown is the old key's, which was not checked before; the key id at the end is
    // that of the new key.
    printf("re-signed %s: the signature by %s (%s %s) is replaced by one by %s (key id %s)\n",
           quoted(file).c_str(), key_name(was).c_str(),
           expired(was.file.expiry) ? "expired on" : "expires on", when.c_str(),
           quoted(key).c_str(), key_id_of(key).c_str());
    return kOk;
}

// The entry with the null name ends the list, as a search through the options stops there.
const Option kResignOptions[] = {
    {"--key", true},           {"--old-key", true, 0, true}, {"--allow-expired", false},
    {"--verbose", false, 'v'}, UIPACK_PROGRESS_OPTIONS,      {nullptr, false}};

} // namespace

// The two 1s are the fewest and the most plain arguments taken, which is why run_resign uses
// args[0] without checking that it exists.
const Command kResignCommand = {
    "resign",
    "FILE --key NEWPRIV --old-key PUBKEY|DIR... [--allow-expired] [-v] [--progress]",
    "replace the signature of a signed file by one of a new key",
    "Replaces the signature attached to FILE (a signed file or UI package) by a\n"
    "signature made with the private key in NEWPRIV, for packages released\n"
    "before a key change. The old signature must verify with one of the old\n"
    "public keys, or nothing happens: re-signing never vouches for a changed\n"
    "file. The old key may have expired (moving away from it is the point); the\n"
    "summary gives its expiry.\n\n"
    "The new file is written beside FILE and takes its name in one rename, so\n"
    "FILE always holds the old signed file or the new one, never an unsigned\n"
    "one; its permission bits are kept. A FILE that cannot be replaced that way\n"
    "(its directory takes no new file, or it is no regular file) is refused,\n"
    "and so is one that carries two signatures.\n\n"
    "  --key NEWPRIV         the new private-key file (privkey.dat)\n"
    "  --old-key PUBKEY|DIR  an old public-key file, or a directory standing for\n"
    "                        every public-key file directly in it; may be given\n"
    "                        more than once, up to 64 keys in all\n"
    "  --allow-expired       sign even though NEWPRIV has expired\n"
    "  -v, --verbose         name each file of a key directory that is passed "
    "over\n" UIPACK_PROGRESS_HELP "\n\n"
    "Exit status 0 when FILE was re-signed, 1 when it was not (it is then as it\n"
    "was), 2 for bad usage or more than 64 old keys.",
    1,
    1,
    run_resign,
    kResignOptions,
};

} // namespace uipack_cli
