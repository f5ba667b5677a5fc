#pragma once
// The dispatcher with its own thread.
//
// Threads: the dispatcher's thread runs Poll (queue events and received
// envelopes); the host thread sends, connects and takes messages. Locks, in
// this order (thrMutex type 0): state (a whole Poll; Start; Stop), then
// connections (the peer maps, relay, forwarding), then the message queue;
// the comm queue's own locks come after all three.
//
// Peer checks beyond the handshake itself: a connection that has not
// identified itself may send only its identity message; an identity whose
// GID is already connected is refused and its connection closed; and every
// envelope from a connection must name as sender the identity bound to that
// connection (the one given to Connect on the connecting side), except on
// the connection of this side's relay, which forwards others' envelopes.
//
// Between passes the thread waits on the comm queue's input (or the nearest
// identity deadline), not in fixed steps. A waiter for the message queue
// spins briefly before it sleeps, and Append wakes only a waiter that sleeps.

#include "vccomm/vccommdispatch.h"
#include "vccomm/vccommhandoff.h"
#include "vccomm/vccommqueue.h"

#include "btk/thread.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <string>

class vconfCommDispatcher : public vcCommDispatcher, public thrThread, public thrMutex {
public:
    vconfCommDispatcher();
    ~vconfCommDispatcher() override;

    bool Start(const vcCommIdentityHandle& ownIdentity, vcCommQueue* queue) override;
    bool Stop() override;
    bool Connect(const vcCommIdentityHandle& peer) override;
    bool DeleteConnection(const vcCommIdentityHandle& peer) override;
    int GetConnectionState(const vcCommIdentityHandle& peer) override;
    bool SetRelay(const vcCommIdentityHandle& relay) override;
    bool SetForwarding(bool on) override;
    bool SendMessage(int fromEntity, const vcCommIdentityHandle& to, int toEntity,
                     const vcCommMessageHandle& message) override;
    bool SendMessage(int fromEntity, const vcCommIdentityHandle& to, int toEntity, int id,
                     const char* body, int osid) override;
    bool Broadcast(int fromEntity, int toEntity, const vcCommMessageHandle& message) override;
    bool Broadcast(int fromEntity, int toEntity, int id, const char* body, int osid) override;
    bool WaitMessage(int id, const char* url, const btkTimeval& timeout) override;
    bool WaitMessage(const btkTimeval& timeout) override;
    bool RecvMessage(vcCommMessageHandle& message, int& toEntity, vcCommIdentityHandle& sender,
                     int& senderEntity) override;

    // One pass of the thread; the caller holds the state lock.
    void Poll();

protected:
    void OnCommIdentity(int connection, vcCommMessageInterface& message,
                        const std::string& addressedTo);
    void OnCommOk(vcCommMessageInterface& message);
    void OnCommFailed(vcCommMessageInterface& message);
    void OnCommLost(vcCommMessageInterface& message);
    void OnCommAccepted(vcCommMessageInterface& message);

private:
    struct Peer {
        vcCommIdentityHandle identity;
        int number = -1;  // connector or connection
    };

    // Peers found both by GID and by number, kept in step: every change goes
    // through here, so an entry is found both ways or not at all.
    class PeerTable {
    public:
        // Enters `identity` under `gid` and `number`; an entry under the same
        // GID or the same number goes first.
        void Put(const std::string& gid, const vcCommIdentityHandle& identity, int number);
        const Peer* FindGid(const std::string& gid) const;
        const Peer* FindNumber(int number) const;
        bool HasGid(const std::string& gid) const { return mByGid.count(gid) != 0; }
        void EraseGid(const std::string& gid);
        void EraseNumber(int number);
        void Clear();
        // Calls f(number, identity) for each entry, by ascending number.
        template <class F>
        void ForEach(F&& f) const {
            for (const auto& [number, gid] : mGidByNumber)
                f(number, mByGid.at(gid).identity);
        }

    private:
        std::map<std::string, Peer> mByGid;
        std::map<int, std::string> mGidByNumber;
    };

    static std::string gidOf(const vcCommIdentityHandle& identity);

    void Run() override;
    void WaitForWork();
    // Appends a local envelope (own -1 -> own 0) carrying `event`; takes the
    // message-queue lock.
    void PushLocal(const vcCommMessageHandle& event);
    void Append(const vcCommEnvelopeHandle& envelope);  // takes the message-queue lock
    bool SendOn(int connection, const vcCommEnvelopeHandle& envelope);
    void ForgetConnected(const std::string& gid);

    std::map<int, btkTime> mAwaiting;  // connection -> time of acceptance
    PeerTable mConnecting;             // by GID and connector
    PeerTable mConnected;              // by GID and connection (own identity: -1)
    vcCommIdentityHandle mOwn;
    vcCommIdentityHandle mRelay;
    bool mForwarding = false;
    vcCommEnvelopeHandle mExpected;
    vcCommQueue* mQueue = nullptr;
    std::deque<vcCommEnvelopeHandle> mMessages;
    bool mChanged = false;
    thrMutex mMessageLock{0};
    thrMutex mConnectionsLock{0};
    vcHandoffSleep mMessageSleep;               // waiters for the message queue
    std::atomic<std::size_t> mMessageCount{0};  // mMessages' size, read without the lock
    std::atomic<uint64_t> mMessageAppends{0};   // counts Append, read the same way
    std::mutex mIdleMutex;                      // the thread's wait while the queue is stopped
    std::condition_variable mIdle;
};
