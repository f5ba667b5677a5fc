// Case mapping used by the text services before the case module is built:
// ASCII, and the Latin-1 letters in UTF-16, in UTF-8 (unicode mode) and in
// the Western code page of languages 2, 3, 5, 7 and 19.

#include "coretools/casemap.h"

#include "coretools/lang.h"
#include "coretools/report.h"

#include "btk/mem.h"
#include "btk/text.h"

#include <cstring>

namespace {

// Maps case one character at a time, for ASCII always and for the Latin-1 letters depending on
// mode and language. The language test feeds two switches, one for bytes and one for UTF-16 units,
// which the character functions consult. Strings of bytes go through the byte mapping, except
// UTF-8 text with non-ASCII bytes, which takes a detour through UTF-16.
bool westernLanguage() {
    const int lang = lang_get_current();
    return lang == 2 || lang == 3 || lang == 5 || lang == 7 || lang == 19;
}

bool wideTable() { return btkUnicodeIsEnabled() || westernLanguage(); }
// Off in unicode mode, where a byte from 0x80 up is part of a UTF-8 sequence and shifting it alone
// would corrupt the text.
bool narrowTable() { return !btkUnicodeIsEnabled() && westernLanguage(); }

// Small and capital letters lie 32 apart: 0xE9 pairs with 0xC9. The division sign 0xF7 is no
// letter, and 0xFF is left out because its capital lies outside Latin-1.
bool isSmall(unsigned c) { return c >= 0xE0 && c <= 0xFE && c != 0xF7; }
bool isCapital(unsigned c) { return c >= 0xC0 && c <= 0xDE && c != 0xD7; }

}  // namespace

int char_to_upper(int c) {
    const unsigned b = static_cast<unsigned>(c) & 0xFF;
    // The test uses the low byte but the shift applies to c itself, so a negative char keeps its
    // sign: -23 (0xE9) becomes -55 (0xC9).
    if (b >= 'a' && b <= 'z')
        return c - 32;
    if (isSmall(b) && narrowTable())
        return c - 32;
    return c;
}

int char_to_lower(int c) {
    const unsigned b = static_cast<unsigned>(c) & 0xFF;
    if (b >= 'A' && b <= 'Z')
        return c + 32;
    if (isCapital(b) && narrowTable())
        return c + 32;
    return c;
}

// Works in place too. The mapping keeps the UTF-8 length, so dst needs as many bytes as src with
// its terminator.
void string_to_upper(const char* src, char* dst) {
    if (!src || !dst)
        return;
    bool high = false;
    for (const char* p = src; *p && !high; ++p)
        high = static_cast<unsigned char>(*p) >= 0x80;
    if (btkUnicodeIsEnabled() && high) {
        char16_t* wide = nullptr;
        if (btkStrUtf8ToUtf16Alloc(&wide, nullptr, src, -1) == 0) {
            wcs_to_upper(wide, wide);
            const int status = btkStrUtf16ToUtf8(dst, BTK_LENGTH_TERMINATED, nullptr, wide, -1);
            rlsmem(wide);
            if (status == 0)
                return;
        }
        if (dst != src)
            std::memmove(dst, src, std::strlen(src) + 1);
        dbg_err_crash("ConvertCase_BothEncodings", "conversion failed");
        return;
    }
    char* out = dst;
    for (const char* p = src; *p; ++p)
        *out++ = static_cast<char>(char_to_upper(static_cast<unsigned char>(*p)));
    *out = '\0';
}

wchar16 wchar_to_upper(wchar16 c) {
    if (c >= u'a' && c <= u'z')
        return static_cast<wchar16>(c - 32);
    if (isSmall(c) && wideTable())
        return static_cast<wchar16>(c - 32);
    return c;
}

wchar16 wchar_to_lower(wchar16 c) {
    if (c >= u'A' && c <= u'Z')
        return static_cast<wchar16>(c + 32);
    if (isCapital(c) && wideTable())
        return static_cast<wchar16>(c + 32);
    return c;
}

int wcs_to_upper(const wchar16* src, wchar16* dst) {
    if (!src || !dst)
        return 1;
    // Looked up once, so the whole string is mapped under one setting.
    const bool table = wideTable();
    for (;; ++src, ++dst) {
        wchar16 c = *src;
        if (c >= u'a' && c <= u'z')
            c = static_cast<wchar16>(c - 32);
        else if (table && isSmall(c))
            c = static_cast<wchar16>(c - 32);
        *dst = c;
        if (!c)
            break;
    }
    return 1;
}
