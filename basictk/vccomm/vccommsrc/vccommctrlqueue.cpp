// The control-string queue and the in-memory carrier network.
//
// Divisions, in order: construction; delivery from the carrier (the control
// strings); the transport primitives; vconfCommMemoryHub.

#include "vccomm/vccommctrlqueue.h"

#include "vccommqueuelog.h"
#include "vccommqueueslots.h"

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

vconfCommCSQueue::vconfCommCSQueue(vconfCommCarrier* carrier) : mCarrier(carrier) {
    // A null carrier is allowed: DoCreateConnector then fails and the sending steps are skipped.
    // With a carrier, texts can arrive from this call on, even before the queue is started.
    if (mCarrier)
        mCarrier->SetReceiver(this);
}

// The order matters. Detaching first means no delivery can touch the slots while they are torn
// down. Stop must run here and not in a base destructor, since closing connections needs this
// class's primitives, which still send through mCarrier; so the carrier has to outlive the queue.
vconfCommCSQueue::~vconfCommCSQueue() {
    if (mCarrier)
        mCarrier->SetReceiver(nullptr);  // waits for a delivery in progress
    Stop(StopMode::CloseAll);
    DeleteAllSlots();  // a queue never started still holds its acceptors
}

// ---------------------------------------------------------------------------
// Delivery from the carrier
// ---------------------------------------------------------------------------

void vconfCommCSQueue::DoRecieveMessage(const btkString& senderURL, const btkString& text) {
    // Only the first 7 characters are compared because the sender's URL follows them, as in
    // "CONNECT" + URL from DoCreateConnector. The URL inside the text is not read; senderURL is
    // what counts. "DISCONNECT" does not match, as it begins differently.
    if (text.compare(0, 7, "CONNECT") == 0) {
        {
            // A peer that connects anew has given up its old connection, so that one is marked
            // here and closed later by DoAccept. The inner block releases this mutex before the
            // acceptor's is taken, so the two are not held together.
            std::lock_guard<thrMutex> conn(mConnectionMutex);
            auto it = mConnectionByURL.find(senderURL);
            if (it != mConnectionByURL.end())
                if (vconfConnection* c = slotOf(mConnections, it->second))
                    c->disconnected = true;
        }
        std::lock_guard<thrMutex> acceptor(mAcceptorMutex);
        // Requests go to slot 0 alone, which is why DoCreateAcceptor refuses while that slot is
        // taken. With no acceptor there the request is dropped.
        if (vconfAcceptor* a = slotOf(mAcceptors, 0))
            a->pending.push_back(senderURL);
    } else if (text == "ACCEPT") {
        std::lock_guard<thrMutex> connector(mConnectorMutex);
        auto it = mConnectorByURL.find(senderURL);
        if (it != mConnectorByURL.end())
            if (vconfConnector* c = slotOf(mConnectors, it->second))
                c->accepted = true;
    } else if (text == "DISCONNECT") {
        std::lock_guard<thrMutex> conn(mConnectionMutex);
        vcCommLog("Queue got message DISCONNECT");
        auto it = mConnectionByURL.find(senderURL);
        vconfConnection* c =
            it == mConnectionByURL.end() ? nullptr : slotOf(mConnections, it->second);
        if (c)
            c->disconnected = true;
        else
            // The system's own text ("Recieve" included): kept verbatim.
            vcCommLog("Warning in vconfCommCSQueue::DoRecieveMessage ",
                      "received message DISCONNECT but there is no connection");
    } else {
        std::lock_guard<thrMutex> conn(mConnectionMutex);
        auto it = mConnectionByURL.find(senderURL);
        if (it != mConnectionByURL.end())
            if (vconfConnection* c = slotOf(mConnections, it->second))
                c->incoming.push_back(text);
    }
    // Each branch has released its mutex by now, so the woken thread does not run into a lock
    // still held here. The wake is sent even when the text matched nothing.
    Wake();
}

// ---------------------------------------------------------------------------
// Primitives
// ---------------------------------------------------------------------------

int vconfCommCSQueue::DoCreateConnector(const char* url, const btkTimeval& timeout) {
    // One connector per URL: an ACCEPT carries no slot number and is matched by the sender's URL
    // alone, so two attempts to one peer could not be told apart.
    if (mCarrier == nullptr || mConnectorByURL.count(url) != 0)
        return -1;
    auto c = std::make_unique<vconfConnector>();
    c->peerURL = url;
    c->deadline = btkTime::GetTickCount() + timeout;
    const int slot = storeInSlot(mConnectors, std::move(c));
    // The URL must be in the map before CONNECT goes out. The answer comes on the carrier's
    // thread, and an ACCEPT that finds no entry is ignored, which would leave the connector to
    // expire.
    mConnectorByURL[url] = slot;
    mCarrier->Send(url, "CONNECT" + mCarrier->GetOwnURL());
    return slot;
}

bool vconfCommCSQueue::DoDeleteConnector(int connector) {
    vconfConnector* c = slotOf(mConnectors, connector);
    if (c == nullptr)
        return false;
    // Erase first: the key is read from the connector itself, which must not be used once its slot
    // is freed.
    mConnectorByURL.erase(c->peerURL);
    freeSlot(mConnectors, connector);
    return true;
}

// Here the URL is an input that the caller must fill in; it is not changed, and an empty one is
// refused.
int vconfCommCSQueue::DoCreateAcceptor(btkString& url) {
    if (slotOf(mAcceptors, 0) != nullptr || url.empty())
        return -1;
    for (const auto& a : mAcceptors)
        if (a && a->ownURL == url)
            return -1;
    auto a = std::make_unique<vconfAcceptor>();
    a->ownURL = url;
    return storeInSlot(mAcceptors, std::move(a));
}

bool vconfCommCSQueue::DoDeleteAcceptor(int acceptor) {
    if (slotOf(mAcceptors, acceptor) == nullptr)
        return false;
    freeSlot(mAcceptors, acceptor);
    return true;
}

void vconfCommCSQueue::DoSendString(int connection, const btkString& text) {
    if (vconfConnection* c = slotOf(mConnections, connection))
        if (mCarrier)
            mCarrier->Send(c->peerURL, text);
}

bool vconfCommCSQueue::DoCloseConnection(int connection) {
    vconfConnection* c = slotOf(mConnections, connection);
    if (c == nullptr)
        return false;
    // A connection marked disconnected gets no DISCONNECT back. The peer has left or has connected
    // again, and since texts are matched by URL only, a late DISCONNECT could hit its newer
    // connection.
    if (!c->disconnected && mCarrier)
        mCarrier->Send(c->peerURL, "DISCONNECT");
    vcCommLog("vconfCommCSQueue::DoCloseConnection ", "closing connection with URL ", c->peerURL);
    auto it = mConnectionByURL.find(c->peerURL);
    // The map may already lead to a newer connection with the same peer. If slots 0 and 1 share a
    // URL and the map says 1, closing 0 must leave the entry, or input for 1 would be lost.
    if (it != mConnectionByURL.end() && it->second == connection)
        mConnectionByURL.erase(it);
    freeSlot(mConnections, connection);
    return true;
}

// Does not check that the peer has accepted; IsConnectorReady tells that. The connector is deleted
// last because its peerURL is still needed for the new connection and the map.
int vconfCommCSQueue::DoConnectorToConnection(int connector) {
    vconfConnector* c = slotOf(mConnectors, connector);
    if (c == nullptr)
        return -1;
    auto conn = std::make_unique<vconfConnection>();
    conn->peerURL = c->peerURL;
    const int slot = storeInSlot(mConnections, std::move(conn));
    mConnectionByURL[c->peerURL] = slot;
    DoDeleteConnector(connector);
    return slot;
}

int vconfCommCSQueue::DoAccept(int acceptor) {
    vconfAcceptor* a = slotOf(mAcceptors, acceptor);
    if (a == nullptr || a->pending.empty())
        return -1;
    const btkString peer = a->pending.front();
    a->pending.pop_front();
    auto it = mConnectionByURL.find(peer);
    if (it != mConnectionByURL.end()) {
        // The slot number is copied because DoCloseConnection erases the map entry and makes the
        // iterator invalid. The loss is posted before the new connection is stored, as that one
        // may get the same slot number.
        const int old = it->second;
        vconfConnection* c = slotOf(mConnections, old);
        if (c != nullptr && c->disconnected) {
            DoCloseConnection(old);
            PostEvent(new vcCommQueue::vcMsgCommLost(old));
        }
    }
    auto conn = std::make_unique<vconfConnection>();
    conn->peerURL = peer;
    const int slot = storeInSlot(mConnections, std::move(conn));
    // Entered before ACCEPT is sent, so that what the peer sends on hearing it finds the
    // connection.
    mConnectionByURL[peer] = slot;
    if (mCarrier)
        mCarrier->Send(peer, "ACCEPT");
    return slot;
}

bool vconfCommCSQueue::IsConnectorReady(int connector) {
    vconfConnector* c = slotOf(mConnectors, connector);
    return c != nullptr && c->accepted;
}

bool vconfCommCSQueue::IsConnectorExpired(int connector) {
    vconfConnector* c = slotOf(mConnectors, connector);
    // The deadline is an absolute tick time, and the connector expires only once that time has
    // passed, not at the very tick.
    return c != nullptr && c->deadline < btkTime::GetTickCount();
}

bool vconfCommCSQueue::IsConnectionBroken(int connection) {
    vconfConnection* c = slotOf(mConnections, connection);
    return c != nullptr && c->disconnected;
}

bool vconfCommCSQueue::HasInput(int connection) {
    vconfConnection* c = slotOf(mConnections, connection);
    return c != nullptr && !c->incoming.empty();
}

// An empty result can mean no such connection, nothing waiting or a text that was itself empty.
// HasInput tells the last case from the others.
btkString vconfCommCSQueue::DoRecvString(int connection) {
    vconfConnection* c = slotOf(mConnections, connection);
    if (c == nullptr || c->incoming.empty())
        return btkString();
    btkString text = std::move(c->incoming.front());
    c->incoming.pop_front();
    return text;
}

bool vconfCommCSQueue::HasPendingAccept(int acceptor) {
    vconfAcceptor* a = slotOf(mAcceptors, acceptor);
    return a != nullptr && !a->pending.empty();
}

// Finds the earliest deadline among connectors still waiting for an answer. With deadlines 300,
// 500 and an accepted one at 100, the result is 300. When it returns false, the argument is left
// untouched.
bool vconfCommCSQueue::NextConnectorDeadline(btkTime& deadline) {
    bool any = false;
    for (auto& c : mConnectors) {
        if (!c || c->accepted)
            continue;
        if (!any || c->deadline < deadline)
            deadline = c->deadline;
        any = true;
    }
    return any;
}

// ---------------------------------------------------------------------------
// vconfCommMemoryHub
// ---------------------------------------------------------------------------

class vconfCommMemoryHub::Carrier : public vconfCommCarrier {
public:
    Carrier(vconfCommMemoryHub* hub, btkString url) : mHub(hub), mURL(std::move(url)) {}
    void Send(const btkString& peerURL, const btkString& text) override {
        mHub->Post(mURL, peerURL, text);
    }
    btkString GetOwnURL() override { return mURL; }
    void SetReceiver(vconfCommCSQueue* queue) override { mHub->SetReceiver(mURL, queue); }

private:
    vconfCommMemoryHub* mHub;
    btkString mURL;
};

// The thread runs at once, so the members Run uses must be constructed before mThread.
vconfCommMemoryHub::vconfCommMemoryHub() : mThread([this] { Run(); }) {}

// A delivery in progress is finished before the join returns, but texts still queued are dropped,
// as Run tests mStop first.
vconfCommMemoryHub::~vconfCommMemoryHub() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mStop = true;
        mChanged.notify_all();
    }
    mThread.join();
}

// The hub keeps ownership; the pointer is good only as long as the hub lives.
vconfCommCarrier* vconfCommMemoryHub::CreateCarrier(const btkString& url) {
    std::lock_guard<std::mutex> lock(mMutex);
    mCarriers.push_back(std::make_unique<Carrier>(this, url));
    return mCarriers.back().get();
}

void vconfCommMemoryHub::Post(const btkString& from, const btkString& to, const btkString& text) {
    std::lock_guard<std::mutex> lock(mMutex);
    mItems.push_back({from, to, text});
    mChanged.notify_all();
}

// Must not be called from within a delivery to the queue registered for this URL: the wait below
// would be for the calling thread itself and never end.
void vconfCommMemoryHub::SetReceiver(const btkString& url, vconfCommCSQueue* queue) {
    std::unique_lock<std::mutex> lock(mMutex);
    auto it = mReceivers.find(url);
    vconfCommCSQueue* old = it == mReceivers.end() ? nullptr : it->second;
    if (queue)
        mReceivers[url] = queue;
    else
        mReceivers.erase(url);
    // A queue that goes away must not be in the middle of a delivery.
    mChanged.wait(lock, [&] { return old == nullptr || mDelivering != old; });
}

// Also returns when the hub stops. Calling it from a delivery would never return while the hub
// runs, since mDelivering is still set.
void vconfCommMemoryHub::WaitIdle() {
    std::unique_lock<std::mutex> lock(mMutex);
    mChanged.wait(lock, [&] { return mStop || (mItems.empty() && mDelivering == nullptr); });
}

std::vector<btkString> vconfCommMemoryHub::GetLog() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mLog;
}

void vconfCommMemoryHub::Run() {
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;) {
        mChanged.wait(lock, [&] { return mStop || !mItems.empty(); });
        if (mStop)
            return;
        Item item = std::move(mItems.front());
        mItems.pop_front();
        auto it = mReceivers.find(item.to);
        if (it == mReceivers.end()) {
            // Dropping the last text also makes the hub idle, so WaitIdle has to be told.
            mChanged.notify_all();
            continue;  // nobody there: the text is lost, as on a real carrier
        }
        mLog.push_back(item.from + " -> " + item.to + ": " + item.text);
        vconfCommCSQueue* receiver = it->second;
        // Set before the mutex is released, so that SetReceiver sees the delivery and waits for
        // it. The mutex is open during the call so that others can Post, and so that the queue's
        // own mutexes are never taken under it.
        mDelivering = receiver;
        lock.unlock();
        receiver->DoRecieveMessage(item.from, item.text);
        lock.lock();
        mDelivering = nullptr;
        mChanged.notify_all();
    }
}
