#pragma once
// Test helper: ends a peer process with SIGKILL once `limit` has passed,
// unless done() came first. A call still waiting on that peer then ends
// with the lost connection, so a test that would wait fails instead of
// hanging.

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

class KillDeadline {
public:
    KillDeadline(pid_t peer, std::chrono::seconds limit)
        : mThread([this, peer, limit] {
              std::unique_lock<std::mutex> lock(mLock);
              if (!mWake.wait_for(lock, limit, [this] { return mDone; })) {
                  mExpired = true;
                  ::kill(peer, SIGKILL);
              }
          }) {}
    ~KillDeadline() { done(); }
    KillDeadline(const KillDeadline&) = delete;
    KillDeadline& operator=(const KillDeadline&) = delete;

    // Answers whether the limit was kept.
    bool done() {
        {
            const std::lock_guard<std::mutex> lock(mLock);
            mDone = true;
        }
        mWake.notify_all();
        if (mThread.joinable())
            mThread.join();
        return !mExpired;
    }

private:
    std::mutex mLock;
    std::condition_variable mWake;
    bool mDone = false;
    bool mExpired = false;
    std::thread mThread;  // last: starts once the rest is made
};
