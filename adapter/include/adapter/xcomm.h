#pragma once
// XComm: every failure to find, start, reach or keep the CAD side, and every
// failure of the handshake files. An RPC exception ("mhvxcommexc::XComm",
// base "ciprpctypes::XRpc"): catch it as XComm*, cipXRpc* or cipXException*.

#include <ciprpctypes/ciprpctypes_i.h>
#include <coretools/msgids.h>

#include <string>

class XComm : public virtual cipXRpc {
public:
    static xrttiobject* getClassRtti();
    xrttiobject* giveRtti() override;
    // cipXException, cipXRpc, XComm, xobject, in that order.
    void* dyndowncast(const xrttiobject* target) override;
    // Null and the marker pass; another class raises cipXTypeMismatch
    // ("mhvxcommexc::XComm").
    static XComm* cast(xobject* obj);
    static XComm* softcast(xobject* obj);

protected:
    XComm() = default;
};

class XComm_i : public virtual XComm, public cipXRpc_i {
public:
    explicit XComm_i(const xstring& description)
        : cipXException(description), cipXRpc_i(description) {}
    explicit XComm_i(cipS11nContext* ctx) : cipXException(ctx), cipXRpc_i(ctx) {}
    static XComm_i* _s11n_create(cipS11nContext* ctx);
    xrttiobject* giveRtti() override { return XComm::giveRtti(); }
    void* dyndowncast(const xrttiobject* target) override { return XComm::dyndowncast(target); }
    [[noreturn]] void throwSelf() override { throw this; }
};

// Throws a new XComm with the description; never returns.
[[noreturn]] void throwXComm(const xstring& description);
// Throws a new XComm whose description is catalogue message `id` formatted
// with the peer's display name, followed by ": " and `detail` when given.
[[noreturn]] void throwXCommMessage(msgid::Id id, const xstring& displayName,
                                    const std::string& detail = std::string());
