/*
 * Gives XComm its run-time type descriptor, the casts that rely on it and the helpers that throw
 * it. The descriptor is made on first request; cast builds on softcast, which asks the object's
 * dyndowncast. throwXCommMessage composes a text and hands it to throwXComm.
 */
#include "adapter/xcomm.h"

#include <coretools/msgcat.h>

xrttiobject* XComm::getClassRtti() {
    // The static's initialiser runs once even when threads race, so the descriptor is added to the
    // map once.
    static xrttistruct* desc = [] {
        auto* d = new xrttistruct();
        xrttiobject* bases[] = {cipXRpc::getClassRtti()};
        d->initializeRttiStruct("mhvxcommexc::XComm", 1, 1, bases, 0, nullptr);
        cipRttiAddToMap(d);
        return d;
    }();
    return desc;
}

xrttiobject* XComm::giveRtti() { return getClassRtti(); }

void* XComm::dyndowncast(const xrttiobject* target) {
    // Each base may lie at its own address inside the object, so the pointer is adjusted to the
    // matched type before it becomes void*; softcast relies on this.
    if (xrttiMatches(target, cipXException::getClassRtti()))
        return static_cast<cipXException*>(this);
    if (xrttiMatches(target, cipXRpc::getClassRtti()))
        return static_cast<cipXRpc*>(this);
    if (xrttiMatches(target, getClassRtti()))
        return static_cast<XComm*>(this);
    if (xrttiMatches(target, cipGetRtti_object()))
        return static_cast<xobject*>(this);
    return nullptr;
}

XComm* XComm::softcast(xobject* obj) {
    if (xIsNullOrMarker(obj))
        return xMarkerAs<XComm>(obj);
    return static_cast<XComm*>(obj->dyndowncast(getClassRtti()));
}

XComm* XComm::cast(xobject* obj) {
    XComm* p = softcast(obj);
    // Null passes through as null; a non-null object of another type throws.
    if (!p && obj)
        cipXTypeMismatch::Throw("mhvxcommexc::XComm", xany(obj));
    return p;
}

XComm_i* XComm_i::_s11n_create(cipS11nContext* ctx) { return new XComm_i(ctx); }

void throwXComm(const xstring& description) {
    xthrow(xrcunihandle<xthrowable>(new XComm_i(description)));
}

void throwXCommMessage(msgid::Id id, const xstring& displayName, const std::string& detail) {
    const std::u16string wide = displayName.wide();
    xstring text;
    msg_id_to_xstring(&text, id, wide.c_str());
    if (!detail.empty())
        text = xstring((text.str() + ": " + detail).c_str());
    throwXComm(text);
}
