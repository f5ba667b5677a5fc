// The LAN queue over real loopback sockets (and a peer process).
//
// Divisions, in order: helpers and the fixture; envelopes, connects and
// addresses; slots; frames, sends, run states and waits; the peer process.

#include "vccomm/vccommlanqueue.h"

#include "vccommqueue_testutil.h"

#include "btk/socket.h"

#include <arpa/inet.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

using namespace queuetest;

// ---------------------------------------------------------------------------
// Helpers and the fixture
// ---------------------------------------------------------------------------

namespace {

int portOf(const btkString& url) { return std::stoi(url.substr(url.rfind(':') + 1)); }

// A port that refuses connects for as long as the object lives: bound to
// 127.0.0.1 but not listening, so no other program can take it meanwhile.
class ClosedPort {
public:
    ClosedPort() : mFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        EXPECT_EQ(::bind(mFd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::getsockname(mFd, reinterpret_cast<sockaddr*>(&a), &len), 0);
        mPort = ntohs(a.sin_port);
    }
    ~ClosedPort() { ::close(mFd); }
    int port() const { return mPort; }

private:
    int mFd;
    int mPort = 0;
};

class LanQueue : public ThreadedFixture {
protected:
    void SetUp() override {
        ThreadedFixture::SetUp();
        ASSERT_TRUE(server.Start());
        ASSERT_TRUE(client.Start());
    }
    // Listens on a free port; answers the URL.
    btkString listen() {
        btkString url;
        EXPECT_EQ(server.CreateAcceptor(url), 0);
        return url;
    }
    // Connects client to server; answers (client connection, server connection).
    std::pair<int, int> connectPair() {
        const btkString url = listen();
        EXPECT_EQ(client.CreateConnector(url.c_str(), btkTimeval(600)), 0);
        Received ok = next(client);
        EXPECT_EQ(ok.id, vcCommQueue::VCMID_COMM_OK);
        EXPECT_EQ(ok.slot, -1);
        vcCommQueue::vcMsgCommOk okEvent(*ok.envelope->GetMessage().get());
        EXPECT_EQ(okEvent.mConnector, 0);
        Received acc = next(server);
        EXPECT_EQ(acc.id, vcCommQueue::VCMID_COMM_ACCEPTED);
        vcCommQueue::vcMsgCommAccepted accEvent(*acc.envelope->GetMessage().get());
        EXPECT_EQ(accEvent.mAcceptor, 0);
        return {okEvent.mConnection, accEvent.mConnection};
    }

    vconfCommLANQueue server;
    vconfCommLANQueue client;
};

}  // namespace

// ---------------------------------------------------------------------------
// Envelopes, connects and addresses
// ---------------------------------------------------------------------------

TEST_F(LanQueue, TwoEnvelopesThenCloseGiveTwoInputsThenOneLoss) {
    auto [c, s] = connectPair();
    ASSERT_TRUE(client.SendEnvelope(c, makeEnvelope(901, "first")));
    ASSERT_TRUE(client.SendEnvelope(c, makeEnvelope(902, std::string(200000, 'b').c_str())));
    ASSERT_TRUE(client.CloseConnection(c));  // flushes first

    Received a = next(server), b = next(server), lost = next(server);
    EXPECT_EQ(a.slot, s);
    EXPECT_EQ(a.id, 901);
    EXPECT_EQ(a.body, "first");
    EXPECT_EQ(b.slot, s);
    EXPECT_EQ(b.id, 902);
    EXPECT_EQ(b.body.size(), 200000u);
    ASSERT_EQ(lost.id, vcCommQueue::VCMID_COMM_LOST);
    EXPECT_EQ(lost.slot, -1);
    EXPECT_EQ(vcCommQueue::vcMsgCommLost(*lost.envelope->GetMessage().get()).mConnection, s);
    EXPECT_FALSE(server.WaitEnvelope(btkTimeval(0)));
    // The closing side hears nothing of its own close.
    EXPECT_FALSE(client.WaitEnvelope(btkTimeval(0)));
}

TEST_F(LanQueue, EnvelopesFlowBothWays) {
    auto [c, s] = connectPair();
    ASSERT_TRUE(server.SendEnvelope(s, makeEnvelope(7, "to client")));
    ASSERT_TRUE(client.SendEnvelope(c, makeEnvelope(8, "to server")));
    Received atClient = next(client), atServer = next(server);
    EXPECT_EQ(atClient.body, "to client");
    EXPECT_EQ(atClient.slot, c);
    EXPECT_EQ(atServer.body, "to server");
    EXPECT_EQ(atServer.slot, s);
}

// Envelopes are written straight into the connection's buffer and read
// where they lie: their bytes come out as they went in, at every size up to
// the largest frame a connection carries, here set so that a 16 MiB value
// fills it exactly (the table stays quick under the sanitizers; a frame past
// the limit breaking the connection is OverLongFrameClosesTheConnectionAsBroken).
TEST_F(LanQueue, RecordSizesUpToTheFrameLimitArriveByteForByte) {
    const struct {
        const char* name;
        std::size_t bytes;
    } sizes[] = {
        {"empty", 0}, {"1 byte", 1}, {"64 KiB", 64u << 10}, {"16 MiB, the limit", 16u << 20}};
    // Every byte a value may hold (0x02 to 0xFF), repeated.
    std::string pattern;
    for (int b = 2; b < 256; ++b)
        pattern += static_cast<char>(b);
    // The envelopes are made first: each carries its own message number,
    // whose digits count in its frame, so the limit is the largest frame's
    // exact length.
    std::vector<std::string> bodies;
    std::vector<vcCommEnvelopeHandle> envelopes;
    for (const auto& size : sizes) {
        std::string body;
        body.reserve(size.bytes);
        while (body.size() < size.bytes)
            body.append(pattern, 0, std::min(pattern.size(), size.bytes - body.size()));
        envelopes.push_back(makeEnvelope(901, body.c_str()));
        bodies.push_back(std::move(body));
    }
    btkString largest;
    ASSERT_TRUE(envelopes.back()->ToWireString(largest));
    server.SetMaxFrameSize(largest.size());
    client.SetMaxFrameSize(largest.size());
    largest.clear();
    auto [c, s] = connectPair();
    for (std::size_t k = 0; k < envelopes.size(); ++k) {
        SCOPED_TRACE(sizes[k].name);
        const vcCommEnvelopeHandle& sent = envelopes[k];
        ASSERT_TRUE(client.SendEnvelope(c, sent));
        Received r = next(server, btkTimeval(60));
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.slot, s);
        EXPECT_EQ(r.id, 901);
        EXPECT_TRUE(r.body == bodies[k]);
        if (sizes[k].bytes <= (64u << 10)) {  // the whole text too, where that is cheap
            btkString sentText, receivedText;
            ASSERT_TRUE(sent->ToWireString(sentText));
            ASSERT_TRUE(r.envelope->ToWireString(receivedText));
            EXPECT_EQ(receivedText, sentText);
        }
    }
}

TEST_F(LanQueue, RefusedConnectFailsAtOnceAndNeverConnects) {
    const ClosedPort closed;
    const btkString url = btkString::Format("lan://localhost:%d", closed.port());
    ASSERT_EQ(client.CreateConnector(url.c_str(), btkTimeval(600)), 0);
    Received failed = next(client);  // long before the 600 s deadline
    ASSERT_EQ(failed.id, vcCommQueue::VCMID_COMM_FAILED);
    EXPECT_EQ(vcCommQueue::vcMsgCommFailed(*failed.envelope->GetMessage().get()).mConnector, 0);
    // The failed connector is gone: its slot is free again and no event follows.
    EXPECT_FALSE(client.WaitEnvelope(btkTimeval(0)));
    ASSERT_EQ(client.CreateConnector(url.c_str(), btkTimeval(600)), 0);
    EXPECT_EQ(next(client).id, vcCommQueue::VCMID_COMM_FAILED);
}

TEST_F(LanQueue, AcceptorUrls) {
    struct Row {
        const char* url;
        bool ok;
    } rows[] = {
        {"lan://127.0.0.1:0", true},      {"lan://localhost", true}, {"lan://10.1.2.3:0", false},
        {"lan://myhost:0", false},        {"lan://:0", false},       {"tcp://localhost:0", false},
        {"lan://localhost:65536", false}, {"not a url", false},
    };
    for (const Row& r : rows) {
        btkString url = r.url;
        const int slot = server.CreateAcceptor(url);
        EXPECT_EQ(slot >= 0, r.ok) << r.url;
        EXPECT_EQ(url, r.url) << "a named URL stays as it was";
        if (slot >= 0) {
            EXPECT_TRUE(server.DeleteAcceptor(slot));
        }
    }
    btkString empty;
    ASSERT_EQ(server.CreateAcceptor(empty), 0);
    EXPECT_EQ(empty.rfind("lan://localhost:", 0), 0u) << empty;
    // The same port twice is refused; a free port never collides.
    btkString same = empty;
    EXPECT_EQ(server.CreateAcceptor(same), -1);
    btkString any = "lan://localhost:0";
    EXPECT_EQ(server.CreateAcceptor(any), 1);
}

TEST_F(LanQueue, ConnectorUrls) {
    const btkString open = listen();
    const int port = portOf(open);
    struct Row {
        std::string url;
        bool ok;
    } rows[] = {
        {"lan://localhost", false},
        {"lan://:" + std::to_string(port), false},
        {"tcp://localhost:" + std::to_string(port), false},
        {"lan://localhost:0", false},
        {"lan://localhost:65536", false},
        {"lan://localhost:4294967297", false},
        {"lan://10.1.2.3:" + std::to_string(port), false},
        {"lan://127.0.0.1:" + std::to_string(port), true},
    };
    for (const Row& r : rows)
        EXPECT_EQ(client.CreateConnector(r.url.c_str(), btkTimeval(600)) >= 0, r.ok) << r.url;
}

// ---------------------------------------------------------------------------
// Slots
// ---------------------------------------------------------------------------

TEST_F(LanQueue, DeletedSlotsAreReusedLowestFirst) {
    const btkString url = listen();
    btkString second;
    ASSERT_EQ(server.CreateAcceptor(second), 1);
    ASSERT_TRUE(server.DeleteAcceptor(0));
    EXPECT_FALSE(server.DeleteAcceptor(0));
    btkString third;
    EXPECT_EQ(server.CreateAcceptor(third), 0);

    // A connector that became a connection leaves its slot free.
    ASSERT_EQ(client.CreateConnector(second.c_str(), btkTimeval(600)), 0);
    ASSERT_EQ(next(client).id, vcCommQueue::VCMID_COMM_OK);
    EXPECT_EQ(client.CreateConnector(third.c_str(), btkTimeval(600)), 0);
}

namespace {
// The primitives without the thread, so a connect stays "in progress".
class BareLanQueue : public vconfCommLANQueue {
public:
    using vconfCommLANQueue::DoCreateConnector;
    using vconfCommLANQueue::DoDeleteConnector;
};
}  // namespace

TEST_F(LanQueue, OneConnectorPerHostAndPort) {
    const btkString url = listen();
    BareLanQueue bare;
    EXPECT_EQ(bare.DoCreateConnector(url.c_str(), btkTimeval(600)), 0);
    EXPECT_EQ(bare.DoCreateConnector(url.c_str(), btkTimeval(600)), -1);
    EXPECT_TRUE(bare.DoDeleteConnector(0));
    EXPECT_EQ(bare.DoCreateConnector(url.c_str(), btkTimeval(600)), 0);
}

// ---------------------------------------------------------------------------
// Frames, sends, run states and waits
// ---------------------------------------------------------------------------

TEST_F(LanQueue, OverLongFrameClosesTheConnectionAsBroken) {
    const btkString url = listen();
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    ASSERT_TRUE(InitInternetAddrByName(a, "127.0.0.1", portOf(url)));
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const unsigned char header[4] = {0xFF, 0xFF, 0xFF, 0xF0};
    ASSERT_EQ(::send(fd, header, 4, MSG_NOSIGNAL), 4);
    Received acc = next(server), lost = next(server);
    EXPECT_EQ(acc.id, vcCommQueue::VCMID_COMM_ACCEPTED);
    EXPECT_EQ(lost.id, vcCommQueue::VCMID_COMM_LOST);
    ::close(fd);
}

namespace {

// A LAN queue whose connection check is the moment the rest of a frame
// arrives: once armed, and once the socket holds nothing unread (the first
// part is in the stream's buffer), the check sends the rest from the peer's
// end and waits until it is readable, so the check's own read completes the
// frame. It records whether the thread went to wait with that frame untaken.
class LateFrameQueue : public vconfCommLANQueue {
public:
    std::atomic<bool> armed{false};
    std::atomic<bool> injected{false};
    std::atomic<bool> taken{false};
    std::atomic<bool> waitedWithFrameUntaken{false};
    std::atomic<int> peerFd{-1};   // the test's end of the connection
    std::atomic<int> localFd{-1};  // the queue's end, found by the peer's port
    std::string rest;

    void poke() { Wake(); }
    ~LateFrameQueue() override { Stop(StopMode::CloseAll); }

protected:
    bool IsConnectionBroken(int connection) override {
        if (armed && !injected && localFd >= 0 && unreadBytes() == 0) {
            injected = true;
            EXPECT_EQ(::send(peerFd, rest.data(), rest.size(), MSG_NOSIGNAL),
                      static_cast<ssize_t>(rest.size()));
            pollfd p{localFd.load(), POLLIN, 0};
            EXPECT_EQ(::poll(&p, 1, -1), 1);  // the rest has arrived
        }
        return vconfCommLANQueue::IsConnectionBroken(connection);
    }
    vcTCRHandle<vcCommEnvelope> DoRecvEnvelope(int connection) override {
        vcTCRHandle<vcCommEnvelope> envelope = vconfCommLANQueue::DoRecvEnvelope(connection);
        if (injected)
            taken = true;
        return envelope;
    }
    void CollectWaitDescriptors(std::vector<pollfd>& fds) override {
        vconfCommLANQueue::CollectWaitDescriptors(fds);
        if (injected && !taken)
            waitedWithFrameUntaken = true;
        if (localFd < 0)
            localFd = findPeerOf(fds);
    }

private:
    int unreadBytes() const {
        int n = -1;
        return ::ioctl(localFd, FIONREAD, &n) == 0 ? n : -1;
    }
    // The descriptor whose peer is the test's socket.
    int findPeerOf(const std::vector<pollfd>& fds) const {
        sockaddr_in mine{}, theirs{};
        socklen_t len = sizeof mine;
        if (peerFd < 0 || ::getsockname(peerFd, reinterpret_cast<sockaddr*>(&mine), &len) != 0)
            return -1;
        for (const pollfd& p : fds) {
            len = sizeof theirs;
            if (::getpeername(p.fd, reinterpret_cast<sockaddr*>(&theirs), &len) == 0 &&
                theirs.sin_port == mine.sin_port)
                return p.fd;
        }
        return -1;
    }
};

}  // namespace

TEST_F(LanQueue, AFrameCompletedByTheConnectionCheckIsHandedOnInTheSameCycle) {
    LateFrameQueue q;
    ASSERT_TRUE(q.Start());
    btkString url;
    ASSERT_EQ(q.CreateAcceptor(url), 0);
    q.peerFd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    ASSERT_TRUE(InitInternetAddrByName(a, "127.0.0.1", portOf(url)));
    ASSERT_EQ(::connect(q.peerFd.load(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(next(q).id, vcCommQueue::VCMID_COMM_ACCEPTED);

    btkString text;
    ASSERT_TRUE(makeEnvelope(901, "late")->ToWireString(text));
    const uint32_t n = htonl(static_cast<uint32_t>(text.size()));
    const std::string frame = std::string(reinterpret_cast<const char*>(&n), 4) + text;
    const std::size_t half = frame.size() / 2;
    q.rest = frame.substr(half);
    ASSERT_EQ(::send(q.peerFd.load(), frame.data(), half, MSG_NOSIGNAL),
              static_cast<ssize_t>(half));
    q.armed = true;
    q.poke();  // a cycle after the arming, whenever the first part arrived

    const Received r = next(q);
    EXPECT_TRUE(q.injected);
    EXPECT_EQ(r.id, 901);
    EXPECT_EQ(r.body, "late");
    // Handed on before the thread waited again, not after an idle wait.
    EXPECT_TRUE(q.taken);
    EXPECT_FALSE(q.waitedWithFrameUntaken);
    ::close(q.peerFd.load());
}

TEST_F(LanQueue, QueueLevelSendsAndEmptySlots) {
    ASSERT_TRUE(server.SendEnvelope(-1, makeEnvelope(1, "a")));
    ASSERT_TRUE(server.SendEnvelope(-1, makeEnvelope(2, "b")));
    EXPECT_TRUE(server.SendEnvelope(5, makeEnvelope(3, "nowhere")));  // dropped at the flush
    EXPECT_FALSE(server.SendEnvelope(-1, vcCommEnvelopeHandle()));
    Received a = next(server), b = next(server);
    EXPECT_EQ(a.slot, -1);
    EXPECT_EQ(a.id, 1);
    EXPECT_EQ(b.id, 2);
    server.FlushOutput();
    EXPECT_FALSE(server.WaitEnvelope(btkTimeval(0)));
    vcCommEnvelopeHandle out;
    EXPECT_FALSE(server.RecvEnvelope(&out, nullptr));
    EXPECT_FALSE(server.RecvEnvelope(nullptr, nullptr));
}

TEST_F(LanQueue, StartStopAndSuspend) {
    EXPECT_FALSE(server.Start());
    EXPECT_TRUE(server.Stop(vcCommQueue::StopMode::Suspend));
    EXPECT_EQ(server.GetRunState(), vcCommQueue::kSuspended);
    EXPECT_FALSE(server.Stop(vcCommQueue::StopMode::Suspend));
    EXPECT_TRUE(server.Start());
    EXPECT_EQ(server.GetRunState(), vcCommQueue::kRunning);

    const btkString url = listen();
    sockaddr_in a{};
    ASSERT_TRUE(InitInternetAddrByName(a, "127.0.0.1", portOf(url)));
    auto canConnect = [&] {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        return ok;
    };
    // Mode 1 keeps the listener; mode 0 closes it.
    EXPECT_TRUE(server.Stop(vcCommQueue::StopMode::KeepAcceptors));
    EXPECT_TRUE(canConnect());
    EXPECT_FALSE(server.Stop(vcCommQueue::StopMode::KeepAcceptors));
    EXPECT_EQ(server.CreateConnector(url.c_str(), btkTimeval(1)), -1);
    EXPECT_TRUE(server.Start());
    EXPECT_TRUE(server.Stop(vcCommQueue::StopMode::CloseAll));
    EXPECT_FALSE(server.Stop(vcCommQueue::StopMode::CloseAll));
    EXPECT_FALSE(canConnect());
    EXPECT_TRUE(server.Start());
}

TEST_F(LanQueue, WakeWaitersEndsAWaitAtOnce) {
    std::atomic<bool> done{false};
    bool got = true;
    std::thread waiter([&] {
        got = server.WaitEnvelope(btkTimeval(600));  // would outlast the test run
        done = true;
    });
    while (!done) {
        server.WakeWaiters();
        std::this_thread::yield();
    }
    waiter.join();
    EXPECT_FALSE(got);
}

#ifdef VCCOMM_LAN_PEER
// The peer runs in its own process: it connects, sends two envelopes and
// closes.
// ---------------------------------------------------------------------------
// The peer process
// ---------------------------------------------------------------------------

TEST_F(LanQueue, PeerProcessSendsTwoEnvelopesThenCloses) {
    const btkString url = listen();
    std::string port = std::to_string(portOf(url));
    char* argv[] = {const_cast<char*>(VCCOMM_LAN_PEER), port.data(), nullptr};
    pid_t pid;
    ASSERT_EQ(::posix_spawn(&pid, VCCOMM_LAN_PEER, nullptr, nullptr, argv, environ), 0);
    Received acc = next(server), a = next(server), b = next(server), lost = next(server);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(acc.id, vcCommQueue::VCMID_COMM_ACCEPTED);
    EXPECT_EQ(a.id, 901);
    EXPECT_EQ(a.body, "one");
    EXPECT_EQ(b.id, 902);
    EXPECT_EQ(b.body, "two");
    EXPECT_EQ(a.slot, b.slot);
    ASSERT_EQ(lost.id, vcCommQueue::VCMID_COMM_LOST);
    EXPECT_EQ(vcCommQueue::vcMsgCommLost(*lost.envelope->GetMessage().get()).mConnection, a.slot);
}
#endif
