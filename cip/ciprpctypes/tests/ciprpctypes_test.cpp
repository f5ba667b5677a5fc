// The RPC layer's own types: raising, casts, reflection, registration at load.

#include "ciprpctypes/ciprpctypes_i.h"
#include "ciprpctypes/cipwiretypes.h"

#include "btk/abort.h"
#include "cipsoap/s11n.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// What the registration at load must have done before any test runs: the
// names written out here by hand, not taken from the registering code.
struct LoadState {
    // Index 0 is XRpc, index 1 XRpcCip.
    bool rpcWire[2];
    // In order XRpc, XRpcCip, RpcProxyTest.
    bool reflection[3];
    // Counts the entries of kStdLocalNames that were found, so a missing one shows as a lower
    // total.
    int stdTypesFound = 0;
};

// 34 names: 19 exception and call types, then 5 sequences, 5 dictionaries and 5 dictionary
// entries. The expected total in the first test has to change with this list.
const char* const kStdLocalNames[] = {
    "com.zerith.cipjava.XException_i",
    "com.zerith.cipjava.XArgs_i",
    "com.zerith.cipjava.XFunc_i",
    "com.zerith.cipjava.XExternFunc_i",
    "com.zerith.cipjava.XNull_i",
    "com.zerith.cipjava.XTypeMismatch_i",
    "com.zerith.cipjava.XInvalidArrayIndex_i",
    "com.zerith.cipjava.XInvalidSeqIndex_i",
    "com.zerith.cipjava.XInvalidDictIndex_i",
    "com.zerith.cipjava.XInvalidDictKey_i",
    "com.zerith.cipjava.XNegativeIndex_i",
    "com.zerith.cipjava.XNotInitialized_i",
    "com.zerith.cipjava.XRefCountable_i",
    "com.zerith.cipjava.XNativeException_i",
    "com.zerith.cipjava.XConnectionClosed_i",
    "com.zerith.cipjava.XSerialization_i",
    "com.zerith.cipjava.XSoapFault_i",
    "com.zerith.cipjava.XSoapTransport_i",
    "com.zerith.cipjava.XSoapHttpTransport_i",
    "com.zerith.cipjava.booleanseq_i",
    "com.zerith.cipjava.intseq_i",
    "com.zerith.cipjava.realseq_i",
    "com.zerith.cipjava.stringseq_i",
    "com.zerith.cipjava.anyseq_i",
    "com.zerith.cipjava.booleandict_i",
    "com.zerith.cipjava.realdict_i",
    "com.zerith.cipjava.intdict_i",
    "com.zerith.cipjava.stringdict_i",
    "com.zerith.cipjava.anydict_i",
    "com.zerith.Implementation.cipjava.booleandictEntry_i",
    "com.zerith.Implementation.cipjava.realdictEntry_i",
    "com.zerith.Implementation.cipjava.intdictEntry_i",
    "com.zerith.Implementation.cipjava.stringdictEntry_i",
    "com.zerith.Implementation.cipjava.anydictEntry_i",
};

// Taken when the test program starts, after the load-time initialisers and
// before any test calls into the library.
LoadState takeLoadState() {
    LoadState s{};
    s.rpcWire[0] = cipS11nRttiFindType("", "XRpc") != nullptr;
    s.rpcWire[1] = cipS11nRttiFindType("", "XRpcCip") != nullptr;
    s.reflection[0] = cipRttiFindInMap("ciprpctypes::XRpc") != nullptr;
    s.reflection[1] = cipRttiFindInMap("ciprpctypes::XRpcCip") != nullptr;
    s.reflection[2] = cipRttiFindInMap("ciprpctypes::RpcProxyTest") != nullptr;
    const char* uri = cipS11nRttiFindUri("cip");
    // With the prefix unbound the count stays 0 and the test fails on the total, without a lookup
    // under a null URI.
    if (uri != nullptr)
        for (const char* name : kStdLocalNames)
            s.stdTypesFound += cipS11nRttiFindType(uri, name) != nullptr;
    return s;
}
// Filled by the environment below, not by its own initialiser, because the order of initialisers
// across source files is not fixed.
LoadState kAtLoad;

class LoadStateEnvironment : public ::testing::Environment {
public:
    // GoogleTest runs this inside RUN_ALL_TESTS before the first test, when the load-time
    // initialisers of the linked code are done.
    void SetUp() override { kAtLoad = takeLoadState(); }
};
// Initialised before main so that the environment is known when the tests start. GoogleTest owns
// and deletes the object; the pointer is here only to make the call happen.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new LoadStateEnvironment);

// Turns the outcome of body into one comparable text, type name then description, as in
// "ciprpctypes::XRpc: x". Exceptions other than cipXException pass through.
std::string descriptionOf(const std::function<void()>& body) {
    try {
        body();
    } catch (cipXException* raw) {
        // Adopts the reference the throw carried, so it is released on return, after the text has
        // been built.
        xcaught<cipXException> e(raw);
        return std::string(e->getCipTypeName()) + ": " + e->getDescription().str();
    }
    return "no exception";
}

// Checks the snapshot and not the live registry: a getter such as cipGetS11nRtti_XRpc registers on
// demand and would hide a registration that did not happen at load.
TEST(RpcTypesTest, RegistrationAtLoadCoversEveryType) {
    EXPECT_TRUE(kAtLoad.rpcWire[0]);
    EXPECT_TRUE(kAtLoad.rpcWire[1]);
    EXPECT_TRUE(kAtLoad.reflection[0]);
    EXPECT_TRUE(kAtLoad.reflection[1]);
    EXPECT_TRUE(kAtLoad.reflection[2]);
    EXPECT_EQ(kAtLoad.stdTypesFound, 34);
    // Compares the text, not the pointers.
    EXPECT_STREQ(cipS11nRttiFindUri("cip"), cipStdWireNamespace());
    EXPECT_NE(std::string(cipStdWireNamespace()).find("/encodings/2003/cip/"), std::string::npos);
}

TEST(RpcTypesTest, ThrowXRpcRaisesACipXRpcWithExactlyTheText) {
    try {
        throwXRpc("Failed to create acceptor.");
        // FAIL records the failure and returns from the test; it does not throw, so the handler
        // below cannot mistake it for the expected exception.
        FAIL() << "no exception";
    } catch (cipXRpc* raw) {
        xcaught<cipXRpc> e(raw);
        EXPECT_EQ(e->getDescription(), xstring("Failed to create acceptor."));
        EXPECT_STREQ(e->getCipTypeName(), "ciprpctypes::XRpc");
        // The one reference the flight carries, held by the catch guard.
        EXPECT_EQ(xAsObject(e.get())->getRefCount(), 1);
    }
    // Generic catch sites see it as the object model's exception.
    EXPECT_EQ(descriptionOf([] { throwXRpc("x"); }), "ciprpctypes::XRpc: x");
}

TEST(RpcTypesTest, CastsFollowTheTypeRules) {
    xrchandle<cipXRpcCip_i> cip(new cipXRpcCip_i(xstring("cause"), xany(std::int32_t{7})));
    xrchandle<cipXRpc_i> rpc(new cipXRpc_i(xstring("plain")));
    xobject* cipObj = xAsObject(cip.get());
    xobject* rpcObj = xAsObject(rpc.get());

    // The expected pointer comes from the compiler's own conversion, so a cast that found the
    // right type but the wrong address would fail.
    EXPECT_EQ(cipXRpc::cast(cipObj), static_cast<cipXRpc*>(cip.get()));
    EXPECT_EQ(cipXRpcCip::cast(cipObj), static_cast<cipXRpcCip*>(cip.get()));
    // On a wrong type softcast gives null, while cast raises a type mismatch that names the wanted
    // type, not the object's own.
    EXPECT_EQ(cipXRpcCip::softcast(rpcObj), nullptr);
    EXPECT_EQ(descriptionOf([&] { cipXRpcCip::cast(rpcObj); }),
              "cipXTypeMismatch: Type mismatch: ciprpctypes::XRpcCip.");
    EXPECT_EQ(descriptionOf([&] { cipRpcProxyTest::cast(rpcObj); }),
              "cipXTypeMismatch: Type mismatch: ciprpctypes::RpcProxyTest.");

    // The uninitialised marker is no real object: both casts must give a pointer of value 22 for
    // it, neither null nor a type mismatch. The result is only compared as a number, not
    // dereferenced.
    xobject* marker = xUninitObject();
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(cipXRpc::cast(marker)), 22u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(cipXRpcCip::softcast(marker)), 22u);
    // Null passes through cast without an exception.
    EXPECT_EQ(cipXRpc::cast(nullptr), nullptr);
    EXPECT_EQ(cipXException::softcast(cipObj)->getDescription(), xstring("cause"));
    EXPECT_EQ(cip->getRootCause().toInt(), 7);
}

TEST(RpcTypesTest, ReflectionDescriptorsNameTheirBasesAndAttributes) {
    auto* xrpc = xrttistruct::cast(cipXRpc::getClassRtti());
    auto* xcip = xrttistruct::cast(cipXRpcCip::getClassRtti());
    auto* proxy = xrttistruct::cast(cipRpcProxyTest::getClassRtti());
    // Stops here if a descriptor is not a struct descriptor, since the lines below dereference all
    // three. The counts asserted later guard getBase(0) and getAttribute(0) in the same way.
    ASSERT_TRUE(xrpc && xcip && proxy);
    EXPECT_STREQ(xrpc->getName(), "ciprpctypes::XRpc");
    EXPECT_EQ(xrpc->getFlag(), 1);
    ASSERT_EQ(xrpc->getBaseCount(), 1);
    EXPECT_EQ(xrpc->getBase(0), cipXException::getClassRtti());
    // An attribute count covers only what the type itself adds: XRpc has a description through its
    // base yet counts 0, and XRpcCip counts 1 for RootCause.
    EXPECT_EQ(xrpc->getAttributeCount(), 0);

    ASSERT_EQ(xcip->getBaseCount(), 1);
    EXPECT_EQ(xcip->getBase(0), cipXRpc::getClassRtti());
    ASSERT_EQ(xcip->getAttributeCount(), 1);
    xrttiattr* cause = xcip->getAttribute(0);
    EXPECT_STREQ(cause->getName(), "RootCause");
    EXPECT_EQ(cause->getType(), cipGetRtti_any());
    EXPECT_EQ(cause->getFlag(), 1);
    xrchandle<cipXRpcCip_i> e(new cipXRpcCip_i(xstring("d"), xany("why")));
    // Reads the attribute through the descriptor from a live object, which shows that the
    // descriptor reaches the right field as well as naming it.
    EXPECT_EQ(cause->getValue(xAsObject(e.get())).toXString(), xstring("why"));

    EXPECT_STREQ(proxy->getName(), "ciprpctypes::RpcProxyTest");
    EXPECT_EQ(proxy->getBaseCount(), 0);
    // Idempotent: the same descriptor every time.
    EXPECT_EQ(cipXRpcCip::getClassRtti(), cipXRpcCip::getClassRtti());
}

// An abort handler that records and returns lets testCall run on to its return value, so both the
// report and the null answer can be checked.
TEST(RpcTypesTest, ProxyTestOperationReportsNotImplemented) {
    struct Report {
        std::string text, file;
        int line = 0;
    } report;
    // The handler writes to the local report, so the previous one must be back in place before
    // this test ends.
    btkAbortHandler previous =
        btkSetAbortHandler([&](const char* text, const char* file, int line) {
            report = {text, file, line};
        });
    xrchandle<cipRpcProxyTest_i> p(new cipRpcProxyTest_i());
    xstring answer = p->testCall(5);
    btkSetAbortHandler(previous);
    EXPECT_EQ(report.text, "Not implemented");
    EXPECT_EQ(report.file, "cip/ciprpctypes/srcrpctypes_i/ciprpctypes_i");
    EXPECT_EQ(report.line, 49);
    EXPECT_TRUE(answer.isNull());
}

// The object comes from the _s11n_create factory and no cause is passed in, so the field must read
// as null until setRootCause stores the 3 that is read back.
TEST(RpcTypesTest, DeserialisingConstructorStartsWithANullRootCause) {
    xrchandle<cipXRpcCip_i> e(static_cast<cipXRpcCip_i*>(cipXRpcCip_i::_s11n_create(nullptr)));
    EXPECT_TRUE(e->getRootCause().isNull());
    e->setRootCause(xany(std::int32_t{3}));
    EXPECT_EQ(e->getRootCause().toInt(), 3);
}

}  // namespace
