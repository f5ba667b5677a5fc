/*
 * Atomic reference counting: the Release that brings the count to zero ends the object through
 * Recycle.
 */
#include "btk/object.h"

int btkObject::AddRef() { return mRefs.fetch_add(1, std::memory_order_relaxed) + 1; }

int btkObject::Release() {
    // The acquire-release order lets the deleting thread see what other holders wrote before their
    // own Release.
    int left = mRefs.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0)
        Recycle();
    return left;
}

int btkObject::CountRefs() const { return mRefs.load(std::memory_order_relaxed); }

btkObject* btkObject::Clone() const { return nullptr; }

bool btkObject::SerializeTo(btkOStream&) const { return false; }

btkObject::~btkObject() = default;

void btkObject::Recycle() { delete this; }
