// The --json forms of the tool's reports: one JSON document (RFC 8259) per
// run, an object whose members stand one to a line.
#pragma once

#include <cstdint>
#include <string>

namespace uipack_cli {

// text as a JSON string. Valid UTF-8 stands as it is; '"', '\\', C0
// controls, DEL and the C1 controls are escaped; a byte that is not part
// of valid UTF-8 becomes U+FFFD (see JsonObject::bytes for a form that
// keeps it).
std::string json_string(const std::string &text);

// Whether text is valid UTF-8 throughout.
bool is_utf8(const std::string &text);

// Seconds since the epoch as ISO 8601 UTC ("2027-01-02T00:00:00Z"), or ""
// when the time cannot be expressed.
std::string iso_utc(int64_t seconds);

class JsonObject {
  public:
    // A member whose value is the JSON text value as it stands.
    JsonObject &raw(const char *name, const std::string &value);
    JsonObject &text(const char *name, const std::string &value) {
        return raw(name, json_string(value));
    }
    JsonObject &number(const char *name, int64_t value) { return raw(name, std::to_string(value)); }
    JsonObject &boolean(const char *name, bool value) {
        return raw(name, value ? "true" : "false");
    }
    JsonObject &null(const char *name) { return raw(name, "null"); }
    // Bytes that may not be UTF-8 (a path, a stored name): the member as a
    // string, and when the bytes are not valid UTF-8, a member "<name>_hex"
    // as well with every byte in two lower-case hex digits, from which the
    // bytes come back exactly.
    JsonObject &bytes(const char *name, const std::string &value);
    // A moment as ISO 8601 UTC under iso_name and as seconds since the epoch
    // under seconds_name; both null when the time cannot be expressed.
    JsonObject &moment(const char *iso_name, const char *seconds_name, int64_t seconds);

    // The document: "{", the members, "}" and a line feed.
    std::string document() const { return "{\n" + members_ + "\n}\n"; }

  private:
    std::string members_;
};

} // namespace uipack_cli
