/*
 * Runs the btk string, format and environment helpers on small fixed inputs and compares the
 * results exactly. Parsing and word splitting are driven by tables, formatting goes through
 * literal formats and through a variadic helper that hands on a va_list, and byte searches are
 * checked by their offset in the text. The environment tests change variables of the whole test
 * process, so they unset what they set before they end. The last one also runs a second thread
 * that expands variables while new ones are being added.
 */
#include "btk/string.h"
#include "btk/env.h"

#include "winshim/registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <thread>

// The limits are tried on both sides: 2147483647 parses, 2147483648 does not. The lowest int is
// spelled -2147483647 - 1 because the literal 2147483648 does not fit an int.
TEST(BtkZString, ToIntAcceptsOnlyWholeDecimalIntegers) {
    struct Case {
        const char* text;
        bool ok;
        int value;
    } cases[] = {
        {"0", true, 0},
        {"42", true, 42},
        {"-17", true, -17},
        {"+5", true, 5},
        {"007", true, 7},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, -2147483647 - 1},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"99999999999999999999", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {"+", false, 0},
        {" 1", false, 0},
        {"1 ", false, 0},
        {"1a", false, 0},
        {"0x10", false, 0},
        {"1.0", false, 0},
        {"--1", false, 0},
        {"1\n", false, 0},
    };
    for (const auto& c : cases) {
        // No row expects -999, so a refused text such as "1a" must leave the caller's variable
        // untouched as well as return false.
        int v = -999;
        EXPECT_EQ(btkZString(c.text).ToInt(v), c.ok) << "'" << c.text << "'";
        EXPECT_EQ(v, c.ok ? c.value : -999) << "'" << c.text << "'";
    }
}

TEST(BtkZString, WordsAndWordRanges) {
    struct Case {
        const char* text;
        // Word indexes count from 0 and both ends are included; a last of -1 means up to the final
        // word.
        int first, last;
        std::vector<std::string> words;
        const char* range;
    } cases[] = {
        {"  1234  01-02-2024 10:00   a b  c.txt  ",
         3,
         -1,
         {"1234", "01-02-2024", "10:00", "a", "b", "c.txt"},
         "a b  c.txt"},
        {"one", 0, 0, {"one"}, "one"},
        {"\tx\t y", 0, -1, {"x", "y"}, "x\t y"},
        {"a b c", 1, 1, {"a", "b", "c"}, "b"},
        {"a b c", 3, -1, {"a", "b", "c"}, ""},
        {"a b c", 2, 1, {"a", "b", "c"}, ""},
        {"   ", 0, -1, {}, ""},
        {"", 0, -1, {}, ""},
    };
    for (const auto& c : cases) {
        btkZString s(c.text);
        auto words = s.GetWords();
        std::vector<std::string> plain(words.begin(), words.end());
        EXPECT_EQ(plain, c.words) << "'" << c.text << "'";
        EXPECT_EQ(s.GetWordCount(), static_cast<int>(c.words.size()));
        // The range is cut from the original text: the two blanks between "b" and "c.txt" stay,
        // the outer blanks go. A first beyond the last word, or beyond last, gives an empty
        // string.
        EXPECT_EQ(s.GetWordRange(c.first, c.last), c.range) << "'" << c.text << "'";
    }
}

TEST(BtkString, FormattingAndPrintInt) {
    EXPECT_EQ(btkString::Format("%s: comm thread failed to start", "ep"),
              "ep: comm thread failed to start");
    EXPECT_EQ(btkString::Format("lan://localhost:%d", 65535), "lan://localhost:65535");
    std::string big(5000, 'x');
    EXPECT_EQ(btkString::Format("[%s]", big.c_str()).size(), 5002u);
    btkString s("a");
    // 3.14159 rounds to 3.1 and is zero-padded to five characters, 003.1; 255 in hex is ff.
    s.AppendFormat("%05.1f|%x", 3.14159, 255);
    EXPECT_EQ(s, "a003.1|ff");
    btkZString name("log");
    name.append("_");
    name.printInt(2024).append("_");
    name.printInt(-3);
    EXPECT_EQ(name, "log_2024_-3");
}

btkString formatAtRunTime(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    btkString out = btkString::VFormat(fmt, ap);
    va_end(ap);
    return out;
}

TEST(BtkString, PercentNIsRefused) {
    int n = 5;
    long long big = 6;
    EXPECT_EQ(btkString::Format("a%nb%d", &n, 8), "");
    // The refusal covers the whole result, so the leading %d prints nothing either. An argument
    // position, a flag, a width or a length modifier must not hide the conversion.
    EXPECT_EQ(formatAtRunTime("%d%2$lln", 8, &big), "");
    EXPECT_EQ(formatAtRunTime("%-5hhn", &n), "");
    btkString s("z");
    s.AppendFormat("%d%n", 1, &n);
    // A refused append keeps the old text, where Format returns an empty string.
    EXPECT_EQ(s, "z");
    EXPECT_EQ(n, 5);
    EXPECT_EQ(big, 6);
    // A literal "%n" is no conversion.
    EXPECT_EQ(btkString::Format("100%%n|%d", 2), "100%n|2");
}

TEST(BtkString, RejectedAndOddFormatsGiveTextNotCrashes) {
    EXPECT_EQ(formatAtRunTime("abc%"), "abc%");  // a cut-off conversion stays text
    EXPECT_EQ(formatAtRunTime("a%yb"), "a%yb");
    EXPECT_EQ(formatAtRunTime(nullptr), "");
    EXPECT_EQ(formatAtRunTime("%s", static_cast<const char*>(nullptr)), "(null)");
    EXPECT_EQ(btkString::Format("%d %s", 12, "lan://localhost:5"), "12 lan://localhost:5");
}

TEST(BtkString, ByteSearchesAndComparison) {
    // The first \x02 follows one control byte and four letters, so it is at offset 5. The accented
    // letter takes two bytes, which puts the second \x01 at 6 + 6 = 12.
    const char text[] = "\x01Name\x02h\xC3\xA9llo\x01/Name\x02";
    EXPECT_EQ(btk_mbsstr(text, "\x02"), text + 5);
    EXPECT_EQ(btk_mbsstr(text, "\x01/"), text + 12);
    EXPECT_EQ(btk_mbsstr(text, "zz"), nullptr);
    EXPECT_EQ(btk_mbsstr(text, ""), text);
    EXPECT_EQ(btk_mbsstr(static_cast<const char*>(nullptr), "x"), nullptr);
    EXPECT_EQ(btk_mbsstr(text, nullptr), nullptr);
    EXPECT_EQ(btk_mbsspn(nullptr, " "), 0u);
    EXPECT_EQ(btk_mbsspn("  ", nullptr), 0u);
    EXPECT_EQ(btk_mbsspn(" \r\n\tx ", "\n\r\t "), 4u);
    EXPECT_EQ(btk_mbsspn("x", "\n\r\t "), 0u);
    EXPECT_LT(Cmp_btkStrings("Count", "Inner"), 0);
    EXPECT_LT(Cmp_btkStrings("Z", "a"), 0);         // byte order, case-sensitive
    EXPECT_GT(Cmp_btkStrings("\xC3\xA9", "z"), 0);  // bytes compare unsigned
    EXPECT_EQ(Cmp_btkStrings("same", "same"), 0);
    EXPECT_TRUE(btkString("ABC.Zip").EqualsNoCase("abc.zIP"));
}

TEST(BtkEnv, EmptyValueCountsAsSet) {
    btkString v("untouched");
    unsetenv("BTK_TEST_VAR");
    EXPECT_FALSE(btkGetEnv("BTK_TEST_VAR", v));
    EXPECT_EQ(v, "untouched");
    ASSERT_EQ(btk_putenv("BTK_TEST_VAR="), 0);
    EXPECT_TRUE(btkGetEnv("BTK_TEST_VAR", v));
    EXPECT_EQ(v, "");
    char assignment[] = "BTK_TEST_VAR=/a/b:/c";
    ASSERT_EQ(btk_putenv(assignment), 0);
    // Offset 13 is the first byte of the value, after the twelve-character name and the equals
    // sign; a shared buffer would read back as "Xa/b:/c".
    assignment[13] = 'X';  // the environment holds its own copy
    EXPECT_TRUE(btkGetEnv("BTK_TEST_VAR", v));
    EXPECT_EQ(v, "/a/b:/c");
    EXPECT_EQ(btk_putenv("=x"), -1);
    EXPECT_EQ(btk_putenv("NOEQUALS"), -1);
    EXPECT_FALSE(btkPutEnv("A=B", "c"));
    EXPECT_TRUE(btkPutEnv("BTK_TEST_VAR", "v2"));
    EXPECT_TRUE(btkHasEnv("BTK_TEST_VAR"));
    unsetenv("BTK_TEST_VAR");
}

TEST(BtkEnv, SettingNewNamesIsSafeAgainstTheWindowsLayersReads) {
    // New names make the C library grow the environment array; the Windows
    // layer's expansion walks that array from another thread meanwhile.
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done.load())
            EXPECT_EQ(winshim::expandEnvironment("%mhvx_race_probe_missing%"),
                      "%mhvx_race_probe_missing%");
    });
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ(btk_putenv(("MHVX_RACE_PROBE_" + std::to_string(i) + "=x").c_str()), 0);
    done = true;
    // The reader must have ended before the clean-up, which calls the C library's unsetenv
    // directly.
    reader.join();
    btkString v;
    EXPECT_TRUE(btkGetEnv("MHVX_RACE_PROBE_2999", v));
    for (int i = 0; i < 3000; ++i)
        ::unsetenv(("MHVX_RACE_PROBE_" + std::to_string(i)).c_str());
}
