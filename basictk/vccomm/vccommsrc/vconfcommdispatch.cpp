// The dispatcher with its own thread: the identity handshake, the peer
// checks, routing, and the message queue the entity controller reads.
//
// Divisions, in order: construction; the peer tables; start and stop; the
// thread (a pass: identity deadlines, peer checks, routing); handshake and
// queue events; host-thread operations (connect, relay, send, broadcast);
// the message queue (append, wait, receive).

#include "vccomm/vconfcommdispatch.h"

#include "vccommqueuelog.h"
#include "vccommspin.h"

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr int64_t kIdleWaitUs = 1000000;  // safety net between passes

// The wait until the deadline, held between 0 and kIdleWaitUs; without a deadline it is the idle
// wait. A deadline 250 ms away gives 250000 us, one 3 s away is cut to 1000000 us, and one already
// passed gives 0, so the thread goes straight into its next pass.
btkTimeval untilOrIdle(const btkTime& deadline, bool any) {
    int64_t us = any ? (deadline - btkTime::GetTickCount()).ToMicroseconds() : kIdleWaitUs;
    if (us < 0)
        us = 0;
    return btkTimeval::FromMicroseconds(us > kIdleWaitUs ? kIdleWaitUs : us);
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

vconfCommDispatcher::vconfCommDispatcher() : thrThread(false), thrMutex(0) {}

// Stop also joins the thread, which has to end while the tables, locks and condition variable it
// uses still exist.
vconfCommDispatcher::~vconfCommDispatcher() { Stop(); }

// The key under which the peer tables and the routing compare identities. A null handle gives an
// empty string instead of being dereferenced.
std::string vconfCommDispatcher::gidOf(const vcCommIdentityHandle& identity) {
    return identity.isNull() ? std::string() : std::string(identity.get()->GetId(1));
}

// ---------------------------------------------------------------------------
// The peer tables
// ---------------------------------------------------------------------------

void vconfCommDispatcher::PeerTable::Put(const std::string& gid,
                                         const vcCommIdentityHandle& identity, int number) {
    // Both old entries go first, so that the two maps stay exact mirrors. If A holds number 3,
    // Put(B, 3) removes A entirely, and Put(A, 5) removes the link from 3 to A; otherwise a stale
    // number would lead to the wrong peer.
    EraseGid(gid);
    EraseNumber(number);
    mByGid[gid] = {identity, number};
    mGidByNumber[number] = gid;
}

// The pointer leads into the table: it is good only until that entry is erased, and only while the
// caller holds mConnectionsLock.
const vconfCommDispatcher::Peer* vconfCommDispatcher::PeerTable::FindGid(
    const std::string& gid) const {
    auto it = mByGid.find(gid);
    return it == mByGid.end() ? nullptr : &it->second;
}

const vconfCommDispatcher::Peer* vconfCommDispatcher::PeerTable::FindNumber(int number) const {
    auto it = mGidByNumber.find(number);
    return it == mGidByNumber.end() ? nullptr : FindGid(it->second);
}

void vconfCommDispatcher::PeerTable::EraseGid(const std::string& gid) {
    auto it = mByGid.find(gid);
    if (it == mByGid.end())
        return;
    // The number is read from the entry that the next line destroys, so this order matters.
    mGidByNumber.erase(it->second.number);
    mByGid.erase(it);
}

void vconfCommDispatcher::PeerTable::EraseNumber(int number) {
    auto it = mGidByNumber.find(number);
    if (it == mGidByNumber.end())
        return;
    mByGid.erase(it->second);
    mGidByNumber.erase(it);
}

void vconfCommDispatcher::PeerTable::Clear() {
    mByGid.clear();
    mGidByNumber.clear();
}

// ---------------------------------------------------------------------------
// Start and stop
// ---------------------------------------------------------------------------

bool vconfCommDispatcher::Start(const vcCommIdentityHandle& ownIdentity, vcCommQueue* queue) {
    if (queue == nullptr || !IsStopped())
        return false;
    std::lock_guard<thrMutex> state(*this);
    // Asked again under the lock, because another thread may have started the dispatcher since the
    // first look.
    if (!IsStopped())
        return false;
    thrThread::Wait();  // an earlier run has ended; join it
    // Run begins by taking the state lock held here, so the new thread cannot look at mStopped
    // before this method has cleared it; without that it would see a stopped dispatcher and end at
    // once. If Execute fails, no field has been changed yet.
    if (!Execute(0, 0))
        return false;
    std::lock_guard<thrMutex> conns(mConnectionsLock);
    std::lock_guard<thrMutex> msgs(mMessageLock);
    // mQueue and mOwn change only here and in Stop, with the state and the connections lock both
    // held. Holding either one is therefore enough to read them.
    mQueue = queue;
    mChanged = false;
    mOwn = ownIdentity;
    const std::string own = gidOf(mOwn);
    // Our own identity stands in the table as a peer with number -1. Connect thus refuses to
    // connect to ourselves, a peer cannot claim our identity, and the queue's events, which also
    // carry -1, find an entry in Poll.
    mConnected.Put(own, mOwn, -1);
    // Cleared last: the host operations test this flag before they take a lock, and must find the
    // queue and the tables in place.
    mStopped.store(0);
    return true;
}

bool vconfCommDispatcher::Stop() {
    if (IsStopped())
        return false;
    vcCommQueue* queue = nullptr;
    {
        // Run holds this lock for a whole pass, so Stop waits here until the pass is over. The
        // order state, connections, messages is the same wherever these locks are nested; Append,
        // for one, takes the message lock under the connections lock.
        std::lock_guard<thrMutex> state(*this);
        if (IsStopped())
            return false;
        std::lock_guard<thrMutex> conns(mConnectionsLock);
        std::lock_guard<thrMutex> msgs(mMessageLock);
        mConnecting.ForEach([&](int connector, const vcCommIdentityHandle&) {
            mQueue->DeleteConnector(connector);
        });
        mConnecting.Clear();
        mConnected.ForEach([&](int connection, const vcCommIdentityHandle&) {
            if (connection != -1)
                mQueue->CloseConnection(connection);  // flushes with a bounded wait
        });
        mConnected.Clear();
        // Accepted connections without an identity are in no peer table, so they need a loop of
        // their own. mAwaiting has no lock of its own either: the state lock guards it.
        for (auto& [connection, since] : mAwaiting)
            mQueue->CloseConnection(connection);
        mAwaiting.clear();
        mMessages.clear();
        mMessageCount.store(0);
        // The wake-up loop below still needs the queue after the member is cleared.
        queue = mQueue;
        mQueue = nullptr;
        mOwn = vcCommIdentityHandle();
        mRelay = vcCommIdentityHandle();
        mForwarding = false;
        // Set while all three locks are held: an operation that asks IsStopped again under the
        // connections lock either finishes before the teardown or sees the stop, and so never
        // meets a null mQueue.
        mStopped.store(1);
    }
    // Releases the entity side: both WaitMessage forms have IsStopped in their sleep condition and
    // then return false.
    mMessageSleep.wakeAll();
    // The thread may be just about to wait: wake it until it has ended.
    while (IsRunning()) {
        {
            // Notifying under the mutex keeps the wake from falling between the waiter's test of
            // IsStopped and its sleep.
            std::lock_guard<std::mutex> idle(mIdleMutex);
            mIdle.notify_all();
        }
        // This ends only waits that have already begun, since WaitEnvelope notes the wake
        // generation on entry. A thread that enters just afterwards would sleep on, hence the
        // repetition until it has ended.
        queue->WakeWaiters();
        std::this_thread::yield();
    }
    thrThread::Wait();
    return true;
}

// ---------------------------------------------------------------------------
// The thread
// ---------------------------------------------------------------------------

void vconfCommDispatcher::Run() {
    // The state lock is held during Poll and released for the wait. That gap is where Stop gets
    // in, and the loop condition is read again only after the lock is back.
    Lock();
    while (!IsStopped()) {
        Poll();
        Unlock();
        WaitForWork();
        Lock();
    }
    Unlock();
}

void vconfCommDispatcher::WaitForWork() {
    vcCommQueue* queue;
    btkTime deadline;
    bool any = false;
    {
        std::lock_guard<thrMutex> state(*this);
        if (IsStopped())
            return;
        // Copied under the lock because Stop clears mQueue while this thread waits. The queue
        // stays usable for the wait, as Stop does not return true before this thread has ended.
        queue = mQueue;
        const btkTimeval timeout = GetConnectionTimeout();
        for (auto& [connection, since] : mAwaiting) {
            // The earliest deadline counts. With a timeout of 5 s, connections accepted at 10 s
            // and 12 s give 15 s; the wait is still cut to the idle limit, so several passes may
            // go by before then.
            const btkTime expires = since + timeout;
            if (!any || expires < deadline)
                deadline = expires;
            any = true;
        }
    }
    const btkTimeval wait = untilOrIdle(deadline, any);
    if (queue->GetRunState() != vcCommQueue::kStopped) {
        // The result does not matter: the next Poll checks both the deadlines and the queue,
        // whatever ended the wait.
        queue->WaitEnvelope(wait);
        return;
    }
    // A stopped queue answers at once: wait for our own stop instead.
    std::unique_lock<std::mutex> idle(mIdleMutex);
    mIdle.wait_for(idle, std::chrono::microseconds(wait.ToMicroseconds()),
                   [&] { return IsStopped(); });
}

// One pass, run with the state lock held. The connections lock is taken only for short stretches
// and is not held when an OnComm handler is called, since the handlers take it themselves.
void vconfCommDispatcher::Poll() {
    if (IsStopped() || mQueue == nullptr)
        return;
    // 1. Connections that never identified themselves.
    const btkTime now = btkTime::GetTickCount();
    const btkTimeval timeout = GetConnectionTimeout();
    for (auto it = mAwaiting.begin(); it != mAwaiting.end();) {
        // Counted from the accept: with a timeout of 30 s, a connection accepted at 100 s is
        // closed by the first pass at or after 130 s. Messages dropped in the meantime do not
        // extend the time.
        if (it->second + timeout <= now) {
            vcCommLog("vconfCommDispatcher closes connection (no identity)");
            mQueue->CloseConnection(it->first);
            it = mAwaiting.erase(it);
        } else {
            ++it;
        }
    }
    // 2. What the queue received.
    while (mQueue->WaitEnvelope(btkTimeval(0))) {
        vcCommLog("vconfCommDispatcher::Poll: trying to get a message...");
        vcCommEnvelopeHandle envelope;
        int connection = -1;
        if (!mQueue->RecvEnvelope(&envelope, &connection)) {
            // The system's own text ("RECIEVED" included): kept verbatim.
            vcCommLog("MESSAGE NOT RECIEVED:");
            continue;
        }
        // A connection is either awaiting its identity or bound in mConnected. This is read before
        // the handlers below can change it.
        const bool awaiting = mAwaiting.count(connection) != 0;
        vcCommIdentityHandle bound;
        bool fromRelay = false;
        {
            std::lock_guard<thrMutex> conns(mConnectionsLock);
            // The queue's own events arrive with connection -1 and find our own entry here, so
            // they are not thrown out as invalid. What is thrown out is, for example, an envelope
            // still queued from a connection that DeleteConnection has closed meanwhile.
            if (const Peer* peer = mConnected.FindNumber(connection)) {
                // The handle is copied because the peer pointer must not be used once the lock is
                // released, while the sender check comes later.
                bound = peer->identity;
                fromRelay = !mRelay.isNull() && gidOf(mRelay) == gidOf(bound);
            } else if (!awaiting) {
                // The system's own three lines: kept verbatim.
                vcCommLog("INVALID CONNECTION INFORMATION:");
                vcCommLog("REASON1: ", "FALSE");
                vcCommLog("REASON2: ", "FALSE");
                continue;
            }
        }
        vcCommMessageHandle message = envelope->GetMessage();
        if (message.isNull())
            continue;
        const int id = message.get()->GetNumber(0);
        vcCommLog("vcCommDispatcher::Poll got message # ", id);

        if (connection != -1) {
            // Peer checks: identity first, then the sender must be the peer.
            if (awaiting) {
                // Only the identity message gets through at this stage. The To identity goes along
                // so that the handler can tell whether the peer meant to reach us. Anything else
                // is dropped, and the connection stays in mAwaiting until it identifies itself or
                // its time runs out.
                if (id == VCMID_COMM_IDENTITY)
                    OnCommIdentity(connection, *message.get(),
                                   gidOf(envelope->GetTo().GetIdentity()));
                else
                    vcCommLog("vconfCommDispatcher::Poll() - message before identity dropped");
                continue;
            }
            // Our relay carries other identities' envelopes to us (it
            // forwards them unchanged); any other peer speaks for itself.
            if (!fromRelay && gidOf(envelope->GetFrom().GetIdentity()) != gidOf(bound)) {
                vcCommLog(
                    "vconfCommDispatcher::Poll() - sender does not match the connection, dropped");
                continue;
            }
            if (id < 0)
                continue;  // events are the queue's and ours, never a peer's
        } else {
            // These four events speak of connector and connection numbers, which the entities do
            // not know. The handlers translate them into messages about identities; any other
            // message numbered -1 goes on to the routing.
            switch (id) {
                case vcCommQueue::VCMID_COMM_OK:
                    OnCommOk(*message.get());
                    continue;
                case vcCommQueue::VCMID_COMM_FAILED:
                    OnCommFailed(*message.get());
                    continue;
                case vcCommQueue::VCMID_COMM_LOST:
                    vcCommLog("vcCommQueue::VCMID_COMM_LOST");
                    OnCommLost(*message.get());
                    continue;
                case vcCommQueue::VCMID_COMM_ACCEPTED:
                    OnCommAccepted(*message.get());
                    continue;
                default:
                    break;
            }
        }
        // Routing by the To identity.
        const std::string to = gidOf(envelope->GetTo().GetIdentity());
        if (to == gidOf(mOwn)) {
            Append(envelope);
            continue;
        }
        // Taken only now, after the branch for our own messages, because the table and mForwarding
        // may be changed by host threads.
        std::lock_guard<thrMutex> conns(mConnectionsLock);
        const Peer* target = mConnected.FindGid(to);
        // Only a forwarding dispatcher passes envelopes on, and only to a peer with a real
        // connection. The envelope goes out unchanged and keeps its first sender, which is why the
        // receiver must exempt its relay from the sender check.
        if (mForwarding && target != nullptr && target->number != -1) {
            SendOn(target->number, envelope);
        } else {
            vcCommLog("vconfCommDispatcher::Poll() - Message Discarded");
            vcCommLog(*message.get());
        }
    }
}

// ---------------------------------------------------------------------------
// Handshake and queue events
// ---------------------------------------------------------------------------

void vconfCommDispatcher::OnCommIdentity(int connection, vcCommMessageInterface& message,
                                         const std::string& addressedTo) {
    vcCommDispatcher::vcMsgCommIdentity identity(message);
    vcCommLog("vconfCommDispatcher::OnCommIdentity");
    if (mAwaiting.count(connection) == 0)
        return;
    // Removed before the identity is judged, so that every way out below leaves no deadline behind
    // that could later close a reused slot.
    mAwaiting.erase(connection);
    // A peer that connected to another identity than ours would address
    // everything it sends to that one, and take our answers for strangers':
    // refuse it now, so that its wait ends at once instead of never.
    if (addressedTo != gidOf(mOwn)) {
        vcCommLog(
            "vconfCommDispatcher::OnCommIdentity - identity addressed to another endpoint, "
            "connection closed");
        mQueue->CloseConnection(connection);
        return;
    }
    const std::string gid = gidOf(identity.mIdentity);
    {
        std::lock_guard<thrMutex> conns(mConnectionsLock);
        // An identity that is already connected (or connecting, or our own)
        // cannot be taken over by a second connection.
        if (gid.empty() || mConnected.HasGid(gid) || mConnecting.HasGid(gid)) {
            vcCommLog(
                "vconfCommDispatcher::OnCommIdentity - identity already connected, connection "
                "closed");
            mQueue->CloseConnection(connection);
            return;
        }
        // Entered before the entities are told, so that one that answers the accepted message at
        // once finds the peer in the table.
        mConnected.Put(gid, identity.mIdentity, connection);
    }
    // The accepting side only reports the peer to its own entities. It sends no identity back; in
    // this handshake only the connecting side introduces itself.
    PushLocal(new vcCommDispatcher::vcMsgCommAccepted(identity.mIdentity));
    vcCommLog("Pushed vcMsgCommAccepted message");
}

void vconfCommDispatcher::OnCommOk(vcCommMessageInterface& message) {
    vcCommQueue::vcMsgCommOk event(message);
    // Held to the end of the method. An entity that reacts to vcMsgCommOk at once has to wait for
    // this lock in SendMessage, so the identity below goes out first; a message overtaking it
    // would be dropped by the peer as one sent before identity.
    std::lock_guard<thrMutex> conns(mConnectionsLock);
    const Peer* connecting = mConnecting.FindNumber(event.mConnector);
    if (connecting == nullptr)
        return;
    // Copied before EraseNumber, which destroys the entry that connecting points to.
    vcCommIdentityHandle peer = connecting->identity;
    mAwaiting.erase(event.mConnection);  // the slot now holds this connection
    mConnecting.EraseNumber(event.mConnector);
    mConnected.Put(gidOf(peer), peer, event.mConnection);
    PushLocal(new vcCommDispatcher::vcMsgCommOk(peer));
    vcCommLog("Pushed vconfCommDispatcher::vcMsgCommOk");
    // Addressed to the identity we meant to reach. The peer compares it with its own and closes
    // the connection if another endpoint has answered at that URL.
    vcCommEnvelopeHandle hello(
        new vcCommEnvelope(vcCommAddress(mOwn, -1), vcCommAddress(peer, 0),
                           vcCommMessageHandle(new vcCommDispatcher::vcMsgCommIdentity(mOwn))));
    SendOn(event.mConnection, hello);
}

void vconfCommDispatcher::OnCommFailed(vcCommMessageInterface& message) {
    vcCommQueue::vcMsgCommFailed event(message);
    std::lock_guard<thrMutex> conns(mConnectionsLock);
    const Peer* connecting = mConnecting.FindNumber(event.mConnector);
    // DeleteConnection may have removed the connector while this event was still queued; the
    // entities are then told nothing.
    if (connecting == nullptr)
        return;
    vcCommIdentityHandle peer = connecting->identity;
    mConnecting.EraseNumber(event.mConnector);
    PushLocal(new vcCommDispatcher::vcMsgCommFailed(peer));
}

void vconfCommDispatcher::OnCommLost(vcCommMessageInterface& message) {
    vcCommQueue::vcMsgCommLost event(message);
    // A connection lost before it identified itself is gone (the entities
    // never heard of it): its slot may be reused at once, by an accept or a
    // connect, and must not be closed or held to the handshake later.
    mAwaiting.erase(event.mConnection);
    std::lock_guard<thrMutex> conns(mConnectionsLock);
    const Peer* connected = mConnected.FindNumber(event.mConnection);
    // Number -1 is our own entry, which has no connection to lose and must stay in the table while
    // the dispatcher runs.
    if (connected == nullptr || event.mConnection == -1)
        return;
    vcCommIdentityHandle peer = connected->identity;
    mConnected.EraseNumber(event.mConnection);
    PushLocal(new vcCommDispatcher::vcMsgCommLost(peer));
}

void vconfCommDispatcher::OnCommAccepted(vcCommMessageInterface& message) {
    vcCommQueue::vcMsgCommAccepted event(message);
    // The queue posts this event before it hands over anything read from the new connection, so
    // the entry is in place when the identity message arrives.
    mAwaiting[event.mConnection] = btkTime::GetTickCount();
}

// ---------------------------------------------------------------------------
// Host-thread operations
// ---------------------------------------------------------------------------

bool vconfCommDispatcher::Connect(const vcCommIdentityHandle& peer) {
    if (IsStopped() || peer.isNull())
        return false;
    std::lock_guard<thrMutex> conns(mConnectionsLock);
    if (IsStopped())
        return false;
    const std::string gid = gidOf(peer);
    // Our own identity is in mConnected as well, so connecting to ourselves is refused by the same
    // test.
    if (mConnected.HasGid(gid) || mConnecting.HasGid(gid))
        return false;
    // The lock stays held from here until the connector is in mConnecting. The queue may report
    // success at once, and OnCommOk, which needs the same lock, would otherwise find no such
    // connector and ignore the event.
    const int connector = mQueue->CreateConnector(peer.get()->GetURL(), GetConnectionTimeout());
    if (connector == -1)
        return false;
    mConnecting.Put(gid, peer, connector);
    // True means only that the attempt has begun. Its outcome reaches the entities later, as
    // vcMsgCommOk or vcMsgCommFailed.
    return true;
}

bool vconfCommDispatcher::DeleteConnection(const vcCommIdentityHandle& peer) {
    if (IsStopped())
        return false;
    vcCommLog("vconfCommDispatcher::DeleteConnection:");
    vcCommLog(peer);
    std::lock_guard<thrMutex> conns(mConnectionsLock);
    if (IsStopped())
        return false;
    const std::string gid = gidOf(peer);
    const Peer* connected = mConnected.FindGid(gid);
    const Peer* connecting = mConnecting.FindGid(gid);
    // Our own entry, with number -1, is passed over here, so asking to delete our own identity
    // returns false.
    if (connected != nullptr && connected->number != -1) {
        // The number is saved because EraseGid destroys the entry that holds it.
        const int connection = connected->number;
        mConnected.EraseGid(gid);
        mQueue->CloseConnection(connection);
    } else if (connecting != nullptr) {
        const int connector = connecting->number;
        mConnecting.EraseGid(gid);
        mQueue->DeleteConnector(connector);
    } else {
        return false;
    }
    // A relay whose connection is deleted is forgotten too, which also makes SetForwarding
    // possible again.
    if (!mRelay.isNull() && gidOf(mRelay) == gid)
        mRelay = vcCommIdentityHandle();
    return true;
}

int vconfCommDispatcher::GetConnectionState(const vcCommIdentityHandle& peer) {
    if (IsStopped())
        return kAbsent;
    std::lock_guard<thrMutex> conns(mConnectionsLock);
    const std::string gid = gidOf(peer);
    if (mConnected.HasGid(gid))
        return kConnected;
    if (mConnecting.HasGid(gid))
        return kConnecting;
    return kAbsent;
}

bool vconfCommDispatcher::SetRelay(const vcCommIdentityHandle& relay) {
    if (IsStopped())
        return false;
    std::lock_guard<thrMutex> conns(mConnectionsLock);
    // Using a relay and forwarding for others exclude each other: this method refuses while
    // forwarding is on, and SetForwarding refuses while a relay is set. Stop resets both.
    if (mForwarding)
        return false;
    if (relay.isNull()) {
        mRelay = vcCommIdentityHandle();
        return true;
    }
    // The relay has to be connected already; a peer that is still connecting is refused. A null
    // handle, handled above, removes the relay.
    if (!mConnected.HasGid(gidOf(relay)))
        return false;
    mRelay = relay;
    return true;
}

bool vconfCommDispatcher::SetForwarding(bool on) {
    if (IsStopped())
        return false;
    std::lock_guard<thrMutex> conns(mConnectionsLock);
    if (!mRelay.isNull())
        return false;
    mForwarding = on;
    return true;
}

// Callers hold the connections lock, so mQueue cannot be cleared during the call. True means the
// text was accepted for sending, not that the peer has received it.
bool vconfCommDispatcher::SendOn(int connection, const vcCommEnvelopeHandle& envelope) {
    // The queue refuses a text the peer could not read back.
    return mQueue->SendEnvelope(connection, envelope);
}

bool vconfCommDispatcher::SendMessage(int fromEntity, const vcCommIdentityHandle& to, int toEntity,
                                      const vcCommMessageHandle& message) {
    bool result = false;
    if (!IsStopped() && !message.isNull()) {
        std::lock_guard<thrMutex> conns(mConnectionsLock);
        // Stop may have run while this thread waited for the lock, and mQueue would then be null.
        if (!IsStopped()) {
            vcCommEnvelopeHandle envelope(new vcCommEnvelope(vcCommAddress(mOwn, fromEntity),
                                                             vcCommAddress(to, toEntity), message));
            const std::string gid = gidOf(to);
            const Peer* target = mConnected.FindGid(gid);
            // The relay goes before a direct connection: with relay R on connection 2 and B on 5,
            // a message to B leaves on 2. It is looked up each time because OnCommLost removes its
            // table entry but leaves mRelay set; without an entry the direct connection is tried.
            const Peer* relay = mConnected.FindGid(gidOf(mRelay));
            if (gid == gidOf(mOwn)) {
                Append(envelope);
                result = true;
            } else if (!mRelay.isNull() && relay != nullptr) {
                // False only for a text the peer could not read back.
                result = SendOn(relay->number, envelope);
            } else if (target != nullptr) {
                result = SendOn(target->number, envelope);
            }
        }
    }
    vcCommLog("vconfCommDispatcher::SendMessage ", " to ", to.isNull() ? "" : to.get()->GetURL(),
              " ID ", message.isNull() ? 0 : message.get()->GetNumber(0), " result ",
              result ? 1 : 0);
    return result;
}

bool vconfCommDispatcher::SendMessage(int fromEntity, const vcCommIdentityHandle& to, int toEntity,
                                      int id, const char* body, int osid) {
    return SendMessage(fromEntity, to, toEntity,
                       vcCommMessageHandle(new vcCommMessage(id, body ? body : "", osid)));
}

bool vconfCommDispatcher::Broadcast(int fromEntity, int toEntity,
                                    const vcCommMessageHandle& message) {
    if (IsStopped() || message.isNull())
        return false;
    std::lock_guard<thrMutex> conns(mConnectionsLock);
    // Refused with a relay set, because the loop below reaches only directly connected peers and
    // not those behind the relay.
    if (IsStopped() || !mRelay.isNull())
        return false;
    mConnected.ForEach([&](int connection, const vcCommIdentityHandle& identity) {
        // Skips our own entry, so the sender's side gets no copy of its broadcast.
        if (connection == -1)
            return;
        // Each peer needs its own envelope because the To address differs; the same message handle
        // goes into all of them.
        vcCommEnvelopeHandle envelope(new vcCommEnvelope(
            vcCommAddress(mOwn, fromEntity), vcCommAddress(identity, toEntity), message));
        if (gidOf(identity) == gidOf(mOwn)) {
            Append(envelope);
        } else {
            SendOn(connection, envelope);
        }
    });
    // True means the round was made. It is also the answer when no peer is connected, and a
    // refusal by SendOn for a single peer does not show.
    return true;
}

bool vconfCommDispatcher::Broadcast(int fromEntity, int toEntity, int id, const char* body,
                                    int osid) {
    return Broadcast(fromEntity, toEntity,
                     vcCommMessageHandle(new vcCommMessage(id, body ? body : "", osid)));
}

// ---------------------------------------------------------------------------
// The message queue
// ---------------------------------------------------------------------------

void vconfCommDispatcher::Append(const vcCommEnvelopeHandle& envelope) {
    {
        std::lock_guard<thrMutex> msgs(mMessageLock);
        mMessages.push_back(envelope);
        mMessageCount.store(mMessages.size());
        // This counter only grows, unlike the message count. WaitMessage for a given id needs it
        // to notice a new arrival even when the queue was not empty before.
        mMessageAppends.fetch_add(1);
        mChanged = true;
    }
    // A waiter that spins sees the count; one that sleeps is woken, after
    // the lock is released so that it does not wake only to wait for it.
    mMessageSleep.wake();
}

// Turns an event into an ordinary message from our own entity -1 to our own entity 0, so it takes
// its place in the one queue the entities read.
void vconfCommDispatcher::PushLocal(const vcCommMessageHandle& event) {
    vcCommEnvelopeHandle envelope(
        new vcCommEnvelope(vcCommAddress(mOwn, -1), vcCommAddress(mOwn, 0), event));
    Append(envelope);
}

bool vconfCommDispatcher::WaitMessage(const btkTimeval& timeout) {
    // Fixed once, so that wake-ups which bring nothing do not lengthen the total wait.
    const btkTime deadline = btkTime::GetTickCount() + timeout;
    auto ready = [&] { return mMessageCount.load() != 0 || IsStopped(); };
    // The dispatcher's thread is about to hand a message over: look without
    // sleeping for a while first.
    thread_local vccommspin::Gauge gauge;
    // The result is ignored: the loop decides under the lock, where another reader may already
    // have taken the message the spin saw.
    vccommspin::spinUntil(timeout.ToMicroseconds(), ready, &gauge);
    for (;;) {
        {
            std::lock_guard<thrMutex> msgs(mMessageLock);
            if (IsStopped())
                return false;
            // An envelope set aside in mExpected is not part of mMessageCount, so it has to be
            // looked for here.
            if (!mExpected.isNull() || !mMessages.empty()) {
                vcCommLog("vconfCommDispatcher::WaitMessage mMessageQueue not empty");
                return true;
            }
        }
        const int64_t us = (deadline - btkTime::GetTickCount()).ToMicroseconds();
        if (us <= 0)
            return false;
        mMessageSleep.sleepFor(us, ready);
    }
}

bool vconfCommDispatcher::WaitMessage(int id, const char* url, const btkTimeval& timeout) {
    const std::string wanted = url ? url : "";
    const btkTime deadline = btkTime::GetTickCount() + timeout;
    for (;;) {
        // What the queue held when this look began: a later append wakes
        // the sleep below.
        const uint64_t appends = mMessageAppends.load();
        std::unique_lock<thrMutex> msgs(mMessageLock);
        if (IsStopped())
            return false;
        if (!mMessages.empty()) {
            // Keeps the log short: the content is written once after a change, not at each look of
            // a waiter that wakes repeatedly.
            if (mChanged) {
                if (vcLogIsOn()) {
                    // One write: the dispatcher's thread logs meanwhile.
                    std::string content = "Queue content:";
                    for (auto& e : mMessages) {
                        content += ' ';
                        content += std::to_string(e.get()->GetMessage().get()->GetNumber(0));
                    }
                    vcLogWrite(content, vcLogEnd);
                }
                mChanged = false;
            }
            // Takes the first match in order of arrival and leaves the rest in place. With 7, 12,
            // 12 queued, a wait for 12 sets the first 12 aside and leaves 7, 12; the next
            // RecvMessage returns 12 ahead of 7.
            for (auto it = mMessages.begin(); it != mMessages.end(); ++it) {
                vcCommEnvelope* e = it->get();
                if (e->GetMessage().get()->GetNumber(0) != id)
                    continue;
                vcCommIdentityHandle& from = e->GetFrom().GetIdentity();
                // A null or empty url accepts any sender. With a url given, an envelope without a
                // sender identity does not match.
                if (!wanted.empty() && (from.isNull() || wanted != from.get()->GetURL()))
                    continue;
                // There is room for one envelope here, so the caller takes it with RecvMessage
                // before it waits for another id.
                mExpected = *it;
                mMessages.erase(it);
                mMessageCount.store(mMessages.size(), std::memory_order_release);
                vcCommLog("vconfCommDispatcher::WaitMessage got expected message: ", id);
                return true;
            }
        }
        // Released before the sleep, since Append needs this lock to deliver the very message
        // being waited for.
        msgs.unlock();
        const int64_t us = (deadline - btkTime::GetTickCount()).ToMicroseconds();
        if (us <= 0)
            return false;
        // Sleeps on the append counter and not on the message count: unrelated messages may stay
        // queued, and a test for a non-empty queue would then end every sleep at once.
        mMessageSleep.sleepFor(us,
                               [&] { return mMessageAppends.load() != appends || IsStopped(); });
    }
}

// Does not wait. It returns the envelope set aside by WaitMessage for an id first, then the oldest
// in the queue; when there is neither it returns false and leaves the caller's variables
// untouched.
bool vconfCommDispatcher::RecvMessage(vcCommMessageHandle& message, int& toEntity,
                                      vcCommIdentityHandle& sender, int& senderEntity) {
    vcCommLog("vconfCommDispatcher::RecvMessage");
    vcCommEnvelopeHandle envelope;
    {
        std::lock_guard<thrMutex> msgs(mMessageLock);
        if (!mExpected.isNull()) {
            vcCommLog("vconfCommDispatcher::RecvMessage got expected message");
            envelope = mExpected;
            // Cleared so that the envelope is handed out once and the following call goes back to
            // the queue.
            mExpected = vcCommEnvelopeHandle();
        } else if (!mMessages.empty()) {
            vcCommLog("vconfCommDispatcher::RecvMessage mMessageQueue not empty");
            envelope = mMessages.front();
            mMessages.pop_front();
            mMessageCount.store(mMessages.size(), std::memory_order_release);
            mChanged = true;
        } else {
            return false;
        }
    }
    // The envelope has left the shared queue, so it can be taken apart without the lock.
    message = envelope.get()->GetMessage();
    toEntity = envelope.get()->GetTo().GetEntity();
    sender = envelope.get()->GetFrom().GetIdentity();
    senderEntity = envelope.get()->GetFrom().GetEntity();
    vcCommLog("vconfCommDispatcher::RecvMessage got message # ",
              message.isNull() ? 0 : message.get()->GetNumber(0));
    return true;
}
