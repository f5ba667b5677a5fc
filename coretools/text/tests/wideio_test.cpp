// Wide lines on file handles and the number tests of wide texts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "coretools/lang.h"
#include "coretools/pfa.h"
#include "coretools/wideio.h"
#include "oracle.h"
#include "tempdir.h"

#include "btk/text.h"

namespace {

// Reads in binary mode, so the bytes compare exactly as written. A file that cannot be opened
// gives an empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The lines pfa_fgetws answers for a file's bytes, with buffers of `size`.
std::vector<std::u16string> linesOf(const std::string& bytes, int size) {
    TempDir dir;
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the file is opened for reading.
    std::ofstream(dir / "f", std::ios::binary) << bytes;
    pfa* file = pfa_open_name((dir / "f").c_str(), "rb", 0);
    EXPECT_NE(file, nullptr);
    std::vector<std::u16string> out;
    // One buffer serves every call. Copying through c_str() stops at the terminator, so the rest
    // of a longer earlier line is not picked up.
    std::u16string buf(size, u'?');
    while (pfa_fgetws(buf.data(), size, file))
        out.emplace_back(buf.c_str());
    pfa_dispose(&file);
    return out;
}

TEST(WideLines, ALastLineWithoutLineFeedIsAnsweredThenTheEnd) {
    // The line feed stays in the answer, and so does a carriage return before it. An empty file
    // gives no line at all, not an empty one.
    EXPECT_EQ(linesOf("one\ntwo", 260), (std::vector<std::u16string>{u"one\n", u"two"}));
    EXPECT_EQ(linesOf("a\r\nb\r\n", 260), (std::vector<std::u16string>{u"a\r\n", u"b\r\n"}));
    EXPECT_TRUE(linesOf("", 260).empty());
}

TEST(WideLines, ALongLineComesInPiecesThatFillTheBuffer) {
    const auto ascii = linesOf(std::string(300, 'x') + "\n", 260);
    // The size counts the terminator: 260 units hold 259 characters, which leaves 300 - 259 = 41
    // and the line feed for the second piece.
    EXPECT_EQ(ascii, (std::vector<std::u16string>{std::u16string(259, u'x'),
                                                  std::u16string(41, u'x') + u"\n"}));
    // Two-byte characters are never cut between pieces.
    std::string e;
    // 600 bytes make 300 units, so the pieces split at 259 and 41 again: the size is in units, not
    // in bytes.
    for (int i = 0; i < 300; ++i)
        e += "\xC3\xA9";
    const auto accented = linesOf(e + "\n", 260);
    ASSERT_EQ(accented.size(), 2u);
    EXPECT_EQ(accented[0], std::u16string(259, u'\u00E9'));
    EXPECT_EQ(accented[1], std::u16string(41, u'\u00E9') + u"\n");
    // A pair of surrogates that does not fit the last unit is replaced.
    EXPECT_EQ(linesOf("ab\xF0\x9F\x98\x80\n", 4),
              (std::vector<std::u16string>{u"ab\uFFFD", u"\n"}));
}

TEST(WideLines, WritingConvertsInPiecesAndKeepsSurrogatePairsWhole) {
    TempDir dir;
    pfa* file = pfa_open_name((dir / "w").c_str(), "wb", 0);
    ASSERT_NE(file, nullptr);
    // The 79 letters put the pair across the boundary at 80 units, where a cut would separate its
    // halves. The total is 79 + 2 + 118 + 1 = 200 units, ending in a two-byte character.
    std::u16string text(79, u'a');
    text += u"\U0001F600";  // units 79 and 80
    text += std::u16string(118, u'b') + u"\u00FC";
    EXPECT_EQ(text.size(), 200u);
    EXPECT_EQ(pfa_fputws(text.c_str(), file), 0);
    pfa_dispose(&file);
    EXPECT_EQ(readFile(dir / "w"),
              std::string(79, 'a') + "\xF0\x9F\x98\x80" + std::string(118, 'b') + "\xC3\xBC");
}

TEST(WideLines, TheHiddenLineNeedsAConsoleAndACapacity) {
    char16_t buf[8];
    EXPECT_EQ(console_read_hidden_line(buf, 0), nullptr);
    // On a terminal this call could wait for someone to type, so it is made only when standard
    // input is something else.
    if (!isatty(0)) {
        EXPECT_EQ(console_read_hidden_line(buf, 8), nullptr);
    }
}

TEST(WideNumbers, IntegersAndRealsAsWritten) {
    // Blanks around the number are accepted but not inside it, and a sign needs a digit after it.
    const std::pair<const char16_t*, int> integers[] = {{u" -42 ", 1}, {u"4 2", 0}, {u"+", 0},
                                                        {u"", 0},      {u"+7", 1},  {u"12x", 0}};
    for (const auto& [text, expected] : integers)
        EXPECT_EQ(wcs_is_integer(text), expected);
    EXPECT_EQ(wcs_is_integer(nullptr), 0);
    // A point needs a digit after it but none before it. The exponent may reach 38 either way,
    // judged by value and not by digit count: "1e0038" passes, "1e39" and "1e-39" do not.
    const std::pair<const char16_t*, int> reals[] = {
        {u".5", 1},   {u"1.25e10", 1}, {u"2E+38", 1}, {u"5.", 0},   {u"1e", 0},
        {u"1e39", 0}, {u"1e-5", 1},    {u"1e-39", 0}, {u" -3 ", 1}, {u"1e0038", 1}};
    for (const auto& [text, expected] : reals)
        EXPECT_EQ(wcs_is_real(text), expected);
    EXPECT_EQ(is_korean_full_width_space(0xA1A1, CT_LANG_KOREAN), 1);
    EXPECT_EQ(is_korean_full_width_space(0xA1A1, CT_LANG_JAPANESE), 0);
    EXPECT_EQ(wc_equals_char(u'A', 'A'), 1);
    // 0xC3 is the first UTF-8 byte of U+00E9, and one byte of a longer character must not count as
    // equal to it.
    EXPECT_EQ(wc_equals_char(u'\u00E9', 0xC3), 0);
}

}  // namespace

namespace {

// A byte stream in memory, passed as the context of both callbacks. Reading moves the position,
// while writing appends and leaves it alone.
struct Bytes {
    std::string data;
    size_t at = 0;
};

int nextByte(void* context) {
    auto* b = static_cast<Bytes*>(context);
    // Without the unsigned cast a byte 0xFF could come out as -1 and be taken for the end.
    return b->at < b->data.size() ? static_cast<unsigned char>(b->data[b->at++]) : -1;
}

void putByte(int byte, void* context) { static_cast<Bytes*>(context)->data.push_back(char(byte)); }

// Japanese characters as EUC-JP bytes, read and written one at a time,
// against glibc's EUC-JP-MS.
TEST(WideChars, JapaneseCharactersTravelAsEucBytes) {
    // Mixes ASCII, kanji, kana, half-width katakana and a full-width space, which differ in EUC-JP
    // length. Each is a single UTF-16 unit, so the loops below can go unit by unit.
    const std::string utf8 = "Aa1 日本語のﾃｽﾄ、表示　ｶﾅ";
    const auto euc = iconv("UTF-8", "EUC-JP-MS", utf8);
    ASSERT_EQ(euc.status, 0);
    const auto units = iconv("UTF-8", "UTF-16LE", utf8);
    ASSERT_EQ(units.status, 0);
    const std::u16string expected = unitsOf(units.out);
    lang_set_current(CT_LANG_JAPANESE);
    btkSetUnicodeEnabled(0);
    Bytes in{euc.out};
    std::u16string read;
    // The result is kept in an int so that the end value -1 stays distinct from the unit 0xFFFF.
    for (int c; (c = fget_unicode_wc(nextByte, &in)) != -1;)
        read.push_back(static_cast<char16_t>(c));
    EXPECT_EQ(read, expected);
    Bytes out;
    for (char16_t c : expected)
        put_unicode_wc(c, putByte, &out);
    EXPECT_EQ(out.data, euc.out);
    char hex[8];
    const char16_t space = u'\u3000';
    EXPECT_EQ(wchar_to_jis_hex(hex, &space), 1);
    EXPECT_STREQ(hex, "2121");
    const char16_t ni = u'\u65E5';  // JIS row 0x46, cell 0x7C
    // The EUC-JP bytes are C6 FC; taking 0x80 from each gives 46 7C.
    EXPECT_EQ(wchar_to_jis_hex(hex, &ni), 1);
    EXPECT_STREQ(hex, "467c");
    wchar16 back = 0;
    EXPECT_EQ(jis_hex_to_wchar(&back, "467c"), 1);
    EXPECT_EQ(back, ni);
    lang_set_current(CT_LANG_ENGLISH);
    // The same character has no JIS code in an English session: the answer is 0, yet the text is
    // still filled, with zeros.
    EXPECT_EQ(wchar_to_jis_hex(hex, &space), 0);
    EXPECT_STREQ(hex, "0000");
}

// A C stream read as the session's language reads it: in a Korean session a
// lead byte takes its second byte (against glibc's CP949), in a French one
// each byte is a character.
TEST(WideChars, LegacyReadsFollowTheSessionsLanguage) {
    // One ASCII letter and two Hangul syllables, five bytes in CP949: three characters in the
    // Korean session, five in the French one.
    const std::string utf8 = "A\uAC00\uD55C";
    const auto korean = iconv("UTF-8", "CP949", utf8);
    ASSERT_EQ(korean.status, 0);
    const auto units = iconv("UTF-8", "UTF-16LE", utf8);
    ASSERT_EQ(units.status, 0);
    btkSetUnicodeEnabled(0);
    struct Row {
        ct_language lang;
        std::u16string expected;
    };
    std::u16string bytes;
    // The unsigned type keeps high bytes from being sign-extended: 0xB0 must become the unit
    // 0x00B0, not 0xFFB0.
    for (unsigned char c : korean.out)
        bytes.push_back(c);
    for (const Row& row : {Row{CT_LANG_KOREAN, unitsOf(units.out)}, Row{CT_LANG_FRENCH, bytes}}) {
        SCOPED_TRACE(row.lang);
        lang_set_current(row.lang);
        FILE* stream = std::tmpfile();
        ASSERT_NE(stream, nullptr);
        std::fwrite(korean.out.data(), 1, korean.out.size(), stream);
        // C requires a repositioning between writing and reading on the same stream, and the
        // reading has to start at the first byte.
        std::rewind(stream);
        std::u16string read;
        for (int c; (c = fgetwc_legacy(stream)) != -1;)
            read.push_back(static_cast<char16_t>(c));
        std::fclose(stream);
        EXPECT_EQ(read, row.expected);
    }
    // The language outlives the loop, so it is set back from the last row's French.
    lang_set_current(CT_LANG_ENGLISH);
}

TEST(WideChars, UnicodeModeReadsUtf8CharactersFromAFile) {
    TempDir dir;
    // Characters of one, two and three bytes. Each read must take a whole sequence, so the fourth
    // call meets the end.
    std::ofstream(dir / "u", std::ios::binary) << "a\xC3\xA9\xE2\x82\xAC";
    pfa* file = pfa_open_name((dir / "u").c_str(), "rb", 0);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(pfa_fgetwc_text(file), u'a');
    EXPECT_EQ(pfa_fgetwc_text(file), u'\u00E9');
    EXPECT_EQ(pfa_fgetwc_text(file), u'\u20AC');
    EXPECT_EQ(pfa_fgetwc_text(file), -1);
    pfa_dispose(&file);
}

}  // namespace
