#pragma once
// Internal: raising cipXSerialization and turning other failures into it.

#include <string>
#include <string_view>

#include "xobject/xexception.h"

namespace cipsoap {

// Raises cipXSerialization with `text` (and the exception that caused it).
[[noreturn]] void raise(const std::string& text, xrchandle<cipXException> source = nullptr);

// A peer's text quoted in a description: at most 64 bytes, control bytes
// shown as "?".
std::string quote(std::string_view text);

// Runs body(); a cipXSerialization passes unchanged, any other object-model
// exception or C++ exception becomes cipXSerialization with `what` in front
// of its description (the original as Source).
template <class Body>
auto guarded(const char* what, Body&& body) -> decltype(body());

[[noreturn]] void rethrowAsSerialization(const char* what);

template <class Body>
auto guarded(const char* what, Body&& body) -> decltype(body()) {
    try {
        return body();
    } catch (cipXSerialization*) {
        throw;
    } catch (...) {
        rethrowAsSerialization(what);
    }
}

}  // namespace cipsoap
