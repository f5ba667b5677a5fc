#pragma once
// The dispatcher: binds connections to peer identities.
//
// Every connection carries, before anything else, the identity of the side
// that connected; from then on the dispatcher finds a peer's connection by
// the peer's identity (its GID), routes envelopes for this process into its
// message queue, where the entity controller takes them, and turns the comm
// queue's events into connection events for the entities.
//
// `vcCommDispatcher` is the interface entities and the endpoint use. The
// events it raises are reached through it (vccommevt.h defines them), each
// carrying an "Identity":
//   vcCommDispatcher::vcMsgCommOk        -12  the connect this side asked for is made
//   vcCommDispatcher::vcMsgCommFailed    -11  it failed
//   vcCommDispatcher::vcMsgCommLost      -10  a connected peer went away
//   vcCommDispatcher::vcMsgCommAccepted   -9  a peer connected and identified itself
//   vcCommDispatcher::vcMsgCommIdentity   -8  the identity message itself (on the wire)

#include "vccomm/vccommevt.h"

#include "btk/string.h"
#include "btk/time.h"

#include <atomic>
#include <cstdint>

class vcCommQueue;

class vcCommDispatcher : public vcCommDispatcherEvents {
public:
    // Connection states answered by GetConnectionState.
    static constexpr int kAbsent = 0;
    static constexpr int kConnecting = 2;
    static constexpr int kConnected = 3;

    vcCommDispatcher() = default;
    virtual ~vcCommDispatcher() = default;
    vcCommDispatcher(const vcCommDispatcher&) = delete;
    vcCommDispatcher& operator=(const vcCommDispatcher&) = delete;

    virtual bool Start(const vcCommIdentityHandle& ownIdentity, vcCommQueue* queue) = 0;
    virtual bool Stop() = 0;
    virtual bool Connect(const vcCommIdentityHandle& peer) = 0;
    virtual bool DeleteConnection(const vcCommIdentityHandle& peer) = 0;
    virtual int GetConnectionState(const vcCommIdentityHandle& peer) = 0;
    virtual bool SetRelay(const vcCommIdentityHandle& relay) = 0;
    virtual bool SetForwarding(bool on) = 0;
    virtual bool SendMessage(int fromEntity, const vcCommIdentityHandle& to, int toEntity,
                             const vcCommMessageHandle& message) = 0;
    virtual bool SendMessage(int fromEntity, const vcCommIdentityHandle& to, int toEntity, int id,
                             const char* body, int osid) = 0;
    virtual bool Broadcast(int fromEntity, int toEntity, const vcCommMessageHandle& message) = 0;
    virtual bool Broadcast(int fromEntity, int toEntity, int id, const char* body, int osid) = 0;
    // Takes the first queued message with `id` (and, when `url` is not empty,
    // from that sender URL) aside for the next RecvMessage.
    virtual bool WaitMessage(int id, const char* url, const btkTimeval& timeout) = 0;
    // True as soon as a message can be received.
    virtual bool WaitMessage(const btkTimeval& timeout) = 0;
    virtual bool RecvMessage(vcCommMessageHandle& message, int& toEntity,
                             vcCommIdentityHandle& sender, int& senderEntity) = 0;

    // Both the time a connect may take and the time an accepted connection
    // may stay without identity; 600 s until set.
    void SetConnectionTimeout(const btkTimeval& timeout) {
        mTimeoutUs.store(timeout.ToMicroseconds());
    }
    btkTimeval GetConnectionTimeout() const {
        return btkTimeval::FromMicroseconds(mTimeoutUs.load());
    }
    bool IsStopped() const { return mStopped.load() != 0; }

protected:
    std::atomic<int> mStopped{1};                      // 1 while stopped; read without a lock
    std::atomic<int64_t> mTimeoutUs{600 * 1000000LL};  // the connection timeout
};
