#pragma once
// Reflection descriptors of the object model's standard classes: the
// definitions the class generator writes one line per class of (the class
// source generated from tables/xexception.types), and cipXException's own.

#include "castimpl.h"

#include "xobject/xexception.h"

namespace xobject_detail {

// Attribute values as xany.
inline xany toAny(const xstring& v) { return xany(v); }
inline xany toAny(int v) { return xany(static_cast<std::int32_t>(v)); }
inline xany toAny(const xany& v) { return v; }
template <class T>
xany toAny(const xrchandle<T>& h) {
    return xany(xAsObject(h.get()));
}

}  // namespace xobject_detail

// Descriptor of a class with one base and its own attributes; cached before
// it is initialised, so a descriptor reached again while it is being built is
// answered unfinished instead of built twice.
#define XPLAT_RTTI(C, Base, ...)                                                        \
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

#define XPLAT_ATTR(C, Name, Type, Flag, Getter) \
    new xrttiattr(Name, Type, Flag,             \
                  [](xobject* o) -> xany { return xobject_detail::toAny(C::cast(o)->Getter()); })

#define XPLAT_CASTS(C, BaseClass)                                             \
    xrttiobject* C::giveRtti() { return getClassRtti(); }                     \
    void* C::dyndowncast(const xrttiobject* t) {                              \
        if (xrttiMatches(t, getClassRtti()))                                  \
            return static_cast<void*>(this);                                  \
        return BaseClass::dyndowncast(t);                                     \
    }                                                                         \
    C* C::softcast(xobject* o) { return xobject_detail::softcastImpl<C>(o); } \
    C* C::cast(xobject* o) { return xobject_detail::castImpl<C>(o); }

// An exception: created for the wire reader through its protected constructor.
#define XPLAT_EXCEPTION(C, BaseClass) \
    XPLAT_CASTS(C, BaseClass)         \
    C* C::_s11n_create(cipS11nContext* ctx) { return new C(ctx); }

// A value of the interface kind: created empty.
#define XPLAT_VALUE(C)      \
    XPLAT_CASTS(C, xobject) \
    C* C::_s11n_create(cipS11nContext*) { return new C; }
