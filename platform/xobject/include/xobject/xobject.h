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

#include <atomic>
#include <cstdint>
#include <type_traits>
#include <utility>

class xrtti;
class xrttiobject;
class xstring;

// ---------------------------------------------------------------------------
// Marker pointers
// ---------------------------------------------------------------------------

constexpr std::uintptr_t XNULL_TEXT_MARKER = 1;     // a C text standing for the null text
constexpr std::uintptr_t XUNINIT_TEXT_MARKER = 2;   // a C text standing for "never set"
constexpr std::uintptr_t XUNINIT_OBJECT_MARKER = 22;  // an object pointer for "never set"

// True for the marker pointer values 1, 2 and 22.
inline bool xIsMarker(const void* p) noexcept {
  const auto v = reinterpret_cast<std::uintptr_t>(p);
  return v == XNULL_TEXT_MARKER || v == XUNINIT_TEXT_MARKER || v == XUNINIT_OBJECT_MARKER;
}

// True for null and for the marker pointers: nothing to attach or release.
inline bool xIsNullOrMarker(const void* p) noexcept { return p == nullptr || xIsMarker(p); }

// The uninitialised-object marker as a typed pointer (never dereference it).
template <class T = class xobject>
inline T* xUninitObject() noexcept {
  return reinterpret_cast<T*>(XUNINIT_OBJECT_MARKER);
}

// ---------------------------------------------------------------------------
// xobject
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
  bool isRefCountable() const noexcept { return m_refCountable; }
  // The current count (for checks and tests).
  int getRefCount() const noexcept { return m_refs.load(std::memory_order_acquire); }
  // The descriptor of the object's class (giveRtti).
  xrttiobject* getRtti() { return giveRtti(); }
  // The name of the object's descriptor.
  const char* getCipTypeName();

 protected:
  void setRefCountable(bool on) noexcept { m_refCountable = on; }

 private:
  std::atomic<int> m_refs{0};
  bool m_refCountable = true;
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
  if (xIsNullOrMarker(p)) return nullptr;
  return static_cast<xobject*>(p);
}

// ---------------------------------------------------------------------------
// xrchandle<T>
// ---------------------------------------------------------------------------

template <class T>
class xrchandle {
 public:
  using element_type = T;

  xrchandle() noexcept = default;
  xrchandle(std::nullptr_t) noexcept {}
  // Stores p and attaches it (a marker pointer gives a null handle).
  xrchandle(T* p) : m_p(clean(p)) { xrcattach(xAsObject(m_p)); }
  xrchandle(const xrchandle& o) : m_p(o.m_p) { xrcattach(xAsObject(m_p)); }
  xrchandle(xrchandle&& o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  xrchandle(const xrchandle<U>& o) : m_p(o.get()) {
    xrcattach(xAsObject(m_p));
  }
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  xrchandle(xrchandle<U>&& o) noexcept : m_p(o.detach()) {}
  ~xrchandle() { xrcrelease(xAsObject(m_p)); }

  xrchandle& operator=(const xrchandle& o) {
    reset(o.m_p);
    return *this;
  }
  xrchandle& operator=(xrchandle&& o) noexcept {
    if (this != &o) {
      T* old = m_p;
      m_p = o.m_p;
      o.m_p = nullptr;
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
    h.m_p = clean(p);
    return h;
  }
  // Gives up the reference without releasing it; the caller now owns it.
  T* detach() noexcept {
    T* p = m_p;
    m_p = nullptr;
    return p;
  }
  // Attaches the new object first, then releases the old one (safe for p == get()).
  void reset(T* p = nullptr) {
    p = clean(p);
    xrcattach(xAsObject(p));
    T* old = m_p;
    m_p = p;
    xrcrelease(xAsObject(old));
  }

  T* get() const noexcept { return m_p; }
  T* operator->() const noexcept { return m_p; }
  T& operator*() const noexcept { return *m_p; }
  explicit operator bool() const noexcept { return m_p != nullptr; }
  bool isNull() const noexcept { return m_p == nullptr; }

  friend bool operator==(const xrchandle& a, const xrchandle& b) noexcept { return a.m_p == b.m_p; }
  friend bool operator==(const xrchandle& a, const T* b) noexcept { return a.m_p == b; }
  friend bool operator==(const xrchandle& a, std::nullptr_t) noexcept { return a.m_p == nullptr; }

 private:
  static T* clean(T* p) noexcept { return xIsMarker(p) ? nullptr : p; }
  T* m_p = nullptr;
};

// ---------------------------------------------------------------------------
// xrcunihandle<T>
// ---------------------------------------------------------------------------

template <class T>
class xrcunihandle {
 public:
  using element_type = T;

  xrcunihandle() noexcept = default;
  xrcunihandle(std::nullptr_t) noexcept {}
  xrcunihandle(T* p) : m_p(xIsMarker(p) ? nullptr : p) { m_attached = xrcuniattach(xAsObject(m_p)); }
  xrcunihandle(const xrcunihandle& o) : m_p(o.m_p) { m_attached = xrcuniattach(xAsObject(m_p)); }
  xrcunihandle(xrcunihandle&& o) noexcept : m_p(o.m_p), m_attached(o.m_attached) {
    o.m_p = nullptr;
    o.m_attached = false;
  }
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  xrcunihandle(const xrcunihandle<U>& o) : m_p(o.get()) {
    m_attached = xrcuniattach(xAsObject(m_p));
  }
  ~xrcunihandle() { drop(); }

  xrcunihandle& operator=(const xrcunihandle& o) {
    reset(o.m_p);
    return *this;
  }
  xrcunihandle& operator=(xrcunihandle&& o) noexcept {
    if (this != &o) {
      drop();
      m_p = o.m_p;
      m_attached = o.m_attached;
      o.m_p = nullptr;
      o.m_attached = false;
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
    m_p = p;
    m_attached = attached;
  }
  // Gives up the pointer; answers whether it carried an attached reference.
  T* detach(bool* attached = nullptr) noexcept {
    if (attached) *attached = m_attached;
    T* p = m_p;
    m_p = nullptr;
    m_attached = false;
    return p;
  }

  T* get() const noexcept { return m_p; }
  T* operator->() const noexcept { return m_p; }
  T& operator*() const noexcept { return *m_p; }
  explicit operator bool() const noexcept { return m_p != nullptr; }
  bool isNull() const noexcept { return m_p == nullptr; }
  bool isAttached() const noexcept { return m_attached; }

 private:
  void drop() noexcept {
    if (m_attached) xrcunirelease(xAsObject(m_p));
    m_p = nullptr;
    m_attached = false;
  }
  T* m_p = nullptr;
  bool m_attached = false;
};
