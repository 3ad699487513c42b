// Runs the uipack tool as a user would, through the emulator in a cross
// build: arguments in; exit status, standard output and standard error out.
#pragma once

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
    int status = -1;
    std::string out;
    std::string err;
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

// Runs the tool with args in the directory cwd (the test's own when empty),
// its standard output captured or sent to the file stdout_path.
inline ToolRun run_tool(const std::vector<std::string> &args, const std::string &cwd = "",
                        const char *stdout_path = nullptr) {
    std::vector<std::string> words;
    std::istringstream emulator(UIPACK_EMULATOR);
    for (std::string w; emulator >> w;)
        words.push_back(w);
    words.push_back(UIPACK_TOOL_PATH);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);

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
    if (stdout_path)
        posix_spawn_file_actions_addopen(&actions, 1, stdout_path, O_WRONLY, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, fileno(out), 1);
    posix_spawn_file_actions_adddup2(&actions, fileno(err), 2);
    if (!cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    fflush(nullptr);
    pid_t pid = -1;
    int wstatus = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0 &&
        waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus))
        run.status = WEXITSTATUS(wstatus);
    posix_spawn_file_actions_destroy(&actions);
    run.out = slurp(out);
    run.err = slurp(err);
    return run;
}

inline bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

} // namespace uipack_test
