#pragma once
// A launcher that starts the scripted CAD side (adapter_test_peer) as a child
// process and reaps it; it records the client and the connections it is told
// of, and can kill the CAD side when the first connection is made.

#include <adapter/handshake.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "support.h"

extern char** environ;

class PeerLauncher : public CadLauncher {
public:
    // options: the peer's script options (--reset).
    explicit PeerLauncher(std::string rpc, std::vector<std::string> options = {})
        : mRpc(std::move(rpc)), mOptions(std::move(options)) {}
    ~PeerLauncher() override { reap(); }
    bool isCadRunning() override { return mPid > 0; }
    pid_t pid() const { return mPid; }
    int launchCad() override {
        ++launches;
        std::vector<std::string> args = {ADAPTER_TEST_PEER, mRpc, "NX"};
        args.insert(args.end(), mOptions.begin(), mOptions.end());
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&mPid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            mPid = -1;
        return mPid > 0 ? mPid : 0;
    }
    bool hasLaunchFailed() override { return mPid < 0; }
    void setClient(xrchandle<Client_X12> c) override { client = std::move(c); }
    // With killOnConnect the CAD side dies at the first connection, and the
    // handshake it published again while it was connecting goes with it.
    void onConnected() override {
        if (++connections == 1 && killOnConnect && mPid > 0) {
            ::kill(mPid, SIGKILL);
            killedStatus = reap();
            FixedLocations where(mRpc);
            HandshakeFiles(&where).remove("NX");
        }
    }
    // Whether the child has ended (its exit status in *status), without
    // waiting.
    bool tryReap(int* status) {
        if (mPid <= 0)
            return true;
        if (::waitpid(mPid, status, WNOHANG) != mPid)
            return false;
        mPid = 0;
        return true;
    }
    // Waits for the child; its exit status.
    int reap() {
        int status = -1;
        if (mPid > 0) {
            ::waitpid(mPid, &status, 0);
            mPid = 0;
        }
        return status;
    }

    int launches = 0;
    int connections = 0;
    bool killOnConnect = false;
    int killedStatus = -1;
    xrchandle<Client_X12> client;

private:
    std::string mRpc;
    std::vector<std::string> mOptions;
    pid_t mPid = 0;
};
