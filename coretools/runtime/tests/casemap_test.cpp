// Case conversion: the Latin-1 letters against Python's upper and lower case
// for the languages whose code page holds them, in narrow, UTF-16 and UTF-8
// form; title case, normalising and trimming by table.

#include "coretools/casemap.h"
#include "coretools/lang.h"

#include "ct_reports.h"
#include "oracle.h"

#include "btk/mem.h"
#include "btk/text.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// Python's upper and lower case of every Latin-1 character, kept where the
// result is one Latin-1 character and otherwise the character itself.
struct Latin1Cases {
    // Indexed by character code, so each list must hold 256 entries.
    std::vector<int> upper, lower;
};

// The static is filled on the first call, so Python runs once and later calls share the result.
const Latin1Cases& pythonCases() {
    static const Latin1Cases cases = [] {
        // Characters whose result doesn't fit keep their own code: 0xDF becomes the two letters
        // SS, and the capital of 0xFF lies above 255.
        const char* script =
            "def one(c, m):\n"
            "    r = m(chr(c))\n"
            "    return ord(r) if len(r) == 1 and ord(r) < 256 else c\n"
            "print(' '.join(str(one(c, str.upper)) for c in range(256)))\n"
            "print(' '.join(str(one(c, str.lower)) for c in range(256)))\n";
        // If Python fails or prints too little, the lists come out short, and the size checks in
        // the test stop it before they are indexed.
        const OracleResult python = runOracle({MHVX_PYTHON, "-c", script}, "");
        Latin1Cases out;
        std::istringstream lines(python.out);
        // Must follow the order of the script's two print calls, upper case first.
        for (std::vector<int>* list : {&out.upper, &out.lower}) {
            std::string line;
            std::getline(lines, line);
            std::istringstream values(line);
            for (int v; values >> v;)
                list->push_back(v);
        }
        return out;
    }();
    return cases;
}

// ASCII only: the expected mapping when the table is not in force.
int asciiOnly(int c, bool upper) {
    // ASCII cases lie 32 apart: 'a' is 97 and 'A' is 65.
    if (upper && c >= 'a' && c <= 'z')
        return c - 32;
    if (!upper && c >= 'A' && c <= 'Z')
        return c + 32;
    return c;
}

class CaseMap : public ::testing::Test {
protected:
    // Unicode mode and language are global settings, so they are saved here and put back in the
    // destructor. Otherwise one test's choice would leak into the next.
    CaseMap() : mUnicode(btkUnicodeIsEnabled()), mLang(lang_get_current()) {}
    ~CaseMap() override {
        btkSetUnicodeEnabled(mUnicode);
        lang_set_current(mLang);
    }
    void use(int lang, bool unicode) {
        btkSetUnicodeEnabled(unicode ? 1 : 0);
        lang_set_current(lang);
    }

private:
    int mUnicode;
    int mLang;
};

TEST_F(CaseMap, Latin1LettersAgainstPythonInEveryForm) {
    const Latin1Cases& py = pythonCases();
    ASSERT_EQ(py.upper.size(), 256u);
    ASSERT_EQ(py.lower.size(), 256u);
    // The letters whose other case lies outside Latin-1, and the two signs.
    for (int c : {0xB5, 0xDF, 0xFF, 0xD7, 0xF7}) {
        EXPECT_EQ(py.upper[c], c);
        EXPECT_EQ(py.lower[c], c);
    }
    for (int lang : {CT_LANG_ENGLISH, CT_LANG_FRENCH, CT_LANG_GERMAN, CT_LANG_ITALIAN,
                     CT_LANG_SPANISH, CT_LANG_PORTUGUESE, CT_LANG_JAPANESE}) {
        for (bool unicode : {false, true}) {
            use(lang, unicode);
            // With Unicode off, French maps the byte 0xE9 to 0xC9, while English and Japanese
            // leave it alone. With Unicode on, single bytes above 0x7F are left alone in every
            // language, since in UTF-8 they are only parts of a character.
            const bool narrowTable =
                !unicode && lang != CT_LANG_ENGLISH && lang != CT_LANG_JAPANESE;
            // The UTF-16 functions use the full table in Unicode mode whatever the language, so
            // English and Japanese get it there too.
            const bool wideTable = unicode || narrowTable;
            std::u16string wide;
            std::string utf8;
            // Starts at 1 because a zero would end the string built here; wide[i] therefore holds
            // i + 1.
            for (int c = 1; c < 256; ++c) {
                const int up = py.upper[c];
                const int low = py.lower[c];
                EXPECT_EQ(char_to_upper(c), narrowTable ? up : asciiOnly(c, true)) << lang << c;
                EXPECT_EQ(char_to_lower(c), narrowTable ? low : asciiOnly(c, false)) << lang << c;
                EXPECT_EQ(wchar_to_upper(static_cast<wchar16>(c)),
                          wideTable ? up : asciiOnly(c, true));
                EXPECT_EQ(wchar_to_lower(static_cast<wchar16>(c)),
                          wideTable ? low : asciiOnly(c, false));
                wide.push_back(static_cast<wchar16>(c));
            }
            // One extra unit leaves room for the terminator. The '#' filling makes any unit the
            // conversion fails to write show up as a mismatch.
            std::u16string upWide(wide.size() + 1, u'#');
            wcs_to_upper(wide.c_str(), upWide.data());
            std::u16string lowWide(wide.size() + 1, u'#');
            wcs_to_lower(wide.c_str(), lowWide.data());
            for (size_t i = 0; i < wide.size(); ++i) {
                const int c = wide[i];
                EXPECT_EQ(upWide[i], wideTable ? py.upper[c] : asciiOnly(c, true));
                EXPECT_EQ(lowWide[i], wideTable ? py.lower[c] : asciiOnly(c, false));
            }
            if (!unicode)
                continue;
            // UTF-8 text through the UTF-16 round trip; each letter keeps its length.
            std::vector<char> text(wide.size() * 2 + 1);
            // Codes up to 0xFF need at most two UTF-8 bytes each, so twice the length plus a
            // terminator is enough. The -1 stands for a zero-terminated source.
            ASSERT_EQ(btkStrUtf16ToUtf8(text.data(), static_cast<int>(text.size()), nullptr,
                                        wide.c_str(), -1),
                      0);
            std::vector<char> mapped = text;
            string_to_upper(text.data(), mapped.data());
            char16_t* back = nullptr;
            // The converter allocates the result, so it is released with rlsmem before back is
            // used again for the lower-case pass.
            ASSERT_EQ(btkStrUtf8ToUtf16Alloc(&back, nullptr, mapped.data(), -1), 0);
            // upWide is one unit longer than the text, so the terminator is cut off before
            // comparing.
            EXPECT_EQ(std::u16string(back), upWide.substr(0, wide.size()));
            rlsmem(back);
            string_to_lower(text.data(), text.data());  // in place
            ASSERT_EQ(btkStrUtf8ToUtf16Alloc(&back, nullptr, text.data(), -1), 0);
            EXPECT_EQ(std::u16string(back), lowWide.substr(0, wide.size()));
            rlsmem(back);
        }
    }
}

TEST_F(CaseMap, NarrowBytesOnlyInTheWesternCodePage) {
    use(CT_LANG_FRENCH, false);
    char text[] = "caf\xe9 \xd7 \xf7 \xff";
    // 0xE9 has a capital in the code page. The signs 0xD7 and 0xF7 have no case, and 0xFF has no
    // capital within Latin-1, so those three stay.
    string_to_upper(text, text);
    EXPECT_STREQ(text, "CAF\xc9 \xd7 \xf7 \xff");
    string_to_lower_bytes(text, text);
    EXPECT_STREQ(text, "caf\xe9 \xd7 \xf7 \xff");
    EXPECT_EQ(string_has_capitals("caf\xc9"), 1);
    EXPECT_EQ(string_has_capitals("caf\xe9"), 0);
    // Under English only ASCII letters have case here, so 0xE9 stays as it is and 0xC9 doesn't
    // count as a capital.
    use(CT_LANG_ENGLISH, false);
    char english[] = "caf\xe9";
    string_to_upper(english, english);
    EXPECT_STREQ(english, "CAF\xe9");
    EXPECT_EQ(string_has_capitals("caf\xc9"), 0);
}

TEST_F(CaseMap, UnicodeModeRoundTripAndItsFailure) {
    use(CT_LANG_ENGLISH, true);
    EXPECT_EQ(string_has_capitals("\xc3\x89t\xc3\xa9"), 1);  // Été
    EXPECT_EQ(string_has_capitals("\xc3\xa9t\xc3\xa9"), 0);
    EXPECT_EQ(has_high_byte("abc"), 0);
    EXPECT_EQ(has_high_byte("a\x80"), 1);
    char title[] = "\xc3\xa9t\xc3\xa9 CHAUD";
    kdx_cnvrt_to_title(title, title);
    EXPECT_STREQ(title, "\xc3\x89t\xc3\xa9 Chaud");

    cttest::ReportCapture reports;
    // 0xC3 opens a two-byte UTF-8 sequence that the string ends without finishing, so the
    // conversion to UTF-16 fails.
    char broken[] = "ab\xc3";
    // Filled with z so that the check below proves the source was copied to the output, with "ab"
    // not even partly raised.
    char out[8] = "zzzzzzz";
    string_to_upper(broken, out);
    EXPECT_STREQ(out, "ab\xc3");  // left as it was
    EXPECT_TRUE(reports.reported("ConvertCase_BothEncodings", "conversion failed"));
    kdx_cnvrt_to_title(broken, out);
    EXPECT_TRUE(reports.reported("kdx_cnvrt_to_title", "conversion failed"));
    // Text that can't be converted yields 0, although it begins with a capital A.
    EXPECT_EQ(string_has_capitals("A\xc3"), 0);
}

TEST_F(CaseMap, TitleNormaliseTrimByTable) {
    use(CT_LANG_ENGLISH, true);
    struct Title {
        const char* in;
        const char* out;
    };
    // A space or hyphen starts a new word but a digit doesn't, so "a1b" becomes "A1b" with a small
    // b.
    const Title titles[] = {
        {"mIXED-case words", "Mixed-Case Words"}, {"a1b 2c", "A1b 2c"}, {"", ""}, {"  x", "  X"}};
    for (const Title& t : titles) {
        char buf[64];
        kdx_cnvrt_to_title(t.in, buf);
        EXPECT_STREQ(buf, t.out);
    }

    struct Normal {
        const char16_t* in;
        const char16_t* out;  // null: none
    };
    // The allocating form returns null when the text would not change, as for "Bolt", digits alone
    // or empty text. Otherwise the caller owns the result.
    const Normal normals[] = {{u"BOLT M10/STEEL", u"Bolt M10/Steel"},
                              {u"bolt m10/steel", u"Bolt M10/Steel"},
                              {u"\u00e9t\u00e9 x", u"\u00c9t\u00e9 X"},
                              {u"Bolt", nullptr},
                              {u"123", nullptr},
                              {u"", nullptr}};
    for (const Normal& n : normals) {
        wchar16* got = wcs_normalize_case(n.in);
        if (!n.out) {
            EXPECT_EQ(got, nullptr);
            continue;
        }
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(std::u16string(got), n.out);
        rlsmem(got);
        // Reached only for entries that change. The comparison covers the whole string object, so
        // the in-place form must also keep the length.
        std::u16string inplace = n.in;
        wcs_normalize_case_inplace(inplace.data());
        EXPECT_EQ(inplace, n.out);
    }

    wchar16 out[8] = {u'#', u'#', u'#', u'#'};
    // The size includes the terminator: 1 leaves room for the terminator alone, and 3 gives two
    // letters, "AB".
    wcs_to_upper_n(u"abc", out, 1);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], u'#');
    wcs_to_upper_n(u"abcdef", out, 3);
    EXPECT_EQ(std::u16string(out), u"AB");
    wcs_to_lower_n(u"ABC", out, 8);
    EXPECT_EQ(std::u16string(out), u"abc");

    wchar16 words[32];
    // Unlike kdx_cnvrt_to_title, a letter after a digit is raised here too, so "x1y" becomes
    // "X1Y".
    wcs_capitalize_words(u"hELLO wORLD-x1y", words);
    EXPECT_EQ(std::u16string(words), u"Hello World-X1Y");

    // Starting from -1 shows that both outputs are written, even the one that ends up 0.
    int capital = -1, small = -1;
    wcs_letter_cases(u"12 \u00c9", &capital, &small);
    EXPECT_EQ(capital, 1);
    EXPECT_EQ(small, 0);
    // Null text must reset both flags; otherwise the 1 from the call before would remain in the
    // sum.
    wcs_letter_cases(nullptr, &capital, &small);
    EXPECT_EQ(capital + small, 0);

    std::u16string padded = u" \t x y \t\n";
    // The result points into the caller's buffer, past the leading blanks, so it must not be
    // released separately. The trailing blanks are cut by a terminator written into that buffer,
    // which is why reading from its start still shows the leading ones.
    EXPECT_EQ(std::u16string(wcs_trim_w(padded.data())), u"x y");
    EXPECT_EQ(std::u16string(padded.c_str()), u" \t x y");
    EXPECT_EQ(wcs_trim_w(nullptr), nullptr);
}

}  // namespace
