#pragma once
// Machinery of the model classes (ND_<Type>, INFO_<Type>).
//
// Each model module is one table (platform/ndmodel/tables/<module>.types)
// that the generator (cmake/bindgen) turns into thin classes over the
// templates below, which are compiled once here or once per collection type:
//   Casts            ndSoftcast / ndCast: null and the marker pointers pass;
//                    another class gives null / cipXTypeMismatch with the
//                    class's reflection name. ndRootDowncast: dyndowncast of a
//                    class without a model base.
//   Attribute reads  ndGetAttr: a field read through its getter into an xany,
//                    for the reflection descriptors.
//   Sequences        NdSeqInterface / NdSeqImpl: size, get, set, append,
//                    insert, insertAll, remove, removeAll over the object
//                    model's base sequence (elements are counted handles,
//                    int or xstring).
//   Dictionaries     NdDictInterface / NdDictImpl: size, find, set,
//                    getKeyAt, getAt, setAt, remove, removeAt, removeAll over
//                    the base dictionary (values are counted handles or int).
//   Arrays           NdArrayInterface / NdArrayImpl: get and set by row and
//                    column of a fixed shape.
//   Descriptors      ndArrayRtti, ndUnionRtti; sequences and dictionaries use
//                    bindSeqRtti and bindDictRtti of appadapter_i/binding.h.
//
// Collections filled from the wire grow only through the base stores, whose
// growth is bounded by the declared room and the ceiling. Index errors are the
// object model's exceptions and name the collection, not its store.
//
// Thread use: none of this locks; an object belongs to one thread at a time.
// Descriptors are built at load, before other threads exist.

#include <appadapter_i/binding.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

// ===========================================================================
// Casts
// ===========================================================================

template <class C>
C* ndSoftcast(xobject* obj) {
    if (bindPassesThrough(obj))
        return xMarkerAs<C>(obj);
    return static_cast<C*>(obj->dyndowncast(C::getClassRtti()));
}

template <class C>
C* ndCast(xobject* obj) {
    C* p = ndSoftcast<C>(obj);
    if (!p && obj)
        bindCastFailed(C::getClassRtti()->getName(), obj);
    return p;
}

// dyndowncast of a class whose only base is xobject.
template <class C>
void* ndRootDowncast(C* self, const xrttiobject* target) {
    if (xrttiMatches(target, C::getClassRtti()))
        return self;
    if (xrttiMatches(target, cipGetRtti_object()))
        return static_cast<xobject*>(self);
    return nullptr;
}

// ===========================================================================
// Attribute reads
// ===========================================================================

// The reflection getter of a field: casts, holds the object while reading;
// null raises the null error.
template <class C, auto Getter>
xany ndGetAttr(xobject* obj) {
    xrchandle<C> self(C::cast(obj));
    return bindToAny((bindNeed(self)->*Getter)());
}

// ===========================================================================
// Sequences
// ===========================================================================

// Value elements (int, xstring) live in the object model's value store.
template <class V>
class NdValueSeqStore final : public xtvsequence<V> {
public:
    NdValueSeqStore() = default;
    explicit NdValueSeqStore(int capacity) : xtvsequence<V>(capacity) {}
    // A member of its collection: an exception that carries it must not free it.
    bool isDeletable() override { return false; }
};

template <class H>
struct NdSeqStoreOf {
    using type = NdValueSeqStore<H>;
};
template <class T>
struct NdSeqStoreOf<xrchandle<T>> {
    using type = xtcsequence<xrchandle<T>>;
};

// The operations of every model sequence I with elements H, in slot order
// after xobject's nine.
template <class I, class H>
class NdSeqInterface : public xobject {
public:
    using Element = H;
    using Value = H;
    virtual int size() = 0;
    virtual H get(int index) = 0;
    virtual void set(int index, H value) = 0;
    virtual void append(H value) = 0;
    virtual void insert(int index, H value) = 0;
    virtual void insertAll(int index, I* other) = 0;
    virtual void remove(int index, int count) = 0;
    virtual void removeAll() = 0;
};

template <class I, class H>
class NdSeqImpl : public I {
public:
    NdSeqImpl() = default;
    explicit NdSeqImpl(int capacity) : mStore(capacity) {}

    int size() override { return mStore.length(); }
    H get(int index) override {
        return guarded([&] { return H(mStore.get(index)); });
    }
    void set(int index, H value) override {
        guarded([&] { mStore.set(index, std::move(value)); });
    }
    void append(H value) override {
        guarded([&] { mStore.append(std::move(value)); });
    }
    void insert(int index, H value) override {
        guarded([&] { mStore.insert(index, std::move(value)); });
    }
    // The other's elements are taken first, so it may be this sequence.
    void insertAll(int index, I* other) override {
        if (index < 0)
            ciphThrowNegativeIndex(index);
        if (!other)
            return;
        std::vector<H> taken;
        const int n = other->size();
        taken.reserve(n > 0 ? static_cast<std::size_t>(n) : 0);
        for (int k = 0; k < n; ++k)
            taken.push_back(other->get(k));
        for (int k = 0; k < n; ++k)
            insert(index + k, std::move(taken[static_cast<std::size_t>(k)]));
    }
    void remove(int index, int count) override { mStore.remove(index, count); }
    void removeAll() override { mStore.removeAll(); }

private:
    template <class F>
    auto guarded(F&& f) -> decltype(f()) {
        try {
            return f();
        } catch (xthrowable* e) {
            ciphRethrowSeqException(e, this);
        }
    }

    typename NdSeqStoreOf<H>::type mStore;
};

// ===========================================================================
// Dictionaries
// ===========================================================================

template <class I, class V>
class NdDictInterface : public xobject {
public:
    using Element = V;
    using Value = V;
    virtual int size() = 0;
    virtual bool find(const char* key, V* out) = 0;
    virtual void set(const char* key, V value) = 0;
    virtual bool getKeyAt(int index, xstring* out) = 0;
    virtual bool getAt(int index, V* out) = 0;
    virtual void setAt(int index, V value) = 0;
    virtual bool remove(const char* key) = 0;
    virtual bool removeAt(int index) = 0;
    virtual void removeAll() = 0;
};

template <class I, class V>
class NdDictImpl : public DictImplOver<I, V> {
public:
    NdDictImpl() = default;
    explicit NdDictImpl(int capacity) : DictImplOver<I, V>(capacity) {}

    int size() override { return this->mStore.count(); }
};

// ===========================================================================
// Arrays
// ===========================================================================

// The element position of (row, column): negative indices first (the row
// before the column), then the row against rows (dimension 0) and the column
// against columns (dimension 1).
int ndArrayPos(int row, int column, int rows, int columns);

template <class I, class V, int R, int C>
class NdArrayInterface : public xobject {
public:
    using Element = V;
    using Value = V;
    static constexpr int kRows = R;
    static constexpr int kColumns = C;
    virtual V get(int row, int column) = 0;
    virtual void set(int row, int column, V value) = 0;
};

// Elements start as their kind's null value, or as the value given.
template <class I, class V, int R, int C>
class NdArrayImpl : public I {
public:
    NdArrayImpl() { mElems.fill(xNullValueOf<V>()); }
    explicit NdArrayImpl(V initial) { mElems.fill(initial); }
    V get(int row, int column) override { return mElems[ndArrayPos(row, column, R, C)]; }
    void set(int row, int column, V value) override {
        mElems[ndArrayPos(row, column, R, C)] = value;
    }

private:
    std::array<V, static_cast<std::size_t>(R) * C> mElems;
};

// ===========================================================================
// Descriptors and their reading callbacks
// ===========================================================================

template <class C>
xany ndArrayAt(xobject* obj, int row, int column) {
    xrchandle<C> c(C::cast(obj));
    return bindToAny(bindNeed(c)->get(row, column));
}

xrttiobject* ndBuildArray(xrttiarray*& cache, const char* name, xrtti* (*element)(), int rows,
                          int columns, xrttiArrayAt at);
// A union's descriptor: its members as attributes (no "discr").
xrttiobject* ndUnionRtti(xrttiunion*& cache, const char* name, const bindAttrRow* members,
                         int nmembers);

template <class C>
xrttiobject* ndArrayRtti(xrttiarray*& cache, const char* name, xrtti* (*element)()) {
    if (cache)
        return cache;
    return ndBuildArray(cache, name, element, C::kRows, C::kColumns, &ndArrayAt<C>);
}
