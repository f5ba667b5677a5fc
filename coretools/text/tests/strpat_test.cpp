// Trimming, list search, escaping, quoting and splitting of arguments, and
// name patterns: one table of cases each, then the edges that matter (long
// texts that once overran fixed buffers, unbalanced quotes, small rooms).

#include "coretools/strpat.h"
#include "coretools/text.h"

#include "btk/mem.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// The step through unsigned char keeps high bytes from being sign-extended: 0xE9 would become
// 0xFFE9 where char is signed.
std::u16string w(const char* ascii) {
    std::u16string s;
    for (; *ascii; ++ascii)
        s.push_back(static_cast<char16_t>(static_cast<unsigned char>(*ascii)));
    return s;
}

std::string n(const std::u16string& s) {
    std::string out;
    for (char16_t c : s)
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

// Takes over a text the library allocated: copies it, then releases it with rlsmem. Null turns
// into "(null)", so a failed call shows up in the comparison.
std::string owned(char* s) {
    std::string r = s ? s : "(null)";
    rlsmem(s);
    return r;
}

std::u16string owned(wchar16* s) {
    std::u16string r = s ? s : u"(null)";
    rlsmem(s);
    return r;
}

// Splits a command line with wcs_next_arg; "!11" etc. marks a status.
std::vector<std::string> splitAll(const std::u16string& line, const wchar16* delims) {
    // The splitter works through a moving, writable cursor, so the line is copied into its own
    // terminated array.
    std::vector<wchar16> text(line.begin(), line.end());
    text.push_back(0);
    wchar16* cursor = text.data();
    std::vector<std::string> args;
    // The splitter sets the cursor to null after the last argument. An empty line still has a
    // valid cursor at the start, so it gives one empty argument.
    while (cursor) {
        wchar16 arg[64];
        const int s = wcs_next_arg(&cursor, delims, 64, arg);
        // An error ends the loop at once, since the cursor is not certain to be null then. The
        // arguments found before it stay in the list, as in {"x", "!11"}.
        if (s) {
            std::string mark = std::to_string(s);
            mark.insert(mark.begin(), '!');
            args.push_back(mark);
            break;
        }
        args.push_back(n(arg));
    }
    return args;
}

}  // namespace

// ===========================================================================
// Trimming
// ===========================================================================

TEST(StrPat, Trimming) {
    // The two ends follow different rules: at the front the wide space U+3000 is skipped too, at
    // the back it stays, and so does a carriage return.
    struct Case {
        const char16_t* in;
        const char16_t* trim;
        const char16_t* right;
    } cases[] = {
        {u"  x\t\n", u"x", u"  x"},
        {u"x", u"x", u"x"},
        {u"", u"", u""},
        {u" \t\n", u"", u""},
        {u"\u3000a b\u3000", u"a b\u3000", u"\u3000a b\u3000"},  // only 0x20, 0x09, 0x0A trail
        {u"a\r", u"a\r", u"a\r"},
    };
    for (const Case& c : cases) {
        // Both functions edit in place, so each gets its own copy of the input.
        std::u16string a = c.in;
        std::u16string b = c.in;
        wcs_trim(a.data());
        wchar16* end = wcs_trim_right(b.data());
        EXPECT_EQ(std::u16string(a.c_str()), c.trim) << n(c.in);
        EXPECT_EQ(std::u16string(b.c_str()), c.right) << n(c.in);
        // The returned pointer stands on the new terminator, which gives the trimmed length
        // without another count.
        EXPECT_EQ(end, b.data() + std::u16string(c.right).size());
    }
    std::u16string s = u"ab\u3000 \r";
    // This variant does remove U+3000 and the carriage return, which leaves the two letters.
    EXPECT_EQ(wcs_trim_right_iswspace(s.data()), s.data() + 2);
    std::u16string t = u" \u3000\tz";
    wchar16* p = t.data();
    // Moves the caller's pointer and leaves the text as it is.
    wcs_skip_ws(&p);
    EXPECT_EQ(*p, u'z');
}

TEST(StrPat, SpanCharactersAreRemapped) {
    // The marks 0x01 and 0x02 enclose the part to change and stay in the text. Inside, t becomes a
    // double quote, u an exclamation mark, b an l and the space a tilde, so "tub b" turns into
    // "!l~l with a quote in front; the same letters outside keep their values.
    std::u16string s = u"tub \x01tub b\x02tub";
    wcs_remap_span_chars(s.data());
    EXPECT_EQ(s, u"tub \x01\"!l~l\x02tub");
}

// ===========================================================================
// Searching and comparing
// ===========================================================================

TEST(StrPat, NarrowFind) {
    EXPECT_EQ(mbs_find("hello", "ll"), 2);
    EXPECT_EQ(mbs_find("hello", "x"), -1);
    // An empty needle is found at 0 in a text with characters, but an empty text contains nothing,
    // not even an empty needle.
    EXPECT_EQ(mbs_find("hello", ""), 0);
    EXPECT_EQ(mbs_find("", ""), -1);
    EXPECT_EQ(mbs_ifind("Hello", "LL"), 2);
    EXPECT_EQ(mbs_ifind("abc", "ABCD"), -1);
}

TEST(StrPat, ListFind) {
    std::u16string a = u"Alpha", b = u"beta", c = u"Gamma";
    // The null entry must be stepped over and still counts as a position: "beta" is found at 2.
    // The last argument of the search is 1 for exact case and 0 for either case.
    wchar16* list[] = {a.data(), nullptr, b.data(), c.data()};
    EXPECT_EQ(wcs_list_find(list, 4, u"beta", 1), 2);
    EXPECT_EQ(wcs_list_find(list, 4, u"GAMMA", 1), -1);
    EXPECT_EQ(wcs_list_find(list, 4, u"GAMMA", 0), 3);
    EXPECT_EQ(wcs_list_find(list, 4, nullptr, 0), -1);
    EXPECT_EQ(wcs_list_find_range(list, 3, 2, u"Gamma", 1), -1);
    EXPECT_EQ(wcs_list_find_range(list, 1, 3, u"Alpha", 1), -1);

    EXPECT_EQ(wcs_list_find_containing(list, 4, 0, u"MM", 0), 3);
    EXPECT_EQ(wcs_list_find_containing(list, 4, 0, u"MM", 1), -1);
    EXPECT_EQ(wcs_list_find_containing(list, 4, 0, u"et", 1), 2);
    // The third argument is the first index to look at. A start past the end of the list or below
    // zero answers -1.
    EXPECT_EQ(wcs_list_find_containing(list, 4, 3, u"a", 1), 3);
    EXPECT_EQ(wcs_list_find_containing(list, 4, 5, u"a", 1), -1);
    EXPECT_EQ(wcs_list_find_containing(list, 4, -1, u"a", 1), -1);
    EXPECT_EQ(wcs_list_find_containing(list, 4, 0, nullptr, 1), -1);

    char n1[] = "One", n2[] = "two";
    char* narrow[] = {n1, nullptr, n2};
    EXPECT_EQ(mbs_list_find(narrow, 3, "two", 1), 2);
    EXPECT_EQ(mbs_list_find(narrow, 3, "ONE", 1), -1);
    EXPECT_EQ(mbs_list_find(narrow, 3, "ONE", 0), 0);
    char v1[] = "x", v2[] = "y";
    char* values[] = {v1, v2, v2};
    // Name and value must match at the same index. "one" stands at 0 beside "x", so asking for it
    // with "y" fails although both texts occur. The case flag covers both lists.
    EXPECT_EQ(mbs_pair_list_find(narrow, "two", values, "y", 3, 1), 2);
    EXPECT_EQ(mbs_pair_list_find(narrow, "one", values, "y", 3, 0), -1);
    EXPECT_EQ(mbs_pair_list_find(narrow, "one", values, "X", 3, 0), 0);

    std::u16string x = u"a", y = u"b";
    wchar16* l1[] = {x.data(), x.data()};
    wchar16* l2[] = {x.data(), y.data()};
    // Entries are compared in order up to the given count: the lists differ at index 1, so with a
    // count of 1 they are equal.
    EXPECT_EQ(wcs_list_cmp(l1, l1, 2), 0);
    EXPECT_LT(wcs_list_cmp(l1, l2, 2), 0);
    EXPECT_EQ(wcs_list_cmp(l1, l2, 1), 0);
}

// Entries and needles past the old 512-unit buffers are searched whole.
TEST(StrPat, ContainingSearchesLongTextsWhole) {
    // The needle stands behind 3000 other characters, so a search of just the first part of the
    // entry would miss it.
    std::u16string longEntry(3000, u'a');
    longEntry += u"needle";
    std::u16string shortEntry = u"xx";
    wchar16* list[] = {shortEntry.data(), longEntry.data()};
    EXPECT_EQ(wcs_list_find_containing(list, 2, 0, u"NEEDLE", 0), 1);
    EXPECT_EQ(wcs_list_find_containing(list, 2, 0, u"needle", 1), 1);
    // 700 capitals against a run of 3000 small letters: found when case is ignored, refused when
    // it counts.
    std::u16string longNeedle(700, u'A');
    EXPECT_EQ(wcs_list_find_containing(list, 2, 0, longNeedle.c_str(), 0), 1);
    EXPECT_EQ(wcs_list_find_containing(list, 2, 0, longNeedle.c_str(), 1), -1);
}

TEST(StrPat, NarrowCaseInsensitiveComparison) {
    EXPECT_EQ(mbs_icmp("abc", "ABC"), 0);
    EXPECT_LT(mbs_icmp("abc", "ABD"), 0);
    EXPECT_NE(mbs_icmp("\xe9", "\xc9"), 0);  // high bytes as they are
    EXPECT_EQ(mbs_nicmp("abcX", "ABCy", 3), 0);
    EXPECT_NE(mbs_nicmp("abcX", "ABCy", 0), 0);  // 0: the whole strings
    EXPECT_EQ(mbs_nicmp("ab", "AB", 0), 0);
    // The limit of 5 lies past the end of both texts, and the longer one sorts after its own
    // prefix.
    EXPECT_GT(mbs_nicmp("abc", "ab", 5), 0);
}

// ===========================================================================
// Escaping
// ===========================================================================

TEST(StrPat, EscapeAndUnescape) {
    // The replaced character becomes its substitute, while a substitute or escape character
    // already in the text gets the escape in front. That keeps the two apart: "a b_c" becomes
    // "a_b\_c", and unescaping gives back the space and the underscore.
    struct Case {
        const char* in;
        const char* escaped;
    } cases[] = {
        {"a b_c", "a_b\\_c"}, {"a\\b", "a\\\\b"}, {"  ", "__"}, {"", ""}, {"_\\ ", "\\_\\\\_"},
    };
    for (const Case& c : cases) {
        const std::string e = owned(mbs_escape(c.in, ' ', '_', '\\'));
        EXPECT_EQ(e, c.escaped) << c.in;
        EXPECT_EQ(owned(mbs_unescape(e.c_str(), '_', ' ', '\\')), c.in) << c.in;
        const std::u16string we = owned(wcs_escape(w(c.in).c_str(), u' ', u'_', u'\\'));
        EXPECT_EQ(we, w(c.escaped));
        EXPECT_EQ(owned(wcs_unescape(we.c_str(), u'_', u' ', u'\\')), w(c.in));
    }
    EXPECT_EQ(mbs_escape(nullptr, ' ', '_', '\\'), nullptr);
    EXPECT_EQ(owned(wcs_dup_replace_char(u"a/b/c", u'/', u'\\')), u"a\\b\\c");
    char out[16];
    // The literal is split because a hex escape takes in every hex digit that follows, so \x01 and
    // b written together would be read as one number.
    const char* src =
        "a\x01"
        "b\tc\x7f";
    // The answer points at the end of the source, six characters on. The two control characters
    // are dropped and the tab is kept.
    EXPECT_EQ(mbs_printable_copy(src, out), src + 6);
    EXPECT_STREQ(out, "ab\tc");
}

// ===========================================================================
// Arguments
// ===========================================================================

TEST(StrPat, SplittingArguments) {
    // Pieces that touch form one argument, so e"f g" gives "ef g". Inside one kind of quote the
    // other is an ordinary character. A quote left open answers 11 after the arguments before it
    // have been delivered.
    struct Case {
        const char* line;
        std::vector<std::string> args;
    } cases[] = {
        {"one  two", {"one", "two"}},
        {"  lead", {"lead"}},
        {"\"a b\" 'c \"d' e\"f g\"", {"a b", "c \"d", "ef g"}},
        {"x \"open", {"x", "!11"}},
        {"x 'open", {"x", "!11"}},
        {"", {""}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(splitAll(w(c.line), u" "), c.args) << c.line;
}

TEST(StrPat, NextArgCursorAndStatuses) {
    std::u16string line = u"ab  cd";
    wchar16* cursor = line.data();
    wchar16 arg[8];
    ASSERT_EQ(wcs_next_arg(&cursor, u" ", 8, arg), WCS_ARG_DONE);
    EXPECT_EQ(std::u16string(arg), u"ab");
    // The cursor stops on the delimiter and not behind it; the next call skips the whole run of
    // spaces before it reads "cd".
    EXPECT_EQ(cursor, line.data() + 2);  // on the first space
    ASSERT_EQ(wcs_next_arg(&cursor, u" ", 8, arg), WCS_ARG_DONE);
    EXPECT_EQ(std::u16string(arg), u"cd");
    EXPECT_EQ(cursor, nullptr);

    std::u16string longer = u"abcdefgh";
    cursor = longer.data();
    // Room for 4 units means three characters and the terminator, so the start of the argument is
    // delivered along with the status. Null delimiters are allowed.
    EXPECT_EQ(wcs_next_arg(&cursor, nullptr, 4, arg), WCS_ARG_TOO_LONG);
    EXPECT_EQ(std::u16string(arg), u"abc");
    EXPECT_EQ(wcs_next_arg(&cursor, u"'", 8, arg), WCS_ARG_BAD);
    // No room, no output array, a null cursor and a quote as delimiter are refused as bad
    // arguments.
    EXPECT_EQ(wcs_next_arg(&cursor, u" ", 0, arg), WCS_ARG_BAD);
    EXPECT_EQ(wcs_next_arg(&cursor, u" ", 8, nullptr), WCS_ARG_BAD);
    wchar16* none = nullptr;
    EXPECT_EQ(wcs_next_arg(&none, u" ", 8, arg), WCS_ARG_BAD);
    EXPECT_EQ(wcs_next_arg(nullptr, u" ", 8, arg), WCS_ARG_BAD);
}

TEST(StrPat, QuotingExamples) {
    // A text is wrapped in the kind of quote it does not contain. With both kinds it is cut where
    // the second kind appears and each piece gets its own quotes: a'b"c becomes "a'b" followed
    // directly by '"c', which the splitter joins again.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"plain", "plain"},   {"a b", "\"a b\""},         {"a\"b", "'a\"b'"},
        {"it's", "\"it's\""}, {"a'b\"c", "\"a'b\"'\"c'"}, {"a\"b'c", "'a\"b'\"'c\""},
    };
    for (const Case& c : cases) {
        wchar16 out[64];
        ASSERT_EQ(wcs_quote(w(c.in).c_str(), u" ", 64, out), WCS_ARG_DONE) << c.in;
        EXPECT_EQ(n(out), c.out) << c.in;
    }
    wchar16 out[8];
    // An empty text is refused, so an empty argument cannot be put on a line this way.
    EXPECT_EQ(wcs_quote(u"", u" ", 8, out), WCS_ARG_BAD);
    EXPECT_EQ(wcs_quote(u"abc", u"\"", 8, out), WCS_ARG_BAD);
    EXPECT_EQ(wcs_quote(u"abcdefgh", nullptr, 8, out), WCS_ARG_BAD);  // len >= size
    // Seven units pass the length check against 8, but two quotes and the terminator bring the
    // result to 10.
    EXPECT_EQ(wcs_quote(u"a b c d", u" ", 8, out), WCS_ARG_TOO_LONG);
    out[0] = u'x';
    // Here the quotes alternate, so the five units need four quoted pieces, 13 units in all. The x
    // written before shows that the failed call empties the output.
    EXPECT_EQ(wcs_quote(u"a'\"'\"", nullptr, 8, out), WCS_ARG_TOO_LONG);
    EXPECT_EQ(out[0], 0);
}

// Quoting each argument and joining them with spaces splits back into the
// same arguments, for random texts of letters, spaces and both quotes.
TEST(StrPat, QuoteThenSplitGivesTheArgumentsBack) {
    // A fixed seed makes a failing round come back the same on the next run.
    std::mt19937 rng(1234);
    const char alphabet[] = "ab '\"";
    for (int round = 0; round < 2000; ++round) {
        std::vector<std::string> args(1 + rng() % 4);
        std::u16string line;
        for (std::string& a : args) {
            // At least one character, because wcs_quote refuses an empty text. Seven characters,
            // each in its own pair of quotes, make 21 units at most, well inside the 64.
            const int len = 1 + static_cast<int>(rng() % 7);
            for (int i = 0; i < len; ++i)
                a.push_back(alphabet[rng() % 5]);
            wchar16 quoted[64];
            ASSERT_EQ(wcs_quote(w(a.c_str()).c_str(), u" ", 64, quoted), WCS_ARG_DONE) << a;
            if (!line.empty())
                line += u' ';
            line += quoted;
        }
        EXPECT_EQ(splitAll(line, u" "), args) << n(line);
    }
}

// ===========================================================================
// Name patterns
// ===========================================================================

TEST(StrPat, PatternMapping) {
    // The text taken by each star in the first pattern fills the star at the same place in the
    // second. Stars take as little as they can and the last one gets the rest: "*.*" splits a.b.c
    // into "a" and "b.c", and "**" gives "ab" to its second star. A target with more stars than
    // the source is no match.
    struct Case {
        const char* from;
        const char* to;
        const char* name;
        const char* out;  // null: no match
    } cases[] = {
        {"*.prt", "*.bak", "a.b.prt", "a.b.bak"},
        {"*.*", "*_*", "a.b.c", "a_b.c"},
        {"a*.prt", "*.prt", "ba.prt", nullptr},
        {"a*.prt", "b*.x", "a12.prt", "b12.x"},
        {"*.prt", "*.bak", "a.prt.old", nullptr},
        {"*", "*", "", ""},
        {"x*y*z", "*-*", "x1y2z", "1-2"},
        {"*.prt", "*", "a.prt", "a"},
        {"**", "*+*", "ab", "+ab"},
        {"*.prt", "**", "a.prt", nullptr},
    };
    for (const Case& c : cases) {
        wchar16 out[WCS_PATTERN_OUT_MAX];
        const int r = wcs_pattern_map(w(c.from).c_str(), w(c.to).c_str(), w(c.name).c_str(), out);
        EXPECT_EQ(r, c.out ? 1 : 0) << c.from << " " << c.name;
        // The output is compared just after a match, since a miss makes no promise about its
        // contents.
        if (c.out && r) {
            EXPECT_EQ(n(out), c.out) << c.from << " " << c.name;
        }
    }
    wcs_pattern_rec rec;
    EXPECT_EQ(wcs_pattern_parse(u"a*b*", &rec), 2);
    // The record keeps the index of each star in the pattern, here 1 and 3 in "a*b*".
    EXPECT_EQ(rec.stars[0], 1);
    EXPECT_EQ(rec.stars[1], 3);
}

// Names and patterns past the 128-unit buffers do not match, never overrun.
TEST(StrPat, LongNamesAndPatternsAnswerNoMatch) {
    wchar16 out[WCS_PATTERN_OUT_MAX];
    // With ".prt" this makes 127 units, which is already refused; 122 + 4 = 126 units below still
    // match.
    const std::u16string name127(123, u'n');
    EXPECT_EQ(wcs_pattern_map(u"*.prt", u"*.bak", (name127 + u".prt").c_str(), out), 0);
    const std::u16string name122(122, u'n');
    EXPECT_EQ(wcs_pattern_map(u"*.prt", u"*.bak", (name122 + u".prt").c_str(), out), 1);
    EXPECT_EQ(std::u16string(out), name122 + u".bak");
    const std::u16string longPattern(200, u'*');
    EXPECT_EQ(wcs_pattern_map(longPattern.c_str(), longPattern.c_str(), u"a", out), 0);
    EXPECT_EQ(wcs_pattern_map(u"*", u"*", std::u16string(5000, u'x').c_str(), out), 0);
    // 126 stars are accepted and the 120 characters still match, while the pattern of 200 stars is
    // refused, by the parser with -1 and by the mapping with no match.
    const std::u16string to(126, u'*');
    const std::u16string from(126, u'*');
    EXPECT_EQ(wcs_pattern_map(from.c_str(), to.c_str(), std::u16string(120, u'x').c_str(), out), 1);
    wcs_pattern_rec rec;
    EXPECT_EQ(wcs_pattern_parse(longPattern.c_str(), &rec), -1);
}

TEST(StrPat, Option) {
    // Setting answers the previous value, so the test needs the option to be 0 at the start, and
    // its last line puts 0 back for the tests that follow.
    EXPECT_EQ(strutil_set_option(5), 0);
    EXPECT_EQ(strutil_get_option(), 5);
    EXPECT_EQ(strutil_set_option(0), 5);
}
