// A listening SOAP endpoint attacked from raw TCP clients on 127.0.0.1 that
// speak the framing (4-byte big-endian length, then the bytes) and the
// tagged record texts by hand. The endpoint runs in this process with the
// default abort handler, so an abort or an exit ends the test program. After
// every attack a well-behaved client must still connect and complete a call.
//
// Divisions, in order: record texts by hand; a raw TCP client; the endpoint
// under attack; attacks on the transport; on the handshake and routing; on
// the SOAP of requests; with many connections and floods.

#include "btk/abort.h"
#include "ciprpctypes/ciprpctypes_i.h"
#include "ciprpcvcsoap/ciprpcvcsoap.h"
#include "support/rpcsoaptypes.h"
#include "vccomm/vccommrectypes.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Failure bounds only: every wait ends as soon as what it waits for happens.
constexpr auto kBound = std::chrono::seconds(20);
const char kTarget[] = "hostiletarget";

// ---------------------------------------------------------------------------
// Record texts by hand
// ---------------------------------------------------------------------------

std::string tag(const std::string& name, const std::string& value) {
    std::string s;
    s.append(1, '\x01').append(name).append(1, '\x02').append(value);
    s.append("\x01/").append(name).append(1, '\x02');
    return s;
}

// Fields in name order, as the writer puts them.
std::string identityText(const std::string& gid, const std::string& url) {
    return tag("GID", gid) + tag("IdentityBody", "") + tag("TID", gid) + tag("URL", url);
}

std::string addressText(const std::string& identity, int entity) {
    return tag("Entity", std::to_string(entity)) + tag("Identity", identity);
}

std::string messageText(int id, const std::string& body, int osid = 0, int sid = 7) {
    return tag("ID", std::to_string(id)) + tag("MessageBody", body) +
           tag("OSID", std::to_string(osid)) + tag("SID", std::to_string(sid));
}

std::string envelopeText(const std::string& from, const std::string& to,
                         const std::string& message) {
    return tag("From", from) + tag("Message", message) + tag("To", to);
}

// A SOAP call as the library writes it: `op` on a receiver-owned reference
// with one text; `target` replaces the reference when given.
std::string soapCall(const char* op, const std::string& text, const char* objectName = "Echo#1",
                     std::optional<xany> target = std::nullopt) {
    xrcunihandle<xobject> proxy(
        static_cast<xobject*>(static_cast<RpcEcho*>(new RpcEcho_proxy("hostile", objectName))));
    cipXMLSoapCall call;
    fillRpcTestCall(call, op, target ? *target : xany(proxy.get()), {{"text", xany(text.c_str())}},
                    cipGetRtti_string());
    cipXMLSoapProxyMapDict map;
    btkMemStream out;
    out.Open(btkGetAsciiSerializer());
    cipXMLSoapSerializer* s = cipXMLSoapSerializer::getInstance();
    s->setProxyMap(&map);
    s->writeSoapCallToXML(out, call);
    s->free();
    std::string xml(out.GetSize(), '\0');
    xml.resize(out.Read(xml.data(), xml.size()));
    return xml;
}

// ---------------------------------------------------------------------------
// A raw TCP client
// ---------------------------------------------------------------------------

class RawClient {
public:
    explicit RawClient(int port) {
        mFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (mFd >= 0 && connect(mFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(mFd);
            mFd = -1;
        }
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;
    ~RawClient() { closeNow(); }

    bool ok() const { return mFd >= 0; }
    void closeNow() {
        if (mFd >= 0)
            close(mFd);
        mFd = -1;
    }

    // False when the endpoint closed the connection under the write.
    bool sendRaw(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::send(mFd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    static std::string frame(const std::string& data) {
        uint32_t len = htonl(static_cast<uint32_t>(data.size()));
        return std::string(reinterpret_cast<const char*>(&len), 4) + data;
    }
    bool sendFrame(const std::string& data) { return sendRaw(frame(data)); }

    // The next frame, or nullopt when the connection ended or the bound passed.
    std::optional<std::string> recvFrame(Clock::time_point deadline = Clock::now() + kBound) {
        for (;;) {
            if (mIn.size() >= 4) {
                uint32_t len = 0;
                std::memcpy(&len, mIn.data(), 4);
                len = ntohl(len);
                if (mIn.size() >= 4 + static_cast<size_t>(len)) {
                    std::string data = mIn.substr(4, len);
                    mIn.erase(0, 4 + static_cast<size_t>(len));
                    return data;
                }
            }
            if (!fill(deadline))
                return std::nullopt;
        }
    }

    // True when the endpoint closes the connection before the bound (what
    // arrives meanwhile is dropped).
    bool waitClosed(Clock::time_point deadline = Clock::now() + kBound) {
        while (fill(deadline))
            mIn.clear();
        return mClosed;
    }

private:
    // Reads what is there, waiting on poll up to the deadline.
    bool fill(Clock::time_point deadline) {
        if (mFd < 0 || mClosed)
            return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{mFd, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR)
            return true;
        if (r <= 0)
            return false;
        char buf[65536];
        ssize_t n = read(mFd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            return true;
        if (n <= 0) {
            mClosed = true;
            return false;
        }
        mIn.append(buf, static_cast<size_t>(n));
        return true;
    }

    int mFd = -1;
    bool mClosed = false;
    std::string mIn;
};

// ---------------------------------------------------------------------------
// The endpoint under attack, pumped by a thread of its own
// ---------------------------------------------------------------------------

class HostilePeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        btkSetAbortHandler(btkAbortHandler());  // the default: an abort ends the program
        EnableThreading();
        registerRpcTestTypes();
        target.setCallHandler(&handler);
        target.getProxyMap()->putObject(
            xstring("Echo#1"),
            xrcunihandle<xobject>(static_cast<xobject*>(static_cast<RpcEcho*>(new RpcEchoImpl()))));
        target.initComm(0);
        port = target.getMyPort();
        targetIdentity = identityText(kTarget, "lan://localhost:" + std::to_string(port));
        pumper = std::thread([this] { pump(); });
    }

    void TearDown() override {
        stopPump = true;
        pumper.join();
        target.stop();
        EXPECT_TRUE(pumpFailures.empty()) << pumpFailures.front();
    }

    // Only this thread touches the endpoint; it publishes its state.
    void pump() {
        while (!stopPump) {
            try {
                target.pollOnce();
            } catch (xthrowable* raw) {
                xcaught<xthrowable> e(raw);
                cipXException* x = cipXException::softcast(xAsObject(e.get()));
                std::lock_guard<std::mutex> lock(mutex);
                pumpFailures.push_back(x ? x->getDescription().str()
                                         : std::string(e->getCipTypeName()));
            }
            const int state = target.GetState();
            const int calls = handler.calls;
            std::lock_guard<std::mutex> lock(mutex);
            if (state != mState || calls != mCalls) {
                mState = state;
                mCalls = calls;
                changed.notify_all();
            }
        }
    }

    bool waitFor(const std::function<bool()>& done) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_until(lock, Clock::now() + kBound, done);
    }
    bool waitState(int state) {
        return waitFor([&] { return mState == state; });
    }
    int state() {
        std::lock_guard<std::mutex> lock(mutex);
        return mState;
    }
    int calls() {
        std::lock_guard<std::mutex> lock(mutex);
        return mCalls;
    }

    std::string identityEnvelope(const std::string& name) {
        const std::string id = identityText(name, "lan://localhost:1");
        return envelopeText(addressText(id, -1), addressText(targetIdentity, 0),
                            messageText(-8, tag("Identity", id)));
    }
    std::string envelopeFrom(const std::string& sender, int id, const std::string& body) {
        return envelopeText(addressText(identityText(sender, "lan://localhost:1"), 3),
                            addressText(targetIdentity, 3), messageText(id, body));
    }
    std::string requestEnvelope(const std::string& sender, const std::string& soap) {
        return envelopeFrom(sender, 901, tag("Request", soap));
    }

    // A client that identifies itself as `name`; waits until the endpoint is
    // connected to it.
    std::unique_ptr<RawClient> identified(const std::string& name) {
        auto c = std::make_unique<RawClient>(port);
        EXPECT_TRUE(c->ok());
        EXPECT_TRUE(c->sendFrame(identityEnvelope(name)));
        EXPECT_TRUE(waitState(cipRpcVC::CIPRPCVC_STATE_CONNECTED));
        return c;
    }

    // Closes an identified client and waits until the endpoint has let it go.
    void hangUp(std::unique_ptr<RawClient>& c) {
        c.reset();
        EXPECT_TRUE(waitState(cipRpcVC::CIPRPCVC_STATE_DISCONNECTED));
    }

    // The response text of the next 902 on `c`, or nullopt.
    static std::optional<std::string> response(RawClient& c) {
        for (;;) {
            auto f = c.recvFrame();
            if (!f)
                return std::nullopt;
            vcCommEnvelope envelope(f->data(), f->size());
            vcCommMessageInterface* m = envelope.GetMessage().get();
            if (m == nullptr || m->GetNumber(0) != 902)
                continue;
            cipRpcVCMsgResponse r(*m);
            return std::string(r.GetResponse().c_str());
        }
    }

    // A well-behaved client: identity, one echo call, the echoed text back.
    void expectNormalCall(const std::string& marker) {
        SCOPED_TRACE("well-behaved client after the attack");
        ASSERT_EQ(state(), cipRpcVC::CIPRPCVC_STATE_DISCONNECTED);
        auto c = identified("goodclient");
        ASSERT_TRUE(c->sendFrame(requestEnvelope("goodclient", soapCall("echo", marker))));
        auto r = response(*c);
        ASSERT_TRUE(r.has_value());
        EXPECT_NE(r->find("echoResponse"), std::string::npos) << *r;
        EXPECT_NE(r->find(">" + marker + "</return>"), std::string::npos) << *r;
        hangUp(c);
    }

    // Resident memory; under a sanitizer (quarantine, shadow) it says nothing
    // about growth, so the bounds are checked in the plain build only.
    static long residentKiB() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        return 0;
#endif
        FILE* f = std::fopen("/proc/self/statm", "r");
        long pages = 0, resident = 0;
        if (f) {
            if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
                resident = 0;
            std::fclose(f);
        }
        return resident * (sysconf(_SC_PAGESIZE) / 1024);
    }

    // What the allocator has handed out and not had back. Unlike the resident
    // size it does not depend on how large a backlog happened to build up, so
    // a flood that leaks nothing comes back to the same figure.
    static long heapInUseKiB() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        return 0;
#else
        return static_cast<long>(mallinfo2().uordblks / 1024);
#endif
    }

    cipRpcVCSoap target{kTarget};
    RpcTestCallHandler handler;
    int port = 0;
    std::string targetIdentity;
    std::thread pumper;
    std::atomic<bool> stopPump{false};
    std::mutex mutex;
    std::condition_variable changed;
    int mState = cipRpcVC::CIPRPCVC_STATE_DISCONNECTED;
    int mCalls = 0;
    std::vector<std::string> pumpFailures;
};

// ---------------------------------------------------------------------------
// The transport: bytes that are no frame, or no record
// ---------------------------------------------------------------------------

// What the endpoint must do with a connection after the attack.
enum class Outcome { Closed, KeptButIgnored };

struct TransportAttack {
    const char* name;
    std::function<std::string()> bytes;
    Outcome outcome;
};

TEST_F(HostilePeerTest, BytesThatAreNoValidFrameOrRecordNeverHurtTheEndpoint) {
    std::mt19937 random(20240611);
    const std::vector<TransportAttack> attacks = {
        {"random bytes",
         [&] {
             std::string s(4096, '\0');
             for (auto& ch : s)
                 ch = static_cast<char>(random());
             s[0] = '\x7f';  // a length far beyond the frame limit
             return s;
         },
         Outcome::Closed},
        {"a frame announcing 4 GiB", [] { return std::string("\xff\xff\xff\xf0", 4) + "abc"; },
         Outcome::Closed},
        {"a frame just over the 64 MiB limit",
         [] { return std::string("\x04\x00\x00\x01", 4) + std::string(100, 'x'); },
         Outcome::Closed},
        {"a truncated frame", [] { return std::string("\x00\x00\x10\x00", 4) + "only part"; },
         Outcome::KeptButIgnored},
        {"a truncated length", [] { return std::string("\x00\x00", 2); }, Outcome::KeptButIgnored},
        {"an empty frame", [] { return RawClient::frame(""); }, Outcome::KeptButIgnored},
        {"a frame without any tag", [] { return RawClient::frame("hello, endpoint"); },
         Outcome::KeptButIgnored},
        {"an unclosed tag",
         [] {
             return RawClient::frame(
                 "\x01"
                 "From\x02"
                 "x");
         },
         Outcome::KeptButIgnored},
        {"a closing tag that does not match",
         [] {
             return RawClient::frame(
                 "\x01"
                 "From\x02"
                 "x\x01/To\x02");
         },
         Outcome::KeptButIgnored},
        {"a stray closing tag", [] { return RawClient::frame("\x01/From\x02"); },
         Outcome::KeptButIgnored},
        {"an opening tag without end",
         [] {
             return RawClient::frame(
                 "\x01"
                 "From");
         },
         Outcome::KeptButIgnored},
        {"nesting 10000 levels deep",
         [] {
             std::string open, close;
             for (int i = 0; i < 10000; ++i) {
                 open +=
                     "\x01"
                     "a\x02";
                 close += "\x01/a\x02";
             }
             return RawClient::frame(open + close);
         },
         Outcome::KeptButIgnored},
        {"a NUL inside the record",
         [this] { return RawClient::frame(identityEnvelope(std::string("nul\0name", 8))); },
         Outcome::KeptButIgnored},
        {"an identity whose ID is not a number",
         [this] {
             std::string e = identityEnvelope("badid");
             e.replace(e.find("-8"), 2, "minus eight");
             return RawClient::frame(e);
         },
         Outcome::KeptButIgnored},
        {"an identity message with an empty identity",
         [this] {
             return RawClient::frame(
                 envelopeText(addressText(identityText("", ""), -1), addressText(targetIdentity, 0),
                              messageText(-8, tag("Identity", identityText("", "")))));
         },
         Outcome::Closed},
        {"an identity claiming the endpoint's own name",
         [this] { return RawClient::frame(identityEnvelope(kTarget)); }, Outcome::Closed},
    };
    for (const auto& attack : attacks) {
        SCOPED_TRACE(attack.name);
        const long before = residentKiB();
        RawClient c(port);
        ASSERT_TRUE(c.ok());
        c.sendRaw(attack.bytes());
        if (attack.outcome == Outcome::Closed) {
            EXPECT_TRUE(c.waitClosed());
        } else {
            // Proof that the bytes were taken and ignored: the endpoint
            // stays disconnected and a good client completes a call while
            // this connection is still open.
            expectNormalCall(std::string("after ") + attack.name);
        }
        EXPECT_EQ(state(), cipRpcVC::CIPRPCVC_STATE_DISCONNECTED);
        EXPECT_LT(residentKiB() - before, 64 * 1024) << "memory grew";
        c.closeNow();
        expectNormalCall(attack.name);
    }
    EXPECT_EQ(calls(),
              2 * static_cast<int>(attacks.size()) -
                  static_cast<int>(std::count_if(attacks.begin(), attacks.end(), [](const auto& a) {
                      return a.outcome == Outcome::Closed;
                  })));
}

// ---------------------------------------------------------------------------
// The handshake and the routing
// ---------------------------------------------------------------------------

TEST_F(HostilePeerTest, AnEnvelopeBeforeTheIdentityIsDropped) {
    RawClient c(port);
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c.sendFrame(requestEnvelope("early", soapCall("echo", "EARLY"))));
    ASSERT_TRUE(c.sendFrame(identityEnvelope("early")));
    ASSERT_TRUE(waitState(cipRpcVC::CIPRPCVC_STATE_CONNECTED));
    ASSERT_TRUE(c.sendFrame(requestEnvelope("early", soapCall("echo", "LATE"))));
    auto r = response(c);
    ASSERT_TRUE(r.has_value());
    EXPECT_NE(r->find(">LATE</return>"), std::string::npos) << *r;
    ASSERT_TRUE(waitFor([&] { return mCalls >= 1; }));
    EXPECT_EQ(calls(), 1);
    c.closeNow();
    ASSERT_TRUE(waitState(cipRpcVC::CIPRPCVC_STATE_DISCONNECTED));
    expectNormalCall("after an early envelope");
}

TEST_F(HostilePeerTest, ASecondConnectionClaimingTheConnectedIdentityIsClosed) {
    auto first = identified("twin");
    RawClient second(port);
    ASSERT_TRUE(second.ok());
    ASSERT_TRUE(second.sendFrame(identityEnvelope("twin")));
    EXPECT_TRUE(second.waitClosed());
    // The first connection keeps its peer.
    ASSERT_TRUE(first->sendFrame(requestEnvelope("twin", soapCall("echo", "still mine"))));
    auto r = response(*first);
    ASSERT_TRUE(r.has_value());
    EXPECT_NE(r->find(">still mine</return>"), std::string::npos) << *r;
    hangUp(first);
    expectNormalCall("after a twin");
}

TEST_F(HostilePeerTest, EnvelopesThatMustBeDroppedReachNothing) {
    const std::vector<std::pair<const char*, std::function<std::string()>>> attacks = {
        {"a forged sender",
         [this] { return requestEnvelope("somebodyelse", soapCall("echo", "FORGED")); }},
        {"a queue event from the peer",
         [this] { return envelopeFrom("peer", -5, tag("Connection", "0")); }},
        {"a lost-connection event from the peer",
         [this] {
             return envelopeFrom("peer", -10,
                                 tag("Identity", identityText("peer", "lan://localhost:1")));
         }},
        {"a failed-connection event from the peer",
         [this] {
             return envelopeFrom("peer", -11,
                                 tag("Identity", identityText("peer", "lan://localhost:1")));
         }},
        {"a second identity on an identified connection",
         [this] { return identityEnvelope("another"); }},
        {"an envelope for another identity",
         [] {
             return envelopeText(addressText(identityText("peer", "lan://localhost:1"), 3),
                                 addressText(identityText("elsewhere", "lan://localhost:2"), 3),
                                 messageText(901, tag("Request", soapCall("echo", "ELSEWHERE"))));
         }},
        {"a response nobody asked for",
         [this] { return envelopeFrom("peer", 902, tag("Response", "<unasked/>")); }},
        {"an unknown message id", [this] { return envelopeFrom("peer", 77, "whatever"); }},
        {"a request whose body is no record",
         [this] { return envelopeFrom("peer", 901, "\x01Request\x02 unclosed"); }},
    };
    for (const auto& [name, make] : attacks) {
        SCOPED_TRACE(name);
        auto c = identified("peer");
        ASSERT_TRUE(c->sendFrame(make()));
        // A marker request behind it: its response is the first thing back.
        ASSERT_TRUE(c->sendFrame(requestEnvelope("peer", soapCall("echo", "MARKER"))));
        auto r = response(*c);
        ASSERT_TRUE(r.has_value());
        EXPECT_NE(r->find(">MARKER</return>"), std::string::npos) << *r;
        EXPECT_EQ(state(), cipRpcVC::CIPRPCVC_STATE_CONNECTED);
        hangUp(c);
        expectNormalCall(name);
    }
}

// ---------------------------------------------------------------------------
// Requests whose SOAP is hostile: each is answered with a fault
// ---------------------------------------------------------------------------

struct SoapAttack {
    const char* name;
    std::function<std::string()> soap;
    const char* faultCode;
    const char* faultText;  // a part of the fault's description
};

TEST_F(HostilePeerTest, HostileSoapInARequestIsAnsweredWithAFault) {
    const std::string valid = soapCall("echo", "X");
    auto nested = [&](int levels) {
        std::string open, close;
        for (int i = 0; i < levels; ++i) {
            open += "<a>";
            close += "</a>";
        }
        std::string xml = valid;
        xml.replace(xml.find(">X<") + 1, 1, open + close);
        return xml;
    };
    const std::vector<SoapAttack> attacks = {
        {"malformed XML", [&] { return valid.substr(0, valid.size() / 2); }, "cipXSerialization",
         ""},
        {"no XML at all", [] { return std::string("this is not XML"); }, "cipXSerialization", ""},
        {"an empty request", [] { return std::string(); }, "cipXSerialization", ""},
        {"a DTD with entities",
         [&] {
             std::string xml = valid;
             const std::string dtd =
                 "<!DOCTYPE lol [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
                 "\"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>";
             xml.insert(xml.find("?>") + 2, dtd);
             xml.replace(xml.find(">X<") + 1, 1, "&b;");
             return xml;
         },
         "cipXSerialization", ""},
        {"nesting 100000 levels deep", [&] { return nested(100000); }, "cipXSerialization", ""},
        {"more elements than the limit",
         [&] {
             std::string xml = valid;
             std::string many;
             many.reserve(4 * 1000001);
             for (int i = 0; i < 1000001; ++i)
                 many += "<a/>";
             xml.replace(xml.find(">X<") + 1, 1, many);
             return xml;
         },
         "cipXSerialization", ""},
        {"invalid UTF-8",
         [&] {
             std::string xml = valid;
             xml.replace(xml.find(">X<") + 1, 1, "\xff\xfe");
             return xml;
         },
         "cipXSerialization", ""},
        {"an unknown operation", [] { return soapCall("frobnicate", "x"); }, "ciprpctypes::XRpc",
         "Unrecognized call name: frobnicate"},
        {"an unknown object in this", [] { return soapCall("echo", "x", "Nobody#7"); },
         "cipXSerialization", "Nobody#7"},
        {"a first parameter that is not an object",
         [] { return soapCall("echo", "x", "Echo#1", xany("not an object")); }, "cipXTypeMismatch",
         "Can not convert xany to xobject."},
        {"a missing parameter",
         [] {
             std::string xml = soapCall("echo", "x");
             return xml.replace(xml.find("<text"), xml.find("</text>") + 7 - xml.find("<text"), "");
         },
         "cipXSerialization", ""},
    };
    for (const auto& attack : attacks) {
        SCOPED_TRACE(attack.name);
        auto c = identified("peer");
        ASSERT_TRUE(c->sendFrame(requestEnvelope("peer", attack.soap())));
        auto r = response(*c);
        ASSERT_TRUE(r.has_value());
        EXPECT_NE(r->find("<SOAP-ENV:Fault>"), std::string::npos) << *r;
        EXPECT_NE(r->find("<faultcode>" + std::string(attack.faultCode) + "</faultcode>"),
                  std::string::npos)
            << *r;
        EXPECT_NE(r->find(attack.faultText), std::string::npos) << *r;
        // The same connection goes on serving.
        ASSERT_TRUE(c->sendFrame(requestEnvelope("peer", soapCall("echo", "MARKER"))));
        r = response(*c);
        ASSERT_TRUE(r.has_value());
        EXPECT_NE(r->find(">MARKER</return>"), std::string::npos) << *r;
        hangUp(c);
        expectNormalCall(attack.name);
    }
}

// ---------------------------------------------------------------------------
// More than one connection, and floods
// ---------------------------------------------------------------------------

TEST_F(HostilePeerTest, ASecondIdentityNeitherGetsServedAsThePeerNorEndsThePeersConnection) {
    auto alpha = identified("alpha");
    RawClient beta(port);
    ASSERT_TRUE(beta.ok());
    ASSERT_TRUE(beta.sendFrame(identityEnvelope("beta")));
    ASSERT_TRUE(beta.sendFrame(requestEnvelope("beta", soapCall("echo", "BETA"))));
    beta.closeNow();
    // Alpha's own call is answered with its own text, and nothing of beta's
    // reaches it; beta leaving does not end alpha's connection.
    ASSERT_TRUE(alpha->sendFrame(requestEnvelope("alpha", soapCall("echo", "ALPHA"))));
    auto r = response(*alpha);
    ASSERT_TRUE(r.has_value());
    EXPECT_NE(r->find(">ALPHA</return>"), std::string::npos) << *r;
    ASSERT_TRUE(alpha->sendFrame(requestEnvelope("alpha", soapCall("echo", "ALPHA2"))));
    r = response(*alpha);
    ASSERT_TRUE(r.has_value());
    EXPECT_NE(r->find(">ALPHA2</return>"), std::string::npos) << *r;
    EXPECT_EQ(state(), cipRpcVC::CIPRPCVC_STATE_CONNECTED);
    hangUp(alpha);
    expectNormalCall("after two identities");
}

TEST_F(HostilePeerTest, AFloodOfSmallFramesIsTakenWithoutLossOrGrowth) {
    // The same flood twice: the first fills the caches that live as long as
    // the endpoint, the second must not add to what the heap holds. The
    // sanitizer builds, which check no growth, send a fifth of the frames:
    // still a backlog of thousands, at a fifth of the cost.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr int kFrames = 4000;
#else
    constexpr int kFrames = 20000;
#endif
    long afterFirst = 0;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        {
            // Garbage from a connection that never identifies itself.
            RawClient garbage(port);
            ASSERT_TRUE(garbage.ok());
            std::string burst;
            for (int i = 0; i < kFrames; ++i)
                burst += RawClient::frame(tag("x", std::to_string(i)));
            ASSERT_TRUE(garbage.sendRaw(burst));
            expectNormalCall("during a garbage flood");
        }
        {
            auto c = identified("flooder");
            // Messages nobody handles, then requests whose responses are read
            // only after all were sent: every one is answered, in order.
            std::string burst;
            for (int i = 0; i < kFrames; ++i)
                burst += RawClient::frame(envelopeFrom("flooder", 77, std::to_string(i)));
            constexpr int kRequests = 300;
            for (int i = 0; i < kRequests; ++i)
                burst += RawClient::frame(requestEnvelope(
                    "flooder", soapCall("echo", std::string("R").append(std::to_string(i)))));
            ASSERT_TRUE(c->sendRaw(burst));
            for (int i = 0; i < kRequests; ++i) {
                auto r = response(*c);
                ASSERT_TRUE(r.has_value()) << i;
                ASSERT_NE(r->find(std::string(">R").append(std::to_string(i)).append("</return>")),
                          std::string::npos)
                    << *r;
            }
            hangUp(c);
        }
        expectNormalCall("after a flood");
        if (round == 0)
            afterFirst = heapInUseKiB();
    }
    EXPECT_LT(heapInUseKiB() - afterFirst, 512) << "memory grew";
}

}  // namespace
