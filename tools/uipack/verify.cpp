#include "cli.h"
#include "json.h"
#include "keyfile.h"
#include "progress.h"
#include "trusted.h"

#include "signature/trailer.h"

#include <uipack/signature.h>
#include <uipack/stream.h>

#include <unistd.h>

#include <cerrno>

#include <cstdio>

namespace uipack_cli {

std::string why_not_verified(const KeyVerdict &verdict, const std::string &file,
                             const TrustedKey &key) {
    if (verdict.result < 0)
        return "cannot load the public key from " + quoted(key.path);
    // The library's 0 is also its answer for a file it cannot read.
    std::string reason = why_not_readable(file);
    if (!reason.empty())
        return reason;
    // The trailer that a signature by this key has (the verifier's rule),
    // against the size the verification read (0 when it found none).
    const int64_t expected = int64_t(uipack::signature::signature_length(key.file.q_words) +
                                     uipack::signature::kLengthField);
    if (verdict.size != expected)
        return quoted(file) + " carries no signature for a " + std::to_string(key.file.q_bits) +
               "-bit q (a " + std::to_string(expected) + "-byte trailer)";
    return "the signature of " + quoted(file) + " does not verify with the public key in " +
           quoted(key.path) + ": the file was changed after signing, or signed with another key";
}

namespace {

// The verdict as one JSON document: the file, the verdict and why it is not
// valid, the trailer and the bytes it covers, and the key that verified
// (or, with a single key, the key) with its id and expiry.
void print_json(const std::string &file, const KeyVerdict &v, const KeyOrder &order,
                uint64_t signed_bytes, const std::string &problem) {
    JsonObject json;
    json.bytes("file", file).text("verdict", problem.empty() ? "valid" : "invalid");
    if (problem.empty())
        json.number("trailer_size", v.size).number("signed_bytes", int64_t(signed_bytes));
    else
        json.text("reason", problem);
    json.number("keys_tried", int64_t(order.keys.size()));
    const TrustedKey *key = v.key != nullptr         ? v.key
                            : order.keys.size() == 1 ? order.keys[0]
                                                     : nullptr;
    if (key != nullptr)
        add_key(json, *key);
    else
        json.null("key").null("key_id");
    fputs(json.document().c_str(), stdout);
}

int run_verify(const Args &args) {
    const std::string &file = args[0];
    if (!args.has("--key"))
        return usage("verify", "--key PUBKEY is required");
    ProgressDisplay progress(args);
    if (progress.conflicting())
        return usage("verify", "--progress and --no-progress exclude each other");
    std::vector<TrustedKey> keys;
    const int collected = collect_keys("verify", args, "--key", keys);
    if (collected != kOk)
        return collected;
    const KeyOrder order(keys, args.has("--allow-expired"));
    // Standard input is read once, its last bytes held back until its end
    // shows which of them are the trailer; so it is checked with one key.
    const bool stream = file == "-";
    if (stream && order.keys.size() > 1)
        return usage("verify", "a signature on standard input is checked with one key; give one "
                               "--key PUBKEY");
    KeyVerdict v;
    uint64_t signed_bytes = 0;
    if (stream) {
        errno = 0;
        v.result = QzVerifyStream(STDIN_FILENO, order.keys[0]->path.c_str(), &v.size, &signed_bytes,
                                  progress.callback(), progress.context());
        const int e = errno;
        progress.finish();
        if (v.result == QZ_STREAM_READ_FAILED)
            return fail("cannot read standard input: " + error_text(e));
        if (v.result == 1) {
            v.key = order.keys[0];
            v.usable = order.usable == 1;
        }
    } else {
        v = check_with_keys(file, order, progress.callback(), progress.context());
        progress.finish();
        signed_bytes = probe(file).size - uint64_t(v.size);
    }
    if (v.result < 0)
        return fail(why_not_accepted(v, file, order));
    const bool accepted = v.key != nullptr && v.usable;
    const std::string problem =
        accepted ? ""
        : stream && v.key == nullptr
            ? "the signature of standard input does not verify with the public key in " +
                  quoted(order.keys[0]->path) +
                  ": it carries no signature by this key, or was changed after signing"
            : why_not_accepted(v, file, order);
    if (accepted)
        warn_about_expiry(*v.key);
    if (args.has("--json"))
        print_json(file, v, order, signed_bytes, problem);
    if (!problem.empty())
        return fail(problem);
    if (!args.has("--json"))
        printf("%s: signature valid with %s (%d-byte trailer, %llu bytes signed)\n",
               stream ? "standard input" : quoted(file).c_str(), key_name(*v.key).c_str(),
               int(v.size), (unsigned long long)signed_bytes);
    return kOk;
}

const Option kVerifyOptions[] = {{"--key", true, 0, true}, {"--allow-expired", false},
                                 {"--json", false},        {"--verbose", false, 'v'},
                                 UIPACK_PROGRESS_OPTIONS,  {nullptr, false}};

} // namespace

const Command kVerifyCommand = {
    "verify",
    "FILE --key PUBKEY|DIR... [--allow-expired] [--json] [-v] [--progress]",
    "check the attached signature of a file",
    "Checks the signature attached to FILE (by 'uipack sign' or 'uipack pack\n"
    "--key') with the KCDSA public keys that --key names. FILE is not changed.\n"
    "A FILE of - is standard input, read once to its end (with one --key).\n\n"
    "  --key PUBKEY|DIR  a public-key file (pubkey.dat from 'uipack keygen'), or a\n"
    "                    directory standing for every public-key file directly in\n"
    "                    it; may be given more than once, up to 64 keys in all.\n"
    "                    FILE is accepted when any of them verifies it, and the\n"
    "                    key that did is named by path and key id\n"
    "  --allow-expired   accept a key that has expired (else an expired key is\n"
    "                    tried only to say that it alone verifies)\n"
    "  --json            print the verdict as one JSON document: valid or invalid\n"
    "                    (and why), the bytes signed, and the key that verified\n"
    "                    with its key id and its expiry in UTC, in seconds since\n"
    "                    1970 and in days left\n"
    "  -v, --verbose     name each file of a key directory that is passed "
    "over\n" UIPACK_PROGRESS_HELP "\n\n"
    "Exit status 0 when the signature is valid, 1 when it is not (also when it\n"
    "verifies only with an expired key), 2 for more than 64 keys.",
    1,
    1,
    run_verify,
    kVerifyOptions,
};

} // namespace uipack_cli
