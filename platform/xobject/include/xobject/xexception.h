#pragma once
// Object model: exceptions.
//
// Raising. An exception object is created (its count is 0), wrapped in an
// xrcunihandle<xthrowable> and given to `xthrow`, which adds one reference
// for the flight and calls the object's `throwSelf`: every exception class
// throws `this` as a pointer to its own most-derived class, so a handler may
// catch any of its classes by pointer: `catch (cipXTypeMismatch* e)`,
// `catch (cipXException* e)` or the generic `catch (xthrowable* e)`.
//
// Catching. The caught pointer carries that one reference; the handler owns
// it. Adopt it at once with `xcaught`, which releases it when the handler
// ends (so a catch site cannot leak), and which can pass it on:
//
//   try { ... }
//   catch (cipXException* raw) {
//     xcaught<cipXException> e(raw);
//     log(e->getDescription());
//     if (!handled) e.rethrow();   // the reference flies on
//   }
//
// `ciphRethrowSeqException(e, coll)` / `ciphRethrowDictException(e, coll)`
// take over a caught reference: when the exception carries a collection
// (CipObject of the index exceptions) it is replaced by `coll`; then the same
// object is raised again.
//
// Type tests across libraries use reflection: `X::softcast(obj)` (null for
// another class) and `X::cast(obj)` (raises cipXTypeMismatch with X's
// descriptor name); both pass null and the marker 22 through.
//
// Each class has a reflection descriptor named after the class whose
// attributes are exactly the class's own wire fields (cipXException:
// "Description"; the others list only what they add), a getter per field, a
// protected `_s11n_set<Field>` setter for the wire reader, and the
// deserialising factory `_s11n_create(cipS11nContext*)`.
//
// Sections, in order: 1. xthrowable, xthrow, xcaught; 2. cipXException and the object model's
// exceptions; 3. Raisers and rethrowers (none returns).

#include <cstdint>

#include "xobject/xany.h"
#include "xobject/xobject.h"
#include "xobject/xrtti.h"
#include "xobject/xstring.h"

class cipS11nContext;  // the serialisation library's context (opaque here)

// ---------------------------------------------------------------------------
// 1. xthrowable, xthrow, xcaught
// ---------------------------------------------------------------------------

class xthrowable : public virtual xobject {
public:
    // Throws `this` as a pointer to the most-derived class. The caller must
    // have added the reference the flight carries (xthrow does).
    [[noreturn]] virtual void throwSelf() = 0;
};

// Raises the exception held by h (see above). A null handle raises cipXNull.
[[noreturn]] void xthrow(xrcunihandle<xthrowable> h);

// Owns the reference a caught exception pointer carries.
template <class T>
class xcaught {
public:
    explicit xcaught(T* caught) noexcept : mP(caught) {}
    xcaught(const xcaught&) = delete;
    xcaught& operator=(const xcaught&) = delete;
    ~xcaught() {
        if (mP)
            xrcunirelease(xAsObject(mP));
    }
    T* get() const noexcept { return mP; }
    T* operator->() const noexcept { return mP; }
    // A new counted handle to the exception (the guard still releases its own).
    xrchandle<T> handle() const { return xrchandle<T>(mP); }
    // Raises the same object again; the flight takes over the reference.
    [[noreturn]] void rethrow() {
        T* p = mP;
        mP = nullptr;
        p->throwSelf();
        throw p;  // not reached: throwSelf throws
    }

private:
    T* mP;
};

// Runs body(); an exception of class E (or derived) is caught, adopted and
// passed to handler(E*), and released afterwards; others pass unchanged.
template <class E, class Body, class Handler>
void xtry(Body&& body, Handler&& handler) {
    try {
        body();
    } catch (E* raw) {
        xcaught<E> e(raw);
        handler(e.get());
    }
}

// Declares the per-class operations of an exception class.
#define XOBJECT_EXCEPTION_CLASS(Class)                     \
public:                                                    \
    static xrttiobject* getClassRtti();                    \
    xrttiobject* giveRtti() override;                      \
    void* dyndowncast(const xrttiobject* target) override; \
    static Class* softcast(xobject* obj);                  \
    static Class* cast(xobject* obj);                      \
    static Class* _s11n_create(cipS11nContext* ctx);       \
    [[noreturn]] void throwSelf() override { throw this; }

// ---------------------------------------------------------------------------
// 2. cipXException and the object model's exceptions
// ---------------------------------------------------------------------------

class cipXException : public xthrowable {
    XOBJECT_EXCEPTION_CLASS(cipXException)
public:
    explicit cipXException(const char* description = "");
    explicit cipXException(const xstring& description);
    xstring getDescription() const { return mDescription; }
    virtual void _s11n_setDescription(xstring description) {
        mDescription = std::move(description);
    }

protected:
    explicit cipXException(cipS11nContext* ctx);

private:
    xstring mDescription;
};

// Objects of the call types (interface kind on the wire).
class cipXArgs : public virtual xobject {
public:
    cipXArgs() = default;
    static xrttiobject* getClassRtti();
    xrttiobject* giveRtti() override;
    void* dyndowncast(const xrttiobject* target) override;
    static cipXArgs* softcast(xobject* obj);
    static cipXArgs* cast(xobject* obj);
    static cipXArgs* _s11n_create(cipS11nContext* ctx);
};

class cipXFunc : public virtual xobject {
public:
    cipXFunc() = default;
    cipXFunc(const char* name, xrchandle<cipXArgs> args);
    static xrttiobject* getClassRtti();
    xrttiobject* giveRtti() override;
    void* dyndowncast(const xrttiobject* target) override;
    static cipXFunc* softcast(xobject* obj);
    static cipXFunc* cast(xobject* obj);
    static cipXFunc* _s11n_create(cipS11nContext* ctx);
    xstring getName() const { return mName; }
    xrchandle<cipXArgs> getArgs() const { return mArgs; }
    void _s11n_setName(xstring v) { mName = std::move(v); }
    void _s11n_setArgs(xrchandle<cipXArgs> v) { mArgs = std::move(v); }

private:
    xstring mName;
    xrchandle<cipXArgs> mArgs;
};

class cipXExternFunc : public cipXException {
    XOBJECT_EXCEPTION_CLASS(cipXExternFunc)
public:
    cipXExternFunc(const char* description, xrchandle<cipXFunc> func);
    xrchandle<cipXFunc> getFunc() const { return mFunc; }
    void _s11n_setFunc(xrchandle<cipXFunc> v) { mFunc = std::move(v); }

protected:
    explicit cipXExternFunc(cipS11nContext* ctx) : cipXException(ctx) {}

private:
    xrchandle<cipXFunc> mFunc;
};

class cipXNull : public cipXException {
    XOBJECT_EXCEPTION_CLASS(cipXNull)
public:
    explicit cipXNull(const char* description = "Null argument.") : cipXException(description) {}

protected:
    explicit cipXNull(cipS11nContext* ctx) : cipXException(ctx) {}
};

class cipXTypeMismatch : public cipXException {
    XOBJECT_EXCEPTION_CLASS(cipXTypeMismatch)
public:
    cipXTypeMismatch(const char* description, const char* typeName, xany object);
    // Raises a type mismatch for `typeName` and the offending value; the
    // description is "Type mismatch: <typeName>.".
    [[noreturn]] static void Throw(const char* typeName, xany object);
    // As Throw, with its own description.
    [[noreturn]] static void ThrowWithText(const char* description, const char* typeName,
                                           xany object);
    xstring getTypeName() const { return mTypeName; }
    xany getCipObject() const { return mObject; }
    void _s11n_setTypeName(xstring v) { mTypeName = std::move(v); }
    void _s11n_setCipObject(xany v) { mObject = std::move(v); }

protected:
    explicit cipXTypeMismatch(cipS11nContext* ctx) : cipXException(ctx) {}

private:
    xstring mTypeName;
    xany mObject;
};

class cipXInvalidArrayIndex : public cipXException {
    XOBJECT_EXCEPTION_CLASS(cipXInvalidArrayIndex)
public:
    cipXInvalidArrayIndex(xany object, int dimension, int index);
    xany getCipObject() const { return mObject; }
    int getDimension() const { return mDimension; }
    int getIndex() const { return mIndex; }
    void _s11n_setCipObject(xany v) { mObject = std::move(v); }
    void _s11n_setDimension(int v) { mDimension = v; }
    void _s11n_setIndex(int v) { mIndex = v; }

protected:
    explicit cipXInvalidArrayIndex(cipS11nContext* ctx) : cipXException(ctx) {}

private:
    xany mObject;
    int mDimension = XINT_NULL;
    int mIndex = XINT_NULL;
};

class cipXInvalidSeqIndex : public cipXException {
    XOBJECT_EXCEPTION_CLASS(cipXInvalidSeqIndex)
public:
    cipXInvalidSeqIndex(xany object, int index);
    xany getCipObject() const { return mObject; }
    int getIndex() const { return mIndex; }
    void _s11n_setCipObject(xany v) { mObject = std::move(v); }
    void _s11n_setIndex(int v) { mIndex = v; }

protected:
    explicit cipXInvalidSeqIndex(cipS11nContext* ctx) : cipXException(ctx) {}

private:
    xany mObject;
    int mIndex = XINT_NULL;
};

class cipXInvalidDictIndex : public cipXException {
    XOBJECT_EXCEPTION_CLASS(cipXInvalidDictIndex)
public:
    cipXInvalidDictIndex(xany object, int index);
    xany getCipObject() const { return mObject; }
    int getIndex() const { return mIndex; }
    void _s11n_setCipObject(xany v) { mObject = std::move(v); }
    void _s11n_setIndex(int v) { mIndex = v; }

protected:
    explicit cipXInvalidDictIndex(cipS11nContext* ctx) : cipXException(ctx) {}

private:
    xany mObject;
    int mIndex = XINT_NULL;
};

class cipXInvalidDictKey : public cipXException {
    XOBJECT_EXCEPTION_CLASS(cipXInvalidDictKey)
public:
    cipXInvalidDictKey(xany object, const char* key);
    xany getCipObject() const { return mObject; }
    xstring getKey() const { return mKey; }
    void _s11n_setCipObject(xany v) { mObject = std::move(v); }
    void _s11n_setKey(xstring v) { mKey = std::move(v); }

protected:
    explicit cipXInvalidDictKey(cipS11nContext* ctx) : cipXException(ctx) {}

private:
    xany mObject;
    xstring mKey;
};

class cipXNegativeIndex : public cipXException {
    XOBJECT_EXCEPTION_CLASS(cipXNegativeIndex)
public:
    explicit cipXNegativeIndex(int index);
    int getIndex() const { return mIndex; }
    void _s11n_setIndex(int v) { mIndex = v; }

protected:
    explicit cipXNegativeIndex(cipS11nContext* ctx) : cipXException(ctx) {}

private:
    int mIndex = XINT_NULL;
};

class cipXNotInitialized : public cipXException {
    XOBJECT_EXCEPTION_CLASS(cipXNotInitialized)
public:
    explicit cipXNotInitialized(const char* description = "Not initialized.")
        : cipXException(description) {}

protected:
    explicit cipXNotInitialized(cipS11nContext* ctx) : cipXException(ctx) {}
};

class cipXRefCountable : public cipXException {
    XOBJECT_EXCEPTION_CLASS(cipXRefCountable)
public:
    cipXRefCountable(const char* description, xany object);
    xany getCipObject() const { return mObject; }
    void _s11n_setCipObject(xany v) { mObject = std::move(v); }

protected:
    explicit cipXRefCountable(cipS11nContext* ctx) : cipXException(ctx) {}

private:
    xany mObject;
};

class cipXNativeException : public cipXException {
    XOBJECT_EXCEPTION_CLASS(cipXNativeException)
public:
    cipXNativeException(const char* description, const char* stringRep);
    xstring getStringRep() const { return mStringRep; }
    void _s11n_setStringRep(xstring v) { mStringRep = std::move(v); }

protected:
    explicit cipXNativeException(cipS11nContext* ctx) : cipXException(ctx) {}

private:
    xstring mStringRep;
};

class cipXConnectionClosed : public cipXException {
    XOBJECT_EXCEPTION_CLASS(cipXConnectionClosed)
public:
    explicit cipXConnectionClosed(const char* description = "Connection closed.")
        : cipXException(description) {}

protected:
    explicit cipXConnectionClosed(cipS11nContext* ctx) : cipXException(ctx) {}
};

class cipXSerialization : public cipXException {
    XOBJECT_EXCEPTION_CLASS(cipXSerialization)
public:
    explicit cipXSerialization(const char* description, xrchandle<cipXException> source = nullptr);
    xrchandle<cipXException> getSource() const { return mSource; }
    void _s11n_setSource(xrchandle<cipXException> v) { mSource = std::move(v); }

protected:
    explicit cipXSerialization(cipS11nContext* ctx) : cipXException(ctx) {}

private:
    xrchandle<cipXException> mSource;
};

class cipXSoapFault : public cipXSerialization {
    XOBJECT_EXCEPTION_CLASS(cipXSoapFault)
public:
    cipXSoapFault(const char* description, const char* faultCode, const char* faultString,
                  xany faultDetail);
    xstring getFaultCode() const { return mFaultCode; }
    xstring getFaultString() const { return mFaultString; }
    xany getFaultDetail() const { return mFaultDetail; }
    void _s11n_setFaultCode(xstring v) { mFaultCode = std::move(v); }
    void _s11n_setFaultString(xstring v) { mFaultString = std::move(v); }
    void _s11n_setFaultDetail(xany v) { mFaultDetail = std::move(v); }

protected:
    explicit cipXSoapFault(cipS11nContext* ctx) : cipXSerialization(ctx) {}

private:
    xstring mFaultCode;
    xstring mFaultString;
    xany mFaultDetail;
};

class cipXSoapTransport : public cipXException {
    XOBJECT_EXCEPTION_CLASS(cipXSoapTransport)
public:
    explicit cipXSoapTransport(const char* description) : cipXException(description) {}

protected:
    explicit cipXSoapTransport(cipS11nContext* ctx) : cipXException(ctx) {}
};

class cipXSoapHttpTransport : public cipXSoapTransport {
    XOBJECT_EXCEPTION_CLASS(cipXSoapHttpTransport)
public:
    cipXSoapHttpTransport(const char* description, int status, const char* reason);
    int getStatus() const { return mStatus; }
    xstring getReason() const { return mReason; }
    void _s11n_setStatus(int v) { mStatus = v; }
    void _s11n_setReason(xstring v) { mReason = std::move(v); }

protected:
    explicit cipXSoapHttpTransport(cipS11nContext* ctx) : cipXSoapTransport(ctx) {}

private:
    int mStatus = XINT_NULL;
    xstring mReason;
};

// ---------------------------------------------------------------------------
// 3. Raisers and rethrowers (none returns)
// ---------------------------------------------------------------------------

// The value under which an exception carries obj: obj itself when someone
// already counts it, else null. An object whose first reference the
// exception would take (a member, a stack object, a new object its creator
// has not stored yet) would be freed when the exception goes.
xany xCarriedObject(xobject* obj);

[[noreturn]] void ciphThrowNegativeIndex(int index);
[[noreturn]] void ciphThrowInvalidSeqIndex(xobject* collection, int index);
[[noreturn]] void ciphThrowInvalidDictIndex(xobject* collection, int index);
[[noreturn]] void ciphThrowInvalidArrayIndex(int dimension, int index);
[[noreturn]] void ciphThrowNull();
// Takes over the caught reference of e (see the header comment).
[[noreturn]] void ciphRethrowSeqException(xthrowable* e, xobject* collection);
[[noreturn]] void ciphRethrowDictException(xthrowable* e, xobject* collection);
