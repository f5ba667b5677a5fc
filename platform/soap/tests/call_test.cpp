// A call through proxy, writer, loopback transport, reader, handler and back,
// with faults, references both ways, nested calls and transport failures.

#include <gtest/gtest.h>

#include "cipsoap/loopback.h"
#include "support/testtypes.h"
#include "xmllint.h"

using namespace soaptest;

namespace {

// The serving side's dispatch of the Greeter operations.
void dispatch(xrcunihandle<xobject> target, cipXMLSoapCall& call, cipXMLSoapResponse& response) {
    // g is null when the target is missing or is no Greeter. The branches below use g without
    // another test, so they rely on the Throw call not returning.
    Greeter* g = Greeter::softcast(target.get());
    const xstring name = call.getName();
    if (!g)
        cipXTypeMismatch::Throw("test::Greeter", xany(target.get()));
    // Operations arrive under their full wire name, while the tests pass the proxy only the last
    // part, such as "echo". Branches that answer a value set kind 2 together with the object;
    // notify sets kind 1 and no object.
    if (name == "test-Greeter-greet") {
        response.setKind(2);
        const xstring who = call.getParamByName(xstring("who")).toXString();
        response.setObject(xany(g->greet(std::string(who.view()).c_str())));
    } else if (name == "test-Greeter-echo") {
        response.setKind(2);
        response.setObject(call.getParamByName(xstring("value")));
    } else if (name == "test-Greeter-fail") {
        // The code goes from the parameter into the exception, so a test can tell that the
        // exception it catches carries the number it sent.
        const int code = call.getParamByName(xstring("code")).toInt();
        xthrow(xrcunihandle<xthrowable>(new TestXFailure("it failed", code)));
    } else if (name == "test-Greeter-relay") {
        // Calls back the listener the caller passed by reference.
        Greeter* listener = Greeter::softcast(call.getParamByName(xstring("listener")).toObject());
        if (!listener)
            cipXTypeMismatch::Throw("test::Greeter", call.getParamByName(xstring("listener")));
        response.setKind(2);
        response.setObject(xany(listener->greet("peer")));
    } else if (name == "test-Greeter-relayAndPublish") {
        // Calls back, then answers an object of its own (sent by reference).
        Greeter* listener = Greeter::softcast(call.getParamByName(xstring("listener")).toObject());
        if (!listener)
            cipXTypeMismatch::Throw("test::Greeter", call.getParamByName(xstring("listener")));
        // The listener's answer becomes the new object's greeting: with a listener that says "Hi"
        // it is "Hi, peer", and greeting "you" later gives "Hi, peer, you".
        xrchandle<GreeterImpl> made(
            new GreeterImpl(std::string(listener->greet("peer").view()).c_str()));
        response.setKind(2);
        response.setObject(xany(static_cast<xobject*>(static_cast<Greeter*>(made.get()))));
    } else if (name == "test-Greeter-notify") {
        response.setKind(1);
    } else {
        xthrow(xrcunihandle<xthrowable>(new cipXException("Unrecognized call name")));
    }
}

// Sets up both ends of a conversation in one process. The host calls through the name "HostClnt",
// whose transport leads to peerServer; the peer calls back through "Peer", whose transport leads
// to hostServer. Each name is paired with the map of the side that calls, so objects a side sends
// by reference are published in its own map.
class Call : public ::testing::Test {
protected:
    void SetUp() override {
        registerTestTypes();
        // The peer factory goes with the host's map here, and the other way round below. Swapping
        // either pair would make a side publish its objects in the other side's map.
        cipXMLSoapConfig toPeer = cipXMLcreateSoapConfigQVX05();
        toPeer.setSoapTransportFactory(&peerFactory);
        cipXMLSoapClient::setServerConfig("HostClnt", toPeer);
        cipXMLSoapClient::setServerProxyMap("HostClnt", &hostMap);
        cipXMLSoapConfig toHost = cipXMLcreateSoapConfigQVX05();
        toHost.setSoapTransportFactory(&hostFactory);
        cipXMLSoapClient::setServerConfig("Peer", toHost);
        cipXMLSoapClient::setServerProxyMap("Peer", &peerMap);
        // The one object the peer offers from the start. Its name has to match the one given to
        // getRootObject below, since the requests refer to it by that name.
        peerMap.putObject("Greeter#1",
                          static_cast<xobject*>(static_cast<Greeter*>(new GreeterImpl("Hello"))));
        client = cipXMLSoapClient::getInstance("HostClnt");
        root = client->getRootObject("test::Greeter", "Greeter#1");
    }
    void TearDown() override {
        // The proxy is let go while its server name is still configured. The names are then
        // cleared because the registrations are static, while the factories and maps they point to
        // end with the fixture.
        root = nullptr;
        cipXMLSoapClient::setServerConfig("HostClnt", cipXMLSoapConfig());
        cipXMLSoapClient::setServerProxyMap("HostClnt", nullptr);
        cipXMLSoapClient::setServerConfig("Peer", cipXMLSoapConfig());
        cipXMLSoapClient::setServerProxyMap("Peer", nullptr);
        // Both directions are recorded, so the nested calls back are checked as well as the outer
        // calls.
        recordMessages(peerFactory.messages());
        recordMessages(hostFactory.messages());
        EXPECT_EQ(checkRecorded(), "");
    }
    // The static_cast is unchecked: it holds only while root is a proxy for a Greeter, which the
    // first test asserts.
    Greeter_proxy* proxy() { return static_cast<Greeter_proxy*>(Greeter::softcast(root.get())); }

    // Order matters: members are built top to bottom, and the servers take the maps' addresses and
    // the factories take the servers. root comes last, so it is destroyed first.
    TestProxyMap hostMap, peerMap;
    cipXMLSoapLoopbackServer peerServer{"Peer", &peerMap, dispatch};
    cipXMLSoapLoopbackServer hostServer{"HostClnt", &hostMap, dispatch};
    cipXMLSoapLoopbackTransportFactory peerFactory{peerServer};
    cipXMLSoapLoopbackTransportFactory hostFactory{hostServer};
    cipXMLSoapClient* client = nullptr;
    xrcunihandle<xobject> root;
};

TEST_F(Call, ThroughProxyAndBack) {
    ASSERT_NE(proxy(), nullptr);
    cipSoapProxy* part = cipSoapProxyOf(root.get());
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->getUrl(), xstring("HostClnt"));
    EXPECT_EQ(part->getName(), xstring("Greeter#1"));
    EXPECT_EQ(proxy()->greet("world"), xstring("Hello, world"));
    EXPECT_EQ(cipXMLSoapClient::getInstance("HostClnt"), client);
    // One greet makes two messages, the request at index 0 and the response at index 1. Fetching
    // the root object in SetUp therefore sent nothing.
    ASSERT_EQ(peerFactory.messages().size(), 2u);
    EXPECT_NE(peerFactory.messages()[0].find("mx:ref=\"Greeter#1\" mx:owner=\"receiver\""),
              std::string::npos);
    proxy()->call("notify", {}, nullptr);  // a void call
}

TEST_F(Call, AnyValueAndStructTravelBothWays) {
    // Fields are given values of their own, so a struct that came back merely default-built would
    // show up in the comparison.
    xrchandle<Sample> s(new Sample());
    s->Count = 9;
    s->Text = xstring("x");
    // The null and the default-built xany are separate cases: each has to come back as what it
    // was, not as the other.
    for (const xany& v : {xany(std::int32_t{3}), xany::null(), xany(), xany(xstring("t")),
                          xany(2.5), xany(static_cast<xobject*>(s.get()))}) {
        const xany back = proxy()->call("echo", {{"value", v}});
        EXPECT_EQ(compareValues(v, back), "");
    }
}

TEST_F(Call, FaultRaisesTheRebuiltExceptionInTheCaller) {
    // Exceptions travel as pointers, so the handler names a pointer type. The ADD_FAILURE after
    // the call is reached only when nothing was raised.
    try {
        proxy()->call("fail", {{"code", xany(std::int32_t{7})}});
        ADD_FAILURE() << "no exception";
    } catch (TestXFailure* raw) {
        xcaught<TestXFailure> e(raw);
        EXPECT_EQ(e->getDescription(), xstring("it failed"));
        EXPECT_EQ(e->getCode(), 7);
    }
    // Index 1 is the response, so the fault code is looked for in what the server wrote, not in
    // the request.
    ASSERT_EQ(peerFactory.messages().size(), 2u);
    EXPECT_NE(peerFactory.messages()[1].find("<faultcode>test::XFailure</faultcode>"),
              std::string::npos);
    // The same fault caught by a base class.
    EXPECT_RAISES(proxy()->call("fail", {{"code", xany(std::int32_t{1})}}), cipXException);
}

TEST_F(Call, MissingParameterIsAFault) {
    try {
        // The parameter is looked up only on the serving side, in dispatch, so the message checked
        // below has crossed back as a fault.
        proxy()->call("greet", {});
        ADD_FAILURE() << "no exception";
    } catch (cipXSerialization* raw) {
        xcaught<cipXSerialization> e(raw);
        EXPECT_NE(std::string(e->getDescription().view()).find("Missing parameter: who"),
                  std::string::npos);
    }
}

TEST_F(Call, LocalObjectTravelsAsReferenceAndIsCalledBack) {
    // The handle keeps the listener alive through the whole call, during which the peer calls it.
    xrchandle<GreeterImpl> listener(new GreeterImpl("Hi"));
    const xany result = proxy()->call(
        "relay",
        {{"listener", xany(static_cast<xobject*>(static_cast<Greeter*>(listener.get())))}});
    EXPECT_EQ(result.toXString(), xstring("Hi, peer"));
    EXPECT_EQ(hostMap.size(), 1u);                 // published by the writer
    EXPECT_EQ(hostFactory.messages().size(), 2u);  // the nested call back
    // The request marks the listener as owned by its sender, in contrast to the root object, which
    // is sent as owned by the receiver.
    EXPECT_NE(peerFactory.messages()[0].find("mx:owner=\"sender\""), std::string::npos);
    hostMap.clear();
}

TEST_F(Call, NestedCallDoesNotDisturbTheOuterCallsReading) {
    // The call back runs while the outer call waits for its response; the
    // outer response is then read with the outer call's own endpoint and map.
    xrchandle<GreeterImpl> listener(new GreeterImpl("Hi"));
    const xany result = proxy()->call(
        "relayAndPublish",
        {{"listener", xany(static_cast<xobject*>(static_cast<Greeter*>(listener.get())))}});
    EXPECT_EQ(hostFactory.messages().size(), 2u);  // the nested call back
    cipSoapProxy* part = cipSoapProxyOf(result.toObject());
    ASSERT_NE(part, nullptr);
    // The new object is reached through "HostClnt", the outer call's name. Had the nested call
    // left its own endpoint behind, "Peer" would stand here.
    EXPECT_EQ(part->getUrl(), xstring("HostClnt"));
    Greeter* made = Greeter::softcast(result.toObject());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->greet("you"), xstring("Hi, peer, you"));
    hostMap.clear();
}

TEST_F(Call, ReferenceToOwnObjectReadsBackAsThatObject) {
    // The proxy goes out as the peer's own "Greeter#1" and comes back as a
    // reference the peer owns, which becomes a new proxy here.
    const xany back = proxy()->call("echo", {{"value", xany(root.get())}});
    cipSoapProxy* part = cipSoapProxyOf(back.toObject());
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->getName(), xstring("Greeter#1"));
    EXPECT_EQ(part->getUrl(), xstring("HostClnt"));
    EXPECT_NE(back.toObject(), root.get());
    // The peer's map still holds just the object from SetUp: echoing it reused the name it had and
    // published nothing new.
    EXPECT_EQ(peerMap.size(), 1u);
}

TEST_F(Call, TransportFailuresRaise) {
    // Each failure is switched off before the next is set, so every raise has one cause. The plain
    // greet after the last filter shows that the client still works after all of them.
    peerFactory.setSendResult(1);
    EXPECT_RAISES(proxy()->greet("x"), cipXSerialization);
    peerFactory.setSendResult(0);
    peerFactory.setDropResponse(true);
    EXPECT_RAISES(proxy()->greet("x"), cipXSerialization);
    peerFactory.setDropResponse(false);
    peerFactory.setResponseFilter([](const std::string&) { return std::string("<garbage"); });
    EXPECT_RAISES(proxy()->greet("x"), cipXSerialization);
    // Cuts the response before its return element and closes the open elements by hand, so the
    // message stays well-formed and only the value is absent.
    peerFactory.setResponseFilter([](const std::string& r) {
        // A void response where a value is due.
        return r.substr(0, r.find("<return")) +
               "</test-Greeter-greetResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    });
    EXPECT_RAISES(proxy()->greet("x"), cipXSerialization);
    peerFactory.setResponseFilter(nullptr);
    EXPECT_EQ(proxy()->greet("again"), xstring("Hello, again"));

    // Nothing is configured under this name. Fetching the root object still succeeds; it is the
    // first call that raises.
    xrcunihandle<xobject> nowhere =
        cipXMLSoapClient::getInstance("Nowhere")->getRootObject("test::Greeter", "G#1");
    EXPECT_RAISES(static_cast<Greeter_proxy*>(Greeter::softcast(nowhere.get()))->greet("x"),
                  cipXSerialization);
    // With these types the fetch itself raises, before any call is made.
    EXPECT_RAISES(client->getRootObject("test::Sample", "S#1"), cipXSerialization);
    EXPECT_RAISES(client->getRootObject("no::Such", "S#1"), cipXSerialization);
}

// A registration belongs to its maker: a withdrawal by anyone else (one
// that never registered the name, or whose registration another replaced)
// leaves it in place and the calls go on; its maker's withdrawal takes it
// away, and the next call raises.
TEST_F(Call, ARegistrationIsWithdrawnOnlyByItsMaker) {
    cipXMLSoapConfig toPeer = cipXMLcreateSoapConfigQVX05();
    toPeer.setSoapTransportFactory(&peerFactory);
    // The variables' addresses identify the makers; their values play no part in the checks.
    const int first = 1, second = 2;
    cipXMLSoapClient::registerServer("HostClnt", toPeer, &hostMap, &first);
    EXPECT_FALSE(cipXMLSoapClient::withdrawServer("HostClnt", &second));
    EXPECT_FALSE(cipXMLSoapClient::withdrawServer("HostClnt", nullptr));
    EXPECT_EQ(proxy()->greet("world"), xstring("Hello, world"));
    // A second maker set up and released beside a live one hands the name
    // back to it.
    cipXMLSoapClient::registerServer("HostClnt", toPeer, &hostMap, &second);
    EXPECT_EQ(proxy()->greet("again"), xstring("Hello, again"));
    EXPECT_TRUE(cipXMLSoapClient::withdrawServer("HostClnt", &second));
    EXPECT_EQ(proxy()->greet("back"), xstring("Hello, back"));
    // A maker replaced and then withdrawn never comes back: its factory may
    // be gone.
    cipXMLSoapClient::registerServer("HostClnt", toPeer, &hostMap, &second);
    // A maker that has been replaced can still withdraw, once. The greet that follows is answered
    // through the second maker's registration.
    EXPECT_TRUE(cipXMLSoapClient::withdrawServer("HostClnt", &first));
    EXPECT_FALSE(cipXMLSoapClient::withdrawServer("HostClnt", &first));
    EXPECT_EQ(proxy()->greet("still"), xstring("Hello, still"));
    EXPECT_TRUE(cipXMLSoapClient::withdrawServer("HostClnt", &second));
    EXPECT_FALSE(cipXMLSoapClient::withdrawServer("HostClnt", &second));
    // With both makers gone, the configuration SetUp gave this name does not come back either.
    EXPECT_RAISES(proxy()->greet("late"), cipXSerialization);
}

TEST_F(Call, UnreadableFaultDetailStillRaisesAFault) {
    peerFactory.setResponseFilter([](const std::string& r) {
        std::string t = r;
        // Both strings are 21 characters long, so the edit changes the type name and not the
        // message's length. A response without that type passes unchanged.
        const auto p = t.find("xsi:type=\"t:XFailure\"");
        if (p != std::string::npos)
            t.replace(p, 21, "xsi:type=\"t:Unknown_\"");
        return t;
    });
    try {
        proxy()->call("fail", {{"code", xany(std::int32_t{2})}});
        ADD_FAILURE() << "no exception";
    } catch (cipXSoapFault* raw) {
        xcaught<cipXSoapFault> e(raw);
        // The fault code survives because it stands in an element of its own, apart from the
        // detail that can no longer be read.
        EXPECT_EQ(e->getFaultCode(), xstring("test::XFailure"));
    }
}

TEST_F(Call, ServerAnswersNonObjectTargetWithAFault) {
    // Built by hand and passed straight to the client, since the proxy supplies the target itself;
    // here "this" is the number 5 instead of an object.
    cipXMLSoapCall call;
    call.setName(xstring("test-Greeter-greet"));
    call.addParam(xstring("this"), xany(std::int32_t{5}));
    call.addParam(xstring("who"), xany(xstring("x")));
    EXPECT_RAISES(client->makeCall(call, nullptr), cipXSerialization);
}

}  // namespace
