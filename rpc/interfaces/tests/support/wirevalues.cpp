// Values of any wire type built through its descriptor, and dumped through
// reflection.
#include "support/wirevalues.h"

#include <xobject/xrtti.h>

#include <cstdio>

namespace wiretest {

// Appends the parts in order; an empty list gives an empty string. The views need to stay valid
// only for the call, so temporaries such as std::to_string(i) can be passed.
std::string cat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view p : parts)
        out.append(p);
    return out;
}

namespace {

// This and kObjectMarker are marker addresses, not readable memory. They are handed to the setters
// in Uninit mode and must not be dereferenced or put in a counting handle here.
const char* uninitText() { return reinterpret_cast<const char*>(2); }
xobject* const kObjectMarker = reinterpret_cast<xobject*>(22);

}  // namespace

// A value of the described type as the reader would hand it to a setter.
xrchandle<xobject> buildOf(xrtti* type, Mode mode, int depth) {
    // A type without a wire descriptor gives a null handle, which apply passes on to the setter as
    // a null object.
    cipS11nRtti* d = cipS11nRttiFindForClass(type);
    // The depth test ends the recursion build, apply, buildOf, build. Depths 0 to 3 are accepted
    // and passed on plus one, so a top build at 0 reaches values at depth 4, whose own object
    // fields become null.
    if (!d || depth > 3 || d->getS11nKind() == cipS11nKind::Proxy)
        return xrchandle<xobject>();
    return xrchandle<xobject>(build(d, mode, depth + 1));
}

namespace {

// Texts are chosen so that the setter can convert them to the field's type. An uninitialised bool,
// int or real is asked for by CIPS11N_UNINIT_TEXT, because its setter parses a text rather than
// taking a marker pointer.
std::string textOf(xrtti* type, Mode mode, const std::string& name) {
    const auto* b = xrttibasic::cast(type);
    if (mode == Mode::Uninit && b && b->getBasicType() != xbasictype::String)
        return CIPS11N_UNINIT_TEXT;
    if (b && b->getBasicType() == xbasictype::Bool)
        return "true";
    if (b && b->getBasicType() == xbasictype::Int)
        return "42";
    if (b && b->getBasicType() == xbasictype::Real)
        return "2.5";
    // The name makes texts differ between fields, so two swapped fields show in a dump: field
    // "Path" gets "text-Path", sequence item 0 gets "text-e0".
    return "text-" + name;
}

// Applies one setter, in its variant, with a value for `type`.
template <class Text, class Obj, class Val>
void apply(const cipS11nSetter& s, xrtti* type, Mode mode, int depth, const std::string& name,
           Text text, Obj object, Val value) {
    // Mode::Null does not get this far, since build returns before calling apply; whatever is not
    // Uninit is treated as Set.
    switch (s.kind) {
        case cipS11nSetterKind::Text: {
            const auto* b = xrttibasic::cast(type);
            // The text is a named variable because the text callbacks take xstring&. A type that
            // is not basic is treated like a string, hence the test for a null b.
            xstring t = (mode == Mode::Uninit && (!b || b->getBasicType() == xbasictype::String))
                            ? xstring(uninitText())
                            : xstring(textOf(type, mode, name).c_str());
            text(t);
            break;
        }
        case cipS11nSetterKind::Object:
            if (mode == Mode::Uninit) {
                object(kObjectMarker);
            } else {
                // The handle keeps the new child alive during the setter call and lets go at the
                // end of the block, so the field depends on the reference the setter takes.
                xrchandle<xobject> child = buildOf(type, mode, depth);
                object(child.get());
            }
            break;
        case cipS11nSetterKind::Value:
            value(mode == Mode::Uninit ? xany() : xany(std::int32_t{7}));
            break;
        default:
            break;
    }
}

}  // namespace

// Creates the value through the descriptor, then fills it through the setters unless the mode is
// Null. Two addresses of one value are in play: p, from the create function, is what the setters
// expect, while obj is what the caller gets and holds. They must not be exchanged.
xobject* build(cipS11nRtti* d, Mode mode, int depth) {
    switch (d->getS11nKind()) {
        case cipS11nKind::Interface:
        case cipS11nKind::Exception: {
            auto* s = static_cast<cipS11nRttiInterface*>(d);
            void* p = s->getCreate()(nullptr);
            xobject* obj = s->getToObject()(p);
            cipS11nRttiAttributeList* list = s->getAttributes();
            // A type that travels without fields has no attribute list, so it looks the same in
            // the three modes.
            if (mode == Mode::Null || !list)
                return obj;
            for (int i = 0; i < list->getCount(); ++i) {
                cipS11nRttiAttribute* a = list->getAt(i);
                const cipS11nSetter& st = a->getSetter();
                apply(
                    st, a->getType(), mode, depth, a->getName(),
                    [&](xstring& t) {
                        // The stored function pointer has lost its signature. The cast must match
                        // both the setter's kind and its mutableText flag, because calling through
                        // another signature is undefined.
                        if (st.mutableText)
                            reinterpret_cast<cipS11nTextSetter>(st.fn)(p, t);
                        else
                            reinterpret_cast<cipS11nConstTextSetter>(st.fn)(p, t);
                    },
                    [&](xobject* o) { reinterpret_cast<cipS11nObjectSetter>(st.fn)(p, o); },
                    [&](xany v) { reinterpret_cast<cipS11nValueSetter>(st.fn)(p, std::move(v)); });
            }
            return obj;
        }
        case cipS11nKind::Sequence: {
            auto* s = static_cast<cipS11nRttiSequence*>(d);
            void* p = s->getCreateCapacity()(nullptr, 2);
            xobject* obj = s->getToObject()(p);
            if (mode == Mode::Null)
                return obj;
            xrtti* elem = xrttisequence::cast(d->getRtti())->getElementType();
            const cipS11nSetter& st = s->getElementSetter();
            for (int i = 0; i < 2; ++i)
                apply(
                    st, elem, Mode::Set, depth, cat({"e", std::to_string(i)}),
                    [&](xstring& t) {
                        if (st.mutableText)
                            reinterpret_cast<cipS11nElementTextSetter>(st.fn)(p, i, t);
                        else
                            reinterpret_cast<cipS11nElementConstTextSetter>(st.fn)(p, i, t);
                    },
                    [&](xobject* o) {
                        reinterpret_cast<cipS11nElementObjectSetter>(st.fn)(p, i, o);
                    },
                    [&](xany v) {
                        reinterpret_cast<cipS11nElementValueSetter>(st.fn)(p, i, std::move(v));
                    });
            return obj;
        }
        case cipS11nKind::Dictionary: {
            auto* s = static_cast<cipS11nRttiDictionary*>(d);
            void* p = s->getCreateCapacity()(nullptr, 2);
            xobject* obj = s->getToObject()(p);
            if (mode == Mode::Null)
                return obj;
            xrtti* value = xrttidictionary::cast(d->getRtti())->getValueType();
            const cipS11nSetter& st = s->getEntrySetter();
            for (int i = 0; i < 2; ++i) {
                // The key serves twice: as the entry's key and, through textOf, in its text, so
                // key "k1" holds "text-k1". It must outlive the callbacks below, which pass
                // key.c_str().
                const std::string key = cat({"k", std::to_string(i)});
                apply(
                    st, value, Mode::Set, depth, key,
                    [&](xstring& t) {
                        if (st.mutableText)
                            reinterpret_cast<cipS11nEntryTextSetter>(st.fn)(p, key.c_str(), t);
                        else
                            reinterpret_cast<cipS11nEntryConstTextSetter>(st.fn)(p, key.c_str(), t);
                    },
                    [&](xobject* o) {
                        reinterpret_cast<cipS11nEntryObjectSetter>(st.fn)(p, key.c_str(), o);
                    },
                    [&](xany v) {
                        reinterpret_cast<cipS11nEntryValueSetter>(st.fn)(p, key.c_str(),
                                                                         std::move(v));
                    });
            }
            return obj;
        }
        // Remaining kinds, Proxy among them, have no value to build, so callers must be ready for
        // null.
        default:
            return nullptr;
    }
}

// The leading letter or quotes keep kinds apart that would print alike: int 1 is "i1", true is
// "b1" and the text 1 is "'1'".
std::string dump(const xany& v, int depth) {
    char buf[64];
    switch (v.getKind()) {
        case xany::Uninit:
            return "U";
        case xany::Null:
            return "N";
        case xany::Int:
        case xany::Int2:
            return cat({"i", std::to_string(v.toInt())});
        case xany::Bool:
            return cat({"b", std::to_string(v.toBool())});
        case xany::Real:
            // Seventeen significant digits identify a double exactly, so two different reals
            // cannot give the same text.
            std::snprintf(buf, sizeof buf, "r%.17g", v.toReal());
            return buf;
        case xany::String:
            return cat({"'", v.toXString().view(), "'"});
        case xany::Object:
            return dumpObject(v.toObject(), depth);
    }
    return "?";
}

// The attributes of a class descriptor, its bases' first.
namespace {

// The depth is passed to the bases unchanged, because their attributes belong to the same object
// and not to a nested one.
void dumpAttrs(xobject* obj, xrttiobject* rtti, int depth, std::string& out) {
    for (int b = 0; b < rtti->getBaseCount(); ++b)
        dumpAttrs(obj, rtti->getBase(b), depth, out);
    if (auto* s = xrttistruct::cast(rtti))
        for (int i = 0; i < s->getAttributeCount(); ++i) {
            xrttiattr* a = s->getAttribute(i);
            out += std::string(a->getName()) + "=" + dump(a->getValue(obj), depth + 1) + " ";
        }
}

}  // namespace

std::string dumpObject(xobject* obj, int depth) {
    if (!obj)
        return "null";
    xrttiobject* rtti = static_cast<xrttiobject*>(obj->giveRtti());
    // The type name is part of the text, so equal fields in two different types still compare
    // unequal. A sequence of two texts ends as its name followed by {'text-e0' 'text-e1' }.
    std::string out = std::string(rtti->getName()) + "{";
    if (auto* seq = xrttisequence::cast(rtti)) {
        for (int i = 0; i < seq->count(obj); ++i)
            out += dump(seq->at(obj, i), depth + 1) + " ";
    } else if (auto* dict = xrttidictionary::cast(rtti)) {
        for (int i = 0; i < dict->count(obj); ++i) {
            xstring k;
            xany v;
            // An entry is printed only if both its key and its value can be fetched; otherwise it
            // is left out.
            if (dict->keyAt(obj, i, &k) && dict->valueAt(obj, i, &v))
                out += std::string(k.view()) + ":" + dump(v, depth + 1) + " ";
        }
    } else {
        dumpAttrs(obj, rtti, depth, out);
    }
    return out + "}";
}

}  // namespace wiretest
