// Wide lines and characters on file handles and the console, through the
// core's narrow encoding, and the number tests of wide texts.

#include "coretools/wideio.h"

#include "coretools/pfa.h"
#include "coretools/report.h"
#include "coretools/text.h"
#include "msgload_internal.h"

#include "btk/format.h"
#include "btk/text.h"
#include "winshim/sysinfo.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The shared narrow line buffer (three more bytes complete a character cut
// at its end).
std::vector<char>& narrowBuffer() {
    static auto* buffer = new std::vector<char>();
    return *buffer;
}

// Bytes missing from an incomplete UTF-8 character at the end of text[0, n).
int missingTail(const char* text, int n) {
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
        if (status != 0 && status != 5) {
            char name[1100] = {};
            pfa_get_full_name(file, name);
            dbg_err_crash("pfa_fgetws", "error %d reading %s", status, name);
            return nullptr;
        }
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
        std::vector<wchar16> wide(n + 1);
        if (!wcs_from_utf8(wide.data(), narrow.data()))
            return nullptr;
        int units = wcs_len(wide.data());
        if (units > remaining - 1) {
            // Only a surrogate pair can overflow the last unit of room: it
            // becomes the replacement character.
            units = remaining - 1;
            wide[units - 1] = 0xFFFD;
        }
        std::memcpy(buf + stored, wide.data(), units * sizeof(wchar16));
        stored += units;
        buf[stored] = 0;
        remaining -= units;
    } while (stored > 0 && buf[stored - 1] != u'\n' && remaining > 1 && status != 5);
    return buf;
}

wchar16 pfa_fputwc(wchar16 unit, pfa* file) {
    char bytes[8];
    const int n = btk_wctomb(bytes, unit);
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

wchar16* console_read_hidden_line(wchar16* buf, int capacity) {
    if (!buf || capacity < 1)
        return nullptr;
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (in == INVALID_HANDLE_VALUE || !in || !GetConsoleMode(in, &mode) ||
        !SetConsoleMode(in, mode & ~ENABLE_ECHO_INPUT))
        return nullptr;
    wchar16* got = btk_fgetws(buf, capacity, btk_get_stdin());
    SetConsoleMode(in, mode);
    return got ? buf : nullptr;
}

int wcs_is_integer(const wchar16* s) {
    if (!s)
        return 0;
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
        for (int kept = 0; isWideDigit(*s); ++s)
            if (kept++ < 3)
                exponent = exponent * 10 + (*s - u'0');
    }
    while (isWideSpace(*s))
        ++s;
    if (*s)
        return 0;
    return exponent > 38 ? 0 : 1;
}

int wc_equals_char(wchar16 unit, int ch) {
    char bytes[8];
    return btk_wctomb(bytes, unit) == 1 && static_cast<unsigned char>(bytes[0]) == ch ? 1 : 0;
}

int is_korean_full_width_space(int unit, int lang) { return lang == 8 && unit == 0xA1A1 ? 1 : 0; }
