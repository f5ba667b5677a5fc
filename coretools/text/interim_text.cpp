// Text calls the runtime services need before the text services are built:
// formatting, printing and scanning on the base library's engines, and the
// UTF-8 / UTF-16 converters, in unicode mode only.

#include "coretools/text.h"

#include "coretools/spg.h"

#include "btk/format.h"
#include "btk/mem.h"
#include "btk/text.h"

#include <cstring>
#include <string>
#include <vector>

// No capacity comes in, so dst must have room for the whole text and its terminator. With a null
// dst the text lies in the engine's own buffer and lasts only until the next format.
char* mbs_vsprintf(char* dst, const char* format, va_list args) {
    return kdx_vsnprintf_low(dst, -1, format, args);
}

char* mbs_sprintf(char* dst, const char* format, ...) {
    va_list args;
    va_start(args, format);
    char* text = mbs_vsprintf(dst, format, args);
    va_end(args);
    return text;
}

// Returns the length of the formatted text in bytes, not the result of the print call; an empty
// text, a failed format or a lack of memory gives 0.
int mbs_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const char* text = mbs_vsprintf(nullptr, format, args);
    va_end(args);
    if (!text || !*text)
        return 0;
    // The engine's buffer is reused by the next format: print a copy.
    const size_t length = std::strlen(text);
    char* copy = static_cast<char*>(getmem(length + 1));
    if (!copy)
        return 0;
    std::memcpy(copy, text, length + 1);
    // The text goes through "%s" because it is already formatted: "100%%" has become "100%", and
    // its percent sign must not be read as a new conversion.
    spg_printf("%s", copy);
    rlsmem(copy);
    return static_cast<int>(length);
}

// The converter is given no capacity for dst. One unit per byte of src plus a terminator is
// enough, since a four-byte UTF-8 sequence makes just two units.
wchar16* wcs_from_utf8(wchar16* dst, const char* src) {
    if (!dst || !src)
        return nullptr;
    return btkStrUtf8ToUtf16(dst, BTK_LENGTH_TERMINATED, nullptr, src, BTK_LENGTH_TERMINATED) == 0
               ? dst
               : nullptr;
}

// As above, dst must be large enough: a unit takes at most three bytes and a surrogate pair four,
// so the four bytes per unit plus one used in wcs_sscanf suffice.
char* wcs_to_utf8(char* dst, const wchar16* src) {
    if (!dst || !src)
        return nullptr;
    return btkStrUtf16ToUtf8(dst, BTK_LENGTH_TERMINATED, nullptr, src, BTK_LENGTH_TERMINATED) == 0
               ? dst
               : nullptr;
}

// The copy comes from getmem and belongs to the caller, who releases it with rlsmem. Five
// characters take six units, 12 bytes. Null comes back for a null text or when memory runs out.
wchar16* wcs_dup(const wchar16* s) {
    if (!s)
        return nullptr;
    const size_t units = std::char_traits<char16_t>::length(s) + 1;
    auto* copy = static_cast<wchar16*>(getmem(units * sizeof(wchar16)));
    if (copy)
        std::memcpy(copy, s, units * sizeof(wchar16));
    return copy;
}

namespace {

int noMoreInput(btkScanStream*, void*) { return -1; }

}  // namespace

// The scanner works on a UTF-8 copy of the text. A null argument or a failed conversion gives -1,
// and otherwise the scanner's own result is returned.
int wcs_sscanf(const wchar16* text, const char* format, ...) {
    if (!text || !format)
        return -1;
    std::vector<char> narrow(4 * std::char_traits<char16_t>::length(text) + 1);
    if (!wcs_to_utf8(narrow.data(), text))
        return -1;
    btkScanStream stream;
    stream.start = stream.pos = narrow.data();
    // The end is the text's length, not the vector's: "12" gets a buffer of 9 bytes but only 2 of
    // them are input.
    stream.end = narrow.data() + std::strlen(narrow.data());
    const btkScanCallbacks callbacks = {nullptr, noMoreInput, noMoreInput};
    va_list args;
    va_start(args, format);
    const int fields = btk_scanf_stream_low(&stream, &callbacks, format, args, nullptr);
    va_end(args);
    return fields;
}

// Exactly n units are written. With n = 4, "ab" gives a, b and two zeros, while "abcdef" gives
// "abcd" with no terminator, so the caller must allow for that. A null src fills dst with zeros.
wchar16* wcs_ncpy(wchar16* dst, const wchar16* src, int n) {
    int i = 0;
    for (; i < n && src && src[i]; ++i)
        dst[i] = src[i];
    for (; i < n; ++i)
        dst[i] = 0;
    return dst;
}
