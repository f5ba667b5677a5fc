// xstring: null vs empty, views, words, numbers, substitution, formatting.
//
// Divisions, in order:
//   1. Helpers
//   2. Null and empty, views, words and substitution
//   3. Formatting against the C library
//   4. printf
#include <iconv.h>

#include <cfloat>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include <gtest/gtest.h>

#include "xobject/xstring.h"

// ===========================================================================
// 1. Helpers
// ===========================================================================

namespace {

// Exercises xstring and xformat through independent cases, each building its own strings and
// checking text, state or return value. Where the C library defines the same behaviour, the
// expected value comes from glibc at run time: iconv for the UTF-8 and UTF-16 views, snprintf
// through the libc helper for formatting. Where xformat differs, as with three-digit exponents or
// refused widths, the expected text is a literal. The cases share no data, but WideOracle changes
// the process locale while it lives and restores it afterwards.
const char* kNullText = reinterpret_cast<const char*>(1);
// The two markers are addresses 1 and 2, not readable text. They may be passed and compared as
// pointers, but reading a character through them would touch unmapped memory.
const char* kUninitText = reinterpret_cast<const char*>(2);

// ===========================================================================
// 2. Null and empty, views, words and substitution
// ===========================================================================

TEST(Xstring, NullIsDistinctFromEmpty) {
    // Three routes lead to the null state: default construction, marker pointer 1 and a real null
    // pointer. Marker 2 gives a separate uninitialised state that does not equal null.
    const xstring null;
    const xstring fromOne(kNullText);
    const xstring fromNullptr(static_cast<const char*>(nullptr));
    const xstring empty("");
    const xstring uninit(kUninitText);
    EXPECT_TRUE(null.isNull());
    EXPECT_TRUE(fromOne.isNull());
    EXPECT_TRUE(fromNullptr.isNull());
    EXPECT_TRUE(uninit.isUninit());
    EXPECT_FALSE(empty.isNull());
    EXPECT_TRUE(empty.isEmpty());
    // Null and empty exclude each other: isEmpty is false for null just as isNull is false for "".
    // Code that wants "no characters" has to test both.
    EXPECT_FALSE(null.isEmpty());
    EXPECT_NE(null, empty);
    EXPECT_NE(null, uninit);
    EXPECT_EQ(null, fromOne);
    // Comparing with the marker pointer asks whether the string is null; the marker is not read as
    // text.
    EXPECT_EQ(null, kNullText);
    EXPECT_NE(empty, kNullText);
    EXPECT_EQ(empty, "");
    // The narrow view of null is the marker pointer 1, of uninitialised 2.
    EXPECT_EQ(null.c_str(), kNullText);
    // EXPECT_EQ on two char pointers compares addresses, which is what a marker needs.
    // EXPECT_STREQ below reads the characters and so suits the empty string, whose pointer is
    // real.
    EXPECT_EQ(uninit.c_str(), kUninitText);
    EXPECT_STREQ(empty.c_str(), "");
    EXPECT_EQ(null.wstr(), nullptr);
    // A copy keeps the state.
    xstring copy = null;
    EXPECT_TRUE(copy.isNull());
    // Null sorts before the empty string, so an ordering by compare keeps the two apart.
    EXPECT_EQ(null.compare(empty), -1);
}

TEST(Xstring, WideViewIsUtf16) {
    // One character of each UTF-8 length: 1 + 2 + 3 + 4 = 10 bytes, which become 1 + 1 + 1 + 2 = 5
    // UTF-16 units.
    const xstring s("A\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80");  // A é 日 😀
    EXPECT_EQ(s.wide(), u"A\u00e9\u65e5\U0001F600");
    EXPECT_EQ(s.wide().size(), 5u);  // the last one is a surrogate pair
    EXPECT_EQ(xstring(u"A\u00e9\u65e5\U0001F600"), s);
    EXPECT_EQ(s, u"A\u00e9\u65e5\U0001F600");
    EXPECT_EQ(std::u16string(s.wstr()), s.wide());
    // Invalid UTF-8 becomes U+FFFD.
    EXPECT_EQ(xstring("a\xFF"
                      "b")
                  .wide(),
              u"a\uFFFDb");
    // Each byte of the rejected pair gets its own replacement character, so two bytes give two
    // units rather than one.
    EXPECT_EQ(xstring("\xC0\x80").wide(), u"\uFFFD\uFFFD");  // overlong
}

// glibc's iconv as the oracle: every code point of the BMP outside the
// surrogates, and a stride through the astral planes.
TEST(Xstring, WideViewAgreesWithIconv) {
    std::string utf8;
    // Starts at 1 so that no NUL lands in the text. Steps by 1 up to 0x10000, then by 97, which
    // still reaches every astral plane without converting a million code points.
    for (char32_t cp = 1; cp < 0x110000; cp += (cp < 0x10000 ? 1 : 97)) {
        if (cp >= 0xD800 && cp <= 0xDFFF)
            continue;
        iconv_t cd32 = iconv_open("UTF-8", "UTF-32LE");
        ASSERT_NE(cd32, reinterpret_cast<iconv_t>(-1));
        char in[4];
        // Lays the code point out low byte first to match UTF-32LE, whatever the host's byte
        // order: 0x1F600 becomes 00 F6 01 00.
        for (int k = 0; k < 4; ++k)
            in[k] = static_cast<char>((cp >> (8 * k)) & 0xFF);
        char out[8];
        char* ip = in;
        char* op = out;
        std::size_t il = 4, ol = sizeof out;
        ASSERT_NE(iconv(cd32, &ip, &il, &op, &ol), static_cast<std::size_t>(-1));
        iconv_close(cd32);
        // iconv moves op past what it wrote, so op - out is the encoded length, 1 to 4 bytes.
        utf8.append(out, static_cast<std::size_t>(op - out));
    }
    iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    // Two output bytes per input byte are enough: UTF-8 sequences of 1, 2 or 3 bytes become one
    // 2-byte unit, and those of 4 bytes become a 4-byte surrogate pair.
    std::string wide(utf8.size() * 2 + 8, '\0');
    char* ip = utf8.data();
    char* op = wide.data();
    std::size_t il = utf8.size(), ol = wide.size();
    ASSERT_NE(iconv(cd, &ip, &il, &op, &ol), static_cast<std::size_t>(-1));
    iconv_close(cd);
    // iconv leaves the unused space in ol, so subtracting it trims the buffer to the bytes
    // written.
    wide.resize(wide.size() - ol);
    std::u16string expected(wide.size() / 2, u'\0');
    // Joins the bytes low first, so E5 65 gives 0x65E5. The casts to unsigned char matter: a byte
    // of 0x80 or more held in a signed char would extend its sign over the high half.
    for (std::size_t i = 0; i < expected.size(); ++i)
        expected[i] = static_cast<char16_t>(static_cast<unsigned char>(wide[2 * i]) |
                                            static_cast<unsigned char>(wide[2 * i + 1]) << 8);
    const xstring s(utf8);
    EXPECT_EQ(s.wide(), expected);
    EXPECT_EQ(xstring(expected), s);  // and back
}

TEST(Xstring, ConcatenateAndCompare) {
    xstring a("ab");
    EXPECT_EQ(a + "cd", "abcd");
    EXPECT_EQ(xstring() + "x", "x");
    // Adding an empty text to null gives empty, not null: concatenation leaves the null state even
    // when no characters are added.
    EXPECT_TRUE((xstring() + "").isEmpty());
    EXPECT_EQ(a + xstring(u"\u00e9"), "ab\xC3\xA9");
    EXPECT_NE(xstring("Ab"), xstring("ab"));  // case-sensitive
    EXPECT_LT(xstring("a").compare(xstring("b")), 0);
}

TEST(Xstring, WordsAndIntegers) {
    const xstring line("  1234 \t 5678\nAppAdapter#1 extra ");
    // Runs of separators count as one, and those at the ends make no empty words, so the line
    // holds 1234, 5678, AppAdapter#1 and extra at indices 0 to 3.
    EXPECT_EQ(line.GetNWords(" \t\n"), 4);
    EXPECT_EQ(line.GetWord(0, " \t\n"), "1234");
    EXPECT_EQ(line.GetWord(2, " \t\n"), "AppAdapter#1");
    // An index outside 0 to 3 answers null instead of an empty string, so a caller can tell a
    // missing word from a blank one.
    EXPECT_TRUE(line.GetWord(4, " \t\n").isNull());
    EXPECT_TRUE(line.GetWord(-1, " \t\n").isNull());
    EXPECT_EQ(xstring().GetNWords(" "), 0);

    struct Case {
        const char* text;
        bool ok;
        int value;
    };
    // The whole text must be one decimal int with an optional sign. Blanks, trailing characters
    // and a lone sign fail, and 2147483648, one past the largest int, is refused rather than
    // wrapped.
    const Case cases[] = {
        {"0", true, 0},
        {"-17", true, -17},
        {"+5", true, 5},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0},
        {"12a", false, 0},
        {"", false, 0},
        {" 1", false, 0},
        {"-", false, 0},
        {"1.5", false, 0},
    };
    for (const Case& c : cases) {
        // 99 is a value no row expects, so finding it again after a failed call shows that ToInt
        // leaves its output untouched.
        int v = 99;
        EXPECT_EQ(xstring(c.text).ToInt(v), c.ok) << c.text;
        EXPECT_EQ(v, c.ok ? c.value : 99) << c.text;
    }
    int v = 7;
    EXPECT_FALSE(xstring().ToInt(v));
}

TEST(Xstring, Substitute) {
    xstring s("D:\\NX4\\i486_nt\\obj\\x\\i486_nt\\obj");
    // The return value is the number of replacements. Both occurrences go, the second at the very
    // end of the text.
    EXPECT_EQ(s.Substitute("\\i486_nt\\obj", ""), 2);
    EXPECT_EQ(s, "D:\\NX4\\x");
    xstring t("aaa");
    // Inserted text is not searched again: each of the three original letters becomes two, giving
    // six. Rescanning would match its own output forever.
    EXPECT_EQ(t.Substitute("a", "aa"), 3);
    EXPECT_EQ(t, "aaaaaa");
    // An empty search text matches nothing, and a null string stays null instead of turning into
    // an empty one.
    EXPECT_EQ(t.Substitute("", "x"), 0);
    xstring n;
    EXPECT_EQ(n.Substitute("a", "b"), 0);
    EXPECT_TRUE(n.isNull());
}

// glibc's snprintf as the oracle: a generated table of flags, widths,
// precisions and length modifiers over every narrow conversion.
std::string libc(const std::string& fmt, auto... args) {
    // The first call, without a buffer, measures the result. The second fills a buffer one byte
    // larger for the terminating NUL, which the resize then drops. A negative count, such as for
    // an unencodable wide character, becomes "<error>".
    const int n = std::snprintf(nullptr, 0, fmt.c_str(), args...);
    if (n < 0)
        return "<error>";
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), fmt.c_str(), args...);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// ===========================================================================
// 3. Formatting against the C library
// ===========================================================================

TEST(XstringFormat, NarrowConversionsMatchTheCLibrary) {
    const char* const flags[] = {"", "-", "+", " ", "#", "0", "-0", "+0", "- #"};
    const char* const widths[] = {"", "1", "9", "31"};
    const char* const precisions[] = {"", ".", ".0", ".3", ".20"};
    int x = 0;
    // Counts comparisons for the check at the end. The tables give 9 * 4 * 5 = 180 prefixes with
    // 101 checks each, 18180 in all, so the bound catches a table or loop that has been emptied.
    int checked = 0;
    for (const char* f : flags)
        for (const char* w : widths)
            for (const char* pr : precisions) {
                const std::string head = std::string("[%") + f + w + pr;
                // The value keeps its own type on the way to both formatters. A variadic call does
                // not convert to what the format names, so each length modifier below is paired
                // with an argument of the matching type.
                auto check = [&](const std::string& tail, auto value) {
                    const std::string fmt = head + tail + "]";
                    EXPECT_EQ(xformat(fmt.c_str(), value), libc(fmt, value)) << fmt;
                    ++checked;
                };
                for (const char* conv : {"d", "i"}) {
                    check(conv, 0);
                    check(conv, -42);
                    check(conv, INT_MIN);
                    check(std::string("h") + conv, 70000);  // cut to short by the conversion
                    // 300 cut to a signed char prints as 300 - 256 = 44; likewise 70000 cut to a
                    // short above prints as 4464.
                    check(std::string("hh") + conv, 300);
                    check(std::string("l") + conv, LONG_MIN);
                    check(std::string("ll") + conv, LLONG_MAX);
                    check(std::string("j") + conv, intmax_t{-7});
                    check(std::string("t") + conv, ptrdiff_t{-123456789012});
                }
                for (const char* conv : {"o", "u", "x", "X"}) {
                    check(conv, 0u);
                    check(conv, UINT_MAX);
                    check(std::string("l") + conv, ULONG_MAX);
                    check(std::string("ll") + conv, 0xDEADBEEFCAFEULL);
                    check(std::string("z") + conv, std::size_t{4096});
                }
                check("s", "text");
                check("s", "");
                check("s", "h\xC3\xA9llo w\xC3\xB6rld of texts");
                check("hs", "narrow");
                check("c", 'Z');
                check("p", static_cast<void*>(&x));
                check("p", static_cast<void*>(nullptr));
                // These conversions have no decimal exponent, so any value can be compared. %e and
                // %g are kept apart because for 1.0 the C library writes e+00 where xformat writes
                // e+000.
                for (const char* conv : {"f", "F", "a", "A"}) {
                    check(conv, 0.0);
                    check(conv, -3.14159);
                    check(conv, 1e300);
                    check(conv, 5e-324);
                    check(conv, HUGE_VAL);
                    check(conv, -NAN);
                    check(std::string("L") + conv, 1.5L);
                }
                // Exponents of three digits look the same in both exponent forms.
                for (const char* conv : {"e", "E", "g", "G"}) {
                    check(conv, 1.2345e300);
                    check(conv, -9.87e-200);
                    check(conv, 5e-324);
                    check(conv, DBL_MAX);
                    check(conv, -HUGE_VAL);
                    check(conv, NAN);
                    check(std::string("L") + conv, 1e-100L);
                }
            }
    EXPECT_GT(checked, 10000);
}

TEST(XstringFormat, StarsPercentsAndWindowsLengthsMatchTheCLibrary) {
    const int outsideObject = 0;
    struct Case {
        // Both sides are formatted while the table is built. The member named libc hides the
        // helper only inside Case, so the initialisers below still reach the function.
        std::string ours, libc;
    };
    // In the first row the negative star width -6 means left-aligned in 6 columns, giving "
    // 7|8     |xy|     2.500". In the third, xformat prints a bare percent for %5%, so the C
    // library is given %% to compare with.
    const Case cases[] = {
        {xformat("%*d|%-*d|%.*s|%*.*f", 6, 7, -6, 8, 2, "xyz", 10, 3, 2.5),
         libc("%*d|%-*d|%.*s|%*.*f", 6, 7, -6, 8, 2, "xyz", 10, 3, 2.5)},
        {xformat("%*d|%.*d", -4, 1, -1, 5),
         libc("%*d|%.*d", -4, 1, -1, 5)},  // negative: '-' / none
        {xformat("100%%|%5%|%s", "x"), libc("100%%|%%|%s", "x")},
        {xformat("%I64d|%I64x|%Id|%I32d", -(1LL << 40), 1ULL << 63, std::size_t{9}, 5),
         libc("%lld|%llx|%zd|%d", -(1LL << 40), 1ULL << 63, std::size_t{9}, 5)},
        {xformat("%Ld", 1LL << 40), libc("%lld", 1LL << 40)},
        {xformat("%s#%p", "appadapter_x12::Adapter_X12", static_cast<const void*>(&outsideObject)),
         libc("%s#%p", "appadapter_x12::Adapter_X12", static_cast<const void*>(&outsideObject))},
        {xformat("%s_%d_%.4d_%.2d_%.2d-%.2d_%.2d_%.2d_debug.log", "mhvx", 3, 2024, 3, 5, 14, 7, 9),
         "mhvx_3_2024_03_05-14_07_09_debug.log"},
        {xformat("%.2d/%.2d/%.2d %.2d:%.2d:%.2d [Thread:%ld]: ", 3, 5, 2024, 14, 7, 9, 77L),
         "03/05/2024 14:07:09 [Thread:77]: "},
        {xformat("%s\t%s\t%ld%.3d", "a", "b", 1700000000L, 7), "a\tb\t1700000000007"},
        {xformat("%d %s", 12, "lan://localhost:5"), "12 lan://localhost:5"},
        {xformat("%100000d|%.5000f", 1, 1.0),
         libc("%100000d|%.5000f", 1, 1.0)},  // wide but allowed
    };
    for (const Case& k : cases)
        EXPECT_EQ(k.ours, k.libc);
}

// Exponent forms of the Windows C library: at least three exponent digits,
// the width counting them.
TEST(XstringFormat, ExponentsHaveThreeDigits) {
    struct Case {
        std::string ours;
        const char* expected;
    };
    // Padding is worked out after the exponent is widened: -1.500e+000 has 11 characters, so
    // %012.3e adds one zero, after the sign. Infinity is padded with spaces despite the 0 flag,
    // and %g gains the third digit only when it prints an exponent.
    const Case cases[] = {
        {xformat("%.13e", 1.0), "1.0000000000000e+000"},
        {xformat("%.13e", 0.0), "0.0000000000000e+000"},
        {xformat("%.13e", 10.0), "1.0000000000000e+001"},
        {xformat("%.13e|%.13e", -0.5, 1e-7), "-5.0000000000000e-001|1.0000000000000e-007"},
        {xformat("%e|%E", 12345.678, 1e-5), "1.234568e+004|1.000000E-005"},
        {xformat("%g|%G|%g|%g", 1e-5, 1e20, 100.0, 0.5), "1e-005|1E+020|100|0.5"},
        {xformat("[%12.3e]", 1.5), "[  1.500e+000]"},
        {xformat("[%-12.3e]", 1.5), "[1.500e+000  ]"},
        {xformat("[%012.3e]", -1.5), "[-01.500e+000]"},
        {xformat("[%+.2e|% .1E]", 1.5, 2.0), "[+1.50e+000| 2.0E+000]"},
        {xformat("[%#.0e|%Le]", 3.0, 2.0L), "[3.e+000|2.000000e+000]"},
        {xformat("[%08e|%-6G]", HUGE_VAL, NAN), "[     inf|NAN   ]"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(k.ours, k.expected);
}

// Wide arguments against glibc's own wide-text conversions (%ls of wchar_t
// in a UTF-8 locale), the argument converted from UTF-16 with iconv.
class WideOracle {
public:
    // The current locale name is copied into a string first, because the pointer setlocale returns
    // may be overwritten by the next call. The UTF-8 locale is needed since %ls encodes wide text
    // in the locale's character set.
    WideOracle() : mSaved(std::setlocale(LC_CTYPE, nullptr)) {
        EXPECT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    }
    ~WideOracle() { std::setlocale(LC_CTYPE, mSaved.c_str()); }

    static std::wstring toWchar(std::u16string_view text) {
        iconv_t cd = iconv_open("WCHAR_T", "UTF-16LE");
        EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
        // Splits each unit into low byte then high byte, matching the UTF-16LE name given to
        // iconv, so no byte order mark is needed.
        std::string in(text.size() * 2, '\0');
        for (std::size_t i = 0; i < text.size(); ++i) {
            in[2 * i] = static_cast<char>(text[i] & 0xFF);
            in[2 * i + 1] = static_cast<char>(text[i] >> 8);
        }
        // One wchar_t per UTF-16 unit is the upper bound: a surrogate pair shrinks to a single
        // element in glibc's 32-bit wchar_t.
        std::wstring out(text.size() + 1, L'\0');
        char* ip = in.data();
        char* op = reinterpret_cast<char*>(out.data());
        std::size_t il = in.size(), ol = out.size() * sizeof(wchar_t);
        EXPECT_NE(iconv(cd, &ip, &il, &op, &ol), static_cast<std::size_t>(-1));
        iconv_close(cd);
        // The distance op has moved, counted in wchar_t, is the converted length; the spare
        // elements are cut off.
        out.resize(static_cast<std::size_t>(reinterpret_cast<wchar_t*>(op) - out.data()));
        return out;
    }

private:
    std::string mSaved;
};

TEST(XstringFormat, WideArgumentsMatchTheCLibraryOnUtf16) {
    // Must stay alive for the whole test: each libc call with %ls or %lc below depends on the
    // locale it sets.
    WideOracle oracle;
    const std::u16string texts[] = {u"", u"NX", u"h\u00e9llo", u"\u65e5\u672c\u8a9e",
                                    u"a\U0001F600b\u00e9"};
    int checked = 0;
    for (const char* f : {"", "-", "0", "+"})
        for (const char* w : {"", "1", "7", "20"})
            for (const char* pr : {"", ".0", ".1", ".2", ".4", ".5", ".9"}) {
                const std::string spec = std::string("[%") + f + w + pr;
                for (const std::u16string& t : texts) {
                    const std::wstring wt = WideOracle::toWchar(t);
                    const std::string expected = libc(spec + "ls]", wt.c_str());
                    for (const char* len : {"S", "ls", "ws", "lS"}) {
                        const std::string fmt = spec + len + "]";
                        EXPECT_EQ(xformat(fmt.c_str(), t.c_str()), expected) << fmt;
                        ++checked;
                    }
                }
                // The precision is left out here because it has no meaning for a single character.
                for (char16_t c : {u'x', u'\u00e9', u'\u65e5'}) {
                    const std::string expected =
                        libc(std::string("[%") + f + w + "lc]", static_cast<wint_t>(c));
                    for (const char* len : {"C", "lc", "wc"}) {
                        const std::string fmt = std::string("[%") + f + w + len + "]";
                        EXPECT_EQ(xformat(fmt.c_str(), static_cast<int>(c)), expected) << fmt;
                        ++checked;
                    }
                }
            }
    EXPECT_GT(checked, 1000);
    // %hS and %hC are narrow.
    EXPECT_EQ(xformat("[%-4hS|%hC]", "ab", 'q'), "[ab  |q]");
}

TEST(XstringFormat, OddWideAndNullArgumentsAreSafe) {
    // Unpaired surrogates become U+FFFD (glibc refuses them outright).
    const char16_t lone[] = {u'a', 0xD800, u'b', 0xDC00, 0};
    // The high surrogate stands directly before the terminator, so a converter looking for the
    // second half must neither take the 0 as part of a pair nor step over it.
    const char16_t highAtEnd[] = {u'x', 0xDBFF, 0};
    EXPECT_EQ(xformat("[%S|%S]", lone, highAtEnd),
              "[a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD|x\xEF\xBF\xBD]");
    // Each %C stands alone: a high and a low surrogate given to neighbouring conversions are not
    // joined into one character.
    EXPECT_EQ(xformat("[%C%C]", 0xD800, 0xDFFF), "[\xEF\xBF\xBD\xEF\xBF\xBD]");
    // A precision cuts before a character that would not fit whole.
    EXPECT_EQ(xformat("[%.1S|%.3S|%.5S]", u"\u00e9", u"\U0001F600", u"\u65e5\u672c"),
              "[||\xE6\x97\xA5]");
    // With a precision, nothing past it is read: these arrays have no NUL.
    const char narrow[3] = {'a', 'b', 'c'};
    const char16_t wide[2] = {u'd', u'e'};
    // The wide precision counts output bytes, and each unit here yields one, so %.2S is complete
    // after two units and has no reason to look for a terminator.
    EXPECT_EQ(xformat("[%.3s|%.2S|%.*s]", narrow, wide, 2, narrow), "[abc|de|ab]");
    // Null and marker texts print "(null)".
    const char* nullText = nullptr;
    const char16_t* nullWide = nullptr;
    // The replacement text is padded like any other: "(null)" has 6 characters, so a width of 8
    // adds two spaces on the side the flag selects. Both marker addresses are recognised before
    // anything is read.
    EXPECT_EQ(xformat("[%s|%S|%-8s|%8S|%ws]", nullText, nullWide, kNullText,
                      reinterpret_cast<const char16_t*>(2), nullWide),
              "[(null)|(null)|(null)  |  (null)|(null)]");
}

TEST(XstringFormat, MalformedFormatsTakeNoArguments) {
    struct Case {
        const char* format;
        const char* expected;  // the format's only valid conversion is the last "%d"
    };
    // Had a malformed conversion taken an argument, the final %d would no longer print 42. That
    // includes the star in %*y, so whether a star takes its argument depends on the conversion
    // after it.
    const Case cases[] = {
        {"%y|%d", "%y|42"},     {"%*y|%d", "%*y|42"},
        {"%.*k|%d", "%.*k|42"}, {"%-08.3lq|%d", "%-08.3lq|42"},
        {"%1$d|%d", "%1$d|42"}, {"%I6|%d", "%I6|42"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(xformat(c.format, 42), c.expected) << c.format;
    // A cut-off conversion at the end is copied and takes nothing.
    for (const char* cut : {"abc%", "abc%5", "abc%-", "abc%*", "abc%.*", "abc%*.*l", "abc%I"})
        EXPECT_EQ(xformat(cut), cut);
    // A null or marker format gives empty text rather than "(null)", which is kept for arguments.
    EXPECT_EQ(xformat(nullptr), "");
    EXPECT_EQ(xformat(kNullText), "");
}

TEST(XstringFormat, HugeWidthsPrintNothingAndKeepTheArguments) {
    // A refused conversion prints nothing but still takes its argument by type, otherwise the
    // closing %d would not find the 7. The limit is 1 << 20 = 1048576, so 1048577 is already
    // refused, and a digit string too long for 64 bits must not wrap round to a small width.
    const std::string outs[] = {
        xformat("%2147483647d|%d", 1, 7),
        xformat("%99999999999999999999d|%d", 1, 7),
        xformat("%.2147483647f|%d", 1.0, 7),
        xformat("%.99999999999999e|%d", 1.0, 7),
        xformat("%2147483647s|%d", "s", 7),
        xformat("%2000000S|%d", u"w", 7),
        xformat("%2147483647c|%d", 'c', 7),
        xformat("%1048577p|%d", static_cast<void*>(nullptr), 7),
    };
    for (const std::string& out : outs)
        EXPECT_EQ(out, "|7");
    // Widths from stars meet the same limit. INT_MIN is the awkward one: a negative width means
    // left-aligned in its magnitude, and that magnitude does not fit an int.
    for (int w : {INT_MAX, INT_MIN, (1 << 20) + 1})
        EXPECT_EQ(xformat("%*d|%*s|%*.*f|%d", w, 1, w, "s", w, 2, 1.0, 7), "|||7") << w;
    // A negative precision counts as none.
    EXPECT_EQ(xformat("%.*f|%d", INT_MIN, 1.0, 7), "1.000000|7");
    // A huge precision on text only cuts, so the text prints.
    EXPECT_EQ(xformat("%.2147483647s|%.*S", "ab", INT_MAX, u"cd"), "ab|cd");
    // The widest field allowed still prints.
    EXPECT_EQ(xformat("[%1048576d]", 5).size(), (1u << 20) + 2);
}

TEST(XstringFormat, PercentNIsRefused) {
    int n = 5;
    long long big = 6;
    signed char tiny = 7;
    // The pointers are consumed but not written through, so %d still gets 8. Had they been
    // honoured, n would become 1 and the other two 2.
    EXPECT_EQ(xformat("a%nb%lln%hhn%d", &n, &big, &tiny, 8), "ab8");
    EXPECT_EQ(n, 5);
    EXPECT_EQ(big, 6);
    EXPECT_EQ(tiny, 7);
}

// ===========================================================================
// 4. printf
// ===========================================================================

TEST(Xstring, PrintfReplacesTheText) {
    xstring s;
    s.Printf("%s#%d", "Client", 1);
    EXPECT_EQ(s, "Client#1");
    EXPECT_TRUE(s.isText());
    xstring self("me");
    // The argument points into the very text being replaced, so the result has to be complete
    // before the old text is released or overwritten.
    self.Printf("%s+%s", self.c_str(), "you");  // its own text as an argument
    EXPECT_EQ(self, "me+you");
    // Reading the wide view here, before the next Printf, gives it a chance to be stored; a view
    // left over from the old text would then show up in the last check.
    EXPECT_EQ(std::u16string(self.wstr()), u"me+you");
    self.Printf("%S", u"\u00e9");
    EXPECT_EQ(std::u16string(self.wstr()), u"\u00e9");  // the wide view follows
}

}  // namespace
