// The SOAP endpoint between two real processes over loopback: this test
// process calls through proxies ("soaphost"); the peer program publishes an
// Echo object under "Echo#1" ("cadpeer").
//
// Divisions, in order: helpers and the fixture; calls through proxies; the
// transport's phases; lost, failed and stopped endpoints; the RPC thread.

#include "ciprpcvcsoap/ciprpcvcsoap.h"
#include "btk/socket.h"
#include "ciprpctypes/ciprpctypes_i.h"
#include "refusing_port.h"
#include "replacednew.h"
#include "rpctest/peer_process.h"
#include "support/rpcsoaptypes.h"
#include "vccomm/vccommlog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// ---------------------------------------------------------------------------
// Helpers and the fixture
// ---------------------------------------------------------------------------

namespace {

// Blocks of the C++ heap larger than gCountAbove bytes made in this process
// since it was set (SIZE_MAX: none counted).
std::atomic<std::size_t> gCountAbove{SIZE_MAX};
std::atomic<int> gCountedBlocks{0};

void* allocate(std::size_t size) {
    if (size > gCountAbove.load(std::memory_order_relaxed))
        gCountedBlocks.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size != 0 ? size : 1))
        return p;
    throw std::bad_alloc();
}

}  // namespace

MHVX_REPLACE_GLOBAL_NEW(allocate)

namespace {

// The class name and description of what `body` raised ("" when nothing).
std::string failureOf(const std::function<void()>& body) {
    try {
        body();
    } catch (cipXException* raw) {
        xcaught<cipXException> e(raw);
        return std::string(e->getCipTypeName()) + ": " + e->getDescription().str();
    }
    return "";
}

// A sequence of one item named `text`: with a long text, a large answer that
// is not one string.
xrchandle<xanysequence> itemNamed(const std::string& text) {
    xrchandle<xanysequence> items(xanysequence::createCapacity(1));
    items->append(xany(static_cast<xobject*>(new RpcItem_i(xstring(text), 1, 0.5))));
    return items;
}

// A new text starts with the room of the last text this thread wrote: a
// small one written first, the large calls after it start from the room
// they need, whatever ran before on this thread.
void writeASmallText() {
    cipXMLSoapSerializer* ser = cipXMLSoapSerializer::getInstance();
    cipXMLSoapResponse response;
    response.setName(xstring("small"));
    response.setObject(xany(xstring("small")));
    response.setKind(cipXMLSoapResponseValue);
    EXPECT_FALSE(ser->writeSoapResponse(response).empty());
    ser->free();
}

// The name of the first item of `items` ("" when there is none).
std::string firstItemName(const xrchandle<xanysequence>& items) {
    RpcItem* item = items.isNull() || items->length() < 1
                        ? nullptr
                        : RpcItem::softcast(items->get(0).toObject());
    return item != nullptr ? item->getName().str() : std::string();
}

class SoapEndpointTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnableThreading();
        registerRpcTestTypes();
    }

    void TearDown() override {
        if (host.isAlive())
            host.stop();
        if (peer) {
            EXPECT_EQ(peer->finish(), 0);
        }
    }

    void connectToPeer() {
        peer = std::make_unique<PeerProcess>(RPCPEER_PATH,
                                             std::vector<std::string>{"soap", "cadpeer"});
        peerPort = std::stoi(peer->expect("PORT"));
        host.initComm(-1);
        host.connectToPort(peerPort, "cadpeer");
        host.waitForConnection();
    }

    RpcEcho* echoOf(const xrcunihandle<xobject>& proxy) {
        RpcEcho* echo = RpcEcho::softcast(proxy.get());
        EXPECT_NE(echo, nullptr);
        return echo;
    }

    cipRpcVCSoap host{"soaphost"};
    std::unique_ptr<PeerProcess> peer;
    int peerPort = 0;
};

// ---------------------------------------------------------------------------
// Calls through proxies
// ---------------------------------------------------------------------------

TEST_F(SoapEndpointTest, AProxyCallReachesTheObjectPublishedInTheOtherProcess) {
    connectToPeer();
    xrcunihandle<xobject> proxy = host.getRemoteObject("rpctest::Echo", "Echo#1");
    cipSoapProxy* part = cipSoapProxyOf(proxy.get());
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->getName(), xstring("Echo#1"));
    EXPECT_EQ(part->getUrl(), xstring("soaphost"));

    RpcEcho* echo = echoOf(proxy);
    EXPECT_EQ(echo->echo(xstring("hello over the wire")), xstring("hello over the wire"));
    EXPECT_EQ(echo->echo(xstring("")), xstring(""));
    xrchandle<xanysequence> items = makeRpcItems(25);
    EXPECT_EQ(echo->count(items.get()), 25);
    xrchandle<xanysequence> back = echo->echoItems(items.get());
    ASSERT_FALSE(back.isNull());
    ASSERT_EQ(back->length(), 25);
    for (int i : {0, 24}) {
        RpcItem* item = RpcItem::softcast(back->get(i).toObject());
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->getName(), xstring("item" + std::to_string(i)));
        EXPECT_EQ(item->getValue(), i);
        EXPECT_EQ(item->getWeight(), i * 0.5);
    }
    peer->send("calls");
    EXPECT_EQ(peer->expect("CALLS"), "4");
}

TEST_F(SoapEndpointTest, AFaultRebuildsCipXRpcWithItsDescription) {
    connectToPeer();
    xrcunihandle<xobject> proxy = host.getRemoteObject("rpctest::Echo", "Echo#1");
    RpcEcho* echo = echoOf(proxy);
    try {
        echo->fail(xstring("failure made in the peer"));
        FAIL() << "no exception";
    } catch (cipXRpc* raw) {
        xcaught<cipXRpc> e(raw);
        EXPECT_STREQ(e->getCipTypeName(), "ciprpctypes::XRpc");
        EXPECT_EQ(e->getDescription(), xstring("failure made in the peer"));
    }
    // The connection carries on.
    EXPECT_EQ(echo->echo(xstring("after")), xstring("after"));
}

// A large call that fails (its fault as large as the request, both sent
// from and received into the buffers that large calls use) leaves the
// endpoint ready for the next large call. A large answer that is one string
// leaves with the result in the buffer it was received in (the fault's,
// kept); large calls whose answers are not reuse their buffers rather than
// keep new ones. Whether a request's buffer is lent to the connection
// depends on whether the socket has let go of it when the caller looks, so
// one or two large buffers are kept (one per direction), never more.
TEST_F(SoapEndpointTest, ALargeCallAfterAFailedLargeCallWorks) {
    connectToPeer();
    xrcunihandle<xobject> proxy = host.getRemoteObject("rpctest::Echo", "Echo#1");
    RpcEcho* echo = echoOf(proxy);
    writeASmallText();
    const xstring large(std::string(200000, 'f'));
    try {
        echo->fail(large);
        FAIL() << "no exception";
    } catch (cipXRpc* raw) {
        xcaught<cipXRpc> e(raw);
        EXPECT_EQ(e->getDescription(), large);
    }
    // Each text is the string and less than 2 KiB of envelope.
    const std::size_t twoTexts = 2 * (large.length() + 2048);
    // Taken, not copied: the answer's text has its message's room, and
    // nothing the endpoint keeps has room for it any more.
    const xstring answer = echo->echo(large);
    EXPECT_EQ(answer, large);
    EXPECT_GT(answer.str().capacity(), large.length());
    EXPECT_LT(host.keptBytes(), large.length());
    const xrchandle<xanysequence> items = itemNamed(large.str());
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(firstItemName(echo->echoItems(items.get())), large.str()) << "call " << i;
        EXPECT_GE(host.keptTextCapacity(), large.length()) << "call " << i;
        EXPECT_LE(host.keptTextCapacity(), twoTexts) << "call " << i;
    }
}

// A response past the serving side's frame limit is not sent: the
// requester gets a fault naming the frame's size and the limit instead of
// a lost connection, and the connection carries on. Here the host serves:
// the peer's echo("back:<n>") asks the host's Echo#1, whose answer to "<n>"
// is n bytes; the peer's call raises the fault's cipXRpc, which reaches the
// host's own call as the peer's fault.
TEST_F(SoapEndpointTest, AResponsePastTheFrameLimitIsAnsweredWithAFault) {
    constexpr std::size_t kLimit = 100000;
    host.setMaxFrameSize(kLimit);
    connectToPeer();
    class SizedEcho : public RpcEchoImpl {
    public:
        xstring echo(const xstring& text) override {
            return xstring(std::string(std::stoul(text.str()), 'z'));
        }
    };
    host.getProxyMap()->putObject(
        xstring("Echo#1"),
        xrcunihandle<xobject>(static_cast<xobject*>(static_cast<RpcEcho*>(new SizedEcho))));
    RpcTestCallHandler handler;
    host.setCallHandler(&handler);
    xrcunihandle<xobject> proxy = host.getRemoteObject("rpctest::Echo", "Echo#1");
    RpcEcho* echo = echoOf(proxy);

    const std::string failure = failureOf([&] { echo->echo(xstring("back:150000")); });
    const std::string head = "ciprpctypes::XRpc: Failed to send response: its frame of ";
    const std::string tail = " bytes is past the frame limit of 100000 bytes.";
    ASSERT_EQ(failure.rfind(head, 0), 0u) << failure;
    ASSERT_GT(failure.size(), head.size() + tail.size()) << failure;
    EXPECT_EQ(failure.substr(failure.size() - tail.size()), tail) << failure;
    const std::string frame =
        failure.substr(head.size(), failure.size() - head.size() - tail.size());
    ASSERT_EQ(frame.find_first_not_of("0123456789"), std::string::npos) << failure;
    EXPECT_GT(std::stoul(frame), 150000u);
    EXPECT_LT(std::stoul(frame), 150000u + 4096);
    EXPECT_EQ(handler.calls, 1);

    EXPECT_EQ(host.getStatus(), cipRpcVC::kStatusConnected);
    EXPECT_EQ(echo->echo(xstring("back:50000")), xstring(std::string(50000, 'z')));
    EXPECT_EQ(echo->echo(xstring("after")), xstring("after"));
}

TEST_F(SoapEndpointTest, ACallOnAnUnpublishedNameRaisesAndServingGoesOn) {
    connectToPeer();
    xrcunihandle<xobject> missing = host.getRemoteObject("rpctest::Echo", "Echo#9");
    EXPECT_NE(failureOf([&] { echoOf(missing)->echo(xstring("x")); }), "");
    xrcunihandle<xobject> proxy = host.getRemoteObject("rpctest::Echo", "Echo#1");
    EXPECT_EQ(echoOf(proxy)->echo(xstring("y")), xstring("y"));
}

TEST_F(SoapEndpointTest, ProxiesNamedByTheEndpointCountFromOneInANewProcess) {
    connectToPeer();
    peer->send("remoteids");
    EXPECT_EQ(peer->expect("IDS"), "rpctest::Echo#1 rpctest::Echo#2");
}

// ---------------------------------------------------------------------------
// The transport
// ---------------------------------------------------------------------------

TEST_F(SoapEndpointTest, TheTransportGoesThroughItsStatesInOrder) {
    connectToPeer();
    cipXMLSoapTransportFactory* factory = host.getServer()->getConfig()->getSoapTransportFactory();
    ASSERT_NE(factory, nullptr);
    std::unique_ptr<cipXMLSoapTransport> t(factory->createTransport());
    auto* transport = static_cast<cipRpcVCSoapTransport*>(t.get());
    using Phase = cipRpcVCSoapTransport::Phase;
    EXPECT_EQ(transport->getState(), Phase::New);
    EXPECT_TRUE(transport->beginCall(xstring("ignored")));
    EXPECT_EQ(transport->getState(), Phase::Begun);
    EXPECT_FALSE(transport->beginCall(xstring("ignored")));

    btkOStream* out = transport->getRequestStream(xstring("ignored"));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(transport->getState(), Phase::RequestOut);
    // A request as the SOAP library writes it.
    cipXMLSoapCall call;
    xrcunihandle<xobject> proxy = host.getRemoteObject("rpctest::Echo", "Echo#1");
    fillRpcTestCall(call, "echo", xany(proxy.get()), {{"text", xany("by hand")}},
                    cipGetRtti_string());
    cipXMLSoapSerializer* s = cipXMLSoapSerializer::getInstance();
    s->setProxyMap(host.getProxyMap());
    s->writeSoapCallToXML(*out, call);
    s->free();

    EXPECT_EQ(transport->sendRequest(), 0);
    EXPECT_EQ(transport->getState(), Phase::Sent);
    btkIStream* in = transport->getResponseStream(nullptr);  // no content type wanted
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(transport->getState(), Phase::ResponseOut);
    btkString line, all;
    while (!in->Read(line).IsFail())
        all += line;
    EXPECT_NE(all.find("by hand"), std::string::npos) << all;
    EXPECT_TRUE(transport->closeResponse());
    EXPECT_EQ(transport->getState(), Phase::ResponseClosed);
    EXPECT_TRUE(transport->endCall());
    EXPECT_EQ(transport->getState(), Phase::Ended);
}

// ---------------------------------------------------------------------------
// Lost, failed and stopped endpoints
// ---------------------------------------------------------------------------

TEST_F(SoapEndpointTest, AConnectionLostDuringACallFailsIt) {
    connectToPeer();
    xrcunihandle<xobject> proxy = host.getRemoteObject("rpctest::Echo", "Echo#1");
    auto* echo = dynamic_cast<RpcEcho_proxy*>(echoOf(proxy));
    ASSERT_NE(echo, nullptr);
    // The peer ends while serving: the wait ends without a response, which
    // the transport reports as a failure, never as a response.
    EXPECT_NE(failureOf([&] { echo->call("quit", {}, nullptr); }), "");
    EXPECT_EQ(host.getStatus(), cipRpcVC::kStatusLost);
    EXPECT_EQ(peer->finish(), 0);
    peer.reset();

    // On a lost endpoint the transport answers 1 without sending anything.
    std::unique_ptr<cipXMLSoapTransport> t(
        host.getServer()->getConfig()->getSoapTransportFactory()->createTransport());
    EXPECT_TRUE(t->beginCall(xstring("")));
    ASSERT_NE(t->getRequestStream(xstring("")), nullptr);
    EXPECT_EQ(t->sendRequest(), 1);
    EXPECT_EQ(t->getResponseStream(nullptr), nullptr);
    EXPECT_NE(failureOf([&] { echo->echo(xstring("x")); }), "");
}

// The peer's connection is gone before a request goes out, while the
// endpoint has not yet heard of the loss (nothing pumped it): the call fails
// as on a lost connection, with the transport's failure, not as a refused
// send.
TEST_F(SoapEndpointTest, ACallToAPeerGoneBeforeTheSendFailsAsTheTransport) {
    connectToPeer();
    xrcunihandle<xobject> proxy = host.getRemoteObject("rpctest::Echo", "Echo#1");
    RpcEcho* echo = echoOf(proxy);
    ASSERT_NE(echo, nullptr);
    EXPECT_EQ(echo->echo(xstring("x")), xstring("x"));
    EXPECT_EQ(peer->finish(), 0);
    peer.reset();
    // The dispatcher drops the connection on its own thread: until then a
    // message to an entity the peer never had is still taken.
    const std::string url = "lan://localhost:" + std::to_string(peerPort);
    vcCommIdentityHandle gone(new vcCommIdentity("cadpeer", "cadpeer", url.c_str(), ""));
    for (int round = 0; host.SendMessage(gone, 99, 1, "", 0); ++round) {
        ASSERT_LT(round, 10000) << "the connection is still there after 10 s";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(host.getStatus(), cipRpcVC::kStatusConnected);
    const std::string large(200000, 'g');
    for (const std::string& text : {std::string("x"), large})
        EXPECT_EQ(failureOf([&] { echo->echo(xstring(text)); }),
                  "cipXSerialization: Transport failed to send the request (1)")
            << text.size() << " characters";
}

TEST_F(SoapEndpointTest, AfterAFailedConnectACallFailsWithoutSending) {
    RefusingPort refusing;
    host.initComm(-1);
    host.connectToPort(refusing.port(), "nobody");
    EXPECT_NE(failureOf([&] { host.waitForConnection(); }), "");
    ASSERT_EQ(host.getStatus(), cipRpcVC::kStatusFailed);
    std::unique_ptr<cipXMLSoapTransport> t(
        host.getServer()->getConfig()->getSoapTransportFactory()->createTransport());
    EXPECT_TRUE(t->beginCall(xstring("")));
    ASSERT_NE(t->getRequestStream(xstring("")), nullptr);
    EXPECT_EQ(t->sendRequest(), 1);
    EXPECT_EQ(t->getResponseStream(nullptr), nullptr);
    // Through a proxy the call raises instead of waiting.
    xrcunihandle<xobject> proxy = host.getRemoteObject("rpctest::Echo", "Echo#1");
    EXPECT_NE(failureOf([&] { echoOf(proxy)->echo(xstring("x")); }), "");
}

TEST_F(SoapEndpointTest, AfterStopACallRaisesInsteadOfReachingFreedParts) {
    connectToPeer();
    xrcunihandle<xobject> proxy = host.getRemoteObject("rpctest::Echo", "Echo#1");
    EXPECT_EQ(echoOf(proxy)->echo(xstring("before")), xstring("before"));
    host.stop();
    EXPECT_FALSE(host.isAlive());
    EXPECT_EQ(host.getServer()->getConfig()->getSoapTransportFactory(), nullptr);
    EXPECT_NE(failureOf([&] { echoOf(proxy)->echo(xstring("after")); }), "");
    // A new start makes the same proxy work again.
    host.initComm(-1);
    host.connectToPort(peerPort, "cadpeer");
    host.waitForConnection();
    EXPECT_EQ(echoOf(proxy)->echo(xstring("again")), xstring("again"));
}

// A restart (initComm on the live endpoint) on one thread while a call of
// another thread runs through the endpoint: the restart waits for the call
// before it shuts the stack down, and the call is answered. The call is
// held inside the callback the peer makes during it until the restart has
// begun. Under TSan, a stack shut down under the call is a report; a call
// left waiting on a stack taken from under it ends the program by its
// watchdog (SIGALRM).
TEST_F(SoapEndpointTest, ARestartWaitsForTheCallOfAnotherThreadThroughTheEndpoint) {
    connectToPeer();
    // The host's own Echo#1, which the peer calls back: it returns once the
    // restart has begun.
    class HeldEcho : public RpcEchoImpl {
    public:
        xstring echo(const xstring& text) override {
            inside = true;
            while (!restarting)
                std::this_thread::yield();
            return text;
        }
        std::atomic<bool> inside{false}, restarting{false};
    };
    auto* held = new HeldEcho;
    host.getProxyMap()->putObject(
        xstring("Echo#1"),
        xrcunihandle<xobject>(static_cast<xobject*>(static_cast<RpcEcho*>(held))));
    RpcTestCallHandler handler;
    host.setCallHandler(&handler);
    xrcunihandle<xobject> proxy = host.getRemoteObject("rpctest::Echo", "Echo#1");
    std::string said;
    std::atomic<bool> ended{false};
    std::thread caller([&] {
        const std::string failure =
            failureOf([&] { said = echoOf(proxy)->echo(xstring("back:held")).str(); });
        if (!failure.empty())
            said = failure;
        ended = true;
    });
    while (!held->inside && !ended)
        std::this_thread::yield();
    held->restarting = true;
    ::alarm(60);
    host.initComm(-1);
    caller.join();
    ::alarm(0);
    EXPECT_EQ(said, "held");
    EXPECT_EQ(handler.calls, 1);
    // The restarted endpoint connects again and its calls are answered.
    host.connectToPort(peerPort, "cadpeer");
    host.waitForConnection();
    EXPECT_EQ(echoOf(proxy)->echo(xstring("again")), xstring("again"));
}

// Whether a request's buffer is lent to the connection depends on whether
// the socket has let go of it when the caller looks, so one or two large
// buffers are kept between calls (one per direction), never more. A large
// answer that is one string takes the buffer it was received in with it.
TEST_F(SoapEndpointTest, TheRequestBufferIsKeptBetweenCallsUpToItsLimitAndReleasedAtStop) {
    connectToPeer();
    xrcunihandle<xobject> proxy = host.getRemoteObject("rpctest::Echo", "Echo#1");
    EXPECT_EQ(host.keptTextCapacity(), 0u);
    writeASmallText();
    const xstring large(std::string(200000, 'k'));
    // Each text is the string and less than 2 KiB of envelope.
    const std::size_t twoTexts = 2 * (large.length() + 2048);
    const xstring answer = echoOf(proxy)->echo(large);
    EXPECT_EQ(answer, large);
    EXPECT_GT(answer.str().capacity(), large.length());
    EXPECT_LT(host.keptBytes(), large.length());
    EXPECT_LE(host.keptTextCapacity(), twoTexts);
    // A large answer of another kind leaves its buffer kept, and the next
    // calls write into the kept buffers instead of keeping more.
    const xrchandle<xanysequence> items = itemNamed(large.str());
    EXPECT_EQ(firstItemName(echoOf(proxy)->echoItems(items.get())), large.str());
    EXPECT_GE(host.keptTextCapacity(), large.length());
    EXPECT_LE(host.keptTextCapacity(), twoTexts);
    EXPECT_EQ(echoOf(proxy)->echo(xstring("small")), xstring("small"));
    EXPECT_EQ(firstItemName(echoOf(proxy)->echoItems(items.get())), large.str());
    EXPECT_GE(host.keptTextCapacity(), large.length());
    EXPECT_LE(host.keptTextCapacity(), twoTexts);
    // A buffer past the limit goes back to the system; so do all at stop.
    std::string oversized;
    oversized.reserve(cipRpcVC::kKeptTextBytes + 1);
    host.keepTextBuffer(std::move(oversized));
    EXPECT_LE(host.keptTextCapacity(), twoTexts);
    std::string within;
    within.reserve(cipRpcVC::kKeptTextBytes);
    host.keepTextBuffer(std::move(within));
    EXPECT_GE(host.keptTextCapacity(), cipRpcVC::kKeptTextBytes);
    EXPECT_LE(host.keptTextCapacity(), twoTexts + cipRpcVC::kKeptTextBytes);
    for (std::size_t i = 0; i < 2 * cipRpcVC::kKeptTextBuffers; ++i) {
        std::string more;
        more.reserve(1000);
        host.keepTextBuffer(std::move(more));
    }
    EXPECT_LE(host.keptTextCapacity(),
              twoTexts + cipRpcVC::kKeptTextBytes + cipRpcVC::kKeptTextBuffers * 2000);
    EXPECT_TRUE(host.takeTextBuffer().empty());
    host.stop();
    EXPECT_EQ(host.keptTextCapacity(), 0u);
}

namespace {

// A text of `size` letters in a pattern `step` picks, so that texts of
// different calls differ byte by byte.
std::string patterned(std::size_t size, std::size_t step) {
    std::string text(size, ' ');
    for (std::size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>('a' + (i * step) % 26);
    return text;
}

// The endpoint's kept text buffers where they lie (first byte, capacity),
// sorted; they stay kept.
std::vector<std::pair<const char*, std::size_t>> keptBuffers(cipRpcVC& host) {
    std::vector<std::string> taken;
    for (std::string b = host.takeTextBuffer(); b.capacity() > std::string().capacity();
         b = host.takeTextBuffer())
        taken.push_back(std::move(b));
    std::vector<std::pair<const char*, std::size_t>> seen;
    for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
        seen.emplace_back(it->data(), it->capacity());
        host.keepTextBuffer(std::move(*it));
    }
    std::sort(seen.begin(), seen.end());
    return seen;
}

}  // namespace

// A large response is received into the buffer its request was written in
// (lent to the connection), and that buffer is kept when the answer is not
// one string (a sequence here): later calls of other sizes write and
// receive in it, taking no new one, and every text comes back byte for
// byte. An answer that is one string as large leaves with the result in
// that buffer, at its start, and the endpoint keeps it no longer.
TEST_F(SoapEndpointTest, ALargeResponseIsReadIntoAKeptBufferThatLaterCallsReuse) {
    connectToPeer();
    xrcunihandle<xobject> proxy = host.getRemoteObject("rpctest::Echo", "Echo#1");
    RpcEcho* echo = echoOf(proxy);
    writeASmallText();
    const std::string first = patterned(std::size_t{3} << 20, 7);
    const std::string back = firstItemName(echo->echoItems(itemNamed(first).get()));
    ASSERT_EQ(back.size(), first.size());
    EXPECT_TRUE(back == first);
    const auto kept = keptBuffers(host);
    ASSERT_FALSE(kept.empty());
    const std::size_t sizes[] = {(std::size_t{2} << 20) + 7, (std::size_t{1} << 20) + 3,
                                 (std::size_t{3} << 20) - 65536, std::size_t{300000}};
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        const std::string text = patterned(sizes[i], 11 + 2 * i);
        const std::string answer = firstItemName(echo->echoItems(itemNamed(text).get()));
        ASSERT_EQ(answer.size(), text.size()) << sizes[i];
        EXPECT_TRUE(answer == text) << sizes[i];
        EXPECT_EQ(keptBuffers(host), kept) << sizes[i];
    }
    const xstring taken = echo->echo(xstring(first));
    ASSERT_EQ(taken.view().size(), first.size());
    EXPECT_TRUE(taken.view() == first);
    auto left = kept;
    const auto in = std::find_if(left.begin(), left.end(), [&](const auto& buffer) {
        return buffer.first == taken.view().data();
    });
    ASSERT_TRUE(in != left.end()) << "the answer lies in no buffer kept before the call";
    left.erase(in);
    EXPECT_EQ(keptBuffers(host), left);
}

// A large request whose answer is small lends its buffer to the connection
// for an answer that does not need it: the next large request is written
// back into it. From the second call on no block with room for a request is
// made (the writer's room: more than the text and the closing room; the
// proxy's copies of the argument are the text's size), and each answer is
// the peer's digest of exactly the text sent.
TEST_F(SoapEndpointTest, ALargeRequestWhoseAnswerIsSmallLeavesItsBufferToTheNext) {
    connectToPeer();
    xrcunihandle<xobject> proxy = host.getRemoteObject("rpctest::Echo", "Echo#1");
    RpcEcho* echo = echoOf(proxy);
    for (std::size_t i = 0; i < 6; ++i) {
        const std::string text = "sum:" + patterned((std::size_t{3} << 20) - 4096 * i, 3 + 2 * i);
        const xstring argument(text);
        gCountedBlocks = 0;
        gCountAbove = text.size() + 4096;
        const xstring answer = echo->echo(argument);
        gCountAbove = SIZE_MAX;
        EXPECT_TRUE(answer.view() == rpcTestDigest(std::string_view(text).substr(4))) << i;
        if (i > 0) {
            EXPECT_EQ(gCountedBlocks.load(), 0) << "call " << i;
        }
    }
}

// The kept text buffers go with the connection: once the peer has quit, the
// endpoint holds nothing of its calls. The large call's answer is not one
// string, so its buffer is kept.
TEST_F(SoapEndpointTest, TheKeptBuffersGoWhenTheConnectionCloses) {
    connectToPeer();
    xrcunihandle<xobject> proxy = host.getRemoteObject("rpctest::Echo", "Echo#1");
    auto* echo = dynamic_cast<RpcEcho_proxy*>(echoOf(proxy));
    ASSERT_NE(echo, nullptr);
    const std::string large = patterned(std::size_t{1} << 20, 5);
    EXPECT_EQ(firstItemName(echo->echoItems(itemNamed(large).get())), large);
    EXPECT_GT(host.keptTextCapacity(), 0u);
    EXPECT_NE(failureOf([&] { echo->call("quit", {}, nullptr); }), "");
    ASSERT_EQ(host.getStatus(), cipRpcVC::kStatusLost);
    EXPECT_EQ(host.keptBytes(), 0u);
    EXPECT_EQ(peer->finish(), 0);
    peer.reset();
}

// Large calls of growing sizes leave the endpoint holding no more than the
// buffers of its last call, and never more than its stated bound; buffers
// given to keep past the bound on all kept texts are let go; nothing stays
// after stop.
TEST_F(SoapEndpointTest, WhatTheEndpointKeepsBetweenGrowingCallsStaysWithinItsBound) {
    connectToPeer();
    xrcunihandle<xobject> proxy = host.getRemoteObject("rpctest::Echo", "Echo#1");
    RpcEcho* echo = echoOf(proxy);
    const std::size_t bound = cipRpcVC::kKeptTextTotal + btkSocketStream::kDefaultMaxFrameSize +
                              btkSocketStream::kDefaultBufferKeep;
    std::size_t step = 3;
    for (std::size_t size :
         {std::size_t{100000}, std::size_t{1} << 20, std::size_t{4} << 20, std::size_t{12} << 20}) {
        const std::string text = patterned(size, step += 2);
        const xstring answer = echo->echo(xstring(text));
        ASSERT_EQ(answer.view().size(), text.size()) << size;
        EXPECT_TRUE(answer.view() == text) << size;
        // A request and a response of this size at most, each with room
        // to grow into (a string doubles) and an envelope.
        EXPECT_LE(host.keptBytes(), 4 * (size + 65536)) << size;
        EXPECT_LE(host.keptBytes(), bound) << size;
    }
    for (int i = 0; i < 3; ++i) {
        std::string large;
        large.reserve(cipRpcVC::kKeptTextBytes);  // reserved, never touched
        host.keepTextBuffer(std::move(large));
        EXPECT_LE(host.keptTextCapacity(), cipRpcVC::kKeptTextTotal) << i;
        EXPECT_LE(host.keptBytes(), bound) << i;
    }
    host.stop();
    EXPECT_EQ(host.keptBytes(), 0u);
}

TEST_F(SoapEndpointTest, StopOfANeverStartedEndpointOnlyClearsThePublishedObjects) {
    xrchandle<RpcEchoImpl> obj(new RpcEchoImpl());
    host.getProxyMap()->putObject(
        xstring("Client#1"),
        xrcunihandle<xobject>(static_cast<xobject*>(static_cast<RpcEcho*>(obj.get()))));
    host.stop();
    EXPECT_EQ(host.getProxyMap()->count(), 0);
    EXPECT_EQ(host.GetState(), cipRpcVC::CIPRPCVC_STATE_DISCONNECTED);
}

// ---------------------------------------------------------------------------
// The RPC thread
// ---------------------------------------------------------------------------

class PumpingThread : public cipRpcVCSoapThread {
public:
    PumpingThread(int port, bool failInRun)
        : cipRpcVCSoapThread("pumper", port), mFail(failInRun) {}
    ~PumpingThread() override { join(); }
    std::atomic<int> rounds{0};
    std::atomic<bool> started{false};
    std::unique_ptr<cipRpcVCSoap> owned;

protected:
    cipRpcVCSoap* createEndpoint() override {
        owned = std::make_unique<cipRpcVCSoap>("threaded");
        return owned.get();
    }
    void run() override {
        started = true;
        if (mFail)
            throwXRpc("run failed");
        while (!isStopRequested()) {
            getEndpoint()->pollOnce();
            ++rounds;
        }
    }

private:
    bool mFail;
};

TEST(SoapThreadTest, RunsTheEndpointOnItsOwnThreadAndStopsCooperatively) {
    EnableThreading();
    PumpingThread thread(0, false);
    EXPECT_EQ(thread.getPort(), 0);
    thread.start();
    while (!thread.started)
        std::this_thread::yield();
    cipRpcVCSoap* endpoint = thread.owned.get();
    ASSERT_NE(endpoint, nullptr);
    thread.requestStopAndJoin();
    EXPECT_EQ(thread.getEndpoint(), nullptr);
    EXPECT_FALSE(endpoint->isAlive());
    EXPECT_EQ(thread.getPort(), 0);
}

TEST(SoapThreadTest, AFailingRunIsCaughtAndTheEndpointStopped) {
    EnableThreading();
    // The comm log on standard output, captured for this test.
    setenv("VC_COUT", "1", 1);
    vcCOUTReset();
    ::testing::internal::CaptureStdout();
    PumpingThread thread(0, true);
    thread.start();
    thread.join();
    const std::string out = ::testing::internal::GetCapturedStdout();
    unsetenv("VC_COUT");
    vcCOUTReset();
    EXPECT_NE(out.find("pumper: RPC thread started"), std::string::npos) << out;
    EXPECT_NE(out.find("cipRpcVCSoapThread::commThreadRun pumper "), std::string::npos) << out;
    EXPECT_NE(out.find("ciprpctypes::XRpc caught: run failed."), std::string::npos) << out;
    EXPECT_NE(out.find("RPC thread finished."), std::string::npos) << out;
    EXPECT_LT(out.find("caught: run failed."), out.find("Shutdown RPC."));
    EXPECT_LT(out.find("Shutdown RPC."), out.find("RPC thread finished."));
    ASSERT_NE(thread.owned, nullptr);
    EXPECT_FALSE(thread.owned->isAlive());
    EXPECT_EQ(thread.rounds, 0);
}

TEST(SoapThreadTest, TheThreadConnectsToItsPeerAfterStart) {
    EnableThreading();
    registerRpcTestTypes();
    PeerProcess peer(RPCPEER_PATH, {"soap", "cadpeer"});
    const int port = std::stoi(peer.expect("PORT"));
    class Caller : public cipRpcVCSoapThread {
    public:
        Caller() : cipRpcVCSoapThread("caller", -1) {}
        ~Caller() override { join(); }
        std::unique_ptr<cipRpcVCSoap> owned;
        std::string answer;

    protected:
        cipRpcVCSoap* createEndpoint() override {
            owned = std::make_unique<cipRpcVCSoap>("threadcaller");
            return owned.get();
        }
        void run() override {
            getEndpoint()->waitForConnection();
            xrcunihandle<xobject> proxy = getEndpoint()->getRemoteObject("rpctest::Echo", "Echo#1");
            answer = RpcEcho::softcast(proxy.get())->echo(xstring("from a thread")).str();
        }
    } caller;
    caller.start(port, "cadpeer");
    caller.join();
    EXPECT_EQ(caller.answer, "from a thread");
    EXPECT_EQ(peer.finish(), 0);
}

}  // namespace
