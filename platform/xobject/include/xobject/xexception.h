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
// `_s11n_set<Field>` setter for the wire reader, and the deserialising
// factory `_s11n_create(cipS11nContext*)`. Below cipXException they are
// generated from tables/xexception.types.
//
// Sections, in order: 1. xthrowable, xthrow, xcaught; 2. cipXException and the object model's
// exceptions (their constructors and statics; the generated classes); 3. Raisers and rethrowers
// (none returns).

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

// The standard classes below cipXException come from the table
// tables/xexception.types (fields, getters, wire setters, reflection rows);
// what the table cannot say is written here: each class's constructors and
// statics, with their default texts.
#define XOBJECT_OWN_cipXFunc \
public:                      \
    cipXFunc(const char* name, xrchandle<cipXArgs> args);

#define XOBJECT_OWN_cipXExternFunc \
public:                            \
    cipXExternFunc(const char* description, xrchandle<cipXFunc> func);

#define XOBJECT_OWN_cipXNull \
public:                      \
    explicit cipXNull(const char* description = "Null argument.") : cipXException(description) {}

// Throw raises a type mismatch for `typeName` and the offending value; the
// description is "Type mismatch: <typeName>.". ThrowWithText: its own text.
#define XOBJECT_OWN_cipXTypeMismatch                                                      \
public:                                                                                   \
    cipXTypeMismatch(const char* description, const char* typeName, xany object);         \
    [[noreturn]] static void Throw(const char* typeName, xany object);                    \
    [[noreturn]] static void ThrowWithText(const char* description, const char* typeName, \
                                           xany object);

#define XOBJECT_OWN_cipXInvalidArrayIndex \
public:                                   \
    cipXInvalidArrayIndex(xany object, int dimension, int index);

#define XOBJECT_OWN_cipXInvalidSeqIndex \
public:                                 \
    cipXInvalidSeqIndex(xany object, int index);

#define XOBJECT_OWN_cipXInvalidDictIndex \
public:                                  \
    cipXInvalidDictIndex(xany object, int index);

#define XOBJECT_OWN_cipXInvalidDictKey \
public:                                \
    cipXInvalidDictKey(xany object, const char* key);

#define XOBJECT_OWN_cipXNegativeIndex \
public:                               \
    explicit cipXNegativeIndex(int index);

#define XOBJECT_OWN_cipXNotInitialized                                        \
public:                                                                       \
    explicit cipXNotInitialized(const char* description = "Not initialized.") \
        : cipXException(description) {}

#define XOBJECT_OWN_cipXRefCountable \
public:                              \
    cipXRefCountable(const char* description, xany object);

#define XOBJECT_OWN_cipXNativeException \
public:                                 \
    cipXNativeException(const char* description, const char* stringRep);

#define XOBJECT_OWN_cipXConnectionClosed                                          \
public:                                                                           \
    explicit cipXConnectionClosed(const char* description = "Connection closed.") \
        : cipXException(description) {}

#define XOBJECT_OWN_cipXSerialization \
public:                               \
    explicit cipXSerialization(const char* description, xrchandle<cipXException> source = nullptr);

#define XOBJECT_OWN_cipXSoapFault                                                          \
public:                                                                                    \
    cipXSoapFault(const char* description, const char* faultCode, const char* faultString, \
                  xany faultDetail);

#define XOBJECT_OWN_cipXSoapTransport \
public:                               \
    explicit cipXSoapTransport(const char* description) : cipXException(description) {}

#define XOBJECT_OWN_cipXSoapHttpTransport \
public:                                   \
    cipXSoapHttpTransport(const char* description, int status, const char* reason);

#include "xobject/xexception_types.h"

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
