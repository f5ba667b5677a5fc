#pragma once
// Type-binding machinery of the interface modules.
//
// The classes of each module (structs, interfaces, exceptions, collections)
// are generated from one table per module (tables/<module>.types, see
// cmake/bindgen). The generated code is deliberately thin: it calls the
// helpers below, so that the work is compiled once here and not once per type.
//
// Divisions of this file, in order:
//   Descriptors and casts
//                    bindAttrRow, bindBuildStruct: build once, cache before
//                    anything else (a type reached again while its own
//                    attributes are built answers the unfinished descriptor),
//                    register in the type map; bindPassesThrough,
//                    bindCastFailed, bindCollectionDowncast, bindNotImplemented.
//   Values read into an xany
//                    bindAnyFrom*: a field read into an xany (the markers of
//                    int, bool, real, text and object become null and
//                    uninitialised values).
//   Element stores   xtbsequence / xtcsequence over xrchandle<T>: the typed
//                    layer over the object model's base sequence, adding the
//                    index checks; dictionaries use the object model's own
//                    xtcdictionary over xrchandle<T>.
//   Collection interfaces and their generic implementations
//                    SeqInterface / DictInterface (the abstract operations in
//                    slot order) and TypedSeqImpl / TypedDictImpl (forwarding
//                    to one store, with the index exceptions translated so that
//                    they name the collection, not its store; DictImplOver is
//                    the dictionary part shared with other interfaces).
//   Collection descriptors and their reading callbacks
//                    bindSeqRtti, bindDictRtti and the callbacks they install.
//
// Ownership follows the object model: a store holds one counted reference per
// non-null element; operations take handles by value (the caller's reference
// stays the caller's) and hand out new attached handles.
//
// Element sizes are native: one element is sizeof(xrchandle<T>) bytes, a
// dictionary entry a key pointer followed by the value handle.
//
// Thread use: none of this locks; a collection belongs to one thread at a
// time. Descriptors are built by the load-time registrars before other
// threads exist.

#include <btk/abort.h>
#include <xobject/xany.h>
#include <xobject/xbasestore.h>
#include <xobject/xcollections.h>
#include <xobject/xexception.h>
#include <xobject/xobject.h>
#include <xobject/xrtti.h>
#include <xobject/xstring.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>

// ===========================================================================
// Descriptors and casts
// ===========================================================================

// One attribute of a struct descriptor, as the generated tables list it. The
// type is a function so that descriptors of other types are built on demand.
struct bindAttrRow {
    const char* name;
    xrtti* (*type)();
    unsigned char flag;
    xrttiGetter getter;
};

// getClassRtti of an interface, struct or exception: answers `cache` when set;
// otherwise creates the descriptor, caches it at once, builds the base (when
// `base` is given) and the attributes in order, initialises and registers it.
xrttiobject* bindBuildStruct(xrttistruct*& cache, const char* name, xrttiobject* (*base)(),
                             const bindAttrRow* attrs, int nattrs);

// Null and the marker pointers pass every downcast unchanged.
inline bool bindPassesThrough(const xobject* obj) noexcept { return xIsNullOrMarker(obj); }

// The failure of a checked downcast: cipXTypeMismatch with the target's
// "<module>::<Type>" and the offending object (null when nobody counts it
// yet, see xCarriedObject).
[[noreturn]] void bindCastFailed(const char* typeName, xobject* obj);

// dyndowncast of a collection: its own descriptor and xobject's both give the
// object itself (xobject is its first, non-virtual base).
inline void* bindCollectionDowncast(xobject* self, const xrttiobject* target,
                                    const xrttiobject* own) {
    if (xrttiMatches(target, own) || xrttiMatches(target, cipGetRtti_object()))
        return self;
    return nullptr;
}

// A default interface operation: "Not implemented" with the binding unit and
// the line; when the abort returns, the caller answers its placeholder.
void bindNotImplemented(const char* unit, int line);

// ===========================================================================
// Values read into an xany
// ===========================================================================

inline xany bindAnyFromString(const xstring& s) { return xany(s); }
inline xany bindAnyFromInt(std::int32_t v) { return xany(v); }
inline xany bindAnyFromBool(unsigned char b) { return xany::fromBool(b); }
inline xany bindAnyFromReal(double v) { return xany(v); }
// The value keeps its own reference; null gives a null value.
inline xany bindAnyFromObject(xobject* obj) { return xany(obj); }

// A stored field, element or value by its C++ type (bool as its byte).
inline xany bindToAny(const xstring& v) { return bindAnyFromString(v); }
inline xany bindToAny(std::int32_t v) { return bindAnyFromInt(v); }
inline xany bindToAny(unsigned char v) { return bindAnyFromBool(v); }
inline xany bindToAny(double v) { return bindAnyFromReal(v); }
template <class T>
xany bindToAny(const xrchandle<T>& h) {
    return bindAnyFromObject(xAsObject(h.get()));
}

// A reader given null (or the placeholder) has no object to read.
template <class C>
C* bindNeed(const xrchandle<C>& h) {
    if (!h.get())
        ciphThrowNull();
    return h.get();
}

// ===========================================================================
// Element stores
// ===========================================================================

// Sequence store: xobject first, then the base store. Declares the typed
// operations; the element operations are the concrete store's.
template <class H>
class xtbsequence : public xobject, public xbasesequence {
public:
    static constexpr std::int32_t kElem = static_cast<std::int32_t>(sizeof(H));

    // A store lives as a member of its collection: an exception that carries
    // it must not free it when it lets go.
    bool isDeletable() override { return false; }

    virtual int length() { return BaseUsed() / kElem; }
    // A new reference to the element at index.
    virtual H get(int index) {
        if (index < 0)
            ciphThrowNegativeIndex(index);
        if (static_cast<std::int64_t>(index) * kElem >= BaseUsed())
            ciphThrowInvalidSeqIndex(this, index);
        return reinterpret_cast<H*>(BaseBlock())[index];
    }
    // Assigns at index; at or past the end the base store extends (bounded).
    virtual void set(int index, H value) {
        if (index < 0)
            ciphThrowNegativeIndex(index);
        BaseCopy(pos(index), kElem, &value);
    }
    virtual void append(H value) { BaseInsert(BaseUsed(), kElem, &value); }
    virtual void add(H value) {
        H second(value);
        append(std::move(second));
    }
    virtual void insert(int index, H value) {
        if (index < 0)
            ciphThrowNegativeIndex(index);
        BaseInsert(pos(index), kElem, &value);
    }
    virtual void insertAll(int index, xtbsequence* other) {
        if (index < 0)
            ciphThrowNegativeIndex(index);
        if (!other)
            return;  // nothing to insert
        // The other store may be this one: copy its elements out first.
        xtbsequence* src = other;
        const std::int32_t len = src->BaseUsed();
        if (len == 0)
            return;
        if (src == this) {
            const int n = len / kElem;
            std::unique_ptr<H[]> copy(new H[n]);
            for (int i = 0; i < n; ++i)
                copy[i] = reinterpret_cast<H*>(BaseBlock())[i];
            BaseInsert(pos(index), len, copy.get());
            return;
        }
        BaseInsert(pos(index), len, src->BaseBlock());
    }
    virtual void remove(int index, int count) {
        if (index < 0)
            ciphThrowNegativeIndex(index);
        if (count < 0)
            ciphThrowNegativeIndex(count);
        // Removal past the end is clipped by the base store.
        const std::int64_t bytes = static_cast<std::int64_t>(count) * kElem;
        BaseRemove(pos(index), bytes > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(bytes));
    }
    virtual void removeAll() { BaseRemove(0, BaseUsed()); }

    // Null slots at index (used by the collections' insertAll).
    void insertEmpty(int index, int n) {
        if (index < 0)
            ciphThrowNegativeIndex(index);
        if (n < 0)
            ciphThrowNegativeIndex(n);
        BaseInsertEmpty(pos(index), checkedLen(n));
    }

protected:
    xtbsequence() : xbasesequence(xseqcontrol{0, 256}) {}
    ~xtbsequence() override = default;

    // Element positions as byte positions; a position beyond what a block can
    // hold is refused as an invalid index rather than wrapped.
    std::int32_t pos(int index) { return checkedLen(index, index); }
    std::int32_t checkedLen(int n, int reportIndex = -1) {
        const std::int64_t bytes = static_cast<std::int64_t>(n) * kElem;
        if (bytes > INT32_MAX)
            ciphThrowInvalidSeqIndex(this, reportIndex < 0 ? n : reportIndex);
        return static_cast<std::int32_t>(bytes);
    }
};

// The concrete sequence store: element block from malloc, elements are
// handles (null when constructed).
template <class H>
class xtcsequence final : public xtbsequence<H> {
    using Base = xtbsequence<H>;

public:
    xtcsequence() = default;
    // Room for capacity elements; 0 and negative numbers prepare nothing.
    explicit xtcsequence(int capacity) {
        if (capacity > 0)
            this->BaseAllocate(this->checkedLen(capacity));
    }
    ~xtcsequence() override {
        // Elements released in index order, then the block freed.
        if (this->mBlock) {
            H* e = reinterpret_cast<H*>(this->mBlock);
            const int n = this->mCapacity / Base::kElem;
            for (int i = 0; i < n; ++i)
                e[i].reset();
            for (int i = 0; i < n; ++i)
                e[i].~H();
            std::free(this->mBlock);
            this->mBlock = nullptr;
            this->mUsed = this->mCapacity = 0;
        }
    }

protected:
    void* reallocate(std::int32_t newSize) override {
        void* block = newSize > 0 ? std::malloc(static_cast<std::size_t>(newSize)) : nullptr;
        if (newSize > 0 && !block)
            throw std::bad_alloc();
        constructElements(block, newSize);
        if (this->mBlock) {
            const std::int32_t keep = this->mUsed < newSize ? this->mUsed : newSize;
            assignElements(block, this->mBlock, keep);
            destroyElements(this->mBlock, this->mCapacity);
            H* old = reinterpret_cast<H*>(this->mBlock);
            for (int i = 0, n = this->mCapacity / Base::kElem; i < n; ++i)
                old[i].~H();
            std::free(this->mBlock);
        }
        return block;
    }
    void constructElements(void* block, std::int32_t len) override {
        H* e = static_cast<H*>(block);
        for (int i = 0, n = len / Base::kElem; i < n; ++i)
            new (&e[i]) H();
    }
    void destroyElements(void* block, std::int32_t len) override {
        H* e = static_cast<H*>(block);
        for (int i = 0, n = len / Base::kElem; i < n; ++i)
            e[i].reset();
    }
    void assignElements(void* target, const void* source, std::int32_t len) override {
        H* t = static_cast<H*>(target);
        const H* s = static_cast<const H*>(source);
        const int n = len / Base::kElem;
        if (t == s)
            return;
        if (s > t) {
            for (int i = 0; i < n; ++i)
                t[i] = s[i];
        } else {
            for (int i = n - 1; i >= 0; --i)
                t[i] = s[i];
        }
    }
};

// Dictionary stores: the object model's xtbdictionary / xtcdictionary over
// xrchandle<T> (xobject/xcollections.h) already give the typed layer its
// checks: null keys raise cipXNull, setAt / removeAt check the index against
// the count, index readers answer false past the end.

// ===========================================================================
// Collection interfaces and their generic implementations
// ===========================================================================

// The operations of every sequence interface I with elements T, in slot
// order after the nine of xobject (its first, non-virtual base).
template <class I, class T>
class SeqInterface : public xobject {
public:
    using Element = T;
    using Value = xrchandle<T>;
    virtual int length() = 0;
    virtual xrchandle<T> get(int index) = 0;
    virtual void set(int index, xrchandle<T> value) = 0;
    virtual void append(xrchandle<T> value) = 0;
    virtual void insert(int index, xrchandle<T> value) = 0;
    virtual void insertAll(int index, I* other) = 0;
    virtual void remove(int index, int count) = 0;
    virtual void removeAll() = 0;
};

// The operations of every dictionary interface (string keys).
template <class I, class T>
class DictInterface : public xobject {
public:
    using Element = T;
    using Value = xrchandle<T>;
    virtual int count() = 0;
    virtual bool find(const char* key, xrchandle<T>* out) = 0;
    virtual void set(const char* key, xrchandle<T> value) = 0;
    virtual bool getKeyAt(int index, xstring* out) = 0;
    virtual bool getAt(int index, xrchandle<T>* out) = 0;
    virtual void setAt(int index, xrchandle<T> value) = 0;
    virtual bool remove(const char* key) = 0;
    virtual bool removeAt(int index) = 0;
    virtual void removeAll() = 0;
};

template <class I, class T>
class TypedSeqImpl : public I {
public:
    TypedSeqImpl() = default;
    explicit TypedSeqImpl(int capacity) : mStore(capacity) {}

    int length() override { return mStore.length(); }
    xrchandle<T> get(int index) override {
        try {
            return mStore.get(index);
        } catch (xthrowable* e) {
            ciphRethrowSeqException(e, this);  // takes over the caught reference
        }
    }
    void set(int index, xrchandle<T> value) override { mStore.set(index, std::move(value)); }
    void append(xrchandle<T> value) override { mStore.append(std::move(value)); }
    void insert(int index, xrchandle<T> value) override { mStore.insert(index, std::move(value)); }
    // Opens all slots in one step, then fills them through the interfaces, so
    // the other may be any implementation of I.
    // A null other inserts nothing.
    void insertAll(int index, I* other) override {
        if (!other)
            return;
        const int n = other->length();
        if (n <= 0)
            return;
        mStore.insertEmpty(index, n);
        for (int k = 0; k < n; ++k)
            this->set(index + k, other == this ? this->get(k < index ? k : k + n) : other->get(k));
    }
    void remove(int index, int count) override { mStore.remove(index, count); }
    void removeAll() override { mStore.removeAll(); }

protected:
    xtcsequence<xrchandle<T>> mStore;
};

// Every dictionary operation but the count, over one store of values V;
// the index exceptions of setAt and removeAt name the collection.
template <class I, class V>
class DictImplOver : public I {
public:
    DictImplOver() = default;
    explicit DictImplOver(int capacity) : mStore(capacity) {}

    bool find(const char* key, V* out) override { return mStore.find(key, out); }
    void set(const char* key, V value) override { mStore.set(key, std::move(value)); }
    bool getKeyAt(int index, xstring* out) override { return mStore.getKeyAt(index, out); }
    bool getAt(int index, V* out) override { return mStore.getAt(index, out); }
    void setAt(int index, V value) override {
        try {
            mStore.setAt(index, std::move(value));
        } catch (xthrowable* e) {
            ciphRethrowDictException(e, this);
        }
    }
    bool remove(const char* key) override { return mStore.remove(key); }
    bool removeAt(int index) override {
        try {
            return mStore.removeAt(index);
        } catch (xthrowable* e) {
            ciphRethrowDictException(e, this);
        }
    }
    void removeAll() override { mStore.removeAll(); }

protected:
    xtcdictionary<V> mStore;
};

template <class I, class T>
class TypedDictImpl : public DictImplOver<I, xrchandle<T>> {
public:
    TypedDictImpl() = default;
    explicit TypedDictImpl(int capacity) : DictImplOver<I, xrchandle<T>>(capacity) {}

    int count() override { return this->mStore.count(); }
};

// ===========================================================================
// Collection descriptors and their reading callbacks
// ===========================================================================

// The readers take any collection class C with a static cast, a count
// (sequences length() or size(), dictionaries count() or size()) and its
// stored value type C::Value; null raises the null error.
template <class C>
int bindSizeOf(C* c) {
    if constexpr (requires { c->length(); })
        return c->length();
    else if constexpr (requires { c->count(); })
        return c->count();
    else
        return c->size();
}
template <class C>
int bindSeqCount(xobject* obj) {
    xrchandle<C> c(C::cast(obj));
    return bindSizeOf(bindNeed(c));
}
template <class C>
xany bindSeqAt(xobject* obj, int index) {
    xrchandle<C> c(C::cast(obj));
    return bindToAny(bindNeed(c)->get(index));
}
template <class C>
int bindDictCount(xobject* obj) {
    xrchandle<C> c(C::cast(obj));
    return bindSizeOf(bindNeed(c));
}
template <class C>
unsigned char bindDictFind(xobject* obj, const char* key, xany* out) {
    xrchandle<C> c(C::cast(obj));
    typename C::Value v = xNullValueOf<typename C::Value>();
    if (!bindNeed(c)->find(key, &v))
        return 0;
    *out = bindToAny(v);
    return 1;
}
template <class C>
unsigned char bindDictKeyAt(xobject* obj, int index, xstring* out) {
    xrchandle<C> c(C::cast(obj));
    return bindNeed(c)->getKeyAt(index, out) ? 1 : 0;
}
template <class C>
unsigned char bindDictValueAt(xobject* obj, int index, xany* out) {
    xrchandle<C> c(C::cast(obj));
    typename C::Value v = xNullValueOf<typename C::Value>();
    if (!bindNeed(c)->getAt(index, &v))
        return 0;
    *out = bindToAny(v);
    return 1;
}

xrttiobject* bindBuildSeq(xrttisequence*& cache, const char* name, xrtti* (*element)(),
                          xrttiSeqCount count, xrttiSeqAt at);
xrttiobject* bindBuildDict(xrttidictionary*& cache, const char* name, xrtti* (*value)(),
                           xrttiDictCount count, xrttiDictFind find, xrttiDictKeyAt keyAt,
                           xrttiDictValueAt valueAt);

template <class C>
xrttiobject* bindSeqRtti(xrttisequence*& cache, const char* name, xrtti* (*element)()) {
    if (cache)
        return cache;
    return bindBuildSeq(cache, name, element, &bindSeqCount<C>, &bindSeqAt<C>);
}
template <class C>
xrttiobject* bindDictRtti(xrttidictionary*& cache, const char* name, xrtti* (*value)()) {
    if (cache)
        return cache;
    return bindBuildDict(cache, name, value, &bindDictCount<C>, &bindDictFind<C>, &bindDictKeyAt<C>,
                         &bindDictValueAt<C>);
}
