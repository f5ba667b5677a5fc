#pragma once
// The control-string queue: the comm queue over a string carrier.
//
// Instead of sockets it uses a carrier that sends a text to a peer named by a
// URL and hands every text it receives, with the sender's URL, back to the
// queue. Connections are set up and torn down by three control strings:
//   "CONNECT" <own URL>   connector -> acceptor side
//   "ACCEPT"              the acceptor side's answer
//   "DISCONNECT"          either side closes
// Every other text is data for the connection with that peer.
//
// vconfCommMemoryHub is an in-memory carrier network: texts are delivered in
// the order they were sent, one at a time, by the hub's own thread, so tests
// get a deterministic transport without sockets.

#include "vccomm/vconfcommqueue.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class vconfCommCSQueue;

// What the queue needs of a carrier.
class vconfCommCarrier {
public:
    virtual ~vconfCommCarrier() = default;
    // Delivers `text` to the peer reachable under `peerURL`.
    virtual void Send(const btkString& peerURL, const btkString& text) = 0;
    // The URL under which peers reach this side.
    virtual btkString GetOwnURL() = 0;
    // The queue that receives this carrier's texts (null: none).
    virtual void SetReceiver(vconfCommCSQueue* queue) = 0;
};

class vconfCommCSQueue : public vconfCommQueue {
public:
    struct vconfConnector {
        btkString peerURL;
        btkTime deadline;       // now plus the connect timeout
        bool accepted = false;  // the peer's "ACCEPT" arrived
    };
    struct vconfAcceptor {
        btkString ownURL;
        std::deque<btkString> pending;  // peers whose "CONNECT" arrived
    };
    struct vconfConnection {
        btkString peerURL;
        std::deque<btkString> incoming;
        bool disconnected = false;  // "DISCONNECT" arrived, or a new "CONNECT"
    };

    // The carrier is not owned; it must outlive the queue.
    explicit vconfCommCSQueue(vconfCommCarrier* carrier);
    ~vconfCommCSQueue() override;

    // The carrier's entry for every text it receives (any thread).
    void DoRecieveMessage(const btkString& senderURL, const btkString& text);

protected:
    int DoCreateConnector(const char* url, const btkTimeval& timeout) override;
    bool DoDeleteConnector(int connector) override;
    int DoCreateAcceptor(btkString& url) override;
    bool DoDeleteAcceptor(int acceptor) override;
    void DoSendString(int connection, const btkString& text) override;
    bool DoCloseConnection(int connection) override;
    int DoConnectorToConnection(int connector) override;
    int DoAccept(int acceptor) override;
    int GetConnectorCount() override { return static_cast<int>(mConnectors.size()); }
    int GetAcceptorCount() override { return static_cast<int>(mAcceptors.size()); }
    int GetConnectionCount() override { return static_cast<int>(mConnections.size()); }
    bool IsConnectorReady(int connector) override;
    bool IsConnectorExpired(int connector) override;
    bool IsConnectionBroken(int connection) override;
    bool HasInput(int connection) override;
    btkString DoRecvString(int connection) override;
    bool HasPendingAccept(int acceptor) override;
    bool NextConnectorDeadline(btkTime& deadline) override;

private:
    vconfCommCarrier* mCarrier;
    std::vector<std::unique_ptr<vconfAcceptor>> mAcceptors;
    std::map<btkString, int> mConnectorByURL;
    std::vector<std::unique_ptr<vconfConnector>> mConnectors;
    std::map<btkString, int> mConnectionByURL;
    std::vector<std::unique_ptr<vconfConnection>> mConnections;
};

// ---------------------------------------------------------------------------
// In-memory carriers
// ---------------------------------------------------------------------------

class vconfCommMemoryHub {
public:
    vconfCommMemoryHub();
    ~vconfCommMemoryHub();  // delivers nothing more; ends the thread
    vconfCommMemoryHub(const vconfCommMemoryHub&) = delete;
    vconfCommMemoryHub& operator=(const vconfCommMemoryHub&) = delete;

    // A carrier reachable under `url`, valid while the hub lives.
    vconfCommCarrier* CreateCarrier(const btkString& url);
    // Blocks until every text sent so far has been delivered (or dropped
    // for want of a receiver).
    void WaitIdle();
    // Every text delivered so far, as "from -> to: text" (for tests).
    std::vector<btkString> GetLog();

private:
    class Carrier;
    struct Item {
        btkString from, to, text;
    };
    void Post(const btkString& from, const btkString& to, const btkString& text);
    void SetReceiver(const btkString& url, vconfCommCSQueue* queue);
    void Run();

    std::mutex mMutex;
    std::condition_variable mChanged;
    std::deque<Item> mItems;
    std::map<btkString, vconfCommCSQueue*> mReceivers;
    std::vector<std::unique_ptr<Carrier>> mCarriers;
    std::vector<btkString> mLog;
    vconfCommCSQueue* mDelivering = nullptr;
    bool mStop = false;
    std::thread mThread;
};
