#pragma once
// A child program timed from its start to its exit, for the comparators that
// are whole programs (compress(1) and its kin).

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

// Runs argv with standard input from `input` and standard output to `output`
// (or /dev/null); answers the wall time in seconds, negative on failure.
inline double runTimed(const std::vector<std::string>& argv, const std::string& input,
                       const std::string& output = "/dev/null") {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    // compress(1) answers 2 when the output is not smaller than the input.
    const int code = WEXITSTATUS(status);
    if (code != 0 && !(code == 2 && argv[0] == "compress"))
        return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}
