#pragma once
// The comm queue: the transport below the dispatcher.
//
// A queue moves envelope texts over numbered connections and turns what
// happens to them (a connect made or failed, a connection accepted or lost)
// into event envelopes in its input queue. Connections, connectors (connects
// in progress) and acceptors (listeners) are small slot numbers; slot -1 is
// the queue itself.
//
// `vcCommQueue` is the interface the dispatcher uses. The event messages it
// raises are reached through it (vccommevt.h defines them):
//   vcCommQueue::vcMsgCommOk        -7  Connector, Connection
//   vcCommQueue::vcMsgCommFailed    -6  Connector
//   vcCommQueue::vcMsgCommLost      -5  Connection
//   vcCommQueue::vcMsgCommAccepted  -4  Acceptor, Connection

#include "vccomm/vccommevt.h"

#include "btk/string.h"
#include "btk/time.h"

#include <atomic>

class vcCommQueue : public vcCommQueueEvents {
public:
    // Run states.
    static constexpr int kRunning = 0;
    static constexpr int kSuspended = 1;
    static constexpr int kStopped = 2;

    vcCommQueue() = default;
    virtual ~vcCommQueue() = default;
    vcCommQueue(const vcCommQueue&) = delete;
    vcCommQueue& operator=(const vcCommQueue&) = delete;

    // What Stop does.
    enum class StopMode {
        CloseAll = 0,       // stops and closes every connection, connector and acceptor
        KeepAcceptors = 1,  // stops, but the acceptors keep listening
        Suspend = 2,        // suspends; Start resumes
    };

    virtual bool Start() = 0;
    virtual bool Stop(StopMode mode) = 0;
    virtual int CreateConnector(const char* url, const btkTimeval& timeout) = 0;
    virtual bool DeleteConnector(int connector) = 0;
    // An empty `url` asks for any free port and receives the address.
    virtual int CreateAcceptor(btkString& url) = 0;
    virtual bool DeleteAcceptor(int acceptor) = 0;
    virtual bool CloseConnection(int connection) = 0;
    // True as soon as an input envelope waits; false at the deadline or when
    // the queue is stopped (or its waiters are woken by WakeWaiters).
    virtual bool WaitEnvelope(const btkTimeval& timeout) = 0;
    // Slot -1 posts to the queue's own input.
    virtual bool SendEnvelope(int connection, const vcTCRHandle<vcCommEnvelope>& envelope) = 0;
    virtual bool RecvEnvelope(vcTCRHandle<vcCommEnvelope>* envelope, int* connection = nullptr) = 0;
    virtual void FlushOutput() = 0;

    // Ends every WaitEnvelope in progress at once (it answers what it sees),
    // so an owner that stops its own thread does not wait out a time-out.
    virtual void WakeWaiters() {}

    int GetRunState() const { return mRunState.load(); }

protected:
    std::atomic<int> mRunState{kStopped};  // read without a lock, as callers check it first
};
