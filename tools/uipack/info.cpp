#include "cli.h"
#include "json.h"
#include "keyfile.h"
#include "package_view.h"
#include "trusted.h"

#include "package/format.h"
#include "signature/trailer.h"

#include <uipack/package.h>

#include <cstdio>
#include <ctime>
#include <vector>

namespace uipack_cli {
namespace {

// The packed local time as the package format decodes it. false when the
// fields make no date.
bool packing_time(uint32_t w, struct tm *local) {
    uipack::package::PackingTime t;
    const bool date = uipack::package::unpack_packing_time(w, &t);
    *local = tm();
    local->tm_min = t.minute;
    local->tm_hour = t.hour;
    local->tm_mday = t.mday;
    local->tm_mon = t.month;
    local->tm_year = t.year_since_1900;
    local->tm_wday = t.wday;
    local->tm_isdst = -1;
    return date;
}

std::string packing_time_text(uint32_t w) {
    static const char *const kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                        "Thursday", "Friday", "Saturday"};
    struct tm t;
    char text[64];
    if (!packing_time(w, &t)) {
        snprintf(text, sizeof text, "0x%08X (not a valid date)", unsigned(w));
    } else {
        snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d, %s (packer's local time)",
                 t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, kDays[t.tm_wday]);
    }
    return text;
}

// The packing time in machine form: as stored (ISO 8601 local time, no
// offset), and read in this machine's time zone as UTC and seconds.
void add_packing_time(JsonObject &json, uint32_t w) {
    struct tm t;
    if (!packing_time(w, &t)) {
        json.null("packed_local").null("packed_utc").null("packed_seconds");
        return;
    }
    char local[64];
    snprintf(local, sizeof local, "%04d-%02d-%02dT%02d:%02d:00", t.tm_year + 1900, t.tm_mon + 1,
             t.tm_mday, t.tm_hour, t.tm_min);
    json.text("packed_local", local);
    const time_t seconds = mktime(&t);
    if (seconds == time_t(-1))
        json.null("packed_utc").null("packed_seconds");
    else
        json.moment("packed_utc", "packed_seconds", int64_t(seconds));
}

std::string bytes(uint64_t n) {
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

void field(const char *label, const std::string &value) {
    // The longest labels have 13 characters, so a width of 14 leaves a space before the value.
    printf("%-14s%s\n", label, value.c_str());
}

// The stored name as the library reports it, or "" when it does not.
std::string library_name(const std::string &package) {
    // The vector starts zeroed and the call is told of one byte less than it holds, so the last
    // byte stays as a terminator for the conversion to a string.
    std::vector<char> buffer(32768);
    if (QzGetUncompressedFileName(package.c_str(), buffer.data(), int32_t(buffer.size() - 1)) != 1)
        return "";
    return buffer.data();
}

const char *json_bool(bool b) {
    return b ? "true" : "false";
}

// What info reports about the attached signature.
struct SignatureFacts {
    uint64_t size = 0;   // 0: none
    uint32_t q_bits = 0; // from the signature's length
    bool checked = false;
    bool valid = false;
    const TrustedKey *key = nullptr; // the key that verified, when valid
    std::string problem;             // why it does not verify, when checked
};

void print_json(const std::string &package, const PackageView &view, const std::string &name,
                const SignatureFacts &sig) {
    JsonObject json;
    json.bytes("package", package)
        .number("file_size", int64_t(view.file_size))
        .text("format", std::string("UI.") + char('0' + view.version))
        .bytes("stored_name", name);
    if (view.image_ok)
        json.number("content_size", view.data_size).number("payload_size", view.payload_size);
    else
        json.null("content_size").null("payload_size");
    json.text("payload", view.stored_flag == 1 ? "stored" : "compressed")
        .text("packed", packing_time_text(view.packing_time));
    add_packing_time(json, view.packing_time);
    json.raw("checksums", std::string("{\"image\": ") + json_bool(view.image_ok) +
                              ", \"payload\": " + json_bool(view.image_ok && view.payload_ok) +
                              ", \"content\": " +
                              json_bool(view.image_ok && view.payload_ok && view.content_ok) + "}");
    if (sig.size == 0)
        json.null("signature");
    else
        json.raw("signature",
                 "{\"size\": " + std::to_string(sig.size) +
                     ", \"count\": " + std::to_string(view.signatures) +
                     // A second signature over a signed package has no one q.
                     ", \"q_bits\": " + (sig.q_bits != 0 ? std::to_string(sig.q_bits) : "null") +
                     ", \"verified\": " + (sig.checked ? json_bool(sig.valid) : "null") +
                     ", \"key\": " + (sig.key ? json_string(sig.key->path) : "null") +
                     ", \"key_id\": " + (sig.key ? json_string(sig.key->id) : "null") + "}");
    if (view.damage.empty())
        json.null("damage");
    else
        json.text("damage", view.damage);
    fputs(json.document().c_str(), stdout);
}

int run_info(const Args &args) {
    const std::string &package = args[0];
    const bool json = args.has("--json");
    const bool with_keys = args.has("--key");
    if (!with_keys && args.has("--allow-expired"))
        return usage("info", "--allow-expired goes with --key");
    const bool stream = package == "-";
    if (stream && args.has("--key"))
        return usage("info", "a signature on standard input is checked by 'uipack verify - --key "
                             "PUBKEY', which reads it once; info - tells its size");
    std::string reason = stream ? "" : why_not_readable(package);
    if (!reason.empty())
        return fail(reason);
    std::vector<TrustedKey> keys;
    const int collected = collect_keys("info", args, "--key", keys);
    if (collected != kOk)
        return collected;
    const KeyOrder order(keys, args.has("--allow-expired"));
    PackageView view;
    int error = 0;
    const std::string shown = stream ? "standard input" : quoted(package);
    if (!(stream ? inspect_stream(0, view, &error) : inspect_package(package, view, &error)))
        return fail("cannot read " + shown + ": " + error_text(error));
    if (!view.is_package)
        return fail(shown + " is not a UI package");
    if (view.ended_early)
        return fail("standard input ended before the end of the package (after " +
                    bytes(view.file_size) + ")");

    SignatureFacts sig;
    sig.size = view.signature_size;
    if (sig.size > uipack::signature::kLengthField && view.signatures == 1)
        sig.q_bits = uint32_t(
            uipack::signature::q_bits_of_length(sig.size - uipack::signature::kLengthField));
    if (with_keys) {
        const KeyVerdict verdict = check_with_keys(package, order);
        sig.checked = true;
        sig.valid = verdict.key != nullptr && verdict.usable;
        if (sig.valid) {
            sig.key = verdict.key;
            warn_about_expiry(*sig.key);
        } else {
            sig.problem = why_not_accepted(verdict, package, order);
        }
        if (sig.size == 0 && sig.valid) // a signature over a damaged package
            sig.size = uint64_t(QZGetSizeAttachedSigFile(package.c_str()));
    }
    const std::string name =
        stream ? (view.content_ok ? view.stored_name : std::string()) : library_name(package);
    if (json) {
        print_json(package, view, name, sig);
    } else {
        field("package:",
              (stream ? "standard input" : quoted(package)) + ", " + bytes(view.file_size));
        field("format:", std::string("UI package, version UI.") + char('0' + view.version));
        if (name.empty() && !view.stored_name.empty())
            field("stored name:",
                  quoted(view.stored_name) + " (not taken: the package is refused)");
        else
            field("stored name:", quoted(name));
        if (view.image_ok) {
            field("content size:", bytes(view.data_size));
            field("payload size:", bytes(view.payload_size));
        } else {
            field("content size:", "unknown (the image checksum does not hold)");
            field("payload size:", "unknown");
        }
        field("payload:",
              view.stored_flag == 1 ? "stored without compression" : "compressed (zlib stream)");
        field("packed:", packing_time_text(view.packing_time));
        std::string signature = "none";
        if (view.signatures > 1)
            signature = "attached " + std::to_string(view.signatures) + " times, " +
                        bytes(sig.size) + " (a second signature over a signed package)";
        else if (sig.size != 0)
            signature =
                "attached, " + bytes(sig.size) + ", q " + std::to_string(sig.q_bits) + " bits";
        if (sig.checked)
            signature += sig.valid ? "; valid with " + key_name(*sig.key)
                                   : "; NOT valid with the " +
                                         (order.keys.size() == 1
                                              ? "key " + quoted(order.keys[0]->path)
                                              : std::to_string(order.keys.size()) + " keys given");
        else if (sig.size != 0 && view.signatures == 1)
            signature += " (give --key PUBKEY to check it)";
        field("signature:", signature);

        std::string checks = std::string("image ") + (view.image_ok ? "ok" : "FAILED");
        if (view.image_ok) {
            checks += std::string(", payload ") + (view.payload_ok ? "ok" : "FAILED");
            if (view.payload_ok)
                checks += std::string(", content ") + (view.content_ok ? "ok" : "FAILED");
        }
        field("checksums:", checks);
    }
    if (view.out_of_memory)
        return fail("not enough memory to check " + quoted(package));
    if (view.signatures > 1)
        return fail(shown +
                    " carries a second signature over a signed package; it cannot be unpacked");
    if (!view.damage.empty())
        return fail(shown + " is damaged: " + view.damage);
    if (sig.checked && !sig.valid)
        return fail(sig.problem);
    return kOk;
}

const Option kInfoOptions[] = {{"--key", true, 0, true},
                               {"--json", false},
                               {"--allow-expired", false},
                               {"--verbose", false, 'v'},
                               {nullptr, false}};

} // namespace

const Command kInfoCommand = {
    "info",
    "PACKAGE [--key PUBKEY|DIR... [--allow-expired] [-v]] [--json]",
    "describe a UI package and check it",
    "Shows what the UI package PACKAGE holds: its version, stored name, content\n"
    "and payload sizes, whether the payload is compressed or stored, the local\n"
    "time at which it was packed, the attached signature (its size and the size\n"
    "of q), and whether its image, payload and content checksums hold. Nothing\n"
    "is written. A PACKAGE of - is standard input, read once to its end (its\n"
    "signature is then checked by 'uipack verify - --key PUBKEY').\n\n"
    "  --key PUBKEY|DIR  also check the signature with a public-key file, or with\n"
    "                    every public-key file directly in a directory; may be\n"
    "                    given more than once, up to 64 keys in all. The key that\n"
    "                    verifies is named by path and key id\n"
    "  --allow-expired   accept a key that has expired\n"
    "  --json            print the same facts as one JSON document (the key that\n"
    "                    verified as signature.key and signature.key_id)\n"
    "  -v, --verbose     name each file of a key directory that is passed over\n\n"
    "Exit status 1 when PACKAGE is not a package or is damaged, carries a second\n"
    "signature over a signed package, or when its signature does not verify with\n"
    "--key.",
    1,
    1,
    run_info,
    kInfoOptions,
};

} // namespace uipack_cli
