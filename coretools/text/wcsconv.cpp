// Conversion between the core's UTF-16 text and narrow text: UTF-8 in
// unicode mode, else the legacy encoding of the current language.
//
// Divisions, in order:
//   1. Routes and helpers
//   2. UTF-8 and narrow texts
//   3. EUC and multibyte texts
//   4. Shift_JIS
//   5. Characters
//   6. JIS codes

#include "coretools/lang.h"
#include "coretools/report.h"
#include "coretools/spg.h"
#include "coretools/text.h"
#include "textinternal.h"

#include "btk/mem.h"
#include "btk/text.h"
#include "btk/utf8blocks.h"

#include "winshim/codepage.h"

#include <cstdint>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
#include <immintrin.h>
#endif

// ===========================================================================
// 1. Routes and helpers
// ===========================================================================

namespace {

// Given to the base library's converters as the length of the source and as the capacity of the
// destination alike. No real buffer size reaches them on these calls, so the caller must have made
// dst large enough beforehand.
constexpr int kWhole = BTK_LENGTH_TERMINATED;

// How the legacy narrow encoding of a language is reached.
enum class Route { OneByte, CodePage, CLibrary, Japanese };

// A language missing from this list falls to the C library route, where wstostr and strtows go
// character by character through btk_wctomb and btk_mbtowc. A new language that has a Windows code
// page must be named here to be converted through it.
Route routeOf(int lang) {
    switch (lang) {
        case CT_LANG_ENGLISH:
            return Route::OneByte;
        case CT_LANG_JAPANESE:
            return Route::Japanese;
        case CT_LANG_RUSSIAN:
        case CT_LANG_GENERIC_MB:
        case CT_LANG_KOREAN:
        case CT_LANG_CHINESE_TW:
        case CT_LANG_CHINESE_CN:
        case CT_LANG_HEBREW:
        case CT_LANG_GREEK:
        case CT_LANG_TURKISH:
        case CT_LANG_CZECH:
        case CT_LANG_POLISH:
        case CT_LANG_HUNGARIAN:
        case CT_LANG_SLOVENIAN:
        case CT_LANG_SLOVAK:
            return Route::CodePage;
        default:
            return Route::CLibrary;
    }
}

// -1 means not asked yet. Only wc16towc32 and unicode_to_euc_wc decide by this copy; the text
// converters ask lang_get_current at each call. After a change of language,
// text_reset_language_caches must run, or those two go on deciding by the former language.
int cachedLanguage = -1;

int languageOnce() {
    if (cachedLanguage == -1)
        cachedLanguage = lang_get_current();
    return cachedLanguage;
}

// Callers pass GetLastError() at once after the failed conversion, before another call can replace
// the code. An error outside the four named ones is printed as its number.
void reportWindowsError(const char* prefix, unsigned error) {
    switch (error) {
        case ERROR_INSUFFICIENT_BUFFER:
            mbs_printf("%s:ERROR_INSUFFICIENT_BUFFER\n", prefix);
            break;
        case ERROR_INVALID_PARAMETER:
            mbs_printf("%s:ERROR_INVALID_PARAMETER\n", prefix);
            break;
        case ERROR_INVALID_FLAGS:
            mbs_printf("%s:ERROR_INVALID_FLAGS\n", prefix);
            break;
        case ERROR_NO_UNICODE_TRANSLATION:
            mbs_printf("%s:ERROR_NO_UNICODE_TRANSLATION\n", prefix);
            break;
        default:
            mbs_printf("%s:Error - %d\n", prefix, static_cast<int>(error));
            break;
    }
}

// Counts units, not characters: a surrogate pair counts as two. The terminator is left out, so
// wstostr adds one for it.
int wideLength(const wchar16* s) {
    int n = 0;
    while (s[n])
        ++n;
    return n;
}

// A protected span (0x01 up to and including the next 0x02, or to the end)
// goes through one unit per byte, unchanged.
void copyProtectedSpan(const wchar16*& p, char*& out) {
    // Both pointers are the caller's own and stay advanced. When no 0x02 comes, p is left on the
    // terminator, which is not copied: the caller's loop then ends there and writes its own
    // terminator.
    while (*p) {
        const wchar16 unit = *p++;
        *out++ = static_cast<char>(unit & 0xFF);
        if (unit == 0x0002)
            break;
    }
}

// Taken with plain char by strtows and with unsigned char by euc_str_to_unicode_str. The cast to
// unsigned char keeps a high byte from being sign-extended: 0x8E becomes the unit 0x008E, not
// 0xFF8E.
template <typename Byte>
void copyProtectedSpan(const Byte*& p, wchar16*& out) {
    while (*p) {
        const unsigned char byte = static_cast<unsigned char>(*p++);
        *out++ = byte;
        if (byte == 0x02)
            break;
    }
}

// wcs_to_utf8 takes a short text (its terminator within this many units,
// found by a few aligned loads) by blocks in one call; otherwise it converts
// up to its terminator unit by unit, and a text still going after this many
// units hands its rest to the base library's converter, which measures it
// and then takes it in blocks.
constexpr int kOnePass = 64;

// UTF-16 from p at o, up to `stop` (or a unit past it): 1 at the
// terminator (written), 0 at a lone surrogate, -1 when stop came first; p
// and o advanced past what was converted. A three-byte character is stored
// with four bytes: the spare one is overwritten by what follows, which is
// at least the terminator.
int utf16Run(const wchar16*& p, unsigned char*& o, const wchar16* stop) {
    // `stop` is looked at between characters only, so a pair whose first half lies just before it
    // is taken whole and leaves p one unit past it. Looking at p[1] needs no bound of its own:
    // after a unit that is not zero there is at least the terminator.
    while (p < stop) {
        unsigned c = p[0];
        if (c < 0x80) {
            if (c == 0) {
                *o = 0;
                return 1;
            }
            // An ASCII run.
            do {
                *o++ = static_cast<unsigned char>(c);
                // The subtraction is unsigned, so one comparison ends the run at both kinds of
                // unit: 0 wraps to a huge value, and 0x80 gives 0x7F, which is no longer below the
                // limit. The outer loop then handles the terminator or the longer character.
                c = *++p;
            } while (c - 1 < 0x7F && p < stop);
        } else if (c < 0x800) {
            o[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
            o[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
            o += 2;
            ++p;
        } else if (c < 0xD800 || c > 0xDFFF) {
            // The first byte sits in the lowest bits, so a little-endian store puts the three in
            // order. U+20AC gives w = 0x00AC82E2, stored as E2 82 AC 00; o moves on by three, and
            // the next store covers the 00.
            const std::uint32_t w =
                0x8080E0u | (c >> 12) | (((c >> 6) & 0x3F) << 8) | ((c & 0x3F) << 16);
            std::memcpy(o, &w, 4);
            o += 3;
            ++p;
        } else if (c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            // Each half carries ten bits of the value above 0x10000. D83D DE00 gives 0x10000 +
            // 0xF400 + 0x200 = 0x1F600, written as F0 9F 98 80.
            const unsigned cp = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00u);
            o[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
            o[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
            o[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
            o[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
            o += 4;
            p += 2;
        } else {
            // Nothing is written for the lone surrogate and no terminator is set: dst holds an
            // unfinished text, which wcs_to_utf8 empties before it answers null.
            return 0;
        }
    }
    // p and o now stand at the next character to convert and at its place in the output, so
    // another converter can carry on from them.
    return -1;
}

#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
#define CT_UTF8_BLOCKS 1

using btk::utf8blocks::haveSsse3;

// The units of s before its terminator when it comes within `most` units,
// else -1; `surrogate` tells whether a surrogate unit comes before it.
// Aligned sixteen-byte loads never cross a page, but may read beside the
// text in its own block: not instrumented, as a string function's word
// reads are not.
__attribute__((no_sanitize("address", "thread"))) int measureShort(const wchar16* s, int most,
                                                                   bool& surrogate) {
    const auto at = reinterpret_cast<std::uintptr_t>(s);
    // At an odd address the units would straddle the sixteen-bit lanes compared below. Such a text
    // is left to the unit-by-unit path.
    if (at & 1)
        return -1;
    const __m128i zero = _mm_setzero_si128();
    // Masking with 0xF800 and comparing with 0xD800 finds 0xD800 to 0xDFFF in one test, high and
    // low halves alike.
    const __m128i top5 = _mm_set1_epi16(static_cast<short>(0xF800));
    const __m128i high = _mm_set1_epi16(static_cast<short>(0xD800));
    const auto* p = reinterpret_cast<const __m128i*>(at & ~std::uintptr_t{15});
    const unsigned skip = static_cast<unsigned>(at & 15);
    __m128i v = _mm_load_si128(p);
    // The first load starts at the aligned address at or before s. Shifting right and back left
    // clears the mask bits of the `skip` bytes in front of the text; otherwise a zero unit there
    // would pass for the terminator.
    unsigned ends =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(v, zero))) >> skip << skip;
    unsigned halves =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, top5), high))) >>
        skip << skip;
    // Bytes of the text looked at so far, without the skipped ones in front of it.
    std::uintptr_t seen = 16 - skip;
    while (ends == 0) {
        // The limit is tested before a load, not inside a block, so an answer may lie slightly
        // above `most`. With skip 2 and most 64, seen is 126 before the last load, which can still
        // find a terminator at unit 70. shortToUtf8 does not depend on the limit: its buffer only
        // takes the last units.
        if (seen >= 2 * static_cast<std::uintptr_t>(most))
            return -1;
        // The flag is only ever raised here, so the caller must start it at false. This block has
        // no terminator, so all of its surrogate bits belong to the text.
        surrogate |= halves != 0;
        v = _mm_load_si128(++p);
        ends = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(v, zero)));
        halves =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, top5), high)));
        seen += 16;
    }
    // The mask has two bits per unit, so the lowest set bit is the byte offset of the terminator
    // in this block.
    const unsigned end = static_cast<unsigned>(__builtin_ctz(ends));
    // Only bits below the terminator count: what follows it in the block is not part of the text
    // and may look like a surrogate.
    surrogate |= (halves & ((1u << end) - 1)) != 0;
    // Bytes from s to the terminator, halved. With s at offset 6 of its block and the terminator
    // at offset 4 of the next one, that is 16 + 4 - 6 = 14 bytes, or 7 units.
    return static_cast<int>((reinterpret_cast<std::uintptr_t>(p) + end - at) / 2);
}

// Eight units (below U+10000, no surrogate) into their UTF-8 bytes at o;
// answers the bytes written. Up to twelve bytes past them are stored. The
// steps are the base library's own (btk/utf8blocks.h), so that both give
// the same bytes.
__attribute__((target("ssse3"))) inline unsigned blockToUtf8(__m128i v, unsigned char* o) {
    // The widest unit of the eight chooses the way: all below 0x80 are narrowed to one byte each,
    // all below 0x800 go to packBelow800, and a single larger unit sends the block to packEight.
    // The last two may store beyond the bytes they answer, so o must have the spare room or take
    // later output over it.
    const __m128i zero = _mm_setzero_si128();
    const __m128i ascii =
        _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xFF80))), zero);
    const __m128i top5 = _mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xF800)));
    if (_mm_movemask_epi8(ascii) == 0xFFFF) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(v, v));
        return 8;
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(top5, zero)) == 0xFFFF)
        return btk::utf8blocks::packBelow800(v, ascii, o);
    return btk::utf8blocks::packEight(v, o);
}

// Needs no alignment but reads sixteen bytes whatever they hold, so eight units must be readable
// at s. shortToUtf8 asks only for blocks that lie wholly inside the text.
__attribute__((target("ssse3"))) inline __m128i loadEight(const wchar16* s) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
}

// Byte shuffles from 2d on drop the first d units of eight and bring in d
// zero units after the rest.
alignas(16) constexpr unsigned char kDropUnits[32] = {
    0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,   12,   13,   14,   15,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};

// n bytes (1 or more) from `from` to `to`, by overlapping moves.
__attribute__((target("ssse3"))) inline void copyBytes(unsigned char* to, const unsigned char* from,
                                                       std::size_t n) {
    if (n >= 16) {
        // The strict comparison leaves the last 1 to 16 bytes to the move after the loop, which
        // may repeat some already copied. For n = 40 the moves start at 0, 16 and 24; for n = 16
        // the loop does nothing.
        for (std::size_t k = 0; k + 16 < n; k += 16)
            std::memcpy(to + k, from + k, 16);
        std::memcpy(to + n - 16, from + n - 16, 16);
    } else if (n >= 8) {
        std::memcpy(to, from, 8);
        std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + n - 4, from + n - 4, 4);
    } else {
        // The three indexes cover each length left: n = 1 writes byte 0 three times, n = 2 touches
        // 0, 1 and 1, and n = 3 touches 0, 1 and 2.
        to[0] = from[0];
        to[n / 2] = from[n / 2];
        to[n - 1] = from[n - 1];
    }
}

// A short text of n units with no surrogate into UTF-8 at o, with its
// terminator, by blocks of eight. A block's stores reach at most twelve
// bytes past its result: straight into o while the twelve or more units
// after it (a byte or more each) overwrite them; the last units go through
// a buffer of their own and are copied exactly, so that nothing is written
// past the terminator. Their last block is the text's last eight units with
// those already taken dropped: the terminator's zeros come in after them.
__attribute__((target("ssse3"))) void shortToUtf8(const wchar16* s, int n, unsigned char* o) {
    int i = 0;
    for (; i + 20 <= n; i += 8)
        o += blockToUtf8(loadEight(s + i), o);
    // Nineteen units at most (57 bytes), a block's stores 28 bytes at most.
    unsigned char last[96];
    unsigned char* t = last;
    // Runs twice at most, since the loop above leaves nineteen units or fewer.
    for (; i + 8 <= n; i += 8)
        t += blockToUtf8(loadEight(s + i), t);
    if (i == n) {
        *t = 0;
    } else if (n >= 8) {
        // Between 1 and 7 here. For n = 21, i is 16 and drop is 3: the load takes units 13 to 20,
        // and the shuffle from byte 6 of kDropUnits drops 13 to 15, leaving units 16 to 20 and
        // three zeros. Loading from s + i instead would read past the terminator.
        const int drop = i - (n - 8);
        const __m128i shuffle =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(kDropUnits + 2 * drop));
        // Each zero brought in becomes one zero byte and is counted in the answer. Taking `drop`
        // off again leaves t on the first of them, which serves as the terminator.
        t += blockToUtf8(_mm_shuffle_epi8(loadEight(s + n - 8), shuffle), t) -
             static_cast<unsigned>(drop);
    } else {
        // Fewer than eight units in all, so i is still 0 and there is no earlier text to fill a
        // block with. The stop lies one past the terminator, so that utf16Run reaches and writes
        // it; its answer can be ignored because the caller has ruled out surrogates.
        const wchar16* p = s + i;
        utf16Run(p, t, s + n + 1);
    }
    // In all three cases t stands on the terminator and not after it, hence the one byte more.
    copyBytes(o, last, static_cast<std::size_t>(t - last) + 1);
}
#endif

// UTF-16 to its terminator into UTF-8; false at a lone surrogate.
bool utf16ToUtf8(char* dst, const wchar16* src) {
    auto* o = reinterpret_cast<unsigned char*>(dst);
#ifdef CT_UTF8_BLOCKS
    // A short text measured in a few loads goes by blocks; one with a
    // surrogate (rare in names) keeps to the unit-by-unit path, which
    // checks its pairs.
    if (haveSsse3()) {
        bool surrogate = false;
        const int n = measureShort(src, kOnePass, surrogate);
        if (n >= 0 && !surrogate) {
            shortToUtf8(src, n, o);
            return true;
        }
    }
#endif
    const wchar16* p = src;
    // Also the way for a short text with a surrogate, a misaligned one, or a processor without
    // SSSE3. Both p and o are passed by reference and come back advanced.
    const int done = utf16Run(p, o, src + kOnePass);
    if (done >= 0)
        return done == 1;
    // Only the rest is converted: reading starts at p and writing at o, behind the bytes already
    // stored. Starting again from src here would put the beginning into the output twice.
    return btkStrUtf16ToUtf8(reinterpret_cast<char*>(o), kWhole, nullptr, p, kWhole) == 0;
}

}  // namespace

void text_reset_language_caches() { cachedLanguage = -1; }

wchar16* text_from_utf8_n(wchar16* dst, const char* src, int length) {
    // Outside unicode mode `length` is not used: the source is read up to its terminator, so it
    // must have one.
    if (!btkUnicodeIsEnabled())
        return wcs_from_utf8(dst, src);
    // dst needs length + 1 units. UTF-8 never gives more units than it has bytes (a four-byte
    // character gives two), and the one added is for the terminator.
    if (btkStrUtf8ToUtf16(dst, length + 1, nullptr, src, length) == 0)
        return dst;
    dst[0] = 0;
    return nullptr;
}

// ===========================================================================
// 2. UTF-8 and narrow texts
// ===========================================================================

wchar16* wcs_from_utf8(wchar16* dst, const char* src) {
    // A null argument is answered with null and nothing is written. A failed conversion in unicode
    // mode also answers null but leaves dst an empty text, so a caller that ignores the answer
    // does not read half a result.
    if (!dst || !src)
        return nullptr;
    if (btkUnicodeIsEnabled()) {
        if (btkStrUtf8ToUtf16(dst, kWhole, nullptr, src, kWhole) == 0)
            return dst;
        dst[0] = 0;
        return nullptr;
    }
    return strtows(dst, src);
}

char* wcs_to_utf8(char* dst, const wchar16* src) {
    // In unicode mode three bytes per unit and one for the terminator are enough: a pair takes
    // four bytes for its two units. Outside that mode the result is not UTF-8 but the legacy
    // encoding, which for Japanese is EUC because to_native is passed as 0.
    if (!dst || !src)
        return nullptr;
    if (btkUnicodeIsEnabled()) {
        if (utf16ToUtf8(dst, src))
            return dst;
        dst[0] = '\0';
        return nullptr;
    }
    return wcs_to_narrow(dst, src, 0);
}

char* wcs_to_narrow(char* dst, const wchar16* src, int to_native) {
    if (!dst || !src)
        return nullptr;
    if (btkUnicodeIsEnabled()) {
        // Only the exact value 1 asks for the native encoding; another non-zero value gives UTF-8
        // here and, in wstostr, EUC for Japanese.
        const int status = to_native == 1 ? btkStrUtf16ToNative(dst, kWhole, nullptr, src, kWhole,
                                                                nullptr, nullptr)
                                          : btkStrUtf16ToUtf8(dst, kWhole, nullptr, src, kWhole);
        if (status == 0)
            return dst;
        dst[0] = '\0';
        return nullptr;
    }
    return wstostr(dst, src, to_native);
}

char* wstostr(char* dst, const wchar16* src, int to_native) {
    if (!src || !dst) {
        mbs_printf("WSTOSTR :  Illegal NULL pointer !!!");
        if (dst)
            dst[0] = '\0';
        return nullptr;
    }
    // The language is asked anew at each call. to_native matters on the Japanese route only: 1
    // keeps the multibyte form, anything else gives EUC.
    const int lang = lang_get_current();
    switch (routeOf(lang)) {
        case Route::Japanese:
            return to_native == 1 ? unicode_str_to_multibyte_str(dst, src)
                                  : unicode_str_to_euc_str(dst, src);
        case Route::CodePage: {
            // Four bytes for each unit and one for the terminator, so three units give 13. This is
            // the room claimed for dst, not one measured: the caller must really have it.
            const int room = 4 * wideLength(src) + 1;
            // With -1 as the source length the terminator is converted and counted too, so even an
            // empty text answers 1, and an answer below 1 can only be a failure.
            if (WideCharToMultiByte(static_cast<UINT>(lang_code_page(lang)),
                                    WC_COMPOSITECHECK | WC_DEFAULTCHAR, src, -1, dst, room, nullptr,
                                    nullptr) < 1) {
                reportWindowsError("wstostr", GetLastError());
                // A failed conversion is not a text: leave it empty.
                dst[0] = '\0';
                return nullptr;
            }
            return dst;
        }
        case Route::OneByte: {
            char* out = dst;
            // The euro sign lies outside the one-byte range and is given the byte 0x80. strtows
            // maps 0x80 back to 0x20AC, so the two must be changed together.
            for (const wchar16* p = src; *p; ++p)
                *out++ = *p == 0x20AC ? static_cast<char>(0x80) : static_cast<char>(*p & 0xFF);
            *out = '\0';
            return dst;
        }
        case Route::CLibrary:
            break;
    }
    char* out = dst;
    for (const wchar16* p = src; *p;) {
        if (*p == 0x0001) {
            copyProtectedSpan(p, out);
            continue;
        }
        const int n = btk_wctomb(out, *p);
        // A character that cannot be converted ends the text: what came before it is kept,
        // terminated and answered as dst. The code page route differs, emptying dst and answering
        // null.
        if (n == -1)
            break;
        out += n;
        ++p;
    }
    *out = '\0';
    return dst;
}

char* wstostr_euc(char* dst, const wchar16* src) { return wstostr(dst, src, 0); }

wchar16* strtows(wchar16* dst, const char* src) {
    if (!src || !dst) {
        mbs_printf("STRTOWS :Illegal NULL pointer !!!");
        if (dst)
            dst[0] = 0;
        return nullptr;
    }
    const int lang = lang_get_current();
    switch (routeOf(lang)) {
        case Route::Japanese:
            return euc_str_to_unicode_str(dst, src);
        case Route::CodePage: {
            // Each unit comes from at least one byte, so the byte count and one for the terminator
            // are enough; dst must have that many units.
            const int room = static_cast<int>(std::strlen(src)) + 1;
            if (MultiByteToWideChar(static_cast<UINT>(lang_code_page(lang)), MB_PRECOMPOSED, src,
                                    -1, dst, room) < 1) {
                reportWindowsError("strtows", GetLastError());
                dst[0] = 0;
                return nullptr;
            }
            return dst;
        }
        case Route::OneByte: {
            wchar16* out = dst;
            for (const unsigned char* p = reinterpret_cast<const unsigned char*>(src); *p; ++p)
                *out++ = *p == 0x80 ? wchar16{0x20AC} : wchar16{*p};
            *out = 0;
            return dst;
        }
        case Route::CLibrary:
            break;
    }
    wchar16* out = dst;
    for (const char* p = src; *p;) {
        if (*p == 0x01) {
            copyProtectedSpan(p, out);
            continue;
        }
        // At most three bytes are offered for one character. An answer below 1 ends the text, and
        // the units already converted are kept and terminated.
        const int n = btk_mbtowc(out, p, 3);
        if (n < 1)
            break;
        ++out;
        p += n;
    }
    *out = 0;
    return dst;
}

// ===========================================================================
// 3. EUC and multibyte texts
// ===========================================================================

char* unicode_str_to_euc_str(char* dst, const wchar16* src) {
    // Answers dst itself for a null argument, so a null src leaves the buffer as it was and the
    // answer may not be null. wstostr checks both pointers before it comes here.
    if (!dst || !src)
        return dst;
    const UINT codePage = static_cast<UINT>(lang_code_page(CT_LANG_CURRENT));
    const bool japanese = lang_get_current() == CT_LANG_JAPANESE;
    char* out = dst;
    for (const wchar16* p = src; *p;) {
        if (*p == 0x0001) {
            copyProtectedSpan(p, out);
            continue;
        }
        unsigned char bytes[4];
        // Units are converted one at a time, so that a protected span can be recognised between
        // them and a failure costs only one unit: it becomes a space and the text goes on.
        const int n = WideCharToMultiByte(codePage, 0, p, 1, reinterpret_cast<char*>(bytes), 4,
                                          nullptr, nullptr);
        ++p;
        if (n == 0) {
            spg_printf("unicode_str_to_euc_str:Error - %d\n", static_cast<int>(GetLastError()));
            *out++ = ' ';
        } else if (n == 1) {
            // A single byte from 0xA1 to 0xDF is half-width katakana. EUC marks it with 0x8E in
            // front; alone, it would be read as the first byte of a two-byte character.
            if (japanese && bytes[0] >= 0xA1 && bytes[0] <= 0xDF)
                *out++ = static_cast<char>(0x8E);
            *out++ = static_cast<char>(bytes[0]);
        } else if (n == 2 && japanese) {
            // Shift_JIS to JIS, then the high bit on both bytes makes EUC: 82 A0 becomes 24 22 and
            // then A4 A2.
            sjis_to_jis(&bytes[0], &bytes[1]);
            *out++ = static_cast<char>(bytes[0] | 0x80);
            *out++ = static_cast<char>(bytes[1] | 0x80);
        } else {
            for (int i = 0; i < n; ++i)
                *out++ = static_cast<char>(bytes[i]);
        }
    }
    *out = '\0';
    return dst;
}

char* unicode_str_to_multibyte_str(char* dst, const wchar16* src) {
    // Walks the text as unicode_str_to_euc_str does, spans and spaces for failures included, but
    // keeps the bytes as the code page gives them. Japanese therefore stays Shift_JIS, which
    // wstostr wants when to_native is 1.
    if (!dst || !src)
        return dst;
    const UINT codePage = static_cast<UINT>(lang_code_page(CT_LANG_CURRENT));
    char* out = dst;
    for (const wchar16* p = src; *p;) {
        if (*p == 0x0001) {
            copyProtectedSpan(p, out);
            continue;
        }
        char bytes[4];
        const int n = WideCharToMultiByte(codePage, 0, p, 1, bytes, 4, nullptr, nullptr);
        ++p;
        if (n == 0) {
            spg_printf("unicode_str_to_multibyte_str:Error - %d\n",
                       static_cast<int>(GetLastError()));
            *out++ = ' ';
            continue;
        }
        std::memcpy(out, bytes, static_cast<std::size_t>(n));
        out += n;
    }
    *out = '\0';
    return dst;
}

wchar16* euc_str_to_unicode_str(wchar16* dst, const char* src) {
    if (!dst || !src)
        return dst;
    const bool japanese = lang_get_current() == CT_LANG_JAPANESE;
    const UINT codePage = static_cast<UINT>(lang_code_page(CT_LANG_CURRENT));
    wchar16* out = dst;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(src);
    while (*p) {
        if (*p == 0x01) {
            copyProtectedSpan(p, out);
            continue;
        }
        unsigned char bytes[2] = {*p, 0};
        int count = 1;
        if (japanese) {
            // `advance` counts the bytes taken from src, `count` those handed to the conversion.
            // They differ for half-width katakana: 8E B1 takes two bytes but converts B1 alone.
            int advance = 1;
            if (bytes[0] >= 0xA1 && bytes[0] <= 0xFE && p[1]) {
                bytes[1] = p[1];
                count = advance = 2;
                // Only a pair with both bytes in the EUC range is recoded: A4 A2 loses its high
                // bits to 24 22 and becomes 82 A0. A pair with another second byte goes to code
                // page 932 as it stands.
                if (bytes[1] >= 0xA1 && bytes[1] <= 0xFE) {
                    bytes[0] &= 0x7F;
                    bytes[1] &= 0x7F;
                    jis_to_sjis(&bytes[0], &bytes[1]);
                }
            } else if (bytes[0] == 0x8E && p[1]) {
                advance = 2;
                if (p[1] >= 0xA1 && p[1] <= 0xDF) {
                    bytes[0] = p[1];  // half-width katakana: its byte alone
                } else {
                    bytes[1] = p[1];
                    count = 2;
                }
            }
            p += advance;
            wchar16 unit = 0;
            if (MultiByteToWideChar(932, MB_PRECOMPOSED, reinterpret_cast<const char*>(bytes),
                                    count, &unit, 1) != 1)
                unit = 0;
            *out++ = unit;
            if (unit == 0)
                return dst;  // the text ends at a character without a unit
            continue;
        }
        // A lead byte right before the terminator is converted alone, so that p cannot step over
        // the end of the text.
        if (IsDBCSLeadByteEx(codePage, bytes[0]) && p[1]) {
            bytes[1] = p[1];
            count = 2;
        }
        wchar16 unit = 0;
        if (MultiByteToWideChar(codePage, MB_PRECOMPOSED, reinterpret_cast<const char*>(bytes),
                                count, &unit, 1) < 1) {
            // In contrast to the Japanese branch, the failure is reported; the units converted so
            // far are kept and terminated below.
            spg_printf("euc_str_to_unicode_str:Error - %d\n", static_cast<int>(GetLastError()));
            break;
        }
        *out++ = unit;
        p += count;
    }
    *out = 0;
    return dst;
}

// ===========================================================================
// 4. Shift_JIS
// ===========================================================================

int sjis_to_euc(const char* src, int size, char* dst, int* n_chars) {
    // `size` leaves out the terminator, so dst needs size + 1 bytes. The answer is 1 when the room
    // ran out before the text did, else 0. n_chars counts characters, not bytes.
    int written = 0;
    int chars = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(src);
    auto finish = [&](int answer) {
        dst[written] = '\0';
        if (n_chars)
            *n_chars = chars;
        return answer;
    };
    while (*p) {
        // A character is begun only when two bytes are free, even if it needs one, so a two-byte
        // character is never split. With size 520, a text of 520 ASCII characters stops after 519
        // and answers 1.
        if (size - written < 2)
            return finish(1);
        const unsigned char lead = *p;
        if ((lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xEF)) {
            unsigned char second = p[1];
            ++chars;
            // The text ends inside a character: the lead byte is kept as it is, counted as one
            // character, and the answer is still 0.
            if (second == 0) {
                dst[written++] = static_cast<char>(lead);
                return finish(0);
            }
            unsigned char first = lead;
            // Only a second byte in this range is recoded. With another one, both bytes are copied
            // unchanged, still as one character.
            if (second >= 0x40 && second <= 0xFC) {
                sjis_to_jis(&first, &second);
                first |= 0x80;
                second |= 0x80;
            }
            dst[written++] = static_cast<char>(first);
            dst[written++] = static_cast<char>(second);
            p += 2;
        } else if (lead >= 0xA1 && lead <= 0xDF) {
            ++chars;
            dst[written++] = static_cast<char>(0x8E);
            dst[written++] = static_cast<char>(lead);
            ++p;
        } else {
            ++chars;
            dst[written++] = static_cast<char>(lead);
            ++p;
        }
    }
    return finish(0);
}

char* sjis_to_euc_dup(const char* src) {
    if (!src)
        return nullptr;
    const int length = static_cast<int>(std::strlen(src));
    // One source byte gives at most two, as when half-width katakana gains its 0x8E. Three for
    // each byte therefore also satisfies the two free bytes sjis_to_euc asks for, and the text is
    // never cut.
    auto* block = static_cast<char*>(getmem(static_cast<std::size_t>(3 * length + 1)));
    if (!block)
        return nullptr;
    int chars = 0;
    sjis_to_euc(src, 3 * length, block, &chars);
    // If the block cannot be made smaller, the larger one is kept and is still a valid answer. The
    // caller owns the block either way.
    if (char* smaller = static_cast<char*>(relocmem(block, std::strlen(block) + 1)))
        block = smaller;
    return block;
}

// In Japanese, out_text points to a static buffer that the next such call overwrites, so a caller
// that needs the text longer must copy it. In other languages it points to the caller's own text,
// and characters are counted as bytes. A null text answers 0 and leaves the outputs untouched.
int lang_sjis_text(const char* text, const char** out_text, int* out_chars, int* out_bytes) {
    // One byte beyond the converted 520 holds the terminator.
    static char buffer[521];
    if (!text)
        return 0;
    if (lang_get_current() == CT_LANG_JAPANESE) {
        int chars = 0;
        const int answer = sjis_to_euc(text, 520, buffer, &chars);
        if (out_text)
            *out_text = buffer;
        if (out_chars)
            *out_chars = chars;
        if (out_bytes)
            *out_bytes = static_cast<int>(std::strlen(buffer));
        return answer;
    }
    const int length = static_cast<int>(std::strlen(text));
    if (out_text)
        *out_text = text;
    if (out_chars)
        *out_chars = length;
    if (out_bytes)
        *out_bytes = length;
    return 0;
}

// ===========================================================================
// 5. Characters
// ===========================================================================

int kdx_wctomb(char* dst, wchar16 wc) {
    if (!dst)
        return -1;
    if (btkUnicodeIsEnabled())
        return btk_u16tou8(dst, wc);
    if (lang_is_japanese)
        return euc_wc_to_bytes(dst, wc);
    // The converter is offered four bytes at dst whatever the caller has there, and the answer is
    // how many were used.
    const int n = WideCharToMultiByte(static_cast<UINT>(lang_code_page(CT_LANG_CURRENT)), 0, &wc, 1,
                                      dst, 4, nullptr, nullptr);
    if (n >= 1)
        return n;
    spg_printf("kdx_wctomb:Error - %d\n", static_cast<int>(GetLastError()));
    return -1;
}

int kdx_mbtowc(wchar16* dst, const char* src, int size) {
    if (!src)
        return -1;
    // Without a destination only the length told by the first byte is answered, by the EUC rule
    // and whatever the language.
    if (!dst)
        return euc_char_length(static_cast<unsigned char>(src[0]));
    if (lang_get_current() == CT_LANG_JAPANESE) {
        // euc_bytes_to_wc answers 0 when size is too small for the character; callers here see
        // that as -1, like other failures.
        const int n = euc_bytes_to_wc(dst, src, size);
        return n < 1 ? -1 : n;
    }
    const UINT codePage = static_cast<UINT>(lang_code_page(CT_LANG_CURRENT));
    int length = IsDBCSLeadByteEx(codePage, static_cast<BYTE>(src[0])) ? 2 : 1;
    if (length == 2 && src[1] == '\0')
        length = 1;  // never past the terminator
    if (size != -1 && size < length)
        dbg_err_order_debug("kdx_mbtowc",
                            "input spec says convert <=%d bytes; local rule says convert more (%d)",
                            size, length);
    if (MultiByteToWideChar(codePage, MB_PRECOMPOSED, src, length, dst, 1) > 0)
        return length;
    spg_printf("kdx_mbtowc:Error - %d\n", static_cast<int>(GetLastError()));
    return -1;
}

int mbtowc_current(wchar16* dst, const char* src, int size) {
    if (btkUnicodeIsEnabled())
        return btk_u8tou16(dst, src, size);
    return kdx_mbtowc(dst, src, size);
}

int mb_char_length(int lead) {
    if (btkUnicodeIsEnabled()) {
        // Only masks are applied, so a lead byte passed as a negative char gives the same answer:
        // 0x41 gives 1, 0xC3 gives 2, 0xE2 gives 3.
        if ((lead & 0x80) == 0)
            return 1;
        return (lead & 0xE0) == 0xE0 ? 3 : 2;
    }
    return euc_char_length(lead);
}

int euc_char_length(int lead) {
    // A high byte may arrive as a negative char; without the mask the comparison with 0x8F below
    // would miss it. 0x8F is followed by two bytes, while 0x8E and the other high bytes are
    // followed by one.
    lead &= 0xFF;
    if ((lead & 0x80) == 0)
        return 1;
    return lead == 0x8F ? 3 : 2;
}

// ---------------------------------------------------------------- EUC wide codes

int euc_wc_to_bytes(char* dst, wchar16 code) {
    // The high bits of the two halves tell the form. 0xA4A2 has both and gives A4 A2; 0x00B1 has
    // the low one and gives 8E B1; 0xB021 has the high one and gives 8F B0 A1; with neither, one
    // ASCII byte is written. Up to three bytes are stored, with no terminator.
    const bool high = (code & 0x8000) != 0;
    const bool low = (code & 0x0080) != 0;
    if (high && low) {
        dst[0] = static_cast<char>(code >> 8);
        dst[1] = static_cast<char>(code & 0xFF);
        return 2;
    }
    if (low) {
        dst[0] = static_cast<char>(0x8E);
        dst[1] = static_cast<char>(code & 0xFF);
        return 2;
    }
    if (high) {
        dst[0] = static_cast<char>(0x8F);
        dst[1] = static_cast<char>(code >> 8);
        dst[2] = static_cast<char>((code & 0xFF) | 0x80);
        return 3;
    }
    dst[0] = static_cast<char>(code & 0x7F);
    return 1;
}

int euc_bytes_to_wc(wchar16* dst, const char* src, int size) {
    // The reverse of euc_wc_to_bytes: 8F B0 A1 becomes 0xB021, the last byte losing its high bit
    // to mark the three-byte form. Where a terminator cuts a character short, the bytes present
    // give the code and the answer counts only those, so the caller does not step past the end.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(src);
    // A negative size sets no limit.
    if (size >= 0 && size < euc_char_length(p[0]))
        return 0;
    if (p[0] == 0x8E) {
        if (p[1] == 0) {
            *dst = 0x8E;
            return 1;
        }
        *dst = static_cast<wchar16>(p[1] | 0x80);
        return 2;
    }
    if (p[0] == 0x8F) {
        if (p[1] == 0) {
            *dst = 0x8F;
            return 1;
        }
        if (p[2] == 0) {
            *dst = p[1];
            return 2;
        }
        *dst = static_cast<wchar16>((p[1] << 8) | (p[2] & 0x7F) | 0x8000);
        return 3;
    }
    if (p[0] & 0x80) {
        if (p[1] == 0) {
            *dst = p[0];
            return 1;
        }
        *dst = static_cast<wchar16>((p[0] << 8) | p[1] | 0x8080);
        return 2;
    }
    *dst = p[0];
    return 1;
}

// ===========================================================================
// 6. JIS codes
// ===========================================================================

int jis_to_euc_wc(int v) { return (v > 255 ? v | 0x8080 : v) & 0xFFFF; }
// Only the upper half gets its high bit, the form euc_wc_to_bytes writes with 0x8F in front:
// 0x3021 becomes 0xB021. Values up to 255 pass unchanged.
int jisx0212_to_euc_wc(int v) { return (v > 255 ? v | 0x8000 : v) & 0xFFFF; }
// Clears both marks, so 0xA4A2 gives 0x2422 and 0xB021 gives 0x3021. The result no longer tells
// which of the two sets the code came from.
int euc_wc_to_jis(int v) { return (v > 255 ? v & 0x7F7F : v) & 0xFFFF; }

int wc16towc32(wchar16* code) {
    // Takes an EUC wide code and replaces it in place with the UTF-16 unit. The cached language
    // decides whether to convert at all, while strtows asks for the current one. A null pointer,
    // another kind of language or a failed conversion changes nothing, and the answer is 1
    // regardless.
    if (code && lang_is_multibyte(languageOnce())) {
        char bytes[4] = {};
        // euc_wc_to_bytes fills the array and answers 3 at most, so the terminator fits in the
        // fourth byte.
        bytes[euc_wc_to_bytes(bytes, *code)] = '\0';
        wchar16 wide[5] = {};
        if (strtows(wide, bytes))
            *code = wide[0];
    }
    return 1;
}

int wc32towc16(wchar16*) { return 1; }

int unicode_to_euc_wc(wchar16* out, int ch) {
    // A language that is not multibyte keeps the value, cut to sixteen bits. Otherwise the bytes
    // from btk_wctomb are packed into the form euc_wc_to_bytes reads: 8E B1 gives 0x00B1 and 8F B0
    // A1 gives 0xB021. On failure the answer is -1 and *out is not written.
    if (!lang_is_multibyte(languageOnce())) {
        *out = static_cast<wchar16>(ch);
        return 1;
    }
    unsigned char bytes[4] = {};
    if (btk_wctomb(reinterpret_cast<char*>(bytes), static_cast<wchar16>(ch)) < 1)
        return -1;
    if (bytes[0] == 0x8E)
        *out = bytes[1];
    else if (bytes[0] == 0x8F)
        *out = static_cast<wchar16>((bytes[1] << 8) | (bytes[2] & 0x7F));
    else if (bytes[0] & 0x80)
        *out = static_cast<wchar16>((bytes[0] << 8) | bytes[1]);
    else
        *out = bytes[0];
    return 1;
}

void jis_to_sjis(unsigned char* b1, unsigned char* b2) {
    if (*b1 == 0)
        return;
    // Both bytes are read before either is replaced, since the second result depends on the old
    // first byte.
    const unsigned j1 = *b1;
    const unsigned j2 = *b2;
    // Two JIS rows share one lead byte, hence the halving. The leads jump from 0x9F to 0xE0,
    // leaving out the half-width katakana: row 0x5E gives 0x9F and row 0x5F gives 0xE0.
    const unsigned s1 = ((j1 + 1) >> 1) + (j1 < 0x5F ? 0x70 : 0xB0);
    // An odd row takes the second bytes from 0x40 to 0x9E, leaving out 0x7F by the extra step from
    // 0x60 on; an even row takes those from 0x9F. So 24 22 becomes 82 A0, and 25 22 becomes 83 41.
    const unsigned s2 = j2 + ((j1 & 1) ? (j2 < 0x60 ? 0x1F : 0x20) : 0x7E);
    *b1 = static_cast<unsigned char>(s1);
    *b2 = static_cast<unsigned char>(s2);
}

void sjis_to_jis(unsigned char* b1, unsigned char* b2) {
    if (*b1 == 0)
        return;
    const unsigned s1 = *b1;
    const unsigned s2 = *b2;
    // Undoes jis_to_sjis: a second byte below 0x9F means the odd row of the pair, one less than
    // the doubled lead gives. 83 41 yields 0x106 - 0xE0 - 1 = 0x25 and 0x41 - 0x1F = 0x22. The
    // results have no high bit, so the callers that want EUC add it themselves.
    const unsigned j1 = 2 * s1 - (s1 < 0xA0 ? 0xE0 : 0x160) - (s2 < 0x9F ? 1 : 0);
    const unsigned j2 = s2 - (s2 > 0x9E ? 0x7E : (s2 >= 0x80 ? 0x20 : 0x1F));
    *b1 = static_cast<unsigned char>(j1);
    *b2 = static_cast<unsigned char>(j2);
}
