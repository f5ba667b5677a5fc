#pragma once
// The neutral-data wire bindings: what the generated binding family of each
// model module (<module>_wire.h / .cpp, made by cmake/bindgen --wire from the
// model tables in platform/ndmodel/tables) calls besides the SOAP library's
// descriptor builders (cipsoap/wirerecord.h).
//
//   Field writers   ndWriteObject / Union / Array / Sequence / Dictionary:
//                   one field of a struct with its kind's writer operation;
//                   sequences with their size, dictionaries with the number
//                   of entries that will be written (both key and value
//                   read), 0 for none.
//   Content writers ndWriteSequenceContent, ndWriteDictionaryContent,
//                   ndWriteArrayContent: the items of a collection under the
//                   empty name, the entries under the key and value names.
//
// Field texts are converted by cipWireParseInt/Bool/Real (cipXTypeMismatch
// with "int", "bool" or "real" and the text; nothing is set). Objects are
// checked by the expected class's cast (cipXTypeMismatch with its name).
//
// Descriptors are built once by the load-time registration (nd/src/
// registration.cpp), attached to their reflection descriptors under
// "s11n_K01" and kept for the process; afterwards they are only read, so any
// thread may write or read neutral data.

#include <appadapter_i/binding.h>
#include <cipsoap/s11n.h>
#include <cipsoap/wirerecord.h>
#include <rpcinterfaces/wire.h>

#include <concepts>

// ===========================================================================
// Values and their writer operations
// ===========================================================================

template <class T>
concept ndUnionClass = requires(T& t) {
    { t.getDiscr() } -> std::same_as<int>;
};
template <class T>
concept ndSequenceClass = requires(T& t) {
    { t.size() } -> std::same_as<int>;
    t.get(0);
};

// The value type a dictionary's getAt fills.
template <class C, class V>
V ndDictValueOf(bool (C::*)(int, V*));
template <class D>
using ndDictValue = decltype(ndDictValueOf(&D::getAt));

// The number of indices at which both the key and the value read: the
// entries the dictionary's writer will write.
template <class D>
int ndEntryCount(D* dict) {
    if (!dict)
        return 0;
    int n = 0;
    const int size = dict->size();
    for (int i = 0; i < size; ++i) {
        xstring key;
        ndDictValue<D> value{};
        if (dict->getKeyAt(i, &key) && dict->getAt(i, &value))
            ++n;
    }
    return n;
}

template <class T>
void ndWriteObject(cipS11nWriter& w, const xstring& name, const xrchandle<T>& v) {
    w.writeObject(name, xAsObject(v.get()));
}
template <class T>
void ndWriteUnion(cipS11nWriter& w, const xstring& name, const xrchandle<T>& v) {
    w.writeUnion(name, xAsObject(v.get()));
}
template <class T>
void ndWriteArray(cipS11nWriter& w, const xstring& name, const xrchandle<T>& v) {
    w.writeArray(name, xAsObject(v.get()));
}
template <class S>
void ndWriteSequence(cipS11nWriter& w, const xstring& name, const xrchandle<S>& v) {
    w.writeSequence(name, xAsObject(v.get()), v.get() ? v->size() : 0);
}
template <class D>
void ndWriteDictionary(cipS11nWriter& w, const xstring& name, const xrchandle<D>& v) {
    w.writeDictionary(name, xAsObject(v.get()), ndEntryCount(v.get()));
}

// One collection item (element or dictionary value) under name, by its kind.
inline void ndWriteItem(cipS11nWriter& w, const xstring& name, int v) { w.writeInt(name, v); }
inline void ndWriteItem(cipS11nWriter& w, const xstring& name, double v) { w.writeReal(name, v); }
inline void ndWriteItem(cipS11nWriter& w, const xstring& name, const xstring& v) {
    w.writeString(name, v);
}
template <class T>
void ndWriteItem(cipS11nWriter& w, const xstring& name, const xrchandle<T>& v) {
    if constexpr (ndUnionClass<T>)
        ndWriteUnion(w, name, v);
    else if constexpr (ndSequenceClass<T>)
        ndWriteSequence(w, name, v);
    else
        ndWriteObject(w, name, v);
}

// ===========================================================================
// Content writers of collections
// ===========================================================================

template <class S>
void ndWriteSequenceContent(xobject* obj, cipS11nWriter& w) {
    xrchandle<S> seq(S::cast(obj));
    const int n = bindNeed(seq)->size();
    for (int i = 0; i < n; ++i)
        ndWriteItem(w, rpcWireItemName(), seq->get(i));
}

// One entry per index at which both the key and the value read.
template <class D>
void ndWriteDictionaryContent(xobject* obj, cipS11nWriter& w, const xstring& keyName,
                              const xstring& valueName) {
    xrchandle<D> dict(D::cast(obj));
    const int n = bindNeed(dict)->size();
    for (int i = 0; i < n; ++i) {
        xstring key;
        ndDictValue<D> value{};
        if (!dict->getKeyAt(i, &key) || !dict->getAt(i, &value))
            continue;
        w.beginEntry();
        w.writeString(keyName, key);
        ndWriteItem(w, valueName, value);
        w.endEntry();
    }
}

// Row by row, each row's columns in order.
template <class A>
void ndWriteArrayContent(xobject* obj, cipS11nWriter& w) {
    xrchandle<A> arr(A::cast(obj));
    bindNeed(arr);
    for (int r = 0; r < A::kRows; ++r) {
        for (int c = 0; c < A::kColumns; ++c)
            ndWriteItem(w, rpcWireItemName(), arr->get(r, c));
    }
}
