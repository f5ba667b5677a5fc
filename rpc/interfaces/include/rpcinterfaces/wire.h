#pragma once
// The value types' side of the wire: what the generated wire sources of the
// interface modules (<module>_wire.h, made by cmake/bindgen --wire from the
// module tables) call besides the SOAP library's descriptor builders
// (cipsoap/wirerecord.h, which also converts the fields' texts).
//
//   Names              the "Description" string all exception writers share
//                      and the empty name of collection items
//   Writers            a sequence or dictionary field with its size, and the
//                      content writers of typed sequences and dictionaries
//
// The descriptors are built by the load-time registration
// (rpc/interfaces/src/registration.cpp) before any call; their getters are
// also safe to call first from any thread (function-local statics).

#include <ciprpctypes/cipwiretypes.h>
#include <cipsoap/s11n.h>
#include <cipsoap/wirerecord.h>
#include <xobject/xany.h>
#include <xobject/xcollections.h>
#include <xobject/xrtti.h>
#include <xobject/xstring.h>

#include "rpcinterfaces/proxy.h"

// The namespace of the content-management and preference types ("mhvx").
inline constexpr const char* kMhvxPrefix = "mhvx";
inline constexpr const char* kMhvxUri = "http://localhost/telquen/soap/rpc/message/";

// ===========================================================================
// Names
// ===========================================================================

// "Description", shared by every exception writer.
const xstring& rpcWireDescriptionName();
// The empty name under which collection items are written.
const xstring& rpcWireItemName();

// ===========================================================================
// Collections
// ===========================================================================

template <class C>
concept rpcWireSized = requires(C& c) {
    c.length();
};

// The number of indices at which a dictionary yields a key.
template <class D>
int rpcWireKeyedCount(D* dict) {
    if (!dict)
        return 0;
    int keyed = 0;
    const int n = dict->count();
    for (int i = 0; i < n; ++i) {
        xstring key;
        if (dict->getKeyAt(i, &key))
            ++keyed;
    }
    return keyed;
}

// A sequence field (or element, or value): the sequence and its size, 0 for
// null.
template <class S>
void rpcWireSequenceField(cipS11nWriter& w, const xstring& name, const xrchandle<S>& seq) {
    w.setSequence(name, xAsObject(seq.get()), seq ? seq->length() : 0);
}
template <class D>
void rpcWireDictionaryField(cipS11nWriter& w, const xstring& name, const xrchandle<D>& dict) {
    w.setDictionary(name, xAsObject(dict.get()), rpcWireKeyedCount(dict.get()));
}

// A typed collection's value (an element or a dictionary's value) under name:
// a nested sequence with its size, or an object.
template <class E>
void rpcWireCollectionValue(cipS11nWriter& w, const xstring& name, const xrchandle<E>& value) {
    if constexpr (rpcWireSized<E>)
        rpcWireSequenceField(w, name, value);
    else
        w.setObject(name, xAsObject(value.get()));
}

template <class S>
void rpcWireWriteSequence(xobject* obj, cipS11nWriter& w) {
    xrchandle<S> seq(S::cast(obj));
    const int n = seq->length();
    for (int i = 0; i < n; ++i) {
        xrchandle<typename S::Element> e = seq->get(i);
        rpcWireCollectionValue(w, rpcWireItemName(), e);
    }
}

// One entry per index whose key and value both read.
template <class D>
void rpcWireWriteDictionary(xobject* obj, cipS11nWriter& w, const xstring& keyName,
                            const xstring& valueName) {
    xrchandle<D> dict(D::cast(obj));
    const int n = dict->count();
    for (int i = 0; i < n; ++i) {
        xstring key;
        xrchandle<typename D::Element> value;
        if (!dict->getKeyAt(i, &key) || !dict->getAt(i, &value))
            continue;
        w.beginEntry();
        w.setString(keyName, key);
        rpcWireCollectionValue(w, valueName, value);
        w.endEntry();
    }
}
