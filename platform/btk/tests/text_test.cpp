// Text conversions against glibc iconv, the status codes, characters,
// byte-order marks, languages, character classes and the locale switch.
#include "btk/text.h"

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "btk/mem.h"
#include "btk/uconv.h"
#include "oracle.h"
#include "winshim/codepage.h"

namespace {

// Random text: mostly BMP (no surrogates), some astral code points.
std::u16string randomText(std::mt19937& rng, std::size_t n) {
    // Three draws in ten give printable ASCII, five another BMP character, two an astral one. NUL
    // is never drawn, so callers may pass the text as NUL-terminated. The result can be one unit
    // longer than n, when a surrogate pair is added at n - 1 units.
    std::u16string s;
    while (s.size() < n) {
        const unsigned kind = rng() % 10;
        char32_t cp;
        if (kind < 3)
            cp = 0x20 + rng() % 0x5F;
        else if (kind < 8)
            do
                cp = 0x80 + rng() % (0x10000 - 0x80);
            while (cp >= 0xD800 && cp <= 0xDFFF);
        else
            cp = 0x10000 + rng() % 0x100000;
        // A surrogate pair carries the code point less 0x10000, ten bits in each half. For U+1F600
        // that is 0xF600: the upper bits 0x3D give D83D, the lower bits 0x200 give DE00.
        if (cp >= 0x10000) {
            s += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            s += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            s += static_cast<char16_t>(cp);
        }
    }
    return s;
}

// Sets the language and unicode mode for one scope, so that a failed ASSERT, which returns early,
// still puts them back. The language returns to what it was before; unicode mode is not remembered
// but switched on, which is the state the other tests here count on.
struct ScopedLanguage {
    explicit ScopedLanguage(int lang, bool unicode = true) : mLang(btkLangGetCurrent()) {
        btkLangSetCurrent(lang);
        btkSetUnicodeEnabled(unicode);
    }
    ~ScopedLanguage() {
        btkLangSetCurrent(mLang);
        btkSetUnicodeEnabled(1);
    }
    int mLang;
};

}  // namespace

TEST(BtkText, Utf8AndUtf16AgreeWithIconvOnRandomText) {
    // The fixed seed makes a failure repeatable, since the same text is drawn in each run.
    std::mt19937 rng(4711);
    const std::u16string text = randomText(rng, 20000);
    const OracleResult toUtf8 = iconv("UTF-16LE", "UTF-8", bytesOf(text));
    ASSERT_EQ(toUtf8.status, 0);

    // Three bytes per unit are enough: a BMP character takes at most three bytes, and a surrogate
    // pair takes four for its two units. The extra byte is for the terminator.
    std::string narrow(text.size() * 3 + 1, '\0');
    int written = -1;
    ASSERT_EQ(btkStrUtf16ToUtf8(narrow.data(), static_cast<int>(narrow.size()), &written,
                                text.c_str(), -1),
              0);
    EXPECT_EQ(std::string(narrow.c_str(), static_cast<std::size_t>(written)), toUtf8.out);

    const OracleResult back = iconv("UTF-8", "UTF-16LE", toUtf8.out);
    ASSERT_EQ(back.status, 0);
    // UTF-16 never needs more units than UTF-8 needs bytes, so the byte count plus a terminator is
    // enough. The size has to be right here, because the call below passes INT_MAX as capacity and
    // so sets no real bound. Its source length is INT_MAX too, and the conversion is expected to
    // end at the terminator.
    std::u16string wide(toUtf8.out.size() + 1, u'\0');
    ASSERT_EQ(btkStrUtf8ToUtf16(wide.data(), INT_MAX, &written, toUtf8.out.c_str(), INT_MAX), 0);
    EXPECT_EQ(std::u16string(wide.c_str(), static_cast<std::size_t>(written)), unitsOf(back.out));
}

// The block converter takes sixteen bytes at a time: each character form
// placed across a block's edge, after every ASCII lead-in, converts as
// iconv converts it.
TEST(BtkText, CharactersAcrossBlockEdgesAgreeWithIconv) {
    // Characters of two, three and four bytes, then a mix with an ASCII letter inside, then a run
    // without ASCII.
    const char* const forms[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                                 "\xC3\xA9x\xE2\x82\xAC", "\xD0\x96\xD0\x96\xD0\x96"};
    for (const char* form : forms) {
        // Leads of 0 to 33 bytes move the first character over two full blocks and a little
        // beyond, so each of its bytes gets to stand first in a block.
        for (std::size_t lead = 0; lead < 34; ++lead) {
            std::string text(lead, 'a');
            // The "b" follows only the even repeats, so the form occurs both before ASCII and
            // directly before another copy of itself.
            for (int k = 0; k < 6; ++k)
                text += std::string(form) + (k % 2 ? "" : "b");
            // The tail is longer than one block, so plain ASCII has to convert properly again
            // after the multibyte part.
            text += std::string(20, 'z');
            const OracleResult ref = iconv("UTF-8", "UTF-16LE", text);
            ASSERT_EQ(ref.status, 0);
            std::u16string wide(text.size() + 1, u'\0');
            int written = -1;
            ASSERT_EQ(btkStrUtf8ToUtf16(wide.data(), INT_MAX, &written, text.c_str(), INT_MAX), 0);
            EXPECT_EQ(std::u16string(wide.c_str(), static_cast<std::size_t>(written)),
                      unitsOf(ref.out))
                << "form " << form << " after " << lead << " bytes";
        }
    }
}

TEST(BtkText, MalformedInputNeverConvertsAndIconvAgrees) {
    const std::vector<std::string> malformed = {
        "\xC0\x80",          // overlong NUL
        "\xE0\x80\xAF",      // overlong '/'
        "\xED\xA0\x80",      // surrogate
        "\xF4\x90\x80\x80",  // beyond U+10FFFF
        "a\x80",             // stray continuation
        "\xE3\x81",          // cut short
        "\xFE",
        "\xFF\xFE",
        "ok\xC3",
    };
    for (const std::string& in : malformed) {
        char16_t out[16];
        EXPECT_NE(btkStrUtf8ToUtf16(out, 16, nullptr, in.c_str(), -1), 0) << in;
        // The reference must refuse the same bytes, which guards the table itself against a row
        // that is in fact well formed.
        EXPECT_NE(iconv("UTF-8", "UTF-16LE", in).status, 0) << in;
        // Substituting form: the rest survives.
        int written = 0;
        EXPECT_EQ(btkStrUtf8ToUtf16Ex(out, 16, &written, in.c_str(), -1, BTK_STR_SUBSTITUTE), 0);
        EXPECT_NE(std::u16string(out, static_cast<std::size_t>(written)).find(u'\uFFFD'),
                  std::u16string::npos);
    }
    // A high surrogate at the end, a low one without a high one before it, and a high one followed
    // by a letter. Each row carries its own terminator, as the calls below pass -1 for the length.
    const char16_t lone[][3] = {{0xD800, 0}, {u'a', 0xDC00, 0}, {0xDBFF, u'b', 0}};
    for (const auto& s : lone) {
        char out[16];
        EXPECT_NE(btkStrUtf16ToUtf8(out, 16, nullptr, s, -1), 0);
        EXPECT_NE(btkStrUtf16ToNative(out, 16, nullptr, s, -1, nullptr, nullptr), 0);
        EXPECT_NE(iconv("UTF-16LE", "UTF-8", bytesOf(s)).status, 0);
    }
}

TEST(BtkText, LengthsAndCapacitiesAtTheLimits) {
    char16_t out[4];
    int written = -1;
    // "ab" needs 3 units with the terminator.
    EXPECT_EQ(btkStrUtf8ToUtf16(out, 3, &written, "ab", -1), 0);
    EXPECT_EQ(written, 2);
    EXPECT_EQ(out[2], u'\0');
    // Two units would hold the letters but not the terminator, so this counts as overflow. The
    // buffer still holds "ab" from the call before, so the zero in out[0] shows that a failed call
    // leaves an empty string and not old or partial text.
    EXPECT_EQ(btkStrUtf8ToUtf16(out, 2, &written, "ab", -1), BTK_E_BUFFER_OVERFLOW);
    EXPECT_EQ(out[0], u'\0');
    EXPECT_EQ(btkStrUtf8ToUtf16(out, 0, &written, "ab", -1), BTK_E_BUFFER_OVERFLOW);
    // An explicit length stops early and may hold a NUL.
    EXPECT_EQ(btkStrUtf8ToUtf16(out, 4, &written, "a\0bc", 3), 0);
    EXPECT_EQ(written, 3);
    EXPECT_EQ(out[1], u'\0');
    // Of the negative lengths, -1 stands for "up to the terminator"; -2 is refused as an argument
    // error.
    EXPECT_EQ(btkStrUtf8ToUtf16(out, 4, &written, "abc", -2), BTK_E_ILLEGAL_ARGUMENT);
    EXPECT_EQ(btkStrUtf8ToUtf16(out, 4, &written, nullptr, -1), BTK_E_ILLEGAL_ARGUMENT);
    // A cut inside a character is malformed, not a shorter text.
    EXPECT_EQ(btkStrUtf8ToUtf16(out, 4, &written, "\xC3\xA9", 1), BTK_E_ILLEGAL_CHAR);

    char narrow[4];
    // With the terminator the whole text needs 5 bytes and overflows a buffer of 4; its first unit
    // alone needs 2 + 1 and fits.
    const char16_t e[] = {0xE9, 0xE9, 0};  // 4 bytes of UTF-8
    EXPECT_EQ(btkStrUtf16ToUtf8(narrow, 4, &written, e, -1), BTK_E_BUFFER_OVERFLOW);
    EXPECT_EQ(btkStrUtf16ToUtf8(narrow, 4, &written, e, 1), 0);
    EXPECT_STREQ(narrow, "\xC3\xA9");

    char16_t* block = nullptr;
    // The converter allocates the block and the caller releases it with rlsmem.
    EXPECT_EQ(btkStrUtf8ToUtf16Alloc(&block, &written, "h\xC3\xA9llo", -1), 0);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::u16string(block), u"h\u00E9llo");
    rlsmem(block);
    EXPECT_NE(btkStrUtf8ToUtf16AllocEx(&block, &written, "\xFF", -1, 0), 0);
    // The pointer still held the released block before the failed call, so null here proves that
    // failure resets it and a caller has nothing to release.
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(btkStrUtf8ToUtf16AllocEx(&block, &written, "\xFF", -1, BTK_STR_SUBSTITUTE), 0);
    EXPECT_EQ(std::u16string(block), u"\uFFFD");
    rlsmem(block);

    // Wide-form copies, overlapping or not.
    char16_t buf[8] = u"abc";
    // Source and target overlap by one unit's shift. A plain front-to-back copy would overwrite
    // "b" before reading it and smear the "a" along the buffer.
    EXPECT_EQ(btkStrUtf16ToWide(buf + 1, 7, &written, buf, -1), 0);
    EXPECT_EQ(std::u16string(buf), u"aabc");
    EXPECT_EQ(btkStrWideToUtf16(out, 3, &written, u"abc", -1), BTK_E_BUFFER_OVERFLOW);
    EXPECT_EQ(btkStrUtf16ToWideLow(out, 4, &written, u"abc", -1), 0);
}

TEST(BtkText, LegacyEncodingsAgreeWithIconv) {
    // Every code the tables decode, as one text, both directions.
    for (const auto& row :
         {std::pair{BTK_ENC_EUC_JP, "EUC-JP-MS"}, std::pair{BTK_ENC_SHIFT_JIS, "CP932"}}) {
        const auto enc = row.first;  // plain names: the lambda below captures them
        const auto name = row.second;
        std::string text;
        // Keeps a code only if it decodes to exactly one unit. This drops undefined codes and also
        // byte pairs that are really two characters, such as B1 41 in Shift_JIS, a one-byte
        // katakana and an "A".
        auto take = [&](std::string code) {
            char16_t u[4];
            if (MultiByteToWideChar(btkEncodingCodePage(enc), MB_ERR_INVALID_CHARS, code.data(),
                                    static_cast<int>(code.size()), u, 4) == 1)
                text += code + '\n';
        };
        for (int b1 = 0x81; b1 <= 0xFE; ++b1)
            for (int b2 = 0x40; b2 <= 0xFE; ++b2) {
                const std::string pair = {static_cast<char>(b1), static_cast<char>(b2)};
                take(pair);
                // EUC-JP also has three-byte codes, 8F followed by two bytes from A1 up.
                if (enc == BTK_ENC_EUC_JP && b1 >= 0xA1 && b2 >= 0xA1)
                    take("\x8F" + pair);
            }
        // Lower bounds on the collected text, so that the comparisons below cannot pass on a
        // nearly empty one if the decoding table were missing.
        ASSERT_GT(text.size(), enc == BTK_ENC_EUC_JP ? 50000u : 20000u) << name;
        const OracleResult ref = iconv(name, "UTF-16LE", text);
        ASSERT_EQ(ref.status, 0) << name;
        std::u16string wide(text.size(), u'\0');
        {
            char16_t* t = wide.data();
            const char* s = text.data();
            btkUConv* c = btkUConv_Create(enc, 0);
            ASSERT_NE(c, nullptr);
            // The converter advances both pointers as it works, so the distance t has moved from
            // the start of the buffer is the number of units written. The buffer needs no more
            // units than the text has bytes, since each code kept above gives a single unit.
            EXPECT_EQ(btkUConv_ToPivot(c, &t, wide.data() + wide.size(), &s,
                                       text.data() + text.size(), 1),
                      0);
            btkUConv_Dispose(c);
            wide.resize(static_cast<std::size_t>(t - wide.data()));
        }
        EXPECT_EQ(wide, unitsOf(ref.out)) << name;
        if (enc == BTK_ENC_SHIFT_JIS) {  // the narrow form of Japanese outside unicode mode
            ScopedLanguage lang(1, false);
            std::u16string viaMbs(text.size() + 1, u'\0');
            const std::size_t n = btk_mbstowcs(viaMbs.data(), text.c_str(), viaMbs.size());
            ASSERT_NE(n, static_cast<std::size_t>(-1));
            viaMbs.resize(n);
            EXPECT_EQ(viaMbs, wide);
        }
        // The way back is compared with iconv's own bytes and not with the text collected above,
        // because CP932 has several codes for some characters and only one of them can come back.
        const OracleResult back = iconv("UTF-16LE", name, ref.out);
        ASSERT_EQ(back.status, 0) << name;
        std::string narrow(wide.size() * 3, '\0');
        {
            char* t = narrow.data();
            const char16_t* s = wide.data();
            btkUConv* c = btkUConv_Create(enc, 0);
            EXPECT_EQ(btkUConv_FromPivot(c, &t, narrow.data() + narrow.size(), &s,
                                         wide.data() + wide.size(), 1),
                      0);
            btkUConv_Dispose(c);
            narrow.resize(static_cast<std::size_t>(t - narrow.data()));
        }
        EXPECT_EQ(narrow, back.out) << name;
    }
}

TEST(BtkText, EucAndMultibyteConvertersFollowTheLanguage) {
    ScopedLanguage lang(1);
    char out[16];
    // The surrogate pair D83D DE00 is one character, so it must give a single "?" and not two.
    int written = 0;
    // U+3000 is A1A1 in EUC-JP; what EUC lacks becomes '?'.
    const char16_t text[] = {0x3000, 0xFF71, 0xD83D, 0xDE00, u'x', 0};
    ASSERT_EQ(btkStrUtf16ToEuc(out, 16, &written, text, -1), 0);
    EXPECT_EQ(std::string(out, static_cast<std::size_t>(written)), "\xA1\xA1\x8E\xB1?x");
    EXPECT_EQ(iconv("UTF-16LE", "EUC-JP-MS", bytesOf(u"\u3000\uFF71x")).out, "\xA1\xA1\x8E\xB1x");
    // Multibyte is the native form: Shift_JIS; 65 when it does not fit.
    ASSERT_EQ(btkStrUtf8ToMultibyte(out, 16, &written, "\xE3\x80\x80\xEF\xBD\xB1", -1), 0);
    EXPECT_EQ(std::string(out, static_cast<std::size_t>(written)), "\x81\x40\xB1");
    // The text needs three bytes and a terminator, one more than the capacity. This converter
    // reports the shortage with a status of its own, not BTK_E_BUFFER_OVERFLOW.
    EXPECT_EQ(btkStrUtf8ToMultibyte(out, 3, &written, "\xE3\x80\x80\xEF\xBD\xB1", -1),
              BTK_E_MB_BUFFER_TOO_SMALL);

    // Native is the ANSI code page: UTF-8 as landed, 1252 when chosen.
    ASSERT_EQ(btkStrUtf16ToNative(out, 16, &written, u"\u00E9\u20AC", -1, nullptr, nullptr), 0);
    EXPECT_STREQ(out, "\xC3\xA9\xE2\x82\xAC");
    // The code page is a setting outside this test's scope, and ScopedLanguage does not cover it,
    // so it is set back to UTF-8 by hand at the end.
    ASSERT_TRUE(winshim::setNativeCodePage(1252));
    int used = -1;
    // Code page 1252 has the accented letter at E9 and the euro sign at 80 but no U+3000. With no
    // default character given, that one becomes "?" and the flag reports the replacement.
    EXPECT_EQ(btkStrUtf16ToNative(out, 16, &written, u"\u00E9\u20AC\u3000", -1, nullptr, &used), 0);
    EXPECT_STREQ(out, "\xE9\x80?");
    EXPECT_EQ(used, 1);
    EXPECT_EQ(btkStrUtf8ToNative(out, 16, &written, "\xC3\xA9", -1, "_", &used), 0);
    EXPECT_STREQ(out, "\xE9");
    winshim::setNativeCodePage(CP_UTF8);
}

// A positive answer is the number of bytes read and 0 means an empty string. The negative ones
// differ: -1 is malformed or ended by the terminator, -2 is cut off by the given size, and -3 is a
// character that needs two units. The same three-byte character thus gives 3 with size -1 and -2
// with size 2.
TEST(BtkText, SingleCharacters) {
    struct Case {
        const char* in;
        int size;
        int answer;
        char16_t unit;
    };
    const Case cases[] = {
        {"A", -1, 1, u'A'},
        {"\xC3\xA9", -1, 2, 0xE9},
        {"\xE3\x80\x80", -1, 3, 0x3000},
        {"\xE3\x80\x80", 2, -2, 0},
        {"\xE3\x80", -1, -1, 0},
        {"\xF0\x9F\x98\x80", -1, -3, 0},
        {"\xC0\x80", -1, -1, 0},
        {"\x80", -1, -1, 0},
        {"", -1, 0, 0},
        {"A", 0, -2, 0},
    };
    for (const Case& c : cases) {
        char16_t unit = 0;
        EXPECT_EQ(btk_u8tou16(&unit, c.in, c.size), c.answer) << c.in;
        // The unit is compared only after a successful read; its content after the other answers
        // is left open.
        if (c.answer > 0) {
            EXPECT_EQ(unit, c.unit) << c.in;
        }
    }
    char buf[4];
    EXPECT_EQ(btk_u16tou8(buf, 0x3000), 3);
    EXPECT_EQ(std::string(buf, 3), "\xE3\x80\x80");
    EXPECT_EQ(btk_u16tou8(buf, 0xD800), -1);

    // By the narrow encoding: UTF-8 in unicode mode, EUC-JP's native form
    // Shift_JIS for Japanese outside it.
    char16_t unit = 0;
    EXPECT_EQ(btk_wctomb(buf, 0xE9), 2);
    EXPECT_EQ(btk_mbtowc(&unit, "\xC3\xA9", -1), 2);
    EXPECT_EQ(unit, 0xE9);
    // Placed after the UTF-8 checks on purpose: from here to the end of the test the narrow form
    // is Shift_JIS.
    ScopedLanguage lang(1, false);
    EXPECT_EQ(btk_wctomb(buf, 0x3000), 2);
    EXPECT_EQ(std::string(buf, 2), "\x81\x40");
    EXPECT_EQ(btk_wctomb(buf, 0x0E01), -1);  // Thai: not in 932
    EXPECT_EQ(btk_mbtowc(&unit, "\x81\x40", -1), 2);
    EXPECT_EQ(unit, 0x3000);
    // Unlike btk_u8tou16, this call answers -1 for a character cut off by the size.
    EXPECT_EQ(btk_mbtowc(&unit, "\x81\x40", 1), -1);
    EXPECT_EQ(btk_mbtowc(&unit, "\xB1", -1), 1);
    EXPECT_EQ(unit, 0xFF71);
    char16_t wide[8];
    // The count is in units without the terminator, 2 here; the opposite direction below counts
    // bytes, 2 + 1 = 3.
    EXPECT_EQ(btk_mbstowcs(wide, "\x81\x40Z", 8), 2u);
    EXPECT_EQ(std::u16string(wide), u"\u3000Z");
    char narrow[8];
    EXPECT_EQ(btk_wcstombs(narrow, u"\u3000Z", 8), 3u);
    EXPECT_STREQ(narrow, "\x81\x40Z");
    EXPECT_EQ(btk_wcstombs(narrow, u"\u3000Z", 1), 0u);  // never half a character
    // With a null target nothing is stored, yet the text is still examined: a character without a
    // Shift_JIS form, or a lone lead byte, gives the error value.
    EXPECT_EQ(btk_wcstombs(nullptr, u"\u0E01", 0), static_cast<std::size_t>(-1));
    EXPECT_EQ(btk_mbstowcs(nullptr, "\x81", 0), static_cast<std::size_t>(-1));
}

TEST(BtkText, ByteOrderMarks) {
    struct Case {
        std::string bytes;
        int encoding;
        int length;
    };
    // FF FE begins both the UTF-16LE and the UTF-32LE mark, so the four-byte mark has to be
    // recognised ahead of the two-byte one. Rows with zero bytes give their length explicitly,
    // because a plain literal would end at the first zero.
    const Case cases[] = {
        {"\xEF\xBB\xBFx", BTK_ENC_UTF8, 3},
        {std::string("\xFF\xFE\x41\x00", 4), BTK_ENC_UTF16LE, 2},
        {std::string("\xFE\xFF\x00\x41", 4), BTK_ENC_UTF16BE, 2},
        {std::string("\xFF\xFE\x00\x00", 4), BTK_ENC_UTF32LE, 4},
        {std::string("\x00\x00\xFE\xFF", 4), BTK_ENC_UTF32BE, 4},
        {"abcd", 0, 0},
        {"\xEF\xBB", 0, 0},
    };
    for (const Case& c : cases) {
        // Starts at -1 to show that the length is also written, as 0, when there is no mark or
        // only part of one.
        int len = -1;
        EXPECT_EQ(btkUtfTypeFromBOM(c.bytes.data(), static_cast<int>(c.bytes.size()), &len),
                  c.encoding);
        EXPECT_EQ(len, c.length);
        if (c.encoding) {
            char mark[4];
            ASSERT_EQ(btkUtfTypeToBOM(c.encoding, mark, 4), c.length);
            EXPECT_EQ(std::string(mark, static_cast<std::size_t>(c.length)),
                      c.bytes.substr(0, static_cast<std::size_t>(c.length)));
        }
    }
    char mark[4];
    EXPECT_EQ(btkUtfTypeToBOM(BTK_ENC_UNICODE, mark, 4), 2);
    // A mark that does not fit is reported as 0, the same answer as for an encoding without a
    // mark.
    EXPECT_EQ(btkUtfTypeToBOM(BTK_ENC_UTF32LE, mark, 3), 0);
    EXPECT_EQ(btkUtfTypeToBOM(BTK_ENC_EUC_JP, mark, 4), 0);
    EXPECT_EQ(btkUtfTypeUsedAsWide(), BTK_ENC_UTF16LE);
}

TEST(BtkText, LanguagesAndEncodingNumbers) {
    EXPECT_EQ(btkLangEucEncoding(1), BTK_ENC_EUC_JP);
    EXPECT_EQ(btkLangNativeEncoding(1), BTK_ENC_SHIFT_JIS);
    EXPECT_EQ(btkLangEucEncoding(6), BTK_ENC_NONE);
    EXPECT_EQ(btkLangEucEncoding(11), BTK_ENC_NONE);
    EXPECT_EQ(btkLangNativeEncoding(6), BTK_ENC_UTF8);  // the ANSI code page as landed
    EXPECT_EQ(btkLangEucEncoding(8), BTK_ENC_EUC_KR);
    EXPECT_EQ(btkLangNativeEncoding(8), BTK_ENC_CP949);
    EXPECT_EQ(btkLangEucEncoding(12), BTK_ENC_ISO8859_8);
    EXPECT_EQ(btkLangEucEncoding(4), BTK_ENC_CP1251);
    EXPECT_EQ(btkLangEucEncoding(99), BTK_ENC_NONE);
    // 20 is the highest language number accepted, which is also where the loop below ends; 21
    // gives -1.
    EXPECT_EQ(btkLangFromKdxLang(20), 20);
    EXPECT_EQ(btkLangFromKdxLang(21), -1);
    // Every number the languages use has a converter.
    for (int lang = 0; lang <= 20; ++lang)
        for (int enc : {btkLangEucEncoding(lang), btkLangNativeEncoding(lang)})
            if (enc != BTK_ENC_NONE) {
                btkUConv* c = btkUConv_Create(enc, 26);
                EXPECT_NE(c, nullptr) << lang << " " << enc;
                btkUConv_Dispose(c);
            }
    EXPECT_STREQ(btkEncodingName(BTK_ENC_UNICODE), "UTF-16LE,version=1");
    EXPECT_EQ(btkEncodingCodePage(BTK_ENC_SHIFT_JIS), 932u);
    // An unknown encoding number gives null, so callers have to test the result before converting.
    EXPECT_EQ(btkUConv_Create(46, 26), nullptr);
}

TEST(BtkText, CharacterClassesAreLocaleFree) {
    struct Case {
        unsigned unit;
        int alpha, digit, space, alnum, rtol;
    };
    // The answers are compared as exactly 0 or 1, not just as zero or nonzero. The Arabic digit
    // 0663 counts as a digit but not as right-to-left, while the Hebrew and Arabic letters do.
    // 1F600 lies beyond 16 bits and belongs to no class.
    const Case cases[] = {
        {u'a', 1, 0, 0, 1, 0},    {u'7', 0, 1, 0, 1, 0},   {u' ', 0, 0, 1, 0, 0},
        {0x3000, 0, 0, 1, 0, 0},  {0x05D0, 1, 0, 0, 1, 1}, {0x0627, 1, 0, 0, 1, 1},
        {0x0663, 0, 1, 0, 1, 0},  {0x00E9, 1, 0, 0, 1, 0}, {u'-', 0, 0, 0, 0, 0},
        {0x1F600, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(btk_iswalpha(c.unit), c.alpha) << c.unit;
        EXPECT_EQ(btk_iswdigit(c.unit), c.digit) << c.unit;
        EXPECT_EQ(btk_iswspace(c.unit), c.space) << c.unit;
        EXPECT_EQ(btk_iswalnum(c.unit), c.alnum) << c.unit;
        EXPECT_EQ(btk_iswrtol(c.unit), c.rtol) << c.unit;
    }
}

namespace {
// Accepts a single name and refuses the rest, so an answer shows that the call came through this
// function. The null test is needed because setlocale callers may pass null to ask for the current
// locale, and strcmp must not receive it.
const char* acceptJapaneseOnly(int, const char* name) {
    return name && std::strcmp(name, "japanese") == 0 ? "japanese" : nullptr;
}
}  // namespace

TEST(BtkText, LocaleSwitchIsReplaceable) {
    EXPECT_NE(btk_setlocale(LC_ALL, "C"), nullptr);
    EXPECT_EQ(btk_setlocale(LC_ALL, "no-such-locale"), nullptr);
    // The function in use before is returned, which lets a caller put it back later.
    const btkSetLocaleFn previous = btkSetLocaleFunction(acceptJapaneseOnly);
    EXPECT_STREQ(btk_setlocale(LC_ALL, "japanese"), "japanese");
    EXPECT_EQ(btk_setlocale(LC_ALL, "korean"), nullptr);
    btkSetLocaleFunction(previous);
    // Null is accepted as well and must leave a working locale switch behind, as the "C" call
    // shows.
    btkSetLocaleFunction(nullptr);
    EXPECT_NE(btk_setlocale(LC_ALL, "C"), nullptr);
}
