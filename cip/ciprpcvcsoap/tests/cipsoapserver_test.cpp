// The SOAP server on strings and the proxy map, in one process: request
// texts written by the SOAP library's writer, response texts read back by
// its reader. (A fault's text carries the fault code, not the "<call>Fault"
// name: the wire format of the SOAP library has no place for it.)

#include "ciprpcvcsoap/cipsoapserver.h"
#include "ciprpctypes/ciprpctypes_i.h"
#include "support/rpcsoaptypes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace {

class SoapServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerRpcTestTypes();
        server.setCallHandler(&handler);
        server.getProxyMap()->putObject(xstring("Echo#1"), xrcunihandle<xobject>(echoObject()));
    }

    xobject* echoObject() { return static_cast<xobject*>(static_cast<RpcEcho*>(echo.get())); }
    // The published object as the peer sees it: a proxy of "Echo#1".
    xobject* remoteEcho() { return remote.get(); }

    // The request text of `op` on `target`, as a peer would send it.
    std::string requestText(const char* op, xany target,
                            const std::vector<std::pair<std::string, xany>>& params) {
        cipXMLSoapCall call;
        fillRpcTestCall(call, op, std::move(target), params, cipGetRtti_string());
        cipXMLSoapSerializer* s = cipXMLSoapSerializer::getInstance();
        s->setProxyMap(&clientMap);
        std::string text = s->writeSoapCall(call);
        s->free();
        return text;
    }

    std::string serve(const std::string& request) {
        std::unique_ptr<char[]> response(server.handle(request.c_str()));
        return response.get();
    }

    void readResponse(const std::string& text, cipXMLSoapResponse& response) {
        cipXMLSoapSerializer* s = cipXMLSoapSerializer::getInstance();
        s->readSoapResponse(text, response);
        s->free();
    }

    xrchandle<RpcEchoImpl> echo{new RpcEchoImpl()};
    xrcunihandle<xobject> remote{
        static_cast<xobject*>(static_cast<RpcEcho*>(new RpcEcho_proxy("client", "Echo#1")))};
    RpcTestCallHandler handler;
    cipXMLSoapProxyMapDict clientMap;
    cipXMLSoapRpcServerOnStrings server{"server"};
};

TEST_F(SoapServerTest, AHandledCallAnswersTheCallNameWithResponse) {
    // The reference the peer sends names the published object.
    const std::string request = requestText("echo", xany(remoteEcho()), {{"text", xany("hello")}});
    ASSERT_NE(request.find("Echo#1"), std::string::npos) << request;
    const std::string text = serve(request);
    EXPECT_NE(text.find("echoResponse"), std::string::npos) << text;
    cipXMLSoapResponse response;
    response.setReturnType(cipGetRtti_string());
    readResponse(text, response);
    EXPECT_EQ(response.getObject().toXString(), xstring("hello"));
    EXPECT_EQ(handler.calls, 1);
}

// The request's buffer, read, takes the response when no buffer is given:
// its pages are in use already, where a new text would fault its own in.
TEST_F(SoapServerTest, TheResponseIsWrittenIntoTheRequestsBuffer) {
    std::string request =
        requestText("echo", xany(remoteEcho()), {{"text", xany(std::string(5000, 'r').c_str())}});
    request.reserve(64 * 1024);
    const char* const buffer = request.data();
    const std::string text = server.handleText(std::move(request), std::string());
    EXPECT_EQ(text.data(), buffer);
    cipXMLSoapResponse response;
    response.setReturnType(cipGetRtti_string());
    readResponse(text, response);
    EXPECT_EQ(response.getObject().toXString(), xstring(std::string(5000, 'r')));
}

TEST_F(SoapServerTest, AHandlerFailureBecomesAFaultCarryingTheException) {
    const std::string text =
        serve(requestText("fail", xany(remoteEcho()), {{"text", xany("boom")}}));
    EXPECT_NE(text.find("<faultcode>ciprpctypes::XRpc</faultcode>"), std::string::npos) << text;
    // Read back by a client, the fault rebuilds the exception as its type.
    cipXMLSoapResponse response;
    try {
        readResponse(text, response);
        ASSERT_EQ(response.getKind(), cipXMLSoapResponseFault);
        EXPECT_EQ(response.getFaultCode(), xstring("ciprpctypes::XRpc"));
        EXPECT_EQ(response.getFaultString(), xstring("ciprpctypes::XRpc"));
        cipXRpc* e = cipXRpc::softcast(response.getObject().toObject());
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->getDescription(), xstring("boom"));
    } catch (cipXRpc* raw) {
        xcaught<cipXRpc> e(raw);
        EXPECT_EQ(e->getDescription(), xstring("boom"));
    }
}

TEST_F(SoapServerTest, AFirstParameterThatIsNotAnObjectIsAnsweredWithAFault) {
    // A peer's int where the target belongs must not end the process.
    const std::string text =
        serve(requestText("echo", xany(std::int32_t{5}), {{"text", xany("x")}}));
    EXPECT_NE(text.find("<faultcode>cipXTypeMismatch</faultcode>"), std::string::npos) << text;
    EXPECT_EQ(handler.calls, 0);
    // And serving goes on.
    const std::string next =
        serve(requestText("echo", xany(remoteEcho()), {{"text", xany("again")}}));
    EXPECT_NE(next.find("echoResponse"), std::string::npos) << next;
}

TEST_F(SoapServerTest, ANullTargetReachesTheHandler) {
    const std::string text = serve(requestText("echo", xany(static_cast<xobject*>(nullptr)), {}));
    EXPECT_EQ(handler.calls, 1);
    EXPECT_TRUE(handler.lastTargetWasNull);
    EXPECT_NE(text.find("<faultcode>ciprpctypes::XRpc</faultcode>"), std::string::npos) << text;
    EXPECT_NE(text.find("Unrecognized this type: null"), std::string::npos) << text;
}

TEST_F(SoapServerTest, MalformedRequestsAreAnsweredWithFaultsNamedFault) {
    for (const char* bad : {"", "not xml", "<a><b></a>", "<?xml version=\"1.0\"?><x/>"}) {
        SCOPED_TRACE(bad);
        const std::string text = serve(bad);
        EXPECT_NE(text.find("<faultcode>cipXSerialization</faultcode>"), std::string::npos) << text;
        cipXMLSoapResponse response;
        try {
            readResponse(text, response);
            EXPECT_EQ(response.getKind(), cipXMLSoapResponseFault);
        } catch (xthrowable* raw) {
            xcaught<xthrowable> e(raw);  // the rebuilt failure: also fine
        }
    }
    EXPECT_EQ(handler.calls, 0);
}

TEST_F(SoapServerTest, AnUnknownReferenceIsAFault) {
    std::string request = requestText("echo", xany(remoteEcho()), {{"text", xany("x")}});
    const auto at = request.find("Echo#1");
    ASSERT_NE(at, std::string::npos);
    request.replace(at, 6, "Echo#9");
    const std::string text = serve(request);
    EXPECT_NE(text.find("<faultcode>cipXSerialization</faultcode>"), std::string::npos) << text;
    EXPECT_EQ(handler.calls, 0);
}

// ---------------------------------------------------------------------------
// Proxy map
// ---------------------------------------------------------------------------

TEST(SoapProxyMapTest, NamesObjectsOnceByTypeAndAddress) {
    cipXMLSoapProxyMapDict map;
    xrchandle<RpcEchoImpl> a(new RpcEchoImpl());
    xobject* obj = static_cast<xobject*>(static_cast<RpcEcho*>(a.get()));
    const xstring first = map.getObjectName(xrcunihandle<xobject>(obj));
    char expected[64];
    std::snprintf(expected, sizeof expected, "rpctest::Echo#%p", static_cast<void*>(obj));
    EXPECT_EQ(first, xstring(expected));
    EXPECT_EQ(map.getObjectName(xrcunihandle<xobject>(obj)), first);
    EXPECT_EQ(map.count(), 1);
    // The map holds one reference while the object is published.
    EXPECT_EQ(obj->getRefCount(), 2);
    map.clear();
    EXPECT_EQ(map.count(), 0);
    EXPECT_EQ(obj->getRefCount(), 1);
    EXPECT_EQ(map.getObjectName(xrcunihandle<xobject>(obj)), first);
}

TEST(SoapProxyMapTest, AFixedNameWinsAndLooksUpBothWays) {
    registerRpcTestTypes();
    cipXMLSoapProxyMapDict map;
    xrchandle<RpcEchoImpl> a(new RpcEchoImpl());
    xobject* obj = static_cast<xobject*>(static_cast<RpcEcho*>(a.get()));
    map.putObject(xstring("Client#1"), xrcunihandle<xobject>(obj));
    EXPECT_EQ(map.getObjectName(xrcunihandle<xobject>(obj)), xstring("Client#1"));
    EXPECT_EQ(map.getObject(xstring("Client#1")).get(), obj);
    EXPECT_TRUE(map.getObject(xstring("Client#2")).isNull());
    // Written by reference, it travels under that name.
    cipXMLSoapSerializer* s = cipXMLSoapSerializer::getInstance();
    s->setProxyMap(&map);
    const std::string text = s->writeObject(xany(obj));
    s->free();
    EXPECT_NE(text.find("Client#1"), std::string::npos) << text;
    // Replacing the entry releases the old object's reference.
    xrchandle<RpcEchoImpl> b(new RpcEchoImpl());
    map.putObject(xstring("Client#1"),
                  xrcunihandle<xobject>(static_cast<xobject*>(static_cast<RpcEcho*>(b.get()))));
    EXPECT_EQ(obj->getRefCount(), 1);
    EXPECT_EQ(map.count(), 1);
}

TEST(SoapProxyMapTest, ANullNameRaisesTheNullException) {
    cipXMLSoapProxyMapDict map;
    bool raised = false;
    try {
        map.getObject(xstring::null());
    } catch (cipXNull* raw) {
        xcaught<cipXNull> e(raw);
        raised = true;
    }
    EXPECT_TRUE(raised);
}

// A host may publish its client from another thread while the endpoint's
// thread looks names up. Every publication is followed by a look-up (the
// counter is relaxed, so it orders nothing else: a map without its lock is
// a race the thread sanitizer reports), and each look-up finds a whole
// object.
TEST(SoapProxyMapTest, APublicationFromAnotherThreadMeetsLookUpsWhole) {
    registerRpcTestTypes();
    cipXMLSoapProxyMapDict map;
    constexpr int kRounds = 500;
    std::atomic<int> lookUps{0};
    std::atomic<bool> done{false};
    std::thread publisher([&] {
        for (int i = 0; i < kRounds; ++i) {
            const int before = lookUps.load(std::memory_order_relaxed);
            map.putObject(xstring("Client#1"), xrcunihandle<xobject>(static_cast<xobject*>(
                                                   static_cast<RpcEcho*>(new RpcEchoImpl()))));
            while (lookUps.load(std::memory_order_relaxed) < before + 2)
                std::this_thread::yield();
        }
        done = true;
    });
    int found = 0;
    while (!done) {
        const xrcunihandle<xobject> o = map.getObject(xstring("Client#1"));
        if (o) {
            ++found;
            EXPECT_STREQ(getCipTypeName(o.get()), "rpctest::Echo");
            EXPECT_GE(o->getRefCount(), 1);
        }
        lookUps.fetch_add(1, std::memory_order_relaxed);
    }
    publisher.join();
    EXPECT_GE(found, kRounds);
    EXPECT_EQ(map.count(), 1);
}

}  // namespace
