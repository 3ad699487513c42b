#include "cli.h"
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

int run_info(const Args &args) {
    const std::string &package = args[0];
    std::string reason = why_not_readable(package);
    if (!reason.empty())
        return fail(reason);
    PackageView view;
    int error = 0;
    if (!inspect_package(package, view, &error))
        return fail("cannot read " + quoted(package) + ": " + error_text(error));
    if (!view.is_package || QzIsQzcFile(package.c_str()) != 1)
        return fail(quoted(package) + " is not a UI package");

    field("package:", quoted(package) + ", " + bytes(view.file_size));
    field("format:", std::string("UI package, version UI.") + char('0' + view.version));
    field("stored name:", quoted(library_name(package)));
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
    if (view.signature_size != 0)
        field("signature:", "attached, " + bytes(view.signature_size) + " (not verified here)");
    else
        field("signature:", "none");

    std::string checks = std::string("image ") + (view.image_ok ? "ok" : "FAILED");
    if (view.image_ok) {
        checks += std::string(", payload ") + (view.payload_ok ? "ok" : "FAILED");
        if (view.payload_ok)
            checks += std::string(", content ") + (view.content_ok ? "ok" : "FAILED");
    }
    field("checksums:", checks);
    if (view.out_of_memory)
        return fail("not enough memory to check " + quoted(package));
    if (!view.damage.empty())
        return fail(quoted(package) + " is damaged: " + view.damage);
    return kOk;
}

} // namespace

const Command kInfoCommand = {
    "info",
    "PACKAGE",
    "describe a UI package and check it",
    "Shows what the UI package PACKAGE holds: its version, stored name, content\n"
    "and payload sizes, whether the payload is compressed or stored, the local\n"
    "time at which it was packed, whether a signature is attached, and whether\n"
    "its image, payload and content checksums hold. Nothing is written.\n\n"
    "Exit status 1 when PACKAGE is not a package or is damaged.",
    1,
    1,
    run_info,
};

} // namespace uipack_cli
