// Wide lines and characters on file handles and the console, through the
// core's narrow encoding, and the number tests of wide texts.
//
// Divisions, in order:
//   1. Lines and characters on file handles
//   2. The console and number tests
//   3. Unicode characters through byte sources and sinks
//   4. JIS and wide characters

#include "coretools/wideio.h"

#include "coretools/lang.h"
#include "coretools/pfa.h"
#include "coretools/report.h"
#include "coretools/spg.h"
#include "coretools/text.h"
#include "msgload_internal.h"

#include "btk/format.h"
#include "btk/text.h"
#include "winshim/codepage.h"
#include "winshim/sysinfo.h"

#include <cstdlib>
#include <cstring>
#include <vector>

// ===========================================================================
// 1. Lines and characters on file handles
// ===========================================================================

namespace {

// The shared narrow line buffer (three more bytes complete a character cut
// at its end).
std::vector<char>& narrowBuffer() {
    // Allocated once and not freed, so it stays usable while static objects are destroyed at exit.
    // Calls of pfa_fgetws share it, so two must not run at once.
    static auto* buffer = new std::vector<char>();
    return *buffer;
}

// Bytes missing from an incomplete UTF-8 character at the end of text[0, n).
int missingTail(const char* text, int n) {
    // Steps back over at most three continuation bytes to the lead byte, whose value tells the
    // full length. For a text ending in E2 82, back is 1 and the length 3, so one byte is missing.
    int back = 0;
    while (back < 3 && back < n && (static_cast<unsigned char>(text[n - 1 - back]) & 0xC0) == 0x80)
        ++back;
    if (back == n)
        return 0;
    const auto lead = static_cast<unsigned char>(text[n - 1 - back]);
    const int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return length > back + 1 ? length - back - 1 : 0;
}

bool isWideSpace(wchar16 c) { return btk_iswspace(c) != 0; }
bool isWideDigit(wchar16 c) { return btk_iswdigit(c) != 0; }

}  // namespace

// size counts units with the terminator. Bytes are read up to that number, completed to whole
// characters and converted. Several bytes can make one unit, so the loop goes on while there is
// room and no newline.
wchar16* pfa_fgetws(wchar16* buf, int size, pfa* file) {
    if (!buf || size < 1)
        return nullptr;
    buf[0] = 0;
    auto& narrow = narrowBuffer();
    if (static_cast<int>(narrow.size()) < size + 4)
        narrow.resize(size + 4);
    int stored = 0;
    int remaining = size;
    int status = 0;
    do {
        int n = 0;
        status = pfa_fgets(file, remaining, &n, narrow.data());
        if (status == PFA_E_NOT_VALID) {
            // The next character is longer than the bytes left: the line
            // read gave it back, so it is read here whole, as a cut one is.
            const int c = pfa_fgetc(file);
            // 5 marks the end of the input: it passes the check below without a report and ends
            // the loop once the bytes in hand are converted.
            status = c < 0 ? 5 : 0;
            n = c < 0 ? 0 : 1;
            if (n)
                narrow[0] = static_cast<char>(c);
        }
        if (status != 0 && status != 5) {
            char name[1100] = {};
            pfa_get_full_name(file, name);
            dbg_err_crash("pfa_fgetws", "error %d reading %s", status, name);
            return nullptr;
        }
        // With no more bytes, what earlier rounds stored is still returned as a line; null tells
        // the caller that nothing was read at all.
        if (n <= 0)
            return stored ? buf : nullptr;
        // A character cut by the byte limit is read whole.
        for (int k = missingTail(narrow.data(), n); k > 0; --k) {
            const int c = pfa_fgetc(file);
            if (c < 0)
                break;
            narrow[n++] = static_cast<char>(c);
        }
        narrow[n] = 0;
        // The conversion yields at most one unit per byte, so n + 1 units are enough.
        std::vector<wchar16> wide(n + 1);
        if (!wcs_from_utf8(wide.data(), narrow.data()))
            return nullptr;
        int units = wcs_len(wide.data());
        if (units > remaining - 1) {
            // Only a surrogate pair can overflow the last unit of room: it
            // becomes the replacement character.
            units = remaining - 1;
            // With remaining at 2, a four-byte character gives two units for one free place: units
            // becomes 1 and wide[0] is replaced, so half a pair is not stored.
            wide[units - 1] = 0xFFFD;
        }
        std::memcpy(buf + stored, wide.data(), units * sizeof(wchar16));
        stored += units;
        buf[stored] = 0;
        // One place stays reserved for the terminator, hence the loop's test for more than 1.
        remaining -= units;
    } while (stored > 0 && buf[stored - 1] != u'\n' && remaining > 1 && status != 5);
    return buf;
}

wchar16 pfa_fputwc(wchar16 unit, pfa* file) {
    char bytes[8];
    const int n = btk_wctomb(bytes, unit);
    // A unit that does not convert is written as a space, so it still takes a place in the output.
    if (n > 0)
        pfa_write_file(file, static_cast<unsigned>(n), bytes);
    else
        pfa_write_file(file, 1, " ");
    return unit;
}

int pfa_fputws(const wchar16* s, pfa* file) {
    if (!s)
        return 0;
    if (!btkUnicodeIsEnabled()) {
        for (; *s; ++s)
            pfa_fputwc(*s, file);
        return 0;
    }
    int length = wcs_len(s);
    while (length > 0) {
        int piece = length < 80 ? length : 80;
        // A surrogate pair stays in one piece.
        if (piece == 80 && piece < length && s[piece - 1] >= 0xD800 && s[piece - 1] < 0xDC00)
            --piece;
        // A unit needs at most 3 bytes in UTF-8, as a pair takes 4 for its two, so a piece of 80
        // uses no more than 240 bytes.
        char buffer[648];
        int written = 0;
        const int status = btkStrUtf16ToUtf8(buffer, 648, &written, s, piece);
        if (status != 0 || written == 0)
            dbg_err_crash("pfa_fputws", "conversion failed");
        else
            pfa_write_file(file, static_cast<unsigned>(written), buffer);
        s += piece;
        length -= piece;
    }
    return 0;
}

// ===========================================================================
// 2. The console and number tests
// ===========================================================================

wchar16* console_read_hidden_line(wchar16* buf, int capacity) {
    if (!buf || capacity < 1)
        return nullptr;
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    // GetConsoleMode fails when the input is a file or a pipe, so redirected input is refused
    // before anything is read.
    if (in == INVALID_HANDLE_VALUE || !in || !GetConsoleMode(in, &mode) ||
        !SetConsoleMode(in, mode & ~ENABLE_ECHO_INPUT))
        return nullptr;
    wchar16* got = btk_fgetws(buf, capacity, btk_get_stdin());
    // Restored before the result is looked at, so a failed read does not leave the echo off.
    SetConsoleMode(in, mode);
    return got ? buf : nullptr;
}

int wcs_is_integer(const wchar16* s) {
    if (!s)
        return 0;
    // Blanks may surround the number but not follow the sign: " -12 " passes, "- 12" and "" do
    // not. The value is not checked, so a text that passes may still be too large for an int.
    while (isWideSpace(*s))
        ++s;
    if (*s == u'-' || *s == u'+')
        ++s;
    if (!isWideDigit(*s))
        return 0;
    while (isWideDigit(*s))
        ++s;
    while (isWideSpace(*s))
        ++s;
    return *s ? 0 : 1;
}

int wcs_is_real(const wchar16* s) {
    if (!s)
        return 0;
    while (isWideSpace(*s))
        ++s;
    if (*s == u'-' || *s == u'+')
        ++s;
    if (!isWideDigit(*s) && *s != u'.')
        return 0;
    while (isWideDigit(*s))
        ++s;
    // A point needs a digit after it but none before it: ".5" passes, "5." does not.
    if (*s == u'.') {
        ++s;
        if (!isWideDigit(*s))
            return 0;
        while (isWideDigit(*s))
            ++s;
    }
    int exponent = -1;
    if (*s == u'e' || *s == u'E') {
        ++s;
        if (*s == u'-' || *s == u'+')
            ++s;
        if (!isWideDigit(*s))
            return 0;
        exponent = 0;
        // Three digits are enough to pass the limit of 38, and ignoring the rest keeps the sum
        // from overflowing: "1e1000" is judged as 100.
        for (int kept = 0; isWideDigit(*s); ++s)
            if (kept++ < 3)
                exponent = exponent * 10 + (*s - u'0');
    }
    while (isWideSpace(*s))
        ++s;
    if (*s)
        return 0;
    // The exponent's sign was skipped, so the limit applies to its size: 1e38 passes, 1e39 and
    // 1e-39 do not. Without an exponent the value is still -1 and passes.
    return exponent > 38 ? 0 : 1;
}

int wc_equals_char(wchar16 unit, int ch) {
    char bytes[8];
    // A match needs a unit that takes one narrow byte, which is compared as 0 to 255; a negative
    // ch cannot match.
    return btk_wctomb(bytes, unit) == 1 && static_cast<unsigned char>(bytes[0]) == ch ? 1 : 0;
}

int is_korean_full_width_space(int unit, int lang) {
    return lang == CT_LANG_KOREAN && unit == 0xA1A1 ? 1 : 0;
}

// ---- single characters in the narrow encoding

// ===========================================================================
// 3. Unicode characters through byte sources and sinks
// ===========================================================================

namespace {

// These adapters give streams and pfa handles one form, so the decoders and the encoder below are
// written once and get their handle back through context.
int streamByte(void* context) { return btk_fgetc(static_cast<FILE*>(context)); }
int pfaByte(void* context) { return pfa_fgetc(static_cast<pfa*>(context)); }
void streamPut(int byte, void* context) { std::putc(byte, static_cast<FILE*>(context)); }
void pfaPut(int byte, void* context) {
    const char c = static_cast<char>(byte);
    pfa_write_file(static_cast<pfa*>(context), 1, &c);
}

// One UTF-8 character whose first byte is `lead`: the unit, 0 when it does
// not convert, -1 when the source ends inside it.
int utf8Char(int lead, wc_byte_source_fn source, void* context) {
    char bytes[4] = {static_cast<char>(lead)};
    const int length = mb_char_length(lead);
    // The bound of 4 keeps the writes inside bytes whatever length the lead byte announces.
    for (int i = 1; i < length && i < 4; ++i) {
        const int b = source(context);
        if (b < 0)
            return -1;
        bytes[i] = static_cast<char>(b);
    }
    wchar16 unit = 0;
    const int n = btk_u8tou16(&unit, bytes, length);
    // A negative answer from the conversion also becomes -1, so callers see it like the end of the
    // source.
    return n == 0 ? 0 : n < 0 ? -1 : unit;
}

int convertBytes(const unsigned char* bytes, int n) {
    wchar16 unit = 0;
    const int got =
        MultiByteToWideChar(static_cast<UINT>(lang_code_page(CT_LANG_CURRENT)), MB_PRECOMPOSED,
                            reinterpret_cast<const char*>(bytes), n, &unit, 1);
    // There was room for one unit, so a character that needs two gives 0, like one that does not
    // convert.
    return got == 1 ? unit : 0;
}

bool inRange(int b, int low, int high) { return b >= low && b <= high; }

int legacyMultibyte(int lead, wc_byte_source_fn source, void* context) {
    char bytes[2] = {static_cast<char>(lead)};
    int n = 1;
    // The second byte is taken just when the code page calls the first a lead byte; reading it
    // otherwise would swallow the next character.
    if (IsDBCSLeadByteEx(static_cast<UINT>(lang_code_page(CT_LANG_CURRENT)),
                         static_cast<BYTE>(lead))) {
        const int b = source(context);
        if (b < 0)
            return -1;
        bytes[n++] = static_cast<char>(b);
    }
    wchar16 unit = 0;
    return btk_mbtowc(&unit, bytes, n) > 0 ? unit : -1;
}

}  // namespace

// Reads one character in the current narrow encoding. UTF-8 takes precedence; otherwise Japanese
// input is read as EUC and turned into Shift-JIS for the code page, while other languages go
// through their code page directly.
int fget_unicode_wc(wc_byte_source_fn source, void* context) {
    const int first = source(context);
    if (first < 0)
        return -1;
    if (btkUnicodeIsEnabled())
        return utf8Char(first, source, context);
    const UINT codePage = static_cast<UINT>(lang_code_page(CT_LANG_CURRENT));
    unsigned char bytes[2] = {static_cast<unsigned char>(first)};
    if (lang_get_current() == CT_LANG_JAPANESE) {
        if (inRange(first, 0xA1, 0xFE) || first == 0x8E) {
            const int second = source(context);
            if (second < 0)
                return -1;
            bytes[1] = static_cast<unsigned char>(second);
            // After 0x8E, a second byte from 0xA1 to 0xDF is a half-width katakana, which
            // Shift-JIS holds as that single byte, so the prefix is dropped.
            if (first == 0x8E)
                return inRange(second, 0xA1, 0xDF) ? convertBytes(bytes + 1, 1)
                                                   : convertBytes(bytes, 2);
            if (inRange(second, 0xA1, 0xFE)) {
                // Clearing the high bits turns EUC into JIS, which jis_to_sjis rewrites in place:
                // A4 A2 becomes 24 22 and then 82 A0, the Shift-JIS form of U+3042.
                bytes[0] &= 0x7F;
                bytes[1] &= 0x7F;
                jis_to_sjis(&bytes[0], &bytes[1]);
            }
            return convertBytes(bytes, 2);
        }
        return convertBytes(bytes, 1);
    }
    int n = 1;
    if (IsDBCSLeadByteEx(codePage, bytes[0])) {
        const int second = source(context);
        if (second < 0)
            return -1;
        bytes[n++] = static_cast<unsigned char>(second);
    }
    wchar16 unit = 0;
    if (MultiByteToWideChar(codePage, MB_PRECOMPOSED, reinterpret_cast<const char*>(bytes), n,
                            &unit, 1) != 1) {
        // A failed conversion is reported and gives -1 here, whereas the Japanese branch gets 0
        // from convertBytes.
        spg_printf("fget_unicode_wc:Error - %d\n", static_cast<int>(GetLastError()));
        return -1;
    }
    return unit;
}

int fget_unicode_wc_stream(FILE* stream) { return fget_unicode_wc(streamByte, stream); }
int fget_unicode_wc_pfa(pfa* file) { return fget_unicode_wc(pfaByte, file); }

// Writes what the code-page path of fget_unicode_wc reads. The unit is returned even when a space
// was written in its place.
wchar16 put_unicode_wc(wchar16 unit, wc_byte_sink_fn sink, void* context) {
    char out[4] = {};
    const int n = WideCharToMultiByte(static_cast<UINT>(lang_code_page(CT_LANG_CURRENT)), 0, &unit,
                                      1, out, 4, nullptr, nullptr);
    const bool japanese = lang_get_current() == CT_LANG_JAPANESE;
    auto b1 = static_cast<unsigned char>(out[0]);
    auto b2 = static_cast<unsigned char>(out[1]);
    if (n <= 0) {
        spg_printf("put_unicode_wc:Error - %d\n", static_cast<int>(GetLastError()));
        sink(' ', context);
    } else if (n == 1) {
        // A half-width katakana byte gets back the 0x8E prefix that the reader drops.
        if (japanese && inRange(b1, 0xA1, 0xDF))
            sink(0x8E, context);
        sink(b1, context);
    } else {
        if (japanese) {
            // Shift-JIS becomes JIS, and the high bits then make it EUC: 82 A0 turns into 24 22
            // and then A4 A2.
            sjis_to_jis(&b1, &b2);
            b1 |= 0x80;
            b2 |= 0x80;
        }
        sink(b1, context);
        sink(b2, context);
    }
    return unit;
}

wchar16 put_unicode_wc_stream(wchar16 unit, FILE* stream) {
    return put_unicode_wc(unit, streamPut, stream);
}
wchar16 fputwc_unicode(wchar16 unit, FILE* stream) { return put_unicode_wc_stream(unit, stream); }
wchar16 put_unicode_wc_pfa(wchar16 unit, pfa* file) { return put_unicode_wc(unit, pfaPut, file); }

int fgetwc_legacy(FILE* stream) {
    // Japanese goes through fget_unicode_wc, which reads UTF-8 when Unicode is on; the other
    // languages are read as legacy bytes whatever that setting is.
    if (lang_get_current() == CT_LANG_JAPANESE)
        return fget_unicode_wc_stream(stream);
    const int first = btk_fgetc(stream);
    if (first < 0)
        return -1;
    if (!lang_is_multibyte(lang_get_current()))
        return first;
    return legacyMultibyte(first, streamByte, stream);
}

int pfa_fgetwc_text(pfa* file) {
    // The order of the tests matters: Unicode overrides the language, and Japanese must be caught
    // before the general multibyte test, because its bytes are EUC and not those of the code page.
    if (btkUnicodeIsEnabled()) {
        const int first = pfa_fgetc(file);
        return first < 0 ? -1 : utf8Char(first, pfaByte, file);
    }
    const int lang = lang_get_current();
    if (lang == CT_LANG_JAPANESE)
        return fget_unicode_wc_pfa(file);
    const int first = pfa_fgetc(file);
    if (first < 0)
        return -1;
    if (lang == CT_LANG_ENGLISH || lang_is_western(lang))
        return first;
    if (lang_is_multibyte(lang))
        return legacyMultibyte(first, pfaByte, file);
    wchar16 unit = 0;
    const char byte = static_cast<char>(first);
    return btk_mbtowc(&unit, &byte, 1) > 0 ? unit : -1;
}

// ===========================================================================
// 4. JIS and wide characters
// ===========================================================================

int unicode_to_wchar(wchar16 unit) {
    const int lang = lang_get_current();
    if (lang == CT_LANG_JAPANESE) {
        char out[2] = {};
        const int n = WideCharToMultiByte(932, 0, &unit, 1, out, 2, nullptr, nullptr);
        auto b1 = static_cast<unsigned char>(out[0]);
        auto b2 = static_cast<unsigned char>(out[1]);
        if (n <= 0) {
            spg_printf("unicode_to_wchar:Error - %d\n", static_cast<int>(GetLastError()));
            return 0;
        }
        char euc[2];
        if (n == 1) {
            // Outside the half-width katakana range a single byte is its own code and needs no EUC
            // form.
            if (!inRange(b1, 0xA1, 0xDF))
                return b1;
            euc[0] = static_cast<char>(0x8E);
            euc[1] = static_cast<char>(b1);
        } else {
            sjis_to_jis(&b1, &b2);
            euc[0] = static_cast<char>(b1 | 0x80);
            euc[1] = static_cast<char>(b2 | 0x80);
        }
        wchar16 code = 0;
        kdx_mbtowc(&code, euc, 2);
        return code;
    }
    if (lang_is_multibyte(lang)) {
        wchar16 code = 0;
        unicode_to_euc_wc(&code, unit);
        return code;
    }
    if (lang == CT_LANG_HEBREW) {
        const wchar16 text[2] = {unit, 0};
        char narrowText[8] = {};
        wstostr_euc(narrowText, text);
        // Going through unsigned char keeps a byte of 0x80 or more positive in the int result.
        return static_cast<unsigned char>(narrowText[0]);
    }
    return unit;
}

int jis_hex_to_wchar(wchar16* out, const char* hex) {
    unsigned row = 0;
    unsigned cell = 0;
    if (lang_get_current() != CT_LANG_JAPANESE || !out || !hex ||
        std::sscanf(hex, "%2x%2x", &row, &cell) != 2)
        return 0;
    // Setting the high bits turns JIS numbers into EUC bytes: "2422" gives 0x24 and 0x22, then A4
    // and A2, joined below as 0xA4A2.
    if (row > 0)
        row += 128;
    if (cell > 0)
        cell += 128;
    wchar16 code = static_cast<wchar16>((row & 0xFF) << 8 | (cell & 0xFF));
    wc16towc32(&code);
    if (!btkUnicodeIsEnabled()) {
        *out = code;
        return 1;
    }
    wchar16 converted[2] = {};
    int written = 0;
    btkStrWideToUtf16(converted, 2, &written, &code, 1);
    *out = converted[0];
    return written;
}

int wchar_to_jis_hex(char* out, const wchar16* unit) {
    // Set first, so the early returns still leave four digits in out, which must hold at least
    // five bytes.
    std::strcpy(out, "0000");
    if (lang_get_current() != CT_LANG_JAPANESE || !unit)
        return 0;
    wchar16 wide[2] = {*unit, 0};
    if (btkUnicodeIsEnabled() && btkStrUtf16ToWide(wide, 2, nullptr, unit, 1) != 0)
        return 0;
    const int code = unicode_to_wchar(wide[0]);
    int row = code >> 8 & 0xFF;
    int cell = code & 0xFF;
    // A row above 128 carries the EUC high bit; taking 128 from both parts gives the JIS numbers,
    // so 0xA4A2 ends as "2422".
    if (row > 128) {
        row -= 128;
        cell -= 128;
    }
    // "%2x" would pad a value below 16 with a space, so such a value gets an explicit zero: 5
    // becomes "05". Values below 1, negative ones included, become "00".
    auto part = [](char* dst, int v) {
        if (v > 15)
            std::sprintf(dst, "%2x", v);
        else if (v >= 1)
            std::sprintf(dst, "0%1x", v);
        else
            std::strcpy(dst, "00");
    };
    char a[8];
    char b[8];
    part(a, row);
    part(b, cell);
    std::sprintf(out, "%s%s", a, b);
    return 1;
}
