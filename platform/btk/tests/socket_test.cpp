// Base-library sockets (btk/socket.h): URIs, loopback-only addresses, listeners,
// framed streams, non-blocking connects, socket sets, broken peers and faults
// injected through the call table.
//
// Divisions, in order:
//   1. Helpers: URI rows, raw connections, frames and stream pairs
//   2. URIs and addresses
//   3. Listeners and framed streams
//   4. Connecting streams
//   5. Socket sets and broken peers
//   6. Faults injected through winshim's call table, as file faults are

#include "btk/socket.h"
#include "btk/uri.h"
#include "madvise_recorder.h"

#include "winshim/syscall.h"
#include "winshim/winsock.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>

#include <memory>
#include <string>
#include <thread>
#include <vector>

// ===========================================================================
// 1. Helpers: URI rows, raw connections, frames and stream pairs
// ===========================================================================

namespace {

struct UriRow {
    const char* text;
    bool ok;
    const char* scheme;
    const char* host;
    int port;
    const char* path;
};

// A loopback port with no listener behind it.
int closedPort() {
    btkServerSocket s;
    EXPECT_TRUE(s.Init(0));
    return s.GetPort();
}

// A raw blocking client socket connected to 127.0.0.1:port.
int rawConnect(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    EXPECT_TRUE(InitInternetAddrByName(a, "127.0.0.1", port));
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return fd;
}

void writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        ASSERT_GT(n, 0);
        done += static_cast<std::size_t>(n);
    }
}

std::string frame(const std::string& body, uint32_t announced) {
    std::string f;
    f.push_back(static_cast<char>(announced >> 24));
    f.push_back(static_cast<char>(announced >> 16));
    f.push_back(static_cast<char>(announced >> 8));
    f.push_back(static_cast<char>(announced));
    return f + body;
}
std::string frame(const std::string& body) {
    return frame(body, static_cast<uint32_t>(body.size()));
}

// Waits (on poll, through fds_select) until the stream has a string or ends.
int waitRead(btkSocketStream& s) {
    for (;;) {
        int r = s.TryRead();
        if (r != 1)
            return r;
        btkFdSet rs;
        fds_zero(&rs);
        fds_set(s.GetHandle(), &rs);
        fds_select(&rs, nullptr, nullptr, -1);
    }
}

// An accepted stream and the raw client descriptor of one loopback connection.
struct Pair {
    btkServerSocket server;
    btkSocketStream accepted;
    int client = -1;
    Pair() {
        EXPECT_TRUE(server.Init(0));
        client = rawConnect(server.GetPort());
        EXPECT_TRUE(server.Wait(-1));
        EXPECT_TRUE(server.Accept(accepted, -1));
    }
    ~Pair() {
        if (client >= 0)
            ::close(client);
    }
};

}  // namespace

// ===========================================================================
// 2. URIs and addresses
// ===========================================================================

TEST(BtkParseURI, Table) {
    const UriRow rows[] = {
        {"lan://localhost:4000", true, "lan", "localhost", 4000, ""},
        {"lan://127.0.0.1:0", true, "lan", "127.0.0.1", 0, ""},
        {"lan://localhost", true, "lan", "localhost", -1, ""},
        {"lan://:80", true, "lan", "", 80, ""},
        {"http://host:8080/a/b", true, "http", "host", 8080, "/a/b"},
        {"lan://localhost:99999", true, "lan", "localhost", 99999, ""},
        {"lan://localhost:", false, "", "", 0, ""},
        {"lan://localhost:12x", false, "", "", 0, ""},
        {"lan://localhost:-1", false, "", "", 0, ""},
        {"lan://localhost:99999999999", false, "", "", 0, ""},
        {"localhost:4000", false, "", "", 0, ""},
        {"://localhost:4000", false, "", "", 0, ""},
        {"1an://x:1", false, "", "", 0, ""},
        {"", false, "", "", 0, ""},
    };
    for (const UriRow& r : rows) {
        std::string scheme, host, path;
        int port = 12345;
        ASSERT_EQ(btkParseURI(r.text, scheme, host, port, path), r.ok) << r.text;
        if (!r.ok)
            continue;
        EXPECT_EQ(scheme, r.scheme) << r.text;
        EXPECT_EQ(host, r.host) << r.text;
        EXPECT_EQ(port, r.port) << r.text;
        EXPECT_EQ(path, r.path) << r.text;
    }
}

TEST(BtkSocket, AddressesAreLoopbackOnly) {
    struct Row {
        const char* host;
        int port;
        bool ok;
        uint32_t addr;
    } rows[] = {
        {"localhost", 80, true, 0x7F000001},
        {"127.0.0.1", 0, true, 0x7F000001},
        {"127.1.2.3", 65535, true, 0x7F010203},
        {"10.0.0.1", 80, false, 0},
        {"0.0.0.0", 80, false, 0},
        {"example.com", 80, false, 0},
        {"localhost", 65536, false, 0},
        {"localhost", -1, false, 0},
        {"", 80, false, 0},
    };
    for (const Row& r : rows) {
        sockaddr_in a{};
        ASSERT_EQ(InitInternetAddrByName(a, r.host, r.port), r.ok) << r.host << ":" << r.port;
        if (r.ok) {
            EXPECT_EQ(ntohl(a.sin_addr.s_addr), r.addr);
            EXPECT_EQ(ntohs(a.sin_port), r.port);
        }
    }
}

// ===========================================================================
// 3. Listeners and framed streams
// ===========================================================================

TEST(BtkServerSocket, ListensOn127001WithAFreePort) {
    btkServerSocket s;
    ASSERT_TRUE(s.Init(0));
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ASSERT_EQ(::getsockname(s.GetHandle(), reinterpret_cast<sockaddr*>(&a), &len), 0);
    EXPECT_EQ(ntohl(a.sin_addr.s_addr), 0x7F000001u);
    EXPECT_GT(s.GetPort(), 0);
    EXPECT_FALSE(s.Wait(0));

    btkServerSocket same;
    EXPECT_FALSE(same.Init(s.GetPort()));
    btkServerSocket outside;
    EXPECT_FALSE(outside.Init(0, "0.0.0.0"));
}

TEST(BtkSocketStream, StringsArriveWholeAndInOrderThenTheEnd) {
    Pair p;
    btkSocketStream client;
    ASSERT_TRUE(client.Attach(p.client));
    p.client = -1;
    const std::string big(3u << 20, 'x');
    const std::string binary("\x01\x02\0\xff<a>", 7);
    std::thread writer([&] {
        client << "first" << std::string() << binary << big;
        EXPECT_TRUE(client.FlushFor(10000));
        client.Close();
    });
    std::string got;
    for (const std::string& want : {std::string("first"), std::string(), binary, big}) {
        ASSERT_EQ(waitRead(p.accepted), 0);
        p.accepted >> got;
        EXPECT_EQ(got, want);
    }
    writer.join();
    EXPECT_EQ(waitRead(p.accepted), 2);
    EXPECT_FALSE(p.accepted.Read(got));
    EXPECT_TRUE(got.empty());
}

TEST(BtkSocketStream, PartialFrameIsNotHandedOut) {
    Pair p;
    const std::string f = frame("hello");
    writeAll(p.client, f.substr(0, 6));
    // The bytes have been sent on loopback; give the stream its chance.
    btkFdSet rs;
    fds_zero(&rs);
    fds_set(p.accepted.GetHandle(), &rs);
    ASSERT_EQ(fds_select(&rs, nullptr, nullptr, -1), 1);
    EXPECT_EQ(p.accepted.TryRead(), 1);
    std::string got = "unchanged";
    EXPECT_FALSE(p.accepted.Read(got));
    writeAll(p.client, f.substr(6));
    ASSERT_EQ(waitRead(p.accepted), 0);
    EXPECT_TRUE(p.accepted.Read(got));
    EXPECT_EQ(got, "hello");
}

TEST(BtkSocketStream, OverLongFrameBreaksTheConnectionAfterEarlierFrames) {
    struct Row {
        std::size_t max;
        uint32_t announced;
    } rows[] = {
        {16, 17},
        {btkSocketStream::kDefaultMaxFrameSize, 0xFFFFFFFFu},
    };
    for (const Row& r : rows) {
        Pair p;
        p.accepted.SetMaxFrameSize(r.max);
        writeAll(p.client, frame("ok") + frame("", r.announced));
        ASSERT_EQ(waitRead(p.accepted), 0);
        std::string got;
        EXPECT_TRUE(p.accepted.Read(got));
        EXPECT_EQ(got, "ok");
        EXPECT_EQ(waitRead(p.accepted), 2);
        EXPECT_TRUE(p.accepted.IsBroken());
    }
}

TEST(BtkSocketStream, SendsNeverBlockAndDrainLater) {
    Pair p;
    btkSocketStream client;
    ASSERT_TRUE(client.Attach(p.client));
    p.client = -1;
    const std::string big(32u << 20, 'y');  // far beyond the socket buffers
    client << big;                          // returns although the peer reads nothing yet
    EXPECT_TRUE(client.HasPendingOutput());
    std::string got;
    std::thread reader([&] {
        ASSERT_EQ(waitRead(p.accepted), 0);
        p.accepted >> got;
    });
    EXPECT_TRUE(client.FlushFor(30000));
    reader.join();
    EXPECT_EQ(got.size(), big.size());
    EXPECT_EQ(got, big);
}

// One frame from `writer` to `reader` in one thread, both non-blocking:
// answers what the reader took.
std::string sendThrough(btkSocketStream& writer, btkSocketStream& reader, const std::string& text) {
    writer << text;
    std::string got;
    for (;;) {
        writer.Flush();
        const int r = reader.TryRead();
        if (r == 0) {
            reader >> got;
            break;
        }
        if (r == 2)
            break;
    }
    while (writer.HasPendingOutput() && writer.Flush()) {
    }
    return got;
}

// The buffers a connection uses keep their capacity between frames up to
// the bound, so a connection that carries large texts does not give its
// memory back and fault it in again for each one; a frame past the bound
// leaves them no larger than the bound.
TEST(BtkSocketStream, BuffersKeepTheirCapacityUpToTheBoundAndShrinkBackPastIt) {
    Pair p;
    btkSocketStream client;
    ASSERT_TRUE(client.Attach(p.client));
    p.client = -1;
    const std::size_t keep = btkSocketStream::kDefaultBufferKeep;
    ASSERT_EQ(client.GetBufferKeep(), keep);

    const std::string large(keep / 2, 'm');  // a large call under the bound
    ASSERT_EQ(sendThrough(client, p.accepted, large), large);
    const std::size_t kept = p.accepted.GetBufferCapacity();
    EXPECT_GE(kept, large.size());  // the reader kept its input buffer
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(sendThrough(client, p.accepted, large), large);
        EXPECT_EQ(p.accepted.GetBufferCapacity(), kept);  // reused, not grown or given back
    }

    const std::string huge(4 * keep + 3, 'h');  // past the bound
    ASSERT_EQ(sendThrough(client, p.accepted, huge), huge);
    EXPECT_LE(p.accepted.GetBufferCapacity(), 2 * keep);
    EXPECT_LE(client.GetBufferCapacity(), 2 * keep);
    // A smaller bound takes effect with the next frame that empties a buffer.
    p.accepted.SetBufferKeep(0);
    ASSERT_EQ(sendThrough(client, p.accepted, "x"), "x");
    EXPECT_LT(p.accepted.GetBufferCapacity(), 64u);  // at most the strings' own small room
}

// A frame that arrives in pieces is received into one buffer of its size,
// not grown by doubling (each growth copies what came so far into new
// pages); a length merely announced reserves at most a few times what
// arrived.
TEST(BtkSocketStream, AFrameInPiecesGetsRoomForItselfOnceAndAnAnnouncedLengthLittle) {
    Pair p;
    const std::string body(159000, 'b');
    const std::string f = frame(body);
    std::string got;
    for (std::size_t at = 0; at < f.size(); at += 65536) {
        writeAll(p.client, f.substr(at, 65536));
        btkFdSet rs;
        fds_zero(&rs);
        fds_set(p.accepted.GetHandle(), &rs);
        ASSERT_EQ(fds_select(&rs, nullptr, nullptr, -1), 1);
        if (p.accepted.TryRead() == 0)
            break;
    }
    ASSERT_EQ(waitRead(p.accepted), 0);
    const std::size_t room = p.accepted.GetBufferCapacity();
    EXPECT_TRUE(p.accepted.Read(got));
    EXPECT_EQ(got, body);
    EXPECT_GE(room, f.size());
    EXPECT_LT(room, f.size() + f.size() / 8);

    Pair q;
    const std::string piece(65536, 'a');
    writeAll(q.client, frame(piece, 8u << 20));  // announces 8 MiB, sends 64 KiB
    btkFdSet rs;
    fds_zero(&rs);
    fds_set(q.accepted.GetHandle(), &rs);
    ASSERT_EQ(fds_select(&rs, nullptr, nullptr, -1), 1);
    EXPECT_EQ(q.accepted.TryRead(), 1);
    EXPECT_LE(q.accepted.GetBufferCapacity(),
              btkSocketStream::kFrameRoomFactor * (piece.size() + 4));
}

// A frame written in place and one taken where it lies are the same bytes
// as through operator<< and Read; a cancelled frame leaves nothing behind.
TEST(BtkSocketStream, FramesWrittenAndReadInPlace) {
    Pair p;
    btkSocketStream client;
    ASSERT_TRUE(client.Attach(p.client));
    p.client = -1;
    std::size_t start = client.BeginFrame();
    ASSERT_NE(start, std::string::npos);
    client.OutputBuffer() += "dropped";
    client.CancelFrame(start);
    start = client.BeginFrame();
    client.OutputBuffer() += "first";
    client.EndFrame(start);
    client << std::string("second");
    ASSERT_EQ(waitRead(p.accepted), 0);
    std::string_view view;
    ASSERT_TRUE(p.accepted.PeekFrame(view));
    EXPECT_EQ(view, "first");
    p.accepted.DropFrame();
    ASSERT_EQ(waitRead(p.accepted), 0);
    std::string second;
    p.accepted >> second;
    EXPECT_EQ(second, "second");
    EXPECT_FALSE(p.accepted.PeekFrame(view));
}

// A frame written in place past the maximum (its held pieces counted) is
// taken back whole by EndFrame: nothing of it is sent, its pieces are let
// go, and the stream carries on with the frames before and after it.
TEST(BtkSocketStream, AFramePastTheMaximumIsTakenBackAndTheStreamCarriesOn) {
    Pair p;
    btkSocketStream& out = p.accepted;
    out.SetMaxFrameSize(64);
    auto piece = std::make_shared<const std::string>(60, 'h');
    out << std::string("before");
    std::size_t start = out.BeginFrame();
    out.OutputBuffer() += "12345";
    out.AddHeldPiece(out.OutputBuffer().size(), piece->data(), piece->size(), piece);
    EXPECT_EQ(out.FrameSize(start), 65u);
    EXPECT_FALSE(out.EndFrame(start));
    EXPECT_FALSE(out.IsBroken());
    EXPECT_EQ(piece.use_count(), 1);
    start = out.BeginFrame();
    ASSERT_NE(start, std::string::npos);
    out.OutputBuffer() += std::string(64, 'a');
    EXPECT_TRUE(out.EndFrame(start));
    ASSERT_TRUE(out.FlushFor(5000));
    const std::string want = frame("before") + frame(std::string(64, 'a'));
    std::string got(want.size(), '\0');
    ASSERT_EQ(::recv(p.client, got.data(), got.size(), MSG_WAITALL),
              static_cast<ssize_t>(want.size()));
    EXPECT_EQ(got, want);
    pollfd more{p.client, POLLIN, 0};
    EXPECT_EQ(::poll(&more, 1, 0), 0);  // nothing of the refused frame follows
}

// Pieces held by their owners travel inside their frame as if written into
// the output buffer (the same bytes on the wire, the length counting them),
// across partial writes, without being copied into the buffer; each owner is
// let go once its bytes are sent, or when its frame is cancelled.
TEST(BtkSocketStream, HeldPiecesAreSentFromWhereTheyLie) {
    Pair p;
    const int small = 32768;  // partial writes: the socket takes a part at a time
    ASSERT_EQ(::setsockopt(p.accepted.GetHandle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    ASSERT_EQ(::setsockopt(p.client, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    auto first = std::make_shared<const std::string>(200000, 'f');
    auto second = std::make_shared<const std::string>(100000, 's');
    auto dropped = std::make_shared<const std::string>(50000, 'd');

    using Send = ssize_t(int, const void*, size_t, int);
    static Send* real;
    static int calls;
    real = reinterpret_cast<Send*>(winshim::sys::getSystemCall("send"));
    calls = 0;
    winshim::sys::ScopedOverride count(
        "send", +[](int fd, const void* b, size_t n, int f) -> ssize_t {
            ++calls;
            return real(fd, b, n, f);
        });

    btkSocketStream& out = p.accepted;
    std::size_t start = out.BeginFrame();
    ASSERT_NE(start, std::string::npos);
    out.OutputBuffer() += "head|";
    out.AddHeldPiece(out.OutputBuffer().size(), first->data(), first->size(), first);
    out.OutputBuffer() += "|mid|";
    out.AddHeldPiece(out.OutputBuffer().size(), second->data(), second->size(), second);
    out.AddHeldPiece(out.OutputBuffer().size(), "", 0, first);  // nothing to send: not held
    out.OutputBuffer() += "|tail";
    out.EndFrame(start);
    EXPECT_LT(out.GetBufferCapacity(), 4096u);  // neither piece was copied in
    EXPECT_TRUE(out.HasPendingOutput());
    EXPECT_GT(first.use_count(), 1);
    start = out.BeginFrame();
    out.OutputBuffer() += "gone";
    out.AddHeldPiece(out.OutputBuffer().size(), dropped->data(), dropped->size(), dropped);
    out.CancelFrame(start);
    EXPECT_EQ(dropped.use_count(), 1);
    out << std::string("after");

    const std::string want = frame("head|" + *first + "|mid|" + *second + "|tail") + frame("after");
    std::string got;
    std::thread reader([&] {
        char buf[8192];
        while (got.size() < want.size()) {
            const ssize_t n = ::recv(p.client, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            got.append(buf, static_cast<std::size_t>(n));
        }
    });
    EXPECT_TRUE(out.FlushFor(30000));
    reader.join();
    EXPECT_TRUE(got == want) << got.size() << " bytes of " << want.size();
    EXPECT_GT(calls, 2);  // the frame went out in parts
    EXPECT_EQ(first.use_count(), 1);
    EXPECT_EQ(second.use_count(), 1);
    EXPECT_FALSE(out.HasPendingOutput());
}

// Sends one frame of `body` from another thread and receives it whole;
// `shown` is where it lies in the input buffer.
void receiveWhole(Pair& p, const std::string& body, std::string_view& shown) {
    std::thread writer([&] { writeAll(p.client, frame(body)); });
    const int read = waitRead(p.accepted);
    writer.join();
    ASSERT_EQ(read, 0);
    ASSERT_TRUE(p.accepted.PeekFrame(shown));
    EXPECT_TRUE(shown == body);
}

// Once a large frame's length is known, the rest of it is received straight
// into the input buffer: only its first read goes through a buffer of the
// stream's own (which, on the queue thread's stack, would be touched too).
TEST(BtkSocketStream, TheRestOfALargeFrameIsReceivedInPlace) {
    Pair p;
    const std::string body(200000, 'r');  // within the room a first read allows
    struct Read {
        const char* into;
        ssize_t got;
    };
    using Recv = ssize_t(int, void*, size_t, int);
    static Recv* real;
    static std::vector<Read>* reads;
    std::vector<Read> seen;
    reads = &seen;
    real = reinterpret_cast<Recv*>(winshim::sys::getSystemCall("recv"));
    winshim::sys::ScopedOverride record(
        "recv", +[](int fd, void* b, size_t n, int f) -> ssize_t {
            const ssize_t got = real(fd, b, n, f);
            reads->push_back({static_cast<const char*>(b), got});
            return got;
        });
    std::string_view shown;
    ASSERT_NO_FATAL_FAILURE(receiveWhole(p, body, shown));
    std::size_t elsewhere = 0;
    for (const Read& r : seen)
        if (r.got > 0 && (r.into < shown.data() - 4 || r.into >= shown.data() + shown.size()))
            elsewhere += static_cast<std::size_t>(r.got);
    EXPECT_LE(elsewhere, 16384u);
    EXPECT_GT(seen.size(), 1u);
}

// The room for a large frame's rest, written whole as the bytes arrive, is
// mapped with one call per read into it rather than a page fault per page;
// the calls ask for the frame's own bytes only.
TEST(BtkSocketStream, TheRoomForALargeFrameIsMappedAtOnce) {
    Pair p;
    const std::string body(200000, 'm');
    MadviseRecorder advised;
    std::string_view shown;
    ASSERT_NO_FATAL_FAILURE(receiveWhole(p, body, shown));
    const long page = sysconf(_SC_PAGESIZE);
    const std::vector<MadviseCall> seen = advised.calls();
    for (const MadviseCall& a : seen) {
        EXPECT_GE(a.start, shown.data() - page);
        EXPECT_LE(a.start + a.bytes, shown.data() + shown.size() + page);
    }
    // All but the first read's bytes (through the stream's own buffer).
    EXPECT_GE(advised.bytes() + 16384 + 2 * page, body.size());
    EXPECT_LE(seen.size(), 4u);
}

// A frame is taken together with the buffer it was received into (the
// same memory, not a copy); bytes after it stay for the next read, and a
// frame with more after it than itself is left to be copied.
TEST(BtkSocketStream, AFrameIsTakenWithTheBufferItLiesIn) {
    Pair p;
    const std::string body(100000, 'b');
    writeAll(p.client, frame("small") + frame(body) + frame("next"));
    ASSERT_EQ(waitRead(p.accepted), 0);
    std::string small;
    ASSERT_TRUE(p.accepted.Read(small));
    ASSERT_EQ(waitRead(p.accepted), 0);  // the large frame is whole
    std::string_view shown;
    ASSERT_TRUE(p.accepted.PeekFrame(shown));
    // "next" may or may not have arrived yet: both are no more than the frame.
    std::string buffer = "old";
    std::size_t offset = 0;
    ASSERT_TRUE(p.accepted.TakeFrame(buffer, offset));
    EXPECT_EQ(buffer.data() + offset, shown.data());  // handed on, not copied
    EXPECT_EQ(buffer.size(), offset + body.size());
    EXPECT_TRUE(std::string_view(buffer).substr(offset) == body);
    ASSERT_EQ(waitRead(p.accepted), 0);
    std::string next;
    ASSERT_TRUE(p.accepted.Read(next));
    EXPECT_EQ(next, "next");
    EXPECT_FALSE(p.accepted.TakeFrame(buffer, offset));  // none there

    // The buffer, read, comes back and takes the next large frame; a small
    // one, one over the keep bound, or one offered to a stream that has a
    // large buffer is refused.
    std::string tooSmall;
    tooSmall.reserve(btkSocketStream::kLargeInput - 1);
    EXPECT_FALSE(p.accepted.GiveInputBuffer(tooSmall));
    std::string tooLarge;
    tooLarge.reserve(btkSocketStream::kDefaultBufferKeep + 1);
    EXPECT_FALSE(p.accepted.GiveInputBuffer(tooLarge));
    writeAll(p.client, frame("x"));
    ASSERT_EQ(waitRead(p.accepted), 0);  // unread when the buffer comes back
    const char* memory = buffer.data();
    ASSERT_TRUE(p.accepted.GiveInputBuffer(buffer));
    std::string another(2 * btkSocketStream::kLargeInput, 'a');
    EXPECT_FALSE(p.accepted.GiveInputBuffer(another));
    ASSERT_TRUE(p.accepted.Read(next));
    EXPECT_EQ(next, "x");
    writeAll(p.client, frame(body));
    ASSERT_EQ(waitRead(p.accepted), 0);
    ASSERT_TRUE(p.accepted.PeekFrame(shown));
    EXPECT_GE(shown.data(), memory);  // received into it
    EXPECT_LT(shown.data(), memory + body.size());
    ASSERT_TRUE(p.accepted.Read(next));
    EXPECT_TRUE(next == body);

    const std::string after(300, 'a');
    writeAll(p.client, frame("tiny") + frame(after));  // one loopback segment: read at once
    ASSERT_EQ(waitRead(p.accepted), 0);
    buffer.clear();
    EXPECT_FALSE(p.accepted.TakeFrame(buffer, offset));  // more follows: read as before
    EXPECT_TRUE(buffer.empty());
    ASSERT_TRUE(p.accepted.Read(small));
    EXPECT_EQ(small, "tiny");
    ASSERT_EQ(waitRead(p.accepted), 0);
    std::string got;
    ASSERT_TRUE(p.accepted.Read(got));
    EXPECT_EQ(got, after);
}

// A stream whose input keep is above its keep bound takes a buffer given
// back up to that size, receives the next large frame into it and keeps it
// as its input buffer after the frame is read; a larger one is refused.
TEST(BtkSocketStream, AnInputKeepAboveTheKeepBoundTakesAndKeepsLargerBuffers) {
    Pair p;
    p.accepted.SetBufferKeep(btkSocketStream::kLargeInput);
    p.accepted.SetInputKeep(4 * btkSocketStream::kLargeInput);
    EXPECT_EQ(p.accepted.GetInputKeep(), 4 * btkSocketStream::kLargeInput);
    std::string over;
    over.reserve(4 * btkSocketStream::kLargeInput + 1);
    EXPECT_FALSE(p.accepted.GiveInputBuffer(over));
    std::string within;
    within.reserve(3 * btkSocketStream::kLargeInput);
    const char* memory = within.data();
    const std::size_t room = within.capacity();
    ASSERT_TRUE(p.accepted.GiveInputBuffer(within));

    const std::string body(100000, 'k');
    for (int round = 0; round < 3; ++round) {
        writeAll(p.client, frame(body));
        ASSERT_EQ(waitRead(p.accepted), 0);
        std::string_view shown;
        ASSERT_TRUE(p.accepted.PeekFrame(shown));
        EXPECT_GE(shown.data(), memory) << round;  // received into it
        EXPECT_LE(shown.data() + shown.size(), memory + room) << round;
        EXPECT_TRUE(shown == body) << round;
        p.accepted.DropFrame();
        EXPECT_GE(p.accepted.GetBufferCapacity(), room) << round;  // kept, not let go
        writeAll(p.client, frame("x"));
        ASSERT_EQ(waitRead(p.accepted), 0);
        std::string x;
        ASSERT_TRUE(p.accepted.Read(x));
        EXPECT_EQ(x, "x");
        EXPECT_GE(p.accepted.GetBufferCapacity(), room) << round;
    }
    // Past the input keep (lowered), the next frame that empties it lets it go.
    p.accepted.SetInputKeep(0);
    writeAll(p.client, frame("y"));
    ASSERT_EQ(waitRead(p.accepted), 0);
    std::string y;
    ASSERT_TRUE(p.accepted.Read(y));
    EXPECT_LT(p.accepted.GetBufferCapacity(), btkSocketStream::kLargeInput);
}

TEST(BtkSocketStream, CloseFlushesPendingOutputFirst) {
    Pair p;
    btkSocketStream client;
    ASSERT_TRUE(client.Attach(p.client));
    p.client = -1;
    const std::string big(8u << 20, 'z');
    std::string got;
    std::thread reader([&] {
        ASSERT_EQ(waitRead(p.accepted), 0);
        p.accepted >> got;
    });
    client << big;
    client.Close(30000);
    reader.join();
    EXPECT_EQ(got.size(), big.size());
    EXPECT_EQ(waitRead(p.accepted), 2);
}

// ===========================================================================
// 4. Connecting streams
// ===========================================================================

TEST(BtkStreamSocket, RefusedNonBlockingConnectShowsWritableWithAnError) {
    const int port = closedPort();
    btkStreamSocket s;
    ASSERT_TRUE(s.AllocSocket(1));
    unsigned long on = 1;
    ASSERT_EQ(ioctlsocket(s.GetHandle(), WINSOCK_FIONBIO, &on), 0);
    sockaddr_in a{};
    ASSERT_TRUE(InitInternetAddrByName(a, "localhost", port));
    s.SetPeerAddress("localhost", port);
    bool connected = s.DoConnect(a, 0);
    ASSERT_FALSE(connected);
    int err;
    if (WSAGetLastError() == WSAEWOULDBLOCK) {
        btkFdSet ws;
        fds_zero(&ws);
        fds_set(s.GetHandle(), &ws);
        ASSERT_EQ(fds_select(nullptr, &ws, nullptr, -1), 1);  // writable, as on Linux
        err = s.TakeConnectError();
    } else {
        err = ECONNREFUSED;
        EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
    }
    EXPECT_EQ(err, ECONNREFUSED);
    std::string host;
    int peerPort = 0;
    ASSERT_TRUE(s.GetPeerAddress(host, peerPort));
    EXPECT_EQ(host, "localhost");
    EXPECT_EQ(peerPort, port);
}

TEST(BtkStreamSocket, NonBlockingConnectCompletesAndBecomesAStream) {
    btkServerSocket server;
    ASSERT_TRUE(server.Init(0));
    btkStreamSocket s;
    ASSERT_TRUE(s.AllocSocket(1));
    unsigned long on = 1;
    ASSERT_EQ(ioctlsocket(s.GetHandle(), WINSOCK_FIONBIO, &on), 0);
    sockaddr_in a{};
    ASSERT_TRUE(InitInternetAddrByName(a, "127.0.0.1", server.GetPort()));
    if (!s.DoConnect(a, 0)) {
        ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    }
    btkFdSet ws;
    fds_zero(&ws);
    fds_set(s.GetHandle(), &ws);
    ASSERT_EQ(fds_select(nullptr, &ws, nullptr, -1), 1);
    EXPECT_EQ(s.TakeConnectError(), 0);
    btkSocketStream out, in;
    ASSERT_TRUE(out.Attach(s));
    EXPECT_FALSE(s.IsValid());
    ASSERT_TRUE(server.Accept(in, -1));
    out << "ping";
    ASSERT_EQ(waitRead(in), 0);
    std::string got;
    in >> got;
    EXPECT_EQ(got, "ping");
}

TEST(BtkStreamSocket, ConnectOutsideLoopbackIsRefused) {
    btkStreamSocket s;
    ASSERT_TRUE(s.AllocSocket(1));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(80);
    ASSERT_EQ(::inet_pton(AF_INET, "192.0.2.1", &a.sin_addr), 1);
    EXPECT_FALSE(s.DoConnect(a, 0));
    EXPECT_EQ(WSAGetLastError(), WSAEADDRNOTAVAIL);
}

// ===========================================================================
// 5. Socket sets and broken peers
// ===========================================================================

// What the queue's thread polls with a zero wait when nothing has happened.
TEST(BtkSocketSets, NothingReadyAnswersAtOnce) {
    Pair p;
    btkFdSet rs, es;
    fds_zero(&rs);
    fds_set(p.accepted.GetHandle(), &rs);
    fds_set(p.accepted.GetHandle(), &rs);  // a second set adds nothing
    EXPECT_EQ(rs.fds.size(), 1u);
    fds_zero(&es);
    fds_set(p.accepted.GetHandle(), &es);
    EXPECT_EQ(fds_select(&rs, nullptr, &es, 0), 0);
    EXPECT_FALSE(fds_isset(p.accepted.GetHandle(), &rs));
    EXPECT_FALSE(fds_isset(p.accepted.GetHandle(), &es));
    EXPECT_EQ(p.accepted.TryRead(), 1);

    btkSocketStream empty;
    std::string got = "x";
    EXPECT_EQ(empty.TryRead(), 2);
    EXPECT_FALSE(empty.Read(got));
    EXPECT_TRUE(got.empty());

    btkServerSocket idle;
    ASSERT_TRUE(idle.Init(0, "localhost"));
    btkSocketStream none;
    EXPECT_FALSE(idle.Wait(0));
    EXPECT_FALSE(idle.Accept(none, 0));
    EXPECT_FALSE(none.IsOpen());
}

// A peer that has gone: sending breaks the stream (no SIGPIPE ends the
// process), and reading reports the end.
TEST(BtkSocketStream, SendingToAClosedPeerBreaksTheStream) {
    Pair p;
    ::close(p.client);
    p.client = -1;
    ASSERT_EQ(waitRead(p.accepted), 2);
    EXPECT_FALSE(p.accepted.IsBroken());  // an orderly end so far
    const std::string chunk(1u << 16, 'q');
    for (int i = 0; i < 64 && !p.accepted.IsBroken(); ++i) {
        p.accepted << chunk;
        p.accepted.FlushFor(1000);
    }
    EXPECT_TRUE(p.accepted.IsBroken());
    EXPECT_FALSE(p.accepted.Flush());
    EXPECT_EQ(p.accepted.TryRead(), 2);
    p.accepted.Close();
    EXPECT_FALSE(p.accepted.IsOpen());
}

// Input the closing side never read must not cost the peer the output
// flushed just before: everything reaches the peer, then the end.
TEST(BtkSocketStream, CloseWithUnreadInputStillDeliversTheOutput) {
    Pair p;
    btkSocketStream client;
    ASSERT_TRUE(client.Attach(p.client));
    p.client = -1;
    p.accepted << "never read";
    ASSERT_TRUE(p.accepted.FlushFor(10000));
    btkFdSet rs;
    fds_zero(&rs);
    fds_set(client.GetHandle(), &rs);
    ASSERT_EQ(fds_select(&rs, nullptr, nullptr, -1), 1);  // it sits in the client's socket

    const std::string big(8u << 20, 'w');
    std::string got;
    std::thread reader([&] {
        ASSERT_EQ(waitRead(p.accepted), 0);
        p.accepted >> got;
    });
    client << big;
    client.Close(30000);
    reader.join();
    EXPECT_EQ(got.size(), big.size());
    EXPECT_EQ(waitRead(p.accepted), 2);
}

// ---------------------------------------------------------------------------
// 6. Faults injected through winshim's call table, as file faults are
// ---------------------------------------------------------------------------

namespace {

// A stand-in for any call of the table: sets errno to E and fails.
template <int E, class R, class... Args>
R failWith(Args...) {
    errno = E;
    return static_cast<R>(-1);
}

using winshim::sys::ScopedOverride;

}  // namespace

TEST(BtkSocketFaults, ListenerSetUpFailuresAreReportedAndLeaveNoSocket) {
    using Addr = const sockaddr*;
    struct Row {
        const char* call;
        winshim::sys::SyscallPtr fail;
        int wsa;
    } rows[] = {
        {"socket",
         reinterpret_cast<winshim::sys::SyscallPtr>(&failWith<EMFILE, int, int, int, int>),
         WSAEMFILE},
        {"bind",
         reinterpret_cast<winshim::sys::SyscallPtr>(
             &failWith<EADDRINUSE, int, int, Addr, socklen_t>),
         WSAEADDRINUSE},
        {"listen", reinterpret_cast<winshim::sys::SyscallPtr>(&failWith<ENOBUFS, int, int, int>),
         WSAENOBUFS},
        {"fcntl", reinterpret_cast<winshim::sys::SyscallPtr>(&failWith<EBADF, int, int, int, int>),
         WSAEBADF},
    };
    for (const Row& r : rows) {
        ScopedOverride fault(r.call, r.fail);
        btkServerSocket s;
        WSASetLastError(0);
        EXPECT_FALSE(s.Init(0)) << r.call;
        EXPECT_EQ(WSAGetLastError(), r.wsa) << r.call;
        EXPECT_FALSE(s.IsValid()) << r.call;
    }
    btkServerSocket after;  // the scopes restored the real calls
    EXPECT_TRUE(after.Init(0));
}

TEST(BtkSocketFaults, ConnectAcceptAndPendingErrorFailuresReachTheCaller) {
    btkServerSocket server;
    ASSERT_TRUE(server.Init(0));
    sockaddr_in a{};
    ASSERT_TRUE(InitInternetAddrByName(a, "127.0.0.1", server.GetPort()));
    btkStreamSocket s;
    ASSERT_TRUE(s.AllocSocket(1));
    {
        ScopedOverride fault("connect",
                             &failWith<ECONNREFUSED, int, int, const sockaddr*, socklen_t>);
        EXPECT_FALSE(s.DoConnect(a, 0));
        EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
    }
    {
        ScopedOverride fault("getsockopt",
                             &failWith<ENOTSOCK, int, int, int, int, void*, socklen_t*>);
        EXPECT_EQ(s.TakeConnectError(), ENOTSOCK);
    }
    ASSERT_TRUE(s.DoConnect(a, 10000));
    ASSERT_TRUE(server.Wait(-1));
    btkSocketStream in;
    {
        ScopedOverride fault("accept4", &failWith<EMFILE, int, int, sockaddr*, socklen_t*, int>);
        EXPECT_FALSE(server.Accept(in, -1));  // a hard failure ends even an unlimited wait
        EXPECT_EQ(WSAGetLastError(), WSAEMFILE);
        EXPECT_FALSE(in.IsOpen());
    }
    EXPECT_TRUE(server.Accept(in, -1));  // the connection still waited
}

// A buffer a frame is still sent from is lent for input only once its last
// byte has gone: a large frame that arrives meanwhile goes elsewhere, the
// bytes still to be sent go out unchanged, and then the buffer takes the
// next large frame. While one waits, another is refused and left as it was.
TEST(BtkSocketFaults, ABufferGivenOnceSentTakesInputOnlyAfterItsLastByteIsSent) {
    Pair p;
    std::string buffer;
    buffer.reserve(200000);
    buffer.assign(150000, 's');
    const std::string original = buffer;
    const char* const memory = buffer.data();
    const std::size_t room = buffer.capacity();
    const std::string body(40000, 'r');
    {
        // The socket takes nothing: the frame waits whole.
        ScopedOverride full(
            "send", +[](int, const void*, size_t, int) -> ssize_t {
                errno = EAGAIN;
                return -1;
            });
        const std::size_t start = p.accepted.BeginFrame();
        p.accepted.OutputBuffer() += "head";
        p.accepted.AddHeldPiece(p.accepted.OutputBuffer().size(), buffer.data(), buffer.size(),
                                nullptr);
        ASSERT_TRUE(p.accepted.GiveInputBufferOnceSent(buffer));
        p.accepted.EndFrame(start);
        ASSERT_TRUE(p.accepted.HasPendingOutput());
        std::string another;
        another.reserve(100000);
        const char* const anotherMemory = another.data();
        EXPECT_FALSE(p.accepted.GiveInputBufferOnceSent(another));
        EXPECT_EQ(another.data(), anotherMemory);

        writeAll(p.client, frame(body));
        ASSERT_EQ(waitRead(p.accepted), 0);
        std::string_view shown;
        ASSERT_TRUE(p.accepted.PeekFrame(shown));
        EXPECT_TRUE(shown.data() + shown.size() <= memory || shown.data() >= memory + room);
        std::string got;
        ASSERT_TRUE(p.accepted.Read(got));
        EXPECT_TRUE(got == body);
    }
    const std::string want = frame("head" + original);
    std::string sent;
    for (int rounds = 0; sent.size() < want.size() && rounds < 20000; ++rounds) {
        ASSERT_TRUE(p.accepted.Flush());
        pollfd readable{p.client, POLLIN, 0};
        if (::poll(&readable, 1, 10) != 1)
            continue;
        char chunk[65536];
        const ssize_t n = ::read(p.client, chunk, sizeof chunk);
        ASSERT_GT(n, 0);
        sent.append(chunk, static_cast<std::size_t>(n));
    }
    EXPECT_TRUE(sent == want) << sent.size() << " of " << want.size() << " bytes";
    EXPECT_FALSE(p.accepted.HasPendingOutput());

    writeAll(p.client, frame(body));
    ASSERT_EQ(waitRead(p.accepted), 0);
    std::string_view shown;
    ASSERT_TRUE(p.accepted.PeekFrame(shown));
    EXPECT_GE(shown.data(), memory);  // received into it
    EXPECT_LT(shown.data(), memory + room);
    EXPECT_TRUE(shown == body);
}

// The buffer lent for a reply that came small is taken back for the next
// large text: not while a frame is still sent from it, nor for more room
// than it has. The bytes received behind the reply (a request of the peer,
// part of it arrived) move out of it first, and that request is read intact
// once its rest arrives, with the buffer written over meanwhile.
TEST(BtkSocketFaults, TheBufferLentForASmallReplyIsTakenBackForTheNextLargeText) {
    Pair p;
    std::string lent;
    lent.reserve(200000);
    lent.assign(150000, 's');
    const char* const memory = lent.data();
    const std::size_t room = lent.capacity();
    std::string taken;
    {
        ScopedOverride full(
            "send", +[](int, const void*, size_t, int) -> ssize_t {
                errno = EAGAIN;
                return -1;
            });
        const std::size_t start = p.accepted.BeginFrame();
        p.accepted.OutputBuffer() += "head";
        p.accepted.AddHeldPiece(p.accepted.OutputBuffer().size(), lent.data(), lent.size(),
                                nullptr);
        ASSERT_TRUE(p.accepted.GiveInputBufferOnceSent(lent));
        p.accepted.EndFrame(start);
        EXPECT_FALSE(p.accepted.TakeInputBuffer(taken, btkSocketStream::kLargeInput));
    }
    const std::size_t framed = frame("head" + std::string(150000, 's')).size();
    std::size_t sent = 0;
    for (int rounds = 0; sent < framed && rounds < 20000; ++rounds) {
        ASSERT_TRUE(p.accepted.Flush());
        pollfd readable{p.client, POLLIN, 0};
        if (::poll(&readable, 1, 10) != 1)
            continue;
        char chunk[65536];
        const ssize_t n = ::read(p.client, chunk, sizeof chunk);
        ASSERT_GT(n, 0);
        sent += static_cast<std::size_t>(n);
    }
    ASSERT_FALSE(p.accepted.HasPendingOutput());

    std::string request(5000, ' ');
    for (std::size_t i = 0; i < request.size(); ++i)
        request[i] = static_cast<char>('a' + (i * 7) % 26);
    const std::string wire = frame("reply") + frame(request);
    writeAll(p.client, wire.substr(0, wire.size() - 1000));
    ASSERT_EQ(waitRead(p.accepted), 0);
    std::string reply;
    ASSERT_TRUE(p.accepted.Read(reply));
    EXPECT_EQ(reply, "reply");
    ASSERT_TRUE(p.accepted.HasBufferedInput());  // the request's first part
    EXPECT_FALSE(p.accepted.TakeInputBuffer(taken, room + 1));
    ASSERT_TRUE(p.accepted.TakeInputBuffer(taken, room));
    EXPECT_EQ(taken.data(), memory);
    EXPECT_TRUE(taken.empty());
    std::string again;
    EXPECT_FALSE(p.accepted.TakeInputBuffer(again, btkSocketStream::kLargeInput));
    taken.assign(room, 'w');  // the next text written into it
    writeAll(p.client, wire.substr(wire.size() - 1000));
    ASSERT_EQ(waitRead(p.accepted), 0);
    std::string got;
    ASSERT_TRUE(p.accepted.Read(got));
    EXPECT_TRUE(got == request);

    // A large frame arriving into it keeps it.
    taken.clear();
    ASSERT_TRUE(p.accepted.GiveInputBuffer(taken));
    const std::string large = frame(std::string(150000, 'q'));
    writeAll(p.client, large.substr(0, 100000));
    ASSERT_EQ(p.accepted.TryRead(), btkSocketStream::kNothingYet);
    ASSERT_TRUE(p.accepted.HasBufferedInput());
    EXPECT_FALSE(p.accepted.TakeInputBuffer(again, btkSocketStream::kLargeInput));
    writeAll(p.client, large.substr(100000));
    ASSERT_EQ(waitRead(p.accepted), 0);
    ASSERT_TRUE(p.accepted.Read(got));
    EXPECT_TRUE(got == std::string(150000, 'q'));
}

// A send of a held piece that fails breaks the stream like any send; the
// piece's owner is let go when the stream closes.
TEST(BtkSocketFaults, AFailedSendOfAHeldPieceBreaksTheStreamAndLetsItGo) {
    Pair p;
    auto piece = std::make_shared<const std::string>(100000, 'p');
    {
        ScopedOverride fault("send", &failWith<ECONNRESET, ssize_t, int, const void*, size_t, int>);
        const std::size_t start = p.accepted.BeginFrame();
        p.accepted.OutputBuffer() += "head";
        p.accepted.AddHeldPiece(p.accepted.OutputBuffer().size(), piece->data(), piece->size(),
                                piece);
        p.accepted.EndFrame(start);
        EXPECT_TRUE(p.accepted.IsBroken());
        EXPECT_FALSE(p.accepted.Flush());
    }
    EXPECT_GT(piece.use_count(), 1);
    p.accepted.Close(0);
    EXPECT_EQ(piece.use_count(), 1);
}

TEST(BtkSocketFaults, SendOrReceiveFailureBreaksTheStream) {
    {
        Pair p;
        ScopedOverride fault("send", &failWith<ECONNRESET, ssize_t, int, const void*, size_t, int>);
        p.accepted << "lost";
        EXPECT_TRUE(p.accepted.IsBroken());
        EXPECT_FALSE(p.accepted.Flush());
    }
    {
        Pair p;
        writeAll(p.client, frame("never seen"));
        ScopedOverride fault("recv", &failWith<ECONNRESET, ssize_t, int, void*, size_t, int>);
        EXPECT_EQ(p.accepted.TryRead(), 2);
        EXPECT_TRUE(p.accepted.IsBroken());
    }
    {
        Pair p;  // a receive interrupted by a signal is tried again
        writeAll(p.client, frame("hello"));
        static int interruptions;
        interruptions = 0;
        using Recv = ssize_t(int, void*, size_t, int);
        static Recv* real;
        real = reinterpret_cast<Recv*>(winshim::sys::getSystemCall("recv"));
        ScopedOverride fault(
            "recv", +[](int fd, void* b, size_t n, int f) -> ssize_t {
                if (interruptions++ == 0) {
                    errno = EINTR;
                    return -1;
                }
                return real(fd, b, n, f);
            });
        ASSERT_EQ(waitRead(p.accepted), 0);
        std::string got;
        EXPECT_TRUE(p.accepted.Read(got));
        EXPECT_EQ(got, "hello");
        EXPECT_GE(interruptions, 2);
    }
}
