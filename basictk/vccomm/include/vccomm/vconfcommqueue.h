#pragma once
// The threaded comm queue: queues, locks, events and the worker thread that
// a concrete transport plugs its primitives into.
//
// Threads: the queue's own thread runs poll cycles; the dispatcher's thread
// and the host thread call the operations. They meet only in the input and
// output queues, under these locks (all thrMutex type 0, never taken twice),
// always nested in this order:
//   state      the run state and a whole poll cycle
//   output     the output queue
//   connector  the connector table
//   acceptor   the acceptor table
//   connection the connection table
//   input      the input queue
// The thread does not sleep in fixed steps: between cycles it waits on poll
// over the transport's descriptors and a wake-up descriptor, until there is
// work or the nearest connector deadline. Hand-offs spin briefly before they
// sleep (vcCommSetSpinMicroseconds), and a wake-up is sent only to a thread
// that sleeps: the queue's thread (flag mSleeping beside the wake-up
// descriptor) and the waiters on the input queue (vcHandoffSleep).

#include "vccomm/vccommhandoff.h"
#include "vccomm/vccommqueue.h"
#include "vccomm/vccommrec.h"

#include "btk/thread.h"

#include <poll.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

class vcCommEnvelope;
class vcCommMessageInterface;

// How long a thread of the channel that waits for a hand-off spins before it
// sleeps, in microseconds (negative: the default, 50; at most 1000; 0: never).
// A thread that may run on one core only never spins; each thread looks at
// its cores again after a call of this.
void vcCommSetSpinMicroseconds(int microseconds);
// The spin this thread would use now.
int vcCommGetSpinMicroseconds();

class vconfCommQueue : public vcCommQueue, public thrThread, public thrMutex {
public:
    // One element of the input or output queue.
    struct vconfBindedEnvelope {
        int connection = -1;                   // -1: the queue's own events
        vcTCRHandle<vcCommEnvelope> envelope;  // holds one reference
        btkString text;                        // output: its wire text, made once
    };

    vconfCommQueue();
    // A concrete queue's destructor stops it first: the primitives are gone
    // by the time this runs.
    ~vconfCommQueue() override;

    bool Start() override;
    bool Stop(StopMode mode) override;
    int CreateConnector(const char* url, const btkTimeval& timeout) override;
    bool DeleteConnector(int connector) override;
    int CreateAcceptor(btkString& url) override;
    bool DeleteAcceptor(int acceptor) override;
    bool CloseConnection(int connection) override;
    bool WaitEnvelope(const btkTimeval& timeout) override;
    // False, and nothing sent, for an envelope whose text the peer could not
    // read back, or whose frame is past the connection's limit (noted in
    // the sender's vconfFrameRefusal); the connection carries on.
    bool SendEnvelope(int connection, const vcTCRHandle<vcCommEnvelope>& envelope) override;
    bool RecvEnvelope(vcTCRHandle<vcCommEnvelope>* envelope, int* connection = nullptr) override;
    void FlushOutput() override;
    void WakeWaiters() override;

    // How long output may take to drain when a connection closes or the
    // queue stops.
    static constexpr int kCloseFlushMs = 2000;

protected:
    // ---- transport primitives -------------------------------------------
    virtual int DoCreateConnector(const char* url, const btkTimeval& timeout) = 0;
    virtual bool DoDeleteConnector(int connector) = 0;
    virtual int DoCreateAcceptor(btkString& url) = 0;
    virtual bool DoDeleteAcceptor(int acceptor) = 0;
    virtual void DoSendString(int connection, const btkString& text) = 0;
    virtual bool DoCloseConnection(int connection) = 0;
    virtual int DoConnectorToConnection(int connector) = 0;
    virtual int DoAccept(int acceptor) = 0;
    virtual int GetConnectorCount() = 0;
    virtual int GetAcceptorCount() = 0;
    virtual int GetConnectionCount() = 0;
    virtual bool IsConnectorReady(int connector) = 0;
    virtual bool IsConnectorExpired(int connector) = 0;
    virtual bool IsConnectionBroken(int connection) = 0;
    virtual bool HasInput(int connection) = 0;
    virtual btkString DoRecvString(int connection) = 0;
    virtual bool HasPendingAccept(int acceptor) = 0;
    // The next envelope received on `connection` (whose HasInput answered
    // true). The default reads the string and parses it; a transport that
    // holds the text in its own buffer parses it there.
    virtual vcTCRHandle<vcCommEnvelope> DoRecvEnvelope(int connection);
    // Queues `envelope`'s wire text for `connection`, under the output and
    // connection locks, after everything queued before it; false (nothing
    // queued) when the peer could not read the text back or it would not fit
    // in a frame. The default makes the text and passes it to DoSendString;
    // a transport with a buffer of its own writes the text straight into it.
    virtual bool DoSendEnvelope(int connection, vcCommEnvelope& envelope);

    // ---- hooks for the thread's wait (defaults: none) -------------------
    // Sends buffered output that the transport could not send at once;
    // called each cycle under the output and connection locks.
    virtual void DrainOutput() {}
    // True while output the transport took is still unsent (the thread then
    // waits for the socket to take more); called under the connection lock.
    virtual bool HasPendingOutput() { return false; }
    // Descriptors whose readiness means work for the next cycle; called at
    // the end of a cycle with the state lock held.
    virtual void CollectWaitDescriptors(std::vector<pollfd>& fds) { (void)fds; }
    // Called before a cycle looks at the connections for input (they may
    // have become readable), under the connection lock.
    virtual void BeginReceive() {}
    // Called by the queue's thread when its wait ends, before the next
    // cycle: `fds` as CollectWaitDescriptors made them (and the wake-up
    // descriptor), their revents what a poll over all of them found as the
    // wait ended when `polled`; when not (the wait ended on a wake first,
    // or did not wait), nothing is known of them.
    virtual void WaitEnded(const std::vector<pollfd>& fds, bool polled) {
        (void)fds;
        (void)polled;
    }
    // The log line for a connector that IsConnectorExpired reported.
    virtual const char* ConnectorFailureText(int connector);
    // The earliest connector deadline, or false when there is none; called
    // under the connector lock.
    virtual bool NextConnectorDeadline(btkTime& deadline) {
        (void)deadline;
        return false;
    }

    // Frees every connection, connector and acceptor through the primitives
    // (connections flush with a bounded wait first). A concrete queue's
    // destructor calls it after Stop, while its primitives still exist.
    void DeleteAllSlots();
    // Makes the thread run a cycle now (any thread, any locks held).
    void Wake();
    // Appends (-1, event envelope) to the input queue; takes the input lock.
    void PostEvent(const vcCommMessageHandle& event);

    thrMutex mInputMutex{0};
    thrMutex mOutputMutex{0};
    thrMutex mConnectionMutex{0};
    thrMutex mConnectorMutex{0};
    thrMutex mAcceptorMutex{0};

private:
    void Run() override;
    void PollCycle();
    void WriteOutOutput();                        // caller holds output and connection
    void PushInput(vconfBindedEnvelope element);  // takes input
    // Hands all of `elements` over at once (takes input) and empties it.
    void PushInputs(std::vector<vconfBindedEnvelope>& elements);
    void WaitForWork();
    void DeleteAllConnections();  // caller holds connection (when running)
    void DeleteAllConnectors();   // caller holds connector (when running)
    void DeleteAllAcceptors();    // caller holds acceptor (when running)

    std::deque<vconfBindedEnvelope> mInput;
    std::deque<vconfBindedEnvelope> mOutput;
    std::vector<vconfBindedEnvelope> mReceived;  // the queue thread's, between read and hand-over
    vcHandoffSleep mInputSleep;                  // waiters for the input queue
    uint64_t mWakeGeneration = 0;                // under mInputMutex
    std::atomic<std::size_t> mInputSize{0};      // mInput's size, read without the lock
    std::atomic<uint64_t> mInputWakes{0};        // mWakeGeneration, the same
    int mWakeFd = -1;                            // eventfd
    std::atomic<bool> mSleeping{false};          // the thread sleeps in poll
    std::atomic<bool> mWakePending{false};       // Wake was called since the last cycle began
};
