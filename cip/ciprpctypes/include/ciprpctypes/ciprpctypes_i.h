#pragma once
// The RPC layer's own types.
//
//   cipXRpc       the failure of the RPC layer: set-up and connection
//                 failures, and calls the incoming-call dispatch cannot place.
//                 Its description is the message. Wire name "XRpc".
//   cipXRpcCip    a cipXRpc that also carries a root cause of any kind.
//                 Wire name "XRpcCip" (fields Description, RootCause).
//   cipRpcProxyTest  a test interface; nothing calls it, only its
//                 reflection descriptor is registered.
//
// Reflection descriptors are named "ciprpctypes::XRpc", "ciprpctypes::XRpcCip"
// and "ciprpctypes::RpcProxyTest". Registration runs once per process, at
// load (`ciprpctypesRegister`, idempotent, also callable directly).
//
// Raising: `throwXRpc("Connection with peer lost.")` throws a new cipXRpc_i
// through xthrow; catch it as `cipXRpc*` (or `cipXException*`,
// `xthrowable*`) and adopt it with `xcaught`.

#include "xobject/xexception.h"

// ===========================================================================
// cipXRpc
// ===========================================================================

class cipXRpc : public cipXException {
public:
    static xrttiobject* getClassRtti();
    xrttiobject* giveRtti() override;
    void* dyndowncast(const xrttiobject* target) override;
    // Null and the marker 22 pass unchanged; another class raises
    // cipXTypeMismatch ("ciprpctypes::XRpc").
    static cipXRpc* cast(xobject* obj);
    // Null for another class; null and the marker pass unchanged.
    static cipXRpc* softcast(xobject* obj);

protected:
    explicit cipXRpc(const xstring& message) : cipXException(message) {}
    explicit cipXRpc(cipS11nContext* ctx) : cipXException(ctx) {}
};

class cipXRpc_i : public virtual cipXRpc {
public:
    explicit cipXRpc_i(const xstring& message) : cipXRpc(message) {}
    explicit cipXRpc_i(cipS11nContext* ctx) : cipXRpc(ctx) {}
    static cipXRpc_i* _s11n_create(cipS11nContext* ctx);
    [[noreturn]] void throwSelf() override { throw this; }

protected:
    // For classes that derive from cipXRpc virtually and build it themselves.
    cipXRpc_i() : cipXRpc(xstring("")) {}
};

// ===========================================================================
// cipXRpcCip
// ===========================================================================

class cipXRpcCip : public virtual cipXRpc {
public:
    virtual xany getRootCause() = 0;
    virtual void setRootCause(xany cause) = 0;

    static xrttiobject* getClassRtti();
    xrttiobject* giveRtti() override;
    void* dyndowncast(const xrttiobject* target) override;
    static cipXRpcCip* cast(xobject* obj);
    static cipXRpcCip* softcast(xobject* obj);

protected:
    cipXRpcCip() : cipXRpc(xstring("")) {}
};

class cipXRpcCip_i : public cipXRpcCip, public cipXRpc_i {
public:
    cipXRpcCip_i(const xstring& message, xany cause);
    explicit cipXRpcCip_i(cipS11nContext* ctx);
    static cipXRpcCip_i* _s11n_create(cipS11nContext* ctx);

    virtual void _s11n_setRootCause(xany cause) { mRootCause = std::move(cause); }
    xany getRootCause() override { return mRootCause; }
    void setRootCause(xany cause) override { mRootCause = std::move(cause); }

    xrttiobject* giveRtti() override { return cipXRpcCip::giveRtti(); }
    void* dyndowncast(const xrttiobject* target) override {
        return cipXRpcCip::dyndowncast(target);
    }
    [[noreturn]] void throwSelf() override { throw this; }

private:
    xany mRootCause;
};

// ===========================================================================
// cipRpcProxyTest
// ===========================================================================

class cipRpcProxyTest : public virtual xobject {
public:
    virtual xstring testCall(int32_t value) = 0;

    static xrttiobject* getClassRtti();
    xrttiobject* giveRtti() override;
    void* dyndowncast(const xrttiobject* target) override;
    static cipRpcProxyTest* cast(xobject* obj);
    static cipRpcProxyTest* softcast(xobject* obj);
};

class cipRpcProxyTest_i : public cipRpcProxyTest {
public:
    // Not implemented in this program: reports through _btkAbort and, should
    // the report return, answers the null string.
    xstring testCall(int32_t value) override;
};

// ===========================================================================
// Raising and registration
// ===========================================================================

// Throws a new cipXRpc_i whose description is `message` (no formatting).
[[noreturn]] void throwXRpc(const char* message);

// Registers the descriptors (reflection, and the wire descriptors when the
// wire layer is linked). Runs at load; idempotent.
void ciprpctypesRegister();
