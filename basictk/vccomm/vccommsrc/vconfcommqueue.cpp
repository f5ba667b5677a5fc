// The threaded comm queue: run state, the operations of the other threads,
// and the queue's own thread.
//
// Divisions, in order: construction; run state (start, stop, suspend);
// operations (connectors, acceptors, connections, envelopes in and out);
// slot teardown; internals (wake-up, the input queue, the poll cycle and the
// wait between cycles).

#include "vccomm/vconfcommqueue.h"

#include "vccommqueuelog.h"
#include "vccommspin.h"

#include "winshim/syscall.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>

namespace {

// Longest wait between cycles when nothing is due: a safety net only; every
// change that needs the thread wakes it.
constexpr int kIdleWaitMs = 1000;

int msUntil(const btkTime& deadline) {
    const int64_t us = (deadline - btkTime::GetTickCount()).ToMicroseconds();
    if (us <= 0)
        return 0;
    const int64_t ms = (us + 999) / 1000;
    return ms > kIdleWaitMs ? kIdleWaitMs : static_cast<int>(ms);
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

vconfCommQueue::vconfCommQueue() : thrThread(false), thrMutex(0) {
    mWakeFd = winshim::sys::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

vconfCommQueue::~vconfCommQueue() {
    thrThread::Wait();
    if (mWakeFd >= 0)
        // allow(hand-close): a member eventfd the worker thread polls: closed in the destructor
        // only after the worker has ended
        winshim::sys::close(mWakeFd);
}

// ---------------------------------------------------------------------------
// Run state
// ---------------------------------------------------------------------------

bool vconfCommQueue::Start() {
    std::lock_guard<thrMutex> state(*this);
    switch (mRunState.load()) {
        case kStopped:
            thrThread::Wait();  // a previous run has ended; join it
            if (!Execute(0, 0))
                return false;
            mRunState.store(kRunning);
            return true;
        case kSuspended:
            mRunState.store(kRunning);
            return true;
        default:
            return false;
    }
}

bool vconfCommQueue::Stop(StopMode mode) {
    if (mode == StopMode::Suspend) {
        std::lock_guard<thrMutex> state(*this);
        if (mRunState.load() != kRunning)
            return false;
        mRunState.store(kSuspended);
        return true;
    }
    if (mRunState.load() == kStopped)
        return false;
    {
        // Every lock at once, in the one order all nested paths use: state,
        // output, connector, acceptor, connection, input.
        std::lock_guard<thrMutex> state(*this);
        if (mRunState.load() == kStopped)
            return false;
        std::lock_guard<thrMutex> output(mOutputMutex);
        std::lock_guard<thrMutex> connector(mConnectorMutex);
        std::lock_guard<thrMutex> acceptor(mAcceptorMutex);
        std::lock_guard<thrMutex> connection(mConnectionMutex);
        WriteOutOutput();
        DeleteAllConnections();  // each flushes with a bounded wait, then closes
        mOutput.clear();
        {
            std::lock_guard<thrMutex> input(mInputMutex);
            mInput.clear();
            mInputSize.store(0);
            mRunState.store(kStopped);
        }
        mInputSleep.wakeAll();
        DeleteAllConnectors();
        if (mode == StopMode::CloseAll)
            DeleteAllAcceptors();
    }
    Wake();
    thrThread::Wait();
    return true;
}

// ---------------------------------------------------------------------------
// Operations
// ---------------------------------------------------------------------------

int vconfCommQueue::CreateConnector(const char* url, const btkTimeval& timeout) {
    if (mRunState.load() == kStopped || url == nullptr)
        return -1;
    int slot;
    {
        std::lock_guard<thrMutex> connector(mConnectorMutex);
        if (mRunState.load() == kStopped)
            return -1;
        slot = DoCreateConnector(url, timeout);
    }
    Wake();
    return slot;
}

bool vconfCommQueue::DeleteConnector(int connector) {
    if (mRunState.load() == kStopped)
        return false;
    bool done;
    {
        std::lock_guard<thrMutex> lock(mConnectorMutex);
        done = mRunState.load() != kStopped && DoDeleteConnector(connector);
    }
    Wake();  // the thread may be waiting on the closed descriptor
    return done;
}

int vconfCommQueue::CreateAcceptor(btkString& url) {
    if (mRunState.load() == kStopped)
        return -1;
    int slot;
    {
        std::lock_guard<thrMutex> acceptor(mAcceptorMutex);
        if (mRunState.load() == kStopped)
            return -1;
        slot = DoCreateAcceptor(url);
    }
    Wake();
    return slot;
}

bool vconfCommQueue::DeleteAcceptor(int acceptor) {
    if (mRunState.load() == kStopped)
        return false;
    bool done;
    {
        std::lock_guard<thrMutex> lock(mAcceptorMutex);
        done = mRunState.load() != kStopped && DoDeleteAcceptor(acceptor);
    }
    Wake();
    return done;
}

bool vconfCommQueue::CloseConnection(int connection) {
    if (mRunState.load() == kStopped)
        return false;
    bool done;
    {
        std::lock_guard<thrMutex> output(mOutputMutex);
        std::lock_guard<thrMutex> conn(mConnectionMutex);
        if (mRunState.load() == kStopped)
            return false;
        WriteOutOutput();
        done = DoCloseConnection(connection);
    }
    Wake();
    return done;
}

void vconfCommQueue::FlushOutput() {
    std::lock_guard<thrMutex> output(mOutputMutex);
    std::lock_guard<thrMutex> conn(mConnectionMutex);
    WriteOutOutput();
}

bool vconfCommQueue::SendEnvelope(int connection, const vcTCRHandle<vcCommEnvelope>& envelope) {
    if (mRunState.load() == kStopped || envelope.isNull())
        return false;
    {
        std::lock_guard<thrMutex> output(mOutputMutex);
        if (mRunState.load() == kStopped)
            return false;
        if (connection == -1) {
            PushInput({-1, envelope, {}});
            return true;
        }
        // The sender writes the text once, straight into the transport, so
        // a message does not wait for the queue thread to wake; only what
        // the socket cannot take now is left for the thread's cycle. A text
        // the peer could not read back is refused rather than lost.
        std::lock_guard<thrMutex> conn(mConnectionMutex);
        WriteOutOutput();
        if (!DoSendEnvelope(connection, *envelope.get()))
            return false;
        if (!HasPendingOutput())
            return true;
    }
    Wake();
    return true;
}

bool vconfCommQueue::DoSendEnvelope(int connection, vcCommEnvelope& envelope) {
    btkString text;
    if (!envelope.ToWireString(text))
        return false;
    DoSendString(connection, text);
    DrainOutput();
    return true;
}

vcTCRHandle<vcCommEnvelope> vconfCommQueue::DoRecvEnvelope(int connection) {
    const btkString text = DoRecvString(connection);
    return vcTCRHandle<vcCommEnvelope>(new vcCommEnvelope(text.data(), text.size()));
}

bool vconfCommQueue::WaitEnvelope(const btkTimeval& timeout) {
    if (mRunState.load() == kStopped)
        return false;
    const btkTime deadline = btkTime::GetTickCount() + timeout;
    const uint64_t generation = mInputWakes.load();
    auto ready = [&] {
        return mInputSize.load() != 0 || mInputWakes.load() != generation ||
               mRunState.load() == kStopped;
    };
    // The queue thread is about to hand an envelope over: look without
    // sleeping for a while first.
    thread_local vccommspin::Gauge gauge;
    vccommspin::spinUntil(timeout.ToMicroseconds(), ready, &gauge);
    for (;;) {
        {
            std::lock_guard<thrMutex> input(mInputMutex);
            if (!mInput.empty())
                return true;
            if (mRunState.load() == kStopped || mWakeGeneration != generation)
                return false;
        }
        const int64_t us = (deadline - btkTime::GetTickCount()).ToMicroseconds();
        if (us <= 0)
            return false;
        mInputSleep.sleepFor(us, ready);
    }
}

bool vconfCommQueue::RecvEnvelope(vcTCRHandle<vcCommEnvelope>* envelope, int* connection) {
    if (envelope == nullptr || !WaitEnvelope(btkTimeval(0)))
        return false;
    std::lock_guard<thrMutex> input(mInputMutex);
    if (mInput.empty())
        return false;
    *envelope = mInput.front().envelope;
    if (connection != nullptr)
        *connection = mInput.front().connection;
    mInput.pop_front();
    mInputSize.store(mInput.size(), std::memory_order_release);
    return true;
}

void vconfCommQueue::WakeWaiters() {
    std::lock_guard<thrMutex> input(mInputMutex);
    ++mWakeGeneration;
    mInputWakes.store(mWakeGeneration);
    mInputSleep.wakeAll();
}

// ---------------------------------------------------------------------------
// Slot teardown
// ---------------------------------------------------------------------------

void vconfCommQueue::DeleteAllSlots() {
    DeleteAllConnections();
    DeleteAllConnectors();
    DeleteAllAcceptors();
}

void vconfCommQueue::DeleteAllConnections() {
    for (int slot = 0; slot < GetConnectionCount(); ++slot)
        DoCloseConnection(slot);
}

void vconfCommQueue::DeleteAllConnectors() {
    for (int slot = 0; slot < GetConnectorCount(); ++slot)
        DoDeleteConnector(slot);
}

void vconfCommQueue::DeleteAllAcceptors() {
    for (int slot = 0; slot < GetAcceptorCount(); ++slot)
        DoDeleteAcceptor(slot);
}

// ---------------------------------------------------------------------------
// Internals
// ---------------------------------------------------------------------------

const char* vconfCommQueue::ConnectorFailureText(int) { return "Error : connection timed out"; }

void vconfCommQueue::Wake() {
    // Seen by the thread's spin, or by its last look before it sleeps; the
    // system call only when it sleeps (both flags sequentially consistent,
    // so one side always sees the other).
    mWakePending.store(true);
    if (mWakeFd < 0 || !mSleeping.load())
        return;
    const uint64_t one = 1;
    ssize_t rc;
    do {
        rc = winshim::sys::write(mWakeFd, &one, sizeof one);
    } while (rc < 0 && errno == EINTR);
}

void vconfCommQueue::PushInput(vconfBindedEnvelope element) {
    {
        std::lock_guard<thrMutex> input(mInputMutex);
        mInput.push_back(std::move(element));
        mInputSize.store(mInput.size());
    }
    // A waiter that spins sees the size; one that sleeps is woken, after
    // the lock is released so that it does not wake only to wait for it.
    mInputSleep.wake();
}

void vconfCommQueue::PushInputs(std::vector<vconfBindedEnvelope>& elements) {
    {
        std::lock_guard<thrMutex> input(mInputMutex);
        for (vconfBindedEnvelope& element : elements)
            mInput.push_back(std::move(element));
        mInputSize.store(mInput.size());
    }
    elements.clear();
    mInputSleep.wake();
}

void vconfCommQueue::PostEvent(const vcCommMessageHandle& event) {
    vcTCRHandle<vcCommEnvelope> envelope(
        new vcCommEnvelope(vcCommAddress(-1), vcCommAddress(0), event));
    PushInput({-1, envelope, {}});
}

void vconfCommQueue::WriteOutOutput() {
    while (!mOutput.empty()) {
        vconfBindedEnvelope element = std::move(mOutput.front());
        mOutput.pop_front();
        DoSendString(element.connection, element.text);
    }
    DrainOutput();
}

void vconfCommQueue::Run() {
    Lock();
    while (mRunState.load() != kStopped) {
        PollCycle();
        Unlock();
        WaitForWork();
        Lock();
    }
    Unlock();
}

void vconfCommQueue::PollCycle() {
    {
        std::lock_guard<thrMutex> output(mOutputMutex);
        std::lock_guard<thrMutex> conn(mConnectionMutex);
        WriteOutOutput();
    }
    {
        std::lock_guard<thrMutex> connector(mConnectorMutex);
        for (int slot = 0; slot < GetConnectorCount(); ++slot) {
            if (IsConnectorReady(slot)) {
                int connection;
                {
                    std::lock_guard<thrMutex> conn(mConnectionMutex);
                    connection = DoConnectorToConnection(slot);
                }
                if (connection == -1)
                    DoDeleteConnector(slot);
                else
                    PostEvent(new vcCommQueue::vcMsgCommOk(slot, connection));
            } else if (IsConnectorExpired(slot)) {
                PostEvent(new vcCommQueue::vcMsgCommFailed(slot));
                vcCommLog(ConnectorFailureText(slot));
                DoDeleteConnector(slot);
            }
        }
    }
    {
        std::lock_guard<thrMutex> conn(mConnectionMutex);
        BeginReceive();
        for (int slot = 0; slot < GetConnectionCount(); ++slot) {
            // The check for a broken connection may read, and what it reads
            // may complete a frame: take that one too before the thread
            // waits, or it would sit in the buffer until the idle wait ends.
            do {
                while (HasInput(slot)) {
                    mReceived.push_back({slot, DoRecvEnvelope(slot), {}});
                }
                if (IsConnectionBroken(slot)) {
                    DoCloseConnection(slot);
                    mReceived.push_back({-1,
                                         vcTCRHandle<vcCommEnvelope>(new vcCommEnvelope(
                                             vcCommAddress(-1), vcCommAddress(0),
                                             new vcCommQueue::vcMsgCommLost(slot))),
                                         {}});
                    break;
                }
            } while (HasInput(slot));
        }
    }
    // Handed over once the connections are let go: a receiver woken here
    // that answers at once does not find them still held by this thread
    // (on one core it would sleep on the lock and this thread would have
    // to run again before the answer could go out).
    if (!mReceived.empty())
        PushInputs(mReceived);
    {
        std::lock_guard<thrMutex> acceptor(mAcceptorMutex);
        for (int slot = 0; slot < GetAcceptorCount(); ++slot) {
            if (!HasPendingAccept(slot))
                continue;
            int connection;
            {
                std::lock_guard<thrMutex> conn(mConnectionMutex);
                connection = DoAccept(slot);
            }
            if (connection != -1)
                PostEvent(new vcCommQueue::vcMsgCommAccepted(slot, connection));
        }
    }
}

// Waits, holding no lock, until a descriptor of the transport is ready, the
// wake-up descriptor is written, or the nearest connector deadline. Looks
// without sleeping for a short while first (the peer's answer is often on
// its way), and sleeps with the flag mSleeping up so that Wake writes the
// descriptor only then.
void vconfCommQueue::WaitForWork() {
    std::vector<pollfd> fds;
    int timeoutMs = kIdleWaitMs;
    {
        std::lock_guard<thrMutex> state(*this);
        if (mRunState.load() == kStopped)
            return;
        std::lock_guard<thrMutex> output(mOutputMutex);
        if (!mOutput.empty()) {
            WaitEnded(fds, false);
            return;  // queued while the cycle ran
        }
        std::lock_guard<thrMutex> connector(mConnectorMutex);
        btkTime deadline;
        if (NextConnectorDeadline(deadline))
            timeoutMs = msUntil(deadline);
        std::lock_guard<thrMutex> acceptor(mAcceptorMutex);
        std::lock_guard<thrMutex> conn(mConnectionMutex);
        CollectWaitDescriptors(fds);
    }
    // The sockets are looked at on the first check and then on every 16th:
    // each look is a system call, the wake flag is a load. `polled` tells
    // whether the descriptors' revents are what the last look found as the
    // wait ends.
    unsigned checks = 0;
    bool polled = false;
    auto ready = [&] {
        if (mWakePending.load()) {
            polled = false;
            return true;
        }
        if (checks++ % 16 != 0)
            return false;
        int rc;
        do {
            rc = winshim::sys::poll(fds.data(), fds.size(), 0);
        } while (rc < 0 && errno == EINTR);
        polled = rc > 0;
        return rc != 0;
    };
    thread_local vccommspin::Gauge gauge;
    const bool work = vccommspin::budgetUs() > 0
                          ? vccommspin::spinUntil(int64_t{timeoutMs} * 1000, ready, &gauge)
                          : mWakePending.load();
    if (!work) {
        if (mWakeFd >= 0)
            fds.push_back({mWakeFd, POLLIN, 0});
        mSleeping.store(true);
        polled = false;
        if (!mWakePending.load()) {
            int rc;
            do {
                rc = winshim::sys::poll(fds.data(), fds.size(), timeoutMs);
            } while (rc < 0 && errno == EINTR);
            polled = rc >= 0;
        }
        mSleeping.store(false);
        if (mWakeFd >= 0 && (fds.back().revents & POLLIN) != 0) {
            // One read takes the whole count and empties the descriptor; a
            // wake written after it makes the next wait return at once.
            uint64_t drained;
            ssize_t rc;
            do {
                rc = winshim::sys::read(mWakeFd, &drained, sizeof drained);
            } while (rc < 0 && errno == EINTR);
        }
    }
    WaitEnded(fds, polled);
    // The cycle that follows sees whatever the wakes were for.
    mWakePending.store(false);
}
