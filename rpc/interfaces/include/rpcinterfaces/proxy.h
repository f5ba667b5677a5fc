#pragma once
// The calling side of the remoted interfaces: what the generated proxies,
// request builders and interface wire descriptors (<module>_proxy.h, made by
// cmake/bindgen --proxies from the module tables)
// call, so that each generated operation is a line or two.
//
//   Request builders   rpcBuildCall: the names list ("this", then the
//                      parameters), the wire call name and the result
//                      descriptor into a call object
//   Proxy operations   rpcSend / rpcSendVoid: the values list ("this", then
//                      the arguments as tagged values), the call through the
//                      SOAP client of the proxy's endpoint; rpc*Result: the
//                      returned value checked and converted (null and
//                      uninitialised give the markers; a wrong kind raises
//                      cipXTypeMismatch to the caller)
//   Descriptors        rpcBuildProxyRtti: the operation dictionary and the
//                      cipS11nRttiProxy, attached to the interface's
//                      reflection descriptor; the "cadrpc" namespace
//
// Threads: a proxy operation runs on its caller's thread and blocks in the
// SOAP client until the response; nothing here locks or caches. Descriptors
// are built by the load-time registration before other threads exist.

#include <cipsoap/s11n.h>
#include <cipsoap/soap.h>
#include <xobject/xany.h>
#include <xobject/xcollections.h>
#include <xobject/xrtti.h>

#include <cstddef>
#include <cstdint>
#include <span>

// The namespace of the adapter's wire types ("cadrpc").
inline constexpr const char* kCadrpcPrefix = "cadrpc";
inline constexpr const char* kCadrpcUri = "http://localhost/mhvx/rpc/message/";

// Binds "cadrpc" to its URI (again: harmless).
void registerS11nUri_cadrpc();

// ===========================================================================
// Request builders
// ===========================================================================

// A request builder: fills the call for one operation from the values list
// ("this" first, then the arguments in catalogue order).
using rpcRequestBuilder = void (*)(cipXMLSoapCall& call, xrchandle<xanysequence> values);
// An interface's operations by name.
using rpcOperationDict = xtsdictionary<rpcRequestBuilder>;

// The body of every builder: the names list is "this" and `params` (n of
// them), rebuilt on each call; `result` is null for a void operation.
void rpcBuildCall(cipXMLSoapCall& call, xrchandle<xanysequence> values, const char* wireName,
                  xrtti* result, const char* const* params, int n);

// ===========================================================================
// Proxy operations
// ===========================================================================

// An argument of the object kind: the object through its xobject part (a
// null handle gives the null value).
template <class T>
xany rpcObjectArg(const xrchandle<T>& h) {
    return xany(xAsObject(h.get()));
}

// Sends the call that `build` makes for `self` (the proxy's xobject part)
// and the arguments, through the SOAP client of the proxy's URL; answers the
// returned value. A fault or a transport failure leaves as an exception.
// The arguments, given as a braced list of values (none for an operation
// without parameters), are moved into the call: a long text is not copied
// again on its way to the writer.
xany rpcSendValues(const cipSoapProxy& proxy, xobject* self, rpcRequestBuilder build,
                   std::span<xany> args);
void rpcSendVoidValues(const cipSoapProxy& proxy, xobject* self, rpcRequestBuilder build,
                       std::span<xany> args);
template <std::size_t N>
xany rpcSend(const cipSoapProxy& proxy, xobject* self, rpcRequestBuilder build, xany (&&args)[N]) {
    return rpcSendValues(proxy, self, build, args);
}
inline xany rpcSend(const cipSoapProxy& proxy, xobject* self, rpcRequestBuilder build) {
    return rpcSendValues(proxy, self, build, {});
}
template <std::size_t N>
void rpcSendVoid(const cipSoapProxy& proxy, xobject* self, rpcRequestBuilder build,
                 xany (&&args)[N]) {
    rpcSendVoidValues(proxy, self, build, args);
}
inline void rpcSendVoid(const cipSoapProxy& proxy, xobject* self, rpcRequestBuilder build) {
    rpcSendVoidValues(proxy, self, build, {});
}

// Results, checked with xany::validate (flag as given) and converted.
unsigned char rpcBoolResult(const xany& v, unsigned char flag);
std::int32_t rpcIntResult(const xany& v, unsigned char flag);
xstring rpcStringResult(const xany& v, unsigned char flag);
xstring rpcStringResult(xany&& v, unsigned char flag);  // the text moved out, not copied
xany rpcAnyResult(const xany& v, unsigned char flag);
xany rpcAnyResult(xany&& v, unsigned char flag);
// The object checked as an object, then through T's checked downcast; an
// uninitialised object gives a null handle (the marker is never
// dereferenced).
xobject* rpcObjectResult(const xany& v, unsigned char flag);
template <class T>
xrchandle<T> rpcObjectResultAs(const xany& v, unsigned char flag) {
    return xrchandle<T>(T::cast(rpcObjectResult(v, flag)));
}

// dyndowncast_i of a proxy: the interface part for a descriptor named as the
// interface's, the SOAP proxy part for one named as cipGetRtti_soapproxy's.
void* rpcProxyDowncast(const xrtti* target, const xrtti* iface, void* ifacePart,
                       cipSoapProxy* proxyPart);

// ===========================================================================
// Descriptors
// ===========================================================================

struct rpcOperation {
    const char* name;  // the key: the C++ operation name
    rpcRequestBuilder build;
};

// The interface's cipS11nRttiProxy with its operations (in the given order)
// and proxy factory, attached to `rtti` under "s11n_K01".
cipS11nRttiProxy* rpcBuildProxyRtti(xrttiobject* rtti, const char* wireName,
                                    cipS11nProxyFactory factory, const rpcOperation* ops, int n);
