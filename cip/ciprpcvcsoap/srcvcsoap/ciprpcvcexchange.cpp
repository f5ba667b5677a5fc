// Request and response exchange over a connected endpoint: messages 901 and
// 902, the request wait with its nesting, the idle pump and the handlers.
//
// Waits: each round is one controller poll of at most 50 ms that returns as
// soon as one message is delivered; the dispatcher wakes the poll the moment
// its thread queues a message, so a response is taken when it arrives, never
// at the end of a round. Nesting: a request of the peer is served inside the
// round that delivered it, and that service may wait for a request of its
// own; the wait lock keeps the outer wait's mutex held meanwhile.

#include "ciprpcvcsoap/ciprpcvc.h"

#include "ciprpctypes/ciprpctypes_i.h"
#include "ciprpcvc_internal.h"
#include "vccomm/vccommlanqueue.h"
#include "vccomm/vconfcommdispatch.h"

#include <mutex>
#include <optional>

namespace {

// Guards the request-wait depth and the idle pump. Recursive: a request
// served inside the idle pump may itself wait for a response.
std::recursive_mutex sPumpGuard;
// Number of request waits in progress in the process (the "request waiting"
// flag of the idle pump). A depth, so that a nested wait that ends does not
// let the idle pump run while an outer wait is still in progress.
int sRequestWaitDepth = 0;
// Guards every change of a wait stack.
std::mutex sWaitStackGuard;

constexpr int64_t kWaitRoundUs = 50000;
constexpr int64_t kIdlePumpUs = 1000;

}  // namespace

// ===========================================================================
// Message records
// ===========================================================================

// The body of an outgoing request or response is made only if asked for:
// the text travels from the payload straight into the connection's buffer.
cipRpcVCMsgRequest::cipRpcVCMsgRequest(const char* request) : vcCommEvent(ID) {
    mPayload.AddStringField("Request", &mRequest);
    mRequest = request ? request : "";
    deferBody();
}

cipRpcVCMsgRequest::cipRpcVCMsgRequest(std::string&& request)
    : vcCommEvent(ID), mRequest(std::move(request)) {
    mPayload.AddStringField("Request", &mRequest);
    deferBody();
}

cipRpcVCMsgRequest::cipRpcVCMsgRequest(vcCommMessageInterface& received) : vcCommEvent(received) {
    mPayload.AddStringField("Request", &mRequest);
    readPayload();
}

cipRpcVCMsgRequest::cipRpcVCMsgRequest(vcCommMessageInterface& received, std::string& storage)
    : vcCommEvent(received) {
    mPayload.AddStringField("Request", &mRequest);
    readPayloadReusing(mRequest, storage);
}

cipRpcVCMsgResponse::cipRpcVCMsgResponse(const char* response) : vcCommEvent(ID) {
    mPayload.AddStringField("Response", &mResponse);
    mResponse = response ? response : "";
    deferBody();
}

cipRpcVCMsgResponse::cipRpcVCMsgResponse(std::string&& response)
    : vcCommEvent(ID), mResponse(std::move(response)) {
    mPayload.AddStringField("Response", &mResponse);
    deferBody();
}

cipRpcVCMsgResponse::cipRpcVCMsgResponse(vcCommMessageInterface& received) : vcCommEvent(received) {
    mPayload.AddStringField("Response", &mResponse);
    readPayload();
}

cipRpcVCMsgResponse::cipRpcVCMsgResponse(vcCommMessageInterface& received, std::string& storage)
    : vcCommEvent(received) {
    mPayload.AddStringField("Response", &mResponse);
    readPayloadReusing(mResponse, storage);
}

// ===========================================================================
// Wait lock
// ===========================================================================

cipRpcVCWaitLock::cipRpcVCWaitLock(std::vector<thrMutex*>& stack) : mStack(stack) {
    std::lock_guard<std::mutex> guard(sWaitStackGuard);
    if (!mStack.empty())
        mStack.back()->Lock();
    if (mStack.size() == mStack.capacity())
        mStack.reserve(mStack.empty() ? 64 : 2 * mStack.capacity());
    mStack.push_back(&mMutex);
}

cipRpcVCWaitLock::~cipRpcVCWaitLock() {
    std::lock_guard<std::mutex> guard(sWaitStackGuard);
    mStack.pop_back();
    if (!mStack.empty())
        mStack.back()->Unlock();
}

// ===========================================================================
// Sending
// ===========================================================================

bool cipRpcVC::sendToPeer(vcCommMessageInterface* message, const char* what, std::string* tooLong,
                          bool* peerGone) {
    vcCommMessageHandle handle(message);
    // A send the dispatcher refuses (peer gone, value it cannot carry, a
    // frame past the connection's limit) would leave the caller waiting for
    // ever: raise it here instead. Nothing of it was sent.
    vconfFrameRefusal refusal;
    if (SendMessage(mPeerIdentity, mPeerEntity, handle))
        return true;
    // The peer's connection went before the endpoint heard of its loss (NX
    // ended while a large request was written): the caller that asks is
    // told, and fails the call as on a lost connection.
    if (!refusal.refused() && peerGone != nullptr && mDispatcher != nullptr &&
        mDispatcher->GetConnectionState(mPeerIdentity) != vcCommDispatcher::kConnected) {
        log("sendToPeer", std::string("Error - the peer is gone, the ") + what + " not sent.");
        *peerGone = true;
        return false;
    }
    std::string text = std::string("Failed to send ") + what;
    if (refusal.refused())
        text += ": its frame of " + std::to_string(refusal.frame()) +
                " bytes is past the frame limit of " + std::to_string(refusal.limit()) + " bytes";
    text += ".";
    if (refusal.refused() && tooLong != nullptr) {
        *tooLong = std::move(text);
        return false;
    }
    // The log has the text just written: say there why it went no further.
    log("sendToPeer", "Error - " + text);
    throwXRpc(text.c_str());
}

bool cipRpcVC::sendRequestString(btkMemStream* request) {
    static const char op[] = "sendRequestString";
    cipSoapTrace("Begin request conversion to string");
    std::string text = cipTakeStreamText(request);
    cipSoapTrace("End request conversion to string");
    log(op, "Sending request to entity " + std::to_string(mPeerEntity));
    log(op, text);
    auto* message = new cipRpcVCMsgRequest(std::move(text));
    vcCommMessageHandle keep(message);
    cipSoapTrace("Begin sending string request message");
    waitForConnection();
    bool peerGone = false;
    {
        // A large request's buffer is lent to the connection for its
        // response, most likely as large, which is then received into pages
        // already mapped. The connection takes it as the request is written
        // and receives into it once its last byte is sent: lent after the
        // send returned, a response read meanwhile would miss it.
        std::optional<vconfGiveOnceSent> give;
        if (message->GetRequest().size() >= btkSocketStream::kLargeInput)
            give.emplace(message, message->RequestText());
        sendToPeer(message, "request", nullptr, &peerGone);
        if (give && give->given()) {
            cipSoapTrace("End sending string request message");
            cipSoapTrace("** Send RPC request **");
            return true;
        }
    }
    // Sent: the socket holds its own copy. The buffer is kept for the next
    // text unless somebody else still holds the message.
    if (message->GetRefCount() == 1) {
        std::string sent = message->TakeRequest();
        if (sent.size() >= btkSocketStream::kLargeInput)
            giveReceiveBuffer(std::move(sent));
        else
            keepTextBuffer(std::move(sent));
    }
    if (peerGone)
        return false;
    cipSoapTrace("End sending string request message");
    cipSoapTrace("** Send RPC request **");
    return true;
}

std::string cipRpcVC::takeTextBuffer() {
    std::string text;
    std::lock_guard<std::mutex> kept(mKeptMutex);
    if (!mKeptTexts.empty()) {
        text.swap(mKeptTexts.back());
        mKeptTexts.pop_back();
    }
    return text;
}

void cipRpcVC::keepTextBuffer(std::string&& text) {
    // A string without memory of its own (none, or its inline room) has
    // nothing to keep; past the limit the memory goes back.
    if (text.capacity() <= std::string().capacity() || text.capacity() > kKeptTextBytes)
        return;
    text.clear();
    std::lock_guard<std::mutex> kept(mKeptMutex);
    std::size_t bytes = text.capacity();
    for (const std::string& k : mKeptTexts)
        bytes += k.capacity();
    if (mKeptTexts.size() < kKeptTextBuffers && bytes <= kKeptTextTotal)
        mKeptTexts.push_back(std::move(text));
}

void cipRpcVC::giveReceiveBuffer(std::string&& text) {
    if (text.capacity() >= btkSocketStream::kLargeInput && mQueue != nullptr &&
        mQueue->GiveInputBuffer(text))
        return;  // the connection's small one is let go
    keepTextBuffer(std::move(text));
}

bool cipRpcVC::roomForText(std::string& text, std::size_t bytes) {
    std::string room;
    {
        std::lock_guard<std::mutex> kept(mKeptMutex);
        auto best = mKeptTexts.end();
        for (auto it = mKeptTexts.begin(); it != mKeptTexts.end(); ++it)
            if (it->capacity() >= bytes &&
                (best == mKeptTexts.end() || it->capacity() < best->capacity()))
                best = it;
        if (best != mKeptTexts.end()) {
            room.swap(*best);
            mKeptTexts.erase(best);
        }
    }
    if (room.capacity() < bytes && (mQueue == nullptr || !mQueue->TakeInputBuffer(room, bytes)))
        return false;
    room.assign(text);  // within its room: no new memory
    text.swap(room);
    keepTextBuffer(std::move(room));
    return true;
}

std::size_t cipRpcVC::keptTextCapacity() {
    std::lock_guard<std::mutex> kept(mKeptMutex);
    std::size_t bytes = 0;
    for (const std::string& text : mKeptTexts)
        bytes += text.capacity();
    return bytes;
}

std::size_t cipRpcVC::keptBytes() {
    return keptTextCapacity() + (mQueue != nullptr ? mQueue->GetBufferCapacity() : 0);
}

void cipRpcVC::sendResponseString(const char* response) {
    sendResponseString(std::string(response ? response : ""));
}

void cipRpcVC::sendResponseString(std::string&& response) {
    std::string refusal;
    if (!sendResponseWithin(std::move(response), refusal))
        throwXRpc(refusal.c_str());
}

bool cipRpcVC::sendResponseWithin(std::string&& response, std::string& refusal) {
    static const char op[] = "sendResponseString";
    log(op, "Sending response to entity " + std::to_string(mPeerEntity));
    log(op, response);
    auto* message = new cipRpcVCMsgResponse(std::move(response));
    vcCommMessageHandle keep(message);
    cipSoapTrace("Begin sending string response message");
    waitForConnection();
    if (!sendToPeer(message, "response", &refusal))
        return false;
    if (message->GetRefCount() == 1)
        keepTextBuffer(message->TakeResponse());
    cipSoapTrace("End sending string response message");
    cipSoapTrace("** Send RPC response **");
    return true;
}

// ===========================================================================
// Waiting
// ===========================================================================

int cipRpcVC::GetRequestWaitDepth() {
    std::lock_guard<std::recursive_mutex> guard(sPumpGuard);
    return sRequestWaitDepth;
}

std::unique_ptr<btkMemStream> cipRpcVC::sendRequestAndWait(btkMemStream* request) {
    mResponse.reset();

    cipRpcVCWaitLock waitLock(mWaitMutexes);
    if (!sendRequestString(request))
        return nullptr;  // the peer was gone: as a connection lost first

    struct DepthScope {
        DepthScope() {
            std::lock_guard<std::recursive_mutex> guard(sPumpGuard);
            ++sRequestWaitDepth;
        }
        ~DepthScope() {
            std::lock_guard<std::recursive_mutex> guard(sPumpGuard);
            --sRequestWaitDepth;
        }
    } depth;

    while (mResponse == nullptr && mStatus != kStatusLost && mStatus != kStatusFailed) {
        thrMutexLock round(waitLock.mutex());
        pollController(kWaitRoundUs, true);
    }
    return std::move(mResponse);
}

void cipRpcVC::pollOnce() {
    std::lock_guard<std::recursive_mutex> guard(sPumpGuard);
    if (sRequestWaitDepth > 0)
        return;
    pollController(kIdlePumpUs, false);
}

// ===========================================================================
// Incoming requests and responses
// ===========================================================================

void cipRpcVC::onMsgRequest(const vcCommMessageHandle& message, const vcCommIdentityHandle& sender,
                            int) {
    static const char op[] = "onMsgRequest";
    // The response goes to the peer: serving anybody else would hand the
    // peer an answer it never asked for.
    if (!isPeer(sender)) {
        log(op, "Request from an identity that is not the peer, ignored.");
        return;
    }
    cipSoapTrace("** Receive RPC request **");
    // The system's own text ("Recieved" included): kept verbatim.
    log(op, "Recieved request from entity " + std::to_string(mPeerEntity));
    cipSoapTrace("Begin receiving string request message");
    std::string storage = takeTextBuffer();
    cipRpcVCMsgRequest request(*message.get(), storage);
    keepTextBuffer(std::move(storage));  // back unless the text was read into it
    btkZString text(request.TakeRequest());
    log(op, text);
    cipSoapTrace("End receiving string request message");

    if (mRequestHandler == nullptr) {
        log(op, "No request handler, ignoring request.");
        return;
    }
    try {
        btkZString response = mRequestHandler->handleRequest(std::move(text));
        std::string refusal;
        if (!sendResponseWithin(std::move(response), refusal)) {
            // Too long for a frame, and none of it sent: the peer is told
            // so (the handler's answer to that) rather than losing the
            // connection. The request was served, so nothing is raised here.
            log(op, refusal);
            sendResponseString(mRequestHandler->refusedResponse(refusal));
        }
    } catch (...) {
        // The requester must not wait for ever: answer, then pass the
        // failure on to the pumping caller.
        xtry<xthrowable>([this] { sendResponseString("Internal Error"); }, [](xthrowable*) {});
        throw;
    }
}

void cipRpcVC::onMsgResponse(const vcCommMessageHandle& message, const vcCommIdentityHandle& sender,
                             int) {
    static const char op[] = "onMsgResponse";
    if (!isPeer(sender)) {
        log(op, "Response from an identity that is not the peer, ignored.");
        return;
    }
    cipSoapTrace("** Receive RPC response **");
    // The system's own text ("Recieved" included): kept verbatim.
    log(op, "Recieved response from entity " + std::to_string(mPeerEntity));
    cipSoapTrace("Begin receiving string response message");
    // A large response takes the buffer it was received into; a smaller one
    // is read into a kept buffer (the request's, sent meanwhile), whose pages
    // are mapped already where a new string would fault the whole text in.
    std::string storage = takeTextBuffer();
    cipRpcVCMsgResponse response(*message.get(), storage);
    keepTextBuffer(std::move(storage));  // back unless the text was read into it
    cipSoapTrace("End receiving string response message");
    log(op, response.GetResponse());
    cipSoapTrace("Begin response conversion from string");
    mResponse = cipNewStreamWithText(response.TakeResponse());
    cipSoapTrace("End response conversion from string");
}
