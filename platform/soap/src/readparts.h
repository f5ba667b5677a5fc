#pragma once
// Internal: what the document read (reader.cpp) and the direct read
// (directread.cpp) share: qualified names, namespace declarations, the
// flag and type texts of the marker attributes, and a record's field table.

#include <cstddef>
#include <cstring>
#include <string_view>
#include <utility>

#include "cipsoap/soap.h"
#include "names.h"

namespace cipsoap {

// Namespace declarations in scope at one element (our texts carry a few).
inline constexpr std::size_t kMaxBindings = 1000;

// Prefix and local part of a qualified name (no prefix: empty).
inline std::pair<std::string_view, std::string_view> splitQName(std::string_view q) {
    const auto colon = q.find(':');
    if (colon == std::string_view::npos)
        return {std::string_view(), q};
    return {q.substr(0, colon), q.substr(colon + 1)};
}

// An attribute name that declares a namespace: "xmlns" (the default one) or
// "xmlns:" and a prefix. The first byte decides for almost every name.
inline bool isXmlnsDeclaration(std::string_view n) {
    return n.size() >= 5 && n[0] == 'x' && n[1] == 'm' && n[2] == 'l' && n[3] == 'n' &&
           n[4] == 's' && (n.size() == 5 || n[5] == ':');
}

// The prefix a declaration named `n` binds; empty for the default namespace.
inline std::string_view declaredPrefix(std::string_view n) {
    return n.size() == 5 ? std::string_view() : n.substr(6);
}

inline bool isTrue(std::string_view v) { return v == "true" || v == "1"; }

inline std::string_view trim(std::string_view s) {
    while (!s.empty() &&
           (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

inline bool sameName(const char* n, std::string_view name) {
    // Compared byte by byte, without measuring the descriptor's name first;
    // never past its end.
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (n[i] != name[i] || n[i] == '\0')
            return false;
    }
    return n[name.size()] == '\0';
}

// The basic type of an xsd: type name the writer writes; false for any
// other name (the document's read refuses it, the direct read declines).
inline bool xsdBasicType(std::string_view local, xbasictype& out) {
    // Views measured at compile time, not at every call.
    static constexpr std::string_view kString = kTypeString, kInt = kTypeInt, kBool = kTypeBool,
                                      kReal = kTypeReal;
    if (local == kString)
        out = xbasictype::String;
    else if (local == kInt)
        out = xbasictype::Int;
    else if (local == kBool)
        out = xbasictype::Bool;
    else if (local == kReal)
        out = xbasictype::Real;
    else
        return false;
    return true;
}

// A record's fields as its descriptor lists them, matched by position first:
// the writer writes them in that order, so the field after the last one
// matched is tried before any search by name (a text in another order, or
// with fields missing or unknown, is still read by name).
class FieldTable {
public:
    explicit FieldTable(const cipS11nRttiAttributeList* list)
        : mList(list), mCount(list ? list->getCount() : 0) {}
    const cipS11nRttiAttribute* match(std::string_view name) {
        if (mNext < mCount) {
            const cipS11nRttiAttribute* a = mList->getAt(mNext);
            if (sameName(a->getName(), name)) {
                ++mNext;
                return a;
            }
        }
        for (int i = 0; i < mCount; ++i) {
            const cipS11nRttiAttribute* a = mList->getAt(i);
            if (sameName(a->getName(), name)) {
                mNext = i + 1;
                return a;
            }
        }
        return nullptr;
    }

private:
    const cipS11nRttiAttributeList* mList;
    int mCount;
    int mNext = 0;
};

}  // namespace cipsoap
