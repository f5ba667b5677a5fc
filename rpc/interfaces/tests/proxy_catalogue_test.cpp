// Every operation of the six remoted interfaces, called through its proxy
// and the in-process loopback transport, against a catalogue written out
// here by hand from the operation catalogue: call name, parameter names and
// order after "this", argument markers as the peer reads them, and the
// conversion of every kind of result the peer may answer.
//
// Divisions of this file, in order:
//   Catalogue            the 55 operations: call name, parameters, result
//   Loopback fixture     a host endpoint calling a peer endpoint and back
//   Variants             argument values and peer answers per variant
//   Round trips          every operation in every variant
//   Descriptors          operation dictionaries, proxy naming, registration
//   Call-back and faults a proxy the reader made calls back; peer faults
//   Served               the same catalogue served by the incoming-call
//                        handler and the dispatchers, on recording
//                        implementations; wrong-kind arguments as faults
#include <gtest/gtest.h>

#include <ciprpctypes/ciprpctypes_i.h>
#include <ciprpcvcsoap/cipsoapserver.h>
#include <cipsoap/loopback.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "adapter_x12_dispatch.h"
#include "adapter_x12_proxy.h"
#include "appadapter_x12_dispatch.h"
#include "appadapter_x12_proxy.h"
#include "appadapter_x12_wire.h"
#include "cadadapter_l01_dispatch.h"
#include "cadadapter_l01_proxy.h"
#include "support/wirevalues.h"

namespace {

// ===========================================================================
// Catalogue
// ===========================================================================

enum class K { Void, Bool, Int, Str, Any, Obj };

// One declared parameter of an operation. Its position in Op::params is the index the catalogue's
// lambdas pass to Args, and its value sits one place further on in the call, after "this":
// parameter 0 is read from values[1].
struct Param {
    const char* name;
    K kind;
    // Null for the other kinds. An object row without it would hand a null pointer to travels.
    const char* type;  // objects: the descriptor name of the parameter's type
};

struct Proxies;
class Args;

// A row of the catalogue. The same row drives the call made through a proxy, the names and values
// checked at the peer, and the check of the operation's builder, so a changed row changes what
// several tests demand.
struct Op {
    const char* call;
    std::vector<Param> params;
    K result;
    const char* resultType;  // objects: the descriptor name of the result's type
    // Makes the call with arguments taken from Args and returns the result through show, or kVoid
    // once a void operation has come back. An exception passes out of it, and the calling test
    // turns that into text.
    std::function<std::string(Proxies&, Args&)> invoke;
};

// The proxies under test, one per remoted interface.
struct Proxies {
    xrchandle<Adapter_X12> adapter;
    xrchandle<AppAdapter_X12> app;
    xrchandle<AdapterConflicts_X12> conflicts;
    xrchandle<Client_X12> client;
    xrchandle<Test_X12> testX12;
    xrchandle<Test_L01> testL01;
};

// A result as text, so every kind compares the same way.
std::string show(unsigned char b) { return "bool:" + std::to_string(b); }
std::string show(int v) { return "int:" + std::to_string(v); }
// The null test comes first so that a null text and an empty one stay distinct: string:null
// against string:'' with its quotes.
std::string show(const xstring& s) {
    return s.isNull() ? "string:null" : "string:'" + std::string(s.view()) + "'";
}
// An any keeps the kind it arrived with, so the text names the kind as well as the value. Kinds
// without a case of their own come out as a number, which matches no expected text and shows up in
// the failure message.
std::string show(const xany& a) {
    switch (a.getKind()) {
        case xany::Uninit:
            return "any:uninit";
        case xany::Null:
            return "any:null";
        case xany::Int:
            return "any:int:" + std::to_string(a.toInt());
        case xany::String:
            return "any:string:" + std::string(a.toXString().view());
        default:
            return "any:kind " + std::to_string(a.getKind());
    }
}
template <class T>
std::string show(const xrchandle<T>& h) {
    // The name comes from the object's own descriptor. A proxy reports the descriptor of its
    // interface, so a proxy and an implementation of AppAdapter_X12 both read
    // object:appadapter_x12::AppAdapter_X12.
    return h.isNull() ? "object:null"
                      : std::string("object:") + xAsObject(h.get())->giveRtti()->getName();
}
const std::string kVoid = "void";

constexpr K B = K::Bool, I = K::Int, S = K::Str, A = K::Any, O = K::Obj;

const char* kUpdSeq = "appadapter_x12::UpdatedDBModelSeq_X12";
const char* kModelSeq = "appadapter_x12::DBModelSeq_X12";
const char* kSavedSeq = "appadapter_x12::SavedDBModelSeq_X12";
const char* kStrSeq = "xstringsequence";
const char* kStrDict = "xstringdictionary";
const char* kConflicts = "appadapter_x12::AdapterConflicts_X12";

std::vector<Op> catalogue();

// ===========================================================================
// Variants
// ===========================================================================

// 0: the null markers; 1: the uninitialised markers; 2: ordinary values;
// 3: a peer answer of the wrong kind; 4: an object of another type.
constexpr int kVariants = 5;

// Supplies the argument values of one variant. From variant 2 on the values are ordinary, since
// variants 3 and 4 change the peer's answer and not the arguments. The index makes neighbouring
// texts and integers differ, so two swapped parameters of those kinds are noticed. An Args must
// outlive the call it feeds, because s hands out pointers into it.
class Args {
public:
    explicit Args(int variant) : mVariant(variant) {}

    // Texts travel as const char*, so the two markers are the pointer values 1 and 2, which must
    // not be dereferenced. Otherwise the text is built from the index: s(2) returns "s2", and
    // expectedArg asks for string:s2 at position 2.
    const char* s(int i) {
        if (mVariant == 0)
            return reinterpret_cast<const char*>(1);
        if (mVariant == 1)
            return reinterpret_cast<const char*>(2);
        // saveModels draws two texts for one call; adding the second to a deque leaves the first
        // where it is, so both pointers stay valid.
        mTexts.push_back("s" + std::to_string(i));
        return mTexts.back().c_str();
    }
    // 0x80 and 0x81 are the boolean markers, beside the ordinary 1. As results they appear as 128
    // and 129 in expectedResult.
    unsigned char b(int) { return mVariant == 0 ? 0x80 : mVariant == 1 ? 0x81 : 1; }
    // The markers are the two lowest 32-bit integers: 0x80000000 is -2147483648 and 0x80000001 is
    // -2147483647. An ordinary value carries its index, so n(1) gives 101 and n(3) gives 103.
    int n(int i) {
        return mVariant == 0   ? static_cast<int>(0x80000000u)
               : mVariant == 1 ? static_cast<int>(0x80000001u)
                               : 100 + i;
    }
    // Reals travel inside an any: 1e126 and 9e125 are its markers.
    xany any(int) {
        return mVariant == 0 ? xany(XREAL_NULL) : mVariant == 1 ? xany(XREAL_UNINIT) : xany(2.5);
    }
    template <class T>
    xrchandle<T> obj(int) {
        if (mVariant < 2)
            return nullptr;  // a handle holds no uninitialised marker
        // The choice is made at compile time, as the types are created in different ways: the
        // string containers through create, the two interfaces through an implementation object,
        // the rest from their descriptor. A type without a branch of its own falls to the last
        // one, which builds a value from its fields.
        if constexpr (std::is_same_v<T, xstringsequence>) {
            xrchandle<xstringsequence> seq(xstringsequence::create());
            seq->append(xstring("a"));
            return seq;
        } else if constexpr (std::is_same_v<T, xstringdictionary>) {
            xrchandle<xstringdictionary> dict(xstringdictionary::create());
            dict->set("k", xstring("v"));
            return dict;
        } else if constexpr (std::is_same_v<T, Client_X12>) {
            return xrchandle<T>(new Client_X12_i());
        } else if constexpr (std::is_same_v<T, AdapterConflicts_X12>) {
            return xrchandle<T>(new AdapterConflicts_X12_i());
        } else {
            // A value of the type, every field set.
            xrchandle<xobject> v = wiretest::buildOf(T::getClassRtti(), wiretest::Mode::Set);
            // buildOf returns a general object handle, so the cast checks the type before a typed
            // handle is made. v holds the object until the returned handle exists.
            return xrchandle<T>(T::cast(v.get()));
        }
    }

private:
    int mVariant;
    std::deque<std::string> mTexts;  // stable addresses for the texts handed out
};

// Objects that travel in variant 2: by value, or as a reference to the
// sender's object of a remoted interface.
bool travels(const char* type) {
    // Decides between an object and null on the far side. The five names listed here are accepted
    // without a lookup; for others the wire type is found through the descriptor map, and a type
    // that has none, or whose wire type is of the Proxy kind, does not travel. expectedArg,
    // expectedResult and peerAnswer share this test, so they agree on which types arrive as null.
    const std::string t = type;
    if (t == kStrSeq || t == kStrDict || t == kConflicts || t == "appadapter_x12::Client_X12" ||
        t == "appadapter_x12::AppAdapter_X12")
        return true;
    xrtti* rtti = cipRttiFindInMap(type);
    cipS11nRtti* d = rtti ? cipS11nRttiFindByRtti(rtti) : nullptr;
    return d && d->getS11nKind() != cipS11nKind::Proxy;
}

// How the peer reads argument i.
std::string expectedArg(int variant, const Param& p, int i) {
    if (variant == 0 || (variant == 1 && p.kind == K::Obj))
        return "null";
    if (variant == 1)
        return "uninit";
    // i is the position in the parameter list, the same number the lambda gave to Args. For
    // showMsg in variant 2 this gives string:s0 and int:101.
    switch (p.kind) {
        case K::Str:
            return "string:s" + std::to_string(i);
        case K::Bool:
            return "bool:1";
        case K::Int:
            return "int:" + std::to_string(100 + i);
        case K::Any:
            return "real:2.5";
        default:
            return travels(p.type) ? std::string("object:") + p.type : "null";
    }
}

// Turns a received value into the same notation as expectedArg. The kind is examined first, so an
// object is dereferenced only when the value holds one, and a kind without a case yields its
// number instead of a conversion.
std::string readArg(const xany& v) {
    switch (v.getKind()) {
        case xany::Null:
            return "null";
        case xany::Uninit:
            return "uninit";
        case xany::String:
            return "string:" + std::string(v.toXString().view());
        case xany::Bool:
            return "bool:" + std::to_string(v.toBool());
        case xany::Int:
            return "int:" + std::to_string(v.toInt());
        case xany::Real: {
            // %g writes at most six significant digits, so even a text such as real:-1.23457e-308
            // needs 19 bytes with its terminator and fits in 32.
            char buf[32];
            std::snprintf(buf, sizeof buf, "real:%g", v.toReal());
            return buf;
        }
        case xany::Object:
            return std::string("object:") + v.toObject()->giveRtti()->getName();
        default:
            return "kind " + std::to_string(v.getKind());
    }
}

// What the proxy operation answers its caller; "mismatch:<type>" when it
// raises cipXTypeMismatch.
std::string expectedResult(int variant, const Op& op) {
    // Kind and variant decide the answer, and for objects the type as well. Variant 4 comes up
    // just for object results, so the mismatch arm of the scalar kinds stands for variant 3.
    switch (op.result) {
        case K::Void:
            return kVoid;
        case K::Bool:
            // A null or uninitialised answer is converted to the marker byte and not refused: 0x80
            // prints as 128 and 0x81 as 129.
            return variant == 0   ? "bool:128"
                   : variant == 1 ? "bool:129"
                   : variant == 2 ? "bool:1"
                                  : "mismatch";
        case K::Int:
            return variant == 0   ? "int:-2147483648"
                   : variant == 1 ? "int:-2147483647"
                   : variant == 2 ? "int:7"
                                  : "mismatch";
        case K::Str:
            // Text differs between the two markers: a null answer stays a null string, while an
            // uninitialised one arrives as the six letters uninit.
            return variant == 0   ? "string:null"
                   : variant == 1 ? "string:'uninit'"
                   : variant == 2 ? "string:'answer'"
                                  : "mismatch";
        case K::Any:
            // No mismatch is expected for an any: variants 2 and 3 both give the integer 5 that
            // peerAnswer sends.
            return variant == 0 ? "any:null" : variant == 1 ? "any:uninit" : "any:int:5";
        case K::Obj:
            if (variant < 2)
                return "object:null";
            if (variant == 2)
                return travels(op.resultType) ? std::string("object:") + op.resultType
                                              : "object:null";
            // In variant 3 the answer is an integer and fails as a kind; in variant 4 it is an
            // object that fails as a type, and the exception is expected to name the wanted type,
            // as in mismatch:xstringdictionary.
            return variant == 3 ? std::string("mismatch")
                                : std::string("mismatch:") + op.resultType;
    }
    return "?";
}

// What the peer answers.
xany peerAnswer(int variant, const Op& op) {
    if (variant == 0 || op.result == K::Void)
        return xany::null();
    if (variant == 1)
        return xany();
    // K::Any joins the ordinary branch in variant 3, as no kind would be wrong for it.
    if (variant == 2 || op.result == K::Any) {
        switch (op.result) {
            case K::Bool:
                return xany::fromBool(1);
            case K::Int:
                return xany(std::int32_t{7});
            case K::Str:
                return xany("answer");
            case K::Any:
                return xany(std::int32_t{5});
            default: {
                const std::string t = op.resultType;
                if (t == kStrDict)
                    return xany(static_cast<xobject*>(xstringdictionary::create()));
                // This type is a remoted interface, so it is answered with an implementation
                // object instead of a value built from fields. The static_cast selects the
                // interface part before the conversion to xobject.
                if (t == "appadapter_x12::AppAdapter_X12")
                    return xany(
                        xAsObject(static_cast<AppAdapter_X12*>(new AppAdapter_X12_i(nullptr))));
                if (travels(op.resultType))
                    return xany(
                        wiretest::buildOf(cipRttiFindInMap(op.resultType), wiretest::Mode::Set)
                            .get());
                return xany::null();
            }
        }
    }
    // The wrong kind must differ from the right one. The integer 5 is wrong for bool, text and
    // object, but would be correct for an int, so an int operation gets the text five.
    if (variant == 3)
        return op.result == K::Int ? xany("five") : xany(std::int32_t{5});
    // No object result in the catalogue is a string sequence, so this answer has the right kind
    // and the wrong type for each of them.
    xrchandle<xstringsequence> other(xstringsequence::create());
    return xany(static_cast<xobject*>(other.get()));
}

// ===========================================================================
// Loopback fixture
// ===========================================================================

// Names objects by a fixed table, publishing unknown ones as "<type>#<n>".
class NameMap : public cipXMLSoapProxyMap {
public:
    // The search compares addresses, so an object that was put under a name keeps it. An unknown
    // object gets a new entry, which lets getObject find it later: if the first one is a
    // Client_X12, it becomes appadapter_x12::Client_X12#1.
    xstring getObjectName(xrcunihandle<xobject> obj) override {
        for (const auto& [name, o] : mObjects)
            if (o.get() == obj.get())
                return xstring(name);
        // The counter is shared by all types and is not reset by clear, so a generated name is not
        // used twice in one fixture.
        const std::string name =
            std::string(getCipTypeName(obj.get())) + "#" + std::to_string(++mNext);
        mObjects[name] = obj;
        return xstring(name);
    }
    xrcunihandle<xobject> getObject(xstring name) override {
        auto it = mObjects.find(std::string(name.view()));
        return it == mObjects.end() ? xrcunihandle<xobject>() : it->second;
    }
    void put(const std::string& name, xobject* obj) { mObjects[name] = obj; }
    void clear() { mObjects.clear(); }

private:
    std::map<std::string, xrcunihandle<xobject>> mObjects;
    int mNext = 0;
};

// One call as the peer received it. names and values run in parallel, with "this" at index 0 of
// both, so a call with two parameters has three entries in each.
struct Recorded {
    std::string call;
    std::vector<std::string> names;
    std::vector<xany> values;
    // A bare pointer, used for comparing addresses; it does not keep the object alive.
    xobject* target = nullptr;
};

// Runs both ends of the channel in one process. The host sends under the server name HostClnt,
// whose transport leads to mPeerServer; the peer sends under Peer, whose transport leads to
// mHostServer. Each name also has a map in which its sender publishes objects, so a call-back from
// the peer finds its target in mHostMap. By default the peer records a call and returns mAnswer; a
// test replaces that answer through mPeerBehaviour.
class ProxyLoopback : public ::testing::Test {
protected:
    void SetUp() override {
        cipXMLSoapConfig toPeer = cipXMLcreateSoapConfigQVX05();
        toPeer.setSoapTransportFactory(&mPeerFactory);
        cipXMLSoapClient::setServerConfig("HostClnt", toPeer);
        cipXMLSoapClient::setServerProxyMap("HostClnt", &mHostMap);
        cipXMLSoapConfig toHost = cipXMLcreateSoapConfigQVX05();
        toHost.setSoapTransportFactory(&mHostFactory);
        cipXMLSoapClient::setServerConfig("Peer", toHost);
        cipXMLSoapClient::setServerProxyMap("Peer", &mPeerMap);
        // One Test_X12 object stands for the target of all six interfaces in the round trips,
        // which works because the default peer handler records the target without converting it to
        // the interface called.
        mPeerMap.put("Target#1", xAsObject(mTarget.get()));
    }
    void TearDown() override {
        // SetUp registered pointers to this fixture's maps and factories with the client class,
        // which outlasts the fixture. Each registration is therefore replaced by an empty
        // configuration or a null map before the members are destroyed.
        mPeerMap.clear();
        mHostMap.clear();
        cipXMLSoapClient::setServerConfig("HostClnt", cipXMLSoapConfig());
        cipXMLSoapClient::setServerProxyMap("HostClnt", nullptr);
        cipXMLSoapClient::setServerConfig("Peer", cipXMLSoapConfig());
        cipXMLSoapClient::setServerProxyMap("Peer", nullptr);
    }

    template <class T>
    static xrchandle<T> made(xrcunihandle<xobject> obj) {
        return xrchandle<T>(T::cast(obj.get()));
    }

    // The peer: records each call and answers what the test sets.
    void peerHandler(xrcunihandle<xobject> target, cipXMLSoapCall& call,
                     cipXMLSoapResponse& response) {
        // The call is copied into a record before it is answered, so a behaviour that raises still
        // leaves its call in mRecorded.
        Recorded r;
        r.call = std::string(call.getName().view());
        r.target = target.get();
        xrchandle<xstringsequence> names = call.getParamNames();
        xrchandle<xanysequence> values = call.getParamValues();
        for (int i = 0; i < names->length(); ++i) {
            r.names.push_back(std::string(names->get(i).view()));
            r.values.push_back(values->get(i));
        }
        mRecorded.push_back(r);
        if (mPeerBehaviour) {
            mPeerBehaviour(target, call, response);
            return;
        }
        response.setKind(mAnswerVoid ? cipXMLSoapResponseVoid : cipXMLSoapResponseValue);
        if (!mAnswerVoid)
            response.setObject(mAnswer);
    }
    void hostHandler(xrcunihandle<xobject> target, cipXMLSoapCall& call,
                     cipXMLSoapResponse& response) {
        if (mHostBehaviour)
            mHostBehaviour(target, call, response);
    }

    xrchandle<Test_X12> mTarget{new Test_X12_i()};
    NameMap mHostMap, mPeerMap;
    // Members are initialised in declaration order, and this chain needs it: the servers take the
    // maps' addresses, and the factories below take the servers. The lambda captures this but is
    // not run until a call arrives.
    cipXMLSoapLoopbackServer mPeerServer{
        "Peer", &mPeerMap, [this](auto t, auto& c, auto& r) { peerHandler(t, c, r); }};
    cipXMLSoapLoopbackServer mHostServer{
        "HostClnt", &mHostMap, [this](auto t, auto& c, auto& r) { hostHandler(t, c, r); }};
    cipXMLSoapLoopbackTransportFactory mPeerFactory{mPeerServer};
    cipXMLSoapLoopbackTransportFactory mHostFactory{mHostServer};
    std::vector<Recorded> mRecorded;
    xany mAnswer;
    bool mAnswerVoid = false;
    cipXMLSoapLoopbackServer::Handler mPeerBehaviour, mHostBehaviour;
};

}  // namespace

// ===========================================================================
// Round trips
// ===========================================================================

TEST_F(ProxyLoopback, EveryOperationRoundTripsWithItsMarkersAndConversions) {
    // Sends the whole catalogue through the proxies and checks the result after conversion, the
    // call and parameter names, and the values as the peer read them. With 55 operations in four
    // variants, and variant 4 for the 14 operations with an object result, that makes 234 calls.
    Proxies p;
    p.adapter = made<Adapter_X12>(createProxy_Adapter_X12("HostClnt", "Target#1"));
    // This proxy comes from the client's root object lookup, with the reflection name of its type,
    // while the others use the creators directly; both ways are expected to give a working proxy.
    p.app = made<AppAdapter_X12>(cipXMLSoapClient::getInstance("HostClnt")
                                     ->getRootObject("appadapter_x12::AppAdapter_X12", "Target#1"));
    p.conflicts =
        made<AdapterConflicts_X12>(createProxy_AdapterConflicts_X12("HostClnt", "Target#1"));
    p.client = made<Client_X12>(createProxy_Client_X12("HostClnt", "Target#1"));
    p.testX12 = made<Test_X12>(createProxy_Test_X12("HostClnt", "Target#1"));
    p.testL01 = made<Test_L01>(createProxy_Test_L01("HostClnt", "Target#1"));
    ASSERT_FALSE(p.app.isNull());

    const std::vector<Op> ops = catalogue();
    // Stops the test if a row has been dropped or added; without it a missing row would simply not
    // be tested.
    ASSERT_EQ(ops.size(), 55u);
    for (const Op& op : ops) {
        for (int variant = 0; variant < kVariants; ++variant) {
            if (variant == 4 && op.result != K::Obj)
                continue;
            SCOPED_TRACE(std::string(op.call) + " variant " + std::to_string(variant));
            mRecorded.clear();
            mAnswerVoid = op.result == K::Void;
            mAnswer = peerAnswer(variant, op);
            // Declared outside the lambda because the texts it hands out must stay valid until the
            // call has returned.
            Args args(variant);
            std::string got;
            // xtry runs the first function and hands a cipXTypeMismatch to the second. The type
            // name is added in variant 4 alone, as that is where expectedResult includes it.
            xtry<cipXTypeMismatch>([&] { got = op.invoke(p, args); },
                                   [&](cipXTypeMismatch* e) {
                                       got = "mismatch";
                                       if (variant == 4)
                                           got += ":" + std::string(e->getTypeName().view());
                                   });
            EXPECT_EQ(got, expectedResult(variant, op));

            // Holds for the mismatch variants too: the answer is converted after the exchange, so
            // the peer has already seen the call.
            ASSERT_EQ(mRecorded.size(), 1u);
            const Recorded& r = mRecorded[0];
            EXPECT_EQ(r.call, op.call);
            EXPECT_EQ(r.target, xAsObject(mTarget.get()));
            std::vector<std::string> names{"this"};
            for (const Param& prm : op.params)
                names.push_back(prm.name);
            EXPECT_EQ(r.names, names);
            // One more than the parameters, for "this". This is asserted and not merely expected,
            // because the loop below indexes up to values[params.size()].
            ASSERT_EQ(r.values.size(), op.params.size() + 1);
            for (std::size_t i = 0; i < op.params.size(); ++i)
                EXPECT_EQ(readArg(r.values[i + 1]),
                          expectedArg(variant, op.params[i], static_cast<int>(i)))
                    << op.params[i].name;
        }
    }
}

// ===========================================================================
// Descriptors
// ===========================================================================

TEST(ProxyDescriptors, OperationDictionariesListTheCatalogueInSlotOrder) {
    // One row per remoted interface. It keeps the getter and not the descriptor, so that the
    // getter can be called twice and the two results compared.
    struct Iface {
        const char* wire;
        cipS11nRttiProxy* (*get)();
        const char* reflection;
    };
    // The order matters: next runs on through the catalogue from one interface to the next, so
    // these rows must stand in the order of the catalogue's groups.
    const Iface ifaces[] = {
        {"cadrpc:Adapter_X12", &getS11nRtti_Adapter_X12, "adapter_x12::Adapter_X12"},
        {"cadrpc:AppAdapter_X12", &getS11nRtti_AppAdapter_X12, "appadapter_x12::AppAdapter_X12"},
        {"cadrpc:AdapterConflicts_X12", &getS11nRtti_AdapterConflicts_X12,
         "appadapter_x12::AdapterConflicts_X12"},
        {"cadrpc:Client_X12", &getS11nRtti_Client_X12, "appadapter_x12::Client_X12"},
        {"cadrpc:Test_X12", &getS11nRtti_Test_X12, "appadapter_x12::Test_X12"},
        {"cadrpc:Test_L01", &getS11nRtti_Test_L01, "cadadapter_l01::Test_L01"},
    };
    const std::vector<Op> ops = catalogue();
    std::size_t next = 0;
    for (const Iface& f : ifaces) {
        SCOPED_TRACE(f.wire);
        cipS11nRttiProxy* d = f.get();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(f.get(), d);  // built once
        EXPECT_STREQ(d->getWireName(), f.wire);
        EXPECT_STREQ(d->getRtti()->getName(), f.reflection);
        EXPECT_EQ(cipRttiGetUserData(d->getRtti(), "s11n_K01"), d);
        // Drops the seven characters of "cadrpc:", leaving for example Adapter_X12, since the
        // lookup takes the URI and the local name apart.
        const std::string local = std::string(f.wire).substr(7);
        EXPECT_EQ(cipS11nRttiFindType("http://localhost/mhvx/rpc/message/", local.c_str()), d);
        auto* dict = d->getOperationsAs<rpcOperationDict>();
        ASSERT_NE(dict, nullptr);
        // Builds the part of the call name before the operation: appadapter_x12::AppAdapter_X12
        // becomes appadapter_x12-AppAdapter_X12. Cutting that and one more hyphen from the call
        // name leaves the operation.
        const std::string prefix =
            std::string(f.reflection).replace(std::string(f.reflection).find("::"), 2, "-");
        // i counts within one dictionary and next across all six, so Adapter_X12 with its four
        // operations moves next from 0 to 4. An operation missing from a dictionary shifts the
        // rows after it and fails at the name check.
        for (int i = 0; i < dict->count(); ++i, ++next) {
            ASSERT_LT(next, ops.size());
            xstring key;
            ASSERT_TRUE(dict->getKeyAt(i, &key));
            // The key is the call name's operation part, the accessor's
            // hyphen aside.
            std::string expected = std::string(ops[next].call).substr(prefix.size() + 1);
            // The call name has a hyphen in get-AppRegistrar and the dictionary key has none; the
            // find further down confirms that the hyphenated form is no key.
            if (expected == "get-AppRegistrar")
                expected = "getAppRegistrar";
            EXPECT_EQ(std::string(key.view()), expected);
            // The builder names the call and its parameters.
            rpcRequestBuilder build = nullptr;
            // The builder is run with an empty values list: the names it sets come from the
            // operation and not from the values, so no arguments are needed.
            ASSERT_TRUE(dict->getAt(i, &build));
            cipXMLSoapCall call;
            xrchandle<xanysequence> values(xanysequence::create());
            build(call, values);
            EXPECT_EQ(std::string(call.getName().view()), ops[next].call);
            ASSERT_EQ(call.getParamNames()->length(),
                      static_cast<int>(ops[next].params.size()) + 1);
            EXPECT_EQ(std::string(call.getParamNames()->get(0).view()), "this");
            EXPECT_FALSE(call.getFlag());
        }
        rpcRequestBuilder none = nullptr;
        EXPECT_FALSE(dict->find("get-AppRegistrar", &none));
    }
    EXPECT_EQ(next, ops.size());
    rpcRequestBuilder a = nullptr, b = nullptr;
    // initialize exists in both interfaces and sends a different call name in each, so one shared
    // builder would be wrong for one of them.
    ASSERT_TRUE(
        getS11nRtti_Adapter_X12()->getOperationsAs<rpcOperationDict>()->find("initialize", &a));
    ASSERT_TRUE(
        getS11nRtti_AppAdapter_X12()->getOperationsAs<rpcOperationDict>()->find("initialize", &b));
    EXPECT_NE(a, b);
    EXPECT_STREQ(cipS11nRttiFindUri("cadrpc"), "http://localhost/mhvx/rpc/message/");
}

TEST(ProxyDescriptors, AProxyIsItsInterfaceAndCarriesUrlAndName) {
    // Two creations with the same URL and name give two objects: the proxy is not reused. The
    // count of 1 shows that first is the sole owner of its proxy.
    xrcunihandle<xobject> first = createProxy_AppAdapter_X12("HostClnt", "AppAdapter#1");
    xrcunihandle<xobject> second = createProxy_AppAdapter_X12("HostClnt", "AppAdapter#1");
    ASSERT_NE(first.get(), nullptr);
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(first->getRefCount(), 1);
    EXPECT_EQ(first->giveRtti(), AppAdapter_X12::getClassRtti());
    AppAdapter_X12* app = AppAdapter_X12::cast(first.get());
    ASSERT_NE(app, nullptr);
    // dyndowncast_i returns a void pointer to the part that belongs to the descriptor asked for.
    // For the interface it must equal what cast gave; for the soap proxy descriptor it is the
    // cipSoapProxy part, so it has to be converted back to exactly that type.
    EXPECT_EQ(first->dyndowncast_i(AppAdapter_X12::getClassRtti()), static_cast<void*>(app));
    auto* part = static_cast<cipSoapProxy*>(first->dyndowncast_i(cipGetRtti_soapproxy()));
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->getUrl(), xstring("HostClnt"));
    EXPECT_EQ(part->getName(), xstring("AppAdapter#1"));
    EXPECT_EQ(part->getContext(), nullptr);
    // A foreign type gives null here, whereas cast below raises; the exception names the type
    // wanted, not the type found.
    EXPECT_EQ(first->dyndowncast_i(Client_X12::getClassRtti()), nullptr);
    std::string refused;
    xtry<cipXTypeMismatch>([&] { Client_X12::cast(first.get()); },
                           [&](cipXTypeMismatch* e) { refused = e->getTypeName().str(); });
    EXPECT_EQ(refused, "appadapter_x12::Client_X12");
}

// ===========================================================================
// Call-back and faults
// ===========================================================================

namespace {

// The host's object for the call-back test. It answers one operation itself and counts the calls,
// so the test can tell that the peer's request reached this object; the rest is inherited from
// Client_X12_i.
class HostClient : public Client_X12_i {
public:
    xstring getDefaultLocation() override {
        ++calls;
        return xstring("LOC-7");
    }
    int calls = 0;
};

}  // namespace

// Follows a nested exchange: the host calls initialize with its client as argument, the peer
// receives a proxy for that client and calls getDefaultLocation on it, the host answers LOC-7, and
// then the peer finishes the outer call. The inner call runs while the outer one is still open, so
// both behaviours must be set before initialize.
TEST_F(ProxyLoopback, AProxyTheReaderMadeCallsBackToTheSendersObject) {
    xrchandle<HostClient> host(new HostClient());
    // Published beforehand so that the reference carries the name Client#1 and not a generated
    // one; the peer checks for that name.
    mHostMap.put("Client#1", xAsObject(static_cast<Client_X12*>(host.get())));
    std::string seenByHost;
    mHostBehaviour = [&](xrcunihandle<xobject> target, cipXMLSoapCall& call,
                         cipXMLSoapResponse& response) {
        seenByHost = std::string(call.getName().view());
        Client_X12* c = Client_X12::cast(target.get());
        response.setKind(cipXMLSoapResponseValue);
        response.setObject(xany(c->getDefaultLocation()));
    };
    std::string answer;
    mPeerBehaviour = [&](xrcunihandle<xobject>, cipXMLSoapCall& call, cipXMLSoapResponse& r) {
        // The peer got a proxy for the host's client, named as the host
        // published it, and calls back through it.
        xrchandle<Client_X12> client(
            Client_X12::cast(call.getParamByName(xstring("clientInstance")).toObject()));
        cipSoapProxy* part = cipSoapProxyOf(xAsObject(client.get()));
        ASSERT_NE(part, nullptr);
        EXPECT_EQ(part->getName(), xstring("Client#1"));
        // The URL is the server name under which the peer sends, so a call through this proxy
        // takes the transport back to the host.
        EXPECT_EQ(part->getUrl(), xstring("Peer"));
        answer = std::string(client->getDefaultLocation().view());
        r.setKind(cipXMLSoapResponseVoid);
    };
    xrchandle<AppAdapter_X12> app =
        made<AppAdapter_X12>(createProxy_AppAdapter_X12("HostClnt", "Target#1"));
    app->initialize(host);
    EXPECT_EQ(seenByHost, "appadapter_x12-Client_X12-getDefaultLocation");
    EXPECT_EQ(answer, "LOC-7");
    EXPECT_EQ(host->calls, 1);
}

// An exception raised in the peer's handler crosses the channel as a fault, and the caller gets an
// XRpc exception with the same description. The second half repeats a call on the same proxy, with
// the default peer answer restored, to show that the failure leaves no trace.
TEST_F(ProxyLoopback, APeerFaultReachesTheCallerAsItsException) {
    mPeerBehaviour = [](xrcunihandle<xobject>, cipXMLSoapCall&, cipXMLSoapResponse&) {
        throwXRpc("Unrecognized call name: x");
    };
    xrchandle<Client_X12> client = made<Client_X12>(createProxy_Client_X12("HostClnt", "Target#1"));
    std::string caught;
    xtry<cipXRpc>([&] { client->showMsg("m", 1); },
                  [&](cipXRpc* e) { caught = e->getDescription().str(); });
    EXPECT_EQ(caught, "Unrecognized call name: x");
    // The proxy is unaffected: a later call goes through.
    mPeerBehaviour = nullptr;
    mAnswerVoid = false;
    mAnswer = xany(std::int32_t{3});
    EXPECT_EQ(client->msgBox("m", "t", 0, 0), 3);
}

namespace {

// Where the text the call holds for the writer lies, as the builder left it.
const char* gTextForWriter = nullptr;

// Takes the place of the operation's builder so that the test can look at the call between
// building and sending. It runs the generated builder first, since the call holds its values after
// that. The finding goes to a global because the builder is passed as a plain function and carries
// no state.
void buildShowMsgNoting(cipXMLSoapCall& call, xrchandle<xanysequence> values) {
    buildCall_Client_X12_showMsg(call, std::move(values));
    // Index 0 is the proxy, so the message text is at 1. A null from peekString leaves the global
    // null, which fails the comparison in the test.
    const xstring* text = call.getParamValues()->peek(1).peekString();
    gTextForWriter = text ? text->view().data() : nullptr;
}

}  // namespace

// A text argument reaches the call the writer serialises in the buffer the
// caller handed over: the send moves its arguments, it copies none.
TEST_F(ProxyLoopback, ATextArgumentReachesTheWriterInTheCallersBuffer) {
    xrchandle<Client_X12> client = made<Client_X12>(createProxy_Client_X12("HostClnt", "Target#1"));
    mAnswerVoid = true;
    const std::string want(100000, 'm');
    xany text{xstring(want)};
    // Noted before the move, since text gives up its content in the send below. A copy made along
    // the way would have a buffer of its own and so a different address.
    const char* callersBuffer = text.peekString()->view().data();
    gTextForWriter = nullptr;
    // Goes below the typed proxy method and passes the builder directly, which is how the noting
    // builder gets in. The values must follow the operation's order: msg, then type.
    rpcSendVoid(*cipSoapProxyOf(xAsObject(client.get())), xAsObject(client.get()),
                &buildShowMsgNoting, {std::move(text), xany(std::int32_t{1})});
    EXPECT_EQ(gTextForWriter, callersBuffer);
    ASSERT_EQ(mRecorded.size(), 1u);
    EXPECT_EQ(mRecorded[0].call, "appadapter_x12-Client_X12-showMsg");
    ASSERT_EQ(mRecorded[0].values.size(), 3u);
    ASSERT_NE(mRecorded[0].values[1].peekString(), nullptr);
    EXPECT_EQ(mRecorded[0].values[1].peekString()->view(), want);
}

// ===========================================================================
// Catalogue (transcribed from the operation catalogue)
// ===========================================================================

namespace {

// Rows follow the order of the interfaces and, within one, the order of its operation dictionary;
// the dictionary test walks both in step, so a new row must go in at its slot. The lambdas pass a
// parameter's position as the index, because expectedArg derives the expected text from it: a
// wrong index on a text or an integer fails the comparison.
std::vector<Op> catalogue() {
    using P = Proxies;
    using G = Args;
    return {
        // Adapter_X12
        {"adapter_x12-Adapter_X12-initialize",
         {{"clientFactory", O, "appadapter_x12::ClientFactory_X12"}},
         K::Void,
         nullptr,
         [](P& p, G& a) {
             // obj needs the C++ type while the row names the descriptor; the two must stand for
             // the same type, or the peer would read another type name than the row expects.
             p.adapter->initialize(a.obj<ClientFactory_X12>(0));
             return kVoid;
         }},
        {"adapter_x12-Adapter_X12-getAppDescriptor",
         {},
         O,
         "cadadapter_l01::AppDescriptor_L01",
         [](P& p, G&) { return show(p.adapter->getAppDescriptor()); }},
        {"adapter_x12-Adapter_X12-getAppAdapter",
         {},
         O,
         "appadapter_x12::AppAdapter_X12",
         [](P& p, G&) { return show(p.adapter->getAppAdapter()); }},
        {"adapter_x12-Adapter_X12-getWLDAdapterFactory",
         {},
         O,
         "wldadapter_x12::WLDAdapterFactory_X12",
         [](P& p, G&) { return show(p.adapter->getWLDAdapterFactory()); }},
        // AppAdapter_X12
        {"appadapter_x12-AppAdapter_X12-initialize",
         {{"clientInstance", O, "appadapter_x12::Client_X12"}},
         K::Void,
         nullptr,
         [](P& p, G& a) {
             p.app->initialize(a.obj<Client_X12>(0));
             return kVoid;
         }},
        {"appadapter_x12-AppAdapter_X12-getAppDescriptor",
         {},
         O,
         "cadadapter_l01::AppDescriptor_L01",
         [](P& p, G&) { return show(p.app->getAppDescriptor()); }},
        {"appadapter_x12-AppAdapter_X12-openInSession",
         {{"modelsToOpen", O, kModelSeq}},
         K::Void,
         nullptr,
         [](P& p, G& a) {
             p.app->openInSession(a.obj<DBModelSeq_X12>(0));
             return kVoid;
         }},
        {"appadapter_x12-AppAdapter_X12-isSupportedOpenInSession",
         {},
         B,
         nullptr,
         [](P& p, G&) { return show(p.app->isSupportedOpenInSession()); }},
        {"appadapter_x12-AppAdapter_X12-setDefaultLocation",
         {{"locationId", S, nullptr}, {"managedDir", S, nullptr}},
         K::Void,
         nullptr,
         [](P& p, G& a) {
             p.app->setDefaultLocation(a.s(0), a.s(1));
             return kVoid;
         }},
        {"appadapter_x12-AppAdapter_X12-isSupportedSetDefaultLocation",
         {},
         B,
         nullptr,
         [](P& p, G&) { return show(p.app->isSupportedSetDefaultLocation()); }},
        {"appadapter_x12-AppAdapter_X12-saveModels",
         {{"modelsToSave", O, kModelSeq},
          {"formats", O, kStrSeq},
          {"targetLocationId", S, nullptr},
          {"targetManagedDir", S, nullptr},
          {"forceSaveDependents", B, nullptr},
          {"forceSaveModels", O, kModelSeq}},
         K::Void,
         nullptr,
         [](P& p, G& a) {
             // The order in which C++ evaluates these arguments is open, and the result does not
             // depend on it, as the texts are made from their index. In variant 2 they are s2 and
             // s3, the flag is 1, and the two model sequences are separate objects.
             p.app->saveModels(a.obj<DBModelSeq_X12>(0), a.obj<xstringsequence>(1), a.s(2), a.s(3),
                               a.b(4), a.obj<DBModelSeq_X12>(5));
             return kVoid;
         }},
        {"appadapter_x12-AppAdapter_X12-getSaveModelsMode",
         {},
         I,
         nullptr,
         [](P& p, G&) { return show(p.app->getSaveModelsMode()); }},
        {"appadapter_x12-AppAdapter_X12-propagateUpdates",
         {{"updatedModels", O, kUpdSeq}},
         K::Void,
         nullptr,
         [](P& p, G& a) {
             p.app->propagateUpdates(a.obj<UpdatedDBModelSeq_X12>(0));
             return kVoid;
         }},
        {"appadapter_x12-AppAdapter_X12-isSupportedAsyncPropagateUpdates",
         {},
         B,
         nullptr,
         [](P& p, G&) { return show(p.app->isSupportedAsyncPropagateUpdates()); }},
        {"appadapter_x12-AppAdapter_X12-isContentInSessionLocked",
         {},
         B,
         nullptr,
         [](P& p, G&) { return show(p.app->isContentInSessionLocked()); }},
        {"appadapter_x12-AppAdapter_X12-isRequiredExplicitUpdateAbort",
         {{"models", O, kStrSeq}},
         B,
         nullptr,
         [](P& p, G& a) {
             return show(p.app->isRequiredExplicitUpdateAbort(a.obj<xstringsequence>(0)));
         }},
        {"appadapter_x12-AppAdapter_X12-isSupportedNDPropagateNoMod",
         {},
         B,
         nullptr,
         [](P& p, G&) { return show(p.app->isSupportedNDPropagateNoMod()); }},
        {"appadapter_x12-AppAdapter_X12-enableCommands",
         {{"commands", O, kStrSeq}, {"enable", B, nullptr}},
         K::Void,
         nullptr,
         [](P& p, G& a) {
             // Mixes an object, which is null in both marker variants, with a flag that has two
             // markers: in variant 1 the peer reads null for the first and uninit for the second.
             p.app->enableCommands(a.obj<xstringsequence>(0), a.b(1));
             return kVoid;
         }},
        {"appadapter_x12-AppAdapter_X12-isSupportedEnableCommands",
         {},
         B,
         nullptr,
         [](P& p, G&) { return show(p.app->isSupportedEnableCommands()); }},
        {"appadapter_x12-AppAdapter_X12-isPropagateUpdatePossible",
         {},
         B,
         nullptr,
         [](P& p, G&) { return show(p.app->isPropagateUpdatePossible()); }},
        {"appadapter_x12-AppAdapter_X12-eraseFromSession",
         {{"locationID", S, nullptr}},
         B,
         nullptr,
         [](P& p, G& a) { return show(p.app->eraseFromSession(a.s(0))); }},
        {"appadapter_x12-AppAdapter_X12-isSupportedEraseFromSession",
         {},
         B,
         nullptr,
         [](P& p, G&) { return show(p.app->isSupportedEraseFromSession()); }},
        {"appadapter_x12-AppAdapter_X12-isPresentModelInSession",
         {},
         I,
         nullptr,
         [](P& p, G&) { return show(p.app->isPresentModelInSession()); }},
        {"appadapter_x12-AppAdapter_X12-setPopulateSystemParamsArgMetadata",
         {{"metadata", O, kStrSeq}},
         K::Void,
         nullptr,
         [](P& p, G& a) {
             p.app->setPopulateSystemParamsArgMetadata(a.obj<xstringsequence>(0));
             return kVoid;
         }},
        {"appadapter_x12-AppAdapter_X12-isSupportedSetPopulateSystemParamsArgMetadata",
         {},
         B,
         nullptr,
         [](P& p, G&) { return show(p.app->isSupportedSetPopulateSystemParamsArgMetadata()); }},
        {"appadapter_x12-AppAdapter_X12-onIdle",
         {},
         K::Void,
         nullptr,
         [](P& p, G&) {
             p.app->onIdle();
             return kVoid;
         }},
        {"appadapter_x12-AppAdapter_X12-get-AppRegistrar",
         {},
         O,
         "cadadapter_l01::AppRegistrar_L01",
         [](P& p, G&) { return show(p.app->getAppRegistrar()); }},
        {"appadapter_x12-AppAdapter_X12-playCadTrailCommand",
         {{"cmd", O, "cadadapter_l01::CadTrailCommand_L01"}},
         K::Void,
         nullptr,
         [](P& p, G& a) {
             p.app->playCadTrailCommand(a.obj<CadTrailCommand_L01>(0));
             return kVoid;
         }},
        {"appadapter_x12-AppAdapter_X12-test",
         {{"testId", I, nullptr}, {"data", A, nullptr}},
         A,
         nullptr,
         [](P& p, G& a) { return show(p.app->test(a.n(0), a.any(1))); }},
        // AdapterConflicts_X12
        {"appadapter_x12-AdapterConflicts_X12-getConflicts",
         {},
         O,
         "appadapter_x12::ConflictDescriptionDict_X12",
         [](P& p, G&) { return show(p.conflicts->getConflicts()); }},
        {"appadapter_x12-AdapterConflicts_X12-notifySelection",
         {{"conflictDescriptionKey", S, nullptr}, {"actionName", S, nullptr}},
         O,
         kStrDict,
         [](P& p, G& a) { return show(p.conflicts->notifySelection(a.s(0), a.s(1))); }},
        {"appadapter_x12-AdapterConflicts_X12-notifySelectAll",
         {{"actionName", S, nullptr}},
         O,
         kStrDict,
         [](P& p, G& a) { return show(p.conflicts->notifySelectAll(a.s(0))); }},
        {"appadapter_x12-AdapterConflicts_X12-notifyFinalSelection",
         {{"selection", O, kStrDict}},
         B,
         nullptr,
         [](P& p, G& a) {
             return show(p.conflicts->notifyFinalSelection(a.obj<xstringdictionary>(0)));
         }},
        // Client_X12
        {"appadapter_x12-Client_X12-notifyPropagateUpdatesContinue",
         {{"locationId", S, nullptr},
          {"allowUpdate", O, kUpdSeq},
          {"preventUpdate", O, kUpdSeq},
          {"preventDict", O, kStrDict}},
         I,
         nullptr,
         [](P& p, G& a) {
             return show(p.client->notifyPropagateUpdatesContinue(
                 a.s(0), a.obj<UpdatedDBModelSeq_X12>(1), a.obj<UpdatedDBModelSeq_X12>(2),
                 a.obj<xstringdictionary>(3)));
         }},
        {"appadapter_x12-Client_X12-showConflicts",
         {{"conflicts", O, kConflicts}},
         B,
         nullptr,
         [](P& p, G& a) { return show(p.client->showConflicts(a.obj<AdapterConflicts_X12>(0))); }},
        {"appadapter_x12-Client_X12-getDefaultLocation",
         {},
         S,
         nullptr,
         [](P& p, G&) { return show(p.client->getDefaultLocation()); }},
        {"appadapter_x12-Client_X12-getManagedDirectory",
         {{"locationId", S, nullptr}},
         S,
         nullptr,
         [](P& p, G& a) { return show(p.client->getManagedDirectory(a.s(0))); }},
        {"appadapter_x12-Client_X12-getLocationId",
         {{"path", S, nullptr}, {"defaultDirOnly", B, nullptr}},
         S,
         nullptr,
         [](P& p, G& a) { return show(p.client->getLocationId(a.s(0), a.b(1))); }},
        {"appadapter_x12-Client_X12-getModels",
         {{"models", O, "appadapter_x12::RequestedDBModelSeq_X12"},
          {"options", O, "appadapter_x12::RequestModelOptions_X12"}},
         O,
         "appadapter_x12::RetrievedDBModelDict_X12",
         [](P& p, G& a) {
             return show(p.client->getModels(a.obj<RequestedDBModelSeq_X12>(0),
                                             a.obj<RequestModelOptions_X12>(1)));
         }},
        {"appadapter_x12-Client_X12-populateSystemParams",
         {{"models", O, "appadapter_x12::PopulateDBModelDictHolder_X12"}},
         O,
         "appadapter_x12::PopulateDBModelDictHolder_X12",
         [](P& p, G& a) {
             return show(p.client->populateSystemParams(a.obj<PopulateDBModelDictHolder_X12>(0)));
         }},
        {"appadapter_x12-Client_X12-saveToWS",
         {{"models", O, kSavedSeq},
          {"authoringApplicationName", S, nullptr},
          {"authoringApplicationVersion", S, nullptr},
          {"locationId", S, nullptr},
          {"conflicts", O, kConflicts}},
         O,
         "appadapter_x12::DBModelDict_X12",
         [](P& p, G& a) {
             // Three neighbouring texts get s1, s2 and s3, which tells application name, version
             // and location apart. The last argument is an interface and goes as a reference.
             return show(p.client->saveToWS(a.obj<SavedDBModelSeq_X12>(0), a.s(1), a.s(2), a.s(3),
                                            a.obj<AdapterConflicts_X12>(4)));
         }},
        {"appadapter_x12-Client_X12-validateSaveList",
         {{"modelsToBeSaved", O, kSavedSeq}},
         K::Void,
         nullptr,
         [](P& p, G& a) {
             p.client->validateSaveList(a.obj<SavedDBModelSeq_X12>(0));
             return kVoid;
         }},
        {"appadapter_x12-Client_X12-requestStateReset",
         {},
         K::Void,
         nullptr,
         [](P& p, G&) {
             p.client->requestStateReset();
             return kVoid;
         }},
        {"appadapter_x12-Client_X12-getPreference",
         {{"name", S, nullptr}},
         A,
         nullptr,
         [](P& p, G& a) { return show(p.client->getPreference(a.s(0))); }},
        {"appadapter_x12-Client_X12-getAppRegistration",
         {},
         O,
         "cadadapter_l01::AppRegistration_L01",
         [](P& p, G&) { return show(p.client->getAppRegistration()); }},
        {"appadapter_x12-Client_X12-command",
         {{"cmd", S, nullptr}, {"models", O, "appadapter_x12::CommandDBModelSeq_X12"}},
         K::Void,
         nullptr,
         [](P& p, G& a) {
             p.client->command(a.s(0), a.obj<CommandDBModelSeq_X12>(1));
             return kVoid;
         }},
        {"appadapter_x12-Client_X12-showMsg",
         {{"msg", S, nullptr}, {"type", I, nullptr}},
         K::Void,
         nullptr,
         [](P& p, G& a) {
             // In variant 0 the peer reads null twice, although the markers are a pointer value
             // for msg and the lowest integer for type.
             p.client->showMsg(a.s(0), a.n(1));
             return kVoid;
         }},
        {"appadapter_x12-Client_X12-msgBox",
         {{"msg", S, nullptr},
          {"title", S, nullptr},
          {"type", I, nullptr},
          {"buttons", I, nullptr}},
         I,
         nullptr,
         [](P& p, G& a) { return show(p.client->msgBox(a.s(0), a.s(1), a.n(2), a.n(3))); }},
        {"appadapter_x12-Client_X12-registerServer",
         {{"params", S, nullptr}},
         K::Void,
         nullptr,
         [](P& p, G& a) {
             p.client->registerServer(a.s(0));
             return kVoid;
         }},
        {"appadapter_x12-Client_X12-unregisterServer",
         {{"params", S, nullptr}},
         K::Void,
         nullptr,
         [](P& p, G& a) {
             p.client->unregisterServer(a.s(0));
             return kVoid;
         }},
        {"appadapter_x12-Client_X12-shutdownClient",
         {},
         K::Void,
         nullptr,
         [](P& p, G&) {
             p.client->shutdownClient();
             return kVoid;
         }},
        {"appadapter_x12-Client_X12-populateWSForWVS",
         {},
         K::Void,
         nullptr,
         [](P& p, G&) {
             p.client->populateWSForWVS();
             return kVoid;
         }},
        {"appadapter_x12-Client_X12-isRequiredStateReset",
         {},
         B,
         nullptr,
         [](P& p, G&) { return show(p.client->isRequiredStateReset()); }},
        // Test_X12, Test_L01
        {"appadapter_x12-Test_X12-test",
         {{"argMap", O, kStrDict}},
         O,
         kStrDict,
         [](P& p, G& a) { return show(p.testX12->test(a.obj<xstringdictionary>(0))); }},
        {"cadadapter_l01-Test_L01-test",
         {{"argMap", O, kStrDict}},
         O,
         kStrDict,
         [](P& p, G& a) { return show(p.testL01->test(a.obj<xstringdictionary>(0))); }},
    };
}

}  // namespace

// ===========================================================================
// Served
// ===========================================================================

namespace {

// What the last served operation received, and what it answers or raises.
struct Log {
    // Empty until an operation is reached, which the tests use to show that a refused call did not
    // get through.
    std::string call;
    std::vector<std::string> args;
    xany answer;
    std::function<void()> raise;  // raises instead of answering, when set
};

// The overloads turn an implementation's argument back into an xany, so that readArg gives it the
// same notation as a value read from the call. A marker pointer goes in unread and is expected to
// come out as null.
std::string argText(const char* s) { return readArg(xany(s)); }
// fromBool gives the value the Bool kind; the bytes 0x80 and 0x81 are expected to read as null and
// uninit, and 1 as bool:1.
std::string argText(unsigned char b) { return readArg(xany::fromBool(b)); }
std::string argText(int v) { return readArg(xany(static_cast<std::int32_t>(v))); }
std::string argText(const xany& v) { return readArg(v); }
template <class T>
std::string argText(const xrchandle<T>& h) {
    return readArg(xany(xAsObject(h.get())));
}

// The shared half of the recording implementations: record notes the call, and the answer methods
// return the value the test has prepared. An operation calls record before it answers, so a raise
// in record ends the operation there. The log is held by reference and must outlive the recorder;
// a test resets it by assigning a new Log.
class Recorder {
public:
    explicit Recorder(Log& log) : mLog(log) {}

protected:
    template <class... A>
    void record(const char* call, const A&... args) {
        // Name and arguments are stored before raise is called, so a test can still see which
        // operation raised. The braces keep the arguments in parameter order, and an operation
        // without parameters clears the list.
        mLog.call = call;
        mLog.args = {argText(args)...};
        if (mLog.raise)
            mLog.raise();
    }
    unsigned char answerBool() { return mLog.answer.toBool(); }
    int answerInt() { return mLog.answer.toInt(); }
    xstring answerString() { return mLog.answer.toXString(); }
    xany answerAny() { return mLog.answer; }
    template <class T>
    xrchandle<T> answerObject() {
        return xrchandle<T>(T::cast(mLog.answer.toObject()));
    }

    Log& mLog;
};

// clang-format off
class RecordingAppAdapter_X12 : public AppAdapter_X12_i, public Recorder {
 public:
    explicit RecordingAppAdapter_X12(Log& log) : AppAdapter_X12_i(nullptr), Recorder(log) {}
    // The name passed to record must be the catalogue's call name, because the test compares the
    // two; an operation that the dispatcher sends to the wrong method is noticed that way.
    void initialize(xrchandle<Client_X12> clientInstance) override { record("appadapter_x12-AppAdapter_X12-initialize", clientInstance); }
    xrchandle<AppDescriptor_L01> getAppDescriptor() override { record("appadapter_x12-AppAdapter_X12-getAppDescriptor"); return answerObject<AppDescriptor_L01>(); }
    void openInSession(xrchandle<DBModelSeq_X12> modelsToOpen) override { record("appadapter_x12-AppAdapter_X12-openInSession", modelsToOpen); }
    unsigned char isSupportedOpenInSession() override { record("appadapter_x12-AppAdapter_X12-isSupportedOpenInSession"); return answerBool(); }
    void setDefaultLocation(const char* locationId, const char* managedDir) override { record("appadapter_x12-AppAdapter_X12-setDefaultLocation", locationId, managedDir); }
    unsigned char isSupportedSetDefaultLocation() override { record("appadapter_x12-AppAdapter_X12-isSupportedSetDefaultLocation"); return answerBool(); }
    void saveModels(xrchandle<DBModelSeq_X12> modelsToSave, xrchandle<xstringsequence> formats, const char* targetLocationId, const char* targetManagedDir, unsigned char forceSaveDependents, xrchandle<DBModelSeq_X12> forceSaveModels) override { record("appadapter_x12-AppAdapter_X12-saveModels", modelsToSave, formats, targetLocationId, targetManagedDir, forceSaveDependents, forceSaveModels); }
    int getSaveModelsMode() override { record("appadapter_x12-AppAdapter_X12-getSaveModelsMode"); return answerInt(); }
    void propagateUpdates(xrchandle<UpdatedDBModelSeq_X12> updatedModels) override { record("appadapter_x12-AppAdapter_X12-propagateUpdates", updatedModels); }
    unsigned char isSupportedAsyncPropagateUpdates() override { record("appadapter_x12-AppAdapter_X12-isSupportedAsyncPropagateUpdates"); return answerBool(); }
    unsigned char isContentInSessionLocked() override { record("appadapter_x12-AppAdapter_X12-isContentInSessionLocked"); return answerBool(); }
    unsigned char isRequiredExplicitUpdateAbort(xrchandle<xstringsequence> models) override { record("appadapter_x12-AppAdapter_X12-isRequiredExplicitUpdateAbort", models); return answerBool(); }
    unsigned char isSupportedNDPropagateNoMod() override { record("appadapter_x12-AppAdapter_X12-isSupportedNDPropagateNoMod"); return answerBool(); }
    void enableCommands(xrchandle<xstringsequence> commands, unsigned char enable) override { record("appadapter_x12-AppAdapter_X12-enableCommands", commands, enable); }
    unsigned char isSupportedEnableCommands() override { record("appadapter_x12-AppAdapter_X12-isSupportedEnableCommands"); return answerBool(); }
    unsigned char isPropagateUpdatePossible() override { record("appadapter_x12-AppAdapter_X12-isPropagateUpdatePossible"); return answerBool(); }
    unsigned char eraseFromSession(const char* locationID) override { record("appadapter_x12-AppAdapter_X12-eraseFromSession", locationID); return answerBool(); }
    unsigned char isSupportedEraseFromSession() override { record("appadapter_x12-AppAdapter_X12-isSupportedEraseFromSession"); return answerBool(); }
    int isPresentModelInSession() override { record("appadapter_x12-AppAdapter_X12-isPresentModelInSession"); return answerInt(); }
    void setPopulateSystemParamsArgMetadata(xrchandle<xstringsequence> metadata) override { record("appadapter_x12-AppAdapter_X12-setPopulateSystemParamsArgMetadata", metadata); }
    unsigned char isSupportedSetPopulateSystemParamsArgMetadata() override { record("appadapter_x12-AppAdapter_X12-isSupportedSetPopulateSystemParamsArgMetadata"); return answerBool(); }
    void onIdle() override { record("appadapter_x12-AppAdapter_X12-onIdle"); }
    // The method is getAppRegistrar, while the call name keeps the hyphen of the wire:
    // get-AppRegistrar.
    xrchandle<AppRegistrar_L01> getAppRegistrar() override { record("appadapter_x12-AppAdapter_X12-get-AppRegistrar"); return answerObject<AppRegistrar_L01>(); }
    void playCadTrailCommand(xrchandle<CadTrailCommand_L01> cmd) override { record("appadapter_x12-AppAdapter_X12-playCadTrailCommand", cmd); }
    xany test(int testId, xany data) override { record("appadapter_x12-AppAdapter_X12-test", testId, data); return answerAny(); }
};
// Overrides the operation of each of the catalogue's twenty Client_X12 rows. One left to the base
// class would not write to the log, and its empty call name would fail the test.
class RecordingClient_X12 : public Client_X12_i, public Recorder {
 public:
    explicit RecordingClient_X12(Log& log) : Recorder(log) {}
    int notifyPropagateUpdatesContinue(const char* locationId, xrchandle<UpdatedDBModelSeq_X12> allowUpdate, xrchandle<UpdatedDBModelSeq_X12> preventUpdate, xrchandle<xstringdictionary> preventDict) override { record("appadapter_x12-Client_X12-notifyPropagateUpdatesContinue", locationId, allowUpdate, preventUpdate, preventDict); return answerInt(); }
    unsigned char showConflicts(xrchandle<AdapterConflicts_X12> conflicts) override { record("appadapter_x12-Client_X12-showConflicts", conflicts); return answerBool(); }
    xstring getDefaultLocation() override { record("appadapter_x12-Client_X12-getDefaultLocation"); return answerString(); }
    xstring getManagedDirectory(const char* locationId) override { record("appadapter_x12-Client_X12-getManagedDirectory", locationId); return answerString(); }
    xstring getLocationId(const char* path, unsigned char defaultDirOnly) override { record("appadapter_x12-Client_X12-getLocationId", path, defaultDirOnly); return answerString(); }
    xrchandle<RetrievedDBModelDict_X12> getModels(xrchandle<RequestedDBModelSeq_X12> models, xrchandle<RequestModelOptions_X12> options) override { record("appadapter_x12-Client_X12-getModels", models, options); return answerObject<RetrievedDBModelDict_X12>(); }
    xrchandle<PopulateDBModelDictHolder_X12> populateSystemParams(xrchandle<PopulateDBModelDictHolder_X12> models) override { record("appadapter_x12-Client_X12-populateSystemParams", models); return answerObject<PopulateDBModelDictHolder_X12>(); }
    xrchandle<DBModelDict_X12> saveToWS(xrchandle<SavedDBModelSeq_X12> models, const char* authoringApplicationName, const char* authoringApplicationVersion, const char* locationId, xrchandle<AdapterConflicts_X12> conflicts) override { record("appadapter_x12-Client_X12-saveToWS", models, authoringApplicationName, authoringApplicationVersion, locationId, conflicts); return answerObject<DBModelDict_X12>(); }
    void validateSaveList(xrchandle<SavedDBModelSeq_X12> modelsToBeSaved) override { record("appadapter_x12-Client_X12-validateSaveList", modelsToBeSaved); }
    void requestStateReset() override { record("appadapter_x12-Client_X12-requestStateReset"); }
    xany getPreference(const char* name) override { record("appadapter_x12-Client_X12-getPreference", name); return answerAny(); }
    xrchandle<AppRegistration_L01> getAppRegistration() override { record("appadapter_x12-Client_X12-getAppRegistration"); return answerObject<AppRegistration_L01>(); }
    void command(const char* cmd, xrchandle<CommandDBModelSeq_X12> models) override { record("appadapter_x12-Client_X12-command", cmd, models); }
    void showMsg(const char* msg, int type) override { record("appadapter_x12-Client_X12-showMsg", msg, type); }
    int msgBox(const char* msg, const char* title, int type, int buttons) override { record("appadapter_x12-Client_X12-msgBox", msg, title, type, buttons); return answerInt(); }
    void registerServer(const char* params) override { record("appadapter_x12-Client_X12-registerServer", params); }
    void unregisterServer(const char* params) override { record("appadapter_x12-Client_X12-unregisterServer", params); }
    void shutdownClient() override { record("appadapter_x12-Client_X12-shutdownClient"); }
    void populateWSForWVS() override { record("appadapter_x12-Client_X12-populateWSForWVS"); }
    unsigned char isRequiredStateReset() override { record("appadapter_x12-Client_X12-isRequiredStateReset"); return answerBool(); }
};
class RecordingAdapterConflicts_X12 : public AdapterConflicts_X12_i, public Recorder {
 public:
    explicit RecordingAdapterConflicts_X12(Log& log) : Recorder(log) {}
    xrchandle<ConflictDescriptionDict_X12> getConflicts() override { record("appadapter_x12-AdapterConflicts_X12-getConflicts"); return answerObject<ConflictDescriptionDict_X12>(); }
    xrchandle<xstringdictionary> notifySelection(const char* conflictDescriptionKey, const char* actionName) override { record("appadapter_x12-AdapterConflicts_X12-notifySelection", conflictDescriptionKey, actionName); return answerObject<xstringdictionary>(); }
    xrchandle<xstringdictionary> notifySelectAll(const char* actionName) override { record("appadapter_x12-AdapterConflicts_X12-notifySelectAll", actionName); return answerObject<xstringdictionary>(); }
    unsigned char notifyFinalSelection(xrchandle<xstringdictionary> selection) override { record("appadapter_x12-AdapterConflicts_X12-notifyFinalSelection", selection); return answerBool(); }
};
class RecordingTest_X12 : public Test_X12_i, public Recorder {
 public:
    explicit RecordingTest_X12(Log& log) : Recorder(log) {}
    xrchandle<xstringdictionary> test(xrchandle<xstringdictionary> argMap) override { record("appadapter_x12-Test_X12-test", argMap); return answerObject<xstringdictionary>(); }
};
class RecordingAdapter_X12 : public Adapter_X12_i, public Recorder {
 public:
    explicit RecordingAdapter_X12(Log& log) : Recorder(log) {}
    void initialize(xrchandle<ClientFactory_X12> clientFactory) override { record("adapter_x12-Adapter_X12-initialize", clientFactory); }
    xrchandle<AppDescriptor_L01> getAppDescriptor() override { record("adapter_x12-Adapter_X12-getAppDescriptor"); return answerObject<AppDescriptor_L01>(); }
    xrchandle<AppAdapter_X12> getAppAdapter() override { record("adapter_x12-Adapter_X12-getAppAdapter"); return answerObject<AppAdapter_X12>(); }
    xrchandle<WLDAdapterFactory_X12> getWLDAdapterFactory() override { record("adapter_x12-Adapter_X12-getWLDAdapterFactory"); return answerObject<WLDAdapterFactory_X12>(); }
};
class RecordingTest_L01 : public Test_L01_i, public Recorder {
 public:
    explicit RecordingTest_L01(Log& log) : Recorder(log) {}
    xrchandle<xstringdictionary> test(xrchandle<xstringdictionary> argMap) override { record("cadadapter_l01-Test_L01-test", argMap); return answerObject<xstringdictionary>(); }
};
// clang-format on

// Serves Adapter_X12, Test_X12 and Test_L01 through their own dispatchers,
// everything else through the incoming-call handler.
void serve(xrcunihandle<xobject> target, cipXMLSoapCall& call, cipXMLSoapResponse& response) {
    // Read out before target is moved in the last branch. softcast gives null for another type, so
    // the chain tries one interface after the other.
    xobject* o = target.get();
    // Starts as true because dispatchIncomingCall reports nothing back: it raises by itself for an
    // unknown type or name. The three other branches overwrite it with their dispatcher's answer.
    bool known = true;
    if (Adapter_X12* a = Adapter_X12::softcast(o))
        known = dispatchAdapter_X12(xrchandle<Adapter_X12>(a), call, response);
    else if (Test_X12* t = Test_X12::softcast(o))
        known = dispatchTest_X12(xrchandle<Test_X12>(t), call, response);
    else if (Test_L01* l = Test_L01::softcast(o))
        known = dispatchTest_L01(xrchandle<Test_L01>(l), call, response);
    else
        dispatchIncomingCall(std::move(target), call, response);
    if (!known)
        throwXRpc("unknown");
}

// Runs the catalogue against the generated dispatchers. A call goes from a proxy in p over the
// loopback to serve, on to the dispatcher and into a recording implementation, which notes it in
// mLog and returns mLog.answer along the same way. A test steers the implementations through mLog,
// or replaces mPeerBehaviour.
class Served : public ProxyLoopback {
protected:
    void SetUp() override {
        ProxyLoopback::SetUp();
        // Each implementation gets the name its proxy is created with further down; a name that
        // differs would leave the proxy without a target. The base's SetUp has to run before
        // either step, as it installs the maps and configurations.
        mPeerMap.put("App#1", xAsObject(static_cast<AppAdapter_X12*>(mApp.get())));
        mPeerMap.put("Client#1", xAsObject(static_cast<Client_X12*>(mClient.get())));
        mPeerMap.put("Conflicts#1", xAsObject(static_cast<AdapterConflicts_X12*>(mConf.get())));
        mPeerMap.put("Adapter#1", xAsObject(static_cast<Adapter_X12*>(mAdapter.get())));
        mPeerMap.put("TestX#1", xAsObject(static_cast<Test_X12*>(mTestX.get())));
        mPeerMap.put("TestL#1", xAsObject(static_cast<Test_L01*>(mTestL.get())));
        // Replaces the default answer by dispatching; the base's handler still records the call
        // before passing it on.
        mPeerBehaviour = &serve;
        p.adapter = made<Adapter_X12>(createProxy_Adapter_X12("HostClnt", "Adapter#1"));
        p.app = made<AppAdapter_X12>(createProxy_AppAdapter_X12("HostClnt", "App#1"));
        p.conflicts =
            made<AdapterConflicts_X12>(createProxy_AdapterConflicts_X12("HostClnt", "Conflicts#1"));
        p.client = made<Client_X12>(createProxy_Client_X12("HostClnt", "Client#1"));
        p.testX12 = made<Test_X12>(createProxy_Test_X12("HostClnt", "TestX#1"));
        p.testL01 = made<Test_L01>(createProxy_Test_L01("HostClnt", "TestL#1"));
    }
    void TearDown() override {
        // The proxies are released while the channel is still configured; after the base's
        // TearDown the registrations they were made under are gone.
        p = Proxies();
        ProxyLoopback::TearDown();
    }

    // A call built by hand: "this" is the proxy of `target`, then the named
    // values; answers the fault's description, or "served".
    std::string rawCall(xobject* target, const char* call,
                        std::vector<std::pair<const char*, xany>> params) {
        // Goes round the typed proxy methods, so names and values can be chosen freely: a wrong
        // kind, a missing parameter or an unlisted call name is sent as it stands.
        cipXMLSoapCall c;
        xrchandle<xstringsequence> names(xstringsequence::create());
        xrchandle<xanysequence> values(xanysequence::create());
        names->append(xstring("this"));
        values->append(xany(target));
        for (auto& [n, v] : params) {
            names->append(xstring(n));
            values->append(v);
        }
        c.initialize(xstring(call), nullptr, names, values, false);
        std::string outcome = "served";
        // Catches the general exception type and puts the name of the actual one in front, as in
        // ciprpctypes::XRpc: Unrecognized call name. The text served remains when nothing was
        // raised.
        xtry<cipXException>(
            [&] { cipXMLSoapClient::getInstance("HostClnt")->makeVoidCall(c, nullptr); },
            [&](cipXException* e) {
                outcome = std::string(e->giveRtti()->getName()) + ": " + e->getDescription().str();
            });
        return outcome;
    }

    // Declared ahead of the implementations, which bind to it in their constructors; members are
    // destroyed in reverse, so it also outlives these handles.
    Log mLog;
    xrchandle<RecordingAppAdapter_X12> mApp{new RecordingAppAdapter_X12(mLog)};
    xrchandle<RecordingClient_X12> mClient{new RecordingClient_X12(mLog)};
    xrchandle<RecordingAdapterConflicts_X12> mConf{new RecordingAdapterConflicts_X12(mLog)};
    xrchandle<RecordingAdapter_X12> mAdapter{new RecordingAdapter_X12(mLog)};
    xrchandle<RecordingTest_X12> mTestX{new RecordingTest_X12(mLog)};
    xrchandle<RecordingTest_L01> mTestL{new RecordingTest_L01(mLog)};
    Proxies p;
};

}  // namespace

// The counterpart of the round-trip test, with implementations in place of prepared peer answers.
// It checks the arguments on the far side of the dispatcher and the result back at the proxy.
TEST_F(Served, EveryOperationReachesItsImplementationWithItsArgumentsAndAnswers) {
    const std::vector<Op> ops = catalogue();
    int served = 0;
    for (const Op& op : ops) {
        // Stops at 2, because variants 3 and 4 need an answer of a wrong kind or type, and a typed
        // implementation cannot return one.
        for (int variant = 0; variant <= 2; ++variant) {
            SCOPED_TRACE(std::string(op.call) + " variant " + std::to_string(variant));
            mLog = Log();
            mLog.answer = op.result == K::Void ? xany::null() : peerAnswer(variant, op);
            Args args(variant);
            std::string got;
            xtry<cipXException>([&] { got = op.invoke(p, args); },
                                [&](cipXException* e) { got = e->getDescription().str(); });
            EXPECT_EQ(got, expectedResult(variant, op));
            EXPECT_EQ(mLog.call, op.call);
            ASSERT_EQ(mLog.args.size(), op.params.size());
            for (std::size_t i = 0; i < op.params.size(); ++i) {
                // An uninitialised text reaches the operation as the text "uninit".
                const std::string want =
                    variant == 1 && op.params[i].kind == K::Str
                        ? std::string("string:uninit")
                        : expectedArg(variant, op.params[i], static_cast<int>(i));
                EXPECT_EQ(mLog.args[i], want) << op.params[i].name;
            }
            ++served;
        }
    }
    // 55 operations in three variants make 165 calls; a loop that ended early is noticed here.
    EXPECT_EQ(served, 55 * 3);
}

// Shows that an adapter exception crosses the channel with its type and its fields. The first part
// catches the exact type and reads flags, text and reasons; the second catches XAA and asks the
// object for its actual type.
TEST_F(Served, AnAdapterExceptionComesBackAsItsOwnType) {
    xrchandle<xstringsequence> reasons(xstringsequence::create());
    reasons->append(xstring("locked"));
    // Called by record inside the implementation, so the exception starts at the far end and
    // passes through the dispatcher on its way out. reasons is captured by reference and outlives
    // the call.
    mLog.raise = [&] {
        xthrow(xrcunihandle<xthrowable>(
            new XAASaveValidationFailed_i(xstring("cannot save"), nullptr, 3, reasons)));
    };
    Args args(2);
    int flags = 0;
    std::string text, reason;
    xtry<XAASaveValidationFailed>(
        [&] { p.client->validateSaveList(args.obj<SavedDBModelSeq_X12>(0)); },
        [&](XAASaveValidationFailed* e) {
            flags = e->getFlags();
            text = e->getDescription().str();
            reason = e->getFailureReasons()->get(0).str();
        });
    EXPECT_EQ(flags, 3);
    EXPECT_EQ(text, "cannot save");
    EXPECT_EQ(reason, "locked");

    mLog.raise = [] {
        xthrow(xrcunihandle<xthrowable>(new XAAOpNotApplicable_i(xstring("not now"))));
    };
    std::string op;
    // Catching by XAA also accepts its derived types; the name from giveRtti shows that
    // XAAOpNotApplicable arrived and not a plain XAA.
    xtry<XAA>([&] { p.app->onIdle(); },
              [&](XAA* e) {
                  op = std::string(e->giveRtti()->getName()) + " " + e->getDescription().str();
              });
    EXPECT_EQ(op, "appadapter_x12::XAAOpNotApplicable not now");
}

TEST_F(Served, UnknownTargetTypesAndCallNamesAreFaultsWithTheirTexts) {
    EXPECT_EQ(
        rawCall(xAsObject(p.app.get()), "appadapter_x12-AppAdapter_X12-frobnicate", {}),
        "ciprpctypes::XRpc: Unrecognized call name: appadapter_x12-AppAdapter_X12-frobnicate");
    // onIdle is a listed operation, but of AppAdapter_X12. The target's type chooses the
    // dispatcher before the name is looked up, so a client does not answer to it.
    EXPECT_EQ(rawCall(xAsObject(p.client.get()), "appadapter_x12-AppAdapter_X12-onIdle", {}),
              "ciprpctypes::XRpc: Unrecognized call name: appadapter_x12-AppAdapter_X12-onIdle");

    // Adapter_X12, Test_X12 and Test_L01 are not routed by the handler.
    struct Target {
        xobject* obj;
        const char* type;
    };
    // The last row covers a null target: the casts give null for it as well, so it ends in the
    // same branch, and its type name reads null.
    const Target targets[] = {
        {xAsObject(static_cast<Adapter_X12*>(mAdapter.get())), "adapter_x12::Adapter_X12"},
        {xAsObject(static_cast<Test_X12*>(mTestX.get())), "appadapter_x12::Test_X12"},
        {xAsObject(static_cast<Test_L01*>(mTestL.get())), "cadadapter_l01::Test_L01"},
        {nullptr, "null"},
    };
    for (const Target& t : targets) {
        cipXMLSoapCall call;
        // Names and values are null because the type is refused before a parameter is read; the
        // call name is set since dispatchIncomingCall reads it first.
        call.initialize(xstring("adapter_x12-Adapter_X12-getAppAdapter"), nullptr, nullptr, nullptr,
                        false);
        cipXMLSoapResponse response;
        std::string caught;
        xtry<cipXRpc>([&] { dispatchIncomingCall(xrcunihandle<xobject>(t.obj), call, response); },
                      [&](cipXRpc* e) { caught = e->getDescription().str(); });
        EXPECT_EQ(caught, std::string("Unrecognized this type: ") + t.type);
        EXPECT_EQ(response.getKind(), cipXMLSoapResponseNone);
    }
    // And over the channel, through the handler the endpoint installs.
    mPeerBehaviour = [](xrcunihandle<xobject> t, cipXMLSoapCall& c, cipXMLSoapResponse& r) {
        rpcIncomingCallHandler().handleCall(std::move(t), &c, &r);
    };
    EXPECT_EQ(rawCall(xAsObject(p.testX12.get()), "appadapter_x12-Test_X12-test",
                      {{"argMap", xany::null()}}),
              "ciprpctypes::XRpc: Unrecognized this type: appadapter_x12::Test_X12");
}

// Arguments of the wrong kind, from a peer: each answered with a fault, and
// the next call is served.
TEST_F(Served, WrongKindArgumentsAreFaultsAndServingGoesOn) {
    xrchandle<xstringsequence> strings(xstringsequence::create());
    // The three one-item sequences are wrong in different ways: a text, an object of another type
    // and an integer. A sequence is sent where a sequence is wanted, so these cases concern the
    // item and not the argument.
    xrchandle<xanysequence> textItem(xanysequence::create());
    textItem->append(xany("not a model"));
    xrchandle<xanysequence> otherItem(xanysequence::create());
    otherItem->append(xany(xAsObject(strings.get())));
    xrchandle<xanysequence> intItem(xanysequence::create());
    intItem->append(xany(std::int32_t{4}));
    xobject* app = xAsObject(p.app.get());
    xobject* client = xAsObject(p.client.get());
    struct Case {
        xobject* target;
        const char* call;
        std::vector<std::pair<const char*, xany>> params;
        const char* fault;  // the start of the fault's type and text
    };
    // Eleven rows have a value of the wrong kind or type; the last lacks the parameter named type.
    // Some put the wrong value second, after a correct text or a null, so checking the first
    // argument is not enough.
    const std::vector<Case> cases = {
        {app,
         "appadapter_x12-AppAdapter_X12-openInSession",
         {{"modelsToOpen", xany("x")}},
         "Type mismatch"},
        {app,
         "appadapter_x12-AppAdapter_X12-openInSession",
         {{"modelsToOpen", xany(xAsObject(textItem.get()))}},
         "Type mismatch"},
        {app,
         "appadapter_x12-AppAdapter_X12-openInSession",
         {{"modelsToOpen", xany(xAsObject(intItem.get()))}},
         "Type mismatch"},
        {app,
         "appadapter_x12-AppAdapter_X12-openInSession",
         {{"modelsToOpen", xany(xAsObject(otherItem.get()))}},
         "Type mismatch"},
        {app,
         "appadapter_x12-AppAdapter_X12-openInSession",
         {{"modelsToOpen", xany(std::int32_t{1})}},
         "Type mismatch"},
        {app,
         "appadapter_x12-AppAdapter_X12-initialize",
         {{"clientInstance", xany(xAsObject(strings.get()))}},
         "Type mismatch"},
        {app,
         "appadapter_x12-AppAdapter_X12-setDefaultLocation",
         {{"locationId", xany(std::int32_t{5})}, {"managedDir", xany("d")}},
         "Type mismatch"},
        {app,
         "appadapter_x12-AppAdapter_X12-enableCommands",
         {{"commands", xany::null()}, {"enable", xany("yes")}},
         "Type mismatch"},
        {app,
         "appadapter_x12-AppAdapter_X12-test",
         {{"testId", xany(xAsObject(strings.get()))}, {"data", xany()}},
         "Type mismatch"},
        {client,
         "appadapter_x12-Client_X12-showMsg",
         {{"msg", xany("m")}, {"type", xany("x")}},
         "Type mismatch"},
        {client,
         "appadapter_x12-Client_X12-getModels",
         {{"models", xany::null()}, {"options", xany(xAsObject(strings.get()))}},
         "Type mismatch"},
        {client, "appadapter_x12-Client_X12-showMsg", {{"msg", xany("m")}}, "Missing parameter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        mLog = Log();
        const std::string outcome = rawCall(c.target, c.call, c.params);
        // Searched for and not compared from the start, because rawCall puts the exception's type
        // name in front of the description.
        EXPECT_NE(outcome.find(c.fault), std::string::npos) << outcome;
        EXPECT_EQ(mLog.call, "");  // the operation was not reached
        // The next call is served.
        mLog.answer = xany::fromBool(1);
        // Uses the same channel as the refused call, so a fault that left the client or the peer
        // unable to go on would show up here.
        EXPECT_EQ(p.app->isSupportedOpenInSession(), 1);
    }
}
