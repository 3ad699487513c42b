#include "json.h"

#include "cli.h"

#include <cstdio>
#include <ctime>

namespace uipack_cli {
namespace {

void append_u_escape(std::string &out, unsigned c) {
    char hex[8];
    snprintf(hex, sizeof hex, "\\u%04X", c);
    out += hex;
}

} // namespace

std::string json_string(const std::string &text) {
    std::string out = "\"";
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
            ++i;
        } else if (c < 0x20) {
            switch (c) {
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                append_u_escape(out, c);
            }
            ++i;
        } else if (c == 0x7F) {
            append_u_escape(out, c);
            ++i;
        } else if (c < 0x80) {
            out += char(c);
            ++i;
        } else if (const size_t len = utf8_sequence(p + i, n - i); len == 0) {
            out += "\xEF\xBF\xBD"; // U+FFFD
            ++i;
        } else if (c == 0xC2 && p[i + 1] < 0xA0) { // U+0080-U+009F: C1 controls
            append_u_escape(out, p[i + 1]);
            i += 2;
        } else {
            out.append(text, i, len);
            i += len;
        }
    }
    return out + "\"";
}

bool is_utf8(const std::string &text) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        const size_t len = utf8_sequence(p + i, n - i);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

std::string iso_utc(int64_t seconds) {
    const time_t t = time_t(seconds);
    struct tm utc;
    if (int64_t(t) != seconds || gmtime_r(&t, &utc) == nullptr || utc.tm_year < -1900 ||
        utc.tm_year > 9999 - 1900)
        return "";
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

JsonObject &JsonObject::raw(const char *name, const std::string &value) {
    if (!members_.empty())
        members_ += ",\n";
    members_ += "  " + json_string(name) + ": " + value;
    return *this;
}

JsonObject &JsonObject::bytes(const char *name, const std::string &value) {
    text(name, value);
    if (is_utf8(value))
        return *this;
    std::string hex;
    char digits[4];
    for (unsigned char c : value) {
        snprintf(digits, sizeof digits, "%02x", c);
        hex += digits;
    }
    return raw((std::string(name) + "_hex").c_str(), json_string(hex));
}

JsonObject &JsonObject::moment(const char *iso_name, const char *seconds_name, int64_t seconds) {
    const std::string iso = iso_utc(seconds);
    if (iso.empty())
        return null(iso_name).null(seconds_name);
    return text(iso_name, iso).number(seconds_name, seconds);
}

} // namespace uipack_cli
