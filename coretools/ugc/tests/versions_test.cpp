// Format versions: save versions by selector, the trail input version and its
// tests, and the long-term compatibility numbers in and out by version and
// type, with their increments.

#include "coretools/ugc.h"

#include "coretools/message.h"

#include "ct_reports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Selector 0 answers the current version and 1 to 5 each a fixed older one, so `expected` is
// indexed by the selector itself and a reordering of the selectors shows up here.
TEST(UgcVersions, SaveVersionForEverySelector) {
    cttest::ReportCapture reports;
    EXPECT_EQ(ugc_current_version(), 1420);
    const int expected[] = {1420, 1161, 1250, 1300, 1350, 1400};
    for (int selector = 0; selector < 6; ++selector)
        EXPECT_EQ(get_save_version(selector), expected[selector]) << selector;
    // Taken before the bad selectors run, so it proves that the six valid ones report nothing.
    EXPECT_EQ(reports.take(), "");
    // 6 is the first selector past the valid ones and -1 the first below them; both fall back to
    // the current version, but with a report.
    for (int bad : {7, 6, -1}) {
        EXPECT_EQ(get_save_version(bad), 1420);
        EXPECT_TRUE(reports.reported("get_save_version", "bad version " + std::to_string(bad)));
    }
}

TEST(UgcVersions, TrailVersionTests) {
    cttest::ReportCapture reports;
    // These four answers hold only while no trail version is set, so they must come before the
    // call that sets 450.
    EXPECT_EQ(trl_has_input_version(), 0);
    EXPECT_EQ(trl_vers_is_less(500), 0);
    EXPECT_EQ(trl_vers_ge_lt(0, 10), 1);  // no trail version tests as 0
    EXPECT_EQ(trl_vers_ge_lt(1, 10), 0);
    trl_set_input_version(450);
    EXPECT_EQ(trl_input_version(), 450);
    EXPECT_EQ(trl_has_input_version(), 1);
    EXPECT_EQ(trl_vers_is_less(500), 1);
    EXPECT_EQ(trl_vers_is_less(450), 0);
    // The range takes in its lower end and leaves out its upper one: 450 lies in 450 to 451 but
    // not in 400 to 450.
    EXPECT_EQ(trl_vers_ge_lt(450, 451), 1);
    EXPECT_EQ(trl_vers_ge_lt(400, 450), 0);
    EXPECT_EQ(reports.take(), "");
    // Forbidden: reported under each test's own name, answered all the same.
    trl_forbid_version_checks(1);
    EXPECT_EQ(trl_vers_is_less(500), 1);
    EXPECT_TRUE(
        reports.reported("trl_vers_is_less", "caller should not be checking trail version"));
    EXPECT_EQ(trl_vers_ge_lt(450, 451), 1);
    EXPECT_TRUE(reports.reported("trl_vers_ge_lt", "caller should not be checking trail version"));
    // The setting outlasts the calls above; left on, later version tests would go on being
    // reported.
    trl_forbid_version_checks(0);
}

TEST(UgcVersions, LongTermNumbersByVersionAndType) {
    cttest::ReportCapture reports;
    struct Row {
        int code;
        int in;
        int outCurrent;
    };
    // 35, "any model type", has its own row though the model type table does
    // not name it: the row holds.
    const std::vector<Row> rows = {
        {1, 780, 780}, {2, 780, 780}, {7, 1000, 440}, {39, 260, 260},
        {35, 1, 1},    {0, 780, 780}, {63, 780, 780}, {56, 780, 780},
    };
    // Each pair of versions straddles a limit: 1400 still gives the row's own number, 1399 gives
    // 660, 1350 still 660, 1349 gives 580, and so on down to 500. Below 1400 the type no longer
    // matters: type 7 goes from 440 to 660 like the rest.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(get_long_term_comp_num_in(row.code), row.in);
        EXPECT_EQ(get_long_term_comp_num_out(row.code, 1420), row.outCurrent);
        EXPECT_EQ(get_long_term_comp_num_out(row.code, 1400), row.outCurrent);
        EXPECT_EQ(get_long_term_comp_num_out(row.code, 1399), 660);
        EXPECT_EQ(get_long_term_comp_num_out(row.code, 1350), 660);
        EXPECT_EQ(get_long_term_comp_num_out(row.code, 1349), 580);
        EXPECT_EQ(get_long_term_comp_num_out(row.code, 1300), 580);
        EXPECT_EQ(get_long_term_comp_num_out(row.code, 1299), 560);
        EXPECT_EQ(get_long_term_comp_num_out(row.code, 1250), 560);
        EXPECT_EQ(get_long_term_comp_num_out(row.code, 1249), 500);
        EXPECT_EQ(get_long_term_comp_num_out(row.code, 0), 500);
    }
    EXPECT_EQ(reports.take(), "");
    struct Bad {
        int code;
        const char* report;
    };
    // Codes outside the range, such as 64 just past the valid 63, are told apart from unused codes
    // inside it, such as 29; both kinds answer 0.
    for (const Bad& bad : std::vector<Bad>{
             {64, "no type 64"}, {-1, "no type -1"}, {29, "bad type 29"}, {12, "bad type 12"}}) {
        SCOPED_TRACE(bad.report);
        EXPECT_EQ(get_long_term_comp_num_in(bad.code), 0);
        EXPECT_TRUE(reports.reported("get_long_term_comp_num_in", bad.report));
        EXPECT_EQ(get_long_term_comp_num_out(bad.code, 1420), 0);
        EXPECT_TRUE(reports.reported("get_long_term_comp_num_out", bad.report));
    }
}

int gArgument = 0;
// Reads through the pointer unchecked, so the caller must hand over the address of a live int,
// here gArgument.
int presentWhenArgumentSet(void* argument) { return *static_cast<int*>(argument) != 0; }
int alwaysPresent(void*) { return 1; }
int neverPresent(void*) { return 0; }

TEST(UgcVersions, IncrementsRaiseTheNumberWrittenUntilCleared) {
    cttest::ReportCapture reports;
    gArgument = 1;
    // Increment 5 whose predicate holds: in force, and reported as too large.
    const ugc_long_term_inc items[] = {
        {780, 5, 0, presentWhenArgumentSet},
        {780, 9, 0, neverPresent},    // not present: reported, not taken
        {700, 20, 0, alwaysPresent},  // for older numbers only: passed over
        {780, 2, 0, alwaysPresent},   // below the one in force
        {780, 7, 0, nullptr},         // no predicate
    };
    EXPECT_EQ(ugc_add_long_term_vers_incs(1, items, 5, &gArgument), 0);
    std::string text = reports.take();
    EXPECT_NE(text.find("ugc_add_long_term_vers_incs:  increment 5 is too large!"),
              std::string::npos);
    EXPECT_NE(text.find("increment 9 is too large!"), std::string::npos);
    EXPECT_EQ(text.find("increment 20"), std::string::npos);
    // The space after the 2 keeps the search from matching a longer number such as 20.
    EXPECT_EQ(text.find("increment 2 "), std::string::npos);
    // 780 + 5: the increments are not summed, and neither the 9 whose predicate fails nor the 7
    // without one replaces the 5.
    EXPECT_EQ(get_long_term_comp_num_out(1, 1420), 785);
    // The increment touches only the current number of its own type: older save versions, type 2
    // and the number read in stay as they were.
    EXPECT_EQ(get_long_term_comp_num_out(1, 1399), 660);
    EXPECT_EQ(get_long_term_comp_num_out(2, 1420), 780);
    EXPECT_EQ(get_long_term_comp_num_in(1), 780);

    // A second save before the reset: the check reports the row left set.
    EXPECT_EQ(ugc_add_long_term_vers_incs(2, items + 3, 1, &gArgument), 0);
    EXPECT_TRUE(reports.reported("dbg_check_long_term_incs",
                                 "long term increment not reset for data type 1"));
    ugc_clear_long_term_vers_incs(2, 0);
    ugc_clear_long_term_vers_incs(1, 0);
    EXPECT_EQ(get_long_term_comp_num_out(1, 1420), 780);
    // Drops earlier reports, so the silence checked next speaks only for the state after both rows
    // were cleared.
    reports.take();
    dbg_check_long_term_incs();
    EXPECT_EQ(reports.take(), "");

    // Clearing to a non-zero value sets it and reports it.
    ugc_clear_long_term_vers_incs(7, 3);
    EXPECT_TRUE(reports.reported("dbg_check_long_term_incs",
                                 "long term increment not reset for data type 7"));
    // 440 + 3, the value the clear left in the row.
    EXPECT_EQ(get_long_term_comp_num_out(7, 1420), 443);
    // The increment in force before is answered.
    EXPECT_EQ(ugc_add_long_term_vers_incs(7, items + 3, 1, &gArgument), 3);
    ugc_clear_long_term_vers_incs(7, 0);

    // Bad types answer 0 and report.
    reports.take();
    EXPECT_EQ(ugc_add_long_term_vers_incs(64, items, 1, &gArgument), 0);
    EXPECT_TRUE(reports.reported("ugc_add_long_term_vers_incs", "no type 64"));
    EXPECT_EQ(ugc_add_long_term_vers_incs(29, items, 1, &gArgument), 0);
    EXPECT_TRUE(reports.reported("ugc_add_long_term_vers_incs", "bad type 29"));
    ugc_clear_long_term_vers_incs(-4, 0);
    EXPECT_TRUE(reports.reported("ugc_clear_long_term_vers_incs", "no type -4"));
    ugc_clear_long_term_vers_incs(12, 0);
    EXPECT_TRUE(reports.reported("ugc_clear_long_term_vers_incs", "bad type 12"));
}

TEST(UgcVersions, BumpForAnOldTrailIsReported) {
    cttest::ReportCapture reports;
    // The third value is the trail version the increment needs: 500 is below 600 and is reported,
    // 700 is not.
    const ugc_long_term_inc items[] = {{780, 1, 600, alwaysPresent}};
    trl_set_input_version(500);
    EXPECT_EQ(ugc_add_long_term_vers_incs(2, items, 1, nullptr), 0);
    EXPECT_TRUE(reports.reported("ugc_add_long_term_vers_incs",
                                 "trying to bump the long-term-version for an old trail"));
    // Cleared between the steps so that each add starts with no increment in force.
    ugc_clear_long_term_vers_incs(2, 0);
    trl_set_input_version(700);
    reports.take();
    ugc_add_long_term_vers_incs(2, items, 1, nullptr);
    // Looks only for the old trail text, so other reports from the add do not fail the test.
    EXPECT_EQ(reports.take().find("old trail"), std::string::npos);
    ugc_clear_long_term_vers_incs(2, 0);
    // 0 is below 600 too, yet must not be reported, since it means that there is no trail version.
    trl_set_input_version(0);
    ugc_add_long_term_vers_incs(2, items, 1, nullptr);
    EXPECT_EQ(reports.take().find("old trail"), std::string::npos);
    ugc_clear_long_term_vers_incs(2, 0);
}

}  // namespace
