#pragma once
// Builders of record descriptors (exceptions, and values of the interface
// kind with fields) and the field-text conversions: the wire source the
// binding generator makes from a platform table calls these, and so do the
// RPC layer's own exceptions.
//
// A descriptor's create callback answers the new object as a pointer to its
// class T, passed as void*; every setter of that descriptor casts it back to T.

#include "cipsoap/s11n.h"
#include "xobject/xexception.h"

#include <cstdint>
#include <initializer_list>

// A field's text converted to its kind; text that does not convert raises
// cipXTypeMismatch with "int", "bool" or "real" and the text.
std::int32_t cipWireParseInt(const xstring& text);
unsigned char cipWireParseBool(const xstring& text);
double cipWireParseReal(const xstring& text);

// One row of a descriptor's field table: a serialised field's name and the
// maker of its attribute, given the reflection attribute of that name found
// in the walked descriptors.
struct cipWireFieldRow {
    const char* name;
    cipS11nRttiAttribute* (*make)(xrttiattr* attr, const char* name);
};

template <cipS11nTextSetter S>
cipS11nRttiAttribute* cipWireTextField(xrttiattr* a, const char* n) {
    return new cipS11nRttiAttribute(a, n, S);
}
template <cipS11nValueSetter S>
cipS11nRttiAttribute* cipWireValueField(xrttiattr* a, const char* n) {
    return new cipS11nRttiAttribute(a, n, S);
}
template <cipS11nObjectSetter S>
cipS11nRttiAttribute* cipWireObjectField(xrttiattr* a, const char* n) {
    return new cipS11nRttiAttribute(a, n, S);
}

// The fields whose reflection attribute one of the walked descriptors has,
// in the rows' order.
cipS11nRttiAttributeList* cipWireBuildFields(std::initializer_list<xrtti*> walk,
                                             std::initializer_list<cipWireFieldRow> fields);

// Registers a descriptor under the reflection descriptor's user data.
template <class D>
D* cipWireAttach(D* desc, xrtti* rtti) {
    cipRttiAddUserData(rtti, CIPS11N_USERDATA_KEY, desc);
    return desc;
}

template <class T>
void* cipWireCreate(cipS11nContext* ctx) {
    return static_cast<void*>(T::_s11n_create(ctx));
}
template <class T>
xobject* cipWireToObject(void* p) {
    return static_cast<xobject*>(static_cast<T*>(p));
}

// A record descriptor D (cipS11nRttiException or cipS11nRttiInterface) of
// class T, creating Impl (T itself, or T's implementation class).
template <class D, class T, class Impl = T>
cipS11nRtti* cipWireBuildRecord(const char* wire, std::initializer_list<xrtti*> walk,
                                std::initializer_list<cipWireFieldRow> fields,
                                cipS11nContentHandlerRef writer) {
    xrtti* rtti = T::getClassRtti();
    auto* d = new D(rtti, wire, cipWireBuildFields(walk, fields), &cipWireCreate<Impl>,
                    &cipWireToObject<Impl>, false);
    d->setContentS11nHandler(writer);
    return cipWireAttach(d, rtti);
}
