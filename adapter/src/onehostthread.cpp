// The one-thread guard of the host's calls into the CAD connection, and the
// work a release keeps until the running calls have left.
#include "adapter/onehostthread.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "adapter/appadapter.h"
#include "adapter/xcomm.h"

const char* const kOneHostThreadRule =
    "The host calls the CAD connection from one thread at a time: another thread is inside a "
    "call into it, so this call was refused.";

const char* const kOneHostThreadEnding =
    "The host calls the CAD connection from one thread at a time: another thread is ending the "
    "session of a released adapter, so this call was refused.";

namespace {

// Whether a thread is inside a host call, or holds the guard to run a
// release's work (ending), how many counted calls run, and the work kept for
// the last of them to leave, all under lock; whether the process is exiting
// (then kept work stays kept).
struct Guard {
    std::mutex lock;
    bool held = false;
    bool ending = false;
    int counted = 0;
    std::vector<std::function<void()>> kept;
    std::atomic<bool> exiting{false};
};

// Built before any code runs, never destroyed: the process's exit handlers
// leave the kept work (and a call still running on another thread finds the
// lock) as they were.
union GuardHome {
    Guard guard;
    constexpr GuardHome() : guard() {}
    ~GuardHome() {}
};
constinit GuardHome gHome;

Guard& guard() { return gHome.guard; }

// How deep the guarded calls of this thread are nested.
thread_local int tDepth = 0;

// Registered each time work comes to be kept, so it runs before the exit
// handlers of everything built before (all that the work uses): a call that
// leaves during the exit must not run deletions beside them.
void onExit() { guard().exiting.store(true); }

// The holder's outermost call leaves (tDepth 1): while no counted call runs,
// the kept work runs (still holding, so its own nested calls pass); then the
// guard is free.
void leave() {
    Guard& g = guard();
    for (;;) {
        std::vector<std::function<void()>> kept;
        {
            const std::lock_guard<std::mutex> lock(g.lock);
            if (g.kept.empty() || g.counted > 0 || g.exiting.load()) {
                g.held = false;
                g.ending = false;
                --tDepth;
                return;
            }
            kept.swap(g.kept);
            g.ending = true;
        }
        for (std::function<void()>& work : kept)
            work();
    }
}

}  // namespace

OneHostThread::OneHostThread() {
    if (tDepth == 0) {
        Guard& g = guard();
        const std::lock_guard<std::mutex> lock(g.lock);
        if (g.held)
            throwXComm(xstring(g.ending ? kOneHostThreadEnding : kOneHostThreadRule));
        g.held = true;
    }
    ++tDepth;
}

OneHostThread::~OneHostThread() {
    if (tDepth == 1)
        leave();
    else
        --tDepth;
}

CountedHostCall::CountedHostCall() {
    Guard& g = guard();
    const std::lock_guard<std::mutex> lock(g.lock);
    ++g.counted;
}

CountedHostCall::~CountedHostCall() {
    Guard& g = guard();
    {
        const std::lock_guard<std::mutex> lock(g.lock);
        // A guarded call still running (this thread's own, when nested in
        // one) runs the work as it leaves.
        if (--g.counted > 0 || g.held || g.kept.empty() || g.exiting.load())
            return;
        // The last to leave: this thread takes the guard for the work.
        g.held = true;
        g.ending = true;
        ++tDepth;
    }
    leave();
}

void runAfterHostCalls(std::function<void()> work) {
    Guard& g = guard();
    {
        const std::lock_guard<std::mutex> lock(g.lock);
        if (g.held || g.counted > 0) {
            if (g.kept.empty())
                (void)std::atexit(onExit);
            g.kept.push_back(std::move(work));
            return;
        }
        g.held = true;
        g.ending = true;
        ++tDepth;
    }
    work();
    leave();
}

HostCall::HostCall(const std::atomic<CadSessionInterface*>& session, const char* operation)
    : mSession(session.load()) {
    if (!mSession)
        throwOpNotApplicable(operation);
}
