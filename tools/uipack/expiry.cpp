/*
 * Reads one key file, prints its kind, sizes and expiry date, and turns its validity into the exit
 * status. A file that cannot be read as a key and an expired key both give kFailed, but only the
 * first puts a message on stderr.
 */
#include "cli.h"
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
    printf("key file:  %s (%s, p %u bits, q %u bits)\n", quoted(path).c_str(), kind_name(key.kind),
           key.p_bits, key.q_bits);
    printf("expires:   %s (local time)\n", local_date(key.expiry).c_str());
    if (expired(key.expiry)) {
        printf("status:    expired\n");
        // Returned without fail(), as the printed status line already is the answer.
        return kFailed;
    }
    const int64_t days = days_left(key.expiry);
    // The note appears only below kWarnDays, not at it, and leaves the exit status at kOk.
    const std::string soon =
        days < kWarnDays ? " (expires within " + std::to_string(kWarnDays) + " days)" : "";
    printf("status:    valid, %lld day%s left%s\n", (long long)days, days == 1 ? "" : "s",
           soon.c_str());
    return kOk;
}

} // namespace

const Command kExpiryCommand = {
    "expiry",
    "KEYFILE",
    "show when a key expires",
    "Shows the expiry date of the key file KEYFILE (params.dat, privkey.dat or\n"
    "pubkey.dat) in local time, and whether the key is still valid. A key is\n"
    "valid until local midnight at the start of its expiry date.\n\n"
    "Exit status 0 while the key is valid, 1 once it has expired.",
    1,
    1,
    run_expiry,
};

} // namespace uipack_cli
