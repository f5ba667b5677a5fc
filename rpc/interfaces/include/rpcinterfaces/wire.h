#pragma once
// The value types' side of the wire: what the generated wire descriptors,
// writers and field setters (<module>_wire.h, made by
// appadapter/appadapter_i/gen/bindgen.py --wire from the module tables) call.
//
//   Field texts        cipWireParseBool/Int/Real (the RPC layer's): a
//                      field's text converted, or cipXTypeMismatch with the
//                      kind and the text; nothing is set then
//   Names              the "Description" string all exception writers share
//                      and the empty name of collection items
//   Structs            rpcWireBuildRecord: the descriptor of a struct or
//                      exception, its fields in the order of the walked
//                      reflection attributes (an exception's chain from
//                      cipXException down); rpcWireBuildInterface: a type
//                      that travels without fields
//   Collections        the create, capacity, element and entry callbacks and
//                      the writers of a typed sequence or dictionary
//
// Every descriptor is attached to its reflection descriptor under
// "s11n_K01" and kept for the process. Built by the load-time registration
// (rpc/interfaces/src/registration.cpp) before any call; the builders are
// also safe to call first from any thread (function-local statics).

#include <ciprpctypes/cipwiretypes.h>
#include <cipsoap/s11n.h>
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
// Structs, exceptions and field-less interfaces
// ===========================================================================

// The setter of one field, in the variant its kind takes.
struct rpcWireSetter {
    cipS11nTextSetter text = nullptr;
    cipS11nValueSetter value = nullptr;
    cipS11nObjectSetter object = nullptr;
};
// A field the builder knows: its name and setter.
struct rpcWireField {
    const char* name;
    rpcWireSetter set;
};

// Walks the attributes of each descriptor of `walk` in order (the last is
// the type's own) and keeps those whose name is among `fields`; builds the
// struct (exception: true gives the exception descriptor) with that list.
cipS11nRtti* rpcWireBuildRecord(bool exception, const xrtti* const* walk, int nwalk,
                                const char* wireName, const rpcWireField* fields, int nfields,
                                cipS11nCreate create, cipS11nToObject toObject,
                                cipS11nContentHandlerRef writer);
// A type that travels as a value without fields: no attribute list at all.
cipS11nRtti* rpcWireBuildInterface(xrttiobject* rtti, const char* wireName, cipS11nCreate create,
                                   cipS11nToObject toObject, cipS11nContentHandlerRef writer);

// toObject of a struct or exception whose create made an Impl.
template <class Impl>
xobject* rpcWireToObject(void* p) {
    return p ? static_cast<xobject*>(static_cast<Impl*>(p)) : nullptr;
}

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

template <class C>
void* rpcWireCollectionCreate(cipS11nContext*) {
    return static_cast<void*>(C::create());
}
template <class C>
void* rpcWireCollectionCreateCapacity(cipS11nContext*, int n) {
    return static_cast<void*>(C::createCapacity(n));
}
template <class C>
xobject* rpcWireCollectionToObject(void* p) {
    return p ? static_cast<xobject*>(static_cast<C*>(p)) : nullptr;
}
// The element checked as the element type (null passes) and stored at index.
template <class S>
void rpcWireSetElement(void* seq, int index, xobject* value) {
    using E = typename S::Element;
    static_cast<S*>(seq)->set(index, xrchandle<E>(E::cast(value)));
}
template <class D>
void rpcWireSetEntry(void* dict, const char* key, xobject* value) {
    using E = typename D::Element;
    static_cast<D*>(dict)->set(key, xrchandle<E>(E::cast(value)));
}

// Attaches desc to rtti under "s11n_K01" and answers it.
cipS11nRtti* rpcWireAttach(cipS11nRtti* desc, xrtti* rtti, cipS11nContentHandlerRef writer);

template <class S>
cipS11nRtti* rpcWireBuildSequence(const char* wireName, cipS11nContentHandlerRef writer) {
    xrtti* rtti = S::getClassRtti();
    return rpcWireAttach(
        new cipS11nRttiSequence(rtti, wireName, &rpcWireCollectionCreate<S>,
                                &rpcWireCollectionToObject<S>, &rpcWireCollectionCreateCapacity<S>,
                                static_cast<cipS11nElementObjectSetter>(&rpcWireSetElement<S>)),
        rtti, writer);
}
template <class D>
cipS11nRtti* rpcWireBuildDictionary(const char* wireName, cipS11nRttiDictEntry* entry,
                                    cipS11nContentHandlerRef writer) {
    xrtti* rtti = D::getClassRtti();
    return rpcWireAttach(new cipS11nRttiDictionary(
                             rtti, wireName, entry, &rpcWireCollectionCreate<D>,
                             &rpcWireCollectionToObject<D>, &rpcWireCollectionCreateCapacity<D>,
                             static_cast<cipS11nEntryObjectSetter>(&rpcWireSetEntry<D>)),
                         rtti, writer);
}
// The entries of a dictionary: the value type, an empty entry name, the tags
// "key" and "value".
cipS11nRttiDictEntry* rpcWireBuildEntry(xrtti* valueRtti);
