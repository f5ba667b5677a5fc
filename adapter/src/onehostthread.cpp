// The one-thread guard of the host's calls into the CAD connection.
#include "adapter/onehostthread.h"

#include <atomic>
#include <thread>

#include "adapter/appadapter.h"
#include "adapter/xcomm.h"

const char* const kOneHostThreadRule =
    "The host calls the CAD connection from one thread at a time: another thread is inside a "
    "call into it, so this call was refused.";

namespace {

// The thread inside a host call (none: the default id), and how deep the
// calls of this thread are nested.
std::atomic<std::thread::id> sHolder{};
thread_local int tDepth = 0;

}  // namespace

OneHostThread::OneHostThread() {
    if (tDepth == 0) {
        std::thread::id none;
        if (!sHolder.compare_exchange_strong(none, std::this_thread::get_id()))
            throwXComm(xstring(kOneHostThreadRule));
    }
    ++tDepth;
}

OneHostThread::~OneHostThread() {
    if (--tDepth == 0)
        sHolder.store(std::thread::id());
}

HostCall::HostCall(const CadSessionInterface* session, const char* operation) {
    if (!session)
        throwOpNotApplicable(operation);
}
