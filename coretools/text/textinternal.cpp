// Helpers shared by the name, folder and object searches of the text layer.

#include "textinternal.h"

#include "coretools/casemap.h"
#include "coretools/text.h"

#include <cstring>

// Conversion, joining, splitting and lower-casing of wide texts: the first three hand back strings
// or lists that the caller owns, while the last rewrites the caller's buffer up to its terminator.
std::u16string text_wide_of(const char* s) {
    std::vector<wchar16> out(std::strlen(s) + 1);
    wcs_from_utf8(out.data(), s);
    return out.data();
}

std::u16string text_joined_path(const wchar16* dir, const wchar16* name) {
    std::u16string out = dir ? dir : u"";
    if (!out.empty() && out.back() != u'\\' && out.back() != u'/')
        out += u'\\';
    return out + name;
}

std::vector<std::u16string> text_pieces(const std::u16string& text, wchar16 separator) {
    std::vector<std::u16string> pieces;
    size_t start = 0;
    // The test is <= so that a separator at the very end still yields its empty last piece: "a;b;"
    // gives a, b and an empty text.
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::u16string::npos)
            end = text.size();
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

void text_lower_in_place(wchar16* s) {
    for (; *s; ++s)
        *s = wchar_to_lower(*s);
}
