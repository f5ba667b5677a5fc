// The endpoint between two real processes over loopback: this test process is
// the connecting side ("host"), the peer program listens ("peer").
//
// Divisions, in order: helpers and the fixture; connecting and echoing;
// nested waits, the idle pump and failing handlers; failed and lost
// connections and the life cycle; the comm log.

#include "ciprpcvcsoap/ciprpcvc.h"
#include "ciprpctypes/ciprpctypes_i.h"
#include "killdeadline.h"
#include "refusing_port.h"
#include "rpc_test_handler.h"
#include "rpctest/peer_process.h"
#include "rpctest/rpc_test_streams.h"

#include "btk/abort.h"
#include "btk/socket.h"
#include "vccomm/vccommlog.h"
#include "vccomm/vccommrectypes.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// ---------------------------------------------------------------------------
// Helpers and the fixture
// ---------------------------------------------------------------------------

namespace {

using ::testing::HasSubstr;

// Runs `body` and answers the description of the cipXRpc it raised ("" when
// it raised none); other failures reach the test as they are.
std::string rpcFailureOf(const std::function<void()>& body) {
    try {
        body();
    } catch (cipXRpc* raw) {
        xcaught<cipXRpc> e(raw);
        return e->getDescription().str();
    }
    return "";
}

// `line` without a leading time stamp "H:M:S: ".
std::string withoutStamp(const std::string& line) {
    size_t at = 0;
    for (int field = 0; field < 3; ++field) {
        const size_t digits = line.find_first_not_of("0123456789", at);
        if (digits == std::string::npos || digits == at || line[digits] != ':')
            return line;
        at = digits + 1;
    }
    return line.compare(at, 1, " ") == 0 ? line.substr(at + 1) : line;
}

// The comm log on standard output while `body` runs, as lines without
// their time stamps.
std::vector<std::string> commLogOf(const std::function<void()>& body) {
    setenv("VC_COUT", "1", 1);
    vcCOUTReset();
    ::testing::internal::CaptureStdout();
    try {
        body();
    } catch (...) {
        ::testing::internal::GetCapturedStdout();
        unsetenv("VC_COUT");
        vcCOUTReset();
        throw;
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    unsetenv("VC_COUT");
    vcCOUTReset();
    std::vector<std::string> lines;
    std::istringstream in(out);
    // A line may start with the log's time stamp "H:M:S: ".
    for (std::string line; std::getline(in, line);)
        lines.push_back(withoutStamp(line));
    return lines;
}

// True when one line is exactly "cipRpcVC::<op> <name> <thread id> <text>".
bool hasEndpointLine(const std::vector<std::string>& lines, const std::string& op,
                     const std::string& name, const std::string& text) {
    const std::string head = "cipRpcVC::" + op + " " + name + " ";
    for (const auto& line : lines) {
        if (line.rfind(head, 0) != 0)
            continue;
        const std::string rest = line.substr(head.size());
        const auto blank = rest.find(' ');
        if (blank == std::string::npos || blank == 0)
            continue;
        if (rest.find_first_not_of("0123456789") != blank)
            continue;
        if (rest.substr(blank + 1) == text)
            return true;
    }
    return false;
}

class RpcEndpointTest : public ::testing::Test {
protected:
    void SetUp() override { EnableThreading(); }

    void TearDown() override {
        if (host.isAlive())
            host.shutdown();
        if (peer) {
            EXPECT_EQ(peer->finish(), 0);
        }
    }

    // Starts the peer process and connects the host endpoint to it.
    void connectToPeer() {
        peer = std::make_unique<PeerProcess>(RPCPEER_PATH, std::vector<std::string>{"vc", "peer"});
        peerPort = std::stoi(peer->expect("PORT"));
        host.initComm(-1);
        host.connectToPort(peerPort, "peer");
        host.waitForConnection();
    }

    cipRpcVC host{"host"};
    RpcTestHandler handler{host};
    std::unique_ptr<PeerProcess> peer;
    int peerPort = 0;
};

// ---------------------------------------------------------------------------
// Connecting and echoing
// ---------------------------------------------------------------------------

TEST_F(RpcEndpointTest, NewEndpointIsDisconnectedWithoutStack) {
    EXPECT_EQ(host.GetState(), cipRpcVC::CIPRPCVC_STATE_DISCONNECTED);
    EXPECT_FALSE(host.isAlive());
    EXPECT_EQ(host.getStatus(), 0);
    EXPECT_EQ(std::string(host.getName()), "host");
}

TEST_F(RpcEndpointTest, PortMinusOneHasTheNameAsUrlAndNoPort) {
    host.initComm(-1);
    EXPECT_TRUE(host.isAlive());
    EXPECT_EQ(rpcFailureOf([&] { host.getMyPort(); }), "bad URI: host");
}

TEST_F(RpcEndpointTest, PortZeroListensOnASystemChosenPort) {
    host.initComm(0);
    const int port = host.getMyPort();
    EXPECT_GT(port, 0);
    EXPECT_LE(port, 65535);
    // Something really listens there.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    close(fd);
}

TEST_F(RpcEndpointTest, ConnectsAfterIdentityExchangeAndEchoes) {
    connectToPeer();
    EXPECT_EQ(host.getStatus(), cipRpcVC::kStatusConnected);
    EXPECT_EQ(host.GetState(), cipRpcVC::CIPRPCVC_STATE_CONNECTED);
    EXPECT_EQ(std::string(host.getPeerURL()), "lan://localhost:" + std::to_string(peerPort));

    EXPECT_EQ(rpcTestTryRequest(host, "echo:hello"), std::optional<std::string>("hello"));
    // Exactly the response's bytes, also for text the record format uses.
    const std::string odd = "a\x02<b>&%\n\t\xc3\xa9 end";
    EXPECT_EQ(rpcTestTryRequest(host, "echo:" + odd), std::optional<std::string>(odd));
    EXPECT_EQ(rpcTestTryRequest(host, "echo:"), std::optional<std::string>(""));
    EXPECT_EQ(cipRpcVC::GetRequestWaitDepth(), 0);
}

// The first large call of a new connection receives its large response into
// the buffer its request was written into (pages already mapped), not into
// new memory, as a small call reads its response into its request's.
TEST_F(RpcEndpointTest, ALargeResponseIsReceivedIntoTheLargeRequestsBuffer) {
    connectToPeer();
    EXPECT_EQ(rpcTestRequest(host, "echo:small"), "small");
    for (const std::size_t size : {std::size_t{200000}, std::size_t{100}}) {
        SCOPED_TRACE(size);
        const std::string payload(size, 'q');
        std::string text = "echo:" + payload;
        text.reserve(size + 4096);
        const char* const sent = text.data();
        const std::size_t room = text.capacity();
        btkMemStream out;
        out.Open(btkGetAsciiSerializer());
        out.Adopt(std::move(text));
        ASSERT_EQ(out.GetData().data(), sent);
        std::unique_ptr<btkMemStream> response(host.sendRequestAndWait(&out));
        ASSERT_NE(response, nullptr);
        const auto at = reinterpret_cast<std::uintptr_t>(sent);
        const auto got = reinterpret_cast<std::uintptr_t>(response->GetData().data());
        EXPECT_TRUE(got >= at && got < at + room);
        EXPECT_EQ(rpcTestStreamText(*response), payload);
    }
}

// A peer written by hand, on a thread of its own: it listens with a small
// receive buffer, takes the host's identity, and answers the host's next
// request with `response` as soon as the request's length has arrived,
// before it reads the rest; then it reads the rest. Every wait is bounded.
class EarlyAnsweringPeer {
public:
    explicit EarlyAnsweringPeer(std::string response) : mResponse(std::move(response)) {
        mListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int small = 8192;  // the host cannot hand a large request over at once
        setsockopt(mListener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(mListener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            listen(mListener, 1) != 0 ||
            getsockname(mListener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("no loopback listener");
        mPort = ntohs(a.sin_port);
        mThread = std::thread([this] { mFailure = serve(); });
    }
    ~EarlyAnsweringPeer() {
        join();
        close(mListener);
    }
    int port() const { return mPort; }
    // Waits for the peer's end: "" when it read the whole request, after
    // answering it once its length had come and nothing more.
    std::string join() {
        if (mThread.joinable())
            mThread.join();
        return mFailure;
    }
    const std::string& request() const { return mRequest; }

private:
    using Clock = std::chrono::steady_clock;

    bool ready(int fd, short events) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(mDeadline - Clock::now());
        pollfd p{fd, events, 0};
        return left.count() > 0 && poll(&p, 1, static_cast<int>(left.count())) == 1;
    }
    bool readExactly(int fd, char* p, std::size_t n) {
        while (n > 0) {
            if (!ready(fd, POLLIN))
                return false;
            const ssize_t r = read(fd, p, n);
            if (r <= 0)
                return false;
            p += r;
            n -= static_cast<std::size_t>(r);
        }
        return true;
    }
    bool writeAll(int fd, const std::string& bytes) {
        for (std::size_t done = 0; done < bytes.size();) {
            if (!ready(fd, POLLOUT))
                return false;
            const ssize_t w = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (w <= 0)
                return false;
            done += static_cast<std::size_t>(w);
        }
        return true;
    }
    static std::size_t lengthOf(const char* head) {
        uint32_t n = 0;
        std::memcpy(&n, head, 4);
        return ntohl(n);
    }
    bool readFrame(int fd, std::string& frame) {
        char head[4];
        if (!readExactly(fd, head, 4))
            return false;
        frame.resize(lengthOf(head));
        return readExactly(fd, frame.data(), frame.size());
    }

    std::string serve() {
        if (!ready(mListener, POLLIN))
            return "no connection";
        const int fd = accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return "accept failed";
        const std::string failure = talk(fd);
        close(fd);
        return failure;
    }
    std::string talk(int fd) {
        std::string hello;
        if (!readFrame(fd, hello))
            return "no identity from the host";
        char head[4];
        if (!readExactly(fd, head, 4))
            return "no request";
        const std::string url = "lan://localhost:" + std::to_string(mPort);
        vcCommIdentityHandle self(new vcCommIdentity("peer", "peer", url.c_str(), ""));
        vcCommIdentityHandle host(new vcCommIdentity("host", "host", "host", ""));
        vcCommEnvelope answer(vcCommAddress(self, cipRpcVC::ENTITY_NUMBER),
                              vcCommAddress(host, cipRpcVC::ENTITY_NUMBER),
                              vcCommMessageHandle(new cipRpcVCMsgResponse(mResponse.c_str())));
        btkString text;
        if (!answer.ToWireString(text))
            return "the answer cannot be written";
        uint32_t n = htonl(static_cast<uint32_t>(text.size()));
        if (!writeAll(fd, std::string(reinterpret_cast<const char*>(&n), 4) + text))
            return "the answer could not be sent";
        std::string frame(lengthOf(head), '\0');
        if (!readExactly(fd, frame.data(), frame.size()))
            return "the request did not arrive whole";
        vcCommEnvelope request(frame.data(), frame.size());
        if (request.GetMessage().isNull() || request.GetMessage().get()->GetNumber(0) != 901)
            return "no request in the frame";
        mRequest = cipRpcVCMsgRequest(*request.GetMessage().get()).GetRequest();
        return "";
    }

    std::string mResponse;
    int mListener = -1;
    int mPort = 0;
    Clock::time_point mDeadline = Clock::now() + std::chrono::seconds(30);
    std::thread mThread;
    std::string mFailure;
    std::string mRequest;
};

// A peer that answers a large request before it has read it all: the host
// may not lend the request's buffer then (its bytes are still being sent),
// but the request goes out whole and the response arrives whole.
TEST_F(RpcEndpointTest, ARequestAnsweredBeforeItIsReadGoesOutWholeAndItsResponseArrivesWhole) {
    const std::string answer(300000, 'r');
    EarlyAnsweringPeer early(answer);
    host.initComm(-1);
    host.connectToPort(early.port(), "peer");
    host.waitForConnection();

    // Small enough for the connection to take its buffer for input, far
    // larger than the peer's receive buffer.
    std::string text;
    text.reserve(600000 + 4096);
    text.append("echo:").append(600000, 'q');
    const std::string sent = text;
    btkMemStream out;
    out.Open(btkGetAsciiSerializer());
    out.Adopt(std::move(text));
    std::unique_ptr<btkMemStream> response(host.sendRequestAndWait(&out));
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(rpcTestStreamText(*response), answer);
    EXPECT_EQ(early.join(), "");
    EXPECT_TRUE(early.request() == sent) << early.request().size() << " bytes";
}

TEST_F(RpcEndpointTest, ARequestTheDispatcherRefusesRaisesAtOnce) {
    connectToPeer();
    // The record format cannot carry the byte 0x01: the send is refused and
    // the caller gets a failure instead of a wait without end.
    EXPECT_EQ(rpcFailureOf([&] { rpcTestTryRequest(host, std::string("echo:a\x01z")); }),
              "Failed to send request.");
    EXPECT_EQ(cipRpcVC::GetRequestWaitDepth(), 0);
    EXPECT_EQ(rpcTestRequest(host, "echo:fine"), "fine");
}

// The frame size a refusal names ("its frame of <n> bytes is past the frame
// limit of <limit> bytes"), or 0 when `text` is not that refusal.
std::size_t refusedFrameOf(const std::string& text, std::size_t limit) {
    static const std::string head = "Failed to send request: its frame of ";
    const std::string tail =
        " bytes is past the frame limit of " + std::to_string(limit) + " bytes.";
    if (text.rfind(head, 0) != 0 || text.size() <= head.size() + tail.size() ||
        text.compare(text.size() - tail.size(), tail.size(), tail) != 0)
        return 0;
    const std::string digits = text.substr(head.size(), text.size() - head.size() - tail.size());
    if (digits.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return std::stoul(digits);
}

// A request whose frame (envelope and text) is past the connection's limit
// is refused on the caller's thread, before any wait, naming the frame's
// size and the limit; nothing of it is sent, so the connection carries on
// and the next request passes over it. Sizes are frame sizes: the first
// refusal tells the envelope's bytes around the text, which stay the same
// while the message numbers keep their number of digits. The limit is
// above the size from which a request's buffer is lent for its response.
TEST_F(RpcEndpointTest, ARequestPastTheFrameLimitIsRefusedAndTheConnectionCarriesOn) {
    constexpr std::size_t kLimit = 200000;
    static_assert(kLimit > btkSocketStream::kLargeInput + 4096);
    host.setMaxFrameSize(kLimit);
    connectToPeer();
    host.setRequestHandler(&handler);
    auto digits = [](int32_t n) { return std::to_string(n).size(); };
    for (int32_t next = NextMessageSID() + 1; digits(next) != digits(next + 1000);)
        next = NextMessageSID() + 1;

    KillDeadline deadline(peer->pid(), std::chrono::seconds(10));
    const std::string probe = "echo:" + std::string(kLimit, 'p');
    std::string probeFailure;
    const auto lines =
        commLogOf([&] { probeFailure = rpcFailureOf([&] { rpcTestTryRequest(host, probe); }); });
    const std::size_t probeFrame = refusedFrameOf(probeFailure, kLimit);
    ASSERT_GT(probeFrame, probe.size());
    // The comm log, which holds the request's text, says why it went no
    // further.
    EXPECT_TRUE(hasEndpointLine(lines, "sendToPeer", "host", "Error - " + probeFailure));
    const std::size_t envelope = probeFrame - probe.size();

    struct Row {
        const char* name;
        std::size_t frame;
        bool passes;
    } rows[] = {{"1 byte past the limit", kLimit + 1, false},
                {"exactly at the limit", kLimit, true},
                {"1 byte past again", kLimit + 1, false},
                {"just under the limit", kLimit - 1, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string payload(row.frame - envelope - 5, 'q');
        std::optional<std::string> response;
        const std::string failure =
            rpcFailureOf([&] { response = rpcTestTryRequest(host, "echo:" + payload); });
        if (row.passes) {
            EXPECT_EQ(failure, "");
            EXPECT_TRUE(response == payload) << (response ? response->size() : 0) << " bytes";
        } else {
            EXPECT_EQ(refusedFrameOf(failure, kLimit), row.frame) << failure;
            EXPECT_EQ(response, std::nullopt);
        }
        EXPECT_EQ(cipRpcVC::GetRequestWaitDepth(), 0);
        EXPECT_EQ(host.getStatus(), cipRpcVC::kStatusConnected);
    }
    EXPECT_EQ(rpcTestRequest(host, "echo:after"), "after");
    // The peer saw only what passed, over its one connection, and can still
    // call the host.
    peer->send("call echo:from peer");
    while (handler.served() == 0 && host.getStatus() == cipRpcVC::kStatusConnected)
        host.pollOnce();
    EXPECT_EQ(peer->expect("REPLY"), "from peer");
    peer->send("status");
    EXPECT_EQ(peer->expect("STATUS"), std::to_string(cipRpcVC::kStatusConnected));
    EXPECT_TRUE(deadline.done()) << "a call waited: the peer was ended";
}

// ---------------------------------------------------------------------------
// Nested waits, the idle pump, failing handlers
// ---------------------------------------------------------------------------

TEST_F(RpcEndpointTest, NestedRequestsAreServedInsideTheWaitThreeLevelsDeep) {
    connectToPeer();
    host.setRequestHandler(&handler);
    // host -> peer nest:3 -> host nest:2 -> peer nest:1 -> host nest:0.
    EXPECT_EQ(rpcTestRequest(host, "nest:3"), "nested(nested(nested(leaf)))");
    EXPECT_EQ(handler.served(), 2);
    // The host served nest:2 inside its outer wait and waited itself.
    EXPECT_EQ(handler.maxDepthSeen, 1);
    // When that inner wait ended the outer one was still in progress, and
    // the idle pump must stay off for it.
    EXPECT_EQ(handler.depthAfterInner, 1);
    EXPECT_EQ(cipRpcVC::GetRequestWaitDepth(), 0);
    EXPECT_EQ(rpcTestRequest(host, "echo:after"), "after");
}

TEST_F(RpcEndpointTest, IdlePumpServesRequestsOfThePeer) {
    connectToPeer();
    host.setRequestHandler(&handler);
    peer->send("call echo:from peer");
    while (handler.served() == 0)
        host.pollOnce();
    EXPECT_EQ(peer->expect("REPLY"), "from peer");
}

TEST_F(RpcEndpointTest, LossDuringAWaitEndsItWithLostStatusAndTheNextRequestThrows) {
    connectToPeer();
    EXPECT_EQ(rpcTestTryRequest(host, "exit"), std::nullopt);
    EXPECT_EQ(host.getStatus(), cipRpcVC::kStatusLost);
    EXPECT_EQ(host.GetState(), cipRpcVC::CIPRPCVC_STATE_DISCONNECTED);
    EXPECT_EQ(rpcFailureOf([&] { rpcTestTryRequest(host, "echo:x"); }),
              "Connection with peer lost.");
    EXPECT_EQ(rpcFailureOf([&] { host.waitForConnection(); }), "Connection with peer lost.");
    EXPECT_EQ(cipRpcVC::GetRequestWaitDepth(), 0);
}

TEST_F(RpcEndpointTest, AThrowingHandlerOfThePeerAnswersInternalError) {
    connectToPeer();
    EXPECT_EQ(rpcTestRequest(host, "throw"), "Internal Error");
    // The peer's pump saw the failure and goes on serving.
    EXPECT_EQ(peer->expect("EXC"), "handler failure");
    EXPECT_EQ(rpcTestRequest(host, "echo:still here"), "still here");
}

TEST_F(RpcEndpointTest, AThrowingLocalHandlerAnswersInternalErrorAndRaisesInThePump) {
    class Throwing : public cipRpcVCRequestHandler {
    public:
        btkZString handleRequest(btkZString) override { throwXRpc("local failure"); }
    } throwing;
    connectToPeer();
    host.setRequestHandler(&throwing);
    // The peer asks the host "nest:0" while serving nest:1; the host's
    // handler fails inside the host's wait.
    EXPECT_EQ(rpcFailureOf([&] { rpcTestRequest(host, "nest:1"); }), "local failure");
    EXPECT_EQ(cipRpcVC::GetRequestWaitDepth(), 0);
    // The peer got its answer ("Internal Error") and serves on.
    host.setRequestHandler(&handler);
    peer->send("call echo:probe");
    while (handler.served() == 0)
        host.pollOnce();
    EXPECT_EQ(peer->expect("REPLY"), "probe");
    EXPECT_EQ(host.getStatus(), cipRpcVC::kStatusConnected);
}

// ---------------------------------------------------------------------------
// Failed and lost connections, the life cycle
// ---------------------------------------------------------------------------

TEST_F(RpcEndpointTest, AFailedConnectThrowsThePeerAndPortAndEndsWaits) {
    RefusingPort refusing;
    const int port = refusing.port();
    host.initComm(-1);
    host.connectToPort(port, "nobody");
    const std::string expected = "Failed to connect to peer nobody on port " + std::to_string(port);
    EXPECT_EQ(rpcFailureOf([&] { host.waitForConnection(); }), expected);
    EXPECT_EQ(host.getStatus(), cipRpcVC::kStatusFailed);
    EXPECT_EQ(host.GetState(), cipRpcVC::CIPRPCVC_STATE_DISCONNECTED);
    // A failed endpoint does not hang a request: it raises.
    EXPECT_EQ(rpcFailureOf([&] { rpcTestTryRequest(host, "echo:x"); }), expected);
    EXPECT_EQ(rpcFailureOf([&] { host.waitForConnection(); }), expected);
}

TEST_F(RpcEndpointTest, ConnectBeforeInitCommRaises) {
    EXPECT_THAT(rpcFailureOf([&] { host.connectToPort(1, "peer"); }),
                HasSubstr("Failed to connect"));
}

TEST_F(RpcEndpointTest, ReinitAfterShutdownGivesAWorkingEndpoint) {
    connectToPeer();
    EXPECT_EQ(rpcTestRequest(host, "echo:one"), "one");
    host.shutdown();
    EXPECT_FALSE(host.isAlive());
    EXPECT_EQ(host.getStatus(), 0);
    EXPECT_EQ(host.GetState(), 0);

    host.initComm(-1);
    EXPECT_EQ(host.GetState(), cipRpcVC::CIPRPCVC_STATE_DISCONNECTED);
    host.connectToPort(peerPort, "peer");
    host.waitForConnection();
    EXPECT_EQ(rpcTestRequest(host, "echo:two"), "two");

    // initComm on a live endpoint rebuilds the stack and still works.
    host.initComm(-1);
    EXPECT_EQ(host.getStatus(), 0);
    host.connectToPort(peerPort, "peer");
    host.waitForConnection();
    EXPECT_EQ(rpcTestRequest(host, "echo:three"), "three");
}

TEST_F(RpcEndpointTest, ShutdownOfANeverStartedEndpointChangesNothing) {
    host.shutdown();
    EXPECT_FALSE(host.isAlive());
    EXPECT_EQ(host.GetState(), cipRpcVC::CIPRPCVC_STATE_DISCONNECTED);
}

TEST_F(RpcEndpointTest, IdlePumpDoesNothingWhileARequestWaits) {
    // The handler's nested wait runs inside the outer wait: pollOnce called
    // from inside must return at once without taking the peer's messages.
    class PollingHandler : public cipRpcVCRequestHandler {
    public:
        explicit PollingHandler(cipRpcVC& e) : mEndpoint(e) {}
        btkZString handleRequest(btkZString) override {
            mEndpoint.pollOnce();
            depth = cipRpcVC::GetRequestWaitDepth();
            return btkZString("polled");
        }
        cipRpcVC& mEndpoint;
        int depth = -1;
    } polling(host);
    connectToPeer();
    host.setRequestHandler(&polling);
    EXPECT_EQ(rpcTestRequest(host, "nest:1"), "nested(polled)");
    EXPECT_EQ(polling.depth, 1);
}

}  // namespace

namespace {

TEST_F(RpcEndpointTest, ANewAttemptAfterAFailedOneCanBeWaitedFor) {
    RefusingPort refusing;
    peer = std::make_unique<PeerProcess>(RPCPEER_PATH, std::vector<std::string>{"vc", "peer"});
    peerPort = std::stoi(peer->expect("PORT"));
    host.initComm(-1);
    host.connectToPort(refusing.port(), "nobody");
    EXPECT_NE(rpcFailureOf([&] { host.waitForConnection(); }), "");
    EXPECT_EQ(host.getStatus(), cipRpcVC::kStatusFailed);
    // The old failure does not answer the wait for the new attempt.
    host.connectToPort(peerPort, "peer");
    host.waitForConnection();
    EXPECT_EQ(host.getStatus(), cipRpcVC::kStatusConnected);
    EXPECT_EQ(rpcTestRequest(host, "echo:second try"), "second try");
}

TEST_F(RpcEndpointTest, ALostEventBeforeAnyPeerIsReportedWithoutEndingTheProcess) {
    const vcCommMessageHandle lost(new vcCommMessage(-10, 0));
    // In state 200 the event has no row.
    EXPECT_FALSE(host.DoHandleMessage(lost, vcCommIdentityHandle(), 0));
    EXPECT_EQ(host.getStatus(), cipRpcVC::kStatusNone);
    // In state 201 without a peer identity: a handshake cut short.
    host.MakeTransition(cipRpcVC::CIPRPCVC_STATE_CONNECTED, 0);
    ASSERT_EQ(host.GetState(), cipRpcVC::CIPRPCVC_STATE_CONNECTED);
    const std::string text =
        "Connection was not properly initialized, probably startup was cancelled in the middle of "
        "handshake.";
    std::string failure;
    const auto lines = commLogOf([&] {
        failure = rpcFailureOf([&] { host.DoHandleMessage(lost, vcCommIdentityHandle(), 0); });
    });
    EXPECT_EQ(failure, text);
    EXPECT_TRUE(hasEndpointLine(lines, "onConnectionWithPeerLost", "host", text));
    EXPECT_EQ(host.getStatus(), cipRpcVC::kStatusLost);
    EXPECT_EQ(host.GetState(), cipRpcVC::CIPRPCVC_STATE_DISCONNECTED);
}

// ---------------------------------------------------------------------------
// The comm log
// ---------------------------------------------------------------------------

TEST_F(RpcEndpointTest, TheLifeCycleWritesItsCommLogLines) {
    RefusingPort refusing;
    const std::string refused = std::to_string(refusing.port());
    // The peer starts before the log goes on: its output is its own.
    peer = std::make_unique<PeerProcess>(RPCPEER_PATH, std::vector<std::string>{"vc", "peer"});
    peerPort = std::stoi(peer->expect("PORT"));
    const auto lines = commLogOf([&] {
        host.initComm(-1);
        host.initComm(-1);
        host.connectToPort(refusing.port(), "nobody");
        rpcFailureOf([&] { host.waitForConnection(); });
        host.connectToPort(peerPort, "peer");
        host.waitForConnection();
        host.shutdown();
    });
    const std::pair<const char*, std::string> expected[] = {
        {"initComm", "(dubious) Error - mIsAlive is true, while it should be false"},
        {"initComm", "Succeeded: id host entity 3"},
        {"connectToPort", "Trying to connect to peer nobody on port " + refused + "..."},
        {"onConnectionFailed", "Failed to connect to peer nobody on port " + refused + "."},
        {"connectToPort",
         "Trying to connect to peer peer on port " + std::to_string(peerPort) + "..."},
        {"onConnectionEstablished", "Change State --->CIPRPCVC_STATE_CONNECTED"},
        {"waitForConnection", "...Done waiting for connection."},
        {"shutdown", "Shutdown RPC."},
    };
    for (const auto& [op, text] : expected)
        EXPECT_TRUE(hasEndpointLine(lines, op, "host", text)) << op << " " << text;
    const std::string connected =
        "Connected to lan://localhost:" + std::to_string(peerPort) + ", from args: ";
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.rfind("cipRpcVC::onConnectionEstablished host ", 0) == 0 &&
               l.find(connected) != std::string::npos;
    }));
    for (const char* bare :
         {"+ Entering CIPRPCVC_STATE_CONNECTED", "- Leaving CIPRPCVC_STATE_CONNECTED"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), bare), lines.end()) << bare;
}

}  // namespace

// A received large text takes the buffer of the message body it arrived in
// (the same memory, the body left empty) and leaves the kept buffer to its
// owner; a small text, or one from a message that keeps its body (an event
// sent within the process), is read into the kept buffer.
TEST(RpcMessageRecords, AReceivedLargeTextTakesTheBodyBufferASmallOneTheKeptBuffer) {
    struct Row {
        std::size_t size;
        bool plainMessage;
        bool taken;
    };
    for (const Row& row : {Row{vcCommTextSource::kMinBytes, true, true}, Row{100, true, false},
                           Row{vcCommTextSource::kMinBytes, false, false}}) {
        SCOPED_TRACE(row.size);
        const std::string text(row.size, 'r');
        cipRpcVCMsgResponse sent(std::string{text});
        vcCommMessageHandle received;
        if (row.plainMessage) {
            auto* plain = new vcCommMessage(cipRpcVCMsgResponse::ID, sent.GetBody(), 0);
            received = plain;
        } else {
            received = new cipRpcVCMsgResponse(std::string{text});
        }
        const char* body = received->GetBody();
        std::string storage;
        storage.reserve(2 * row.size + 64);
        const char* kept = storage.data();

        cipRpcVCMsgResponse response(*received.get(), storage);
        EXPECT_EQ(response.GetResponse(), text);
        EXPECT_EQ(response.GetResponse().data() == body, row.taken);
        EXPECT_EQ(response.GetResponse().data() == kept, !row.taken);
        EXPECT_EQ(storage.data() == kept && storage.capacity() >= 2 * row.size, row.taken);
        EXPECT_EQ(std::strlen(received->GetBody()) == 0, row.taken && row.plainMessage);

        std::string requestStorage;
        auto* request = new vcCommMessage(cipRpcVCMsgRequest::ID,
                                          cipRpcVCMsgRequest(std::string{text}).GetBody(), 0);
        vcCommMessageHandle heldRequest(request);
        const char* requestBody = request->GetBody();
        cipRpcVCMsgRequest read(*request, requestStorage);
        EXPECT_EQ(read.GetRequest(), text);
        EXPECT_EQ(read.GetRequest().data() == requestBody, row.size >= vcCommTextSource::kMinBytes);
    }
}
