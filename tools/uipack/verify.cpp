/*
 * Checks a file's attached signature against a public key, and explains a refusal by ruling out
 * causes in turn: the key, the file, the trailer's size, and last the signature itself. The
 * command accepts only a result of 1; the explanation is also used when unpacking with a key
 * fails.
 */
#include "cli.h"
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
    // The trailer's size follows from the key: a 160-bit q gives 20 + 20 + 4 = 44 bytes, a 256-bit
    // q 20 + 32 + 4 = 56. A file signed with a q of another size is therefore reported as having
    // no signature for this one.
    const int32_t expected = int32_t(20 + k.q_bits / 8 + 4);
    const int32_t found = QZGetSizeAttachedSigFile(file.c_str());
    if (found != expected)
        return quoted(file) + " carries no signature for a " + std::to_string(k.q_bits) +
               "-bit q (a " + std::to_string(expected) + "-byte trailer)";
    return "the signature of " + quoted(file) + " does not verify with the public key in " +
           quoted(key) + ": the file was changed after signing, or signed with another key";
}

namespace {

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
    if (rc != 1)
        return fail(why_not_verified(rc, file, key));
    // The signed part is the whole file less its trailer: 1044 bytes with a 44-byte trailer print
    // as 1000 signed.
    printf("%s: signature valid (%d-byte trailer, %d bytes signed)\n", quoted(file).c_str(),
           int(size), int(probe(file).size - uint64_t(size)));
    return kOk;
}

const Option kVerifyOptions[] = {{"--key", true}, {"--allow-expired", false}, {nullptr, false}};

} // namespace

const Command kVerifyCommand = {
    "verify",
    "FILE --key PUBKEY [--allow-expired]",
    "check the attached signature of a file",
    "Checks the signature attached to FILE (by 'uipack sign' or 'uipack pack\n"
    "--key') with the KCDSA public key in PUBKEY. FILE is not changed.\n\n"
    "  --key PUBKEY      the public-key file (pubkey.dat from 'uipack keygen')\n"
    "  --allow-expired   check even though the key has expired\n\n"
    "Exit status 0 when the signature is valid, 1 when it is not.",
    1,
    1,
    run_verify,
    kVerifyOptions,
};

} // namespace uipack_cli
