// uipack: packs files into update-information packages, unpacks and
// inspects them, through the uipack library.
#include "cli.h"

#include <signal.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace uipack_cli {
namespace {

// run() finds commands through this table and the help prints it in this order, so a new command
// has to be added here to be reachable.
const Command *const kCommands[] = {&kPackCommand,   &kUnpackCommand, &kInfoCommand,
                                    &kKeygenCommand, &kSignCommand,   &kVerifyCommand,
                                    &kExpiryCommand, &kCrc32Command,  &kVersionCommand};

void print_tool_help(FILE *out) {
    fprintf(out, "usage: uipack COMMAND [ARGUMENTS]\n"
                 "       uipack COMMAND --help\n\n"
                 "Packs one file into an update-information (UI) package, unpacks and\n"
                 "inspects packages, and signs and verifies files and packages with KCDSA\n"
                 "keys.\n\n"
                 "commands:\n");
    for (const Command *c : kCommands)
        fprintf(out, "  %-8s %s\n", c->name, c->summary);
    fprintf(out, "\nExit status: 0 success (a valid signature), 1 the work failed (an invalid\n"
                 "signature, an expired key), 2 bad usage.\n");
}

// "uipack NAME SYNOPSIS", with no space left over when there is no synopsis.
std::string usage_of(const Command &c) {
    std::string line = std::string("uipack ") + c.name;
    if (c.synopsis[0] != '\0')
        line += std::string(" ") + c.synopsis;
    return line;
}

void print_command_help(const Command &c) {
    printf("usage: %s\n\n%s\n", usage_of(c).c_str(), c.help);
}

// Returns kUsage so that callers can report and leave in one statement. A null command points the
// user to the general help.
int usage_error(const std::string &text, const char *command) {
    fprintf(stderr, "uipack: %s\n", text.c_str());
    if (command)
        fprintf(stderr, "Try 'uipack %s --help'.\n", command);
    else
        fprintf(stderr, "Try 'uipack --help'.\n");
    return kUsage;
}

// The option that name ("--long" or "-s") is, if c takes it.
const Option *find_option(const Command &c, const std::string &name) {
    // Copes with a command that has no option table as well as with the null name that ends one. A
    // short name must be the whole argument, so "-ab" is not split into two options.
    for (const Option *o = c.options; o != nullptr && o->name != nullptr; ++o)
        if (name == o->name ||
            (o->short_name != 0 && name.size() == 2 && name[0] == '-' && name[1] == o->short_name))
            return o;
    return nullptr;
}

// Sorts the arguments into options and plain arguments, then checks the plain count and runs the
// command. Since the count is checked last, options may stand before, between or after the plain
// arguments.
int run_command(const Command &c, int argc, char **argv) {
    Args args;
    bool options_done = false;
    for (int i = 0; i < argc; ++i) {
        const char *a = argv[i];
        // A lone "-" counts as a plain argument, and so does everything after "--".
        if (!options_done && a[0] == '-' && a[1] != '\0') {
            if (strcmp(a, "--") == 0) {
                options_done = true;
                continue;
            }
            // Help ends parsing at once, so it works with required arguments still missing. An
            // error further left is reported first.
            if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
                print_command_help(c);
                return kOk;
            }
            std::string name = a, value;
            // Splits at the first '=', so "--dir=a=b" gives the name "--dir" and the value "a=b".
            const size_t equals = name.find('=');
            const bool inline_value = equals != std::string::npos;
            if (inline_value) {
                value = name.substr(equals + 1);
                name.resize(equals);
            }
            const Option *o = find_option(c, name);
            if (o == nullptr)
                return usage_error("unknown option '" + name + "'", c.name);
            // Switches to the long name, so "-x" and its long form share one entry and the check
            // for duplicates catches a mix of them.
            name = o->name;
            if (o->takes_value && !inline_value) {
                if (i + 1 >= argc)
                    return usage_error("option '" + name + "' needs a value", c.name);
                // The next argument is taken as the value whatever it looks like: in "--dir
                // --force", "--force" becomes the directory.
                value = argv[++i];
            } else if (!o->takes_value && inline_value) {
                return usage_error("option '" + name + "' takes no value", c.name);
            }
            // Refuses "--dir=" and an empty separate argument alike. Code such as
            // matching_public_key can therefore read an empty string as "not given".
            if (o->takes_value && value.empty())
                return usage_error("option '" + name + "' needs a value", c.name);
            if (args.has(name))
                return usage_error("option '" + name + "' given twice", c.name);
            args.options[name] = value;
            continue;
        }
        args.emplace_back(a);
    }
    if (args.size() < c.min_args)
        return usage_error(std::string(c.name) + ": missing argument (usage: " + usage_of(c) + ")",
                           c.name);
    if (args.size() > c.max_args)
        return usage_error(
            std::string(c.name) + ": too many arguments (usage: " + usage_of(c) + ")", c.name);
    return c.run(args);
}

} // namespace
} // namespace uipack_cli

// Runs the command line and reports a failed write of the results (a full
// disk, a closed pipe) as a failure of the work.
int run(int argc, char **argv) {
    using namespace uipack_cli;
    // Also guarantees that argv[1] exists and that argc - 2 below is not negative.
    if (argc < 2)
        return usage_error("no command given", nullptr);
    const char *name = argv[1];
    if (strcmp(name, "--help") == 0 || strcmp(name, "-h") == 0 || strcmp(name, "help") == 0) {
        print_tool_help(stdout);
        return kOk;
    }
    // Runs the version command directly with no arguments, bypassing run_command.
    if (strcmp(name, "--version") == 0)
        return kVersionCommand.run(Args());
    // Drops the program and command names: "uipack pack a b" has argc 4 and hands on the 2
    // arguments a and b.
    for (const Command *c : kCommands)
        if (strcmp(name, c->name) == 0)
            return run_command(*c, argc - 2, argv + 2);
    return usage_error(std::string("unknown command '") + name + "'", nullptr);
}

int main(int argc, char **argv) {
    // A write past the file-size limit then fails with EFBIG, which the
    // library's replacement cleans up after and the tool reports, instead of
    // killing the process half way.
    signal(SIGXFSZ, SIG_IGN);
    uipack_cli::use_locale_charset();
    int status = run(argc, argv);
    // errno tells the reason only when this flush fails; a write that failed
    // earlier has left the error flag, and errno has been reused since.
    errno = 0;
    if (fflush(stdout) != 0) {
        fprintf(stderr, "uipack: cannot write the output: %s\n", strerror(errno));
        return uipack_cli::kFailed;
    }
    if (ferror(stdout)) {
        fprintf(stderr, "uipack: cannot write the output: an earlier write of it failed\n");
        return uipack_cli::kFailed;
    }
    return status;
}
