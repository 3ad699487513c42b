#include "cli.h"
#include "json.h"
#include "keyfile.h"

#include <uipack/signature.h>

#include <cstdio>

namespace uipack_cli {

std::string why_not_verified(int32_t code, const std::string &file, const std::string &key) {
    if (code < 0)
        return "cannot load the public key from " + quoted(key);
    std::string reason = why_not_readable(file);
    if (!reason.empty())
        return reason;
    KeyFile k;
    if (!read_key_file(key, k, &reason))
        return reason;
    const int32_t expected = int32_t(20 + k.q_bits / 8 + 4);
    const int32_t found = QZGetSizeAttachedSigFile(file.c_str());
    if (found != expected)
        return quoted(file) + " carries no signature for a " + std::to_string(k.q_bits) +
               "-bit q (a " + std::to_string(expected) + "-byte trailer)";
    return "the signature of " + quoted(file) + " does not verify with the public key in " +
           quoted(key) + ": the file was changed after signing, or signed with another key";
}

namespace {

// The verdict as one JSON document: the file, the verdict and why it is not
// valid, the trailer and the bytes it covers, and the key with its expiry.
void print_json(const std::string &file, const std::string &key_path, int32_t trailer,
                const std::string &problem) {
    JsonObject json;
    json.bytes("file", file).text("verdict", problem.empty() ? "valid" : "invalid");
    if (problem.empty())
        json.number("trailer_size", trailer)
            .number("signed_bytes", int64_t(probe(file).size - uint64_t(trailer)));
    else
        json.text("reason", problem);
    json.bytes("key", key_path);
    KeyFile key;
    std::string reason;
    if (read_key_file(key_path, key, &reason))
        add_key_expiry(json, key);
    fputs(json.document().c_str(), stdout);
}

int run_verify(const Args &args) {
    const std::string &file = args[0];
    if (!args.has("--key"))
        return usage("verify", "--key PUBKEY is required");
    const std::string key = args.option("--key");
    const std::string reason = usable_key(key, KeyFile::kPublic, args.has("--allow-expired"));
    if (!reason.empty())
        return fail(reason);
    int32_t size = 0;
    const int32_t rc = QZVerifySignature(file.c_str(), key.c_str(), &size);
    if (rc < 0)
        return fail(why_not_verified(rc, file, key));
    const std::string problem = rc == 1 ? "" : why_not_verified(rc, file, key);
    if (args.has("--json"))
        print_json(file, key, size, problem);
    if (!problem.empty())
        return fail(problem);
    if (!args.has("--json"))
        printf("%s: signature valid (%d-byte trailer, %llu bytes signed)\n", quoted(file).c_str(),
               int(size), (unsigned long long)(probe(file).size - uint64_t(size)));
    return kOk;
}

const Option kVerifyOptions[] = {
    {"--key", true}, {"--allow-expired", false}, {"--json", false}, {nullptr, false}};

} // namespace

const Command kVerifyCommand = {
    "verify",
    "FILE --key PUBKEY [--allow-expired] [--json]",
    "check the attached signature of a file",
    "Checks the signature attached to FILE (by 'uipack sign' or 'uipack pack\n"
    "--key') with the KCDSA public key in PUBKEY. FILE is not changed.\n\n"
    "  --key PUBKEY      the public-key file (pubkey.dat from 'uipack keygen')\n"
    "  --allow-expired   check even though the key has expired\n"
    "  --json            print the verdict as one JSON document: valid or invalid\n"
    "                    (and why), the bytes signed, and the key's expiry in UTC,\n"
    "                    in seconds since 1970 and in days left\n\n"
    "Exit status 0 when the signature is valid, 1 when it is not.",
    1,
    1,
    run_verify,
    kVerifyOptions,
};

} // namespace uipack_cli
