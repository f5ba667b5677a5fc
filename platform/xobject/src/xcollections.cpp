// The standard collections: factories, descriptors and reading callbacks.
#include "xobject/xcollections.h"

#include "castimpl.h"

namespace {

using xobject_detail::castImpl;
using xobject_detail::softcastImpl;

// Element values as xany, with the markers of their plain type.
xany toAny(unsigned char b) { return xany::fromBool(b); }
// The macros below call toAny on a plain element, so overload resolution picks the conversion.
// Without the unsigned char overload above, a bool dictionary's value would have to convert to one
// of the number types and lose its bool kind.
xany toAny(std::int32_t v) { return xany(v); }
xany toAny(double v) { return xany(v); }
xany toAny(const xstring& v) { return xany(v); }
// An any element goes out as it is, keeping whatever kind of value was stored in it.
xany toAny(const xany& v) { return v; }

// Holds a counted reference on a collection while a callback reads it.
template <class C>
struct Held {
    // The reference lasts as long as the Held object. In Held<C>(o).c->length() the temporary
    // lives to the end of the full expression, so the collection is held through the call and also
    // while toAny converts what get returned.
    explicit Held(xobject* o) : c(castImpl<C>(o)), h(c) {}
    // Must stay declared before h: members are initialised in declaration order, and h is built
    // from c.
    C* c;
    xrchandle<C> h;
};

}  // namespace

// The part sequences and dictionaries share. dyndowncast compares the target with this class's own
// descriptor, by address or by name, and passes the rest to xobject::dyndowncast, which answers
// only for the root class. The void pointer is the address of the object as the class that
// matched, so a caller must cast it back to that same class. Both factories return the plain
// pointer from new and attach no reference themselves.
#define XOBJECT_COLLECTION_COMMON(C)                               \
    C* C::create() { return new C; }                               \
    C* C::createCapacity(int capacity) { return new C(capacity); } \
    xrttiobject* C::giveRtti() { return getClassRtti(); }          \
    void* C::dyndowncast(const xrttiobject* t) {                   \
        if (xrttiMatches(t, getClassRtti()))                       \
            return static_cast<void*>(this);                       \
        return xobject::dyndowncast(t);                            \
    }                                                              \
    C* C::softcast(xobject* o) { return softcastImpl<C>(o); }      \
    C* C::cast(xobject* o) { return castImpl<C>(o); }

// Builds the descriptor on the first getClassRtti call and returns the same one afterwards, so the
// macro puts the class in the type map only once someone has asked for its descriptor. The
// descriptor is filled in before cipRttiAddToMap, because the map reads its name as the key. The
// name is the class name as spelled in the macro argument. The lambdas capture nothing, so they
// can be stored as plain function pointers.
#define XOBJECT_SEQUENCE_IMPL(C, ElemRtti)                                          \
    XOBJECT_COLLECTION_COMMON(C)                                                    \
    xrttiobject* C::getClassRtti() {                                                \
        static xrttisequence* d = nullptr;                                          \
        if (d)                                                                      \
            return d;                                                               \
        d = new xrttisequence;                                                      \
        d->initializeRttiSeq(                                                       \
            #C, 1, ElemRtti, 0, [](xobject* o) { return Held<C>(o).c->length(); },  \
            [](xobject* o, int i) -> xany { return toAny(Held<C>(o).c->get(i)); }); \
        cipRttiAddToMap(d);                                                         \
        return d;                                                                   \
    }

// Like the sequence macro, but the readers report success as 1 or 0 and write through out. V is
// spelled out because find and getAt need a local variable to fill. A missing key or index returns
// 0 and leaves out as it was. For values out may be null: a find with a null out still returns 1
// for a present key, which makes it a plain presence test. getKeyAt gets its out pointer passed on
// unchecked.
#define XOBJECT_DICTIONARY_IMPL(C, V, ValueRtti)                                   \
    XOBJECT_COLLECTION_COMMON(C)                                                   \
    xrttiobject* C::getClassRtti() {                                               \
        static xrttidictionary* d = nullptr;                                       \
        if (d)                                                                     \
            return d;                                                              \
        d = new xrttidictionary;                                                   \
        d->initializeRttiDict(                                                     \
            #C, 1, ValueRtti, 0, [](xobject* o) { return Held<C>(o).c->count(); }, \
            [](xobject* o, const char* key, xany* out) -> unsigned char {          \
                Held<C> h(o);                                                      \
                V v = xNullValueOf<V>();                                           \
                if (!h.c->find(key, &v))                                           \
                    return 0;                                                      \
                if (out)                                                           \
                    *out = toAny(v);                                               \
                return 1;                                                          \
            },                                                                     \
            [](xobject* o, int i, xstring* out) -> unsigned char {                 \
                return Held<C>(o).c->getKeyAt(i, out) ? 1 : 0;                     \
            },                                                                     \
            [](xobject* o, int i, xany* out) -> unsigned char {                    \
                Held<C> h(o);                                                      \
                V v = xNullValueOf<V>();                                           \
                if (!h.c->getAt(i, &v))                                            \
                    return 0;                                                      \
                if (out)                                                           \
                    *out = toAny(v);                                               \
                return 1;                                                          \
            });                                                                    \
        cipRttiAddToMap(d);                                                        \
        return d;                                                                  \
    }

// Each line defines all the members of one class. The descriptor argument is evaluated inside
// getClassRtti, not at load time, so the order in which files are initialised doesn't matter.
XOBJECT_SEQUENCE_IMPL(xboolsequence, cipGetRtti_bool())
XOBJECT_SEQUENCE_IMPL(xintsequence, cipGetRtti_int())
XOBJECT_SEQUENCE_IMPL(xrealsequence, cipGetRtti_real())
XOBJECT_SEQUENCE_IMPL(xstringsequence, cipGetRtti_string())
XOBJECT_SEQUENCE_IMPL(xanysequence, cipGetRtti_any())

XOBJECT_DICTIONARY_IMPL(xbooldictionary, unsigned char, cipGetRtti_bool())
XOBJECT_DICTIONARY_IMPL(xintdictionary, std::int32_t, cipGetRtti_int())
XOBJECT_DICTIONARY_IMPL(xrealdictionary, double, cipGetRtti_real())
XOBJECT_DICTIONARY_IMPL(xstringdictionary, xstring, cipGetRtti_string())
XOBJECT_DICTIONARY_IMPL(xanydictionary, xany, cipGetRtti_any())
