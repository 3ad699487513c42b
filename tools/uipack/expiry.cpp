#include "cli.h"
#include "json.h"
#include "keyfile.h"

#include <cstdio>

namespace uipack_cli {
namespace {

int run_expiry(const Args &args) {
    const std::string &path = args[0];
    KeyFile key;
    std::string reason;
    if (!read_key_file(path, key, &reason))
        return fail(reason);
    const bool is_expired = expired(key.expiry);
    if (args.has("--json")) {
        JsonObject json;
        json.bytes("key_file", path)
            .text("kind", kind_name(key.kind))
            .number("p_bits", key.p_bits)
            .number("q_bits", key.q_bits);
        add_key_expiry(json, key);
        json.text("verdict", is_expired ? "expired" : "valid");
        fputs(json.document().c_str(), stdout);
        return is_expired ? kFailed : kOk;
    }
    printf("key file:  %s (%s, p %u bits, q %u bits)\n", quoted(path).c_str(), kind_name(key.kind),
           key.p_bits, key.q_bits);
    printf("expires:   %s (local time)\n", local_date(key.expiry).c_str());
    if (is_expired) {
        printf("status:    expired\n");
        return kFailed;
    }
    // Only now: an expiry that has passed may be no date at all (2^63 or more).
    const int64_t days = days_left(key.expiry);
    const std::string soon =
        days < kWarnDays ? " (expires within " + std::to_string(kWarnDays) + " days)" : "";
    printf("status:    valid, %lld day%s left%s\n", (long long)days, days == 1 ? "" : "s",
           soon.c_str());
    return kOk;
}

const Option kExpiryOptions[] = {{"--json", false}, {nullptr, false}};

} // namespace

const Command kExpiryCommand = {
    "expiry",
    "KEYFILE [--json]",
    "show when a key expires",
    "Shows the expiry date of the key file KEYFILE (params.dat, privkey.dat or\n"
    "pubkey.dat) in local time, and whether the key is still valid. A key is\n"
    "valid until local midnight at the start of its expiry date.\n\n"
    "  --json   print the same facts as one JSON document, with the expiry also\n"
    "           in UTC and in seconds since 1970, and the whole days left\n\n"
    "Exit status 0 while the key is valid, 1 once it has expired.",
    1,
    1,
    run_expiry,
    kExpiryOptions,
};

} // namespace uipack_cli
