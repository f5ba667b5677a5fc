// Fields, build stamps, release labels, list comparisons, decimal fractions
// (against Python's fractions) and buffer assignment.

#include "coretools/textutil.h"

#include "coretools/binding.h"
#include "coretools/text.h"

#include "btk/mem.h"
#include "btk/xar.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "dirtest.h"
#include "oracle.h"

namespace {

// The functions under test write into their argument, which a literal doesn't allow, so each text
// is first copied to a releasable block.
wchar16* dup(const char16_t* s) { return wcs_dup_getmem(s); }

TEST(TextUtil, FieldsAndQuotes) {
    // The text is a\|b|c. The escaped bar is no separator, so the split falls at the second one;
    // mode 0 answers the part before it with the escape removed.
    wchar16* t = dup(u"a\\|b|c");
    EXPECT_EQ(utf8(kdx_split_last_field(t, 0)), "a|b");
    rlsmem(t);
    // Mode 1 answers the part after the last separator, without its leading blanks.
    EXPECT_EQ(utf8(kdx_split_last_field(dup(u"a\\|b|   c"), 1)), "c");
    wchar16* none = dup(u"a\\|b");
    // Without a real separator mode 1 returns the argument itself, unescaped in place. Both names
    // refer to one block, so it is released once. Mode 2 answers null in that case.
    wchar16* same = kdx_split_last_field(none, 1);
    EXPECT_EQ(same, none);
    EXPECT_EQ(utf8(same), "a|b");
    rlsmem(same);
    EXPECT_EQ(kdx_split_last_field(dup(u"plain"), 2), nullptr);
    // Leading blanks and the outer quotes go, and \' becomes a plain quote. The next text doesn't
    // begin with a quote after its blanks, so it comes back untouched, blanks and backslash
    // included.
    wchar16 q[] = u"  'it\\'s'";
    EXPECT_EQ(utf8(kdx_unquote(q)), "it's");
    wchar16 other[] = u"  x\\'y";
    EXPECT_EQ(utf8(kdx_unquote(other)), "  x\\'y");
    wchar16 esc[] = u"a\\xb|c";
    // The result is the text after the bar. The bar is not overwritten, so esc still reads in full
    // afterwards.
    EXPECT_EQ(utf8(kdx_unescape_field(esc)), "c");
    EXPECT_EQ(utf8(esc), "a\\xb|c");  // a backslash before another character stays
}

TEST(TextUtil, DateCodesByTable) {
    // Short codes are widened to seven digits. Two-digit years from 85 belong to 19xx and lower
    // ones to 20xx, so "8512" becomes 1985120 and "8453" becomes 2084530. A missing last digit is
    // filled with 0. Years outside 1985 to 2084 and a middle pair above 53 are refused, as are
    // signs, letters and other lengths.
    const struct {
        const char *in, *out;
    } rows[] = {
        {"8512", "1985120"},    {"8453", "2084530"},     {"0001", "2000010"},
        {"85123", "1985123"},   {"200809", "2008090"},   {"2008090", "2008090"},
        {"1985000", "1985000"}, {"2084537", "2084537"},  {"8454", "INVALID"},
        {"1984010", "INVALID"}, {"2085010", "INVALID"},  {"200854", "INVALID"},
        {"123", "INVALID"},     {"12345678", "INVALID"}, {"-123", "INVALID"},
        {"20a8", "INVALID"},    {"", "INVALID"},
    };
    for (const auto& row : rows) {
        // The function gets a writable copy; 16 bytes hold the longest input of eight characters
        // as well as "INVALID".
        char code[16];
        std::strcpy(code, row.in);
        EXPECT_STREQ(kdx_normalize_date_code(code), row.out) << row.in;
    }
    EXPECT_STREQ(kdx_build_date_code(), "2008090");
    // The version text ends with the date code checked above, and the build version ends with the
    // build code below, so a new build stamp changes several of these literals together.
    EXPECT_STREQ(kdx_version_text(), "2902008090");
    EXPECT_STREQ(kdx_build_version(), "Version L-01-43");
    EXPECT_STREQ(kdx_build_code(), "L-01-43");
    EXPECT_STREQ(kdx_build_code_copy(), "L-01-43");
}

TEST(TextUtil, ReleaseLabelsAtTheirBoundaries) {
    // The rows sit on both sides of the limits: 2008020 is still M010 while 2008021 is M020, and
    // 2005070 is Unreleased while 2005071 is B000. Labels don't rise steadily with the code, since
    // C010 and C000 each occur in two separate ranges. A null or empty code gets the same label as
    // the build's own 2008090.
    const struct {
        const char *code, *label;
    } rows[] = {
        {nullptr, "M020"},         {"", "M020"},
        {"2008090", "M020"},       {"2008021", "M020"},
        {"2008020", "M010"},       {"2007451", "M010"},
        {"2007450", "F000"},       {"2007420", "C010"},
        {"2007310", "C000"},       {"2007150", "C010"},
        {"2005300", "C000"},       {"2005150", "B000"},
        {"2005071", "B000"},       {"2005070", "Unreleased"},
        {"-100000", "Unreleased"}, {"-200000", "Unreleased"},
        {"9999999", "M020"},
    };
    for (const auto& row : rows)
        EXPECT_STREQ(kdx_release_label(row.code), row.label) << (row.code ? row.code : "null");
}

// Subtraction is enough for the small values used here; it needs operands whose difference fits in
// an int.
int equalInts(const void* a, const void* b) {
    return *static_cast<const int*>(a) - *static_cast<const int*>(b);
}
// Receives the list elements themselves, which may be null. A null sorts before a value and equals
// another null.
int equalIntsOrNull(const void* a, const void* b) {
    if (!a || !b)
        return (a != nullptr) - (b != nullptr);
    return equalInts(a, b);
}
// A nonzero answer takes the element out of the comparison; the context argument isn't needed.
int skipNegative(const void* e, void*) { return *static_cast<const int*>(e) < 0; }

// Appending may move the array, so it takes the address of the pointer. The caller owns the result
// and releases it with xar_free.
int* intArray(std::initializer_list<int> values) {
    auto* a = static_cast<int*>(xar_alloc(0, sizeof(int), 4));
    for (int v : values)
        xar_append(&a, 1, &v);
    return a;
}

TEST(TextUtil, ListsCompareAsSets) {
    // Order doesn't matter, and neither does how often a value repeats: {1,2,2} equals {1,2,1}
    // because each value is found in the other list. Skipped elements don't count towards the
    // length, so {1,2,-5} equals {2,1} once -5 is left out.
    const struct {
        std::initializer_list<int> a, b;
        bool skip;
        int expected;
    } rows[] = {
        {{1, 2, 3}, {3, 1, 2}, false, 0}, {{1, 2, 3}, {1, 2, 4}, false, 1},
        {{1, 2, 2}, {1, 2, 1}, false, 0}, {{1, 2}, {1, 2, 3}, false, -1},
        {{1, 2, -5}, {2, 1}, true, 0},    {{1, 2}, {1, 2, 3}, true, -1},
        {{1, 2, 9}, {1, 2}, true, 1},
    };
    for (const auto& row : rows) {
        int* a = intArray(row.a);
        int* b = intArray(row.b);
        EXPECT_EQ(
            kdx_compare_lists(a, b, sizeof(int), equalInts, row.skip ? skipNegative : nullptr),
            row.expected);
        // The int variant takes no skip function, so just the rows without one apply. It returns
        // the same 0, 1 or -1, so zero means equal.
        if (!row.skip) {
            EXPECT_EQ(kdx_int_lists_equal(a, b), row.expected);
        }
        xar_free(&a);
        xar_free(&b);
    }
    int* one = intArray({1});
    EXPECT_EQ(kdx_compare_lists(one, nullptr, sizeof(int), equalInts, nullptr), 1);
    EXPECT_EQ(kdx_compare_lists(nullptr, one, sizeof(int), equalInts, nullptr), -1);
    EXPECT_EQ(kdx_compare_lists(nullptr, nullptr, sizeof(int), equalInts, nullptr), 0);
    xar_free(&one);

    // Pointer lists: null elements are ignored; a match function picks the
    // candidate that must also be equal.
    int x = 1, y = 2, y2 = 2;
    const void* a[] = {&x, nullptr, &y};
    const void* b[] = {&y2, &x};
    EXPECT_EQ(kdx_lists_unmatched(a, 3, b, 2, 0, nullptr, equalInts, nullptr, nullptr), 0);
    // Accepts every pair, so the first candidate, y2 with value 2, is picked for x as well. 1 and
    // 2 are not equal, which leaves x unmatched.
    auto matchFirst = [](const void*, const void*) { return 0; };
    EXPECT_EQ(kdx_lists_unmatched(a, 3, b, 2, 0, matchFirst, equalInts, nullptr, nullptr), 1);
}

TEST(TextUtil, OrderedListsAndScalarComparisons) {
    int one = 1, two = 2;
    auto** a = static_cast<void**>(xar_alloc(0, sizeof(void*), 4));
    auto** b = static_cast<void**>(xar_alloc(0, sizeof(void*), 4));
    void* p1 = &one;
    void* p2 = &two;
    void* none = nullptr;
    xar_append(&a, 1, &p1);
    xar_append(&b, 1, &p1);
    EXPECT_EQ(kdx_compare_lists_ordered(a, b, equalIntsOrNull), 0);
    xar_append(&a, 1, &none);
    EXPECT_EQ(kdx_compare_lists_ordered(a, b, equalIntsOrNull), 0);  // only a null beyond
    xar_append(&b, 1, &none);
    xar_append(&b, 1, &p2);
    // a is now {1, null} and b is {1, null, 2}. The extra element of b is not null this time, so
    // the shorter list sorts first.
    EXPECT_EQ(kdx_compare_lists_ordered(a, b, equalIntsOrNull), -1);
    xar_free(&a);
    xar_free(&b);

    // The difference of these two values doesn't fit in an int, so a comparison by subtraction
    // would give the wrong sign.
    const int big[2] = {2147483647, 0}, small[2] = {-2147483647 - 1, 0};
    EXPECT_GT(kdx_compare_ints(&big[0], &small[0]), 0);
    EXPECT_LT(kdx_compare_ints(&small[0], &big[0]), 0);
    // The second number of a pair decides first: {5,1} sorts before {1,3} because 1 is less than
    // 3. The first numbers count when the second ones tie, as with {7,1}.
    const int p[2] = {5, 1}, q[2] = {1, 3}, r[2] = {7, 1};
    EXPECT_LT(kdx_compare_int_pairs(p, q), 0);
    EXPECT_LT(kdx_compare_int_pairs(p, r), 0);
    EXPECT_EQ(kdx_compare_ints(nullptr, &p[0]), -1);
    // Two doubles count as equal within a small tolerance, which lies between the differences
    // 1e-10 and 1e-8 tried here.
    EXPECT_EQ(kdx_compare_doubles(1.0, 1.0 + 1e-10), 0);
    EXPECT_EQ(kdx_compare_doubles(1.0, 1.0 + 1e-8), -1);
    EXPECT_EQ(kdx_compare_doubles_tol(2.0, 1.0, 0.5), 1);
    const double u[3] = {1, 2, 3}, v[3] = {1, 2, 3.1};
    EXPECT_EQ(kdx_compare_vec3(u, v), -1);
    EXPECT_EQ(kdx_compare_vec3(u, u), 0);
    EXPECT_EQ(kdx_log2_floor(8), 3);
    EXPECT_EQ(kdx_log2_floor(9), 3);
    EXPECT_EQ(kdx_log2_floor(1), 0);
    // Values without a usable logarithm answer 0 as well, so 0 doesn't prove that the argument was
    // 1.
    EXPECT_EQ(kdx_log2_floor(-4), 0);
    // A lone minus and an empty text both pass, so the answer 1 doesn't promise that there is a
    // digit to read. A leading plus is refused.
    EXPECT_EQ(wcs_is_int_text(u"-"), 1);
    EXPECT_EQ(wcs_is_int_text(u""), 1);
    EXPECT_EQ(wcs_is_int_text(u"-120"), 1);
    EXPECT_EQ(wcs_is_int_text(u"1a"), 0);
    EXPECT_EQ(wcs_is_int_text(u"+1"), 0);
}

// Python rounds |x| - floor(|x|) to the nearest 1/den in exact rational
// arithmetic and reduces with Fraction; exactness is the relative 1e-12
// test on f + 1.
TEST(TextUtil, DecimalFractionsAgreeWithPythonFractions) {
    // Includes values that round up to the next whole number, such as 3.999 in halves giving 4,
    // and -0.01, which rounds to zero and must lose its sign.
    const double xs[] = {2.5,   2.3, 0.75, 0.1,   3.999, 7.0,  12.0625, 0.33,
                         1.875, 5.2, 0.0,  19.97, -2.5,  -0.5, -3.25,   -0.01};
    const int dens[] = {2, 4, 8, 10, 16, 32, 64, 3};
    std::ostringstream input;
    // Seventeen significant digits are enough for Python to read back exactly the same double.
    input.precision(17);
    for (double x : xs)
        for (int d : dens)
            input << x << ' ' << d << '\n';
    // Each output line holds the text and the status, 0 for exact and 154 for rounded. For 2.5 in
    // thirds, f is 1.5, which rounds up to 2, so the line is "2 2/3|154".
    const char* script =
        "import sys, math\n"
        "from fractions import Fraction\n"
        "for line in open(sys.argv[1]):\n"
        "    xs, ds = line.split(); x = float(xs); d = int(ds)\n"
        "    w = math.floor(abs(x)); f = (Fraction(abs(x)) - w) * d\n"
        "    n = math.floor(f + Fraction(1, 2)); exact = abs(f - n) <= Fraction(1e-12) * (f + 1)\n"
        "    if n == d: w += 1; n = 0\n"
        "    r = Fraction(n, d); sign = '-' if x < 0 else ''\n"
        "    if w == 0 and n == 0: text = '0'\n"
        "    elif n == 0: text = sign + '%d' % w\n"
        "    else: text = sign + ('%d ' % w if w else '') + '%d/%d' % (r.numerator, "
        "r.denominator)\n"
        "    print('%s|%d' % (text, 0 if exact else 154))\n";
    const OracleResult python = runOracle({MHVX_PYTHON, "-c", script}, input.str());
    ASSERT_EQ(python.status, 0);
    std::istringstream expected(python.out);
    // Walks values and denominators in the same nesting as the loop that wrote the input, because
    // the lines are matched by position alone.
    for (double x : xs)
        for (int d : dens) {
            std::string line;
            ASSERT_TRUE(std::getline(expected, line));
            wchar16 out[128] = {};
            const int status = decimal_to_fracstring(x, d, 0, "", "", 0, out);
            // Joining text and status into one string lets a single comparison check both and show
            // both on failure.
            EXPECT_EQ(utf8(out) + "|" + std::to_string(status), line) << x << " / " << d;
        }
}

TEST(TextUtil, FractionsWithUnitsSuffixAndJoiner) {
    wchar16 out[128] = {};
    // A denominator of 0 can't form a fraction: the status is 26, but the output still receives
    // the value as a plain decimal with six places.
    EXPECT_EQ(decimal_to_fracstring(2.5, 0, 0, "", "", 0, out), 26);
    EXPECT_EQ(utf8(out), "2.500000");
    // 14.5 inches in feet (unit 12, mark "'"): 1'2 1/2 with the suffix.
    out[0] = 0;
    EXPECT_EQ(decimal_to_fracstring(14.5, 2, 12, "'", "\"", 0, out), 0);
    EXPECT_EQ(utf8(out), "1'2 1/2\"");
    out[0] = 0;
    // The split works on the magnitude, one unit of 12 and 2 1/2 left over, and the sign is
    // written once in front.
    EXPECT_EQ(decimal_to_fracstring(-14.5, 2, 12, "'", "\"", 0, out), 0);
    EXPECT_EQ(utf8(out), "-1'2 1/2\"");
    out[0] = 0;
    // 24 is exactly two units of 12. Mode 1 leaves out the zero remainder, while mode 0 below
    // writes it, giving "2'0".
    EXPECT_EQ(decimal_to_fracstring(24.0, 2, 12, "'", "", 1, out), 0);
    EXPECT_EQ(utf8(out), "2'");
    out[0] = 0;
    EXPECT_EQ(decimal_to_fracstring(24.0, 2, 12, "'", "", 0, out), 0);
    EXPECT_EQ(utf8(out), "2'0");
    out[0] = 0;
    EXPECT_EQ(decimal_to_fracstring(0.0, 4, 0, "", "in", 0, out), 0);
    EXPECT_EQ(utf8(out), "0in");
    // Mode 1 asks the application whether to join with "-"; shown whole
    // parts always are.
    kdx_bind("is_cur_dwg_version_attr_629843",
             reinterpret_cast<kdx_func>(+[]() -> intptr_t { return 0; }));
    out[0] = 0;
    // The function bound above answers 0, and the whole number and its fraction are then joined
    // with "-" where mode 0 puts a blank.
    EXPECT_EQ(decimal_to_fracstring(2.5, 4, 0, "", "", 1, out), 0);
    EXPECT_EQ(utf8(out), "2-1/2");
}

TEST(TextUtil, AssignGrowsReleasesAndCuts) {
    wchar16* w = nullptr;
    EXPECT_EQ(wcs_assign(&w, u"abc"), 0);
    EXPECT_EQ(utf8(w), "abc");
    // The minimum is in units, not bytes: 64 units of two bytes give the 128 bytes checked below.
    EXPECT_EQ(wcs_assign_min(&w, u"a much longer text than before", 64), 0);
    EXPECT_EQ(utf8(w), "a much longer text than before");
    EXPECT_GE(getmem_area_size(w), 128u);
    // The count cuts the source after three units and the result is still terminated. A count
    // beyond the end is harmless, as "hello" with 10 shows below.
    EXPECT_EQ(wcs_assign_n(&w, u"abcdef", 3), 0);
    EXPECT_EQ(utf8(w), "abc");
    // Assigning null succeeds with 0 and leaves the pointer null, so no separate release follows.
    EXPECT_EQ(wcs_assign(&w, nullptr), 0);
    EXPECT_EQ(w, nullptr);
    char* m = nullptr;
    EXPECT_EQ(mbs_assign_n(&m, "hello", 10), 0);
    EXPECT_STREQ(m, "hello");
    EXPECT_EQ(mbs_assign(&m, "a long enough replacement text"), 0);
    EXPECT_STREQ(m, "a long enough replacement text");
    EXPECT_EQ(mbs_assign(&m, nullptr), 0);
    EXPECT_EQ(m, nullptr);
}

TEST(TextUtil, SwitchesStartOnAndFlagOff) {
    // The switches are shared by the whole process, so they are reset both before the checks and
    // at the end, which keeps this test independent of others.
    textutil_reset_for_tests();
    EXPECT_EQ(lang_get_menu_language(), 1);
    EXPECT_EQ(lang_get_help_language(), 1);
    EXPECT_EQ(lang_get_lang_text_dirs(), 1);
    EXPECT_EQ(get_extended_types_flag(), 0);
    lang_set_help_language(0);
    EXPECT_EQ(set_extended_types_flag(1), 0);
    EXPECT_EQ(lang_get_help_language(), 0);
    EXPECT_EQ(get_extended_types_flag(), 1);
    textutil_reset_for_tests();
}

}  // namespace
