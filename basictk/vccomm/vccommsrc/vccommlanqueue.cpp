// The comm queue over local TCP sockets.
//
// Divisions, in order: vconfNBStreamSocket (a connect in progress);
// vconfCommLANQueue (construction, the transport primitives, the hooks of
// the thread's wait).

#include "vccomm/vccommlanqueue.h"

#include "vccommqueueslots.h"

#include "vccomm/vccommrectypes.h"

#include "btk/uri.h"
#include "winshim/winsock.h"

#include <algorithm>
#include <cerrno>

// ---------------------------------------------------------------------------
// vconfGiveOnceSent
// ---------------------------------------------------------------------------

namespace {

thread_local vconfGiveOnceSent* tGiveOnceSent = nullptr;

}  // namespace

vconfGiveOnceSent::vconfGiveOnceSent(const vcCommMessageInterface* message, std::string& text)
    : mOuter(tGiveOnceSent), mMessage(message), mText(text) {
    tGiveOnceSent = this;
}

vconfGiveOnceSent::~vconfGiveOnceSent() { tGiveOnceSent = mOuter; }

vconfGiveOnceSent* vconfGiveOnceSent::currentFor(const vcCommMessageInterface* message) {
    vconfGiveOnceSent* scope = tGiveOnceSent;
    return scope != nullptr && message != nullptr && scope->mMessage == message && !scope->mGiven
               ? scope
               : nullptr;
}

// ---------------------------------------------------------------------------
// vconfFrameRefusal
// ---------------------------------------------------------------------------

namespace {

thread_local vconfFrameRefusal* tFrameRefusal = nullptr;

}  // namespace

vconfFrameRefusal::vconfFrameRefusal() : mOuter(tFrameRefusal) { tFrameRefusal = this; }

vconfFrameRefusal::~vconfFrameRefusal() { tFrameRefusal = mOuter; }

void vconfFrameRefusal::note(std::size_t frame, std::size_t limit) {
    if (vconfFrameRefusal* scope = tFrameRefusal) {
        scope->mFrame = frame;
        scope->mLimit = limit;
    }
}

// ---------------------------------------------------------------------------
// vconfNBStreamSocket
// ---------------------------------------------------------------------------

vconfCommLANQueue::vconfNBStreamSocket::vconfNBStreamSocket()
    : mDeadline(btkTime::GetTickCount()) {}

vconfCommLANQueue::vconfNBStreamSocket::~vconfNBStreamSocket() = default;

bool vconfCommLANQueue::vconfNBStreamSocket::StartConnect(const char* host, int port,
                                                          const btkTimeval& timeout) {
    sockaddr_in addr{};
    if (!InitInternetAddrByName(addr, host, port))
        return false;
    if (!AllocSocket(1))
        return false;
    SetPeerAddress(host, port);
    unsigned long on = 1;
    if (ioctlsocket(GetHandle(), WINSOCK_FIONBIO, &on) != 0) {
        FreeSocket();
        return false;
    }
    mNonBlocking = true;
    mDeadline = btkTime::GetTickCount() + timeout;
    if (DoConnect(addr, 0) || WSAGetLastError() == WSAEWOULDBLOCK)
        return true;
    SetBlocking();
    FreeSocket();
    return false;
}

void vconfCommLANQueue::vconfNBStreamSocket::SetBlocking() {
    unsigned long off = 0;
    if (IsValid())
        ioctlsocket(GetHandle(), WINSOCK_FIONBIO, &off);
    mNonBlocking = false;
}

// ---------------------------------------------------------------------------
// vconfCommLANQueue
// ---------------------------------------------------------------------------

vconfCommLANQueue::~vconfCommLANQueue() {
    Stop(StopMode::CloseAll);
    DeleteAllSlots();  // a queue never started still holds its acceptors
}

int vconfCommLANQueue::DoCreateConnector(const char* url, const btkTimeval& timeout) {
    std::string scheme, host, path;
    int port = -1;
    if (!btkParseURI(url, scheme, host, port, path) || scheme != "lan" || host.empty())
        return -1;
    // The port comes from another process's handshake file: one that a
    // 16-bit port cannot hold would connect somewhere else.
    if (port < 1 || port > 65535)
        return -1;
    for (const auto& c : mConnectors) {
        std::string peerHost;
        int peerPort = -1;
        if (c && c->GetPeerAddress(peerHost, peerPort) && peerHost == host && peerPort == port)
            return -1;
    }
    auto socket = std::make_unique<vconfNBStreamSocket>();
    if (!socket->StartConnect(host.c_str(), port, timeout))
        return -1;
    return storeInSlot(mConnectors, std::move(socket));
}

bool vconfCommLANQueue::DoDeleteConnector(int connector) {
    vconfNBStreamSocket* s = slotOf(mConnectors, connector);
    if (s == nullptr)
        return false;
    s->Close();
    freeSlot(mConnectors, connector);
    return true;
}

int vconfCommLANQueue::DoCreateAcceptor(btkString& url) {
    int port = 0;
    if (!url.empty()) {
        std::string scheme, host, path;
        if (!btkParseURI(url, scheme, host, port, path) || scheme != "lan" ||
            (host != "localhost" && host != "127.0.0.1"))
            return -1;
        if (port == -1)
            port = 0;
        if (port < 0 || port > 65535)
            return -1;
    }
    for (const auto& a : mAcceptors)
        if (a && port != 0 && a->GetPort() == port)
            return -1;
    auto server = std::make_unique<btkServerSocket>();
    if (!server->Init(port, nullptr))  // 127.0.0.1 only
        return -1;
    const int actual = server->GetPort();
    const int slot = storeInSlot(mAcceptors, std::move(server));
    if (url.empty())
        url = btkString::Format("lan://localhost:%d", actual);
    return slot;
}

bool vconfCommLANQueue::DoDeleteAcceptor(int acceptor) {
    if (slotOf(mAcceptors, acceptor) == nullptr)
        return false;
    freeSlot(mAcceptors, acceptor);
    return true;
}

void vconfCommLANQueue::DoSendString(int connection, const btkString& text) {
    if (btkSocketStream* s = slotOf(mConnections, connection))
        *s << text;  // buffered; never blocks
}

bool vconfCommLANQueue::DoSendEnvelope(int connection, vcCommEnvelope& envelope) {
    btkSocketStream* s = slotOf(mConnections, connection);
    const std::size_t start = s == nullptr ? std::string::npos : s->BeginFrame();
    if (start == std::string::npos) {
        // No connection to take it (it went away meanwhile): answered as a
        // send would be, and dropped as a send would drop it.
        btkString text;
        return envelope.ToWireString(text);
    }
    // A large value (a request's or response's text) is sent from the
    // message that holds it, not copied into the buffer: the stream keeps the
    // envelope until the value's last byte is sent.
    vcCommTextPieces pieces;
    if (!envelope.AppendWireText(s->OutputBuffer())) {
        s->CancelFrame(start);
        return false;
    }
    if (!pieces.pieces().empty()) {
        envelope.Attach();
        const std::shared_ptr<const void> owner(&envelope, [](const void* held) {
            const_cast<vcCommEnvelope*>(static_cast<const vcCommEnvelope*>(held))->Release();
        });
        for (const vcCommTextPieces::Piece& piece : pieces.pieces())
            s->AddHeldPiece(piece.at, piece.value.data(), piece.value.size(), owner);
    }
    // A frame past the connection's limit is refused here, on the sender's
    // thread, whole: nothing of it is sent, nothing is lent, and the
    // connection carries on.
    const std::size_t frame = s->FrameSize(start);
    const bool fits = frame <= std::min<std::size_t>(s->GetMaxFrameSize(), 0xFFFFFFFFu);
    // Handed over before the frame can go out: whichever thread sends its
    // last byte lends the buffer in the same hold of the connection, so no
    // reply is read before the lending.
    if (vconfGiveOnceSent* give = vconfGiveOnceSent::currentFor(envelope.GetMessage().get());
        fits && give != nullptr && s->GiveInputBufferOnceSent(give->text()))
        give->setGiven();
    if (!s->EndFrame(start)) {
        vconfFrameRefusal::note(frame, std::min<std::size_t>(s->GetMaxFrameSize(), 0xFFFFFFFFu));
        return false;
    }
    return true;
}

bool vconfCommLANQueue::GiveInputBuffer(std::string& buffer) {
    std::lock_guard<thrMutex> conn(mConnectionMutex);
    for (auto& s : mConnections)
        if (s && s->IsOpen() && s->GiveInputBuffer(buffer))
            return true;
    return false;
}

bool vconfCommLANQueue::TakeInputBuffer(std::string& buffer, std::size_t room) {
    std::lock_guard<thrMutex> conn(mConnectionMutex);
    for (auto& s : mConnections)
        if (s && s->IsOpen() && s->TakeInputBuffer(buffer, room))
            return true;
    return false;
}

std::size_t vconfCommLANQueue::GetBufferCapacity() {
    std::lock_guard<thrMutex> conn(mConnectionMutex);
    std::size_t bytes = 0;
    for (auto& s : mConnections)
        if (s)
            bytes += s->GetBufferCapacity();
    return bytes;
}

bool vconfCommLANQueue::DoCloseConnection(int connection) {
    btkSocketStream* s = slotOf(mConnections, connection);
    if (s == nullptr)
        return false;
    s->Close(kCloseFlushMs);
    freeSlot(mConnections, connection);
    return true;
}

int vconfCommLANQueue::DoConnectorToConnection(int connector) {
    vconfNBStreamSocket* s = slotOf(mConnectors, connector);
    if (s == nullptr)
        return -1;
    auto stream = std::make_unique<btkSocketStream>();
    if (!stream->Attach(*s))
        return -1;
    stream->SetMaxFrameSize(mMaxFrame);
    stream->SetInputKeep(mMaxFrame);   // a large text's buffer, given back, takes the next
    freeSlot(mConnectors, connector);  // the stream owns the socket now
    return storeInSlot(mConnections, std::move(stream));
}

int vconfCommLANQueue::DoAccept(int acceptor) {
    btkServerSocket* server = slotOf(mAcceptors, acceptor);
    if (server == nullptr)
        return -1;
    auto stream = std::make_unique<btkSocketStream>();
    // No waiting: a connection that went away between Wait and Accept must
    // not hold the queue thread.
    if (!server->Accept(*stream, 0))
        return -1;
    stream->SetMaxFrameSize(mMaxFrame);
    stream->SetInputKeep(mMaxFrame);
    return storeInSlot(mConnections, std::move(stream));
}

bool vconfCommLANQueue::IsConnectorReady(int connector) {
    vconfNBStreamSocket* s = slotOf(mConnectors, connector);
    if (s == nullptr || s->HasFailed())
        return false;
    btkFdSet writeSet;
    fds_zero(&writeSet);
    fds_set(s->GetHandle(), &writeSet);
    if (fds_select(nullptr, &writeSet, nullptr, 0) != 1)
        return false;
    // On Linux a refused connect shows as writable too.
    if (s->TakeConnectError() != 0) {
        s->SetFailed();
        return false;
    }
    if (s->IsNonBlocking())
        s->SetBlocking();
    return true;
}

bool vconfCommLANQueue::IsConnectorExpired(int connector) {
    vconfNBStreamSocket* s = slotOf(mConnectors, connector);
    return s != nullptr && (s->HasFailed() || s->GetDeadline() < btkTime::GetTickCount());
}

const char* vconfCommLANQueue::ConnectorFailureText(int connector) {
    vconfNBStreamSocket* s = slotOf(mConnectors, connector);
    if (s != nullptr && s->HasFailed())
        return "Error : connection refused";
    return vconfCommQueue::ConnectorFailureText(connector);
}

bool vconfCommLANQueue::IsConnectionBroken(int connection) {
    btkSocketStream* s = slotOf(mConnections, connection);
    if (s == nullptr)
        return false;
    // With part of a frame in hand its rest may be arriving: look again.
    // With nothing in hand after a read that emptied the socket, asking
    // again would only answer "nothing yet"; an end or an error that comes
    // later wakes the thread's wait like any input.
    return (s->HasBufferedInput() ? s->TryRead() : s->TryReadQuiet()) == 2;
}

void vconfCommLANQueue::BeginReceive() {
    for (auto& s : mConnections)
        if (s)
            s->ExpectInput();
}

bool vconfCommLANQueue::HasInput(int connection) {
    btkSocketStream* s = slotOf(mConnections, connection);
    if (s == nullptr)
        return false;
    const int r = s->TryReadQuiet();
    return r != 1 && r != 2;
}

btkString vconfCommLANQueue::DoRecvString(int connection) {
    btkString text;
    if (btkSocketStream* s = slotOf(mConnections, connection))
        *s >> text;
    return text;
}

vcTCRHandle<vcCommEnvelope> vconfCommLANQueue::DoRecvEnvelope(int connection) {
    btkSocketStream* s = slotOf(mConnections, connection);
    std::string_view frame;
    if (s == nullptr || !s->PeekFrame(frame))
        return vcTCRHandle<vcCommEnvelope>(new vcCommEnvelope("", 0));
    // A large frame's buffer goes on to the message whose body fills it.
    if (const std::size_t length = frame.size(); length >= vcCommTextSource::kMinBytes) {
        std::string buffer;
        std::size_t offset = 0;
        if (s->TakeFrame(buffer, offset))
            return vcTCRHandle<vcCommEnvelope>(
                new vcCommEnvelope(std::move(buffer), offset, length));
    }
    vcTCRHandle<vcCommEnvelope> envelope(new vcCommEnvelope(frame.data(), frame.size()));
    s->DropFrame();
    return envelope;
}

bool vconfCommLANQueue::HasPendingAccept(int acceptor) {
    btkServerSocket* s = slotOf(mAcceptors, acceptor);
    if (s == nullptr)
        return false;
    // Found quiet as the wait ended: a connection that came since keeps the
    // listener readable, so the next wait returns at once for it.
    for (int fd : mQuietDescriptors)
        if (fd == s->GetHandle())
            return false;
    return s->Wait(0);
}

void vconfCommLANQueue::WaitEnded(const std::vector<pollfd>& fds, bool polled) {
    mQuietDescriptors.clear();
    if (!polled)
        return;
    for (const pollfd& p : fds)
        if (p.revents == 0)
            mQuietDescriptors.push_back(p.fd);
}

void vconfCommLANQueue::DrainOutput() {
    for (auto& s : mConnections)
        if (s && s->HasPendingOutput())
            s->Flush();
}

bool vconfCommLANQueue::HasPendingOutput() {
    for (auto& s : mConnections)
        if (s && s->HasPendingOutput())
            return true;
    return false;
}

void vconfCommLANQueue::CollectWaitDescriptors(std::vector<pollfd>& fds) {
    for (auto& s : mConnections)
        if (s && s->IsOpen())
            fds.push_back({s->GetHandle(),
                           static_cast<short>(POLLIN | (s->HasPendingOutput() ? POLLOUT : 0)), 0});
    for (auto& a : mAcceptors)
        if (a && a->IsValid())
            fds.push_back({a->GetHandle(), POLLIN, 0});
    for (auto& c : mConnectors)
        if (c && c->IsValid() && !c->HasFailed())
            fds.push_back({c->GetHandle(), POLLOUT, 0});
}

bool vconfCommLANQueue::NextConnectorDeadline(btkTime& deadline) {
    bool any = false;
    for (auto& c : mConnectors) {
        if (!c)
            continue;
        if (!any || c->GetDeadline() < deadline)
            deadline = c->GetDeadline();
        any = true;
    }
    return any;
}
