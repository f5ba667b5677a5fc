#pragma once
// Child processes of the base library.
//
// Create starts a Windows command line (split by the C runtime's rules, never
// through a shell) in a working folder. Wait blocks up to a limit and wakes as
// soon as the child ends. A child that is never waited for is handed over when
// the object goes, and reaped when it ends, so no zombie is left behind.

#include "btk/time.h"

#include <sys/types.h>

#include <string>
#include <vector>

class btkProcess {
public:
    enum : int { STILL_ACTIVE = 259 };

    btkProcess() = default;
    ~btkProcess();
    btkProcess(const btkProcess&) = delete;
    btkProcess& operator=(const btkProcess&) = delete;

    // Starts the command line; `workDir` null or empty keeps ours. `flags`
    // (creation flags) are accepted and have no meaning here. False when the
    // program cannot be started (or a process is already held).
    bool Create(const char* commandLine, const char* workDir = nullptr, int flags = 0);
    // Starts `program` (a Windows text or Linux path; a bare name is searched
    // in PATH) with `argv` (argv[0] included) exactly as given: no command
    // line is built or split, so any name stays one argument and nothing in
    // it is read as shell text. Descriptors above 2 are not passed on.
    // `workDir` and `flags` as in Create.
    bool Start(const char* program, const std::vector<std::string>& argv,
               const char* workDir = nullptr, int flags = 0);
    // As Create, for a program nobody will wait for (a router, a CAD session):
    // it is started through an intermediate that ends at once, so it is not
    // our child and never becomes our zombie. Wait and IsRunning then follow
    // it by its pid; its exit code stays unknown (259).
    bool CreateDetached(const char* commandLine, const char* workDir = nullptr, int flags = 0);
    // Waits up to `limit` (2147483647 s: no practical limit); true once the
    // child has ended.
    bool Wait(const btkTimeval& limit);
    bool IsRunning();
    // The exit code once ended (128 + signal for a killed child); 259 while
    // running or when nothing was started.
    int GetExitCode() const { return mExitCode; }
    pid_t GetPid() const { return mPid; }

    // 1 when a process with that id runs, 0 otherwise.
    static int GetProcessCurrentState(pid_t pid);

private:
    bool Hold(pid_t pid, bool detached);  // takes a started process over

    pid_t mPid = -1;
    bool mEnded = false;
    bool mDetached = false;
    int mExitCode = STILL_ACTIVE;
};
