#include "cli.h"
#include "json.h"
#include "keyfile.h"
#include "trusted.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace uipack_cli {
namespace {

struct ListedKey {
    std::string path;
    KeyFile file;
    std::string id; // "" for domain parameters, which have no public value
};

// The key files that path names: itself, or every key file directly in a
// directory (in name order; other files passed over, named when verbose).
// "" or the reason.
std::string gather(const std::string &path, bool verbose, std::vector<ListedKey> &out) {
    auto add = [&](const std::string &file, std::string *reason) {
        ListedKey key;
        key.path = file;
        if (!read_key_file(file, key.file, reason))
            return false;
        if (key.file.kind != KeyFile::kParameters)
            key.id = key_id_of(file);
        out.push_back(key);
        return true;
    };
    std::string reason;
    if (probe(path).kind != PathProbe::kDirectory)
        return add(path, &reason) ? "" : reason;
    std::vector<std::string> files;
    int error = 0;
    if (!directory_entries(path, files, &error))
        return "cannot list " + quoted(path) + ": " + error_text(error);
    size_t found = 0;
    for (const std::string &file : files) {
        if (probe(file).kind == PathProbe::kFile && add(file, &reason))
            ++found;
        else if (verbose)
            fprintf(stderr, "uipack: passed over %s: %s\n", quoted(file).c_str(),
                    probe(file).kind == PathProbe::kFile ? reason.c_str() : "not a regular file");
    }
    return found == 0 ? "no key file in " + quoted(path) : "";
}

// "valid, 12 days left", "valid, 3 days left, expires within 30 days",
// "expired".
std::string status_text(const KeyFile &key) {
    if (expired(key.expiry))
        return "expired";
    // Only now: an expiry that has passed may be no date at all (2^63 or more).
    const int64_t days = days_left(key.expiry);
    std::string text = "valid, " + std::to_string(days) + (days == 1 ? " day" : " days") + " left";
    if (days < kWarnDays)
        text += ", expires within " + std::to_string(kWarnDays) + " days";
    return text;
}

int run_expiry(const Args &args) {
    std::vector<ListedKey> keys;
    for (const std::string &path : args) {
        const std::string reason = gather(path, args.has("--verbose"), keys);
        if (!reason.empty())
            return fail(reason);
    }
    size_t expired_count = 0;
    for (const ListedKey &k : keys)
        expired_count += expired(k.file.expiry) ? 1 : 0;
    if (args.has("--json")) {
        std::string list;
        for (const ListedKey &k : keys) {
            JsonObject json;
            json.bytes("key_file", k.path)
                .text("kind", kind_name(k.file.kind))
                .raw("key_id", k.id.empty() ? "null" : json_string(k.id))
                .number("p_bits", k.file.p_bits)
                .number("q_bits", k.file.q_bits);
            add_key_expiry(json, k.file);
            json.text("verdict", expired(k.file.expiry) ? "expired" : "valid");
            std::string doc = json.document();
            doc.pop_back(); // the line feed after "}"
            list += (list.empty() ? "" : ",\n") + doc;
        }
        JsonObject json;
        json.raw("keys", "[\n" + list + "\n]").number("expired", int64_t(expired_count));
        fputs(json.document().c_str(), stdout);
        return expired_count > 0 ? kFailed : kOk;
    }
    size_t width = 4;
    for (const ListedKey &k : keys)
        width = std::max(width, quoted(k.path).size());
    printf("%-*s  %-11s  %-16s  %-10s  %s\n", int(width), "PATH", "KIND", "KEY ID", "EXPIRES",
           "STATUS");
    for (const ListedKey &k : keys)
        printf("%-*s  %-11s  %-16s  %-10s  %s\n", int(width), quoted(k.path).c_str(),
               kind_name(k.file.kind), k.id.empty() ? "-" : k.id.c_str(),
               local_date(k.file.expiry).c_str(), status_text(k.file).c_str());
    return expired_count > 0 ? kFailed : kOk;
}

const Option kExpiryOptions[] = {{"--json", false}, {"--verbose", false, 'v'}, {nullptr, false}};

} // namespace

const Command kExpiryCommand = {
    "expiry",
    "KEYFILE|DIR... [--json] [-v]",
    "show when keys expire",
    "Lists each key file given (params.dat, privkey.dat or pubkey.dat), and\n"
    "every key file directly in each directory given: its path, kind, key id\n"
    "(none for domain parameters), expiry date in local time and the days left.\n"
    "A key is valid until local midnight at the start of its expiry date; one\n"
    "that expires within 30 days is marked.\n\n"
    "  --json          print the same facts as one JSON document: \"keys\", one\n"
    "                  object per key with its expiry also in UTC, in seconds\n"
    "                  since 1970 and in whole days left, and \"expired\", the\n"
    "                  number of keys that have expired\n"
    "  -v, --verbose   name each file of a directory that is passed over\n\n"
    "Exit status 0 while every key listed is valid, 1 once any has expired (or\n"
    "a file given is no key file).",
    1,
    SIZE_MAX,
    run_expiry,
    kExpiryOptions,
};

} // namespace uipack_cli
