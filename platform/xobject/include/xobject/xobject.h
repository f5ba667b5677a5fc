#pragma once
// Object model: the root class, counted references and handles.
//
// Every class of the object model derives from `xobject` (most of them
// virtually). An object carries an intrusive, atomic reference count that
// starts at 0: constructors and factories do not attach. The first handle that
// stores the object attaches it; when the count drops back to 0 and
// `isDeletable()` answers true, the object runs `onDelete()` and `xfree()`
// (which deletes it).
//
//   xrchandle<T>      owns one counted reference. Storing attaches the new
//                     object, overwriting or destroying releases the old one.
//                     `adopt(p)` takes a reference the caller already holds
//                     (results of interface operations); `detach()` hands the
//                     reference back to the caller without releasing it.
//   xrcunihandle<T>   as xrchandle, but for objects that may not be counted:
//                     it attaches only when `isRefCountable()` answers true
//                     and releases only what it attached.
//
// Marker pointers. The object model uses a few small pointer values as
// markers: 1 (the null text), 2 (the uninitialised text) and 22 (the
// uninitialised object). They are never dereferenced: `xrcattach` and
// `xrcrelease` ignore them, and a handle given one holds null (`get()`
// answers null, nothing is attached or released). `xIsMarker(p)` tests for
// them; test it before converting a possibly-marker pointer to a base class,
// since converting to a virtual base reads through the pointer.
//
// Thread use: counts are atomic, so references may be taken and dropped on any
// thread; everything else about an object belongs to the thread that uses it.
//
// Sections, in order: 1. Marker pointers; 2. xobject; 3. xrchandle<T>; 4. xrcunihandle<T>.

#include <atomic>
#include <cstdint>
#include <type_traits>
#include <utility>

class xrtti;
class xrttiobject;
class xstring;

// ---------------------------------------------------------------------------
// 1. Marker pointers
// ---------------------------------------------------------------------------

constexpr std::uintptr_t XNULL_TEXT_MARKER = 1;       // a C text standing for the null text
constexpr std::uintptr_t XUNINIT_TEXT_MARKER = 2;     // a C text standing for "never set"
constexpr std::uintptr_t XUNINIT_OBJECT_MARKER = 22;  // an object pointer for "never set"

// True for the marker pointer values 1, 2 and 22.
inline bool xIsMarker(const void* p) noexcept {
    const auto v = reinterpret_cast<std::uintptr_t>(p);
    return v == XNULL_TEXT_MARKER || v == XUNINIT_TEXT_MARKER || v == XUNINIT_OBJECT_MARKER;
}

// True for null and for the marker pointers: nothing to attach or release.
inline bool xIsNullOrMarker(const void* p) noexcept { return p == nullptr || xIsMarker(p); }

// Null or a marker pointer as another pointer type, its value unchanged (a
// cast through the class hierarchy would adjust it as if it were an object).
template <class T>
inline T* xMarkerAs(const void* p) noexcept {
    return reinterpret_cast<T*>(reinterpret_cast<std::uintptr_t>(p));
}

// The uninitialised-object marker as a typed pointer (never dereference it).
template <class T = class xobject>
inline T* xUninitObject() noexcept {
    return reinterpret_cast<T*>(XUNINIT_OBJECT_MARKER);
}

// ---------------------------------------------------------------------------
// 2. xobject
// ---------------------------------------------------------------------------

class xobject {
public:
    xobject() noexcept = default;
    // A copy is a new object: it starts with no references.
    xobject(const xobject&) noexcept {}
    xobject& operator=(const xobject&) noexcept { return *this; }

    // The nine operations, in this order.
    virtual ~xobject();
    // The object viewed as the class that `target` describes, or null.
    virtual void* dyndowncast(const xrttiobject* target);
    // As dyndowncast, matching the descriptor by name (proxies of other
    // libraries carry their own descriptor objects).
    virtual void* dyndowncast_i(xrtti* target);
    // The descriptor of the object's class; `xobject` answers cipGetRtti_object().
    virtual xrttiobject* giveRtti();
    // False keeps the object alive when its count reaches 0 (members, statics).
    virtual bool isDeletable();
    // Called once, just before xfree, when the last reference goes.
    virtual void onDelete();
    virtual void xattach();
    virtual void xrelease();
    // Frees the object (delete this).
    virtual void xfree();

    // False for objects that are not reference counted (xrcunihandle then
    // neither attaches nor releases them).
    bool isRefCountable() const noexcept { return mRefCountable; }
    // The current count (for checks and tests).
    int getRefCount() const noexcept { return mRefs.load(std::memory_order_acquire); }
    // The descriptor of the object's class (giveRtti).
    xrttiobject* getRtti() { return giveRtti(); }
    // The name of the object's descriptor.
    const char* getCipTypeName();

protected:
    void setRefCountable(bool on) noexcept { mRefCountable = on; }

private:
    std::atomic<int> mRefs{0};
    bool mRefCountable = true;
};

// Attach and release one reference; null and the marker pointers are ignored.
void xrcattach(xobject* obj);
void xrcrelease(xobject* obj);

// As xrcattach / xrcrelease, but only for ref-countable objects. xrcuniattach
// answers whether it attached.
bool xrcuniattach(xobject* obj);
void xrcunirelease(xobject* obj);

// The name of obj's descriptor; a fixed text "null" for null and the markers.
const char* getCipTypeName(xobject* obj);

// Converts a T* that may be null or a marker to its xobject part without
// reading through a marker.
template <class T>
inline xobject* xAsObject(T* p) noexcept {
    if (xIsNullOrMarker(p))
        return nullptr;
    return static_cast<xobject*>(p);
}

// ---------------------------------------------------------------------------
// 3. xrchandle<T>
// ---------------------------------------------------------------------------

template <class T>
class xrchandle {
public:
    using element_type = T;

    xrchandle() noexcept = default;
    xrchandle(std::nullptr_t) noexcept {}
    // Stores p and attaches it (a marker pointer gives a null handle).
    xrchandle(T* p) : mP(clean(p)) { xrcattach(xAsObject(mP)); }
    xrchandle(const xrchandle& o) : mP(o.mP) { xrcattach(xAsObject(mP)); }
    xrchandle(xrchandle&& o) noexcept : mP(o.mP) { o.mP = nullptr; }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    xrchandle(const xrchandle<U>& o) : mP(o.get()) {
        xrcattach(xAsObject(mP));
    }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    xrchandle(xrchandle<U>&& o) noexcept : mP(o.detach()) {}
    ~xrchandle() { xrcrelease(xAsObject(mP)); }

    xrchandle& operator=(const xrchandle& o) {
        reset(o.mP);
        return *this;
    }
    xrchandle& operator=(xrchandle&& o) noexcept {
        if (this != &o) {
            T* old = mP;
            mP = o.mP;
            o.mP = nullptr;
            xrcrelease(xAsObject(old));
        }
        return *this;
    }
    xrchandle& operator=(T* p) {
        reset(p);
        return *this;
    }
    xrchandle& operator=(std::nullptr_t) {
        reset(nullptr);
        return *this;
    }

    // Takes over a reference the caller already holds (no attach).
    static xrchandle adopt(T* p) noexcept {
        xrchandle h;
        h.mP = clean(p);
        return h;
    }
    // Gives up the reference without releasing it; the caller now owns it.
    T* detach() noexcept {
        T* p = mP;
        mP = nullptr;
        return p;
    }
    // Attaches the new object first, then releases the old one (safe for p == get()).
    void reset(T* p = nullptr) {
        p = clean(p);
        xrcattach(xAsObject(p));
        T* old = mP;
        mP = p;
        xrcrelease(xAsObject(old));
    }

    T* get() const noexcept { return mP; }
    T* operator->() const noexcept { return mP; }
    T& operator*() const noexcept { return *mP; }
    explicit operator bool() const noexcept { return mP != nullptr; }
    bool isNull() const noexcept { return mP == nullptr; }

    friend bool operator==(const xrchandle& a, const xrchandle& b) noexcept { return a.mP == b.mP; }
    friend bool operator==(const xrchandle& a, const T* b) noexcept { return a.mP == b; }
    friend bool operator==(const xrchandle& a, std::nullptr_t) noexcept { return a.mP == nullptr; }

private:
    static T* clean(T* p) noexcept { return xIsMarker(p) ? nullptr : p; }
    T* mP = nullptr;
};

// ---------------------------------------------------------------------------
// 4. xrcunihandle<T>
// ---------------------------------------------------------------------------

template <class T>
class xrcunihandle {
public:
    using element_type = T;

    xrcunihandle() noexcept = default;
    xrcunihandle(std::nullptr_t) noexcept {}
    xrcunihandle(T* p) : mP(xIsMarker(p) ? nullptr : p) { mAttached = xrcuniattach(xAsObject(mP)); }
    xrcunihandle(const xrcunihandle& o) : mP(o.mP) { mAttached = xrcuniattach(xAsObject(mP)); }
    xrcunihandle(xrcunihandle&& o) noexcept : mP(o.mP), mAttached(o.mAttached) {
        o.mP = nullptr;
        o.mAttached = false;
    }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    xrcunihandle(const xrcunihandle<U>& o) : mP(o.get()) {
        mAttached = xrcuniattach(xAsObject(mP));
    }
    ~xrcunihandle() { drop(); }

    xrcunihandle& operator=(const xrcunihandle& o) {
        reset(o.mP);
        return *this;
    }
    xrcunihandle& operator=(xrcunihandle&& o) noexcept {
        if (this != &o) {
            drop();
            mP = o.mP;
            mAttached = o.mAttached;
            o.mP = nullptr;
            o.mAttached = false;
        }
        return *this;
    }
    xrcunihandle& operator=(T* p) {
        reset(p);
        return *this;
    }

    void reset(T* p = nullptr) {
        p = xIsMarker(p) ? nullptr : p;
        const bool attached = xrcuniattach(xAsObject(p));
        drop();
        mP = p;
        mAttached = attached;
    }
    // Gives up the pointer; answers whether it carried an attached reference.
    T* detach(bool* attached = nullptr) noexcept {
        if (attached)
            *attached = mAttached;
        T* p = mP;
        mP = nullptr;
        mAttached = false;
        return p;
    }

    T* get() const noexcept { return mP; }
    T* operator->() const noexcept { return mP; }
    T& operator*() const noexcept { return *mP; }
    explicit operator bool() const noexcept { return mP != nullptr; }
    bool isNull() const noexcept { return mP == nullptr; }
    bool isAttached() const noexcept { return mAttached; }

private:
    void drop() noexcept {
        if (mAttached)
            xrcunirelease(xAsObject(mP));
        mP = nullptr;
        mAttached = false;
    }
    T* mP = nullptr;
    bool mAttached = false;
};
