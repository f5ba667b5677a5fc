// Glob and wildcard matching by a table of patterns in narrow and UTF-16
// form, a seeded comparison with glibc's fnmatch where the two grammars
// agree, and the blank tests and name checks.
//
// Divisions, in order:
//   1. Glob matching
//   2. Blank tests and padding
//   3. Names

#include "coretools/match.h"
#include "coretools/procs.h"

#include "btk/mem.h"

#include <gtest/gtest.h>

#include <fnmatch.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// The loop variable is unsigned on purpose: as a signed char, byte 0xE9 would be extended to the
// code unit 0xFFE9 and not become 0x00E9.
std::u16string widen(const std::string& s) {
    std::u16string out;
    for (unsigned char c : s)
        out.push_back(c);  // ASCII and Latin-1 bytes keep their values
    return out;
}

// ===========================================================================
// 1. Glob matching
// ===========================================================================

struct GlobCase {
    const char* pattern;
    const char* string;
    // Non-zero keeps a star or question mark from taking a dot at the start of the string. A dot
    // further on is still matched, as in a* against a.x.
    int no_leading_dot;
    int match;
};

// Each row runs in both forms, so it holds ASCII only. In the brace rows the first alternative
// that fits is final: {a,ab}c against abc takes a, then compares c with b and fails without trying
// ab. A string that ends inside an alternative fails at once, so {abc,a} does not match a. In
// {a{b,c} the inner brace is dropped, which leaves the alternatives ab and c.
const GlobCase kGlobCases[] = {
    // Stars, questions and the leading dot ('[' is not covered by it).
    {"*.prt", ".prt", 1, 0},
    {"*.prt", ".prt", 0, 1},
    {"*.prt", "a.prt", 1, 1},
    {"?prt", ".prt", 1, 0},
    {"?prt", ".prt", 0, 1},
    {"[.]prt", ".prt", 1, 1},
    {".*", ".x", 1, 1},
    {"a*", "a.x", 1, 1},
    {"*", "", 0, 1},
    {"**?", "", 0, 0},
    {"**?", "a", 0, 1},
    {"a*b*c", "axxbyyc", 0, 1},
    {"a*b*c", "axxbyy", 0, 0},
    {"*?c", "abc", 0, 1},
    // Sets: negation, ranges, a leading ']', escapes.
    {"[!a-c]x", "dx", 0, 1},
    {"[!a-c]x", "bx", 0, 0},
    {"[]]", "]", 0, 1},
    {"[]]", "a", 0, 0},
    {"[!]]", "a", 0, 1},
    {"[a-cx]", "x", 0, 1},
    {"[a-cx]", "d", 0, 0},
    {"[\\]a]", "]", 0, 1},
    {"[a\\-c]", "-", 0, 1},
    {"[a\\-c]", "b", 0, 0},
    {"[a-]", "-", 0, 1},  // a '-' before ']' is an item of its own
    {"[a-]", "b", 0, 0},
    {"x[ab]*", "xbyz", 0, 1},
    {"*[0-9]", "file7", 0, 1},
    {"*[0-9]", "file", 0, 0},
    // Escapes.
    {"\\*", "*", 0, 1},
    {"\\*", "a", 0, 0},
    {"a\\?", "a?", 0, 1},
    {"*\\*", "ab*", 0, 1},
    // Braces: literal alternatives in order, no backtracking.
    {"{ab,a}c", "abc", 0, 1},
    {"{ab,a}c", "ac", 0, 1},
    {"{a,ab}c", "abc", 0, 0},
    {"*{x,y}", "ax", 0, 1},
    {"*{x,y}", "az", 0, 0},
    {"{,b}a", "a", 0, 1},
    {"{a{b,c}", "ab", 0, 1},  // a '{' inside the braces is ignored
    {"{abc,a}", "a", 0, 0},   // the string ends inside an alternative
    // Bad patterns match nothing and are never read past.
    {"[abc", "a", 0, 0},
    {"[a-", "a", 0, 0},
    {"[\\", "a", 0, 0},
    {"{ab,c", "ab", 0, 0},
    {"{ab", "ab", 0, 0},
    {"a\\", "a", 0, 0},
    {"a\\", "a\\", 0, 0},
    {"*\\", "x", 0, 0},
    {"[", "", 0, 0},
};

TEST(GlobMatch, PatternTableNarrowAndWide) {
    for (const GlobCase& c : kGlobCases) {
        EXPECT_EQ(kdx_glob_match(c.pattern, c.string, c.no_leading_dot), c.match)
            << c.pattern << " / " << c.string;
        const std::u16string p = widen(c.pattern);
        const std::u16string s = widen(c.string);
        EXPECT_EQ(kdx_glob_match_w(p.c_str(), s.c_str(), c.no_leading_dot), c.match)
            << "wide " << c.pattern << " / " << c.string;
    }
    // A null pattern or a null string counts as no match. The wildcard functions tested below
    // answer 1 in that case.
    EXPECT_EQ(kdx_glob_match(nullptr, "a", 0), 0);
    EXPECT_EQ(kdx_glob_match_w(u"a", nullptr, 0), 0);
    // The pattern is the part behind a star, so it may begin to fit at any position: b? skips aa
    // and takes bc. In aab nothing is left for the question mark after the b.
    EXPECT_EQ(kdx_glob_match_after_star("b?", "aabc"), 1);
    EXPECT_EQ(kdx_glob_match_after_star_w(u"b?", u"aab"), 0);
}

TEST(GlobMatch, NarrowRangesCompareSignedBytesWideRangesCodeUnits) {
    // "a" to e-acute: 0x61 to 0xE9, which as a signed byte lies below 'a'.
    EXPECT_EQ(kdx_glob_match("[a-\xe9]", "b", 0), 0);
    // As code units the range runs from 0x61 to 0xE9, and b is 0x62, so the same set that fails in
    // narrow form matches here.
    EXPECT_EQ(kdx_glob_match_w(u"[a-\u00e9]", u"b", 0), 1);
    // Every byte from 0x80 up is negative: the range 0x80..0xFF holds them all.
    EXPECT_EQ(kdx_glob_match("[\x80-\xff]x", "\xc3x", 0), 1);
    // As signed bytes the range is -128 to -1, and a is 97, which lies above it.
    EXPECT_EQ(kdx_glob_match("[\x80-\xff]", "a", 0), 0);
    // UTF-16 sets and braces compare whole code units.
    EXPECT_EQ(kdx_glob_match_w(u"[\u3041-\u3093]*", u"\u3042\u30A2", 0), 1);
    // The star has to take the first unit and leave the second to the braces. The next check uses
    // two units that differ by one in the low byte.
    EXPECT_EQ(kdx_glob_match_w(u"*{\u30A2,x}", u"\u3042\u30A2", 0), 1);
    EXPECT_EQ(kdx_glob_match_w(u"{\u3042}", u"\u3043", 0), 0);
}

// A backslash is skipped together with the character behind it. So a\*b holds no active star,
// while in \\[ the two backslashes form a pair and the bracket stays active. A lone backslash at
// the end has nothing to skip and does not count.
TEST(GlobMatch, GlobCharsNeedNoEscape) {
    EXPECT_EQ(wcs_has_glob_chars(u"abc"), 0);
    EXPECT_EQ(wcs_has_glob_chars(u"a*"), 1);
    EXPECT_EQ(wcs_has_glob_chars(u"{a}"), 1);
    EXPECT_EQ(wcs_has_glob_chars(u"a\\*b"), 0);
    EXPECT_EQ(wcs_has_glob_chars(u"a\\"), 0);
    EXPECT_EQ(wcs_has_glob_chars(u"\\\\["), 1);
    EXPECT_EQ(wcs_has_glob_chars(nullptr), 0);
}

// Generated patterns within the grammar both matchers share: ASCII, no
// braces, sets closed, negated with '!' only, without '[' inside and without
// '-' first or last. Strings are mostly built to fit the pattern.
class PatternGen {
public:
    // A fixed seed repeats the same cases on every run with the same standard library, so a
    // failure can be reproduced.
    explicit PatternGen(unsigned seed) : mRng(seed) {}

    // Tokens with a string piece that fits each.
    void make(bool sets, std::string& pattern, std::string& string) {
        // The caller passes the same two strings in every round, so the previous case has to be
        // removed first.
        pattern.clear();
        string.clear();
        const int tokens = pick(1, 5);
        for (int t = 0; t < tokens; ++t) {
            // Without sets the choice ends at 3, which leaves literals, question marks and stars.
            // With sets, escapes and bracket sets join in, and literals still make up two of the
            // six choices.
            switch (pick(0, sets ? 5 : 3)) {
                case 0:
                case 1: {
                    // Braces are offered only without sets. The glob matcher reads them as
                    // alternatives while fnmatch takes them literally, so they would make the two
                    // disagree. The wildcard matcher takes them literally too.
                    const char c = one(sets ? "ab.x-!]" : "ab.x-!]{}");
                    pattern += c;
                    string += c;
                    break;
                }
                case 2:
                    pattern += '?';
                    string += one("ab.x");
                    break;
                case 3:
                    pattern += '*';
                    // A star receives zero to two characters, so the empty case is covered. A
                    // backslash in the string is an ordinary character.
                    for (int n = pick(0, 2); n > 0; --n)
                        string += one("ab.x\\");
                    break;
                case 4:
                    // The pattern receives the backslash and a character, the string only that
                    // character. The last character of the pattern is therefore the piece that
                    // fits.
                    pattern += '\\';
                    pattern += one("ab*?[\\");
                    string += pattern.back();
                    break;
                default:
                    set(pattern, string);
                    break;
            }
        }
        // One pattern in ten gets the backslash, while the string gets nothing to go with it.
        if (pick(0, 9) == 0)
            pattern += '\\';  // a lone trailing backslash
        if (pick(0, 3) == 0)  // a random string instead
            string = random(pick(0, 5));
        // One string in six has a character replaced, which gives near misses. The test for an
        // empty string must come first: the upper bound would be -1, below the lower one, which
        // the distribution does not allow.
        if (pick(0, 5) == 0 && !string.empty())
            string[static_cast<size_t>(pick(0, static_cast<int>(string.size()) - 1))] =
                one("ab.x]");
    }

private:
    // Both bounds are included, and lo must not be above hi.
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(mRng); }
    // The text must hold at least one character, since the last index is its length minus one.
    char one(const char* from) { return from[pick(0, static_cast<int>(std::strlen(from)) - 1)]; }
    std::string random(int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += one("ab.x-]\\c");
        return s;
    }
    // Appends one set to the pattern and one character to the string. The order of the steps
    // matters: the negation has to come directly behind the bracket, and a plain ']' counts as an
    // item only in first place.
    void set(std::string& pattern, std::string& string) {
        pattern += '[';
        if (pick(0, 2) == 0)
            pattern += '!';
        if (pick(0, 5) == 0)
            pattern += ']';  // first item
        for (int items = pick(1, 3); items > 0; --items) {
            switch (pick(0, 2)) {
                case 0:
                    pattern += one("abx.!");
                    break;
                case 1:
                    pattern += '\\';
                    // Behind the backslash these characters are plain items, so ']' does not close
                    // the set and '-' does not form a range.
                    pattern += one("]-\\a");
                    break;
                default:
                    // The two ends are drawn independently, so a range may run backwards, such as
                    // c-a, or hold a single character, such as b-b.
                    pattern += one("abc");
                    pattern += '-';
                    pattern += one("abcx");
                    break;
            }
        }
        pattern += ']';
        // This character is drawn without looking at the set, so it may or may not belong to it,
        // and sets contribute both answers.
        string += one("abcx.-]");
    }

    std::mt19937 mRng;
};

// glibc applies FNM_PERIOD to a set reached from a '*' through '?'s even away
// from the string's start ("*?[.]" does not match "a."); POSIX does not, nor
// does the matcher here. Such patterns are compared without FNM_PERIOD only.
bool setAfterStar(const std::string& pattern) {
    for (size_t i = pattern.find('*'); i != std::string::npos; i = pattern.find('*', i + 1)) {
        // Skips the star itself and any stars and question marks behind it. For *?[.] the search
        // from 0 stops at 2, finds the bracket and reports the pattern. A star with a backslash
        // before it is taken as a literal and not counted.
        const size_t next = pattern.find_first_not_of("*?", i);
        if (next != std::string::npos && pattern[next] == '[' && (i == 0 || pattern[i - 1] != '\\'))
            return true;
    }
    return false;
}

TEST(GlobMatch, AgreesWithFnmatchOnTheSharedGrammar) {
    PatternGen gen(20261212);
    std::string pattern, string;
    int matches = 0;
    for (int i = 0; i < 20000; ++i) {
        gen.make(true, pattern, string);
        // fnmatch returns 0 for a match, so the comparison turns its answer into the 1 or 0 that
        // the matchers here return.
        const int want = fnmatch(pattern.c_str(), string.c_str(), 0) == 0;
        matches += want;
        ASSERT_EQ(kdx_glob_match(pattern.c_str(), string.c_str(), 0), want)
            << pattern << " / " << string;
        // The wide form is held to the same answer, which the ASCII alphabet of the generator
        // makes possible.
        const std::u16string p = widen(pattern);
        const std::u16string s = widen(string);
        ASSERT_EQ(kdx_glob_match_w(p.c_str(), s.c_str(), 0), want) << pattern << " / " << string;
        // Only the comparison with the dot rule is left out for these cases. The plain comparison
        // above has already been made.
        if ((!string.empty() && string[0] == '.') || setAfterStar(pattern))
            continue;  // the leading dot goes by the table above
        ASSERT_EQ(kdx_glob_match(pattern.c_str(), string.c_str(), 1),
                  fnmatch(pattern.c_str(), string.c_str(), FNM_PERIOD) == 0)
            << pattern << " / " << string;
    }
    // The limits are 20 and 80 percent of the 20000 rounds. A generator that drifted to nearly
    // always one answer would leave the comparison with little to say.
    EXPECT_GT(matches, 4000);  // the generator reaches both answers
    EXPECT_LT(matches, 16000);
}

TEST(WildcardMatch, AgreesWithFnmatchWithoutEscapes) {
    PatternGen gen(7);
    std::string pattern, string;
    int matches = 0;
    for (int i = 0; i < 20000; ++i) {
        gen.make(false, pattern, string);
        // FNM_NOESCAPE makes fnmatch read a backslash as an ordinary character, as the wildcard
        // matcher does. Without it the patterns that end in a backslash would be judged by
        // different rules.
        const int want = fnmatch(pattern.c_str(), string.c_str(), FNM_NOESCAPE) == 0;
        matches += want;
        // The string comes first and the pattern second here, the reverse of the glob functions.
        // Both are plain character pointers, so the compiler does not notice a swap.
        ASSERT_EQ(wildcard_match(string.c_str(), pattern.c_str()), want)
            << pattern << " / " << string;
        const std::u16string p = widen(pattern);
        const std::u16string s = widen(string);
        ASSERT_EQ(wildcard_match_w(s.c_str(), p.c_str()), want) << pattern << " / " << string;
    }
    EXPECT_GT(matches, 4000);
    EXPECT_LT(matches, 16000);
}

TEST(WildcardMatch, PartExamplesAndHelpers) {
    EXPECT_EQ(wildcard_match("abc", "a*"), 1);
    EXPECT_EQ(wildcard_match("", "*"), 1);
    EXPECT_EQ(wildcard_match("abc", "a?"), 0);
    EXPECT_EQ(wildcard_match("a[b]", "a[b]"), 1);  // no sets
    // A null on either side counts as a match, so a caller that wants a missing text refused has
    // to test for it first.
    EXPECT_EQ(wildcard_match(nullptr, "x"), 1);
    EXPECT_EQ(wildcard_match("x", nullptr), 1);
    EXPECT_EQ(wildcard_match_w(u"abc", u"*c"), 1);

    EXPECT_EQ(has_wildcards("a?"), 1);
    EXPECT_EQ(has_wildcards("a[b]"), 0);
    EXPECT_EQ(has_wildcards(nullptr), 0);
    const char* text = "ab?c*d*";
    // The star at index 4 wins although a question mark stands at index 2. Only a text without any
    // star gives its first question mark, as the next line shows.
    EXPECT_EQ(first_wildcard(text), text + 4);  // a star before any question mark
    EXPECT_EQ(first_wildcard("ab?c?"), std::string("?c?"));
    EXPECT_EQ(first_wildcard("abc"), nullptr);
    const char16_t* wide = u"a?b";
    EXPECT_EQ(first_wildcard_w(wide), wide + 1);
    EXPECT_EQ(is_all_stars("***", 0), 1);
    // An empty text counts as all stars when the second argument is 1, while the null text below
    // gives 0.
    EXPECT_EQ(is_all_stars("", 1), 1);
    EXPECT_EQ(is_all_stars("*a", 0), 0);
    EXPECT_EQ(is_all_stars(nullptr, 0), 0);

    // There are two negative answers: -1 for an empty search text and -2 for one that does not
    // occur. A caller that tests for -1 alone would take a missing text for a position.
    EXPECT_EQ(wcs_find(u"hello", u""), -1);
    EXPECT_EQ(wcs_find(u"hello", u"lo"), 3);
    // The first two letters fit at index 3 but the text ends before the third, so a partial fit at
    // the end must not count.
    EXPECT_EQ(wcs_find(u"hello", u"low"), -2);

    char a[] = "apple", b[] = "pear";
    char *pa = a, *pb = b, *none = nullptr;
    // The arguments are addresses of string pointers, the form in which qsort hands over the
    // elements of a pointer array.
    EXPECT_LT(compare_string_ptrs(&pa, &pb), 0);
    EXPECT_EQ(compare_string_ptrs(&pa, &pa), 0);
    EXPECT_EQ(compare_string_ptrs(&pa, &none), 1);  // a present text sorts after null
    EXPECT_EQ(compare_string_ptrs(&none, &pa), -1);
    // A null address is treated like an address that holds a null text: it sorts before a present
    // text and equals another null.
    EXPECT_EQ(compare_string_ptrs(nullptr, &pa), -1);
    EXPECT_EQ(compare_string_ptrs(nullptr, nullptr), 0);
}

// ===========================================================================
// 2. Blank tests and padding
// ===========================================================================

TEST(Blanks, TestsSqueezingAndPadding) {
    EXPECT_EQ(is_blank(" \t\n\r\f\v"), 1);
    EXPECT_EQ(is_blank(""), 1);
    EXPECT_EQ(is_blank(" x "), 0);
    // Byte 0xA0 is a blank in Latin-1 but does not count here. Only the six ASCII characters of
    // the first check do.
    EXPECT_EQ(is_blank("\xa0"), 0);
    EXPECT_EQ(wcs_is_blank(u" \t"), 1);
    EXPECT_EQ(wcs_is_blank(u" \n"), 0);  // blanks and tabs only
    EXPECT_EQ(wcs_is_blank(nullptr), 1);
    // The array is longer than its text and filled with zeros, so the end pointer 40 used below
    // still lies inside it.
    const char text[64] = "  x  ";
    EXPECT_EQ(is_blank_range(text, text + 1), 1);
    // The end is part of the range: text + 2 points at the x itself, and that is enough to give 0.
    EXPECT_EQ(is_blank_range(text, text + 2), 0);
    EXPECT_EQ(is_blank_range(text + 3, text + 40), 1);  // stops at the terminator

    char spaced[] = "a   b  c d";
    // The work is done in place, and the result is null even though the text was changed, so a
    // caller must go on with its own buffer.
    EXPECT_EQ(squeeze_pattern(spaced, "  "), nullptr);
    EXPECT_STREQ(spaced, "a b c d");
    char repeated[] = "xababab";
    // A hit drops only its first character, and the search goes on at the same place. xababab
    // first becomes xbabab, the next hit at index 2 makes it xbbab, and no further aba is left. In
    // the same way a run of three blanks shrinks to one.
    squeeze_pattern(repeated, "aba");
    EXPECT_STREQ(repeated, "xbbab");
    char unchanged[] = "abc";
    squeeze_pattern(unchanged, "");
    EXPECT_STREQ(unchanged, "abc");

    char buf[8] = "ab";
    // The size includes the terminator: 5 leaves room for four characters, so ab receives two
    // blanks.
    EXPECT_EQ(pad_with_blanks(buf, 5), 1);
    EXPECT_STREQ(buf, "ab  ");
    char empty[8] = "";
    // An empty text is not padded at all, and the result 0 says so.
    EXPECT_EQ(pad_with_blanks(empty, 5), 0);
    EXPECT_STREQ(empty, "");
    char full[8] = "abcd";
    // Four characters already exceed a size of 4 with the terminator. The text is neither padded
    // nor cut.
    EXPECT_EQ(pad_with_blanks(full, 4), 0);
    EXPECT_STREQ(full, "abcd");
}

// ===========================================================================
// 3. Names
// ===========================================================================

class Names : public ::testing::Test {
protected:
    // The extra characters stay set after a test ends, so without clearing them the next test
    // would accept names it expects to be refused.
    void TearDown() override { name_extras_clear(); }
};

TEST_F(Names, ValidPrefixWithAndWithoutTheGenericPart) {
    struct Case {
        const char16_t* name;
        int plain;    // valid prefix without extras
        int generic;  // with name_extras_set_generic
    };
    // With the generic part, bolt<M10> is valid to its end at 9, and nothing may follow the
    // closing bracket, so the form with x also gives 9. The unclosed bolt<M10 has eight characters
    // and gives 7, so its prefix does not reach the end. A second opening bracket stops b<x<y> at
    // 3.
    const Case cases[] = {
        {u"bolt_m6", 7, 7}, {u"bolt<M10>", 4, 9}, {u"bolt<M10>x", 4, 9}, {u"bolt<M10", 4, 7},
        {u"<M10>", 0, 0},   {u"-bolt", 0, 0},     {u"", 0, 0},           {u"a*b", 1, 3},
        {u"a b", 1, 1},     {u"bolt<M*>", 4, 8},  {u"b<x<y>", 1, 3},     {u"b\u00e9", 1, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wname_valid_prefix_len(c.name), c.plain);
    // The same names run before and after this call, so the differences between the two columns
    // come from it alone.
    EXPECT_EQ(name_extras_set_generic(), 0);
    for (const Case& c : cases)
        EXPECT_EQ(wname_valid_prefix_len(c.name), c.generic);
    EXPECT_EQ(wname_has_invalid_chars(u"bolt<M10>"), 0);
    EXPECT_EQ(wname_has_invalid_chars(u"bolt<M10>x"), 1);
    EXPECT_EQ(wname_has_invalid_chars(u"-x"), 1);

    // Own extras: '<' among them turns the generic part off.
    wchar16 previous[NAME_EXTRAS_MAX + 1];
    EXPECT_EQ(name_extras_set(u"<>.", previous), 1);
    // The old extras are handed back, here the three that the generic setting had put in. They
    // explain why a*b is valid to its end in the generic column.
    EXPECT_EQ(std::u16string(previous), u"*?$");
    // With both angle brackets as extras they are ordinary characters, so the name goes on behind
    // the closing one and is valid for all seven characters.
    EXPECT_EQ(wname_valid_prefix_len(u"a<b>c.d"), 7);
    EXPECT_EQ(name_extras_set(u"0123456789abcdefghijklmnopqrstuvwxyz.", previous), 1);
    // The buffer receives the set in force before this call, although the new set is longer than
    // what can be kept.
    EXPECT_EQ(std::u16string(previous), u"<>.");
    EXPECT_EQ(wname_valid_prefix_len(u"a.b"), 1);  // only 31 extras kept: '.' is cut off
    // Clearing drops the extras and the generic part together: the prefix ends before the bracket
    // again, as in the plain column.
    name_extras_clear();
    EXPECT_EQ(wname_valid_prefix_len(u"bolt<M10>"), 4);
}

TEST_F(Names, NarrowNamesAndCharacters) {
    EXPECT_EQ(name_has_invalid_chars("bolt_m6"), 0);
    // The two bytes are one accented letter in UTF-8, and neither is a valid name byte.
    EXPECT_EQ(name_has_invalid_chars("b\xc3\xa9"), 1);
    EXPECT_EQ(name_has_invalid_chars(nullptr), 0);
    // Only what a 260-unit buffer holds is checked.
    EXPECT_EQ(name_has_invalid_chars((std::string(259, 'a') + " ").c_str()), 0);
    // The buffer keeps 259 characters and the terminator. A blank behind 258 letters is the last
    // one kept and is found, while behind 259 letters it is cut off and goes unnoticed.
    EXPECT_EQ(name_has_invalid_chars((std::string(258, 'a') + " ").c_str()), 1);

    // The range starts at -1, the value of EOF in glibc, which must be refused like any other
    // character outside the set.
    for (int c = -1; c < 256; ++c) {
        const bool want = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '_' || c == '-';
        EXPECT_EQ(is_name_char(c), want) << c;
        EXPECT_EQ(is_ascii_name_char(c), want) << c;
        // The wide function cannot take -1, since the cast would turn it into 0xFFFF, so 0 stands
        // in for it and has to be refused.
        EXPECT_EQ(is_ascii_name_char_w(static_cast<wchar16>(c < 0 ? 0 : c)), want && c >= 0);
    }
    EXPECT_EQ(is_ascii_name_char_w(u'\u00e9'), 0);
    // The low byte of 0x141 is 0x41, the letter A. The check fails if the code unit is cut to
    // eight bits before the test.
    EXPECT_EQ(is_ascii_name_char_w(0x141), 0);
}

TEST_F(Names, QuotingAndUnquoting) {
    struct Case {
        const char16_t* text;
        int needs;
        int needs_tail;
    };
    // The two functions differ for a dot and for a double quote: these need quotes in the full
    // test but not in the tail test. A blank, a slash and a leading '-' need them in both, while a
    // '-' further on and accented letters need them in neither.
    const Case cases[] = {
        {u"", 0, 0},     {u"bolt_m6", 0, 0},       {u"-x", 1, 1},
        {u"a b", 1, 1},  {u"\u00e9t\u00e9", 0, 0}, {u"a.b", 1, 0},
        {u"a\"b", 1, 0}, {u".ab", 1, 0},           {u"a-b", 0, 0},
        {u"a/b", 1, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wname_needs_quotes(c.text), c.needs);
        EXPECT_EQ(wname_needs_quotes_tail(c.text), c.needs_tail);
    }
    EXPECT_EQ(wname_needs_quotes(nullptr), 0);
    EXPECT_EQ(is_quote_char(u'"'), 1);
    EXPECT_EQ(is_quote_char(u'\''), 1);
    EXPECT_EQ(is_quote_char(u'`'), 0);

    struct Unquote {
        const char16_t* in;
        const char16_t* out;
    };
    // The opening and the closing quote are removed independently of each other. Blanks and tabs
    // behind a closing quote go with it, but without a closing quote they are kept. A single quote
    // character leaves an empty text, and a quote in the middle stays.
    const Unquote unquotes[] = {
        {u"\"abc\"", u"abc"}, {u"'abc'  \t", u"abc"}, {u"\"abc  ", u"abc  "},
        {u"abc\"", u"abc"},   {u"\"", u""},           {u"a\"b", u"a\"b"},
    };
    wchar16 out[WCS_UNQUOTE_MAX + 1];
    for (const Unquote& u : unquotes) {
        EXPECT_EQ(wcs_unquote(u.in, out), out);
        EXPECT_EQ(std::u16string(out), u.out);
    }
    // Puts a known text into the buffer, so the check can tell that an empty input returns null
    // and leaves the buffer as it was.
    out[0] = u'z';
    out[1] = 0;
    EXPECT_EQ(wcs_unquote(u"", out), nullptr);
    EXPECT_EQ(std::u16string(out), u"z");
    // A text longer than the limit is cut to it without an error, and the result is still
    // terminated, which is why the buffer has one unit more.
    const std::u16string longer(200, u'q');
    wcs_unquote(longer.c_str(), out);
    EXPECT_EQ(std::u16string(out), std::u16string(WCS_UNQUOTE_MAX, u'q'));
}

}  // namespace
