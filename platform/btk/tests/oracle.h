#pragma once
// Test helper: runs an outside program (an oracle such as iconv or find)
// with an argument vector, never a shell, optionally on a file holding
// `input`; answers its standard output and exit status.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "tempdir.h"

extern char** environ;

struct OracleResult {
    int status = -1;  // exit status; -1 when it could not run
    std::string out;
};

// Runs `args` (the program and its arguments) with no input; answers its
// standard output and exit status.
inline OracleResult runProgram(std::vector<std::string> args) {
    OracleResult r;
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0)
        return r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return r;
    }
    char buf[65536];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        r.out.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// `args` are the program and its arguments; the input file's path is added
// last.
inline OracleResult runOracle(std::vector<std::string> args, const std::string& input) {
    TempDir dir;
    const std::string file = dir / "input";
    std::ofstream(file, std::ios::binary) << input;
    args.push_back(file);
    return runProgram(std::move(args));
}

// iconv from one encoding to another; status 0 when it converted everything.
inline OracleResult iconv(const char* from, const char* to, const std::string& input) {
    return runOracle({"iconv", "-f", from, "-t", to}, input);
}

inline std::string bytesOf(const std::u16string& s) {
    return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2);  // UTF-16LE here
}

inline std::u16string unitsOf(const std::string& b) {
    return std::u16string(reinterpret_cast<const char16_t*>(b.data()), b.size() / 2);
}
