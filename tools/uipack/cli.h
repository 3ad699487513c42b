// Shared pieces of the uipack command-line tool: the subcommand table,
// messages, and the probes that turn the library's bare 0 into a reason.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace uipack_cli {

// Exit statuses of every subcommand.
enum Status { kOk = 0, kFailed = 1, kUsage = 2 };

// The operands of a command line, and the options given with it ("--key"
// with its value; a flag with the empty value).
struct Args : std::vector<std::string> {
    std::map<std::string, std::string> options;
    bool has(const std::string &name) const { return options.count(name) != 0; }
    std::string option(const std::string &name) const {
        auto it = options.find(name);
        return it == options.end() ? std::string() : it->second;
    }
};

// An option that a command accepts besides --help, as "--name VALUE",
// "--name=VALUE" or, without a value, "--name" (or its short form "-s").
struct Option {
    const char *name; // with the leading "--"
    bool takes_value;
    char short_name = 0; // 0: none
};

struct Command {
    const char *name;
    const char *synopsis; // arguments after the name, as in "SOURCE PACKAGE"
    const char *summary;  // one line for the tool's own help
    const char *help;     // the rest of "uipack NAME --help"
    size_t min_args;
    size_t max_args; // SIZE_MAX for "any number"
    int (*run)(const Args &args);
    const Option *options = nullptr; // ends with {nullptr, false}; null for none
};

extern const Command kPackCommand;
extern const Command kUnpackCommand;
extern const Command kInfoCommand;
extern const Command kCrc32Command;
extern const Command kVersionCommand;
extern const Command kKeygenCommand;
extern const Command kSignCommand;
extern const Command kVerifyCommand;
extern const Command kExpiryCommand;

// Takes the character set from the environment's locale (LC_CTYPE only:
// numbers and messages stay as they are), for quoted().
void use_locale_charset();

// "uipack: <text>" on stderr; returns kFailed so that callers can write
// `return fail(...)`.
int fail(const std::string &text);
// "uipack: <command>: <text>" and a hint at --help on stderr; returns kUsage.
int usage(const char *command, const std::string &text);
// The strerror text of errno value e.
std::string error_text(int e);
// A path or stored name as it is shown in messages: in single quotes, with
// control bytes (C0, DEL, and C1 in UTF-8), backslashes and bytes that are
// not valid UTF-8 escaped as \xHH, so that no package can drive the
// terminal. Valid UTF-8 shows as it is in a UTF-8 locale; in any other
// locale every byte above 0x7E is escaped.
std::string quoted(const std::string &text);

// Length of the well-formed UTF-8 sequence of two to four bytes at p, n
// bytes available (RFC 3629: no overlong forms, no surrogates, nothing above
// U+10FFFF), or 0.
size_t utf8_sequence(const unsigned char *p, size_t n);

// The reason that errno value e gives by itself for a file that could not be
// written ("cannot write 'path': No space left on device"), or "" when e
// says nothing specific (0, or a value that the probes explain better).
std::string write_error(const std::string &path, int e);

// What a path is on disk. kind is set from lstat and, for a link, from the
// target (stat); error holds errno when neither could be examined.
struct PathProbe {
    enum Kind { kMissing, kFile, kDirectory, kOther } kind = kMissing;
    int error = 0;
    uint64_t size = 0;
};
PathProbe probe(const std::string &path);

// The directory that a file path lives in ("." for a bare name).
std::string parent_of(const std::string &path);

// Why the file at path could not be written, in words, or "" when no reason
// is visible: an existing file (or what a link leads to) that may be
// written, or a new name in a directory that takes new files.
std::string why_not_writable(const std::string &path);

// Why path cannot be read as a regular file, in words, or "".
std::string why_not_readable(const std::string &path);

// Whether a file whose size reads as 0 holds bytes all the same (files in
// /proc and /sys do): true when a first byte can be read.
bool has_content(const std::string &path);

} // namespace uipack_cli
