// The out-of-line helpers of the generated proxies, builders and interface
// wire descriptors.
#include "rpcinterfaces/proxy.h"

#include <cstring>
#include <string>

// Sends a proxy's operation as one SOAP call and checks what comes back. exchange puts the proxy
// itself at the head of the values, lets the operation's builder add the call name and parameter
// names, and sends through the client found by the proxy's URL. The result helpers then validate
// the answer's kind before converting it, passing the caller's flag to the check. The remaining
// functions answer type queries on a proxy and attach its wire descriptor.
void registerS11nUri_cadrpc() { cipS11nRttiRegisterUri(kCadrpcPrefix, kCadrpcUri); }

// params must hold n names in the order of the values: the names get "this" in front, just as
// exchange puts self first in values. Three parameters therefore give four names.
void rpcBuildCall(cipXMLSoapCall& call, xrchandle<xanysequence> values, const char* wireName,
                  xrtti* result, const char* const* params, int n) {
    xrchandle<xstringsequence> names(xstringsequence::create());
    names->append(xstring("this"));
    for (int i = 0; i < n; ++i)
        names->append(xstring(params[i]));
    call.initialize(xstring(wireName), result, std::move(names), std::move(values), false);
}

namespace {

// The call object and the values list live for one exchange; both are
// released on every way out, the exception's included.
xany exchange(const cipSoapProxy& proxy, xobject* self, rpcRequestBuilder build,
              std::span<xany> args, bool isVoid) {
    // The proxy's URL serves as the client's lookup key, such as HostClnt in the tests.
    cipXMLSoapClient* client =
        cipXMLSoapClient::getInstance(std::string(proxy.getUrl().view()).c_str());
    xrchandle<xanysequence> values(xanysequence::create());
    values->append(xany(self));
    // Moved in: a long text argument is not copied once more.
    for (xany& a : args)
        values->append(std::move(a));
    cipXMLSoapCall call;
    build(call, values);
    // A void call's answer is not read; the empty xany returned here is dropped by
    // rpcSendVoidValues.
    if (isVoid) {
        client->makeVoidCall(call, proxy.getContext());
        return xany();
    }
    return client->makeCall(call, proxy.getContext());
}

}  // namespace

xany rpcSendValues(const cipSoapProxy& proxy, xobject* self, rpcRequestBuilder build,
                   std::span<xany> args) {
    return exchange(proxy, self, build, args, false);
}

void rpcSendVoidValues(const cipSoapProxy& proxy, xobject* self, rpcRequestBuilder build,
                       std::span<xany> args) {
    exchange(proxy, self, build, args, true);
}

unsigned char rpcBoolResult(const xany& v, unsigned char flag) {
    v.validate(cipGetRtti_bool(), flag);
    return v.toBool();
}

std::int32_t rpcIntResult(const xany& v, unsigned char flag) {
    v.validate(cipGetRtti_int(), flag);
    return v.toInt();
}

xstring rpcStringResult(const xany& v, unsigned char flag) {
    v.validate(cipGetRtti_string(), flag);
    return v.toXString();
}

// Taking an expiring value lets the text be moved out instead of copied.
xstring rpcStringResult(xany&& v, unsigned char flag) {
    v.validate(cipGetRtti_string(), flag);
    return std::move(v).toXString();
}

xany rpcAnyResult(const xany& v, unsigned char flag) {
    v.validate(cipGetRtti_any(), flag);
    return v;
}

xany rpcAnyResult(xany&& v, unsigned char flag) {
    v.validate(cipGetRtti_any(), flag);
    return std::move(v);
}

xobject* rpcObjectResult(const xany& v, unsigned char flag) {
    v.validate(cipGetRtti_object(), flag);
    return v.toObject();
}

void* rpcProxyDowncast(const xrtti* target, const xrtti* iface, void* ifacePart,
                       cipSoapProxy* proxyPart) {
    if (!target)
        return nullptr;
    // Names are compared, not descriptor addresses, so equal names match across separate
    // descriptor objects.
    if (std::strcmp(target->getName(), iface->getName()) == 0)
        return ifacePart;
    if (std::strcmp(target->getName(), cipGetRtti_soapproxy()->getName()) == 0)
        return proxyPart;
    return nullptr;
}

cipS11nRttiProxy* rpcBuildProxyRtti(xrttiobject* rtti, const char* wireName,
                                    cipS11nProxyFactory factory, const rpcOperation* ops, int n) {
    xrttistruct* desc = xrttistruct::cast(rtti);
    auto* dict = new rpcOperationDict();  // kept with the descriptor for the process
    for (int i = 0; i < n; ++i)
        dict->set(ops[i].name, ops[i].build);
    auto* s11n = new cipS11nRttiProxy(desc, wireName, factory, dict);
    cipRttiAddUserData(desc, CIPS11N_USERDATA_KEY, s11n);
    return s11n;
}
