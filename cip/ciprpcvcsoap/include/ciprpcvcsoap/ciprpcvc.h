#pragma once
// The RPC endpoint: one process talking remote procedure calls with one peer.
//
// `cipRpcVC` is an entity of the message-passing layer (number 3) that owns
// its whole comm stack (LAN queue, dispatcher, entity controller) from
// `initComm` to `shutdown`, and runs a two-state machine:
//   200 CIPRPCVC_STATE_DISCONNECTED  -12 connected, -9 accepted, -11 failed
//   201 CIPRPCVC_STATE_CONNECTED     -10 lost, 901 request, 902 response
// Request and response texts travel as messages 901 and 902. A caller sends a
// request and pumps the controller until the response arrives; requests of
// the peer are served inside that pump, so waits nest. The idle pump
// (`pollOnce`) takes incoming traffic while no request waits.
//
// Threads: everything here runs on the one thread that drives the endpoint
// (it also pumps). The queue's and the dispatcher's threads never enter this
// class; they reach it only through the dispatcher's message queue, and a
// wait wakes as soon as they deliver (the dispatcher signals its waiters).
//
// Failures raise `cipXRpc` (thrown as `xthrowable*`, see ciprpctypes).
//
// Sections: handler and message records; the endpoint; the wait lock.

#include "btk/stream.h"
#include "btk/string.h"
#include "btk/thread.h"
#include "vccomm/vccommdispatch.h"
#include "vccomm/vccommentity.h"
#include "vccomm/vccommevt.h"
#include "vccomm/vccommrec.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class vconfCommLANQueue;
class vconfCommDispatcher;
class vconfEntityController;

// ===========================================================================
// Request handler and the two message records
// ===========================================================================

// Turns one request text into its response text. Not owned by the endpoint.
class cipRpcVCRequestHandler {
public:
    virtual ~cipRpcVCRequestHandler() = default;
    virtual btkZString handleRequest(btkZString request) = 0;
    // What the peer is answered instead of a response that is too long for
    // the connection's frame (`why` says so; nothing of it was sent).
    virtual btkZString refusedResponse(const std::string& why) {
        (void)why;
        return btkZString("Internal Error");
    }
};

// Message 901: a request text in the payload field "Request".
class cipRpcVCMsgRequest : public vcCommEvent {
public:
    static constexpr int ID = 901;
    explicit cipRpcVCMsgRequest(const char* request);               // outgoing
    explicit cipRpcVCMsgRequest(std::string&& request);             // outgoing, taken over
    explicit cipRpcVCMsgRequest(vcCommMessageInterface& received);  // incoming
    // Incoming, for the received message's last reader: a large text takes
    // the received body's buffer; otherwise it is read into `storage` (a kept
    // buffer, already mapped), which is moved from then.
    cipRpcVCMsgRequest(vcCommMessageInterface& received, std::string& storage);
    const btkString& GetRequest() const { return mRequest; }
    // Moves the text out (the payload is empty afterwards).
    btkString TakeRequest() { return std::move(mRequest); }
    // The text itself, for a sender that hands its buffer on once sent.
    btkString& RequestText() { return mRequest; }

private:
    btkString mRequest;
};

// Message 902: a response text in the payload field "Response".
class cipRpcVCMsgResponse : public vcCommEvent {
public:
    static constexpr int ID = 902;
    explicit cipRpcVCMsgResponse(const char* response);
    explicit cipRpcVCMsgResponse(std::string&& response);  // taken over
    explicit cipRpcVCMsgResponse(vcCommMessageInterface& received);
    // Incoming, for the received message's last reader: a large text takes
    // the received body's buffer; otherwise it is read into `storage` (a kept
    // buffer, already mapped), which is moved from then.
    cipRpcVCMsgResponse(vcCommMessageInterface& received, std::string& storage);
    const btkString& GetResponse() const { return mResponse; }
    btkString TakeResponse() { return std::move(mResponse); }

private:
    btkString mResponse;
};

// ===========================================================================
// cipRpcVC
// ===========================================================================

class cipRpcVC : public vconfEntity {
public:
    static constexpr int CIPRPCVC_STATE_DISCONNECTED = 200;
    static constexpr int CIPRPCVC_STATE_CONNECTED = 201;
    static constexpr int ENTITY_NUMBER = 3;

    // Connection status (getStatus).
    static constexpr int kStatusNone = 0;
    static constexpr int kStatusConnected = 1;
    static constexpr int kStatusFailed = 2;
    static constexpr int kStatusLost = 3;

    // A new endpoint is in state 200 without a comm stack.
    explicit cipRpcVC(const char* name);
    // Does not stop the comm stack: the owner calls shutdown (or stop) first.
    ~cipRpcVC() override;

    // ---- connection life cycle -------------------------------------------
    // Port -1: no listening socket (the own URL is the name); 0: listen on a
    // port the system chooses; above 0: listen on that port. On a live
    // endpoint the old stack is shut down first; the endpoint is always left
    // in state 200 with a working stack.
    void initComm(int port);
    // Starts connecting to "lan://localhost:<port>", peer identity `peerName`.
    void connectToPort(int port, const char* peerName);
    int getMyPort();
    // Pumps until connected; throws when the connection is lost or failed.
    void waitForConnection();
    // Stops and deletes the stack; the status goes back to 0.
    void shutdown();

    // Any thread may ask (a session asks whether its channel has started).
    bool isAlive() const { return mIsAlive.load(); }
    btkZString getName() const { return mName; }
    int getStatus() const { return mStatus; }
    btkZString getPeerURL() const;
    void setRequestHandler(cipRpcVCRequestHandler* handler) { mRequestHandler = handler; }
    // The longest frame (envelope and text) a connection carries, from the
    // next initComm on (default btkSocketStream::kDefaultMaxFrameSize).
    void setMaxFrameSize(std::size_t bytes) { mMaxFrame = bytes; }

    // ---- request and response exchange ------------------------------------
    // Reads the whole stream and sends it as one request (the stream is
    // closed). Throws when not connected or when the dispatcher refuses it,
    // also when its frame would be past the connection's limit: nothing of
    // it is sent then, and the connection carries on. Answers false, nothing
    // sent, when the peer's connection is found gone before the endpoint
    // has seen its loss.
    bool sendRequestString(btkMemStream* request);
    void sendResponseString(const char* response);
    void sendResponseString(std::string&& response);
    // Sends the request and pumps until the response arrives; answers it as a
    // new stream, or null when the connection failed or was lost first (the
    // peer gone before the request went out included).
    std::unique_ptr<btkMemStream> sendRequestAndWait(btkMemStream* request);

    // ---- kept message buffers ---------------------------------------------
    // The buffers the outgoing texts are written into are kept between calls
    // (a few, each up to kKeptTextBytes of capacity, the default frame
    // limit, and together up to kKeptTextTotal: a call's request and its
    // response), so a large call does not take fresh memory from the system
    // every time; shutdown releases them. takeTextBuffer answers an empty
    // string, with capacity when one was kept; keepTextBuffer gives one back
    // (one past either bound is let go).
    static constexpr std::size_t kKeptTextBytes = std::size_t{64} << 20;
    static constexpr std::size_t kKeptTextTotal = 2 * kKeptTextBytes;
    static constexpr std::size_t kKeptTextBuffers = 4;
    std::string takeTextBuffer();
    void keepTextBuffer(std::string&& text);
    std::size_t keptTextCapacity();
    // What the endpoint holds between calls: the kept text buffers and its
    // connection's input and output buffers. At most kKeptTextTotal, the
    // frame limit (the input buffer) and the stream's keep bound (output).
    std::size_t keptBytes();
    // A large received text's buffer, read: back to the connection it came
    // from when that has no large input buffer now (the next large text is
    // received into it, not into fresh memory); otherwise kept as above.
    void giveReceiveBuffer(std::string&& text);
    // Room for a text of `bytes` being written into `text`, in a buffer the
    // endpoint holds: the smallest kept one with that room, else its
    // connection's input buffer when that has it (a large request's, lent
    // for a reply that came small). What `text` holds moves into it and its
    // old buffer is kept as above. False, `text` untouched, when none has
    // the room.
    bool roomForText(std::string& text, std::size_t bytes);
    // One idle pump of at most 1 ms; does nothing while a request waits.
    void pollOnce();

    // The number of request waits in progress in this process.
    static int GetRequestWaitDepth();

    // ---- state-machine slots (called by the base machinery) ----------------
    int DoStartUpOnActivate() override;
    void DoShutDownOnDeactivate() override;
    bool DoHandleState(int sid, int actionId, bool& accepted) override;
    int GetState() override;
    bool DoHandleMessage(const vcCommMessageHandle& message, const vcCommIdentityHandle& sender,
                         int senderEntity) override;
    bool DoMessageTransition(const vcCommMessageHandle& message) override;
    bool DoCompleteTransition(int sid) override;
    bool DoBeginTransition(int sid, int mid) override;
    bool DoCancelTransition() override;
    bool DoEndTransition(const vcCommMessageHandle& message) override;

    // Rows of the state table (public so the table can be built statically).
    using MessageHandler = void (cipRpcVC::*)(const vcCommMessageHandle&,
                                              const vcCommIdentityHandle&, int);
    using StateAction = bool (cipRpcVC::*)(int actionId);
    using ReplyClassifier = int (cipRpcVC::*)(int mid);
    using TransitionAction = void (cipRpcVC::*)();
    struct MessageEntry {
        int mid;
        MessageHandler handler;
    };
    // How a transition is made; the number is the TID the comm log shows.
    enum class TransitionKind {
        ByMessage = 0,  // fired by a message
        Direct = 1,     // made directly
        ByReply = 2,    // begun by a request, ended by its reply
    };
    struct TransitionEntry {
        TransitionKind tid;
        int mid;
        int sid;
        ReplyClassifier classifier;
        TransitionAction success;
        TransitionAction failure;
        TransitionAction progress;
    };
    struct StateEntry {
        int sid;
        const MessageEntry* messages;
        int messageCount;
        const TransitionEntry* transitions;
        int transitionCount;
        StateAction action;
    };

    // Handlers and state actions of the table.
    void onConnectionEstablished(const vcCommMessageHandle&, const vcCommIdentityHandle&, int);
    void onConnectionAccepted(const vcCommMessageHandle&, const vcCommIdentityHandle&, int);
    void onConnectionFailed(const vcCommMessageHandle&, const vcCommIdentityHandle&, int);
    void onConnectionWithPeerLost(const vcCommMessageHandle&, const vcCommIdentityHandle&, int);
    void onMsgRequest(const vcCommMessageHandle&, const vcCommIdentityHandle&, int);
    void onMsgResponse(const vcCommMessageHandle&, const vcCommIdentityHandle&, int);
    bool onProcessDisConnectedFromVConf(int actionId);
    bool onProcessConnectedToVConf(int actionId);

protected:
    // A comm-log line with the head "cipRpcVC::<op> <name> <thread id> ".
    void log(const char* op, const std::string& text) const;

private:
    friend class cipRpcVCWaitLock;

    void onConnected(const vcCommMessageHandle& message, const vcCommIdentityHandle& sender,
                     int senderEntity, const char* what);
    // Raises "Failed to send <what>." when the dispatcher refuses the
    // message, naming the frame's size and the limit when it was too long;
    // with `tooLong` given, that case answers false with the text there;
    // with `peerGone` given, a refusal because the peer's connection is gone
    // answers false and sets it.
    bool sendToPeer(vcCommMessageInterface* message, const char* what,
                    std::string* tooLong = nullptr, bool* peerGone = nullptr);
    // As sendResponseString, but a response too long for a frame is not
    // raised: false, with the failure's text in `refusal`.
    bool sendResponseWithin(std::string&& response, std::string& refusal);
    // Whether `identity` is the connected peer (by GID). The dispatcher may
    // hold other identified connections; only the peer is served.
    bool isPeer(const vcCommIdentityHandle& identity) const;
    void pollController(int64_t microseconds, bool once);
    void resetTransition() { mTransitionStatus = mTransitionTarget = mTransitionOSID = 0; }

    // Current state and maps; null / 0 when there is no current state.
    const MessageEntry* mMessageMap = nullptr;
    int mMessageCount = 0;
    const TransitionEntry* mTransitionMap = nullptr;
    int mTransitionCount = 0;
    const TransitionEntry* mPendingTransition = nullptr;
    const StateEntry* mCurrentState = nullptr;

    btkZString mName;
    vcCommIdentityHandle mIdentity;
    vcCommIdentityHandle mPeerIdentity;
    int mPeerEntity = -2;
    std::atomic<bool> mIsAlive{false};
    int mStatus = kStatusNone;
    btkString mFailureText;  // text of the last failed connect
    cipRpcVCRequestHandler* mRequestHandler = nullptr;
    std::unique_ptr<btkMemStream> mResponse;  // the response of the innermost wait
    std::vector<thrMutex*> mWaitMutexes;      // borrowed from the wait locks, innermost last
    std::mutex mKeptMutex;                    // guards mKeptTexts
    std::vector<std::string> mKeptTexts;
    std::size_t mMaxFrame;  // for the next queue

    // The comm stack, present from initComm to shutdown; the entity's
    // mController points at mStackController. Declared in the order of use:
    // the dispatcher and the controller go before the queue they reach.
    std::unique_ptr<vconfCommLANQueue> mQueue;
    std::unique_ptr<vconfCommDispatcher> mDispatcher;
    std::unique_ptr<vconfEntityController> mStackController;
};

// ===========================================================================
// cipRpcVCWaitLock
// ===========================================================================

// Scoped object of one request wait: pushes this wait's recursive mutex on the
// endpoint's wait stack, holding the mutex of the wait below for the whole
// life of this one, so only the innermost wait pumps.
class cipRpcVCWaitLock {
public:
    explicit cipRpcVCWaitLock(std::vector<thrMutex*>& stack);
    ~cipRpcVCWaitLock();
    cipRpcVCWaitLock(const cipRpcVCWaitLock&) = delete;
    cipRpcVCWaitLock& operator=(const cipRpcVCWaitLock&) = delete;
    thrMutex& mutex() { return mMutex; }

private:
    std::vector<thrMutex*>& mStack;
    thrMutex mMutex{1};  // recursive; on the stack from construction to destruction
};
