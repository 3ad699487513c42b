// Running the uipack tool as a user would: arguments in, exit status and
// the text of its two output streams out.
#pragma once

#include "common/tempdir.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace uipack_test {

struct ToolRun {
    int status = -1; // the exit status; -1 when the tool died of a signal
    std::string out;
    std::string err;
};

struct ToolOptions {
    std::string cwd;                   // the test's own when empty
    const char *stdout_path = nullptr; // standard output goes there instead of being captured
    std::vector<std::string> env;      // NAME=value entries added to (or replacing) the environment
    std::string ulimit;                // shell ulimit arguments for the run ("-f 8")
    bool unprivileged = false;         // as user and group nobody when running as root
    std::vector<std::string> wrapper;  // a command line that runs the rest ("unshare", ...)
    std::string tool_dir;              // run the copy of the tool in this folder (see tool_copy)
};

inline std::string basename_of(const std::string &path) {
    return path.substr(path.find_last_of('/') + 1);
}

inline std::string slurp(FILE *f) {
    std::string text;
    rewind(f);
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
        text.append(chunk, n);
    fclose(f);
    return text;
}

// Runs the program words[0] (looked up in PATH) with the arguments after it,
// its standard input read from input, in the environment and folder of o.
inline ToolRun run_program(std::vector<std::string> words, const ToolOptions &o,
                           const std::string &input = "") {
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);

    std::vector<std::string> env;
    std::vector<std::string> added = o.env;
    if (!o.tool_dir.empty())
        added.push_back("LD_LIBRARY_PATH=" + o.tool_dir);
    for (char **e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        bool replaced = false;
        for (const std::string &mine : added)
            replaced |= entry.compare(0, mine.find('=') + 1, mine, 0, mine.find('=') + 1) == 0;
        if (!replaced)
            env.push_back(entry);
    }
    env.insert(env.end(), added.begin(), added.end());
    std::vector<char *> envp;
    for (std::string &e : env)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);

    FILE *out = tmpfile();
    FILE *err = tmpfile();
    FILE *in = tmpfile();
    ToolRun run;
    if (!out || !err || !in || fwrite(input.data(), 1, input.size(), in) != input.size() ||
        fflush(in) != 0 || fseek(in, 0, SEEK_SET) != 0) {
        for (FILE *f : {out, err, in})
            if (f)
                fclose(f);
        return run;
    }
    // posix_spawn rather than fork: a forked child of a dynamically linked
    // program dies under qemu-user, a spawned one does not.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fileno(in), 0);
    if (o.stdout_path)
        posix_spawn_file_actions_addopen(&actions, 1, o.stdout_path, O_WRONLY, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, fileno(out), 1);
    posix_spawn_file_actions_adddup2(&actions, fileno(err), 2);
    if (!o.cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, o.cwd.c_str());
    fflush(nullptr);
    pid_t pid = -1;
    int wstatus = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0 &&
        waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus))
        run.status = WEXITSTATUS(wstatus);
    posix_spawn_file_actions_destroy(&actions);
    run.out = slurp(out);
    run.err = slurp(err);
    fclose(in);
    return run;
}

inline ToolRun run_tool(const std::vector<std::string> &args, const ToolOptions &o) {
    std::vector<std::string> words;
    if (o.unprivileged && geteuid() == 0)
        words = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    words.insert(words.end(), o.wrapper.begin(), o.wrapper.end());
    if (!o.ulimit.empty())
        words.insert(words.end(), {"sh", "-c", "ulimit " + o.ulimit + " && exec \"$@\"", "sh"});
    std::istringstream emulator(UIPACK_EMULATOR);
    for (std::string w; emulator >> w;)
        words.push_back(w);
    words.push_back(o.tool_dir.empty() ? std::string(UIPACK_TOOL_PATH) : o.tool_dir + "/uipack");
    words.insert(words.end(), args.begin(), args.end());
    return run_program(words, o);
}

// Runs the tool with args in the directory cwd (the test's own when empty),
// its standard output captured or sent to the file stdout_path.
inline ToolRun run_tool(const std::vector<std::string> &args, const std::string &cwd = "",
                        const char *stdout_path = nullptr) {
    ToolOptions o;
    o.cwd = cwd;
    o.stdout_path = stdout_path;
    return run_tool(args, o);
}

inline bool copy_file_to(const std::string &from, const std::string &to, mode_t mode) {
    FILE *in = fopen(from.c_str(), "rb");
    if (!in)
        return false;
    const int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    FILE *out = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    bool ok = out != nullptr;
    char chunk[65536];
    for (size_t n; ok && (n = fread(chunk, 1, sizeof chunk, in)) > 0;)
        ok = fwrite(chunk, 1, n, out) == n;
    ok = ok && !ferror(in);
    fclose(in);
    if (out)
        ok = fclose(out) == 0 && ok;
    else if (fd >= 0)
        close(fd);
    return ok && chmod(to.c_str(), mode) == 0;
}

// The tool and its library copied into the new folder dir (mode 0755), for
// a run as nobody: the build tree may lie in a folder that only its owner
// can enter (a clone under /root). Runs the copy as nobody once; "" when
// that works, else why it cannot (a folder above dir that nobody cannot
// enter, say).
inline std::string tool_copy(const std::string &dir) {
    if (mkdir(dir.c_str(), 0755) != 0 || chmod(dir.c_str(), 0755) != 0)
        return "cannot make " + dir;
    if (!copy_file_to(UIPACK_TOOL_PATH, dir + "/uipack", 0755) ||
        !copy_file_to(UIPACK_LIBRARY_PATH, dir + "/" + basename_of(UIPACK_LIBRARY_PATH), 0644))
        return "cannot copy the tool and its library into " + dir;
    ToolOptions o;
    o.unprivileged = true;
    o.tool_dir = dir;
    o.cwd = "/";
    const ToolRun r = run_tool({"version"}, o);
    if (r.status != 0)
        return "nobody cannot run the tool copied into " + dir + ": " + r.err;
    return "";
}

// A JSON document as Python's strict parser reads it: every leaf value
// under its path ("signature.size", "list.0"), written back as JSON
// (strings decoded, then re-encoded as UTF-8 with only '"', '\\' and
// controls escaped), or the parser's complaint in error. Invalid UTF-8, a
// second document, NaN and duplicate keys are refused.
struct ParsedJson {
    bool ok = false;
    bool no_parser = false; // no python3 to parse with
    std::string error;
    std::map<std::string, std::string> values;
    std::string at(const std::string &key) const {
        auto it = values.find(key);
        return it == values.end() ? "(missing)" : it->second;
    }
};

inline ParsedJson parse_json(const std::string &document) {
    static const char kScript[] = R"(
import json, sys
def no_dup(pairs):
    keys = [k for k, _ in pairs]
    if len(keys) != len(set(keys)):
        raise ValueError("duplicate key")
    return dict(pairs)
def no_const(c):
    raise ValueError("not JSON: " + c)
doc = json.loads(sys.stdin.buffer.read().decode("utf-8"), object_pairs_hook=no_dup,
                 parse_constant=no_const)
def walk(prefix, v):
    if isinstance(v, dict) and v:
        for k, x in v.items():
            walk(prefix + "." + k if prefix else k, x)
    elif isinstance(v, list) and v:
        for i, x in enumerate(v):
            walk(prefix + "." + str(i), x)
    else:
        line = prefix + "=" + json.dumps(v, ensure_ascii=False) + "\n"
        sys.stdout.buffer.write(line.encode("utf-8", "surrogatepass"))
walk("", doc)
)";
    ParsedJson parsed;
    ToolOptions o;
    o.env = {"PYTHONIOENCODING=utf-8"};
    const ToolRun r = run_program({"python3", "-c", kScript}, o, document);
    if (r.status == -1 || r.status == 127) {
        parsed.no_parser = true;
        return parsed;
    }
    parsed.ok = r.status == 0;
    parsed.error = r.err;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        const size_t equals = line.find('=');
        parsed.values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return parsed;
}

inline bool json_parser_found() {
    return !parse_json("{}").no_parser;
}

// Expects r to end with status and its standard output to be a JSON
// document that holds every member of want (path and value as parse_json
// gives them; "(missing)" for a member that must be absent).
inline void expect_json(const ToolRun &r, int status,
                        const std::map<std::string, std::string> &want) {
    EXPECT_EQ(r.status, status) << r.err;
    const ParsedJson j = parse_json(r.out);
    ASSERT_TRUE(j.ok) << j.error << r.out;
    for (const auto &[key, value] : want)
        EXPECT_EQ(j.at(key), value) << key << " in\n" << r.out;
}

inline bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

} // namespace uipack_test
