// Message formatting: one table over every conversion (numeric ones against
// glibc's snprintf with the same format), positional order, the
// magnitude rule of a plain 'f', truncation with its count, failures, and
// the colour marks with their style markers.

#include "coretools/message.h"

#include "ct_reports.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using cttest::ReportCapture;

// Units outside ASCII become '?', so this fits comparisons of ASCII results and failure messages.
std::string fmtNarrow(const std::u16string& s) {
    std::string out;
    for (char16_t c : s)
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

// Widens byte by byte without decoding UTF-8, so it is right for ASCII only, which the format
// specs are.
std::u16string fmtWide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// glibc writes two exponent digits where the core's engine writes three.
std::string threeDigitExponent(const std::string& text) {
    const auto e = text.find_first_of("eE");
    // Texts without an exponent, such as those from 'd' and most from 'f', pass through unchanged.
    if (e == std::string::npos || e + 2 >= text.size() ||
        (text[e + 1] != '+' && text[e + 1] != '-'))
        return text;
    std::string digits(text, e + 2);
    std::string out(text, 0, e + 2);
    // Two digits get a leading zero, so "1.23457e+06" becomes "1.23457e+006"; "1.000e+300" already
    // has three and stays.
    if (digits.size() == 2)
        out.push_back('0');
    out.append(digits);
    return out;
}

// Arguments follow the size, numbers by address. The size stands last among the named parameters
// because va_start must not be given a reference, which text is.
std::u16string format(const std::u16string& text, int size, ...) {
    // The buffer starts full of '#', so the terminator has to come from msg_fmt_va. At least one
    // element is allocated even for a size of zero.
    std::vector<wchar16> out(static_cast<std::size_t>(size > 0 ? size : 1), u'#');
    va_list args;
    va_start(args, size);
    const int status = msg_fmt_va(out.data(), size, text.c_str(), args);
    va_end(args);
    if (status != 0)
        return u"<failed>";
    return out.data();
}

// The spec keeps its parentheses, as in a message text. A double holds every int exactly, INT_MIN
// included, so one field serves all letters.
struct NumberRow {
    const char* spec;  // between the digit and the letter
    char letter;
    double value;  // converted to int for 'd'
};

// Each row is written twice, as a C format and as a message text, so "(5)" with 'd' becomes "%5d"
// and "<%0(5)d>". Plain 'f' is left to the next test because its form depends on the value.
TEST(MessageFormat, NumericConversionsMatchSnprintf) {
    const NumberRow rows[] = {
        {"", 'd', 42},           {"", 'd', -7},
        {"", 'd', INT_MIN},      {"(5)", 'd', 42},
        {"(-5)", 'd', 42},       {"(05)", 'd', -42},
        {"(+)", 'd', 3},         {"( 4)", 'd', 3},
        {"(.3)", 'd', 7},        {"(l)", 'd', 5},
        {"(5.1)", 'f', 3.14159}, {"(.0)", 'f', 2.5},
        {"(#.0)", 'f', 2.0},     {"(-10.2)", 'f', -1.005},
        {"(+.3)", 'f', 1e10},    {"(012.4)", 'f', -3.5},
        {"", 'e', 123.456},      {"(.2)", 'e', -0.000123},
        {"(12.3)", 'e', 1e300},  {"", 'g', 0.0001},
        {"", 'g', 1234567.0},    {"(.3)", 'g', 3.14159},
        {"(#)", 'g', 2.0},       {"(l)", 'f', 1.25},
    };
    for (const NumberRow& row : rows) {
        std::string spec = row.spec;
        if (!spec.empty())
            spec = spec.substr(1, spec.size() - 2);  // the parentheses
        std::string cFormat = "%";
        // The 'l' is dropped because the value handed to snprintf is a plain int or double; "%ld"
        // would not match an int.
        for (char c : spec)
            if (c != 'l')
                cFormat.push_back(c);
        // A bare 'e' stands for %4.4e in the message layer, while a bare 'd' or 'g' has the C
        // defaults.
        if (spec.empty() && (row.letter == 'e'))
            cFormat += "4.4";
        cFormat.push_back(row.letter);
        char expected[512];
        if (row.letter == 'd')
            std::snprintf(expected, sizeof expected, cFormat.c_str(), static_cast<int>(row.value));
        else
            std::snprintf(expected, sizeof expected, cFormat.c_str(), row.value);

        // The angle brackets make padding on either side visible in the comparison.
        std::u16string text = u"<%0";
        text.append(fmtWide(row.spec));
        text.push_back(static_cast<char16_t>(row.letter));
        text.push_back(u'>');
        const int asInt = static_cast<int>(row.value);
        const std::u16string got =
            row.letter == 'd' ? format(text, 200, &asInt) : format(text, 200, &row.value);
        std::string want = "<";
        want.append(threeDigitExponent(expected));
        want.push_back('>');
        EXPECT_EQ(fmtNarrow(got), want) << fmtNarrow(text);
    }
}

// The choice is tested directly and then through the formatter. For example 12345.67891 * 10000 =
// 123456789.1, whose fraction 0.1 asks for the exponent form, while 20000 * 10000 has no fraction
// and keeps %4.4f. 0.00000001 gives 0.0001, below 0.05, so it also stays in the fixed form.
TEST(MessageFormat, APlainFTakesTheExponentFormOutsideItsRange) {
    struct Row {
        double value;
        const char* cFormat;
    };
    // 0.0001 <= |x| <= 10000 keeps %4.4f; beyond 1e16 always %4.4e; between,
    // %4.4e only when x * 10000 has a fraction between 0.05 and 0.95.
    const Row rows[] = {
        {2.5, "%4.4f"},         {0.0001, "%4.4f"},     {10000.0, "%4.4f"},
        {-9999.5, "%4.4f"},     {0.00001234, "%4.4e"}, {20000.0, "%4.4f"},
        {12345.67891, "%4.4e"}, {1e17, "%4.4e"},       {-2e16, "%4.4e"},
        {0.00000001, "%4.4f"},  {123456.0, "%4.4f"},   {123456.00003, "%4.4e"},
    };
    for (const Row& row : rows) {
        char picked[8] = "%4.4f";
        // The function works on the caller's format buffer, which is reset to the fixed form for
        // each row.
        msg_conv_pick_float_format(row.value, picked);
        EXPECT_STREQ(picked, row.cFormat) << row.value;
        char expected[128];
        std::snprintf(expected, sizeof expected, row.cFormat, row.value);
        EXPECT_EQ(fmtNarrow(format(u"%0f", 100, &row.value)), threeDigitExponent(expected));
    }
    // A literal result, so that one case does not depend on snprintf.
    EXPECT_EQ(format(u"%0f", 100, &rows[0].value), u"2.5000");
}

// The digit after the percent sign picks the argument, whatever the order in the text. Letters 'w'
// and 'W' take wide text, 's' and 'S' narrow text.
TEST(MessageFormat, StringConversionsAndPositions) {
    ReportCapture reports;
    const char16_t* a = u"La.prt";
    const char16_t* b = u"Lb.prt";
    // Position 1 is the second argument, so Lb.prt comes first.
    EXPECT_EQ(format(u"Copy %1w to %0w", 100, a, b), u"Copy Lb.prt to La.prt");
    const int items = 42;
    EXPECT_EQ(format(u"%0d items", 100, &items), u"42 items");
    const double pi = 3.14159;
    EXPECT_EQ(format(u"%0(5.1)f", 100, &pi), u"  3.1");
    // Narrow text is UTF-8; keys without a catalogue text stand for themselves.
    EXPECT_EQ(format(u"[%0s|%1(-6)s|%1(.2)s]", 100, "caf\xC3\xA9", "abc"),
              u"[caf\u00e9|abc   |ab]");
    EXPECT_EQ(format(u"%0S and %1W", 100, "Disk \xE2\x82\xAC", u"wide key"),
              u"Disk \u20ac and wide key");
    const int n = 5;
    // One argument may serve several conversions. Position 1 is not used by the text but still has
    // to be passed, to keep the number at position 2.
    EXPECT_EQ(format(u"%2d-%0w-%2d", 100, u"x", u"unused", &n), u"5-x-5");
    EXPECT_EQ(format(u"100%% done", 100), u"100% done");
    // The parenthesised format belongs to the table letters only.
    EXPECT_EQ(format(u"%0(5)w", 100, u"x"), u"<failed>");
    EXPECT_EQ(reports.take().find("check messages text file") != std::string::npos, true);
}

// The size includes the terminator: with 8, seven of the ten letters stay and the report counts 3
// lost.
TEST(MessageFormat, TextsThatDoNotFitAreCutWithTheirCount) {
    ReportCapture reports;
    EXPECT_EQ(format(u"%0w", 8, u"abcdefghij"), u"abcdefg");
    EXPECT_TRUE(reports.reported("msg_fmt_va", "truncating(3) msg by 3 wchar"));
    const int big = 1234567;
    // Five characters fit. "n=" takes two, three digits follow, and the other four are reported as
    // cut.
    EXPECT_EQ(format(u"n=%0d!", 6, &big), u"n=123");
    EXPECT_TRUE(reports.reported("msg_fmt_va", "truncating(2) msg by 4 wchar"));
    // Plain characters stop at the room left, without a report.
    EXPECT_EQ(format(u"abcdef", 4), u"abc");
    EXPECT_EQ(format(u"abc", 1), u"");
    // The plain-character cuts above must add no report, and this also relies on the reported()
    // calls having used up theirs.
    EXPECT_EQ(reports.take(), "");

    // A string conversion keeps at most its capacity, never half a pair.
    std::u16string longText(MSG_CONV_CAPACITY + 10, u'x');
    // The conversion keeps one place for its terminator, so of capacity + 10 characters, capacity
    // - 1 stay and 11 are cut. The output size is larger, so it is not what limits the text.
    const std::u16string got = format(u"%0w", 4000, longText.c_str());
    EXPECT_EQ(got.size(), static_cast<std::size_t>(MSG_CONV_CAPACITY - 1));
    EXPECT_TRUE(reports.reported("kadrix_conv_spec_proc", "Message truncated by 11 char(s):"));
    // The text is exactly the capacity long in units, its last two being a surrogate pair. A cut
    // at capacity - 1 would split the pair, so the whole pair goes and capacity - 2 units remain.
    std::u16string pairs = std::u16string(MSG_CONV_CAPACITY - 2, u'y') + u"\U0001F600";
    EXPECT_EQ(format(u"%0w", 4000, pairs.c_str()).size(),
              static_cast<std::size_t>(MSG_CONV_CAPACITY - 2));
    // A huge width is cut to the conversion's room as well.
    const int one = 1;
    EXPECT_EQ(format(u"%0(5000)d", 8000, &one).size(),
              static_cast<std::size_t>(MSG_CONV_CAPACITY - 1));
}

// Each failing text goes through format(), which turns a nonzero status into "<failed>".
TEST(MessageFormat, BadTextsAndArgumentsFailWithAReport) {
    ReportCapture reports;
    EXPECT_EQ(format(u"100% done", 100), u"<failed>");
    // The report quotes the message from just after the offending percent sign.
    EXPECT_NE(reports.take().find("msg_fmt: Missing digit after % in message: \" done\""),
              std::string::npos);
    EXPECT_EQ(format(u"ends in %", 100), u"<failed>");
    EXPECT_EQ(format(u"%0x", 100, u"a"), u"<failed>");
    EXPECT_NE(reports.take().find(" msg_fmt : %x : unknown type"), std::string::npos);
    EXPECT_EQ(format(u"%0", 100, u"a"), u"<failed>");
    // 'p' passes the catalogue's check but has no conversion.
    EXPECT_EQ(format(u"%0p", 100, u"a"), u"<failed>");
    // Null argument pointers.
    EXPECT_EQ(format(u"%0w", 100, static_cast<const char16_t*>(nullptr)), u"<failed>");
    EXPECT_EQ(format(u"%0d", 100, static_cast<const int*>(nullptr)), u"<failed>");
    EXPECT_EQ(format(u"%0S", 100, static_cast<const char*>(nullptr)), u"<failed>");
    // Empties the capture of the reports made so far.
    reports.take();
    wchar16 out[4];
    // Called directly, since format() always supplies a real buffer and text.
    EXPECT_EQ(msg_fmt(nullptr, 4, u"x"), -1);
    EXPECT_EQ(msg_fmt(out, 0, u"x"), -1);
    EXPECT_EQ(msg_fmt(out, 4, nullptr), -1);
}

// A well-formed spec is copied without its parentheses, and next is left on the conversion letter.
// Empty parentheses count as a spec; a missing parenthesis or a foreign character does not. The
// last row has only valid characters and is refused for its length.
TEST(MessageFormat, ParenthesisedSpecs) {
    struct Row {
        const char16_t* text;
        int taken;
        const char16_t* spec;
    };
    const Row rows[] = {
        {u"(5.1)f", 1, u"5.1"},
        {u"(-+ #012.3l)d", 1, u"-+ #012.3l"},
        {u"()d", 1, u""},
        {u"(5.1f", 0, nullptr},
        {u"5.1)f", 0, nullptr},
        {u"(5x)f", 0, nullptr},
        {u"(0000000000000000000000000000000000005)d", 0, nullptr},
    };
    for (const Row& row : rows) {
        wchar16 spec[MSG_CONV_SPEC_SIZE] = {};
        const wchar16* next = nullptr;
        EXPECT_EQ(msg_conv_parse_spec(row.text, spec, &next), row.taken) << fmtNarrow(row.text);
        // A refused spec says nothing about the two outputs, so they are checked only for accepted
        // ones.
        if (row.taken) {
            EXPECT_EQ(std::u16string(spec), row.spec);
            EXPECT_EQ(*next, row.text[std::u16string(row.text).size() - 1]);
        }
    }
    // These are positions in the conversion table. 'w' and 'p' are not in it, which fits the
    // failures of "%0(5)w" and "%0p" in the tests above.
    EXPECT_EQ(msg_conv_find('d'), 0);
    EXPECT_EQ(msg_conv_find('s'), 4);
    EXPECT_EQ(msg_conv_find('w'), -1);
    EXPECT_EQ(msg_conv_find('p'), -1);
}

TEST(MessageFormat, ColourMarksBecomeStyleMarkers) {
    EXPECT_EQ(format(u"%%Qa %%1qb", 100), std::u16string(u"a \u00031b"));
    // A later mark without a digit gets style 2.
    EXPECT_EQ(format(u"%%Qx%%Qy%%9Qz", 100), std::u16string(u"x\u00032y\u00039z"));
    // Without the leading %Q nothing is converted; a mark cut at the end stays text.
    EXPECT_EQ(format(u"a %%1qb", 100), u"a %1qb");
    EXPECT_EQ(format(u"%%Qab%%", 100), u"ab%");
    EXPECT_EQ(format(u"%%Qab%%1", 100), u"ab%1");

    wchar16 text[] = u"%Q%Q%0qz";
    // The text is rewritten in place and the result counts the markers: the first %Q only switches
    // them on, the second gives style 2 and %0q style 0.
    EXPECT_EQ(msg_apply_color_spec(text), 2);
    EXPECT_EQ(std::u16string(text), std::u16string(u"\u00032\u00030z"));
    EXPECT_EQ(msg_has_color_marker(text), 1);
    int style = -1;
    const wchar16* next = nullptr;
    // A marker is two units long, so text + 2 is the second one, and next ends up behind its
    // digit.
    EXPECT_EQ(msg_read_color_marker(text + 2, &style, &next), 1);
    EXPECT_EQ(style, 0);
    EXPECT_EQ(*next, u'z');
    wchar16 plain[16];
    msg_strip_color_markers(text, plain);
    EXPECT_EQ(std::u16string(plain), u"z");
    const wchar16 cutMark[] = u"ab\u0003";
    // U+0003 without a digit after it is no marker: it is neither found nor read, and stripping
    // leaves it in the text.
    EXPECT_EQ(msg_has_color_marker(cutMark), 0);
    EXPECT_EQ(msg_read_color_marker(cutMark + 2, &style, &next), 0);
    msg_strip_color_markers(cutMark, plain);
    EXPECT_EQ(std::u16string(plain), std::u16string(cutMark));

    wchar16 marker[3] = {};
    // Returns the place after the two units written, so that a caller can go on writing there.
    EXPECT_EQ(msg_write_color_marker(marker, 7), marker + 2);
    EXPECT_EQ(std::u16string(marker), std::u16string(u"\u00037"));

    wchar16 line[] = u"a\tb\uA1A1c\nrest";
    // The tab and U+A1A1 each become a space, and the line ends at the newline, so "rest" is
    // dropped.
    msg_flatten_line(line);
    EXPECT_EQ(std::u16string(line), u"a b c");
}

}  // namespace
