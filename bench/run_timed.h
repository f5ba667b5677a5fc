#pragma once
// A child program timed from its start to its exit, for the comparators that
// are whole programs (compress(1) and its kin).

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

// Runs argv with standard input from `input` and standard output to `output`
// and waits for it; `usage`, when given, receives the child's resource use.
// False when it could not start or did not succeed (compress(1) answers 2
// when the output is not smaller than the input, which counts as success).
inline bool runChild(const std::vector<std::string>& argv, const std::string& input,
                     const std::string& output = "/dev/null", rusage* usage = nullptr) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return false;
    int status = 0;
    if (wait4(pid, &status, 0, usage) != pid || !WIFEXITED(status))
        return false;
    const int code = WEXITSTATUS(status);
    return code == 0 || (code == 2 && argv[0] == "compress");
}

// Runs argv as runChild does; answers the wall time in seconds from before
// its start to its exit, negative on failure.
inline double runTimed(const std::vector<std::string>& argv, const std::string& input,
                       const std::string& output = "/dev/null") {
    const auto t0 = std::chrono::steady_clock::now();
    if (!runChild(argv, input, output))
        return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}
