#pragma once
// Test helper: runs an outside program (an argument vector, no shell) and
// answers its standard output, so results can be checked against stat, df,
// ls, id and friends.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace oracle {

// The program's standard output; `ok` false when it could not run or failed.
inline std::string run(const std::vector<std::string>& argv, bool* ok = nullptr) {
    int fds[2];
    if (ok)
        *ok = false;
    if (pipe(fds) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int r = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while (r == 0 && (n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    if (r == 0 && waitpid(pid, &status, 0) == pid && ok)
        *ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return out;
}

// The output without its final newline.
inline std::string line(const std::vector<std::string>& argv) {
    std::string s = run(argv);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

}  // namespace oracle
