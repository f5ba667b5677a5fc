// The RPC layer's own types: classes, reflection descriptors, raising.

#include "ciprpctypes/ciprpctypes_i.h"

#include "btk/abort.h"

namespace {

const char kSourcePath[] = "cip/ciprpctypes/srcrpctypes_i/ciprpctypes_i";

xany rootCauseGetter(xobject* obj) { return cipXRpcCip::cast(obj)->getRootCause(); }

// Builds a struct descriptor once: cached before it is initialised, so a
// descriptor that names itself (through a base) finds the cache.
template <class Init>
xrttistruct* buildStruct(xrttistruct*& slot, Init init) {
    if (slot == nullptr) {
        slot = new xrttistruct();
        init(slot);
        cipRttiAddToMap(slot);
    }
    return slot;
}

// The cast rules shared by the three types.
template <class T>
T* softcastTo(xobject* obj) {
    if (xIsNullOrMarker(obj))
        return xMarkerAs<T>(obj);
    return static_cast<T*>(obj->dyndowncast(T::getClassRtti()));
}

template <class T>
T* castTo(xobject* obj, const char* typeName) {
    if (xIsNullOrMarker(obj))
        return xMarkerAs<T>(obj);
    T* p = static_cast<T*>(obj->dyndowncast(T::getClassRtti()));
    if (p == nullptr)
        cipXTypeMismatch::Throw(typeName, xany(obj));
    return p;
}

}  // namespace

// ===========================================================================
// cipXRpc
// ===========================================================================

xrttiobject* cipXRpc::getClassRtti() {
    static xrttistruct* sDesc = nullptr;
    return buildStruct(sDesc, [](xrttistruct* d) {
        xrttiobject* bases[] = {cipXException::getClassRtti()};
        d->initializeRttiStruct("ciprpctypes::XRpc", 1, 1, bases, 0, nullptr);
    });
}

xrttiobject* cipXRpc::giveRtti() { return getClassRtti(); }

void* cipXRpc::dyndowncast(const xrttiobject* target) {
    if (xrttiMatches(target, getClassRtti()))
        return static_cast<cipXRpc*>(this);
    return cipXException::dyndowncast(target);
}

cipXRpc* cipXRpc::cast(xobject* obj) { return castTo<cipXRpc>(obj, "ciprpctypes::XRpc"); }
cipXRpc* cipXRpc::softcast(xobject* obj) { return softcastTo<cipXRpc>(obj); }

cipXRpc_i* cipXRpc_i::_s11n_create(cipS11nContext* ctx) { return new cipXRpc_i(ctx); }

// ===========================================================================
// cipXRpcCip
// ===========================================================================

xrttiobject* cipXRpcCip::getClassRtti() {
    static xrttistruct* sDesc = nullptr;
    return buildStruct(sDesc, [](xrttistruct* d) {
        static xrttiattr rootCause("RootCause", cipGetRtti_any(), 1, &rootCauseGetter);
        static xrttiattr* const attrs[] = {&rootCause};
        xrttiobject* bases[] = {cipXRpc::getClassRtti()};
        d->initializeRttiStruct("ciprpctypes::XRpcCip", 1, 1, bases, 1, attrs);
    });
}

xrttiobject* cipXRpcCip::giveRtti() { return getClassRtti(); }

void* cipXRpcCip::dyndowncast(const xrttiobject* target) {
    if (xrttiMatches(target, getClassRtti()))
        return static_cast<cipXRpcCip*>(this);
    return cipXRpc::dyndowncast(target);
}

cipXRpcCip* cipXRpcCip::cast(xobject* obj) {
    return castTo<cipXRpcCip>(obj, "ciprpctypes::XRpcCip");
}
cipXRpcCip* cipXRpcCip::softcast(xobject* obj) { return softcastTo<cipXRpcCip>(obj); }

cipXRpcCip_i::cipXRpcCip_i(const xstring& message, xany cause)
    : cipXRpc(message), mRootCause(std::move(cause)) {}

cipXRpcCip_i::cipXRpcCip_i(cipS11nContext* ctx) : cipXRpc(ctx) { mRootCause = nullptr; }

cipXRpcCip_i* cipXRpcCip_i::_s11n_create(cipS11nContext* ctx) { return new cipXRpcCip_i(ctx); }

// ===========================================================================
// cipRpcProxyTest
// ===========================================================================

xrttiobject* cipRpcProxyTest::getClassRtti() {
    static xrttistruct* sDesc = nullptr;
    return buildStruct(sDesc, [](xrttistruct* d) {
        d->initializeRttiStruct("ciprpctypes::RpcProxyTest", 1, 0, nullptr, 0, nullptr);
    });
}

xrttiobject* cipRpcProxyTest::giveRtti() { return getClassRtti(); }

void* cipRpcProxyTest::dyndowncast(const xrttiobject* target) {
    if (xrttiMatches(target, getClassRtti()))
        return static_cast<cipRpcProxyTest*>(this);
    return xobject::dyndowncast(target);
}

cipRpcProxyTest* cipRpcProxyTest::cast(xobject* obj) {
    return castTo<cipRpcProxyTest>(obj, "ciprpctypes::RpcProxyTest");
}
cipRpcProxyTest* cipRpcProxyTest::softcast(xobject* obj) {
    return softcastTo<cipRpcProxyTest>(obj);
}

xstring cipRpcProxyTest_i::testCall(int32_t) {
    _btkAbort("Not implemented", kSourcePath, 49);
    return xstring::null();
}

// ===========================================================================
// Raising
// ===========================================================================

void throwXRpc(const char* message) {
    xthrow(xrcunihandle<xthrowable>(new cipXRpc_i(xstring(message ? message : ""))));
}
