#pragma once
// The host calls the CAD connection from one thread. Every host call that
// reaches the CAD connection's objects (the application adapter's calls that
// use its session) holds a OneHostThread for its duration, process-wide:
// a call from a thread while another thread is inside one raises XComm with
// kOneHostThreadRule before it touches anything. Calls nested on the holding
// thread (the CAD side's callbacks served while it waits, and host calls
// made from them) pass. The channel's own threads never take it; the WLD
// adapter's calls do not either.
//
// A release's deletions run through runAfterHostCalls: while a host call
// runs, on any thread, they wait for the outermost one to leave, and run
// there, after its own frames are done with the objects. The initialize
// calls (CountedHostCall) count as running calls too, without the rule.
//
// The state lives in storage that is never destroyed: a process that exits
// while a call runs on another thread neither runs nor destroys the work a
// release keeps (its deletions would wait for that call, or race it); the
// connection ends with the process, as it does when the host dies.

#include <atomic>
#include <functional>

class OneHostThread {
public:
    OneHostThread();
    ~OneHostThread();
    OneHostThread(const OneHostThread&) = delete;
    OneHostThread& operator=(const OneHostThread&) = delete;
};

extern const char* const kOneHostThreadRule;
// The rule's refusal while the guard is held by a thread running a
// release's work (the session's end) rather than a call.
extern const char* const kOneHostThreadEnding;

// A host call that the one-thread rule does not refuse but that a release
// waits for: the application adapter's initialize. A host initializes a new
// adapter from whichever thread asks for it, even while another thread is
// inside a call of the adapter it had (the rule is taken only once the
// session's channel is started, in CadSession::setClient); yet what it uses,
// the session it hands the client to, must outlive it. Any thread, any
// nesting, beside guarded calls.
class CountedHostCall {
public:
    CountedHostCall();
    ~CountedHostCall();
    CountedHostCall(const CountedHostCall&) = delete;
    CountedHostCall& operator=(const CountedHostCall&) = delete;
};

// Runs the work now, holding the guard (a call of another thread meanwhile is
// refused by the rule, with kOneHostThreadEnding), when no host call runs; otherwise keeps it, in
// order with other kept work, until the running calls have left (the outermost guarded call and
// every counted call), and runs it on the thread of the one that leaves last, holding the guard. A
// process exit leaves kept work alone. The work must not raise.
void runAfterHostCalls(std::function<void()> work);

class CadSessionInterface;

// One host call into the application adapter, held for the call's duration:
// the one-thread guard, then the call's session check. Each call names its
// operation text, the description of the XAAOpNotApplicable it raises when
// the adapter has no session (session null); a call without a session check
// takes the guard alone. The session is read once the guard is held, so a
// release can no longer delete it before the call has left.
class HostCall {
public:
    HostCall() = default;
    HostCall(const std::atomic<CadSessionInterface*>& session, const char* operation);
    // The session the call found (null for a call without a session check).
    CadSessionInterface* session() const { return mSession; }

private:
    OneHostThread mGuard;
    CadSessionInterface* mSession = nullptr;
};
