#pragma once
// Test helper: runs a body in a forked child process that leaves no core
// file (a kill or crash there is what a test looks for), and answers how it
// ended: the signal that ended it, 1000 when it exited other than by
// returning (a throw that escapes the body exits 2), 0 when it returned, -1
// when no child ran.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

inline int inChild(const std::function<void()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        const struct rlimit noCore { 0, 0 };
        (void)::setrlimit(RLIMIT_CORE, &noCore);
        // Nothing may leave the child but its end.
        try {
            body();
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(0);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return -1;
    return WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status) ? 1000 : 0;
}
