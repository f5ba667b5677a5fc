// The object model's exceptions: cipXException, the standard classes' own
// constructors and statics, raisers and rethrowers. The standard classes'
// fields and descriptors are generated (tables/xexception.types).
//
// Divisions, in order:
//   1. carried objects, xthrow
//   2. cipXException
//   3. call types: constructors
//   4. the exception family: constructors and statics
//   5. raisers and rethrowers
#include "xobject/xexception.h"

#include "platformrtti.h"

#include "xobject/xstring.h"

// ---------------------------------------------------------------------------
// 1. carried objects, xthrow
// ---------------------------------------------------------------------------

xany xCarriedObject(xobject* obj) {
    // A count of 0 means nobody holds the object, as with one on the stack or still in its
    // constructor. A counted reference would take it from 0 to 1, and dropping that reference
    // would make xrelease delete a deletable object. Such an object is therefore left out and a
    // null any carried instead. The null and marker test comes first, so getRefCount isn't called
    // through a pointer that is no object.
    if (xIsNullOrMarker(obj) || obj->getRefCount() <= 0)
        return xany::null();
    return xany(obj);
}

// Every raiser in this file ends here. The handle goes away during unwinding, so the exception
// needs a reference of its own to reach the handler alive.
void xthrow(xrcunihandle<xthrowable> h) {
    xthrowable* e = h.get();
    // A null handle becomes a cipXNull, so a handler gets an object to look at and not a null
    // pointer.
    if (!e)
        e = new cipXNull("Null exception thrown.");
    xrcuniattach(static_cast<xobject*>(e));  // the reference the flight carries
    // The throw is left to the object because only the static type is known here. Throwing e
    // directly would throw an xthrowable pointer, which a handler for a pointer to a derived class
    // does not catch.
    e->throwSelf();
    throw e;  // not reached: throwSelf throws
}

// ---------------------------------------------------------------------------
// 2. cipXException
// ---------------------------------------------------------------------------

cipXException::cipXException(const char* description) : mDescription(description) {}
cipXException::cipXException(const xstring& description) : mDescription(description) {}
// The context is not read, and mDescription is left default constructed.
cipXException::cipXException(cipS11nContext*) {}

XPLAT_RTTI(cipXException, nullptr,
           XPLAT_ATTR(cipXException, "Description", cipGetRtti_string(), 1, getDescription))
XPLAT_EXCEPTION(cipXException, xobject)

// ---------------------------------------------------------------------------
// 3. call types: constructors
// ---------------------------------------------------------------------------

cipXFunc::cipXFunc(const char* name, xrchandle<cipXArgs> args)
    : mName(name), mArgs(std::move(args)) {}
// ---------------------------------------------------------------------------
// 4. the exception family: constructors and statics
// ---------------------------------------------------------------------------

cipXExternFunc::cipXExternFunc(const char* description, xrchandle<cipXFunc> func)
    : cipXException(description), mFunc(std::move(func)) {}

cipXTypeMismatch::cipXTypeMismatch(const char* description, const char* typeName, xany object)
    : cipXException(description), mTypeName(typeName), mCipObject(std::move(object)) {}
// Goes through an xstring because typeName may be null or a marker, and c_str() would give such a
// marker back, which must not be formatted as text. Throw("xintsequence", o) reads "Type mismatch:
// xintsequence." and a null name reads "Type mismatch: null." The exception itself still receives
// typeName as passed, not the word "null".
void cipXTypeMismatch::Throw(const char* typeName, xany object) {
    const xstring name(typeName);
    xstring text;
    text.Printf("Type mismatch: %s.", name.isText() ? name.c_str() : "null");
    ThrowWithText(text.c_str(), typeName, std::move(object));
}
// For callers with their own wording. Like Throw, it does not return.
void cipXTypeMismatch::ThrowWithText(const char* description, const char* typeName, xany object) {
    xthrow(
        xrcunihandle<xthrowable>(new cipXTypeMismatch(description, typeName, std::move(object))));
}

cipXInvalidArrayIndex::cipXInvalidArrayIndex(xany object, int dimension, int index)
    : cipXException("Invalid array index."),
      mCipObject(std::move(object)),
      mDimension(dimension),
      mIndex(index) {}

// The object may be a null any. ciphRethrowSeqException can fill in the collection later, on the
// way up.
cipXInvalidSeqIndex::cipXInvalidSeqIndex(xany object, int index)
    : cipXException("Invalid sequence index."), mCipObject(std::move(object)), mIndex(index) {}

cipXInvalidDictIndex::cipXInvalidDictIndex(xany object, int index)
    : cipXException("Invalid dictionary index."), mCipObject(std::move(object)), mIndex(index) {}

cipXInvalidDictKey::cipXInvalidDictKey(xany object, const char* key)
    : cipXException("Invalid dictionary key."), mCipObject(std::move(object)), mKey(key) {}

cipXNegativeIndex::cipXNegativeIndex(int index) : cipXException("Negative index."), mIndex(index) {}

cipXRefCountable::cipXRefCountable(const char* description, xany object)
    : cipXException(description), mCipObject(std::move(object)) {}

cipXNativeException::cipXNativeException(const char* description, const char* stringRep)
    : cipXException(description), mStringRep(stringRep) {}

// The source is moved in, so the exception takes over the caller's reference to the underlying
// one.
cipXSerialization::cipXSerialization(const char* description, xrchandle<cipXException> source)
    : cipXException(description), mSource(std::move(source)) {}

cipXSoapFault::cipXSoapFault(const char* description, const char* faultCode,
                             const char* faultString, xany faultDetail)
    : cipXSerialization(description),
      mFaultCode(faultCode),
      mFaultString(faultString),
      mFaultDetail(std::move(faultDetail)) {}

cipXSoapHttpTransport::cipXSoapHttpTransport(const char* description, int status,
                                             const char* reason)
    : cipXSoapTransport(description), mStatus(status), mReason(reason) {}

// ---------------------------------------------------------------------------
// 5. raisers and rethrowers
// ---------------------------------------------------------------------------

void ciphThrowNegativeIndex(int index) {
    xthrow(xrcunihandle<xthrowable>(new cipXNegativeIndex(index)));
}

// A null, marker or unreferenced collection still raises the exception:
// ciphThrowInvalidSeqIndex(nullptr, 5) carries index 5 and a null object.
void ciphThrowInvalidSeqIndex(xobject* collection, int index) {
    xthrow(xrcunihandle<xthrowable>(new cipXInvalidSeqIndex(xCarriedObject(collection), index)));
}

void ciphThrowInvalidDictIndex(xobject* collection, int index) {
    xthrow(xrcunihandle<xthrowable>(new cipXInvalidDictIndex(xCarriedObject(collection), index)));
}

// No array is passed in, so the exception carries a null object and only the dimension and index
// tell where it happened.
void ciphThrowInvalidArrayIndex(int dimension, int index) {
    xthrow(xrcunihandle<xthrowable>(new cipXInvalidArrayIndex(xany::null(), dimension, index)));
}

void ciphThrowNull() { xthrow(xrcunihandle<xthrowable>(new cipXNull())); }

// For a handler that knows the collection when the code that threw did not. Any object already set
// is replaced, by null if xCarriedObject turns the collection down. Exceptions of other classes
// pass through unchanged.
void ciphRethrowSeqException(xthrowable* e, xobject* collection) {
    if (!e)
        ciphThrowNull();
    if (auto* s = cipXInvalidSeqIndex::softcast(e))
        s->_s11n_setCipObject(xCarriedObject(collection));
    // Calls throwSelf and not xthrow: e still carries the reference from its first throw, and
    // xthrow would add a second one. The caller must therefore not release e before calling this.
    e->throwSelf();
    throw e;  // not reached
}

// Works like ciphRethrowSeqException, but a dictionary access can fail by index or by key. Both
// classes derive directly from cipXException, so at most one branch applies.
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
