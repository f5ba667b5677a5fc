// Right-to-left reordering: simple lines where the simplified rule and the
// Unicode bidirectional algorithm agree, against fribidi; the rule's own
// cases for the rest.

#include "coretools/bidi.h"
#include "coretools/text.h"

#include "oracle.h"

#include "btk/mem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Hebrew letters alef, bet, gimel, dalet, he.
const std::u16string A = u"\u05D0", B = u"\u05D1", G = u"\u05D2", D = u"\u05D3", H = u"\u05D4";

std::u16string visual(const std::u16string& text, int rtl, int* changed = nullptr) {
    wchar16* out = nullptr;
    const int r = wcs_logical_to_visual(text.c_str(), &out, rtl);
    if (changed)
        *changed = r;
    std::u16string v = out ? out : u"";
    if (r == 1)
        rlsmem(out);
    return v;
}

std::string bidiUtf8(const std::u16string& s) {
    std::vector<char> out(4 * s.size() + 1);
    return wcs_to_utf8(out.data(), s.c_str()) ? std::string(out.data()) : "ERR";
}

}  // namespace

TEST(Bidi, AgreesWithFribidiOnSimpleLines) {
    struct Case {
        std::u16string text;
        int rtl;
    } cases[] = {
        {u"ab " + A + B + G + u" cd", 0},                 // one Hebrew run in Latin
        {A + B + G + u" abc", 0},                         // a run at the start
        {u"abc " + A + B + G + u".", 0},                  // a neutral after the run
        {u"ab " + A + B + u" 123 " + G + D + u" cd", 0},  // a number inside
        {u"x " + A + u" 1,234.5 " + B + u" y", 0},        // separators inside it
        {u"ab " + A + u"(" + B + u")" + G + u" cd", 0},   // mirrored brackets
        {u"ab " + A + u"[" + B + u"]{" + G + u"}" + D + u" cd", 0},
        {A + B + G + u" " + D + H, 1},  // a Hebrew paragraph
        {u"abc def", 1},                // Latin in it
        {A + B + G + u" abc " + D + H, 1},
        {A + B + u" 12 " + G + D, 1},
        {A + u"(" + B + u")", 1},
    };
    for (const Case& c : cases) {
        const OracleResult r =
            runOracle({"fribidi", "--nopad", "--nobreak", c.rtl ? "--rtl" : "--ltr"},
                      bidiUtf8(c.text) + "\n");
        ASSERT_EQ(r.status, 0) << "fribidi (Debian libfribidi-bin) must be installed";
        std::string expected = r.out;
        while (!expected.empty() && (expected.back() == '\n' || expected.back() == ' '))
            expected.pop_back();
        EXPECT_EQ(bidiUtf8(visual(c.text, c.rtl)), expected) << bidiUtf8(c.text);
    }
}

TEST(Bidi, LatinTextComesBackAsTheSamePointer) {
    const std::u16string text = u"plain text (1, 2) 3.5";
    wchar16* out = nullptr;
    EXPECT_EQ(wcs_logical_to_visual(text.c_str(), &out, 0), 0);
    EXPECT_EQ(out, text.c_str());
    EXPECT_EQ(wcs_logical_to_visual(nullptr, &out, 0), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(wcs_logical_to_visual(text.c_str(), nullptr, 0), 0);
    int changed = 0;
    EXPECT_EQ(visual(u"abc def", 1, &changed), u"abc def");  // reversed twice
    EXPECT_EQ(changed, 1);
}

TEST(Bidi, RuleCases) {
    struct Case {
        std::u16string text;
        int rtl;
        std::u16string expected;
    } cases[] = {
        {u"ab" + A + B + G + u"cd", 0, u"ab" + G + B + A + u"cd"},
        {A + u"123" + B, 0, B + u"123" + A},
        {A + u"1,234.5" + B, 0, B + u"1,234.5" + A},
        {A + u"12." + B, 0, B + u".12" + A},  // a trailing separator is not part of the number
        {A + u"(" + B, 0, B + u")" + A},
        {A + B + u"\t" + G + D, 0, B + A + u"\t" + D + G},  // tab-separated fields
        {A + B + u"\nab" + G, 0, B + A + u"\nab" + G},      // only the first line
        {u"ab\x01" + A + u"\x02" + u"cd", 0, u"ab\x01" + A + u"\x02" + u"cd"},  // a span is neutral
        {A + u"\x01x\x02" + B, 0, B + u"\x01x\x02" + A},
        {u"", 1, u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(visual(c.text, c.rtl), c.expected) << bidiUtf8(c.text);
}

TEST(Bidi, HostileTexts) {
    // Unclosed spans, lone markers, long lines: answers stay inside the text.
    const std::u16string longLine =
        std::u16string(5000, u'\u05D0') + u"\x01" + std::u16string(3000, u'1');
    EXPECT_EQ(visual(longLine, 0).size(), longLine.size());
    EXPECT_EQ(visual(u"\x01\x01\x02\x02" + A, 1).size(), 5u);
    EXPECT_EQ(visual(A + u"\x02", 0), A + u"\x02");  // a lone end marker stays put
}

// Random lines of Hebrew, Latin, digits, separators, brackets, tabs, spans
// and line feeds: the visual text keeps the length, and its units are the
// logical ones up to the mirrored pairs.
TEST(Bidi, RandomLinesKeepTheirUnits) {
    const std::u16string units = u"\u05D0\u05D1ab12,.()[]<> \t\x01\x02\n";
    auto fold = [](wchar16 c) -> wchar16 {
        switch (c) {
            case u')':
                return u'(';
            case u']':
                return u'[';
            case u'>':
                return u'<';
            case u'}':
                return u'{';
            case 2:
                return 1;
            default:
                return c;
        }
    };
    unsigned seed = 7;
    for (int round = 0; round < 3000; ++round) {
        std::u16string text;
        seed = seed * 1103515245u + 12345u;
        const int n = static_cast<int>((seed >> 16) % 16);
        for (int k = 0; k < n; ++k) {
            seed = seed * 1103515245u + 12345u;
            text.push_back(units[(seed >> 16) % units.size()]);
        }
        const std::u16string v = visual(text, round % 2);
        ASSERT_EQ(v.size(), text.size());
        std::u16string a = text, b = v;
        for (auto& c : a)
            c = fold(c);
        for (auto& c : b)
            c = fold(c);
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        EXPECT_EQ(a, b);
    }
}
