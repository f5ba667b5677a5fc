// Run mode, debug numbers and the options of the run.

#include "coretools/runmode.h"
#include "coretools/report.h"

#include "ct_testutil.h"

#include "btk/env.h"
#include "btk/mem.h"
#include "btk/xar.h"

#include <gtest/gtest.h>

#include <stdlib.h>

namespace {

// The run mode, the extra debug numbers and the single-step switch are the
// process's: each test that changes them puts them back as it found them
// (a normal run, no extra numbers, the switch unset).
class RunModeRestored {
public:
    // Notes whether ALLOW_SINGLE_STEP already exists, so that the destructor unsets it only when
    // it was absent at construction.
    RunModeRestored() : mHadSwitch(btkHasEnv("ALLOW_SINGLE_STEP")) {}
    ~RunModeRestored() {
        if (!mHadSwitch)
            unsetenv("ALLOW_SINGLE_STEP");
        // The extra numbers are kept apart from the run mode and survive a change of it, so each
        // needs its own reset.
        free_debug_numbers();
        set_run_mode(RUN_MODE_NORMAL);
    }
    // A copy would run the destructor a second time and could reset the mode in the middle of a
    // test.
    RunModeRestored(const RunModeRestored&) = delete;
    RunModeRestored& operator=(const RunModeRestored&) = delete;

private:
    bool mHadSwitch;
};

TEST(RunMode, NormalRunAnswers) {
    EXPECT_EQ(get_run_mode(), 0);
    EXPECT_EQ(is_normal_run_mode(), 1);
    EXPECT_EQ(is_run_mode(0), 1);
    EXPECT_EQ(is_run_mode(2000), 0);
    EXPECT_EQ(is_regression_run_mode(), 0);
    EXPECT_EQ(get_memmgr_verbose(), 0);
}

TEST(RunMode, SetAnswersThePreviousAndMakesTheManagersVerbose) {
    const RunModeRestored restored;
    EXPECT_EQ(set_run_mode(2000), 0);
    EXPECT_EQ(get_memmgr_verbose(), 1);
    EXPECT_EQ(is_run_mode(2000), 1);
    EXPECT_EQ(is_run_mode(0), 0);
    EXPECT_EQ(is_normal_run_mode(), 0);
    // The answer is the mode being left, here 2000, and verbosity falls back to 0 with the return
    // to the normal run.
    EXPECT_EQ(set_run_mode(0), 2000);
    EXPECT_EQ(get_memmgr_verbose(), 0);
}

TEST(RunMode, RegressionModesTable) {
    const RunModeRestored restored;
    for (int mode : {9029, 9129, 9229, 9329}) {
        set_run_mode(mode);
        EXPECT_EQ(is_regression_run_mode(), 1) << mode;
    }
    // The order matters for 1111: it is a single-step mode and would be refused straight after
    // 9329, leaving the regression mode in force. By its turn the mode is -151.
    for (int mode : {9030, 29, -151, 1111}) {
        set_run_mode(mode);
        EXPECT_EQ(is_regression_run_mode(), 0) << mode;
    }
}

TEST(RunMode, SingleStepRefusedInRegressionRun) {
    const RunModeRestored restored;
    cttest::CapturedOutput out;
    dbg_err_set_enabled(1);
    // With crash mode 0 the serious error raised by the refusal is reported and the process
    // carries on, as the last line of the expected text shows.
    dbg_err_set_crash_mode(0);
    set_run_mode(9129);
    // Drops whatever the set-up printed, so that the comparison below sees the text of the refusal
    // alone.
    out.take();
    // A refused change also answers 9129, just as a successful one would, so get_run_mode has to
    // be asked to tell them apart.
    EXPECT_EQ(set_run_mode(1111), 9129);
    EXPECT_EQ(get_run_mode(), 9129);
    EXPECT_EQ(out.take(),
              "can_change_run_mode:  Cannot change to single step mode in regression run mode\n"
              "unless environment variable ALLOW_SINGLE_STEP is set to YES\n\n"
              "dbg_err_crash() -- continuing from serious error (ORDER_DEBUG).\n");
    EXPECT_EQ(can_change_run_mode(1112), 1);
    // Unlike in a normal run, adding 2222 during a regression run does not make is_run_mode answer
    // 1 for it.
    add_debug_number(2222);
    EXPECT_EQ(is_run_mode(2222), 0);
    EXPECT_EQ(set_run_mode(1112), 9129);
    EXPECT_EQ(get_run_mode(), 1112);
}

TEST(RunMode, AllowSingleStepTable) {
    const RunModeRestored restored;
    struct Row {
        const char* value;
        int allowed;
    };
    // The whole value is compared without regard to case: "yes" passes, while a trailing space or
    // a repeated word does not.
    const Row rows[] = {{"YES", 1}, {"yes", 1}, {"Yes", 1}, {"YES ", 0},
                        {"", 0},    {"no", 0},  {"1", 0},   {"YESYES", 0}};
    // The variable is consulted for a change out of a regression mode, so one is set first.
    // can_change_run_mode only asks, which leaves 9029 in force for each row.
    set_run_mode(9029);
    for (const Row& row : rows) {
        btkPutEnv("ALLOW_SINGLE_STEP", row.value);
        EXPECT_EQ(can_change_run_mode(2222), row.allowed) << "[" << row.value << "]";
    }
}

TEST(DebugNumbers, AddRemoveFree) {
    const RunModeRestored restored;
    add_debug_number(5);
    add_debug_number(5);
    add_debug_number(-4847);
    EXPECT_EQ(is_run_mode(5), 1);
    EXPECT_EQ(is_run_mode(-4847), 1);
    EXPECT_EQ(is_normal_run_mode(), 1);  // extra numbers leave the run normal
    EXPECT_EQ(remove_debug_number(5), 0);
    EXPECT_EQ(is_run_mode(5), 0);  // every occurrence goes
    EXPECT_EQ(is_run_mode(-4847), 1);
    // With the mode at 7, is_run_mode(0) can answer 1 only through the extra number 0, and it
    // answers 0 again once the numbers are freed.
    add_debug_number(0);
    set_run_mode(7);
    EXPECT_EQ(is_run_mode(0), 1);
    EXPECT_EQ(free_debug_numbers(), 0);
    EXPECT_EQ(is_run_mode(-4847), 0);
    EXPECT_EQ(is_run_mode(0), 0);
    add_debug_number(8);
    EXPECT_EQ(is_run_mode(8), 1);
}

TEST(DebugMode, SwitchesEverythingTogether) {
    EXPECT_EQ(set_debug_mode(1), 0);
    EXPECT_EQ(get_run_mode(), -1);
    EXPECT_EQ(is_normal_run_mode(), 0);
    EXPECT_EQ(debug_xar_force_ext_no(0), 1);
    EXPECT_EQ(set_debug_mode(0), -1);
    EXPECT_EQ(get_run_mode(), 0);
}

TEST(ShowPicksMode, FromEnvironmentOrDebugNumber) {
    // Needs a process in which nothing has turned the mode on yet, because the answer 1 sticks.
    EXPECT_EQ(get_show_picks_mode(), 0);
    add_debug_number(1112);
    EXPECT_EQ(get_show_picks_mode(), 1);
    free_debug_numbers();
    EXPECT_EQ(get_show_picks_mode(), 1);  // kept for good
}

TEST(ShowPicksMode, EnvironmentSetToAnyValue) {
    btkPutEnv("KDX_SHOW_PICKS_MODE", "");
    EXPECT_EQ(get_show_picks_mode(), 1);
}

}  // namespace
