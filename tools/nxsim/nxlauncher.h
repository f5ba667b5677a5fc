#pragma once
// A launcher for the host's end in tests and measurements: starts the
// simulated installation's ugraf.exe (with this process's environment) and
// reaps it by its pid. One that is still running at destruction is killed.

#include <adapter/handshake.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <winshim/path.h>

#include <string>

extern char** environ;

class NxLauncher : public CadLauncher {
public:
    ~NxLauncher() override {
        if (mPid > 0)
            ::kill(mPid, SIGKILL);
        reap();
    }
    bool isCadRunning() override { return mPid > 0; }
    int launchCad() override {
        const std::string nx = winshim::toLinuxPath("N:\\NX4\\ugii\\ugraf.exe");
        char* argv[] = {const_cast<char*>(nx.c_str()), nullptr};
        if (::posix_spawn(&mPid, nx.c_str(), nullptr, nullptr, argv, environ) != 0)
            mPid = -1;
        return mPid > 0 ? mPid : 0;
    }
    bool hasLaunchFailed() override { return mPid < 0; }
    void setClient(xrchandle<Client_X12>) override {}
    void onConnected() override {}
    // Waits for NX to end; its wait status (-1 when none was running).
    int reap() {
        int status = -1;
        if (mPid > 0 && ::waitpid(mPid, &status, 0) == mPid)
            mPid = 0;
        return status;
    }

private:
    pid_t mPid = 0;
};
