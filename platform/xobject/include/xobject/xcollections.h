#pragma once
// Object model: dictionary stores and the standard collections.
//
// xtbdictionary<V> / xtcdictionary<V>: a text-keyed dictionary store over
// the base dictionary, for any copyable value type V: counted handles
// (xrchandle<T>, xrcunihandle<T>: storing attaches, replacing and removing
// release, destruction releases every value once and frees every key) or
// plain values. Entries are a key pointer followed by V at its natural
// alignment (kEntrySize / kValueOffset). Operations and their checks:
//   count()                      the entry count
//   find(key, V* out)            null key (nullptr or pointer 1): cipXNull;
//                                missing key: false, out untouched
//   set(key, V)                  null key: cipXNull; replaces a present key
//   getKeyAt(i, xstring* out)    i < 0: cipXNegativeIndex; past the end: false
//   getAt(i, V* out)             as getKeyAt
//   setAt(i, V)                  i < 0: cipXNegativeIndex; i >= count:
//                                cipXInvalidDictIndex(store, i)
//   remove(key)                  false for a missing or null key
//   removeAt(i)                  as setAt
//   removeAll()
// Entries keep insertion order; a removal closes the gap. Every check runs
// before the store changes. A store is meant to live as a member (or for
// the process): its count never frees it (`isDeletable` answers false), so
// an exception that carries the store cannot free its owner's member.
//
// xtsdictionary<V>: the same over plain, trivially copyable values (function
// pointers and the like) that need no release.
//
// Standard collections (created with `create()` / `createCapacity(n)`, count
// 0 until a handle attaches them; deletable; reflection descriptors named
// after the class, registered at load):
//   xboolsequence    unsigned char (0x80 null, 0x81 uninitialised)
//   xintsequence     std::int32_t
//   xrealsequence    double
//   xstringsequence  xstring
//   xanysequence     xany
//   xbooldictionary, xintdictionary, xrealdictionary, xstringdictionary,
//   xanydictionary   keyed by text, values as above
// Sequence operations: length()/size(), get(i) (i < 0: cipXNegativeIndex;
// i >= length: cipXInvalidSeqIndex(this, i)), peek(i) (the same, by
// reference), set(i, v) (i < 0: cipXNegativeIndex; at or past the end
// extends, null values in the gap, bounded as the base store says),
// append(v), insert(i, v) (set, append and insert move in a value passed
// as an rvalue), remove(i, n),
// removeAll(). Dictionary operations: those of xtcdictionary, plus size().
// New elements in a gap hold the null value of their type.
//
// Sections, in order: 1. xtbdictionary / xtcdictionary / xtsdictionary; 2. Value sequence store
// (the standard sequences' base); 3. Standard collections.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

#include "btk/pages.h"
#include "xobject/xany.h"
#include "xobject/xbasestore.h"
#include "xobject/xblockpool.h"
#include "xobject/xexception.h"
#include "xobject/xobject.h"
#include "xobject/xrtti.h"
#include "xobject/xstring.h"

// The value a new element of type V holds.
template <class V>
inline V xNullValueOf() {
    if constexpr (std::is_same_v<V, std::int32_t>)
        return XINT_NULL;
    else if constexpr (std::is_same_v<V, unsigned char>)
        return XBOOL_NULL;
    else if constexpr (std::is_same_v<V, double>)
        return XREAL_NULL;
    else if constexpr (std::is_same_v<V, xany>)
        return xany::null();
    else
        return V{};
}

// ---------------------------------------------------------------------------
// 1. xtbdictionary / xtcdictionary / xtsdictionary
// ---------------------------------------------------------------------------

template <class V>
class xtbdictionary : public xobject, public xbasedictionary {
public:
    static constexpr int kValueOffset =
        static_cast<int>((sizeof(char*) + alignof(V) - 1) / alignof(V) * alignof(V));
    static constexpr std::size_t kAlign = alignof(V) > alignof(char*) ? alignof(V) : alignof(char*);
    static constexpr int kEntrySize =
        static_cast<int>((kValueOffset + sizeof(V) + kAlign - 1) / kAlign * kAlign);

    bool isDeletable() override { return false; }

    virtual int count() { return mCount; }
    virtual bool find(const char* key, V* out) {
        if (xIsNullOrMarker(key))
            ciphThrowNull();
        return BaseFind(key, out, kEntrySize, kValueOffset);
    }
    virtual void set(const char* key, V value) {
        if (xIsNullOrMarker(key))
            ciphThrowNull();
        BaseSet(key, &value, kEntrySize, kValueOffset);
    }
    virtual bool getKeyAt(int index, xstring* out) {
        if (index < 0)
            ciphThrowNegativeIndex(index);
        return BaseGetKeyByIndex(index, out, kEntrySize, kValueOffset);
    }
    virtual bool getAt(int index, V* out) {
        if (index < 0)
            ciphThrowNegativeIndex(index);
        return BaseGetByIndex(index, out, kEntrySize, kValueOffset);
    }
    virtual void setAt(int index, V value) {
        if (index < 0)
            ciphThrowNegativeIndex(index);
        if (index >= mCount)
            ciphThrowInvalidDictIndex(this, index);
        BaseSetByIndex(index, &value, kEntrySize, kValueOffset);
    }
    virtual bool remove(const char* key) {
        if (xIsNullOrMarker(key))
            return false;
        return BaseRemove(key, kEntrySize, kValueOffset);
    }
    virtual bool removeAt(int index) {
        if (index < 0)
            ciphThrowNegativeIndex(index);
        if (index >= mCount)
            ciphThrowInvalidDictIndex(this, index);
        return BaseRemoveByIndex(index, kEntrySize, kValueOffset);
    }
    virtual void removeAll() { BaseClearAll(kEntrySize, kValueOffset); }
    void freeBlock(void* table, std::int32_t n) override {
        if (!table)
            return;
        char* t = static_cast<char*>(table);
        for (std::int32_t i = 0; i < n; ++i) {
            char* entry = t + static_cast<std::ptrdiff_t>(i) * kEntrySize;
            V* v = reinterpret_cast<V*>(entry + kValueOffset);
            if (!xIsNullOrMarker(*reinterpret_cast<char**>(entry)))
                destroyValue(v);
            v->~V();
        }
        delete[] t;
    }

protected:
    xtbdictionary() : xobject(), xbasedictionary(nullptr) {}
    ~xtbdictionary() override {
        BaseFreeAllKeys(kEntrySize);
        xtbdictionary::freeBlock(mEntries, mCapacity);
        mEntries = nullptr;
        mCount = mCapacity = 0;
    }

    void* allocBlock(std::int32_t n) override {
        char* t = AllocateBlock(static_cast<std::size_t>(n) * kEntrySize);
        for (std::int32_t i = 0; i < n; ++i)
            new (t + static_cast<std::ptrdiff_t>(i) * kEntrySize + kValueOffset)
                V(xNullValueOf<V>());
        return t;
    }
    void copyValue(void* target, const void* source) override {
        *static_cast<V*>(target) = *static_cast<const V*>(source);
    }
};

template <class V>
class xtcdictionary : public xtbdictionary<V> {
public:
    xtcdictionary() = default;
    explicit xtcdictionary(int capacity) {
        if (capacity > 0)
            this->BaseAllocate(capacity, this->kEntrySize, this->kValueOffset);
    }

protected:
    void destroyValue(void* value) override { *static_cast<V*>(value) = xNullValueOf<V>(); }
};

template <class V>
class xtsdictionary : public xtcdictionary<V> {
    static_assert(std::is_trivially_copyable_v<V>, "xtsdictionary holds plain values");

public:
    xtsdictionary() = default;
    explicit xtsdictionary(int capacity) : xtcdictionary<V>(capacity) {}
};

// ---------------------------------------------------------------------------
// 2. Value sequence store (the standard sequences' base)
// ---------------------------------------------------------------------------

template <class V>
class xtvsequence : public xobject, public xbasesequence {
public:
    static constexpr int kElem = static_cast<int>(sizeof(V));

    int length() const noexcept { return mUsed / kElem; }
    int size() const noexcept { return length(); }
    V get(int index) const { return peek(index); }
    // As get, the element where it lies (valid until the sequence changes):
    // a reader that only looks copies no long text.
    const V& peek(int index) const {
        if (index < 0)
            ciphThrowNegativeIndex(index);
        if (index >= length())
            ciphThrowInvalidSeqIndex(const_cast<xtvsequence*>(this), index);
        return at(index);
    }
    void set(int index, V value) {
        if (index < 0)
            ciphThrowNegativeIndex(index);
        const std::int32_t pos = bytePos(index);
        // The slot made (or found), then the value moved in: a long text
        // read into a sequence is not copied once more.
        guarded([&] { BaseCopy(pos, kElem, nullptr); });
        reinterpret_cast<V*>(mBlock)[index] = std::move(value);
    }
    void append(V value) { insertAt(mUsed, std::move(value)); }
    void insert(int index, V value) {
        if (index < 0)
            ciphThrowNegativeIndex(index);
        insertAt(bytePos(index), std::move(value));
    }
    void remove(int index, int count = 1) {
        if (index < 0)
            ciphThrowNegativeIndex(index);
        if (count < 0)
            ciphThrowNegativeIndex(count);
        if (index >= length())
            return;
        const int n = count < length() - index ? count : length() - index;
        BaseRemove(index * kElem, n * kElem);
    }
    void removeAll() { BaseRemove(0, mUsed); }

protected:
    xtvsequence() : xobject(), xbasesequence(xseqcontrol{}) {}
    explicit xtvsequence(int capacity) : xtvsequence() {
        if (capacity > 0) {
            const std::int32_t len = bytePos(capacity);
            guarded([&] { BaseAllocate(len); });
        }
    }
    ~xtvsequence() override {
        V* e = reinterpret_cast<V*>(mBlock);
        for (int i = 0; i < mCapacity / kElem; ++i)
            e[i].~V();
        xBlockRelease(mBlock);
        mBlock = nullptr;
    }

    const V& at(int index) const { return reinterpret_cast<const V*>(mBlock)[index]; }

    void* reallocate(std::int32_t newSize) override {
        // From the kept pool: a large result's block is mapped again for the
        // next call's.
        void* nb = xBlockAllocate(newSize > 0 ? static_cast<std::size_t>(newSize) : 1);
        // Every element is written at once: a large store's pages are mapped
        // in one go, not faulted in one by one.
        btkMapPagesForWrite(nb, static_cast<std::size_t>(newSize));
        constructElements(nb, newSize);
        if (mBlock) {
            const std::int32_t keep = mUsed < newSize ? mUsed : newSize;
            // Moved, not copied: the old block goes.
            V* moved = static_cast<V*>(nb);
            V* from = reinterpret_cast<V*>(mBlock);
            for (int i = 0; i < keep / kElem; ++i)
                moved[i] = std::move(from[i]);
            destroyElements(mBlock, mUsed);
            V* old = reinterpret_cast<V*>(mBlock);
            for (int i = 0; i < mCapacity / kElem; ++i)
                old[i].~V();
            xBlockRelease(mBlock);
        }
        return nb;
    }
    void constructElements(void* block, std::int32_t len) override {
        V* e = static_cast<V*>(block);
        for (int i = 0; i < len / kElem; ++i)
            new (e + i) V(xNullValueOf<V>());
    }
    void destroyElements(void* block, std::int32_t len) override {
        V* e = static_cast<V*>(block);
        for (int i = 0; i < len / kElem; ++i)
            e[i] = xNullValueOf<V>();
    }
    void assignElements(void* target, const void* source, std::int32_t len) override {
        V* t = static_cast<V*>(target);
        const V* s = static_cast<const V*>(source);
        const int n = len / kElem;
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

private:
    // The value goes into a null element opened for it, moved rather than
    // copied: a long text is not copied again on its way in.
    void insertAt(std::int32_t pos, V&& value) {
        guarded([&] { BaseInsert(pos, kElem, nullptr); });
        reinterpret_cast<V*>(mBlock)[pos / kElem] = std::move(value);
    }
    // Byte position of an element index; an index whose position does not fit
    // is refused like any growth past the ceiling.
    std::int32_t bytePos(int index) {
        const std::int64_t pos = static_cast<std::int64_t>(index) * kElem;
        if (pos > INT32_MAX - kElem)
            ciphThrowInvalidSeqIndex(this, index);
        return static_cast<std::int32_t>(pos);
    }
    // Growth refused by the base store: report it with this collection.
    template <class F>
    void guarded(F&& f) {
        try {
            f();
        } catch (xthrowable* e) {
            ciphRethrowSeqException(e, this);
        }
    }
};

// ---------------------------------------------------------------------------
// 3. Standard collections
// ---------------------------------------------------------------------------

#define XOBJECT_COLLECTION_CLASS(Class)                    \
public:                                                    \
    static Class* create();                                \
    static Class* createCapacity(int capacity);            \
    static xrttiobject* getClassRtti();                    \
    xrttiobject* giveRtti() override;                      \
    void* dyndowncast(const xrttiobject* target) override; \
    static Class* softcast(xobject* obj);                  \
    static Class* cast(xobject* obj);

#define XOBJECT_SEQUENCE(Class, V)                                 \
    class Class : public xtvsequence<V> {                          \
        XOBJECT_COLLECTION_CLASS(Class)                            \
    public:                                                        \
        Class() = default;                                         \
        explicit Class(int capacity) : xtvsequence<V>(capacity) {} \
    };

#define XOBJECT_DICTIONARY(Class, V)                                 \
    class Class : public xtcdictionary<V> {                          \
        XOBJECT_COLLECTION_CLASS(Class)                              \
    public:                                                          \
        Class() = default;                                           \
        explicit Class(int capacity) : xtcdictionary<V>(capacity) {} \
        bool isDeletable() override { return true; }                 \
        int size() { return this->count(); }                         \
    };

XOBJECT_SEQUENCE(xboolsequence, unsigned char)
XOBJECT_SEQUENCE(xintsequence, std::int32_t)
XOBJECT_SEQUENCE(xrealsequence, double)
XOBJECT_SEQUENCE(xstringsequence, xstring)
XOBJECT_SEQUENCE(xanysequence, xany)

XOBJECT_DICTIONARY(xbooldictionary, unsigned char)
XOBJECT_DICTIONARY(xintdictionary, std::int32_t)
XOBJECT_DICTIONARY(xrealdictionary, double)
XOBJECT_DICTIONARY(xstringdictionary, xstring)
XOBJECT_DICTIONARY(xanydictionary, xany)

#undef XOBJECT_SEQUENCE
#undef XOBJECT_DICTIONARY
