// Code pages on ICU (winshim/codepage.h).
//
// ICU converters are opened per call (ICU caches the tables), so the calls
// are thread-safe. EUC-JP is built here from windows-932 by the JIS
// arithmetic, so that it is exactly the EUC form of 932 (as "EUC-JP-MS" is);
// ICU's own "EUC-JP" differs on several characters. Its three-byte plane
// (0x8F prefix) is JIS X 0212 (ICU's table, read through ISO-2022-JP-2),
// plus what EUC-JP-MS puts there for 932: the IBM extensions that JIS X 0212
// lacks at rows 83-84 in 932 order, and the second half of the user-defined
// area at rows 85-94.
//
// Divisions, in order:
//   1. code pages and converters
//   2. EUC-JP <-> 932 arithmetic
//   3. the JIS X 0212 plane
//   4. EUC-JP decoding and encoding
//   5. substitution tracking
//   6. code page names, UTF-16
//   7. Windows calls
#include "winshim/codepage.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "internal.h"

namespace winshim {
namespace {

// ================================================================ 1. code pages and converters

std::atomic<UINT> gNativeCodePage{CP_UTF8};
// The single number the conversions test for EUC-JP; resolve and setNativeCodePage turn 51932 into
// it.
constexpr UINT kEucJp = 20932;

// The stored native page needs no further mapping, because setNativeCodePage refuses the aliases
// and folds 51932 before storing.
UINT resolve(UINT cp) {
    if (cp == CP_ACP || cp == CP_OEMCP || cp == CP_THREAD_ACP)
        return gNativeCodePage.load();
    if (cp == 51932)
        return kEucJp;
    return cp;
}

struct ConverterDeleter {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterDeleter>;

// Answers null when ICU cannot open the name, so each caller tests the result before using it.
Converter openConverter(const char* name) {
    UErrorCode e = U_ZERO_ERROR;
    Converter c(ucnv_open(name, &e));
    if (U_FAILURE(e))
        c.reset();
    return c;
}

// ================================================================ 2. EUC-JP <-> 932 arithmetic
// JIS row/cell bytes (0x21-0x7E) -> Shift_JIS. Rows 85-94 (the user-defined
// area) go to the 932 user-defined leads 0xF0-0xF9, as EUC-JP-MS has it.
void jisToSjis(int j1, int j2, unsigned char out[2]) {
    // One Shift_JIS lead byte covers two JIS rows, hence the halving. Row byte 0x21 gives 0x81,
    // 0x5E gives 0x9F, and 0x5F jumps to 0xE0, past the range of the one-byte katakana. From 0x75
    // on, the leads start again at 0xF0.
    int s1 = j1 >= 0x75 ? 0xF0 + ((j1 - 0x75) >> 1) : ((j1 + 1) >> 1) + (j1 <= 0x5E ? 0x70 : 0xB0);
    // The odd row of a pair takes trails 0x40-0x9E and steps over 0x7F: cell 0x5F gives 0x7E, cell
    // 0x60 gives 0x80. The even row takes 0x9F-0xFC.
    int s2 = (j1 & 1) ? j2 + (j2 >= 0x60 ? 0x20 : 0x1F) : j2 + 0x7E;
    out[0] = static_cast<unsigned char>(s1);
    out[1] = static_cast<unsigned char>(s2);
}

// Shift_JIS pair -> JIS row/cell; false outside rows 1-94.
bool sjisToJis(int s1, int s2, int& j1, int& j2) {
    int row;  // 0-based pair of rows
    if (s1 >= 0x81 && s1 <= 0x9F) {
        row = (s1 - 0x81) * 2;
    } else if (s1 >= 0xE0 && s1 <= 0xEF) {
        row = (s1 - 0xE0 + 31) * 2;
    } else if (s1 >= 0xF0 && s1 <= 0xF9) {
        // 0-based row 84 is row 85, so leads 0xF0-0xF4 fill rows 85-94, the reverse of the first
        // branch in jisToSjis.
        row = 84 + (s1 - 0xF0) * 2;
    } else {
        return false;
    }
    if (s2 >= 0x40 && s2 <= 0x9E && s2 != 0x7F) {
        j1 = 0x21 + row;
        j2 = s2 - (s2 >= 0x80 ? 0x20 : 0x1F);
    } else if (s2 >= 0x9F && s2 <= 0xFC) {
        j1 = 0x22 + row;
        j2 = s2 - 0x7E;
    } else {
        return false;
    }
    // Leads 0xF5-0xF9 run past row 94 (0xF5 gives 0x7F) and are refused here. encodeEuc then finds
    // their characters in the three-byte plane.
    return j1 <= 0x7E;
}

// ================================================================ 3. the JIS X 0212 plane

// The three-byte plane of EUC-JP: JIS row/cell (0x21-based, rows below 85)
// <-> code point.
struct Plane0212 {
    std::vector<char32_t> toUnicode = std::vector<char32_t>(94 * 94, 0);  // 0: unmapped
    std::unordered_map<char32_t, int> fromUnicode;                        // -> index
};

constexpr int kPuaRow = 0x75;                // rows 85-94: user-defined area
// Five leads of 188 trails make 940, or 0x3AC, counted from U+E000 where the user-defined area
// begins.
constexpr char32_t kPuaSecondHalf = 0xE3AC;  // 932's F540, after the 940 codes of F040-F49E

// Zero stands for anything that is not exactly one code point, such as an empty result or a
// sequence; callers treat it as unmapped.
char32_t codePointOf(const UChar* u, int32_t n) {
    if (n == 1)
        return u[0];
    if (n == 2 && U16_IS_LEAD(u[0]) && U16_IS_TRAIL(u[1]))
        return U16_GET_SUPPLEMENTARY(u[0], u[1]);
    return 0;
}

// The table is built on the first call, and the language makes other threads wait for that. It is
// constant afterwards, so lookups take no lock.
const Plane0212& plane0212() {
    static const Plane0212 plane = [] {
        Plane0212 p;
        Converter jis = openConverter("ISO_2022,locale=ja,version=2");
        for (int j1 = 0x21; j1 < kPuaRow && jis; ++j1) {
            for (int j2 = 0x21; j2 <= 0x7E; ++j2) {
                // The escape sequence selects JIS X 0212. It goes before every pair because the
                // reset below puts the converter back in its initial state.
                const char in[] = {
                    '\x1B', '$', '(', 'D', static_cast<char>(j1), static_cast<char>(j2)};
                UChar u[4];
                UErrorCode e = U_ZERO_ERROR;
                ucnv_reset(jis.get());
                // With ICU's default callback an unassigned cell would come back as a substitute
                // character and be stored as if it were mapped.
                ucnv_setToUCallBack(jis.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                                    &e);
                int32_t n = ucnv_toUChars(jis.get(), u, 4, in, sizeof in, &e);
                char32_t cp = U_SUCCESS(e) ? codePointOf(u, n) : 0;
                if (cp)
                    p.toUnicode[(j1 - 0x21) * 94 + (j2 - 0x21)] = cp;
            }
        }
        // As in 932, the tilde and the broken bar of this plane are the full-width forms.
        p.toUnicode[(0x22 - 0x21) * 94 + (0x37 - 0x21)] = 0xFF5E;
        p.toUnicode[(0x22 - 0x21) * 94 + (0x43 - 0x21)] = 0xFFE4;
        // The reverse map is filled after the two overrides, so the full-width forms can be
        // encoded. When two cells hold the same character, emplace keeps the lower index.
        for (int i = 0; i < 94 * 94; ++i)
            if (p.toUnicode[i])
                p.fromUnicode.emplace(p.toUnicode[i], i);
        // 932's IBM extensions (leads FA-FC) that neither the two-byte plane nor
        // JIS X 0212 holds take the cells from row 83 cell 83 on, in 932 order.
        Converter sjis = openConverter("windows-932");
        // Row 83 cell 83 is index 82 * 94 + 82 = 7790. The end is 7896, just past row 84, which
        // leaves 106 cells and stays clear of the user-defined rows.
        int next = (0x73 - 0x21) * 94 + (0x73 - 0x21);
        const int end = (0x74 - 0x21) * 94 + 94;
        // The scan order decides which cell each character gets. Changing the order or the tests
        // below would renumber the cells and so change the encoding.
        for (int s1 = 0xFA; s1 <= 0xFC && sjis; ++s1) {
            for (int s2 = 0x40; s2 <= 0xFC && next < end; ++s2) {
                if (s2 == 0x7F)
                    continue;
                const char in[] = {static_cast<char>(s1), static_cast<char>(s2)};
                UChar u[4];
                UErrorCode e = U_ZERO_ERROR;
                ucnv_reset(sjis.get());
                ucnv_setToUCallBack(sjis.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                                    &e);
                int32_t n = ucnv_toUChars(sjis.get(), u, 4, in, 2, &e);
                char32_t cp = U_SUCCESS(e) ? codePointOf(u, n) : 0;
                if (!cp)
                    continue;
                // Characters of JIS X 0208 proper keep their two-byte code only, and
                // those of JIS X 0212 their code there; the duplicates of NEC row 13
                // (Roman numerals, "No.", ...) take a cell in any case.
                char back[4];
                // Converting the character back shows which of its 932 codes the converter
                // prefers. The lead byte of that code tells whether the two-byte plane already
                // covers it.
                e = U_ZERO_ERROR;
                ucnv_reset(sjis.get());
                int32_t m = ucnv_fromUChars(sjis.get(), back, sizeof back, u, n, &e);
                unsigned char lead =
                    U_SUCCESS(e) && m == 2 ? static_cast<unsigned char>(back[0]) : 0;
                // A lead below 0xED other than 0x87 means an ordinary two-byte code, so no cell is
                // spent. Leads from 0xED up are the extension areas and go on to the next test.
                if (lead && lead != 0x87 && lead < 0xED)
                    continue;
                if (lead != 0x87 && p.fromUnicode.count(cp))
                    continue;
                p.toUnicode[next] = cp;
                // For a character already in the plane this leaves the older index in place. The
                // NEC row 13 duplicates matter for decoding only, since encodeEuc finds their
                // two-byte code first.
                p.fromUnicode.emplace(cp, next);
                ++next;
            }
        }
        return p;
    }();
    return plane;
}

// EUC-JP three-byte code (two bytes after 0x8F) -> code point; 0 when none.
char32_t decode0212(unsigned char b1, unsigned char b2) {
    if (b1 < 0xA1 || b1 > 0xFE || b2 < 0xA1 || b2 > 0xFE)
        return 0;
    int j1 = b1 - 0x80, j2 = b2 - 0x80;
    // The user-defined rows are computed and not stored in the table. Bytes 0xF5 0xA1 give U+E3AC,
    // and 0xFE 0xFE gives U+E3AC + 939 = U+E757.
    if (j1 >= kPuaRow)
        return kPuaSecondHalf + static_cast<char32_t>((j1 - kPuaRow) * 94 + (j2 - 0x21));
    return plane0212().toUnicode[(j1 - 0x21) * 94 + (j2 - 0x21)];
}

// Code point -> the two bytes after 0x8F; false when the plane lacks it.
bool encode0212(char32_t cp, unsigned char out[2]) {
    int index;
    // The reverse of the arithmetic in decode0212: ten rows of 94 cells, checked before the map
    // because the map does not hold them.
    if (cp >= kPuaSecondHalf && cp < kPuaSecondHalf + 10 * 94) {
        index = (kPuaRow - 0x21) * 94 + static_cast<int>(cp - kPuaSecondHalf);
    } else {
        const auto& map = plane0212().fromUnicode;
        auto it = map.find(cp);
        if (it == map.end())
            return false;
        index = it->second;
    }
    // The index splits into row and cell. 7790 gives 82 and 82, so both bytes are 0xF3.
    out[0] = static_cast<unsigned char>(0xA1 + index / 94);
    out[1] = static_cast<unsigned char>(0xA1 + index % 94);
    return true;
}

// ================================================================ 4. EUC-JP decoding and encoding

// Decodes EUC-JP bytes to UTF-16. False at an invalid or unmapped sequence
// when `strict`; otherwise U+FFFD takes its place.
bool eucToUtf16(const unsigned char* s, std::size_t n, bool strict, std::u16string& out) {
    // Two-byte codes are read through the 932 table. Without that table the answer is false even
    // when strict is off.
    Converter sjis = openConverter("windows-932");
    if (!sjis)
        return false;
    auto decode = [&](UConverter* c, const char* bytes, int len) -> bool {
        UErrorCode e = U_ZERO_ERROR;
        // A converter stopped by an error keeps its state, so it is reset before each character to
        // keep a bad pair from affecting the next one.
        ucnv_reset(c);
        ucnv_setToUCallBack(c, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
        UChar buf[4];
        int32_t got = ucnv_toUChars(c, buf, 4, bytes, len, &e);
        if (U_FAILURE(e) || got <= 0)
            return false;
        out.append(reinterpret_cast<const char16_t*>(buf), static_cast<std::size_t>(got));
        return true;
    };
    std::size_t i = 0;
    while (i < n) {
        unsigned char b = s[i];
        bool ok = false;
        // A malformed sequence consumes only its first byte, and the next one is read afresh: 0xA4
        // 0x41 gives U+FFFD and then A. A well-formed but unmapped code raises this to its full
        // length, so it yields a single U+FFFD.
        std::size_t used = 1;
        if (b < 0x80) {
            out.push_back(static_cast<char16_t>(b));
            ok = true;
        } else if (b == 0x8E) {
            // Half-width katakana keep their order, so an offset is enough: 0x8E 0xB1 gives
            // U+FF71.
            if (i + 1 < n && s[i + 1] >= 0xA1 && s[i + 1] <= 0xDF) {
                out.push_back(static_cast<char16_t>(0xFF61 + (s[i + 1] - 0xA1)));
                ok = true;
                used = 2;
            }
        } else if (b == 0x8F) {
            if (i + 2 < n && s[i + 1] >= 0xA1 && s[i + 2] >= 0xA1 && s[i + 1] != 0xFF &&
                s[i + 2] != 0xFF) {
                used = 3;
                if (char32_t cp = decode0212(s[i + 1], s[i + 2])) {
                    // Code points above U+FFFF have to be written as a surrogate pair.
                    if (cp > 0xFFFF) {
                        out.push_back(static_cast<char16_t>(U16_LEAD(cp)));
                        out.push_back(static_cast<char16_t>(U16_TRAIL(cp)));
                    } else {
                        out.push_back(static_cast<char16_t>(cp));
                    }
                    ok = true;
                }
            }
        } else if (b >= 0xA1 && b <= 0xFE) {
            if (i + 1 < n && s[i + 1] >= 0xA1 && s[i + 1] <= 0xFE) {
                unsigned char sj[2];
                // 0xA4 0xA2 becomes JIS 0x24 0x22, then Shift_JIS 0x82 0xA0, which the converter
                // reads as U+3042.
                jisToSjis(b - 0x80, s[i + 1] - 0x80, sj);
                used = 2;
                ok = decode(sjis.get(), reinterpret_cast<const char*>(sj), 2);
            }
        }
        // No branch appends anything before it has succeeded, so the replacement never follows
        // half a character. In strict mode the caller must discard what out already holds.
        if (!ok) {
            if (strict)
                return false;
            out.push_back(u'\uFFFD');
        }
        i += used;
    }
    return true;
}

// Encodes one code point as EUC-JP; false when it has no EUC-JP form.
bool encodeEuc(UConverter* sjis, const char16_t* cp, int len, std::string& out) {
    // ASCII is copied directly, which also keeps it clear of the control codes that ICU's 932
    // table permutes (see cp932Unit).
    if (len == 1 && cp[0] < 0x80) {
        out += static_cast<char>(cp[0]);
        return true;
    }
    // 932 has these as single bytes, which the two-byte test below would reject, so they get their
    // 0x8E prefix here.
    if (len == 1 && cp[0] >= 0xFF61 && cp[0] <= 0xFF9F) {
        out += static_cast<char>(0x8E);
        out += static_cast<char>(0xA1 + (cp[0] - 0xFF61));
        return true;
    }
    char buf[8];
    UErrorCode e = U_ZERO_ERROR;
    ucnv_reset(sjis);
    ucnv_setFromUCallBack(sjis, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
    int32_t got =
        ucnv_fromUChars(sjis, buf, sizeof buf, reinterpret_cast<const UChar*>(cp), len, &e);
    int j1, j2;
    // Leads 0xED and 0xEE are kept out because sjisToJis would place them in rows 89-92, which
    // eucToUtf16 reads as user-defined characters. They go on to the three-byte plane, as do leads
    // that have no JIS row.
    if (U_SUCCESS(e) && got == 2 &&
        !(static_cast<unsigned char>(buf[0]) >= 0xED &&
          static_cast<unsigned char>(buf[0]) <= 0xEE) &&
        sjisToJis(static_cast<unsigned char>(buf[0]), static_cast<unsigned char>(buf[1]), j1, j2)) {
        out += static_cast<char>(j1 + 0x80);
        out += static_cast<char>(j2 + 0x80);
        return true;
    }
    unsigned char three[2];
    if (!encode0212(codePointOf(reinterpret_cast<const UChar*>(cp), len), three))
        return false;
    out += static_cast<char>(0x8F);
    out += static_cast<char>(three[0]);
    out += static_cast<char>(three[1]);
    return true;
}

// ================================================================ 5. substitution tracking

// ICU's substitute for bytes that cannot be read (U+001A for one byte when
// the table has a one-byte substitute, else U+FFFD), handed over so that the
// 932 fix-up keeps it.
void cp932ToUSubstitute(const void*, UConverterToUnicodeArgs* args, const char*, int32_t length,
                        UConverterCallbackReason reason, UErrorCode* err) {
    // Higher reasons are notices such as reset and close, not unreadable text, and must write
    // nothing.
    if (reason > UCNV_IRREGULAR)
        return;
    *err = U_ZERO_ERROR;
    // MultiByteToWideChar runs cp932Unit over the whole result afterwards. The substitute is
    // therefore given in ICU's numbering: 0x1A is written as 0x1C and ends up as 0x1A again.
    const UChar unit = length == 1 ? cp932IcuUnit(0x1A) : 0xFFFD;
    ucnv_cbToUWriteUChars(args, &unit, 1, 0, err);
}

// Carries the fact that a substitution took place from the ICU callback back to
// WideCharToMultiByte.
struct SubstContext {
    bool used = false;
};

void recordingSubstitute(const void* context, UConverterFromUnicodeArgs* args, const UChar* units,
                         int32_t length, UChar32 codePoint, UConverterCallbackReason reason,
                         UErrorCode* err) {
    // The context is touched only for real conversion failures. ICU also calls back when the
    // converter is closed, and in WideCharToMultiByte the context is already gone by then.
    if (reason <= UCNV_IRREGULAR)
        static_cast<SubstContext*>(const_cast<void*>(context))->used = true;
    // ICU's own callback writes the substitute. The null context makes it do so for illegal input
    // as well as for unassigned characters.
    UCNV_FROM_U_CALLBACK_SUBSTITUTE(nullptr, args, units, length, codePoint, reason, err);
}

}  // namespace

// ================================================================ 6. code page names, UTF-16

char16_t cp932Unit(char16_t u) {
    // ICU's 932 table permutes the control codes 0x1A, 0x1C and 0x7F. This undoes it after
    // decoding: byte 0x1A arrives as U+001C and leaves as U+001A. All other units pass unchanged.
    return u == 0x1C ? 0x1A : u == 0x7F ? 0x1C : u == 0x1A ? 0x7F : u;
}
// The same correction after encoding: U+001A comes out of ICU as 0x7F and is turned back into
// 0x1A.
unsigned char cp932Byte(unsigned char b) {
    return b == 0x7F ? 0x1A : b == 0x1A ? 0x1C : b == 0x1C ? 0x7F : b;
}
// The inverse of cp932Unit, for a unit that will still pass through it.
char16_t cp932IcuUnit(char16_t u) {
    return u == 0x1A ? 0x1C : u == 0x1C ? 0x7F : u == 0x7F ? 0x1A : u;
}
// The inverse of cp932Byte, for a byte that will still pass through it, such as the substitute
// character.
unsigned char cp932IcuByte(unsigned char b) {
    return b == 0x1A ? 0x7F : b == 0x1C ? 0x1A : b == 0x7F ? 0x1C : b;
}

// An unknown page gives an empty string, not null, so callers test the first character. Names
// built with a number share one buffer per thread and last until that thread's next call.
const char* icuNameOfCodePage(UINT codePage) {
    static thread_local char name[32];
    UINT cp = resolve(codePage);
    switch (cp) {
        case CP_UTF8:
            return "UTF-8";
        case 932:
        case 936:
        case 949:
        case 950:
        case 874:
        case 1250:
        case 1251:
        case 1252:
        case 1253:
        case 1254:
        case 1255:
        case 1256:
        case 1257:
        case 1258:
            std::snprintf(name, sizeof name, "windows-%u", cp);
            return name;
        case 28591:
        case 28592:
        case 28593:
        case 28594:
        case 28595:
        case 28596:
        case 28597:
        case 28598:
        case 28599:
            // The ISO pages are numbered from 28591 for part 1, so subtracting 28590 leaves the
            // part number.
            std::snprintf(name, sizeof name, "ISO-8859-%u", cp - 28590);
            return name;
        case 28605:
            return "ISO-8859-15";
        case 20127:
            return "US-ASCII";
        // This name serves to mark the page as known. Both conversion calls branch to the code in
        // division 4 before they would open a converter by it.
        case kEucJp:
            return "EUC-JP";
        default:
            return "";
    }
}

bool setNativeCodePage(UINT codePage) {
    // An alias stored as the native page would make resolve answer with an alias, which has no
    // converter name.
    if (codePage == CP_ACP || codePage == CP_OEMCP || codePage == CP_THREAD_ACP)
        return false;
    UINT cp = codePage == 51932 ? kEucJp : codePage;
    if (!*icuNameOfCodePage(cp))
        return false;
    gNativeCodePage.store(cp);
    return true;
}

std::u16string toUtf16(std::string_view utf8, bool* ok) {
    // UTF-16 never needs more units than UTF-8 has bytes: sequences of one to three bytes give one
    // unit, and four bytes give two.
    std::u16string out(utf8.size(), u'\0');
    int32_t len = 0;
    int32_t subs = 0;
    UErrorCode e = U_ZERO_ERROR;
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                         &len, utf8.data(), static_cast<int32_t>(utf8.size()), 0xFFFD, &subs, &e);
    if (U_FAILURE(e))
        len = 0;
    out.resize(static_cast<std::size_t>(len));
    // Malformed input still returns text with U+FFFD in it; the flag is the only sign that
    // something was replaced.
    if (ok)
        *ok = U_SUCCESS(e) && subs == 0;
    return out;
}

std::string toUtf8(std::u16string_view utf16, bool* ok) {
    // Three bytes per unit is the upper bound. A surrogate pair needs four bytes for its two
    // units, and a lone surrogate becomes U+FFFD, which takes three.
    std::string out(utf16.size() * 3, '\0');
    int32_t len = 0;
    int32_t subs = 0;
    UErrorCode e = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &len,
                       reinterpret_cast<const UChar*>(utf16.data()),
                       static_cast<int32_t>(utf16.size()), 0xFFFD, &subs, &e);
    if (U_FAILURE(e))
        len = 0;
    out.resize(static_cast<std::size_t>(len));
    if (ok)
        *ok = U_SUCCESS(e) && subs == 0;
    return out;
}

}  // namespace winshim

// ================================================================ 7. Windows calls

using winshim::detail::fail;

// The text is converted completely into a local string before its size is compared with the
// buffer. On failure dst is therefore untouched, and a size query does the same work as a real
// call.
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR src, int cbMultiByte, LPWSTR dst,
                        int cchWideChar) {
    constexpr DWORD kKnown =
        MB_PRECOMPOSED | MB_COMPOSITE | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS;
    if (!src || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
        (cchWideChar > 0 && !dst) ||
        (dst && static_cast<const void*>(dst) == static_cast<const void*>(src)))
        return fail(ERROR_INVALID_PARAMETER, 0);
    if ((dwFlags & ~kKnown) || ((dwFlags & MB_PRECOMPOSED) && (dwFlags & MB_COMPOSITE)))
        return fail(ERROR_INVALID_FLAGS, 0);
    UINT cp = winshim::resolve(CodePage);
    const char* name = winshim::icuNameOfCodePage(cp);
    if (!*name)
        return fail(ERROR_INVALID_PARAMETER, 0);
    // With -1 the terminating NUL is converted and counted too. With an explicit length nothing is
    // added, so the result ends in NUL only if the input did.
    std::size_t n =
        cbMultiByte == -1 ? std::strlen(src) + 1 : static_cast<std::size_t>(cbMultiByte);
    bool strict = (dwFlags & MB_ERR_INVALID_CHARS) != 0;
    std::u16string out;
    if (cp == winshim::kEucJp) {
        if (!winshim::eucToUtf16(reinterpret_cast<const unsigned char*>(src), n, strict, out))
            return fail(ERROR_NO_UNICODE_TRANSLATION, 0);
    } else {
        auto conv = winshim::openConverter(name);
        if (!conv)
            return fail(ERROR_INVALID_PARAMETER, 0);
        UErrorCode e = U_ZERO_ERROR;
        // Strict conversion stops at the first bad sequence. Otherwise 932 needs its own
        // substitute callback because of the later fix-up, and the other pages keep ICU's default.
        if (strict)
            ucnv_setToUCallBack(conv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
        else if (cp == 932)
            ucnv_setToUCallBack(conv.get(), winshim::cp932ToUSubstitute, nullptr, nullptr, nullptr,
                                &e);
        out.resize(n * 2 + 2);
        // ICU calls do nothing when handed a failed status, so it is cleared before the
        // conversion.
        e = U_ZERO_ERROR;
        int32_t got =
            ucnv_toUChars(conv.get(), reinterpret_cast<UChar*>(out.data()),
                          static_cast<int32_t>(out.size()), src, static_cast<int32_t>(n), &e);
        if (U_FAILURE(e)) {
            return fail(e == U_ILLEGAL_ARGUMENT_ERROR ? ERROR_INVALID_PARAMETER
                                                      : ERROR_NO_UNICODE_TRANSLATION,
                        0);
        }
        out.resize(static_cast<std::size_t>(got));
        // Applied to every unit, including those written by cp932ToUSubstitute, which allows for
        // it.
        if (cp == 932)
            for (char16_t& u : out)
                u = winshim::cp932Unit(u);
    }
    if (out.size() > 0x7FFFFFFFu)
        return fail(ERROR_INVALID_PARAMETER, 0);
    int need = static_cast<int>(out.size());
    // A zero capacity asks for the size: the number of units is returned and nothing is written.
    if (cchWideChar == 0)
        return need;
    if (need > cchWideChar)
        return fail(ERROR_INSUFFICIENT_BUFFER, 0);
    std::memcpy(dst, out.data(), out.size() * sizeof(char16_t));
    return need;
}

int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR src, int cchWideChar, LPSTR dst,
                        int cbMultiByte, LPCSTR lpDefaultChar, BOOL* lpUsedDefaultChar) {
    constexpr DWORD kKnown = WC_COMPOSITECHECK | WC_DISCARDNS | WC_SEPCHARS | WC_DEFAULTCHAR |
                             WC_ERR_INVALID_CHARS | WC_NO_BEST_FIT_CHARS;
    if (!src || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
        (cbMultiByte > 0 && !dst) ||
        (dst && static_cast<const void*>(dst) == static_cast<const void*>(src)))
        return fail(ERROR_INVALID_PARAMETER, 0);
    if (dwFlags & ~kKnown)
        return fail(ERROR_INVALID_FLAGS, 0);
    UINT cp = winshim::resolve(CodePage);
    const char* name = winshim::icuNameOfCodePage(cp);
    if (!*name)
        return fail(ERROR_INVALID_PARAMETER, 0);
    // UTF-8 can represent every character, so the default-character arguments are refused, as on
    // Windows.
    if (cp == CP_UTF8 && (lpDefaultChar || lpUsedDefaultChar))
        return fail(ERROR_INVALID_PARAMETER, 0);
    std::size_t n = 0;
    if (cchWideChar == -1) {
        while (src[n])
            ++n;
        ++n;
    } else {
        n = static_cast<std::size_t>(cchWideChar);
    }
    std::u16string_view in(src, n);
    std::string out;
    bool usedDefault = false;
    // Only the first byte of the caller's default is used; null or an empty string gives a
    // question mark.
    std::string defaultChar = lpDefaultChar && *lpDefaultChar ? std::string(lpDefaultChar, 1) : "?";
    if (cp == CP_UTF8) {
        bool ok = true;
        // Only unpaired surrogates can fail here. Without WC_ERR_INVALID_CHARS they are written as
        // U+FFFD.
        out = winshim::toUtf8(in, &ok);
        if (!ok && (dwFlags & WC_ERR_INVALID_CHARS))
            return fail(ERROR_NO_UNICODE_TRANSLATION, 0);
    } else if (cp == winshim::kEucJp) {
        auto sjis = winshim::openConverter("windows-932");
        if (!sjis)
            return fail(ERROR_INVALID_PARAMETER, 0);
        for (std::size_t i = 0; i < n;) {
            // A complete surrogate pair is taken as one character, so one that cannot be encoded
            // yields one default character and not two.
            int len =
                (i + 1 < n && (in[i] & 0xFC00) == 0xD800 && (in[i + 1] & 0xFC00) == 0xDC00) ? 2 : 1;
            if (!winshim::encodeEuc(sjis.get(), in.data() + i, len, out)) {
                if (dwFlags & WC_ERR_INVALID_CHARS)
                    return fail(ERROR_NO_UNICODE_TRANSLATION, 0);
                out += defaultChar;
                usedDefault = true;
            }
            i += static_cast<std::size_t>(len);
        }
    } else {
        auto conv = winshim::openConverter(name);
        if (!conv)
            return fail(ERROR_INVALID_PARAMETER, 0);
        UErrorCode e = U_ZERO_ERROR;
        winshim::SubstContext ctx;
        // For 932 the substitute is converted to ICU's numbering first, because cp932Byte runs
        // over the whole output later. A default of 0x7F goes in as 0x1C and comes out as 0x7F.
        const char sub = cp == 932 ? static_cast<char>(winshim::cp932IcuByte(
                                         static_cast<unsigned char>(defaultChar[0])))
                                   : defaultChar[0];
        ucnv_setSubstChars(conv.get(), &sub, 1, &e);
        e = U_ZERO_ERROR;
        // ICU's fallback mappings play the part of Windows' best fit, and the flag turns them off.
        ucnv_setFallback(conv.get(), (dwFlags & WC_NO_BEST_FIT_CHARS) == 0);
        if (dwFlags & WC_ERR_INVALID_CHARS) {
            ucnv_setFromUCallBack(conv.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                                  &e);
        } else {
            ucnv_setFromUCallBack(conv.get(), winshim::recordingSubstitute, &ctx, nullptr, nullptr,
                                  &e);
        }
        out.resize(n * 4 + 4);
        e = U_ZERO_ERROR;
        int32_t got =
            ucnv_fromUChars(conv.get(), out.data(), static_cast<int32_t>(out.size()),
                            reinterpret_cast<const UChar*>(in.data()), static_cast<int32_t>(n), &e);
        if (U_FAILURE(e))
            return fail(ERROR_NO_UNICODE_TRANSLATION, 0);
        out.resize(static_cast<std::size_t>(got));
        // Going byte by byte cannot damage double-byte characters: 932 trail bytes start at 0x40
        // and leave out 0x7F, so none is one of the three permuted codes.
        if (cp == 932)
            for (char& b : out)
                b = static_cast<char>(winshim::cp932Byte(static_cast<unsigned char>(b)));
        usedDefault = ctx.used;
    }
    // Set before the size checks, so a size query or a buffer that is too small reports it as
    // well.
    if (lpUsedDefaultChar)
        *lpUsedDefaultChar = usedDefault ? TRUE : FALSE;
    if (out.size() > 0x7FFFFFFFu)
        return fail(ERROR_INVALID_PARAMETER, 0);
    int need = static_cast<int>(out.size());
    if (cbMultiByte == 0)
        return need;
    if (need > cbMultiByte)
        return fail(ERROR_INSUFFICIENT_BUFFER, 0);
    std::memcpy(dst, out.data(), out.size());
    return need;
}

// Tells only whether the byte can begin a longer character, going by its value. UTF-8 and the
// single-byte pages answer FALSE for every byte.
BOOL IsDBCSLeadByteEx(UINT CodePage, BYTE b) {
    UINT cp = winshim::resolve(CodePage);
    switch (cp) {
        case 932:
            return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
        case 936:
        case 949:
        case 950:
            return b >= 0x81 && b <= 0xFE;
        case winshim::kEucJp:
            // 0x8E introduces half-width katakana and 0x8F a three-byte code, so for 0x8F two more
            // bytes follow, not one.
            return b == 0x8E || b == 0x8F || (b >= 0xA1 && b <= 0xFE);
        default:
            // FALSE is also a normal answer, so an unknown page is told apart by its error code.
            if (!*winshim::icuNameOfCodePage(cp))
                return fail(ERROR_INVALID_PARAMETER, FALSE);
            return FALSE;
    }
}

BOOL IsDBCSLeadByte(BYTE b) { return IsDBCSLeadByteEx(CP_ACP, b); }
// Answers the folded number: after setNativeCodePage(51932) this is 20932. GetOEMCP gives the same
// value, as there is one native page for both.
UINT GetACP() { return winshim::resolve(CP_ACP); }
UINT GetOEMCP() { return winshim::resolve(CP_OEMCP); }
