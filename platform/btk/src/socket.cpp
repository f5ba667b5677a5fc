// Base-library sockets (btk/socket.h): loopback IPv4 TCP, socket sets over poll and the
// framed, non-blocking string stream. Every system call goes through winshim's call table.
//
// Divisions, in order:
//   1. helpers: loopback test, non-blocking mode, waits
//   2. addresses
//   3. socket sets
//   4. btkSocket
//   5. btkStreamSocket
//   6. btkServerSocket
//   7. btkSocketStream
#include "btk/socket.h"

#include "btk/pages.h"

#include "winshim/syscall.h"
#include "winshim/winsock.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

// ---------------------------------------------------------------------------
// 1. helpers: loopback test, non-blocking mode, waits
// ---------------------------------------------------------------------------

namespace sys = winshim::sys;

namespace {

bool isLoopback(in_addr a) { return (ntohl(a.s_addr) >> 24) == 127; }

bool setNonBlocking(int fd) {
    int flags = sys::fcntl(fd, F_GETFL);
    return flags >= 0 && sys::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

int pollOne(int fd, short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    int rc;
    do {
        rc = sys::poll(&p, 1, timeoutMs);
    } while (rc < 0 && errno == EINTR);
    return rc > 0 ? p.revents : rc;
}

using Clock = std::chrono::steady_clock;

int msLeft(Clock::time_point deadline) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

// ---------------------------------------------------------------------------
// 2. addresses
// ---------------------------------------------------------------------------

bool InitInternetAddrByName(sockaddr_in& addr, const char* host, int port) {
    if (host == nullptr || port < 0 || port > 65535)
        return false;
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (std::strcmp(host, "localhost") == 0) {
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return true;
    }
    if (::inet_pton(AF_INET, host, &addr.sin_addr) != 1)
        return false;
    return isLoopback(addr.sin_addr);
}

// ---------------------------------------------------------------------------
// 3. socket sets
// ---------------------------------------------------------------------------

void fds_zero(btkFdSet* set) {
    if (set)
        set->fds.clear();
}

void fds_set(int fd, btkFdSet* set) {
    if (set && fd >= 0 && !fds_isset(fd, set))
        set->fds.push_back(fd);
}

bool fds_isset(int fd, const btkFdSet* set) {
    return set && std::find(set->fds.begin(), set->fds.end(), fd) != set->fds.end();
}

int fds_select(btkFdSet* readSet, btkFdSet* writeSet, btkFdSet* exceptSet, int timeoutMs) {
    struct Entry {
        int fd;
        short events;
    };
    std::vector<Entry> entries;
    auto add = [&](btkFdSet* set, short ev) {
        if (!set)
            return;
        for (int fd : set->fds) {
            auto it = std::find_if(entries.begin(), entries.end(),
                                   [&](const Entry& e) { return e.fd == fd; });
            if (it == entries.end())
                entries.push_back({fd, ev});
            else
                it->events |= ev;
        }
    };
    add(readSet, POLLIN);
    add(writeSet, POLLOUT);
    add(exceptSet, POLLPRI);
    std::vector<pollfd> pfds;
    for (const Entry& e : entries)
        pfds.push_back({e.fd, e.events, 0});
    int rc;
    do {
        rc = sys::poll(pfds.data(), pfds.size(), timeoutMs);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0)
        return -1;
    // Keep only the ready descriptors; like select, an error or hang-up makes
    // a socket count as readable and writable.
    int ready = 0;
    auto keep = [&](btkFdSet* set, short mask) {
        if (!set)
            return;
        std::vector<int> kept;
        for (int fd : set->fds) {
            for (const pollfd& p : pfds) {
                if (p.fd == fd && (p.revents & (mask | POLLERR | POLLHUP | POLLNVAL))) {
                    kept.push_back(fd);
                    break;
                }
            }
        }
        ready += static_cast<int>(kept.size());
        set->fds.swap(kept);
    };
    keep(readSet, POLLIN);
    keep(writeSet, POLLOUT);
    if (exceptSet) {
        std::vector<int> kept;
        for (int fd : exceptSet->fds)
            for (const pollfd& p : pfds)
                if (p.fd == fd && (p.revents & POLLPRI))
                    kept.push_back(fd);
        ready += static_cast<int>(kept.size());
        exceptSet->fds.swap(kept);
    }
    return ready;
}

// ---------------------------------------------------------------------------
// 4. btkSocket
// ---------------------------------------------------------------------------

btkSocket::~btkSocket() {
    if (mFd >= 0)
        // allow(hand-close): the socket classes own their descriptor as a member: shut down first,
        // then closed, when another thread may poll it
        sys::close(mFd);
}

bool btkSocket::AllocSocket(int type) {
    if (type != kStream)
        return false;
    FreeSocket();
    mFd = sys::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (mFd < 0) {
        WSASetLastError(WSAErrorFromErrno(errno));
        return false;
    }
    OnAllocSocket();
    return true;
}

void btkSocket::FreeSocket() {
    if (mFd < 0)
        return;
    OnFreeSocket();
    // Another thread may be polling this descriptor, which keeps the socket
    // alive past close(); shutdown ends the connection (or listener) now.
    sys::shutdown(mFd, SHUT_RDWR);
    // allow(hand-close): the socket classes own their descriptor as a member: shut down first, then
    // closed, when another thread may poll it
    sys::close(mFd);
    mFd = -1;
}

int btkSocket::Release() {
    int fd = mFd;
    mFd = -1;
    return fd;
}

// ---------------------------------------------------------------------------
// 5. btkStreamSocket
// ---------------------------------------------------------------------------

void btkStreamSocket::SetPeerAddress(const std::string& host, int port) {
    mPeerHost = host;
    mPeerPort = port;
}

bool btkStreamSocket::GetPeerAddress(std::string& host, int& port) const {
    if (mPeerPort < 0)
        return false;
    host = mPeerHost;
    port = mPeerPort;
    return true;
}

bool btkStreamSocket::DoConnect(const sockaddr_in& addr, int timeoutMs) {
    if (mFd < 0 || !isLoopback(addr.sin_addr)) {
        WSASetLastError(mFd < 0 ? WSAENOTSOCK : WSAEADDRNOTAVAIL);
        return false;
    }
    int rc;
    do {
        rc = sys::connect(mFd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) {
        WSASetLastError(0);
        return true;
    }
    int err = errno;
    if (err == EINPROGRESS && timeoutMs > 0) {
        int ev = pollOne(mFd, POLLOUT, timeoutMs);
        if (ev > 0) {
            err = TakeConnectError();
            if (err == 0) {
                WSASetLastError(0);
                return true;
            }
        } else {
            err = ETIMEDOUT;
        }
    }
    WSASetLastError(WSAErrorFromErrno(err));
    return false;
}

int btkStreamSocket::TakeConnectError() {
    int err = 0;
    socklen_t len = sizeof err;
    if (mFd < 0 || sys::getsockopt(mFd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        return mFd < 0 ? EBADF : errno;
    return err;
}

// ---------------------------------------------------------------------------
// 6. btkServerSocket
// ---------------------------------------------------------------------------

bool btkServerSocket::Init(int port, const char* interfaceName) {
    sockaddr_in addr{};
    if (!InitInternetAddrByName(addr, interfaceName ? interfaceName : "127.0.0.1", port))
        return false;
    if (!AllocSocket(kStream))
        return false;
    int one = 1;
    sys::setsockopt(mFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (sys::bind(mFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        sys::listen(mFd, 16) != 0 || !setNonBlocking(mFd)) {
        WSASetLastError(WSAErrorFromErrno(errno));
        FreeSocket();
        return false;
    }
    return true;
}

int btkServerSocket::GetPort() const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (mFd < 0 || sys::getsockname(mFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return -1;
    return ntohs(addr.sin_port);
}

bool btkServerSocket::Wait(int timeoutMs) {
    return mFd >= 0 && pollOne(mFd, POLLIN, timeoutMs) > 0;
}

bool btkServerSocket::Accept(btkSocketStream& stream, int timeoutMs) {
    if (mFd < 0)
        return false;
    const auto deadline = timeoutMs < 0 ? Clock::time_point::max()
                                        : Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int fd = sys::accept4(mFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0)
            return stream.Attach(fd);
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
            WSASetLastError(WSAErrorFromErrno(errno));
            return false;
        }
        int wait = timeoutMs < 0 ? -1 : msLeft(deadline);
        if (timeoutMs >= 0 && wait == 0)
            return false;
        if (pollOne(mFd, POLLIN, wait) <= 0 && timeoutMs >= 0 && msLeft(deadline) == 0)
            return false;
    }
}

// ---------------------------------------------------------------------------
// 7. btkSocketStream
// ---------------------------------------------------------------------------

btkSocketStream::~btkSocketStream() {
    if (mFd >= 0)
        // allow(hand-close): the socket classes own their descriptor as a member: shut down first,
        // then closed, when another thread may poll it
        sys::close(mFd);
}

bool btkSocketStream::Attach(btkSocket& socket) {
    int fd = socket.Release();
    return fd >= 0 && Attach(fd);
}

bool btkSocketStream::Attach(int fd) {
    if (fd < 0)
        return false;
    if (mFd >= 0)
        // allow(hand-close): the socket classes own their descriptor as a member: shut down first,
        // then closed, when another thread may poll it
        sys::close(mFd);
    mFd = fd;
    mBroken = mEof = false;
    mIn.clear();
    mOut.clear();
    mHeld.clear();
    mHeldSent = 0;
    std::string().swap(mOnceSent);
    mInPos = mOutPos = 0;
    if (!setNonBlocking(fd)) {
        mBroken = true;
        return false;
    }
    int one = 1;
    sys::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return true;
}

btkSocketStream& btkSocketStream::operator<<(const std::string& text) {
    const std::size_t start = BeginFrame();
    if (start == std::string::npos)
        return *this;
    if (text.size() > mMaxFrame || text.size() > 0xFFFFFFFFu) {
        CancelFrame(start);
        mBroken = true;  // the peer would refuse it and drop the connection
        return *this;
    }
    mOut.append(text);
    EndFrame(start);
    return *this;
}

std::size_t btkSocketStream::BeginFrame() {
    if (mFd < 0 || mBroken)
        return std::string::npos;
    // Drop what was sent once it is half the buffer, so a lasting backlog
    // costs the bytes still waiting rather than every byte sent.
    if (mOutPos > 0 && mOutPos * 2 >= mOut.size()) {
        mOut.erase(0, mOutPos);
        for (HeldPiece& piece : mHeld)
            piece.at -= mOutPos;
        mOutPos = 0;
    }
    const std::size_t start = mOut.size();
    mOut.append(4, '\0');  // the length, filled in by EndFrame
    return start;
}

std::size_t btkSocketStream::FrameSize(std::size_t start) const {
    if (start == std::string::npos || start + 4 > mOut.size())
        return 0;
    return mOut.size() - start - 4 + HeldFrom(start + 4);
}

bool btkSocketStream::EndFrame(std::size_t start) {
    if (start == std::string::npos || start + 4 > mOut.size())
        return false;
    const std::size_t len = FrameSize(start);
    if (len > mMaxFrame || len > 0xFFFFFFFFu) {
        // The peer would refuse it and drop the connection. It lies whole
        // after what went before it, none of it sent: taken back, the
        // connection carries on.
        CancelFrame(start);
        return false;
    }
    const uint32_t n = static_cast<uint32_t>(len);
    mOut[start] = static_cast<char>(n >> 24);
    mOut[start + 1] = static_cast<char>(n >> 16);
    mOut[start + 2] = static_cast<char>(n >> 8);
    mOut[start + 3] = static_cast<char>(n);
    Flush();
    return true;
}

void btkSocketStream::CancelFrame(std::size_t start) {
    if (start == std::string::npos || start > mOut.size())
        return;
    while (!mHeld.empty() && mHeld.back().at >= start + 4)
        mHeld.pop_back();  // never sent: the frame's pieces come after its length
    OfferOnceSent();
    mOut.resize(start);
    if (mOutPos >= mOut.size() && mHeld.empty()) {
        mOut.clear();
        mOutPos = 0;
        ReleaseIfOver(mOut);
    }
}

void btkSocketStream::AddHeldPiece(std::size_t at, const char* data, std::size_t size,
                                   std::shared_ptr<const void> owner) {
    if (size == 0 || at > mOut.size() || (!mHeld.empty() && at < mHeld.back().at))
        return;
    mHeld.push_back({at, data, size, std::move(owner)});
}

std::size_t btkSocketStream::HeldFrom(std::size_t at) const {
    std::size_t bytes = 0;
    for (auto it = mHeld.rbegin(); it != mHeld.rend() && it->at >= at; ++it)
        bytes += it->size;
    return bytes;
}

void btkSocketStream::ReleaseIfOver(std::string& buffer) {
    if (buffer.empty() && buffer.capacity() > mKeep)
        std::string().swap(buffer);
}

bool btkSocketStream::Flush() {
    if (mFd < 0 || mBroken)
        return false;
    if (!mHeld.empty() && !FlushHeld())
        return !mBroken;  // the socket takes no more now, or it broke
    while (mOutPos < mOut.size()) {
        ssize_t n = sys::send(mFd, mOut.data() + mOutPos, mOut.size() - mOutPos, MSG_NOSIGNAL);
        if (n > 0) {
            mOutPos += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        mBroken = true;
        return false;
    }
    mOut.clear();
    mOutPos = 0;
    ReleaseIfOver(mOut);
    return true;
}

// The output buffer's bytes and the held pieces between them, one run at a
// time; each but the last is marked as having more behind it, so the
// kernel packs them as one write. Answers true once every piece is sent.
bool btkSocketStream::FlushHeld() {
    while (!mHeld.empty()) {
        const HeldPiece& piece = mHeld.front();
        const bool inBuffer = mOutPos < piece.at;
        const char* data = inBuffer ? mOut.data() + mOutPos : piece.data + mHeldSent;
        const std::size_t size = inBuffer ? piece.at - mOutPos : piece.size - mHeldSent;
        const bool last = !inBuffer && mHeld.size() == 1 && piece.at == mOut.size();
        const ssize_t n = sys::send(mFd, data, size, MSG_NOSIGNAL | (last ? 0 : MSG_MORE));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return false;
        if (n <= 0) {
            mBroken = true;
            return false;
        }
        if (inBuffer) {
            mOutPos += static_cast<std::size_t>(n);
        } else if ((mHeldSent += static_cast<std::size_t>(n)) == piece.size) {
            mHeld.pop_front();  // its owner is let go
            mHeldSent = 0;
            OfferOnceSent();  // before anything more is read
        }
    }
    return true;
}

bool btkSocketStream::FlushFor(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    while (Flush() && HasPendingOutput()) {
        int left = msLeft(deadline);
        if (left == 0 || pollOne(mFd, POLLOUT, left) <= 0)
            break;
    }
    return !HasPendingOutput() && !mBroken;
}

namespace {

// Room a frame under way may get beyond what arrived, whatever the factor:
// reserved, not touched, until its bytes arrive.
constexpr std::size_t kFrameRoomFloor = std::size_t{256} << 10;
// Below this much room a read goes through the stack buffer.
constexpr std::size_t kDirectRead = 16384;
// A direct read opens (zero-fills) at most this much of the room at a time,
// so that a long frame arriving in many pieces is filled once, not once per
// piece.
constexpr std::size_t kDirectReadMost = std::size_t{256} << 10;

}  // namespace

std::size_t btkSocketStream::FrameRoom() {
    if (mIn.size() - mInPos < 4)
        return 0;
    const std::size_t len = FrameLength();
    if (len < kDirectRead || len > mMaxFrame)
        return 0;  // a small frame is read with what follows it; a too long one refused
    const std::size_t end = mInPos + 4 + len;
    if (end <= mIn.size())
        return 0;
    // Grown only when out of room: growing copies what came so far.
    const std::size_t allowed =
        std::min(end, std::max(kFrameRoomFactor * mIn.size(), kFrameRoomFloor));
    if (mIn.capacity() - mIn.size() < kDirectRead && allowed > mIn.capacity())
        mIn.reserve(allowed);
    return std::min(end, mIn.capacity()) - mIn.size();
}

void btkSocketStream::ReadAvailable() {
    char buf[kDirectRead];
    while (!mEof && !mBroken && !FrameReady()) {
        // The rest of a large frame under way is received straight into the
        // input buffer, not through `buf`.
        const std::size_t room = std::min(FrameRoom(), kDirectReadMost);
        const std::size_t old = mIn.size();
        if (room > 0) {
            // The room is written whole (zeros, then the frame's bytes): its
            // pages are mapped at once rather than faulted in one by one.
            btkMapPagesForWrite(mIn.data() + old, room);
            mIn.resize(old + room);  // what does not arrive is cut off again
        }
        const std::size_t want = room > 0 ? room : sizeof buf;
        const ssize_t n = sys::recv(mFd, room > 0 ? mIn.data() + old : buf, want, 0);
        const int error = errno;
        if (room > 0)
            mIn.resize(old + (n > 0 ? static_cast<std::size_t>(n) : 0));
        if (n > 0) {
            if (room == 0) {
                if (mInPos > 0 && mInPos == mIn.size()) {
                    mIn.clear();
                    mInPos = 0;
                }
                ReserveForFrame(buf, static_cast<std::size_t>(n));
                mIn.append(buf, static_cast<std::size_t>(n));
            }
            // A read that did not fill its room most likely emptied the
            // socket: a quiet look (TryReadQuiet) does not ask again.
            mDrained = static_cast<std::size_t>(n) < want;
            continue;
        }
        if (n == 0) {
            mEof = true;
            break;
        }
        if (error == EINTR)
            continue;
        if (error != EAGAIN && error != EWOULDBLOCK)
            mBroken = true;
        mDrained = true;
        break;
    }
}

void btkSocketStream::ReserveForFrame(const char* more, std::size_t n) {
    const std::size_t need = mIn.size() + n;
    if (need <= mIn.capacity())
        return;
    // The frame under way, once its length is known, gets its room at once:
    // growing by doubling would copy what came so far into new pages each
    // time. Bounded by a few times what arrived, so a length merely announced
    // never makes a large buffer.
    unsigned char head[4];
    std::size_t k = 0;
    for (std::size_t i = mInPos; k < 4 && i < mIn.size(); ++i)
        head[k++] = static_cast<unsigned char>(mIn[i]);
    for (std::size_t i = 0; k < 4 && i < n; ++i)
        head[k++] = static_cast<unsigned char>(more[i]);
    if (k < 4)
        return;
    const std::size_t len = (std::size_t(head[0]) << 24) | (std::size_t(head[1]) << 16) |
                            (std::size_t(head[2]) << 8) | std::size_t(head[3]);
    if (len > mMaxFrame)
        return;  // refused by FrameReady
    const std::size_t end =
        std::min(mInPos + 4 + len, std::max(kFrameRoomFactor * need, kFrameRoomFloor));
    if (end > need)
        mIn.reserve(end);
}

btkSocketStream::ReadState btkSocketStream::TryReadQuiet() {
    if (mFd < 0)
        return kEnded;
    if (FrameReady())
        return kReadable;
    if (mDrained)
        return (mEof || mBroken) ? kEnded : kNothingYet;
    return TryRead();
}

std::size_t btkSocketStream::FrameLength() const {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(mIn.data() + mInPos);
    return (std::size_t(p[0]) << 24) | (std::size_t(p[1]) << 16) | (std::size_t(p[2]) << 8) |
           std::size_t(p[3]);
}

bool btkSocketStream::FrameReady() {
    const std::size_t avail = mIn.size() - mInPos;
    if (avail < 4)
        return false;
    const std::size_t len = FrameLength();
    if (len > mMaxFrame) {
        mBroken = true;  // never allocate what a peer merely announces
        return false;
    }
    return avail - 4 >= len;
}

btkSocketStream::ReadState btkSocketStream::TryRead() {
    if (mFd < 0)
        return kEnded;
    if (FrameReady())
        return kReadable;
    ReadAvailable();
    if (FrameReady())
        return kReadable;
    return (mEof || mBroken) ? kEnded : kNothingYet;
}

bool btkSocketStream::PeekFrame(std::string_view& frame) {
    frame = {};
    if (mFd < 0 || (!FrameReady() && TryRead() != kReadable))
        return false;
    frame = std::string_view(mIn).substr(mInPos + 4, FrameLength());
    return true;
}

void btkSocketStream::DropFrame() {
    if (mFd < 0 || !FrameReady())
        return;
    mInPos += 4 + FrameLength();
    InputConsumed();
}

bool btkSocketStream::TakeFrame(std::string& buffer, std::size_t& offset) {
    if (mFd < 0 || !FrameReady())
        return false;
    const std::size_t length = FrameLength();
    const std::size_t end = mInPos + 4 + length;
    if (mIn.size() - end > length)
        return false;
    std::string rest(mIn, end);
    offset = mInPos + 4;
    mIn.resize(end);
    buffer = std::move(mIn);
    mIn = std::move(rest);
    mInPos = 0;
    return true;
}

bool btkSocketStream::GiveInputBuffer(std::string& buffer) {
    if (mIn.capacity() >= kLargeInput || buffer.capacity() < kLargeInput ||
        buffer.capacity() > std::max(GetInputKeep(), kLargeInput))
        return false;
    buffer.assign(mIn, mInPos);
    mIn.swap(buffer);
    mInPos = 0;
    return true;
}

bool btkSocketStream::GiveInputBufferOnceSent(std::string& buffer) {
    // A waiting one may still be sent from: it is never replaced.
    if (mFd < 0 || mBroken || mOnceSent.capacity() >= kLargeInput ||
        mIn.capacity() >= kLargeInput || buffer.capacity() < kLargeInput ||
        buffer.capacity() > std::max(GetInputKeep(), kLargeInput))
        return false;
    mOnceSent = std::move(buffer);  // a string on the heap keeps its bytes where they are
    OfferOnceSent();
    return true;
}

bool btkSocketStream::TakeInputBuffer(std::string& buffer, std::size_t room) {
    const std::size_t unread = mIn.size() - mInPos;
    if (mIn.capacity() < std::max(room, kLargeInput) || unread >= kLargeInput)
        return false;
    const char* const first = mIn.data();
    const char* const end = first + mIn.capacity();
    for (const HeldPiece& piece : mHeld)
        if (piece.data < end && piece.data + piece.size > first)
            return false;
    std::string rest(mIn, mInPos);  // a frame under way, or a callback behind the reply
    buffer = std::move(mIn);
    buffer.clear();
    mIn = std::move(rest);
    mInPos = 0;
    return true;
}

void btkSocketStream::OfferOnceSent() {
    if (mOnceSent.capacity() < kLargeInput)
        return;  // none waits
    const char* const first = mOnceSent.data();
    const char* const end = first + mOnceSent.capacity();
    for (const HeldPiece& piece : mHeld)
        if (piece.data < end && piece.data + piece.size > first)
            return;  // still to be sent from it
    std::string buffer = std::move(mOnceSent);
    std::string().swap(mOnceSent);
    if (mFd >= 0 && !mBroken)
        GiveInputBuffer(buffer);  // taken, or refused: either way `buffer` goes now
}

bool btkSocketStream::Read(std::string& text) {
    text.clear();
    std::string_view frame;
    if (!PeekFrame(frame))
        return false;
    text.assign(frame);
    mInPos += 4 + frame.size();
    InputConsumed();
    return true;
}

void btkSocketStream::InputConsumed() {
    if (mInPos == mIn.size()) {
        mIn.clear();
        mInPos = 0;
        // A buffer given back for large input stays for the next one.
        if (mIn.capacity() > GetInputKeep())
            std::string().swap(mIn);
    } else if (mInPos > (1u << 20) && mInPos > mIn.size() / 2) {
        mIn.erase(0, mInPos);
        mInPos = 0;
    }
}

void btkSocketStream::Close(int flushTimeoutMs) {
    if (mFd < 0)
        return;
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(flushTimeoutMs < 0 ? 0 : flushTimeoutMs);
    if (HasPendingOutput())
        FlushFor(flushTimeoutMs);
    // Closing a TCP socket that holds unread input resets the connection and
    // drops what the kernel has not sent yet: the output flushed above. With
    // the input discarded the close is orderly, and the kernel delivers the
    // rest on its own.
    DiscardInput(deadline);
    sys::shutdown(mFd, SHUT_RDWR);  // as in btkSocket::FreeSocket
    DiscardInput(deadline);         // what arrived in between
    // allow(hand-close): the socket classes own their descriptor as a member: shut down first, then
    // closed, when another thread may poll it
    sys::close(mFd);
    mFd = -1;
    std::string().swap(mIn);  // the connection's buffers go with it
    std::string().swap(mOut);
    mHeld.clear();
    mHeldSent = 0;
    std::string().swap(mOnceSent);
    mInPos = mOutPos = 0;
}

void btkSocketStream::DiscardInput(std::chrono::steady_clock::time_point deadline) {
    char buf[65536];
    for (;;) {
        ssize_t n = sys::recv(mFd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            if (Clock::now() >= deadline)
                return;  // a peer that never stops sending
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return;
    }
}
