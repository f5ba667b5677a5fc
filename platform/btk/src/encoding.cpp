/*
 * Looks up encodings by number and decodes EUC-JP through tables. The first call to eucJp asks the
 * Windows-services converter about each two-byte and three-byte code, then fills the reverse
 * direction; later calls share the same tables. decodeEucJp reads them one character at a time and
 * can ask for more input when a character is cut off. The two functions at the end turn an
 * encoding number into a name or a code page.
 */
#include "encoding.h"

#include "btk/text.h"
#include "winshim/codepage.h"

namespace btk::enc {
namespace {

const Info kTable[] = {
    {BTK_ENC_UTF8, "UTF-8", 65001},
    {BTK_ENC_UTF16LE, "UTF-16LE", 0},
    {BTK_ENC_UTF16BE, "UTF-16BE", 0},
    {BTK_ENC_UTF32LE, "UTF-32LE", 0},
    {BTK_ENC_UTF32BE, "UTF-32BE", 0},
    {BTK_ENC_EUC_JP, "", 20932},
    {BTK_ENC_SHIFT_JIS, "windows-932", 932},
    {BTK_ENC_EUC_KR, "EUC-KR", 0},
    {BTK_ENC_EUC_CN, "GB2312", 0},
    {BTK_ENC_EUC_TW, "ibm-964", 0},
    {BTK_ENC_CP949, "windows-949", 949},
    {BTK_ENC_CP936, "windows-936", 936},
    {BTK_ENC_CP950, "windows-950", 950},
    {BTK_ENC_CP1250, "windows-1250", 1250},
    {BTK_ENC_CP1251, "windows-1251", 1251},
    {BTK_ENC_CP1252, "windows-1252", 1252},
    {BTK_ENC_CP1253, "windows-1253", 1253},
    {BTK_ENC_CP1254, "windows-1254", 1254},
    {BTK_ENC_CP1255, "windows-1255", 1255},
    {BTK_ENC_CP1256, "windows-1256", 1256},
    {BTK_ENC_CP1257, "windows-1257", 1257},
    {BTK_ENC_CP1258, "windows-1258", 1258},
    {BTK_ENC_ISO8859_8, "ISO-8859-8", 28598},
    {BTK_ENC_CP874, "windows-874", 874},
    {BTK_ENC_ISO8859_1, "ISO-8859-1", 28591},
    {BTK_ENC_US_ASCII, "US-ASCII", 20127},
    {BTK_ENC_UNICODE, "UTF-16LE,version=1", 0},
};

// Needs n from 1 to 3, as the low 24 bits hold the bytes: 8E B1 becomes 0x02008EB1. The length
// keeps even the single byte 00, packed as 0x01000000, apart from the 0 of an unmapped entry.
std::uint32_t pack(const char* bytes, int n) {
    std::uint32_t v = static_cast<std::uint32_t>(n) << 24;
    for (int i = 0; i < n; ++i)
        v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * (n - 1 - i));
    return v;
}

// One code through the Windows-services converter: the code point, 0 when
// it does not decode to exactly one.
char32_t decodeOne(const char* bytes, int n) {
    char16_t u[4];
    int got = MultiByteToWideChar(20932, MB_ERR_INVALID_CHARS, bytes, n, u, 4);
    if (got == 1)
        return u[0] == 0xFFFD ? 0 : u[0];
    // Joins a surrogate pair: D842 DFB7 gives 0x10000 + (0x42 << 10) + 0x3B7 = 0x20BB7.
    if (got == 2 && u[0] >= 0xD800 && u[0] <= 0xDBFF && u[1] >= 0xDC00 && u[1] <= 0xDFFF)
        return 0x10000 + ((static_cast<char32_t>(u[0]) - 0xD800) << 10) + (u[1] - 0xDC00);
    return 0;
}

void addEncoding(EucJpTables& t, char32_t cp) {
    // A code point already entered is left alone. The bytes for a new one come from the converter,
    // not from the code it was found under, so its choice holds where several codes decode alike.
    if (t.encode(cp))
        return;
    char16_t u[2];
    int n = 1;
    if (cp >= 0x10000) {
        u[0] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
        u[1] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        n = 2;
    } else {
        u[0] = static_cast<char16_t>(cp);
    }
    char bytes[8];
    int got = WideCharToMultiByte(20932, WC_ERR_INVALID_CHARS, u, n, bytes, sizeof bytes, nullptr,
                                  nullptr);
    if (got <= 0 || got > 3)
        return;
    if (cp < 0x10000)
        t.bmp[cp] = pack(bytes, got);
    else
        t.astral.emplace(cp, pack(bytes, got));
}

}  // namespace

const Info* find(int encoding) {
    for (const Info& i : kTable)
        if (i.number == encoding)
            return &i;
    return nullptr;
}

const EucJpTables& eucJp() {
    // Built once from the Windows-services converter, so the two never differ.
    static const EucJpTables tables = [] {
        EucJpTables t;
        for (int b1 = 0xA1; b1 <= 0xFE; ++b1) {
            for (int b2 = 0xA1; b2 <= 0xFE; ++b2) {
                const char two[] = {static_cast<char>(b1), static_cast<char>(b2)};
                const char three[] = {'\x8F', static_cast<char>(b1), static_cast<char>(b2)};
                // Rows of 94: B0 A1 lands at 15 * 94 + 0 = 1410, and FE FE at 8835, the last
                // entry.
                const int at = (b1 - 0xA1) * 94 + (b2 - 0xA1);
                t.two[at] = decodeOne(two, 2);
                t.three[at] = decodeOne(three, 3);
            }
        }
        for (char32_t c = 0; c < 0x80; ++c) {
            const char one = static_cast<char>(c);
            t.bmp[c] = pack(&one, 1);
        }
        // The passes below walk only the two tables, so the 8E codes are entered here: U+FF71
        // becomes 8E B1.
        for (char32_t c = 0xFF61; c <= 0xFF9F; ++c) {
            const char kana[] = {'\x8E', static_cast<char>(0xA1 + (c - 0xFF61))};
            t.bmp[c] = pack(kana, 2);
        }
        for (char32_t cp : t.two)
            if (cp)
                addEncoding(t, cp);
        for (char32_t cp : t.three)
            if (cp)
                addEncoding(t, cp);
        return t;
    }();
    return tables;
}

std::size_t decodeEucJp(const unsigned char* s, std::size_t n, bool final, char32_t& cp) {
    const unsigned char b = s[0];
    cp = 0xFFFD;
    if (b < 0x80) {
        cp = b;
        return 1;
    }
    if (b == 0x8E) {
        if (n < 2)
            return final ? 1 : 0;
        if (s[1] >= 0xA1 && s[1] <= 0xDF) {
            cp = 0xFF61 + (s[1] - 0xA1);
            return 2;
        }
        // Only the lead byte is used up, so 8E 41 gives U+FFFD and then the letter A.
        return 1;
    }
    if (b == 0x8F) {
        // Checked before the third byte is needed, so a bad second byte is reported at once
        // instead of waiting for more input.
        if (n >= 2 && (s[1] < 0xA1 || s[1] == 0xFF))
            return 1;
        if (n < 3)
            return final ? 1 : 0;
        if (s[2] < 0xA1 || s[2] == 0xFF)
            return 1;
        if (char32_t v = eucJp().three[(s[1] - 0xA1) * 94 + (s[2] - 0xA1)])
            cp = v;
        return 3;
    }
    if (b >= 0xA1 && b <= 0xFE) {
        if (n < 2)
            return final ? 1 : 0;
        if (s[1] < 0xA1 || s[1] > 0xFE)
            return 1;
        // A well-formed but unmapped pair uses both bytes and keeps U+FFFD.
        if (char32_t v = eucJp().two[(b - 0xA1) * 94 + (s[1] - 0xA1)])
            cp = v;
        return 2;
    }
    // Left are FF and 80 to A0 without 8E and 8F, which start no character.
    return 1;
}

}  // namespace btk::enc

const char* btkEncodingName(int encoding) {
    const btk::enc::Info* i = btk::enc::find(encoding);
    if (!i)
        return "";
    return encoding == BTK_ENC_EUC_JP ? "EUC-JP-MS" : i->icuName;
}

unsigned btkEncodingCodePage(int encoding) {
    const btk::enc::Info* i = btk::enc::find(encoding);
    // 0 stands both for an unknown number and for an encoding without a code page.
    return i ? i->codePage : 0;
}
