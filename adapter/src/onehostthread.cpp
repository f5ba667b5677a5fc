// The one-thread guard of the host's calls into the CAD connection, and the
// work a release keeps until the running calls have left.
#include "adapter/onehostthread.h"

#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "adapter/appadapter.h"
#include "adapter/xcomm.h"

const char* const kOneHostThreadRule =
    "The host calls the CAD connection from one thread at a time: another thread is inside a "
    "call into it, so this call was refused.";

namespace {

// The thread inside a host call (none: the default id) and the work kept for
// its outermost call's end, both under sLock; how deep the calls of this
// thread are nested.
std::mutex sLock;
std::thread::id sHolder;
std::vector<std::function<void()>> sKept;
thread_local int tDepth = 0;

// The outermost call of the holder leaves: the kept work runs (still
// holding, so its own nested calls pass), then the guard is free.
void leave() {
    for (;;) {
        std::vector<std::function<void()>> kept;
        {
            const std::lock_guard<std::mutex> lock(sLock);
            if (sKept.empty()) {
                sHolder = std::thread::id();
                --tDepth;
                return;
            }
            kept.swap(sKept);
        }
        for (std::function<void()>& work : kept)
            work();
    }
}

}  // namespace

OneHostThread::OneHostThread() {
    if (tDepth == 0) {
        const std::lock_guard<std::mutex> lock(sLock);
        if (sHolder != std::thread::id())
            throwXComm(xstring(kOneHostThreadRule));
        sHolder = std::this_thread::get_id();
    }
    ++tDepth;
}

OneHostThread::~OneHostThread() {
    if (tDepth == 1)
        leave();
    else
        --tDepth;
}

void runAfterHostCalls(std::function<void()> work) {
    {
        const std::lock_guard<std::mutex> lock(sLock);
        if (tDepth > 0 || sHolder != std::thread::id()) {
            sKept.push_back(std::move(work));
            return;
        }
        sHolder = std::this_thread::get_id();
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
