#pragma once
// The host calls the CAD connection from one thread. Every host call that
// reaches the CAD connection's objects (the application adapter's calls that
// use its session) holds a OneHostThread for its duration, process-wide:
// a call from a thread while another thread is inside one raises XComm with
// kOneHostThreadRule before it touches anything. Calls nested on the holding
// thread (the CAD side's callbacks served while it waits, and host calls
// made from them) pass. The channel's own threads never take it; the WLD
// adapter's calls do not either.

class OneHostThread {
public:
    OneHostThread();
    ~OneHostThread();
    OneHostThread(const OneHostThread&) = delete;
    OneHostThread& operator=(const OneHostThread&) = delete;
};

extern const char* const kOneHostThreadRule;

class CadSessionInterface;

// One host call into the application adapter, held for the call's duration:
// the one-thread guard, then the call's session check. Each call names its
// operation text, the description of the XAAOpNotApplicable it raises when
// the adapter has no session (session null); a call without a session check
// takes the guard alone.
class HostCall {
public:
    HostCall() = default;
    HostCall(const CadSessionInterface* session, const char* operation);

private:
    OneHostThread mGuard;
};
