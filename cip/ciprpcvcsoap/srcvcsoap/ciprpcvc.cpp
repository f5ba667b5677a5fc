// The RPC endpoint: state table, table-driven machine, connection life cycle.
//
// Divisions, in order: log helpers; the state table; construction; the
// table-driven state-machine slots; the connection life cycle; connection
// events.

#include "ciprpcvcsoap/ciprpcvc.h"

#include "ciprpctypes/ciprpctypes_i.h"
#include "ciprpcvc_internal.h"

#include "btk/abort.h"
#include "btk/uri.h"
#include "vccomm/vccommlanqueue.h"
#include "vccomm/vconfcommdispatch.h"

#include <cstring>

namespace {

// Source name handed to `_btkAbort` together with the abort texts of the state machine below.
const char kSourcePath[] = "cip/ciprpcvcsoap/srcvcsoap/ciprpcvc";

std::string toText(long long v) { return std::to_string(v); }

}  // namespace

// ===========================================================================
// Log helpers
// ===========================================================================

// The endpoint's log and trace texts, here and in ciprpcvcexchange.cpp, are
// the system's own: kept verbatim, odd spellings and blanks included.

void cipRpcVC::log(const char* op, const std::string& text) const {
    // Leaves before the line is put together. The caller has already built `text` by then, so this
    // saves the assembly and the output but not the caller's formatting. A finished line reads
    // "cipRpcVC::initComm <name> <thread id> <text>".
    if (!cipRpcCommLogOn())
        return;
    std::string line = "cipRpcVC::";
    line += op;
    line += ' ';
    line += mName;
    line += ' ';
    line += toText(static_cast<long long>(thrThread::GetCurrentThreadId()));
    line += ' ';
    line += text;
    cipRpcCommLogLine(line);
}

// ===========================================================================
// The state table
// ===========================================================================

namespace {

using E = cipRpcVC;

// Messages acted on while disconnected. Request and response messages have no row here, so one
// arriving in this state goes to the base class in DoHandleMessage instead of reaching
// onMsgRequest or onMsgResponse.
const E::MessageEntry kDisconnectedMessages[] = {
    {-12, &E::onConnectionEstablished},
    {-9, &E::onConnectionAccepted},
    {-11, &E::onConnectionFailed},
};
// The one way out of this state is a Direct row, which DoCompleteTransition looks up. Neither
// table has a ByMessage or ByReply row, so DoMessageTransition and DoBeginTransition find no match
// with the rows as they stand; the connection handlers ask for the change through MakeTransition.
const E::TransitionEntry kDisconnectedTransitions[] = {
    {E::TransitionKind::Direct, 0, E::CIPRPCVC_STATE_CONNECTED, nullptr, nullptr, nullptr, nullptr},
};
// Loss of a connection is handled in this state alone: -10 has no row in the disconnected table.
const E::MessageEntry kConnectedMessages[] = {
    {-10, &E::onConnectionWithPeerLost},
    {cipRpcVCMsgRequest::ID, &E::onMsgRequest},
    {cipRpcVCMsgResponse::ID, &E::onMsgResponse},
};
const E::TransitionEntry kConnectedTransitions[] = {
    {E::TransitionKind::Direct, 0, E::CIPRPCVC_STATE_DISCONNECTED, nullptr, nullptr, nullptr,
     nullptr},
};

// Ties each state id to its messages, its transitions and its enter/leave action. The counts 3, 1,
// 3, 1 are written by hand and bound the search loops, so adding a row to a table above means
// raising its count here too. A state id must not be 0, because GetState answers 0 for "no state".
const E::StateEntry kStateTable[] = {
    {E::CIPRPCVC_STATE_DISCONNECTED, kDisconnectedMessages, 3, kDisconnectedTransitions, 1,
     &E::onProcessDisConnectedFromVConf},
    {E::CIPRPCVC_STATE_CONNECTED, kConnectedMessages, 3, kConnectedTransitions, 1,
     &E::onProcessConnectedToVConf},
};

// Field 0 of a message is its id. A null message reads as id 0, which none of the connection event
// rows uses, so those handlers can dereference their message without a check.
int messageId(const vcCommMessageHandle& m) { return m.isNull() ? 0 : m->GetNumber(0); }

}  // namespace

// ===========================================================================
// Construction
// ===========================================================================

cipRpcVC::cipRpcVC(const char* name)
    : vconfEntity(ENTITY_NUMBER),
      mName(name ? name : ""),
      mMaxFrame(btkSocketStream::kDefaultMaxFrameSize) {
    // Normally done at load; here it also keeps the registering unit linked.
    ciprpctypesRegister();
    // While this constructor runs, virtual calls resolve to this class's versions, so a slot
    // overridden in a subclass takes no part in this first activation.
    Activate(CIPRPCVC_STATE_DISCONNECTED);
}

// A subclass's own part is already destroyed when this runs. A subclass that serves requests from
// its own members has to stop the endpoint in its own destructor, and this call is then a no-op
// because `mIsAlive` is false.
cipRpcVC::~cipRpcVC() {
    // An owner that forgot shutdown would leave threads running on our
    // queues; stop them rather than leave them on freed memory.
    if (mIsAlive)
        shutdown();
}

// Empty before the first connection and after shutdown. onConnectionWithPeerLost leaves
// `mPeerIdentity` in place, so after a loss this still names the last peer.
btkZString cipRpcVC::getPeerURL() const {
    if (mPeerIdentity.isNull())
        return btkZString();
    return btkZString(mPeerIdentity->GetURL());
}

// ===========================================================================
// Table-driven state-machine slots
// ===========================================================================

int cipRpcVC::DoStartUpOnActivate() {
    cipRpcCommTrace("DoStartUpOnActivate");
    resetTransition();
    DoShutDownOnDeactivate();  // start from no state and no tables
    return 0;
}

// The pointers refer to the static tables above, so nothing is freed. Each count is zeroed with
// its pointer, which keeps the search loops from walking a null table. Afterwards GetState answers
// 0, the value initComm tests to decide whether to activate the machine again.
void cipRpcVC::DoShutDownOnDeactivate() {
    mCurrentState = nullptr;
    mPendingTransition = nullptr;
    mMessageMap = nullptr;
    mMessageCount = 0;
    mTransitionMap = nullptr;
    mTransitionCount = 0;
}

int cipRpcVC::GetState() { return mCurrentState ? mCurrentState->sid : 0; }

// The return value and `accepted` say different things: the return value tells whether `sid` has a
// row in the state table, while `accepted` carries the verdict of that state's action on entering
// or leaving.
bool cipRpcVC::DoHandleState(int sid, int actionId, bool& accepted) {
    cipRpcCommTrace("DoHandleState SID = " + toText(sid) + " ActionID = " + toText(actionId));
    if (sid == 0) {
        _btkAbort("cipRpcVC::DoHandleState():\n\tInvalid state ID is detected", kSourcePath, 33);
        cipRpcCommTrace("Error in DoHandleState() Invalid state ID is detected");
        return false;
    }
    const StateEntry* row = nullptr;
    for (const auto& s : kStateTable)
        if (s.sid == sid)
            row = &s;
    if (row == nullptr) {
        accepted = false;
        return false;
    }
    // On entry the tables are switched before the action runs, so the action already sees the new
    // state as current.
    if (actionId == kEnter) {
        cipRpcCommTrace("Enter state " + toText(sid));
        mCurrentState = row;
        mMessageMap = row->messages;
        mMessageCount = row->messageCount;
        mTransitionMap = row->transitions;
        mTransitionCount = row->transitionCount;
    }
    // A state without an action accepts both entering and leaving.
    accepted = row->action ? (this->*(row->action))(actionId) : true;
    // On leaving, the order is reversed: the action is asked first, and the tables are dropped
    // only if it agrees. A refused leave therefore keeps the state and goes on handling its
    // messages.
    if (actionId == kLeave && accepted) {
        cipRpcCommTrace("Leave state " + toText(sid));
        mCurrentState = nullptr;
        mMessageMap = nullptr;
        mMessageCount = 0;
        mTransitionMap = nullptr;
        mTransitionCount = 0;
    }
    return true;
}

bool cipRpcVC::DoHandleMessage(const vcCommMessageHandle& message,
                               const vcCommIdentityHandle& sender, int senderEntity) {
    const int id = messageId(message);
    for (int i = 0; i < mMessageCount; ++i) {
        if (mMessageMap[i].mid == id) {
            // A row with a null handler still counts as handled: the message is swallowed here and
            // not passed to the base class.
            if (mMessageMap[i].handler)
                (this->*(mMessageMap[i].handler))(message, sender, senderEntity);
            // Return at once, because the handler may have changed the state, and that replaces
            // `mMessageMap` and `mMessageCount` under this loop.
            return true;
        }
    }
    // The class-wide map of messages handled in every state is empty.
    return vcStateMachine::DoHandleMessage(message, sender, senderEntity);
}

// Looks for a row that lets the arrival of this message alone change the state. Status 1 marks a
// transition begun by DoBeginTransition and still waiting for its reply; it is dropped first, so a
// late reply cannot complete it over the new state.
bool cipRpcVC::DoMessageTransition(const vcCommMessageHandle& message) {
    const int id = messageId(message);
    for (int i = 0; i < mTransitionCount; ++i) {
        const TransitionEntry& row = mTransitionMap[i];
        if (row.tid == TransitionKind::ByMessage && row.mid == id) {
            if (GetTransitionStatus() == 1)
                DoCancelTransition();
            ChangeState(GetState(), row.sid);
            return true;
        }
    }
    return false;
}

// Changes state immediately if the current state has a Direct row to `sid`. While disconnected,
// asking for CIPRPCVC_STATE_CONNECTED matches and answers true; asking for
// CIPRPCVC_STATE_DISCONNECTED finds no row and answers false, because no state has a row to
// itself.
bool cipRpcVC::DoCompleteTransition(int sid) {
    cipRpcCommTrace("DoCompleteTransition");
    cipRpcCommTrace("SID " + toText(sid));
    bool result = false;
    if (mTransitionMap != nullptr) {
        for (int i = 0; i < mTransitionCount; ++i) {
            const TransitionEntry& row = mTransitionMap[i];
            cipRpcCommTrace("__transitionMap[i].TID " + toText(static_cast<int>(row.tid)));
            cipRpcCommTrace("__transitionMap[i].SID " + toText(row.sid));
            if (row.tid == TransitionKind::Direct && row.sid == sid) {
                if (GetTransitionStatus() == 1)
                    DoCancelTransition();
                // ChangeState can replace `mTransitionMap`, so the loop must not go on to another
                // row after it; the break below sees to that.
                ChangeState(GetState(), sid);
                result = true;
                break;
            }
        }
    }
    cipRpcCommTrace(std::string("DoCompleteTransition Result = ") + (result ? "1" : "0"));
    return result;
}

// Parks a transition that needs a reply. The state does not change here: the target, the row and
// `mid` are recorded, and DoEndTransition finishes the job when a message arrives whose field 2
// equals `mid`.
bool cipRpcVC::DoBeginTransition(int sid, int mid) {
    cipRpcCommTrace("DoBeginTransition");
    cipRpcCommTrace("SID " + toText(sid));
    cipRpcCommTrace("MID " + toText(mid));
    if (mTransitionMap == nullptr) {
        cipRpcCommTrace("ANCESTOR::DoBeginTransition");
        return false;
    }
    bool result = false;
    for (int i = 0; i < mTransitionCount; ++i) {
        const TransitionEntry& row = mTransitionMap[i];
        cipRpcCommTrace("__transitionMap[i].TID " + toText(static_cast<int>(row.tid)));
        cipRpcCommTrace("__transitionMap[i].SID " + toText(row.sid));
        if (row.tid == TransitionKind::ByReply && row.sid == sid) {
            if (GetTransitionStatus() == 1)
                DoCancelTransition();
            mTransitionStatus = 1;
            mTransitionTarget = sid;
            mTransitionOSID = mid;
            // Points into a static table, so it stays valid even if the current state's tables are
            // replaced before the reply arrives.
            mPendingTransition = &row;
            result = true;
            break;
        }
    }
    cipRpcCommTrace(std::string("DoBeginTransition Result = ") + (result ? "1" : "0"));
    return result;
}

// Does nothing when no transition is parked. The answer is false in both cases, so it does not
// tell whether something was cancelled; the callers here ignore it.
bool cipRpcVC::DoCancelTransition() {
    if (mPendingTransition != nullptr) {
        resetTransition();
        mPendingTransition = nullptr;
    }
    return false;
}

bool cipRpcVC::DoEndTransition(const vcCommMessageHandle& message) {
    cipRpcCommTrace("DoEndTransition");
    cipRpcCommTrace("GetTransitionStatus " + toText(GetTransitionStatus()));
    cipRpcCommTrace("GetTransitionOSID " + toText(GetTransitionOSID()));
    // A message that does not answer the parked transition is not an error: it gets true and
    // changes nothing. False is kept for a missing row and for an unknown verdict.
    if (message.isNull() || GetTransitionStatus() != 1 ||
        message->GetNumber(2) != GetTransitionOSID())
        return true;
    cipRpcCommTrace("INPROGRESS");
    if (mPendingTransition == nullptr)
        return false;
    // Taken as a copy, so the target state and callbacks stay at hand even if a callback clears
    // `mPendingTransition`.
    const TransitionEntry row = *mPendingTransition;
    const int id = messageId(message);
    // The classifier maps the reply to -3 (failed), -2 (still going on) or -1 (done). Without one
    // the message id itself is the verdict, so a reply with any other id ends in the default
    // branch.
    const int verdict = row.classifier ? (this->*(row.classifier))(id) : id;
    switch (verdict) {
        case -3:
            if (row.failure)
                (this->*(row.failure))();
            resetTransition();
            mPendingTransition = nullptr;
            return true;
        // Progress leaves the transition parked, so further replies with the same number are still
        // taken.
        case -2:
            if (row.progress)
                (this->*(row.progress))();
            return true;
        case -1:
            // The success callback runs while the old state is still current; the change to
            // `row.sid` comes after it.
            if (row.success)
                (this->*(row.success))();
            resetTransition();
            ChangeState(GetState(), row.sid);
            mPendingTransition = nullptr;
            return true;
        default:
            _btkAbort("cipRpcVC::DoEndTransition():\n\tUnknown reply message is detected",
                      kSourcePath, 33);
            cipRpcCommTrace("Error in DoEndTransition() Unknown reply message detected");
            return false;
    }
}

// Traces only and accepts both directions, so DoHandleState never meets a refusal from this state.
// Any action other than kEnter is traced as leaving.
bool cipRpcVC::onProcessDisConnectedFromVConf(int actionId) {
    cipRpcCommTrace(actionId == kEnter ? "+ Entering CIPRPCVC_STATE_DISCONNECTED"
                                       : "- Leaving CIPRPCVC_STATE_DISCONNECTED");
    return true;
}

bool cipRpcVC::onProcessConnectedToVConf(int actionId) {
    cipRpcCommTrace(actionId == kEnter ? "+ Entering CIPRPCVC_STATE_CONNECTED"
                                       : "- Leaving CIPRPCVC_STATE_CONNECTED");
    return true;
}

// ===========================================================================
// Connection life cycle
// ===========================================================================

void cipRpcVC::initComm(int port) {
    static const char op[] = "initComm";
    if (mIsAlive) {
        // The system's own text: kept verbatim.
        log(op, "(dubious) Error - mIsAlive is true, while it should be false");
        // Goes on as a restart instead of failing: the old stack is torn down completely before a
        // new queue is made.
        shutdown();
    }

    // A step that fails leaves the pieces made so far to their owners here,
    // which stop and free them (the dispatcher before the queue).
    auto queue = std::make_unique<vconfCommLANQueue>();
    queue->SetMaxFrameSize(mMaxFrame);
    if (!queue->Start()) {
        log(op, "Error - Failed to start vconfCommLANQueue.");
        throwXRpc("Failed to start vconfCommLANQueue.");
    }

    btkString url;
    if (port == -1) {
        url = mName;
    } else {
        if (port > 0)
            url = "lan://localhost:" + toText(port);
        if (queue->CreateAcceptor(url) == -1) {
            queue->Stop(vcCommQueue::StopMode::CloseAll);
            log(op, "Error - Failed to create acceptor.");
            throwXRpc("Failed to create acceptor.");
        }
    }

    // Made after the acceptor step because it takes the URL settled there, and before the
    // dispatcher, which is started with it. getMyPort later reads the port back from this URL.
    mIdentity = new vcCommIdentity(mName.c_str(), mName.c_str(), url.c_str(), "");

    auto dispatcher = std::make_unique<vconfCommDispatcher>();
    if (!dispatcher->Start(mIdentity, queue.get())) {
        queue->Stop(vcCommQueue::StopMode::CloseAll);
        // The system's own text, double blank included: kept verbatim.
        log(op, "Error - Failed  to start dispatcher.");
        throwXRpc("Failed to start dispatcher.");
    }

    auto controller = std::make_unique<vconfEntityController>();
    controller->RegisterEntity(ENTITY_NUMBER, this);
    controller->SetQueue(queue.get());
    controller->SetDispatcher(dispatcher.get());
    dispatcher->SetConnectionTimeout(btkTimeval(10, 0));
    // The members take over only after the steps that can raise an error here have passed, so a
    // failed start leaves `mDispatcher` null and connectToPort reports the endpoint as not
    // started. Moving the owners does not move the objects, so the raw pointers given to the
    // controller stay good.
    mQueue = std::move(queue);
    mDispatcher = std::move(dispatcher);
    mStackController = std::move(controller);

    // A machine left without a state by an earlier shutdown handles no comm
    // event; re-enter the disconnected state so the new stack is usable.
    if (GetState() == 0)
        Activate(CIPRPCVC_STATE_DISCONNECTED);

    // Set last: an error raised earlier leaves it false, and a later shutdown then returns without
    // touching a half-made stack.
    mIsAlive = true;
    log(op,
        "Succeeded: id " + std::string(mIdentity->GetURL()) + " entity " + toText(ENTITY_NUMBER));
}

// Starts an attempt to a peer on this machine and returns without its outcome. That arrives later
// as message -12 or -11 while the controller is polled; waitForConnection does the polling and
// turns a failure into an exception. A null `peerName` counts as an empty name.
void cipRpcVC::connectToPort(int port, const char* peerName) {
    static const char op[] = "connectToPort";
    const std::string name = peerName ? peerName : "";
    if (mDispatcher == nullptr)
        throwXRpc("Failed to connect to peer: the endpoint is not started.");
    const std::string url = "lan://localhost:" + toText(port);
    vcCommIdentityHandle peer(new vcCommIdentity(name.c_str(), name.c_str(), url.c_str(), ""));
    log(op, "Trying to connect to peer " + name + " on port " + toText(port) + "...");
    const bool started = mDispatcher->Connect(peer);
    // Connect answering false is an error only if the dispatcher also reports state 0 for this
    // peer. Otherwise the call returns normally and `mStatus` keeps its value.
    if (!started && mDispatcher->GetConnectionState(peer) == 0) {
        log(op, "Error - Failed to connect.");
        std::string text = "Failed to connect to peer " + name + " on port " + toText(port);
        throwXRpc(text.c_str());
    }
    // A new attempt is under way: the outcome of an earlier one (failed or
    // lost) must not answer a wait for this one.
    if (started && (mStatus == kStatusFailed || mStatus == kStatusLost))
        mStatus = kStatusNone;
}

int cipRpcVC::getMyPort() {
    const std::string url = mIdentity.isNull() ? std::string() : std::string(mIdentity->GetURL());
    std::string scheme, host, path;
    int port = -1;
    if (!btkParseURI(url, scheme, host, port, path)) {
        log("getMyPort", "Error - bad URI: " + url);
        throwXRpc(("bad URI: " + url).c_str());
    }
    return port;
}

void cipRpcVC::waitForConnection() {
    static const char op[] = "waitForConnection";
    // A failed attempt (2) ends the wait like a lost connection: nothing
    // would ever change the status otherwise.
    while (mStatus != kStatusConnected && mStatus != kStatusLost && mStatus != kStatusFailed) {
        // Without a controller pollController returns at once, and the loop would spin forever on
        // a status nobody can change.
        if (mController == nullptr)
            throwXRpc("Connection with peer lost.");
        log(op, "Waiting for connection, state=" + toText(mStatus));
        // The connection handlers run inside this call and set `mStatus`. One round lasts at most
        // 10 * 1000000 microseconds, that is 10 seconds, and then the loop tries again; there is
        // no overall time limit.
        pollController(10 * 1000000LL, true);
    }
    // The status is left as it is, so another wait raises the same error at once until
    // connectToPort starts a new attempt.
    if (mStatus == kStatusLost) {
        log(op, "Connection with peer lost.");
        throwXRpc("Connection with peer lost.");
    }
    if (mStatus == kStatusFailed) {
        log(op, mFailureText);
        throwXRpc(mFailureText.c_str());
    }
    log(op, "...Done waiting for connection.");
}

// Safe to repeat: a second call returns after the log line. The order matters: both workers are
// stopped first, then the machine gives up its state, and only then are the objects freed.
void cipRpcVC::shutdown() {
    log("shutdown", "Shutdown RPC.");
    if (!mIsAlive)
        return;
    if (mDispatcher)
        mDispatcher->Stop();
    if (mQueue)
        mQueue->Stop(vcCommQueue::StopMode::CloseAll);
    // Leaves the machine without a state; initComm activates it again when the endpoint is
    // restarted.
    Deactivate();
    // From here on pollController returns at once and waitForConnection raises instead of polling
    // a controller about to be freed.
    SetController(nullptr);
    // The dispatcher reaches the queue to the last: it goes first.
    mDispatcher.reset();
    mQueue.reset();
    {
        std::lock_guard<std::mutex> kept(mKeptMutex);
        // Swapping with an empty vector gives the memory back; clear() would keep the vector's
        // capacity.
        std::vector<std::string>().swap(mKeptTexts);
    }
    mStackController.reset();
    mPeerIdentity.reset();
    mPeerEntity = -2;
    mIsAlive = false;
    // A stale "connected" would let the next request go out to nobody.
    mStatus = kStatusNone;
}

void cipRpcVC::pollController(int64_t microseconds, bool once) {
    if (mController == nullptr)
        return;
    mController->Poll(btkTimeval::FromMicroseconds(microseconds), nullptr, once);
}

// ===========================================================================
// Connection events
// ===========================================================================

void cipRpcVC::onConnected(const vcCommMessageHandle& message, const vcCommIdentityHandle& sender,
                           int senderEntity, const char* what) {
    // Both events carry the peer's identity in their payload.
    vcCommDispatcher::vcMsgCommOk event(*message.get());
    mPeerIdentity = event.mIdentity;
    // The peer's entity is taken to have the same number as this one; `senderEntity` is used for
    // the log line only.
    mPeerEntity = ENTITY_NUMBER;
    const std::string peerUrl = mPeerIdentity.isNull() ? "" : mPeerIdentity->GetURL();
    const std::string senderUrl = sender.isNull() ? "" : sender->GetURL();
    // The first letter of `what` tells the two callers apart: "Connected to " or "Accepted
    // connection from ". Rewording either text can change the operation name in the log.
    const char* op = what[0] == 'C' ? "onConnectionEstablished" : "onConnectionAccepted";
    log(op,
        std::string(what) + peerUrl + ", from args: " + senderUrl + ", " + toText(senderEntity));
    log(op, "Change State --->CIPRPCVC_STATE_CONNECTED");
    // The state changes before the status, so a wait that sees kStatusConnected ends with the
    // connected state's request and response rows already requested.
    MakeTransition(CIPRPCVC_STATE_CONNECTED, 0);
    mStatus = kStatusConnected;
}

void cipRpcVC::onConnectionEstablished(const vcCommMessageHandle& message,
                                       const vcCommIdentityHandle& sender, int senderEntity) {
    onConnected(message, sender, senderEntity, "Connected to ");
}

void cipRpcVC::onConnectionAccepted(const vcCommMessageHandle& message,
                                    const vcCommIdentityHandle& sender, int senderEntity) {
    onConnected(message, sender, senderEntity, "Accepted connection from ");
}

void cipRpcVC::onConnectionFailed(const vcCommMessageHandle& message, const vcCommIdentityHandle&,
                                  int) {
    vcCommDispatcher::vcMsgCommFailed event(*message.get());
    vcCommIdentityHandle peer = event.mIdentity;
    const std::string name = peer.isNull() ? "" : peer->GetId(1);
    const std::string url = peer.isNull() ? "" : peer->GetURL();
    const auto colon = url.rfind(':');
    const std::string portText = colon == std::string::npos ? url : url.substr(colon + 1);
    log("onConnectionFailed", "Failed to connect to peer " + name + " on port " + portText + ".");
    // The failure message has a row only in the disconnected table, so normally there is nothing
    // to change, and that state has no transition to itself.
    if (GetState() != CIPRPCVC_STATE_DISCONNECTED)
        MakeTransition(CIPRPCVC_STATE_DISCONNECTED, 0);
    // Status and text are stored before raising, so waitForConnection can still report the same
    // failure if the exception is caught on its way through the polling.
    mStatus = kStatusFailed;
    mFailureText = "Failed to connect to peer " + name + " on port " + portText;
    throwXRpc(mFailureText.c_str());
}

// False when either side is null, so before a first connection nobody counts as the peer.
bool cipRpcVC::isPeer(const vcCommIdentityHandle& identity) const {
    return !mPeerIdentity.isNull() && !identity.isNull() &&
           CompareIdentities(identity, mPeerIdentity) == 0;
}

void cipRpcVC::onConnectionWithPeerLost(const vcCommMessageHandle& message,
                                        const vcCommIdentityHandle&, int) {
    static const char op[] = "onConnectionWithPeerLost";
    // Another identified connection ending leaves the peer's in place.
    if (!mPeerIdentity.isNull()) {
        vcCommDispatcher::vcMsgCommLost event(*message.get());
        // A loss event without an identity cannot be told apart from the peer's own loss and is
        // treated as one.
        if (!event.mIdentity.isNull() && !isPeer(event.mIdentity)) {
            log(op, "Lost a connection that is not the peer's.");
            return;
        }
    }
    if (mPeerIdentity.isNull()) {
        // A library inside the host never ends the host's process: report.
        const char text[] =
            "Connection was not properly initialized, probably startup was cancelled in the middle "
            "of handshake.";
        log(op, text);
        MakeTransition(CIPRPCVC_STATE_DISCONNECTED, 0);
        mStatus = kStatusLost;
        // Raises, unlike the ordinary loss below, which returns normally and leaves `mStatus` to
        // tell a waiting caller.
        throwXRpc(text);
    }
    log(op, "Lost connection with peer.");
    log(op, "Change State --->CIPRPCVC_STATE_DISCONNECTED");
    MakeTransition(CIPRPCVC_STATE_DISCONNECTED, 0);
    mStatus = kStatusLost;
    // The connection's buffers went with it; the kept texts go too, so a
    // host that keeps the adapter after its NX quit holds none of them.
    std::lock_guard<std::mutex> kept(mKeptMutex);
    std::vector<std::string>().swap(mKeptTexts);
}
