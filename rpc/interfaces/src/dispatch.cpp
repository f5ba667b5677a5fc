// The out-of-line helpers of the generated dispatchers and the incoming-call
// handler.
#include "rpcinterfaces/dispatch.h"

#include <ciprpctypes/ciprpctypes_i.h>
#include <ciprpcvcsoap/cipsoapserver.h>

#include <string>

#include "appadapter_x12_dispatch.h"

// Routes an incoming call by the target object's type, not by the call's name: the matching
// interface's dispatcher gets the call, and an unmatched type or an unlisted name becomes an XRpc
// fault. The argument and item helpers check a value's kind before handing it back, so a wrong one
// raises instead of being converted. The handler object just forwards to the routing function.
xany rpcDispatchArg(const cipXMLSoapCall& call, const char* name, const xrtti* kind) {
    xany v = call.getParamByName(xstring(name));
    if (kind)
        v.validate(kind, 0);
    return v;
}

namespace {

// Tests the descriptor, so an object that is not a sequence raises a mismatch before count or at
// runs.
xrttisequence* sequenceOf(xobject* seq) {
    xrttisequence* s = xrttisequence::cast(seq->giveRtti());
    if (!s)
        cipXTypeMismatch::Throw("xanysequence", xany(seq));
    return s;
}

}  // namespace

int rpcDispatchItemCount(xobject* seq) { return sequenceOf(seq)->count(seq); }

xobject* rpcDispatchItem(xobject* seq, int index, xany& holder) {
    // The caller owns holder, so the bare pointer returned does not come out of a local value that
    // dies here.
    holder = sequenceOf(seq)->at(seq, index);
    holder.validate(cipGetRtti_object(), 0);
    return holder.toObject();
}

void dispatchIncomingCall(xrcunihandle<xobject> target, cipXMLSoapCall& call,
                          cipXMLSoapResponse& response) {
    const xstring name = call.getName();
    xobject* obj = target.get();
    bool known = false;
    if (AppAdapter_X12* a = AppAdapter_X12::softcast(obj)) {
        known = dispatchAppAdapter_X12(xrchandle<AppAdapter_X12>(a), call, response);
    } else if (Client_X12* c = Client_X12::softcast(obj)) {
        known = dispatchClient_X12(xrchandle<Client_X12>(c), call, response);
    } else if (AdapterConflicts_X12* f = AdapterConflicts_X12::softcast(obj)) {
        known = dispatchAdapterConflicts_X12(xrchandle<AdapterConflicts_X12>(f), call, response);
    } else {
        throwXRpc(("Unrecognized this type: " + std::string(getCipTypeName(obj))).c_str());
    }
    // The dispatchers return false for a name they do not list.
    if (!known)
        throwXRpc(("Unrecognized call name: " + std::string(name.view())).c_str());
}

namespace {

class IncomingCallHandler : public cipXMLSoapCallHandler {
public:
    void handleCall(xrcunihandle<xobject> target, cipXMLSoapCall* call,
                    cipXMLSoapResponse* response) override {
        dispatchIncomingCall(std::move(target), *call, *response);
    }
};

}  // namespace

cipXMLSoapCallHandler& rpcIncomingCallHandler() {
    static IncomingCallHandler handler;
    return handler;
}
