// xany: the tagged value and its conversions.
#include "xobject/xany.h"

#include <cstring>

#include "xobject/xexception.h"
#include "xobject/xrtti.h"

namespace {

std::uint64_t bitsOf(double v) noexcept {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// A wrong kind: raised as an object-model exception (never an abort: these
// values come from the peer and from host data).
[[noreturn]] void conversionError(const char* text, const char* typeName, const xany& v) {
  cipXTypeMismatch::ThrowWithText(text, typeName, v);
}

}  // namespace

bool xRealIsNull(double v) noexcept { return bitsOf(v) == XREAL_NULL_BITS; }
bool xRealIsUninit(double v) noexcept { return bitsOf(v) == XREAL_UNINIT_BITS; }

xany::xany(const xany& o) : m_kind(o.m_kind), m_v(o.m_v), m_s(o.m_s) {
  if (m_kind == Object) xrcattach(m_v.o);
}

xany::xany(xany&& o) noexcept : m_kind(o.m_kind), m_v(o.m_v), m_s(std::move(o.m_s)) {
  o.m_kind = Uninit;
  o.m_v.o = nullptr;
}

xany::~xany() { release(); }

xany& xany::operator=(const xany& o) {
  if (this == &o) return *this;
  if (o.m_kind == Object) xrcattach(o.m_v.o);  // before release: o may be held by us
  release();
  m_kind = o.m_kind;
  m_v = o.m_v;
  m_s = o.m_s;
  return *this;
}

xany& xany::operator=(xany&& o) noexcept {
  if (this == &o) return *this;
  release();
  m_kind = o.m_kind;
  m_v = o.m_v;
  m_s = std::move(o.m_s);
  o.m_kind = Uninit;
  o.m_v.o = nullptr;
  return *this;
}

void xany::release() noexcept {
  if (m_kind == Object) {
    xobject* o = m_v.o;
    m_kind = Uninit;
    m_v.o = nullptr;
    xrcrelease(o);
  }
  m_s = xstring();
}

void xany::clear() noexcept {
  release();
  m_kind = Uninit;
  m_v.o = nullptr;
}

xany xany::null() {
  xany a;
  a.m_kind = Null;
  return a;
}

xany xany::fromBool(unsigned char b) {
  xany a;
  a.setBool(b);
  return a;
}

xany xany::fromInt2(std::int32_t v) {
  xany a;
  a.setInt2(v);
  return a;
}

xany& xany::operator=(std::int32_t v) {
  release();
  m_v.o = nullptr;
  if (v == XINT_UNINIT) {
    m_kind = Uninit;
  } else if (v == XINT_NULL) {
    m_kind = Null;
  } else {
    m_kind = Int;
    m_v.i = v;
  }
  return *this;
}

xany& xany::setInt2(std::int32_t v) {
  *this = v;
  if (m_kind == Int) m_kind = Int2;
  return *this;
}

xany& xany::setBool(unsigned char b) {
  release();
  m_v.o = nullptr;
  if (b == XBOOL_UNINIT) {
    m_kind = Uninit;
  } else if (b == XBOOL_NULL) {
    m_kind = Null;
  } else {
    m_kind = Bool;
    m_v.b = b;
  }
  return *this;
}

xany& xany::operator=(double v) {
  release();
  m_v.o = nullptr;
  if (xRealIsUninit(v)) {
    m_kind = Uninit;
  } else if (xRealIsNull(v)) {
    m_kind = Null;
  } else {
    m_kind = Real;
    m_v.r = v;
  }
  return *this;
}

xany& xany::operator=(const char* text) { return *this = xstring(text); }

xany& xany::operator=(const xstring& text) {
  xstring copy(text);  // text may be our own
  release();
  m_v.o = nullptr;
  switch (copy.state()) {
    case xstring::State::Null: m_kind = Null; break;
    case xstring::State::Uninit: m_kind = Uninit; break;
    case xstring::State::Text:
      m_kind = String;
      m_s = std::move(copy);
      break;
  }
  return *this;
}

xany& xany::operator=(xobject* obj) {
  if (reinterpret_cast<std::uintptr_t>(obj) == XUNINIT_OBJECT_MARKER) {
    release();
    m_kind = Uninit;
    m_v.o = nullptr;
  } else if (xIsNullOrMarker(obj)) {
    release();
    m_kind = Null;
    m_v.o = nullptr;
  } else {
    xrcattach(obj);  // before release: obj may be the one we hold
    release();
    m_kind = Object;
    m_v.o = obj;
  }
  return *this;
}

xany& xany::operator=(std::nullptr_t) {
  release();
  m_kind = Null;
  m_v.o = nullptr;
  return *this;
}

std::int32_t xany::toInt() const {
  switch (m_kind) {
    case Uninit: return XINT_UNINIT;
    case Null: return XINT_NULL;
    case Int:
    case Int2: return m_v.i;
    default: conversionError("Can not convert xany to xint.", "xint", *this);
  }
}

unsigned char xany::toBool() const {
  switch (m_kind) {
    case Uninit: return XBOOL_UNINIT;
    case Null: return XBOOL_NULL;
    case Bool: return m_v.b;
    default: conversionError("Can not convert xany to xbool.", "xbool", *this);
  }
}

xobject* xany::toObject() const {
  switch (m_kind) {
    case Uninit: return xUninitObject();
    case Null: return nullptr;
    case Object: return m_v.o;
    default: conversionError("Can not convert xany to xobject.", "xobject", *this);
  }
}

xstring xany::toXString() const {
  switch (m_kind) {
    case Uninit: return xstring(XANY_UNINIT_TEXT);
    case Null: return xstring();
    case String: return m_s;
    default: conversionError("Can not convert xany to xrstring.", "xrstring", *this);
  }
}

double xany::toReal() const {
  switch (m_kind) {
    case Uninit: return XREAL_UNINIT;
    case Null: return XREAL_NULL;
    case Real: return m_v.r;
    default: conversionError("Can not convert xany to xreal.", "xreal", *this);
  }
}

xrtti* xany::getRtti() const {
  switch (m_kind) {
    case Int:
    case Int2: return cipGetRtti_int();
    case Bool: return cipGetRtti_bool();
    case Real: return cipGetRtti_real();
    case String: return cipGetRtti_string();
    case Object: return m_v.o->giveRtti();
    default: return cipGetRtti_any();
  }
}

void xany::validate(const xrtti* desc, unsigned char flag) const {
  m_validateFlag = flag;
  if (m_kind == Uninit || m_kind == Null) return;
  bool ok = false;
  if (const xrttibasic* b = xrttibasic::cast(desc)) {
    switch (b->getBasicType()) {
      case xbasictype::Any: ok = true; break;
      case xbasictype::Int: ok = m_kind == Int || m_kind == Int2; break;
      case xbasictype::Bool: ok = m_kind == Bool; break;
      case xbasictype::Real: ok = m_kind == Real; break;
      case xbasictype::String: ok = m_kind == String; break;
    }
  } else if (desc) {
    ok = m_kind == Object;  // any class descriptor
  }
  if (!ok) cipXTypeMismatch::Throw(desc ? desc->getName() : "null", *this);
}

bool operator==(const xany& a, const xany& b) noexcept {
  if (a.m_kind != b.m_kind) return false;
  switch (a.m_kind) {
    case xany::Int:
    case xany::Int2: return a.m_v.i == b.m_v.i;
    case xany::Bool: return a.m_v.b == b.m_v.b;
    case xany::Real: return bitsOf(a.m_v.r) == bitsOf(b.m_v.r);
    case xany::String: return a.m_s == b.m_s;
    case xany::Object: return a.m_v.o == b.m_v.o;
    default: return true;
  }
}
