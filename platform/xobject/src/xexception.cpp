// The object model's exceptions, their descriptors, raisers and rethrowers.
//
// Divisions, in order:
//   1. helpers: attribute values, class descriptors
//   2. xthrow
//   3. cipXException
//   4. call types
//   5. the exception family
//   6. raisers and rethrowers
#include "xobject/xexception.h"

#include "castimpl.h"

#include "xobject/xstring.h"

// ---------------------------------------------------------------------------
// 1. helpers: attribute values, class descriptors
// ---------------------------------------------------------------------------

namespace {

using xobject_detail::castImpl;
using xobject_detail::softcastImpl;

// Attribute values as xany.
xany toAny(const xstring& v) { return xany(v); }
xany toAny(int v) { return xany(static_cast<std::int32_t>(v)); }
xany toAny(const xany& v) { return v; }
template <class T>
xany toAny(const xrchandle<T>& h) {
    return xany(xAsObject(h.get()));
}

}  // namespace

xany xCarriedObject(xobject* obj) {
    if (xIsNullOrMarker(obj) || obj->getRefCount() <= 0)
        return xany::null();
    return xany(obj);
}

// Descriptor of a class with one base and its own attributes; cached before
// it is initialised, so a descriptor reached again while it is being built is
// answered unfinished instead of built twice.
#define XEXC_RTTI(C, Base, ...)                                                         \
    xrttiobject* C::getClassRtti() {                                                    \
        static xrttistruct* d = nullptr;                                                \
        if (d)                                                                          \
            return d;                                                                   \
        d = new xrttistruct;                                                            \
        static xrttiobject* bases[1];                                                   \
        bases[0] = Base;                                                                \
        static xrttiattr* attrs[] = {nullptr __VA_OPT__(, ) __VA_ARGS__};               \
        const int n = static_cast<int>(sizeof attrs / sizeof attrs[0]) - 1;             \
        d->initializeRttiStruct(#C, 1, bases[0] ? 1 : 0, bases[0] ? bases : nullptr, n, \
                                n ? attrs + 1 : nullptr);                               \
        cipRttiAddToMap(d);                                                             \
        return d;                                                                       \
    }

#define XATTR(C, Name, Type, Getter) \
    new xrttiattr(Name, Type, 1, [](xobject* o) -> xany { return toAny(C::cast(o)->Getter()); })

#define XEXC_COMMON(C, BaseClass)                             \
    xrttiobject* C::giveRtti() { return getClassRtti(); }     \
    void* C::dyndowncast(const xrttiobject* t) {              \
        if (xrttiMatches(t, getClassRtti()))                  \
            return static_cast<void*>(this);                  \
        return BaseClass::dyndowncast(t);                     \
    }                                                         \
    C* C::softcast(xobject* o) { return softcastImpl<C>(o); } \
    C* C::cast(xobject* o) { return castImpl<C>(o); }         \
    C* C::_s11n_create(cipS11nContext* ctx) { return new C(ctx); }

// ---------------------------------------------------------------------------
// 2. xthrow
// ---------------------------------------------------------------------------

void xthrow(xrcunihandle<xthrowable> h) {
    xthrowable* e = h.get();
    if (!e)
        e = new cipXNull("Null exception thrown.");
    xrcuniattach(static_cast<xobject*>(e));  // the reference the flight carries
    e->throwSelf();
    throw e;  // not reached: throwSelf throws
}

// ---------------------------------------------------------------------------
// 3. cipXException
// ---------------------------------------------------------------------------

cipXException::cipXException(const char* description) : mDescription(description) {}
cipXException::cipXException(const xstring& description) : mDescription(description) {}
cipXException::cipXException(cipS11nContext*) {}

XEXC_RTTI(cipXException, nullptr,
          XATTR(cipXException, "Description", cipGetRtti_string(), getDescription))
XEXC_COMMON(cipXException, xobject)

// ---------------------------------------------------------------------------
// 4. call types
// ---------------------------------------------------------------------------

XEXC_RTTI(cipXArgs, nullptr)
xrttiobject* cipXArgs::giveRtti() { return getClassRtti(); }
void* cipXArgs::dyndowncast(const xrttiobject* t) {
    if (xrttiMatches(t, getClassRtti()))
        return static_cast<void*>(this);
    return xobject::dyndowncast(t);
}
cipXArgs* cipXArgs::softcast(xobject* o) { return softcastImpl<cipXArgs>(o); }
cipXArgs* cipXArgs::cast(xobject* o) { return castImpl<cipXArgs>(o); }
cipXArgs* cipXArgs::_s11n_create(cipS11nContext*) { return new cipXArgs; }

cipXFunc::cipXFunc(const char* name, xrchandle<cipXArgs> args)
    : mName(name), mArgs(std::move(args)) {}
XEXC_RTTI(cipXFunc, nullptr, XATTR(cipXFunc, "Name", cipGetRtti_string(), getName),
          XATTR(cipXFunc, "Args", cipXArgs::getClassRtti(), getArgs))
xrttiobject* cipXFunc::giveRtti() { return getClassRtti(); }
void* cipXFunc::dyndowncast(const xrttiobject* t) {
    if (xrttiMatches(t, getClassRtti()))
        return static_cast<void*>(this);
    return xobject::dyndowncast(t);
}
cipXFunc* cipXFunc::softcast(xobject* o) { return softcastImpl<cipXFunc>(o); }
cipXFunc* cipXFunc::cast(xobject* o) { return castImpl<cipXFunc>(o); }
cipXFunc* cipXFunc::_s11n_create(cipS11nContext*) { return new cipXFunc; }

// ---------------------------------------------------------------------------
// 5. the exception family
// ---------------------------------------------------------------------------

cipXExternFunc::cipXExternFunc(const char* description, xrchandle<cipXFunc> func)
    : cipXException(description), mFunc(std::move(func)) {}
XEXC_RTTI(cipXExternFunc, cipXException::getClassRtti(),
          XATTR(cipXExternFunc, "Func", cipXFunc::getClassRtti(), getFunc))
XEXC_COMMON(cipXExternFunc, cipXException)

XEXC_RTTI(cipXNull, cipXException::getClassRtti())
XEXC_COMMON(cipXNull, cipXException)

cipXTypeMismatch::cipXTypeMismatch(const char* description, const char* typeName, xany object)
    : cipXException(description), mTypeName(typeName), mObject(std::move(object)) {}
void cipXTypeMismatch::Throw(const char* typeName, xany object) {
    const xstring name(typeName);
    xstring text;
    text.Printf("Type mismatch: %s.", name.isText() ? name.c_str() : "null");
    ThrowWithText(text.c_str(), typeName, std::move(object));
}
void cipXTypeMismatch::ThrowWithText(const char* description, const char* typeName, xany object) {
    xthrow(
        xrcunihandle<xthrowable>(new cipXTypeMismatch(description, typeName, std::move(object))));
}
XEXC_RTTI(cipXTypeMismatch, cipXException::getClassRtti(),
          XATTR(cipXTypeMismatch, "TypeName", cipGetRtti_string(), getTypeName),
          XATTR(cipXTypeMismatch, "CipObject", cipGetRtti_any(), getCipObject))
XEXC_COMMON(cipXTypeMismatch, cipXException)

cipXInvalidArrayIndex::cipXInvalidArrayIndex(xany object, int dimension, int index)
    : cipXException("Invalid array index."),
      mObject(std::move(object)),
      mDimension(dimension),
      mIndex(index) {}
XEXC_RTTI(cipXInvalidArrayIndex, cipXException::getClassRtti(),
          XATTR(cipXInvalidArrayIndex, "CipObject", cipGetRtti_any(), getCipObject),
          XATTR(cipXInvalidArrayIndex, "Dimension", cipGetRtti_int(), getDimension),
          XATTR(cipXInvalidArrayIndex, "Index", cipGetRtti_int(), getIndex))
XEXC_COMMON(cipXInvalidArrayIndex, cipXException)

cipXInvalidSeqIndex::cipXInvalidSeqIndex(xany object, int index)
    : cipXException("Invalid sequence index."), mObject(std::move(object)), mIndex(index) {}
XEXC_RTTI(cipXInvalidSeqIndex, cipXException::getClassRtti(),
          XATTR(cipXInvalidSeqIndex, "CipObject", cipGetRtti_any(), getCipObject),
          XATTR(cipXInvalidSeqIndex, "Index", cipGetRtti_int(), getIndex))
XEXC_COMMON(cipXInvalidSeqIndex, cipXException)

cipXInvalidDictIndex::cipXInvalidDictIndex(xany object, int index)
    : cipXException("Invalid dictionary index."), mObject(std::move(object)), mIndex(index) {}
XEXC_RTTI(cipXInvalidDictIndex, cipXException::getClassRtti(),
          XATTR(cipXInvalidDictIndex, "CipObject", cipGetRtti_any(), getCipObject),
          XATTR(cipXInvalidDictIndex, "Index", cipGetRtti_int(), getIndex))
XEXC_COMMON(cipXInvalidDictIndex, cipXException)

cipXInvalidDictKey::cipXInvalidDictKey(xany object, const char* key)
    : cipXException("Invalid dictionary key."), mObject(std::move(object)), mKey(key) {}
XEXC_RTTI(cipXInvalidDictKey, cipXException::getClassRtti(),
          XATTR(cipXInvalidDictKey, "CipObject", cipGetRtti_any(), getCipObject),
          XATTR(cipXInvalidDictKey, "Key", cipGetRtti_string(), getKey))
XEXC_COMMON(cipXInvalidDictKey, cipXException)

cipXNegativeIndex::cipXNegativeIndex(int index) : cipXException("Negative index."), mIndex(index) {}
XEXC_RTTI(cipXNegativeIndex, cipXException::getClassRtti(),
          XATTR(cipXNegativeIndex, "Index", cipGetRtti_int(), getIndex))
XEXC_COMMON(cipXNegativeIndex, cipXException)

XEXC_RTTI(cipXNotInitialized, cipXException::getClassRtti())
XEXC_COMMON(cipXNotInitialized, cipXException)

cipXRefCountable::cipXRefCountable(const char* description, xany object)
    : cipXException(description), mObject(std::move(object)) {}
XEXC_RTTI(cipXRefCountable, cipXException::getClassRtti(),
          XATTR(cipXRefCountable, "CipObject", cipGetRtti_any(), getCipObject))
XEXC_COMMON(cipXRefCountable, cipXException)

cipXNativeException::cipXNativeException(const char* description, const char* stringRep)
    : cipXException(description), mStringRep(stringRep) {}
XEXC_RTTI(cipXNativeException, cipXException::getClassRtti(),
          XATTR(cipXNativeException, "StringRep", cipGetRtti_string(), getStringRep))
XEXC_COMMON(cipXNativeException, cipXException)

XEXC_RTTI(cipXConnectionClosed, cipXException::getClassRtti())
XEXC_COMMON(cipXConnectionClosed, cipXException)

cipXSerialization::cipXSerialization(const char* description, xrchandle<cipXException> source)
    : cipXException(description), mSource(std::move(source)) {}
XEXC_RTTI(cipXSerialization, cipXException::getClassRtti(),
          XATTR(cipXSerialization, "Source", cipXException::getClassRtti(), getSource))
XEXC_COMMON(cipXSerialization, cipXException)

cipXSoapFault::cipXSoapFault(const char* description, const char* faultCode,
                             const char* faultString, xany faultDetail)
    : cipXSerialization(description),
      mFaultCode(faultCode),
      mFaultString(faultString),
      mFaultDetail(std::move(faultDetail)) {}
XEXC_RTTI(cipXSoapFault, cipXSerialization::getClassRtti(),
          XATTR(cipXSoapFault, "FaultCode", cipGetRtti_string(), getFaultCode),
          XATTR(cipXSoapFault, "FaultString", cipGetRtti_string(), getFaultString),
          XATTR(cipXSoapFault, "FaultDetail", cipGetRtti_any(), getFaultDetail))
XEXC_COMMON(cipXSoapFault, cipXSerialization)

XEXC_RTTI(cipXSoapTransport, cipXException::getClassRtti())
XEXC_COMMON(cipXSoapTransport, cipXException)

cipXSoapHttpTransport::cipXSoapHttpTransport(const char* description, int status,
                                             const char* reason)
    : cipXSoapTransport(description), mStatus(status), mReason(reason) {}
XEXC_RTTI(cipXSoapHttpTransport, cipXSoapTransport::getClassRtti(),
          XATTR(cipXSoapHttpTransport, "Status", cipGetRtti_int(), getStatus),
          XATTR(cipXSoapHttpTransport, "Reason", cipGetRtti_string(), getReason))
XEXC_COMMON(cipXSoapHttpTransport, cipXSoapTransport)

// ---------------------------------------------------------------------------
// 6. raisers and rethrowers
// ---------------------------------------------------------------------------

void ciphThrowNegativeIndex(int index) {
    xthrow(xrcunihandle<xthrowable>(new cipXNegativeIndex(index)));
}

void ciphThrowInvalidSeqIndex(xobject* collection, int index) {
    xthrow(xrcunihandle<xthrowable>(new cipXInvalidSeqIndex(xCarriedObject(collection), index)));
}

void ciphThrowInvalidDictIndex(xobject* collection, int index) {
    xthrow(xrcunihandle<xthrowable>(new cipXInvalidDictIndex(xCarriedObject(collection), index)));
}

void ciphThrowInvalidArrayIndex(int dimension, int index) {
    xthrow(xrcunihandle<xthrowable>(new cipXInvalidArrayIndex(xany::null(), dimension, index)));
}

void ciphThrowNull() { xthrow(xrcunihandle<xthrowable>(new cipXNull())); }

void ciphRethrowSeqException(xthrowable* e, xobject* collection) {
    if (!e)
        ciphThrowNull();
    if (auto* s = cipXInvalidSeqIndex::softcast(e))
        s->_s11n_setCipObject(xCarriedObject(collection));
    e->throwSelf();
    throw e;  // not reached
}

void ciphRethrowDictException(xthrowable* e, xobject* collection) {
    if (!e)
        ciphThrowNull();
    if (auto* d = cipXInvalidDictIndex::softcast(e))
        d->_s11n_setCipObject(xCarriedObject(collection));
    else if (auto* k = cipXInvalidDictKey::softcast(e))
        k->_s11n_setCipObject(xCarriedObject(collection));
    e->throwSelf();
    throw e;  // not reached
}
