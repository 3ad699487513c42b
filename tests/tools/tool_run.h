// Running the uipack tool as a user would: arguments in, exit status and
// the text of its two output streams out.
#pragma once

#include "common/tempdir.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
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
    int stderr_fd = -1;                // standard error goes there (a pty, say), not captured
};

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
    words.push_back(UIPACK_TOOL_PATH);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);

    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        bool replaced = false;
        for (const std::string &mine : o.env)
            replaced |= entry.compare(0, mine.find('=') + 1, mine, 0, mine.find('=') + 1) == 0;
        if (!replaced)
            env.push_back(entry);
    }
    env.insert(env.end(), o.env.begin(), o.env.end());
    std::vector<char *> envp;
    for (std::string &e : env)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);

    FILE *out = tmpfile();
    FILE *err = tmpfile();
    ToolRun run;
    if (!out || !err)
        return run;
    // posix_spawn rather than fork: a forked child of a dynamically linked
    // program dies under qemu-user, a spawned one does not.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (o.stdout_path)
        posix_spawn_file_actions_addopen(&actions, 1, o.stdout_path, O_WRONLY, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, fileno(out), 1);
    posix_spawn_file_actions_adddup2(&actions, o.stderr_fd >= 0 ? o.stderr_fd : fileno(err), 2);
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
    return run;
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

// A wrapper (ToolOptions::wrapper) that mounts a tmpfs of size on dir in a
// mount namespace of its own, exiting 77 when it cannot (no CAP_SYS_ADMIN),
// and then runs script with dir as $0 and args as $1...; the tool's command
// line follows them in "$@".
inline std::vector<std::string> in_small_tmpfs(const std::string &dir, const std::string &size,
                                               const std::string &script,
                                               const std::vector<std::string> &args = {}) {
    std::vector<std::string> w = {"unshare",
                                  "-m",
                                  "sh",
                                  "-c",
                                  "mount -t tmpfs -o size=" + size + " tmpfs \"$0\" || exit 77; " +
                                      script,
                                  dir};
    w.insert(w.end(), args.begin(), args.end());
    return w;
}

inline bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

} // namespace uipack_test
