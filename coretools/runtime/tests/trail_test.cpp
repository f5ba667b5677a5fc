// Trail-line variables: definitions, look-up, substitution and environment
// expansion by table, the limits of names, values and lines, the listing.

#include "coretools/trail.h"

#include "ct_reports.h"

#include "btk/xar.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Runs trail-line definitions, look-ups and expansions on wide strings and compares the results
// with tables. The expansion functions rewrite their buffer in place, so the tests copy each line
// with its terminator into a buffer of full line length first. Definitions outlive the call and
// the test that made them. Tests that expect a variable to be newly added therefore use a name of
// their own, and the listing test accepts entries left by others.
std::u16string substituted(const std::u16string& line, int number = 1) {
    char16_t buffer[TRL_LINE_MAX + 1];
    std::char_traits<char16_t>::copy(buffer, line.c_str(), line.size() + 1);
    trl_substitute_variables(buffer, number);
    return buffer;
}

// The text is copied out at once, so callers hold no pointer into the variable table. A name that
// is not found gives a marker, which differs from a variable defined with an empty value.
std::u16string valueOf(const char16_t* name) {
    char16_t* value = nullptr;
    int position = -1;
    return trl_find_variable(name, &value, &position) == TRL_FOUND ? std::u16string(value)
                                                                   : u"<none>";
}

}  // namespace

TEST(TrailVariables, DefinitionsByTable) {
    setenv("TRLTEST_HOME", "/home/u", 1);
    // The name after the dollar sign is read to its end: HOMEX is unset and gives nothing, even
    // where HOME is set.
    unsetenv("HOMEX");
    struct Case {
        const char16_t* line;
        int result;
        const char16_t* name;
        const char16_t* value;
    } cases[] = {
        {u"DIR C:\\work", 0, u"DIR", u"C:\\work"},
        {u"DIR   D:\\other", 0, u"DIR", u"D:\\other"},  // replaced
        {u"EMPTYVAL", 0, u"EMPTYVAL", u""},
        {u"H $TRLTEST_HOME/x", 0, u"H", u"/home/u/x"},
        {u"GONE $HOMEX", 0, u"GONE", u""},
        {u"BAD}NAME v", TRL_INVALID, nullptr, nullptr},
        {u"", TRL_EMPTY, nullptr, nullptr},
        {u"A23456789012345678901234567890 ok", 0, u"A23456789012345678901234567890", u"ok"},
        {u"A234567890123456789012345678901 no", TRL_INVALID, nullptr, nullptr},
    };
    // A definition line answers 0 both for a new and for a replaced variable. A name may have 30
    // characters; the one with 31 is rejected, as is a name containing a brace.
    for (const Case& c : cases) {
        EXPECT_EQ(trl_define_variable_line(c.line), c.result);
        // Rejected lines have no name in the table, so there is nothing to look up.
        if (c.name) {
            EXPECT_EQ(valueOf(c.name), c.value);
        }
    }
    // A null line is invalid, whereas the empty line in the table has a result of its own.
    EXPECT_EQ(trl_define_variable_line(nullptr), TRL_INVALID);
}

TEST(TrailVariables, SetFindAndLimits) {
    EXPECT_EQ(trl_set_variable(nullptr, u"x"), TRL_INVALID);
    EXPECT_EQ(trl_set_variable(u"N", nullptr), TRL_INVALID);
    // A value of 250 characters is the longest accepted; 251 is refused.
    EXPECT_EQ(trl_set_variable(u"V250", std::u16string(250, u'v').c_str()), TRL_ADDED);
    EXPECT_EQ(trl_set_variable(u"V251", std::u16string(251, u'v').c_str()), TRL_INVALID);
    setenv("TRLTEST_LONG", std::string(20, 'e').c_str(), 1);
    const std::u16string grows = std::u16string(240, u'v') + u"$TRLTEST_LONG";
    EXPECT_EQ(trl_set_variable(u"GROWS", grows.c_str()), TRL_INVALID);  // 260 after expansion
    // Setting an existing name replaces its value and answers TRL_FOUND instead of TRL_ADDED.
    EXPECT_EQ(trl_set_variable(u"V250", u"short"), TRL_FOUND);
    EXPECT_EQ(valueOf(u"V250"), u"short");
    char16_t* value = nullptr;
    int position = -1;
    // The position is set on a miss as well, to the place where the name belongs. An exclamation
    // mark sorts before letters and digits, hence 0.
    EXPECT_EQ(trl_find_variable(u"!FIRST", &value, &position), TRL_NOT_FOUND);
    EXPECT_EQ(position, 0);
}

TEST(TrailVariables, SubstitutionByTable) {
    // TRL_ADDED requires that no earlier test has defined this name.
    ASSERT_EQ(trl_set_variable(u"SDIR", u"C:\\work"), TRL_ADDED);
    struct Case {
        const char16_t* line;
        const char16_t* want;
    } cases[] = {
        {u"open ${SDIR}\\a.prt", u"open C:\\work\\a.prt"},
        {u"open ${NOTDEFINED}\\a.prt", u"open ${NOTDEFINED}\\a.prt"},
        {u"keep ${} then ${SDIR}", u"keep ${} then C:\\work"},
        {u"$SDIR and ${SDIR}${SDIR}", u"$SDIR and C:\\workC:\\work"},
        {u"open ${SDIR", u"open ${SDIR"},
        {u"${UNDEF} ${SDIR}", u"${UNDEF} C:\\work"},
        {u"", u""},
        {u"${A234567890123456789012345678901}", u"${A234567890123456789012345678901}"},
    };
    // Only a closed ${name} with a defined name is replaced. Anything else is copied as it stands
    // and the scan goes on, so ${SDIR} is still replaced after an undefined reference. The last
    // name has 31 characters, one more than a name may have.
    for (const Case& c : cases)
        EXPECT_EQ(substituted(c.line), c.want);
}

TEST(TrailVariables, OverflowLeavesTheLineAndReports) {
    // Accepts a variable that is added or already there; only the negative error codes stop the
    // test.
    ASSERT_GE(trl_set_variable(u"BIG", std::u16string(200, u'b').c_str()), 0);
    cttest::ReportCapture reports;
    const std::u16string line = u"${BIG}" + std::u16string(60, u'x');  // 260 after
    // The result would be 200 + 60 = 260 characters. The line comes back unchanged and the report
    // quotes it with the number passed in.
    EXPECT_EQ(substituted(line, 42), line);
    EXPECT_TRUE(reports.reported("trl_substitute_variables",
                                 "overflow in line 42, '${BIG}" + std::string(60, 'x') + "'"));
    // One character less gives 259, which still fits.
    const std::u16string fits = u"${BIG}" + std::u16string(59, u'x');
    EXPECT_EQ(substituted(fits), std::u16string(200, u'b') + std::u16string(59, u'x'));
}

TEST(TrailVariables, ListingInNameOrderOnce) {
    trl_set_variable(u"ZLIST", u"1");
    trl_set_variable(u"ZLIST", u"2");
    trl_set_variable(u"MLIST", u"m");
    wchar16** listing = trl_list_variables();
    ASSERT_NE(listing, nullptr);
    std::u16string previous;
    int zcount = 0;
    bool sawM = false;
    for (int i = 0; i < xar_count(listing); ++i) {
        const std::u16string entry = listing[i];
        // Entries read "NAME value". The blank sorts below letters and digits, so comparing whole
        // entries also gives the order of the names.
        EXPECT_LE(previous, entry);
        previous = entry;
        // The blank in the prefix keeps longer names that begin with ZLIST out of the count.
        if (entry.rfind(u"ZLIST ", 0) == 0) {
            ++zcount;
            EXPECT_EQ(entry, u"ZLIST 2");
        }
        sawM = sawM || entry == u"MLIST m";
    }
    EXPECT_EQ(zcount, 1);
    EXPECT_TRUE(sawM);
    // Taken before the next call, because that call builds the listing anew and the old pointer
    // should not be used after it.
    const int count = xar_count(listing);
    EXPECT_EQ(xar_count(trl_list_variables()), count);  // rebuilt
}

TEST(EnvDollar, ExpansionByTable) {
    setenv("TRLTEST_A", "alpha", 1);
    unsetenv("TRLTEST_UNSET");
    struct Case {
        const char16_t* text;
        const char16_t* want;
    } cases[] = {
        {u"$TRLTEST_A/b", u"alpha/b"},
        {u"x$TRLTEST_UNSET.y", u"x.y"},
        {u"cost $5", u"cost "},
        {u"a$", u"a"},
        {u"$-z", u"-z"},
        {u"plain", u"plain"},
    };
    // The dollar sign is dropped even when no name follows. Digits count as name characters, so
    // "$5" vanishes as an unset variable, while a dot or a minus ends the name and stays.
    for (const Case& c : cases) {
        char16_t buffer[TRL_LINE_MAX + 1];
        std::char_traits<char16_t>::copy(buffer, c.text,
                                         std::char_traits<char16_t>::length(c.text) + 1);
        wcs_expand_env_dollar(buffer);
        EXPECT_EQ(std::u16string(buffer), c.want);
    }
    // Unlike the substitution above, this expansion cuts an oversized result: 259 of the 400
    // characters remain.
    setenv("TRLTEST_HUGE", std::string(400, 'h').c_str(), 1);
    char16_t buffer[TRL_LINE_MAX + 1] = u"$TRLTEST_HUGE";
    wcs_expand_env_dollar(buffer);
    EXPECT_EQ(std::u16string(buffer), std::u16string(259, u'h'));
    char16_t out[TRL_LINE_MAX + 1];
    const char16_t text[] = u"TRLTEST_A rest";
    // The answer points just behind the name, whose 9 characters end at the blank.
    EXPECT_EQ(wcs_env_value_of_name(out, text), text + 9);
    EXPECT_EQ(std::u16string(out), u"alpha");
}
