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

// An option that a command accepts, as "--name VALUE", "--name=VALUE" or,
// without a value, "--name".
struct Option {
    const char *name; // with the leading "--"
    bool takes_value;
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

// "uipack: <text>" on stderr; returns kFailed so that callers can write
// `return fail(...)`.
int fail(const std::string &text);
// "uipack: <command>: <text>" and a hint at --help on stderr; returns kUsage.
int usage(const char *command, const std::string &text);
// The strerror text of errno value e.
std::string error_text(int e);
// A path or stored name as it is shown in messages: in single quotes, with
// control and non-ASCII bytes escaped as \xHH so that no package can write
// to the terminal.
std::string quoted(const std::string &text);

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

// Why a new file at path could not be created there, in words, or "" when no
// reason is visible (the directory exists and is writable, path is no
// directory).
std::string why_not_writable(const std::string &path);

// Why path cannot be read as a regular file, in words, or "".
std::string why_not_readable(const std::string &path);

} // namespace uipack_cli
