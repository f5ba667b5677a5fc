// Raising cipXSerialization.

#include "errors.h"

#include <exception>
#include <new>

namespace cipsoap {

// Turns failure text, and optionally a causing exception, into a thrown cipXSerialization.
// rethrowAsSerialization sorts the exception in flight by kind, builds one description from it and
// hands that to raise, with the original as source if it is a cipXException. quote prepares
// foreign text for such descriptions by shortening it and masking control bytes.
void raise(const std::string& text, xrchandle<cipXException> source) {
    xthrow(xrcunihandle<xthrowable>(new cipXSerialization(text.c_str(), std::move(source))));
}

std::string quote(std::string_view text) {
    std::string out = "\"";
    std::size_t n = text.size() > 64 ? 64 : text.size();
    // Never cut inside a UTF-8 sequence.
    if (n < text.size()) {
        // With a three-byte character starting at byte 63, text[64] is a continuation byte, so n
        // steps back to 63 and the whole character is left out.
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        out += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
    }
    if (text.size() > n)
        out += "...";
    out += '"';
    return out;
}

void rethrowAsSerialization(const char* what) {
    // Called from inside a catch (...) handler: the failure in flight is
    // described, then raised as cipXSerialization once no handler runs.
    std::string detail;
    xrchandle<cipXException> source;
    try {
        // The bare throw needs an exception being handled; without one it would end in
        // std::terminate.
        xtry<xthrowable>([] { throw; },
                         [&](xthrowable* e) {
                             cipXException* ex = cipXException::softcast(e);
                             detail = ex ? std::string(ex->getDescription().view())
                                         : std::string(getCipTypeName(e));
                             source = xrchandle<cipXException>(ex);
                         });
    } catch (const std::bad_alloc&) {
        detail = "out of memory";
    } catch (const std::exception& ex) {
        detail = ex.what();
    } catch (...) {
        detail = "unknown failure";
    }
    raise(std::string(what) + ": " + detail, std::move(source));
}

}  // namespace cipsoap
