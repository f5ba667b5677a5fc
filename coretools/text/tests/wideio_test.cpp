// Wide lines on file handles and the number tests of wide texts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "coretools/pfa.h"
#include "coretools/wideio.h"
#include "tempdir.h"

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The lines pfa_fgetws answers for a file's bytes, with buffers of `size`.
std::vector<std::u16string> linesOf(const std::string& bytes, int size) {
    TempDir dir;
    std::ofstream(dir / "f", std::ios::binary) << bytes;
    pfa* file = pfa_open_name((dir / "f").c_str(), "rb", 0);
    EXPECT_NE(file, nullptr);
    std::vector<std::u16string> out;
    std::u16string buf(size, u'?');
    while (pfa_fgetws(buf.data(), size, file))
        out.emplace_back(buf.c_str());
    pfa_dispose(&file);
    return out;
}

TEST(WideLines, ALastLineWithoutLineFeedIsAnsweredThenTheEnd) {
    EXPECT_EQ(linesOf("one\ntwo", 260), (std::vector<std::u16string>{u"one\n", u"two"}));
    EXPECT_EQ(linesOf("a\r\nb\r\n", 260), (std::vector<std::u16string>{u"a\r\n", u"b\r\n"}));
    EXPECT_TRUE(linesOf("", 260).empty());
}

TEST(WideLines, ALongLineComesInPiecesThatFillTheBuffer) {
    const auto ascii = linesOf(std::string(300, 'x') + "\n", 260);
    EXPECT_EQ(ascii, (std::vector<std::u16string>{std::u16string(259, u'x'),
                                                  std::u16string(41, u'x') + u"\n"}));
    // Two-byte characters are never cut between pieces.
    std::string e;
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
    if (!isatty(0)) {
        EXPECT_EQ(console_read_hidden_line(buf, 8), nullptr);
    }
}

TEST(WideNumbers, IntegersAndRealsAsWritten) {
    const std::pair<const char16_t*, int> integers[] = {
        {u" -42 ", 1}, {u"4 2", 0}, {u"+", 0}, {u"", 0}, {u"+7", 1}, {u"12x", 0}};
    for (const auto& [text, expected] : integers)
        EXPECT_EQ(wcs_is_integer(text), expected);
    EXPECT_EQ(wcs_is_integer(nullptr), 0);
    const std::pair<const char16_t*, int> reals[] = {
        {u".5", 1},   {u"1.25e10", 1}, {u"2E+38", 1}, {u"5.", 0},  {u"1e", 0},
        {u"1e39", 0}, {u"1e-5", 1},    {u"1e-39", 0}, {u" -3 ", 1}, {u"1e0038", 1}};
    for (const auto& [text, expected] : reals)
        EXPECT_EQ(wcs_is_real(text), expected);
    EXPECT_EQ(is_korean_full_width_space(0xA1A1, 8), 1);
    EXPECT_EQ(is_korean_full_width_space(0xA1A1, 1), 0);
    EXPECT_EQ(wc_equals_char(u'A', 'A'), 1);
    EXPECT_EQ(wc_equals_char(u'\u00E9', 0xC3), 0);
}

}  // namespace
