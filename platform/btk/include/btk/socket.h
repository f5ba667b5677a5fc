#pragma once
// Base-library sockets: IPv4 TCP on the loopback interface only.
//
//   InitInternetAddrByName   "localhost" or a dotted IPv4 loopback address
//   fds_zero / fds_set / fds_isset / fds_select   readiness of socket sets
//   btkSocket                owns one descriptor
//   btkStreamSocket          a TCP socket that connects
//   btkServerSocket          a listener bound to 127.0.0.1
//   btkSocketStream          a connected socket carrying whole strings
//
// The channel is local by design: names are never looked up in DNS, and an
// address outside 127.0.0.0/8 is refused, so neither a listener nor a connect
// can reach beyond this machine.
//
// Framing of btkSocketStream: each string travels as a 4-byte big-endian length
// followed by its bytes. All stream I/O is non-blocking: output is buffered and
// drained by Flush; input is read into a buffer and a string is handed out only
// once it has arrived whole. A peer's announced length above the stream's
// maximum frame size breaks the connection instead of being allocated.
//
// Every system call here goes through winshim's call table (winshim/syscall.h:
// "socket", "connect", "send", "recv", "poll", ...), so a test makes a socket
// call fail with winshim::sys::ScopedOverride as it does a file call.

#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Fills `addr` for host:port. Answers false for a host that is not
// "localhost" or an IPv4 loopback address, and for a port outside 0..65535.
bool InitInternetAddrByName(sockaddr_in& addr, const char* host, int port);

// ---------------------------------------------------------------------------
// Socket sets
// ---------------------------------------------------------------------------

struct btkFdSet {
    std::vector<int> fds;
};

void fds_zero(btkFdSet* set);
void fds_set(int fd, btkFdSet* set);
bool fds_isset(int fd, const btkFdSet* set);

// select() over poll(): no FD_SETSIZE limit. Waits at most `timeoutMs`
// (negative: no limit) and leaves in each set only the descriptors that are
// ready; answers how many are ready, 0 on time-out, -1 on error. As with
// select, a socket whose connect failed is reported writable: read its
// pending error (btkStreamSocket::TakeConnectError) to tell.
int fds_select(btkFdSet* readSet, btkFdSet* writeSet, btkFdSet* exceptSet, int timeoutMs);

// ---------------------------------------------------------------------------
// btkSocket
// ---------------------------------------------------------------------------

class btkSocket {
public:
    btkSocket() = default;
    virtual ~btkSocket();
    btkSocket(const btkSocket&) = delete;
    btkSocket& operator=(const btkSocket&) = delete;

    static constexpr int kStream = 1;  // AllocSocket's type: a stream socket, the only kind

    // Opens a new IPv4 socket of `type` (kStream).
    bool AllocSocket(int type);
    void FreeSocket();
    void Close() { FreeSocket(); }

    int GetHandle() const { return mFd; }
    bool IsValid() const { return mFd >= 0; }
    // Gives the descriptor up to the caller; the socket is empty afterwards.
    int Release();

protected:
    virtual void OnAllocSocket() {}
    virtual void OnFreeSocket() {}

    int mFd = -1;
};

// ---------------------------------------------------------------------------
// btkStreamSocket
// ---------------------------------------------------------------------------

class btkStreamSocket : public btkSocket {
public:
    // Records the host text and port this socket connects to; answered by
    // GetPeerAddress also while the connect is still under way.
    void SetPeerAddress(const std::string& host, int port);
    bool GetPeerAddress(std::string& host, int& port) const;

    // Starts (timeoutMs 0 on a non-blocking socket) or makes a connect.
    // True when connected at once; otherwise false with WSAGetLastError set
    // (WSAEWOULDBLOCK while a non-blocking connect is under way).
    bool DoConnect(const sockaddr_in& addr, int timeoutMs);

    // The socket's pending error (SO_ERROR), read once: reading clears it in
    // the kernel. 0 when none.
    int TakeConnectError();

private:
    std::string mPeerHost;
    int mPeerPort = -1;
};

class btkSocketStream;

// ---------------------------------------------------------------------------
// btkServerSocket
// ---------------------------------------------------------------------------

class btkServerSocket : public btkSocket {
public:
    // Listens on 127.0.0.1:port (0: a free port). `interfaceName`, when given,
    // must name the loopback interface ("localhost" or a loopback address).
    bool Init(int port, const char* interfaceName = nullptr);
    // The port actually bound, or -1.
    int GetPort() const;
    // True when a connection waits to be accepted within `timeoutMs`.
    bool Wait(int timeoutMs);
    // Hands the next connection to `stream`; false when none arrives within
    // `timeoutMs` (negative: no limit).
    bool Accept(btkSocketStream& stream, int timeoutMs);
};

// ---------------------------------------------------------------------------
// btkSocketStream
// ---------------------------------------------------------------------------

class btkSocketStream {
public:
    static constexpr std::size_t kDefaultMaxFrameSize = 64u << 20;  // 64 MiB
    static constexpr int kDefaultCloseFlushMs = 2000;
    // Capacity the input and output buffers keep between frames, each: a
    // connection that carries large texts does not give its memory back
    // and fault it in again for every one; a buffer grown past this by a
    // larger frame is released once that frame is through.
    static constexpr std::size_t kDefaultBufferKeep = 1u << 20;  // 1 MiB
    // A frame arriving in pieces gets room for its announced length at once,
    // but never more than this many times the bytes received so far (or
    // 256 KiB, reserved and untouched until its bytes arrive, when more).
    static constexpr std::size_t kFrameRoomFactor = 4;

    btkSocketStream() = default;
    ~btkSocketStream();
    btkSocketStream(const btkSocketStream&) = delete;
    btkSocketStream& operator=(const btkSocketStream&) = delete;

    // Takes over a connected socket (or descriptor); the stream owns it now
    // and switches it to non-blocking mode.
    bool Attach(btkSocket& socket);
    bool Attach(int fd);
    bool IsOpen() const { return mFd >= 0; }
    int GetHandle() const { return mFd; }

    void SetMaxFrameSize(std::size_t bytes) { mMaxFrame = bytes; }
    std::size_t GetMaxFrameSize() const { return mMaxFrame; }
    void SetBufferKeep(std::size_t bytes) { mKeep = bytes; }
    std::size_t GetBufferKeep() const { return mKeep; }
    // The largest buffer GiveInputBuffer takes (at least the keep bound),
    // kept as the input buffer between frames: a connection whose large
    // texts are received into a buffer given back sets it to its frame
    // limit, so a steady run of large calls takes no fresh memory.
    void SetInputKeep(std::size_t bytes) { mInputKeep = bytes; }
    std::size_t GetInputKeep() const { return std::max(mKeep, mInputKeep); }
    // Bytes the input and output buffers hold reserved (used or not).
    std::size_t GetBufferCapacity() const { return mIn.capacity() + mOut.capacity(); }

    // Queues one string as a frame and tries to send at once. A string longer
    // than the maximum frame size is not sent and breaks the stream.
    btkSocketStream& operator<<(const std::string& text);
    // Sends what the socket takes now, without blocking. False once broken.
    bool Flush();
    // Sends until the output is drained or `timeoutMs` passed; true if drained.
    bool FlushFor(int timeoutMs);
    bool HasPendingOutput() const { return mOutPos < mOut.size() || !mHeld.empty(); }

    // A frame written in place: BeginFrame answers where it starts (npos when
    // the stream cannot send), the caller appends the frame's bytes to
    // OutputBuffer(), and EndFrame closes it and tries to send at once, or
    // CancelFrame takes it back. Nothing else may write in between. A frame
    // over the maximum is taken back by EndFrame (false): nothing of it was
    // sent, so the stream stays usable. FrameSize answers the length of the
    // frame under way (its held pieces included).
    std::size_t BeginFrame();
    std::string& OutputBuffer() { return mOut; }
    bool EndFrame(std::size_t start);
    void CancelFrame(std::size_t start);
    std::size_t FrameSize(std::size_t start) const;
    // A piece of the frame under way sent from where it lies instead of
    // copied into the output buffer: its `size` bytes go just before the
    // output buffer's byte at offset `at` (at least the frame's start + 4, no
    // less than a piece added before, at most the buffer's size). `owner`
    // keeps `data` alive and unchanged until its last byte is sent, the frame
    // is cancelled or the stream closes; then it is let go, on whichever
    // thread sends.
    void AddHeldPiece(std::size_t at, const char* data, std::size_t size,
                      std::shared_ptr<const void> owner);

    // What TryRead finds; the comm queue relies on these numbers.
    enum ReadState : int {
        kReadable = 0,    // a whole string can be read
        kNothingYet = 1,  // nothing can be read yet
        kEnded = 2,       // the peer closed the connection or it broke (only after every
                          // whole string received before has been read)
    };
    // Looks without blocking.
    ReadState TryRead();
    // As TryRead, but asks the socket only when the last read did not seem
    // to empty it or ExpectInput was called since: a reader that has just
    // been told the socket is readable, and looks several times, makes one
    // system call for nothing at most.
    ReadState TryReadQuiet();
    void ExpectInput() { mDrained = false; }
    // True while received bytes wait in the input buffer (a frame under way
    // or whole frames not yet taken).
    bool HasBufferedInput() const { return mInPos < mIn.size(); }
    // Takes the next whole string; empty (and false) when none has arrived.
    bool Read(std::string& text);
    btkSocketStream& operator>>(std::string& text) {
        Read(text);
        return *this;
    }
    // The next whole string where it lies in the input buffer, without
    // taking it (false when none has arrived); valid until DropFrame or the
    // next read.
    bool PeekFrame(std::string_view& frame);
    // Takes the string PeekFrame showed.
    void DropFrame();
    // Takes the string PeekFrame showed together with the input buffer it
    // lies in, so that a large one is handed on rather than copied:
    // `buffer` gets the buffer (ending with the frame) and `offset` the
    // frame's first byte in it; what arrived after the frame, when no more
    // than the frame, goes into a new input buffer. False, nothing taken,
    // when no frame has arrived or more follows it.
    bool TakeFrame(std::string& buffer, std::size_t& offset);
    // A large buffer given back for input (one a taken frame went on in,
    // once its reader is done): taken, its old content dropped, when the
    // stream's own input buffer has less than kLargeInput bytes of room and
    // `buffer` has at least that and no more than GetInputKeep(); the bytes
    // not yet read move into it. Answers whether it was taken (`buffer` then
    // holds the old input buffer).
    static constexpr std::size_t kLargeInput = std::size_t{64} << 10;
    bool GiveInputBuffer(std::string& buffer);
    // As GiveInputBuffer, for a buffer a frame under way may still be sent
    // from (a held piece lies in it): the stream takes it and offers it for
    // input once no held piece lies in it, before it reads anything more, so
    // nothing is written into bytes still to be sent and a reply to them is
    // received into it. Let go instead when GiveInputBuffer refuses it then,
    // or the stream closes first. Refused at once, `buffer` left as it is,
    // when GiveInputBuffer would refuse it now or another one waits.
    bool GiveInputBufferOnceSent(std::string& buffer);
    // The input buffer back for a text of `room` bytes to be written in (a
    // large request, where the small reply to the last one was received):
    // taken when it has that room, at least kLargeInput, no piece of a frame
    // under way is sent from it and fewer than kLargeInput received bytes
    // wait in it (a large frame arriving keeps it); those move into a new
    // input buffer first. `buffer` gets it, emptied; false, nothing changed,
    // otherwise.
    bool TakeInputBuffer(std::string& buffer, std::size_t room);

    bool IsBroken() const { return mBroken; }

    // Flushes with a bounded wait, then closes the socket.
    void Close(int flushTimeoutMs = kDefaultCloseFlushMs);

private:
    bool FrameReady();                // a whole frame sits at the front of the input
    std::size_t FrameLength() const;  // the front frame's announced length
    void InputConsumed();             // after a frame is taken: compacts or releases the input
    void ReleaseIfOver(std::string& buffer);  // frees a buffer grown past mKeep
    bool FlushHeld();                         // Flush while held pieces wait
    void OfferOnceSent();  // GiveInputBufferOnceSent's buffer, once no held piece lies in it
    std::size_t HeldFrom(std::size_t at) const;  // bytes of the held pieces at or after `at`
    void ReadAvailable();                        // moves what the socket has into the input buffer
    // Room (reserved now) for the rest of a large frame under way, as much
    // as ReserveForFrame would give it; 0 when its length is not known yet,
    // or it is small.
    std::size_t FrameRoom();
    // Before `n` received bytes go in: room for the rest of the frame under
    // way, at most kFrameRoomFactor times what the buffer will hold.
    void ReserveForFrame(const char* more, std::size_t n);
    // Reads and drops what the socket holds, until none is left or `deadline`.
    void DiscardInput(std::chrono::steady_clock::time_point deadline);

    int mFd = -1;
    bool mBroken = false;   // an error, an over-long frame or a refused send
    bool mEof = false;      // the peer closed its side
    bool mDrained = false;  // the last read found (or most likely left) the socket empty
    std::size_t mMaxFrame = kDefaultMaxFrameSize;
    std::size_t mKeep = kDefaultBufferKeep;
    std::size_t mInputKeep = 0;  // SetInputKeep; 0: the keep bound
    std::string mIn;             // received bytes; mInPos is the first unread one
    std::size_t mInPos = 0;
    std::string mOut;  // framed output; mOutPos is the first unsent byte
    std::size_t mOutPos = 0;
    // Pieces sent from their owners' memory, in output order; each goes
    // before mOut[at] (at >= mOutPos). mHeldSent: bytes of the first one sent.
    struct HeldPiece {
        std::size_t at;
        const char* data;
        std::size_t size;
        std::shared_ptr<const void> owner;
    };
    std::deque<HeldPiece> mHeld;
    std::size_t mHeldSent = 0;
    std::string mOnceSent;  // GiveInputBufferOnceSent's buffer while held pieces lie in it
};
