// xobject: the root class and counted references.
#include "xobject/xobject.h"

#include <cstring>

#include "btk/abort.h"

#include "xobject/xrtti.h"

xobject::~xobject() = default;

void* xobject::dyndowncast(const xrttiobject* target) {
    return xrttiMatches(target, cipGetRtti_object()) ? this : nullptr;
}

void* xobject::dyndowncast_i(xrtti* target) {
    if (!target)
        return nullptr;
    // Walk our own class descriptor and its bases for one of the same name,
    // and ask dyndowncast with our own descriptor object for it.
    xrttiobject* own = giveRtti();
    std::vector<xrttiobject*> todo{own};
    while (!todo.empty()) {
        xrttiobject* d = todo.back();
        todo.pop_back();
        if (!d)
            continue;
        if (std::strcmp(d->getName(), target->getName()) == 0)
            return dyndowncast(d);
        for (int i = 0; i < d->getBaseCount(); ++i)
            todo.push_back(d->getBase(i));
    }
    if (std::strcmp(target->getName(), cipGetRtti_object()->getName()) == 0)
        return this;
    return nullptr;
}

xrttiobject* xobject::giveRtti() { return cipGetRtti_object(); }

bool xobject::isDeletable() { return true; }

void xobject::onDelete() {}

void xobject::xattach() { mRefs.fetch_add(1, std::memory_order_relaxed); }

void xobject::xrelease() {
    const int before = mRefs.fetch_sub(1, std::memory_order_acq_rel);
    if (before == 1 && isDeletable()) {
        onDelete();
        xfree();
    } else if (before <= 0) {
        // More releases than attaches: a programming error. Should the abort
        // return, the count stays at 0 and the object is not freed.
        mRefs.fetch_add(1, std::memory_order_relaxed);
        BTK_ABORT("xrelease of an object that holds no reference");
    }
}

void xobject::xfree() { delete this; }

const char* xobject::getCipTypeName() { return ::getCipTypeName(this); }

void xrcattach(xobject* obj) {
    if (!xIsNullOrMarker(obj))
        obj->xattach();
}

void xrcrelease(xobject* obj) {
    if (!xIsNullOrMarker(obj))
        obj->xrelease();
}

bool xrcuniattach(xobject* obj) {
    if (xIsNullOrMarker(obj) || !obj->isRefCountable())
        return false;
    obj->xattach();
    return true;
}

void xrcunirelease(xobject* obj) {
    if (xIsNullOrMarker(obj) || !obj->isRefCountable())
        return;
    obj->xrelease();
}

const char* getCipTypeName(xobject* obj) {
    if (xIsNullOrMarker(obj))
        return "null";
    xrttiobject* r = obj->giveRtti();
    return r ? r->getName() : "null";
}
