// Types of the SOAP tests and benchmarks.

#include "rpcsoaptypes.h"

#include "ciprpctypes/ciprpctypes_i.h"
#include "rpctest_stdwire.h"

#include <unistd.h>

#include <cstring>
#include <mutex>

namespace {

// Gives the SOAP tests an Echo object that can be called from another process: its run-time type
// data, a proxy for the calling side and the dispatcher for the serving side. A proxy method
// passes its operation name and parameters to call(), which packs them with fillRpcTestCall and
// sends them through a SOAP client. On the serving side handleCall picks the Echo method by that
// name, reads the parameters by name and fills the response. The two sides agree only through
// these strings, so renaming an operation or parameter means changing both.
const char kUri[] = "http://localhost/rpctest/";

template <class T>
T* softcastTo(xobject* obj) {
    // Null and marker values are turned away before the member call below, which needs a real
    // object.
    if (xIsNullOrMarker(obj))
        return nullptr;
    // dyndowncast returns void*, so this cast is right only if the override has already adjusted
    // the pointer to its T part.
    return static_cast<T*>(obj->dyndowncast(T::getClassRtti()));
}

xrcunihandle<xobject> createEchoProxy(const char* url, const char* name) {
    // The step through RpcEcho chooses the path to xobject, since the proxy also has a
    // cipSoapProxy base.
    return xrcunihandle<xobject>(
        static_cast<xobject*>(static_cast<RpcEcho*>(new RpcEcho_proxy(url, name))));
}

// One descriptor is entered twice, under the URI and XML name and as user data on the class, so it
// can be reached from either.
void registerAll() {
    registerS11n_rpctest();
    auto* echoDesc =
        new cipS11nRttiProxy(RpcEcho::getClassRtti(), "rpctest:Echo", createEchoProxy, nullptr);
    cipS11nRttiRegisterType(kUri, "Echo", echoDesc);
    cipRttiAddUserData(RpcEcho::getClassRtti(), CIPS11N_USERDATA_KEY, echoDesc);
}

}  // namespace

// ===========================================================================
// Echo
// ===========================================================================

xrttiobject* RpcEcho::getClassRtti() {
    static xrttistruct* d = nullptr;
    if (d)
        return d;
    d = new xrttistruct();
    d->initializeRttiStruct("rpctest::Echo", 1, 0, nullptr, 0, nullptr);
    cipRttiAddToMap(d);
    return d;
}

void* RpcEcho::dyndowncast(const xrttiobject* target) {
    if (xrttiMatches(target, getClassRtti()))
        return static_cast<RpcEcho*>(this);
    return xobject::dyndowncast(target);
}

RpcEcho* RpcEcho::softcast(xobject* obj) { return softcastTo<RpcEcho>(obj); }

void RpcEchoImpl::fail(const xstring& text) { throwXRpc(text.c_str()); }

// Types are compared by name, not by descriptor address. Each branch returns its own base's
// pointer, as the two bases may lie at different addresses.
void* RpcEcho_proxy::dyndowncast_i(xrtti* target) {
    if (!target)
        return nullptr;
    if (std::strcmp(target->getName(), RpcEcho::getClassRtti()->getName()) == 0)
        return static_cast<RpcEcho*>(this);
    if (std::strcmp(target->getName(), cipGetRtti_soapproxy()->getName()) == 0)
        return static_cast<cipSoapProxy*>(this);
    return nullptr;
}

xany RpcEcho_proxy::call(const char* op, std::vector<std::pair<std::string, xany>> params,
                         xrtti* result) {
    cipXMLSoapClient* client = cipXMLSoapClient::getInstance(std::string(Url.view()).c_str());
    cipXMLSoapCall c;
    fillRpcTestCall(c, op, xany(static_cast<xobject*>(static_cast<RpcEcho*>(this))),
                    std::move(params), result);
    // Frees the client on both returns and when the call throws; a returned value is built before
    // the destructor runs.
    struct Free {
        cipXMLSoapClient* c;
        ~Free() { c->free(); }
    } guard{client};
    // A null result type marks an operation without an answer, such as fail.
    if (result == nullptr) {
        client->makeVoidCall(c, Context);
        return xany();
    }
    return client->makeCall(c, Context);
}

xstring RpcEcho_proxy::echo(const xstring& text) {
    // Built in place, not from a braced list, whose values could only be
    // copied: the text is copied once, into the call.
    std::vector<std::pair<std::string, xany>> params;
    params.emplace_back("text", xany(text));
    return call("echo", std::move(params), cipGetRtti_string()).toXString();
}

void RpcEcho_proxy::fail(const xstring& text) { call("fail", {{"text", xany(text)}}, nullptr); }

int RpcEcho_proxy::count(xanysequence* items) {
    return call("count", {{"items", xany(static_cast<xobject*>(items))}}, cipGetRtti_int()).toInt();
}

xrchandle<xanysequence> RpcEcho_proxy::echoItems(xanysequence* items) {
    const xany back = call("echoItems", {{"items", xany(static_cast<xobject*>(items))}},
                           xanysequence::getClassRtti());
    return xanysequence::softcast(back.toObject());
}

// ===========================================================================
// Call handler, helpers
// ===========================================================================

void RpcTestCallHandler::handleCall(xrcunihandle<xobject> target, cipXMLSoapCall* call,
                                    cipXMLSoapResponse* response) {
    // Counted before dispatch, so calls that end in an exception are included.
    ++calls;
    lastTargetWasNull = target.isNull();
    RpcEcho* echo = RpcEcho::softcast(target.get());
    // A null target also ends here, because softcast gives null for it.
    if (echo == nullptr) {
        xstring text;
        text.Printf("Unrecognized this type: %s", getCipTypeName(target.get()));
        throwXRpc(text.c_str());
    }
    const std::string name = call->getName().str();
    if (name == "echo") {
        xstring result = echo->echo(call->getParamByName(xstring("text")).toXString());
        response->setKind(cipXMLSoapResponseValue);
        response->setReturnType(cipGetRtti_string());
        response->setObject(xany(std::move(result)));
    } else if (name == "fail") {
        // The response is left unfilled: RpcEchoImpl::fail leaves by throwing.
        echo->fail(call->getParamByName(xstring("text")).toXString());
    } else if (name == "count") {
        xany items = call->getParamByName(xstring("items"));
        int n = echo->count(xanysequence::softcast(items.toObject()));
        response->setKind(cipXMLSoapResponseValue);
        response->setReturnType(cipGetRtti_int());
        response->setObject(xany(static_cast<std::int32_t>(n)));
    } else if (name == "echoItems") {
        xany items = call->getParamByName(xstring("items"));
        xrchandle<xanysequence> back = echo->echoItems(xanysequence::softcast(items.toObject()));
        response->setKind(cipXMLSoapResponseValue);
        response->setReturnType(xanysequence::getClassRtti());
        response->setObject(xany(static_cast<xobject*>(back.get())));
    } else if (name == "quit") {
        // Ends the process at once, with no response and no destructors run.
        _exit(0);
    } else {
        xstring text;
        text.Printf("Unrecognized call name: %s", name.c_str());
        throwXRpc(text.c_str());
    }
}

void registerRpcTestTypes() {
    static std::once_flag once;
    // Repeated or concurrent calls register once; had registerAll thrown, the next call would try
    // again.
    std::call_once(once, registerAll);
}

// Names and values are parallel sequences with the target first: echo("hi") gives names "this",
// "text" and values proxy, "hi".
void fillRpcTestCall(cipXMLSoapCall& call, const char* op, xany target,
                     std::vector<std::pair<std::string, xany>> params, xrtti* result) {
    xrchandle<xstringsequence> names(xstringsequence::create());
    xrchandle<xanysequence> values(xanysequence::create());
    names->append(xstring("this"));
    values->append(std::move(target));
    // Moved in, as the generated proxies' values go: a long text is copied
    // once on its way into the call, not once more here.
    for (auto& p : params) {
        names->append(xstring(p.first));
        values->append(std::move(p.second));
    }
    call.initialize(xstring(op), result, names, values, false);
}

// Contents depend only on n, so results are repeatable: n = 3 gives ("item0", 0, 0.0), ("item1",
// 1, 0.5), ("item2", 2, 1.0), and 0 gives an empty sequence.
xrchandle<xanysequence> makeRpcItems(int n) {
    xrchandle<xanysequence> items(xanysequence::createCapacity(n));
    for (int i = 0; i < n; ++i) {
        std::string name = "item" + std::to_string(i);
        items->append(xany(static_cast<xobject*>(new RpcItem_i(xstring(name), i, i * 0.5))));
    }
    return items;
}
