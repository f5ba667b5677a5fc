#pragma once
// The serving side of the remoted interfaces: what the generated dispatchers
// (<module>_dispatch.h, made by cmake/bindgen
// --dispatchers) call, and the incoming-call handler that picks the
// dispatcher by the target's interface.
//
// Peer input never stops the process: an argument of the wrong kind, an
// object of another type, a sequence item that is not an object of the
// element type, each raises cipXTypeMismatch, which the server answers with
// a fault; the next call is served as usual.

#include <cipsoap/soap.h>
#include <xobject/xany.h>
#include <xobject/xcollections.h>
#include <xobject/xrtti.h>

#include <cstdint>

class cipXMLSoapCallHandler;

// The parameter `name` of the call, checked with xany::validate against the
// kind's descriptor (null: taken unchecked). A missing parameter raises
// cipXSerialization.
xany rpcDispatchArg(const cipXMLSoapCall& call, const char* name, const xrtti* kind);

// The items of a sequence value (any sequence class: the reflection reads
// them), each checked as an object. A value that is not a sequence raises
// cipXTypeMismatch.
int rpcDispatchItemCount(xobject* seq);
xobject* rpcDispatchItem(xobject* seq, int index, xany& holder);

// A typed sequence of structs built item by item from the value: null (and
// uninitialised) give a null handle; each item is checked-cast to the
// element type.
template <class S>
xrchandle<S> rpcDispatchBuiltSequence(const xany& value) {
    xobject* from = value.toObject();
    if (xIsNullOrMarker(from))
        return xrchandle<S>();
    xrchandle<S> seq(S::create());
    const int n = rpcDispatchItemCount(from);
    for (int i = 0; i < n; ++i) {
        xany holder;
        using E = typename S::Element;
        seq->append(xrchandle<E>(E::cast(rpcDispatchItem(from, i, holder))));
    }
    return seq;
}

// The incoming-call dispatch: an AppAdapter_X12, Client_X12 or
// AdapterConflicts_X12 target (tried in that order) is served by its
// dispatcher; another target raises cipXRpc "Unrecognized this type: %s",
// an unknown call name cipXRpc "Unrecognized call name: %s". Exceptions of
// the operation pass unchanged.
void dispatchIncomingCall(xrcunihandle<xobject> target, cipXMLSoapCall& call,
                          cipXMLSoapResponse& response);

// The handler an endpoint's SOAP server is given: dispatchIncomingCall.
cipXMLSoapCallHandler& rpcIncomingCallHandler();
