// Case conversion of narrow and wide texts by ASCII and the Western European
// case table.

#include "coretools/casemap.h"

#include "coretools/lang.h"
#include "coretools/report.h"
#include "coretools/text.h"

#include "btk/mem.h"
#include "btk/text.h"

#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>

namespace {

// Converts letter case in narrow and 16-bit texts, using ASCII ranges plus a table of further
// letters that depends on the language and on whether Unicode mode is on. Wide functions fetch a
// table cached per configuration and map one unit at a time. Narrow functions work bytewise, but
// in Unicode mode a text with high bytes is converted to UTF-16, mapped there and converted back.
// The mappings add or subtract 32 and keep the number of units, which is why they can work in
// place.
constexpr int kLanguages = CT_LANG_COUNT;

// The language and unicode mode the kinds depend on, as one index.
int configuration() {
    int lang = lang_get_current();
    if (lang < 0 || lang >= kLanguages)
        lang = CT_LANG_ENGLISH;
    // Language 3 with Unicode on gives 7; computeWide gets the two back as 7 / 2 = 3 and 7 % 2 =
    // 1.
    return lang * 2 + (btkUnicodeIsEnabled() ? 1 : 0);
}

// In Unicode mode a high byte is only a piece of a UTF-8 character, so it must not be shifted on
// its own.
bool narrowKind() { return !btkUnicodeIsEnabled() && lang_is_western(lang_get_current()); }

// The case table as wide characters, with its kind (0: ASCII only).
struct WideTable {
    int kind;
    wchar16 smallFirst, smallLast, smallExcluded;
    wchar16 capitalFirst, capitalLast, capitalExcluded;
};

WideTable gWide[kLanguages * 2];
std::atomic<bool> gWideReady[kLanguages * 2];
std::mutex gWideMutex;

WideTable computeWide(int config) {
    WideTable t{};
    wchar16 values[6] = {};
    if (config % 2) {
        for (int i = 0; i < 6; ++i)
            values[i] = CASE_TABLE[i];
        t.kind = 1;
    } else if (lang_is_western(config / 2)) {
        t.kind = 1;
        for (int i = 0; i < 6; ++i) {
            const char byte[2] = {static_cast<char>(CASE_TABLE[i]), 0};
            // Without Unicode the table bytes are converted to wide characters one by one. A
            // single failure sets kind to 0, which limits the whole table to ASCII instead of
            // using a partly filled range.
            if (btk_mbtowc(&values[i], byte, 1) <= 0)
                t.kind = 0;
        }
    }
    t.smallFirst = values[0];
    t.smallLast = values[1];
    t.smallExcluded = values[2];
    t.capitalFirst = values[3];
    t.capitalLast = values[4];
    t.capitalExcluded = values[5];
    return t;
}

const WideTable& wideTable() {
    const int config = configuration();
    // The release store after the table is written pairs with this acquire load, so a reader that
    // sees the flag also sees the full table. The second check under the lock stops two threads
    // filling the same entry. Entries do not change once ready, so the returned reference stays
    // usable.
    if (!gWideReady[config].load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(gWideMutex);
        if (!gWideReady[config].load(std::memory_order_relaxed)) {
            gWide[config] = computeWide(config);
            gWideReady[config].store(true, std::memory_order_release);
        }
    }
    return gWide[config];
}

bool tableSmall(const WideTable& t, wchar16 c) {
    return t.kind && c >= t.smallFirst && c <= t.smallLast && c != t.smallExcluded;
}
bool tableCapital(const WideTable& t, wchar16 c) {
    return t.kind && c >= t.capitalFirst && c <= t.capitalLast && c != t.capitalExcluded;
}

wchar16 upperBy(const WideTable& t, wchar16 c) {
    if ((c >= u'a' && c <= u'z') || tableSmall(t, c))
        return static_cast<wchar16>(c - 32);
    return c;
}
wchar16 lowerBy(const WideTable& t, wchar16 c) {
    if ((c >= u'A' && c <= u'Z') || tableCapital(t, c))
        return static_cast<wchar16>(c + 32);
    return c;
}

// The two ranges lie 32 apart, and so do their exceptions: 0xE9 maps to 0xC9, while 0xF7 and 0xD7
// are both left out.
bool isSmallByte(unsigned b) { return b >= 0xE0 && b <= 0xFE && b != 0xF7; }
bool isCapitalByte(unsigned b) { return b >= 0xC0 && b <= 0xDE && b != 0xD7; }

template <typename Map>
int mapWide(const wchar16* src, wchar16* dst, int limit, Map map) {
    if (!src || !dst)
        return 1;
    const WideTable& t = wideTable();
    int i = 0;
    // A limit of -1 is never met because i starts at 0, so the whole text is mapped. A limit of 3
    // writes at most three units and then the terminator, which fits a buffer of 4.
    for (; src[i] && i != limit; ++i)
        dst[i] = map(t, src[i]);
    dst[i] = 0;
    return 1;
}

// UTF-8 text through a UTF-16 function into dst (which holds src's length:
// the mapped letters keep their UTF-8 length). False when a conversion failed.
bool throughWide(const char* src, char* dst, int (*wide_fn)(const wchar16*, wchar16*)) {
    char16_t* wide = nullptr;
    if (btkStrUtf8ToUtf16Alloc(&wide, nullptr, src, -1) != 0)
        return false;
    wide_fn(wide, wide);
    // The length is taken before the write because dst may be src itself.
    const int capacity = static_cast<int>(std::strlen(src)) + 1;
    const int status = btkStrUtf16ToUtf8(dst, capacity, nullptr, wide, -1);
    rlsmem(wide);
    return status == 0;
}

void copyUnchanged(const char* src, char* dst) {
    if (dst != src)
        std::memmove(dst, src, std::strlen(src) + 1);
}

}  // namespace

// ===========================================================================
// Narrow
// ===========================================================================

int char_to_upper(int c) {
    const unsigned b = static_cast<unsigned>(c) & 0xFF;
    // The test uses the low byte but the shift applies to c, so a negative char value keeps its
    // sign: -23 (0xE9) becomes -55 (0xC9).
    if ((b >= 'a' && b <= 'z') || (isSmallByte(b) && narrowKind()))
        return c - 32;
    return c;
}

int char_to_lower(int c) {
    const unsigned b = static_cast<unsigned>(c) & 0xFF;
    if ((b >= 'A' && b <= 'Z') || (isCapitalByte(b) && narrowKind()))
        return c + 32;
    return c;
}

void string_to_upper(const char* src, char* dst) { ConvertCase_BothEncodings(src, dst, 1); }

void string_to_lower(const char* src, char* dst) { ConvertCase_BothEncodings(src, dst, 0); }

void ConvertCase_BothEncodings(const char* src, char* dst, int upper) {
    if (!src || !dst)
        return;
    // Pure ASCII text skips the conversion, as the bytewise path gives the same result for it.
    if (btkUnicodeIsEnabled() && has_high_byte(src)) {
        if (!throughWide(src, dst, upper ? wcs_to_upper : wcs_to_lower)) {
            // The text is copied before the error is reported, so dst already holds the source
            // text at that point.
            copyUnchanged(src, dst);
            dbg_err_crash("ConvertCase_BothEncodings", "conversion failed");
        }
        return;
    }
    if (upper)
        string_to_upper_bytes(src, dst);
    else
        string_to_lower_bytes(src, dst);
}

void string_to_upper_bytes(const char* src, char* dst) {
    if (!src || !dst)
        return;
    for (; *src; ++src, ++dst)
        *dst = static_cast<char>(char_to_upper(static_cast<unsigned char>(*src)));
    *dst = '\0';
}

void string_to_lower_bytes(const char* src, char* dst) {
    if (!src || !dst)
        return;
    for (; *src; ++src, ++dst)
        *dst = static_cast<char>(char_to_lower(static_cast<unsigned char>(*src)));
    *dst = '\0';
}

void kdx_cnvrt_to_title(const char* src, char* dst) {
    if (!src || !dst)
        return;
    if (btkUnicodeIsEnabled() && has_high_byte(src)) {
        if (!throughWide(src, dst, wcs_to_title)) {
            copyUnchanged(src, dst);
            dbg_err_crash("kdx_cnvrt_to_title", "conversion failed");
        }
        return;
    }
    bool wordStart = true;
    for (; *src; ++src, ++dst) {
        // isalnum is only defined for unsigned char values and EOF, hence the cast.
        const int c = static_cast<unsigned char>(*src);
        if (!std::isalnum(c)) {
            *dst = *src;
            // Any character that is not alphanumeric starts a new word, so "o'neil" becomes
            // "O'Neil". Digits count as part of a word: "3RD" becomes "3rd".
            wordStart = true;
        } else if (wordStart) {
            *dst = static_cast<char>(char_to_upper(c));
            wordStart = false;
        } else {
            *dst = static_cast<char>(char_to_lower(c));
        }
    }
    *dst = '\0';
}

int string_has_capitals(const char* s) {
    if (!s)
        return 0;
    if (btkUnicodeIsEnabled() && has_high_byte(s)) {
        char16_t* wide = nullptr;
        if (btkStrUtf8ToUtf16Alloc(&wide, nullptr, s, -1) != 0)
            return 0;
        // Lowers a copy and compares it with the original; a difference means that at least one
        // capital was present.
        wchar16* lower = wcs_dup(wide);
        wcs_to_lower(lower, lower);
        const int changed = wcs_cmp(wide, lower) != 0;
        rlsmem(lower);
        rlsmem(wide);
        return changed;
    }
    for (; *s; ++s)
        if (char_to_lower(static_cast<unsigned char>(*s)) != static_cast<unsigned char>(*s))
            return 1;
    return 0;
}

int has_high_byte(const char* s) {
    for (; s && *s; ++s)
        if (static_cast<unsigned char>(*s) >= 0x80)
            return 1;
    return 0;
}

// ===========================================================================
// Wide
// ===========================================================================

wchar16 wchar_to_upper(wchar16 c) { return upperBy(wideTable(), c); }

wchar16 wchar_to_lower(wchar16 c) { return lowerBy(wideTable(), c); }

int wcs_to_upper(const wchar16* src, wchar16* dst) { return mapWide(src, dst, -1, upperBy); }

int wcs_to_lower(const wchar16* src, wchar16* dst) { return mapWide(src, dst, -1, lowerBy); }

int wcs_to_upper_n(const wchar16* src, wchar16* dst, int size) {
    // One unit is kept back for the terminator. A size of 0 or less leaves dst untouched, yet the
    // result is still 1.
    return size > 0 ? mapWide(src, dst, size - 1, upperBy) : 1;
}

int wcs_to_lower_n(const wchar16* src, wchar16* dst, int size) {
    return size > 0 ? mapWide(src, dst, size - 1, lowerBy) : 1;
}

int wcs_capitalize_words(const wchar16* src, wchar16* dst) {
    if (!src || !dst)
        return 1;
    const WideTable& t = wideTable();
    bool inWord = false;
    for (; *src; ++src, ++dst) {
        // Only letters make up a word here, so a digit ends it: "3rd" becomes "3Rd", unlike in
        // kdx_cnvrt_to_title.
        const bool letter = btk_iswalpha(*src);
        *dst = !letter ? *src : inWord ? lowerBy(t, *src) : upperBy(t, *src);
        inWord = letter;
    }
    *dst = 0;
    return 1;
}

void wcs_letter_cases(const wchar16* s, int* has_capital, int* has_small) {
    int capital = 0;
    int small = 0;
    if (s) {
        const WideTable& t = wideTable();
        // Stops as soon as both cases have been seen, since the rest cannot change the answer.
        for (; *s && !(capital && small); ++s) {
            if ((*s >= u'A' && *s <= u'Z') || tableCapital(t, *s))
                capital = 1;
            else if ((*s >= u'a' && *s <= u'z') || tableSmall(t, *s))
                small = 1;
        }
    }
    if (has_capital)
        *has_capital = capital;
    if (has_small)
        *has_small = small;
}

wchar16* wcs_normalize_case(const wchar16* s) {
    int capital = 0;
    int small = 0;
    wcs_letter_cases(s, &capital, &small);
    // A null s also ends here, because both flags stay 0. Text of one case goes on: "NEW YORK/USA"
    // becomes "New York/Usa". The caller releases the returned copy.
    if (capital == small)
        return nullptr;  // mixed case, or no letters
    wchar16* copy = wcs_dup(s);
    if (!copy)
        return nullptr;
    if (capital)
        wcs_to_lower(copy, copy);
    const WideTable& t = wideTable();
    // The test for the first character must come first, or p[-1] would read before the buffer.
    for (wchar16* p = copy; *p; ++p)
        if (p == copy || p[-1] == u' ' || p[-1] == u'/')
            *p = upperBy(t, *p);
    return copy;
}

void wcs_normalize_case_inplace(wchar16* s) {
    wchar16* normal = wcs_normalize_case(s);
    if (!normal)
        return;
    // The copy fits because normalizing keeps the length. A null result leaves s as it was.
    wcs_cpy(s, normal);
    rlsmem(normal);
}

wchar16* wcs_trim_w(wchar16* s) {
    if (!s)
        return nullptr;
    int n = wcs_len(s);
    // Trailing space is cut off in the buffer, but leading space is only skipped, so the result
    // may point inside s. For "  ab " it is s + 2; keep the original pointer if the buffer has to
    // be released.
    while (n > 0 && btk_iswspace(s[n - 1]))
        s[--n] = 0;
    while (*s && btk_iswspace(*s))
        ++s;
    return s;
}
