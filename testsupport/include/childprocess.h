#pragma once
// Test helper: the one runner of outside programs (oracles such as iconv,
// python3, zip, xmllint; the system's own tools). An argument vector, never
// a shell; the program is looked up on PATH. Standard output is captured;
// standard input and error are inherited, tied to /dev/null or (error)
// captured with the output, as asked.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

extern char** environ;

struct ChildOptions {
    std::string cwd;           // empty: the test's own folder
    bool quietStdin = false;   // standard input from /dev/null
    bool quietStderr = false;  // standard error to /dev/null
    bool stderrToOut = false;  // standard error captured with standard output
};

struct ChildResult {
    bool started = false;  // false: could not start (status stays -1)
    int status = -1;       // the exit status, or 128 + n when ended by signal n
    bool signalled = false;
    std::string out;  // standard output
};

inline ChildResult runChildProcess(std::vector<std::string> args,
                                   const ChildOptions& options = {}) {
    ChildResult r;
    if (args.empty())
        return r;
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    if (options.quietStdin)
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (options.quietStderr)
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    else if (options.stderrToOut)
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    if (!options.cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return r;
    }
    r.started = true;
    char buf[65536];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) != 0;) {
        if (n > 0)
            r.out.append(buf, static_cast<std::size_t>(n));
        else if (errno != EINTR)
            break;
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.signalled = WIFSIGNALED(status);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}
