#include "cli.h"
#include "keyfile.h"
#include "package_view.h"

#include <uipack/package.h>

#include <cstdio>
#include <vector>

namespace uipack_cli {
namespace {

// The packed local time: minute in bits 0-5, hour 6-10, day 11-15, month
// (0 = January) 16-19, year - 1900 20-28, weekday (0 = Sunday) 29-31.
std::string packing_time_text(uint32_t w) {
    static const char *const kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                        "Thursday", "Friday", "Saturday"};
    unsigned minute = w & 0x3F, hour = w >> 6 & 0x1F, day = w >> 11 & 0x1F;
    unsigned month = w >> 16 & 0xF, year = (w >> 20 & 0x1FF) + 1900, weekday = w >> 29;
    char text[64];
    if (minute > 59 || hour > 23 || day < 1 || month > 11 || weekday > 6) {
        snprintf(text, sizeof text, "0x%08X (not a valid date)", unsigned(w));
    } else {
        snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u, %s (packer's local time)", year,
                 month + 1, day, hour, minute, kDays[weekday]);
    }
    return text;
}

std::string bytes(uint64_t n) {
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

void field(const char *label, const std::string &value) {
    printf("%-14s%s\n", label, value.c_str());
}

// The stored name as the library reports it, or "" when it does not.
std::string library_name(const std::string &package) {
    std::vector<char> buffer(32768);
    if (QzGetUncompressedFileName(package.c_str(), buffer.data(), int32_t(buffer.size() - 1)) != 1)
        return "";
    return buffer.data();
}

std::string json_string(const std::string &text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c >= 0x7F) {
            // Stored names are bytes, not necessarily UTF-8: every byte
            // outside ASCII stands for itself as a code point below 256.
            char hex[8];
            snprintf(hex, sizeof hex, "\\u%04X", c);
            out += hex;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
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
    std::string problem; // why it does not verify, when checked
};

void print_json(const std::string &package, const PackageView &view, const std::string &name,
                const SignatureFacts &sig) {
    printf("{\n  \"package\": %s,\n  \"file_size\": %llu,\n  \"format\": \"UI.%d\",\n",
           json_string(package).c_str(), (unsigned long long)view.file_size, view.version);
    printf("  \"stored_name\": %s,\n", json_string(name).c_str());
    if (view.image_ok)
        printf("  \"content_size\": %u,\n  \"payload_size\": %u,\n", unsigned(view.data_size),
               unsigned(view.payload_size));
    else
        printf("  \"content_size\": null,\n  \"payload_size\": null,\n");
    printf("  \"payload\": \"%s\",\n", view.stored_flag == 1 ? "stored" : "compressed");
    printf("  \"packed\": %s,\n", json_string(packing_time_text(view.packing_time)).c_str());
    printf("  \"checksums\": {\"image\": %s, \"payload\": %s, \"content\": %s},\n",
           json_bool(view.image_ok), json_bool(view.image_ok && view.payload_ok),
           json_bool(view.image_ok && view.payload_ok && view.content_ok));
    if (sig.size == 0) {
        printf("  \"signature\": null,\n");
    } else {
        printf("  \"signature\": {\"size\": %llu, \"q_bits\": %u, \"verified\": %s},\n",
               (unsigned long long)sig.size, sig.q_bits,
               sig.checked ? json_bool(sig.valid) : "null");
    }
    printf("  \"damage\": %s\n}\n",
           view.damage.empty() ? "null" : json_string(view.damage).c_str());
}

int run_info(const Args &args) {
    const std::string &package = args[0];
    const bool json = args.has("--json");
    const std::string key = args.option("--key");
    if (!args.has("--key") && args.has("--allow-expired"))
        return usage("info", "--allow-expired goes with --key");
    const bool stream = package == "-";
    if (stream && args.has("--key"))
        return usage("info", "a signature on standard input is checked by 'uipack verify - --key "
                             "PUBKEY', which reads it once; info - tells its size");
    std::string reason = stream ? "" : why_not_readable(package);
    if (!reason.empty())
        return fail(reason);
    if (!key.empty()) {
        reason = usable_key(key, KeyFile::kPublic, args.has("--allow-expired"));
        if (!reason.empty())
            return fail(reason);
    }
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
    if (sig.size > 24 && view.signatures == 1)
        sig.q_bits = uint32_t(8 * (sig.size - 24));
    if (!key.empty()) {
        const int32_t verdict = QZVerifySignature(package.c_str(), key.c_str(), nullptr);
        sig.checked = true;
        sig.valid = verdict == 1;
        if (!sig.valid)
            sig.problem = why_not_verified(verdict, package, key);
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
            signature +=
                sig.valid ? "; valid with " + quoted(key) : "; NOT valid with " + quoted(key);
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

const Option kInfoOptions[] = {
    {"--key", true}, {"--json", false}, {"--allow-expired", false}, {nullptr, false}};

} // namespace

const Command kInfoCommand = {
    "info",
    "PACKAGE [--key PUBKEY [--allow-expired]] [--json]",
    "describe a UI package and check it",
    "Shows what the UI package PACKAGE holds: its version, stored name, content\n"
    "and payload sizes, whether the payload is compressed or stored, the local\n"
    "time at which it was packed, the attached signature (its size and the size\n"
    "of q), and whether its image, payload and content checksums hold. Nothing\n"
    "is written. A PACKAGE of - is standard input, read once to its end (its\n"
    "signature is then checked by 'uipack verify - --key PUBKEY').\n\n"
    "  --key PUBKEY      also check the signature with the public key in PUBKEY\n"
    "  --allow-expired   check even though the key has expired\n"
    "  --json            print the same facts as one JSON document\n\n"
    "Exit status 1 when PACKAGE is not a package or is damaged, carries a second\n"
    "signature over a signed package, or when its signature does not verify with\n"
    "--key.",
    1,
    1,
    run_info,
    kInfoOptions,
};

} // namespace uipack_cli
