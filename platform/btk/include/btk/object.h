#pragma once
// The base library's counted object, and the numeric error code through
// which its subclasses report failures.
//
// An operation that fails answers false (or nothing) and leaves a code in the
// object, which the caller reads with GetError; 0 means no error. Whether an
// operation clears the code first is the subclass's rule.
//
// Counting: a new object holds one reference, its creator's. Release drops
// one; the last one recycles the object, which by default deletes it, so only
// objects made with new may be released to the end. Objects on the stack or
// held by value never call Release.

#include "btk/stream.h"

#include <atomic>

class btkObject {
public:
    btkObject() = default;
    btkObject(const btkObject&) = delete;
    btkObject& operator=(const btkObject&) = delete;

    // Virtual operations, in slot order.
    virtual int AddRef();   // the count afterwards
    virtual int Release();  // the count afterwards; 0: the object was recycled
    virtual int CountRefs() const;
    // A new object equal to this one, holding one reference; null when the
    // class cannot be copied (the base cannot).
    virtual btkObject* Clone() const;
    // Writes the object's state; false when the class has nothing to write
    // (the base has not).
    virtual bool SerializeTo(btkOStream& out) const;
    virtual ~btkObject();
    // Called when the last reference goes; deletes the object.
    virtual void Recycle();

    void SetError(int code) { mError = code; }
    int GetError() const { return mError; }

private:
    std::atomic<int> mRefs{1};
    int mError = 0;
};
