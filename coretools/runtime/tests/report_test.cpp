// The reporters: what each prints and answers by run mode and diagnostics
// switch, the crash path with and without an application's exit function,
// hooks, the banner log and the traceback name.
//
// Divisions, in order:
//   1. The table: run mode x diagnostics switch x reporter
//   2. Hooks and the dialog text
//   3. crash
//   4. Banners and the error log
//   5. Traceback log name

#include "coretools/report.h"
#include "coretools/appmode.h"
#include "coretools/exit.h"
#include "coretools/runmode.h"

#include "ct_testutil.h"

#include "btk/abort.h"
#include "btk/env.h"
#include "btk/time.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

namespace {

using cttest::CapturedOutput;

// The table's trace prints this as a number, so 0, 1 and 2 in a failure message stand for these
// names in order.
enum Reporter { CRASH, ORDER, INFO };

// Gives the three variadic reporters one signature, so the table can choose by row. The fixed u"!"
// feeds the %ws of the table's format, which takes a 16-bit string: "bad %d%ws" with 3 becomes
// "bad 3!".
int report(Reporter which, const char* name, const char* format, int value) {
    switch (which) {
        case CRASH:
            return dbg_err_crash(name, format, value, u"!");
        case ORDER:
            return dbg_err_order_debug(name, format, value, u"!");
        default:
            return dbg_err_info(name, format, value, u"!");
    }
}

// ===========================================================================
// 1. The table: run mode x diagnostics switch x reporter
// ===========================================================================

// Each test of Reporters runs in a process of its own: what it checks happens
// once per process.
TEST(Reporters, PrintAndAnswerByRunModeAndSwitch) {
    cttest::inFreshProcess([&] {
        const std::string continuing =
            "dbg_err_crash() -- continuing from serious error (ORDER_DEBUG).\n";
        struct Row {
            int runMode;
            int enabled;
            Reporter reporter;
            const char* name;
            const char* printed;
            int answer;
        };
        // Two rules cover the rows. Message text needs a run mode other than 0, and for CRASH and
        // ORDER the switch as well. The answer of CRASH and ORDER follows the switch, while that
        // of INFO follows the run mode. Without a name, CRASH and ORDER drop the message, and INFO
        // prints it bare, without prefix or suffix.
        const std::vector<Row> rows = {
            {0, 0, CRASH, "f", "", 0},
            {0, 0, ORDER, "f", "", 0},
            {0, 0, INFO, "f", "", 0},
            {0, 1, CRASH, "f", "@", 1},  // '@': only the continuing line
            {0, 1, ORDER, "f", "", 1},
            {0, 1, INFO, "f", "", 0},
            {2000, 0, CRASH, "f", "", 0},
            {2000, 0, ORDER, "f", "", 0},
            {2000, 0, INFO, "f", "f:  bad 3! (INFO MESSAGE)\n", 1},
            {2000, 1, CRASH, "f", "f:  bad 3!\n@", 1},
            {2000, 1, ORDER, "f", "f:  bad 3! (ORDER_DEBUG)\n", 1},
            {2000, 1, INFO, "f", "f:  bad 3! (INFO MESSAGE)\n", 1},
            {2000, 1, CRASH, nullptr, "@", 1},
            {2000, 1, ORDER, nullptr, "", 1},
            {2000, 1, INFO, nullptr, "bad 3!\n", 1},
            {-1, 1, INFO, "g", "g:  bad 3! (INFO MESSAGE)\n", 1},
        };
        CapturedOutput out;
        dbg_err_set_crash_mode(0);  // this table never crashes; the crash path has its own tests
        for (const Row& row : rows) {
            set_run_mode(row.runMode);
            dbg_err_set_enabled(row.enabled);
            // Throws away anything printed before the call, so that the comparison below sees the
            // output of this row alone.
            out.take();
            const int answer = report(row.reporter, row.name, "bad %d%ws", 3);
            // The '@' keeps the rows short: "f:  bad 3!\n@" expands to the message line followed
            // by the continuing line. Rows without it are compared as they stand.
            std::string expected = row.printed;
            if (const size_t at = expected.find('@'); at != std::string::npos)
                expected.replace(at, 1, continuing);
            SCOPED_TRACE("run mode " + std::to_string(row.runMode) + ", enabled " +
                         std::to_string(row.enabled) + ", reporter " +
                         std::to_string(row.reporter));
            EXPECT_EQ(answer, row.answer);
            EXPECT_EQ(out.take(), expected);
        }
    });
}

TEST(Reporters, MessagesWithoutFormat) {
    cttest::inFreshProcess([&] {
        CapturedOutput out;
        set_run_mode(2000);
        dbg_err_set_enabled(1);
        dbg_err_set_crash_mode(0);
        // A null format is allowed and counts as an empty message. The prefix and suffix are still
        // printed, which explains the three blanks: two after the colon, one before the bracket.
        EXPECT_EQ(dbg_err_order_debug("f", nullptr), 1);
        EXPECT_EQ(out.take(), "f:   (ORDER_DEBUG)\n");
        EXPECT_EQ(dbg_err_info("f", nullptr), 1);
        EXPECT_EQ(out.take(), "f:   (INFO MESSAGE)\n");
        EXPECT_EQ(dbg_err_crash("f", nullptr), 1);
        EXPECT_EQ(out.take(),
                  "f:  \ndbg_err_crash() -- continuing from serious error (ORDER_DEBUG).\n");
    });
}

// Turns a variable argument list into the va_list that dbg_err_report_va expects. The format is
// not a named parameter, so it is the first item in the list: forward(2, "f", "x=%d", 7) passes
// "x=%d" and then 7, and the callee has to fetch the format itself.
int forward(int kind, const char* name, ...) {
    va_list args;
    va_start(args, name);
    const int answer = dbg_err_report_va(kind, name, args);
    va_end(args);
    return answer;
}

TEST(Reporters, ReportVaChoosesTheFamilyAndAnswersZero) {
    cttest::inFreshProcess([&] {
        CapturedOutput out;
        dbg_err_set_enabled(1);
        dbg_err_set_crash_mode(0);
        // Kind 2 selects the info family, kind 1 the order family, and 9 belongs to neither and
        // prints nothing. The answer is 0 in each case, even where the direct reporters would
        // answer 1.
        EXPECT_EQ(forward(2, "f", "x=%d", 7), 0);
        EXPECT_EQ(out.take(), "");  // nothing in a normal run
        set_run_mode(5);
        EXPECT_EQ(forward(2, "f", "x=%d", 7), 0);
        EXPECT_EQ(out.take(), "f:  x=7 (INFO MESSAGE)\n");
        EXPECT_EQ(forward(1, "f", "x=%d", 7), 0);
        EXPECT_EQ(out.take(), "f:  x=7 (ORDER_DEBUG)\n");
        EXPECT_EQ(forward(9, "f", "x=%d", 7), 0);
        EXPECT_EQ(out.take(), "");
    });
}

TEST(Reporters, UnimplementedCaseReportsAndAnswers13) {
    cttest::inFreshProcess([&] {
        CapturedOutput out;
        set_run_mode(5);
        dbg_err_set_enabled(1);
        dbg_err_set_crash_mode(0);
        EXPECT_EQ(report_unimplemented_case("g"), 13);
        // rfind with position 0 looks at the start of the text alone, so this compares a prefix;
        // whatever is printed after that line is left open.
        EXPECT_EQ(out.take().rfind("g:  unimplemented case\n", 0), 0u);
    });
}

// ===========================================================================
// 2. Hooks and the dialog text
// ===========================================================================

std::vector<std::u16string> gDisplayed;
// These records are global because the hooks are plain function pointers and cannot carry state.
// Nothing resets them: each test runs in a fresh process and finds them empty.
std::vector<std::string> gHookMessages;
// What recordHook answers. With 0 the report continues, with 1 it goes on to crash, so a test sets
// it before it raises the report.
int gHookAnswer = 0;
std::vector<std::string> gBoxes;

// Runs inside the report, so it copies the text into a string of its own and checks the kind on
// the spot.
void recordDisplay(const wchar16* text, int kind) {
    EXPECT_EQ(kind, 'E');
    gDisplayed.emplace_back(text);
}
// Joins name and message into one string, so a test can compare a whole call at once: "f" and "bad
// 3\n" are kept as "f|bad 3\n".
int recordHook(const char* name, const char* message) {
    gHookMessages.push_back(std::string(name) + "|" + (message ? message : "(none)"));
    return gHookAnswer;
}
int recordBox(const char* title, const char* text) {
    gBoxes.push_back(std::string(title) + "|" + text);
    return 0;
}
// An exit function that returns instead of ending the process, which lets a test look at what the
// crash path did. The 100 makes its result easy to tell from the reporter's own: dbg_err_crash
// still answers 1 after it ran.
int keepHost(int status) { return 100 + status; }

TEST(Reporters, HookAnsweringZeroContinues) {
    cttest::inFreshProcess([&] {
        CapturedOutput out;
        set_run_mode(1958);
        dbg_err_set_enabled(1);
        set_display_message_hook(recordDisplay);
        set_show_message_box_hook(recordBox);
        // The setter hands back the hook it replaces: null here, recordHook at the end of the
        // test.
        EXPECT_EQ(dbg_err_set_crash_hook(recordHook), nullptr);
        EXPECT_EQ(dbg_err_crash("f", "bad %d\n", 3), 1);
        // The hook gets the formatted message with its own newline and without the "f:" prefix.
        // Because it answers 0, the continuing text goes to the message box and the display hook
        // is not called.
        EXPECT_EQ(gHookMessages, std::vector<std::string>{"f|bad 3\n"});
        EXPECT_TRUE(gDisplayed.empty());
        EXPECT_EQ(gBoxes, std::vector<std::string>{
                              "dummy message|dbg_err_crash() - continuing from serious error "
                              "(ORDER_DEBUG)."});
        EXPECT_EQ(dbg_err_set_crash_hook(nullptr), recordHook);
    });
}

TEST(Reporters, CrashingWithExitFunctionShowsDialogAndReturns) {
    cttest::inFreshProcess([&] {
        CapturedOutput out;
        // Has to be installed before the report. Without an exit function the same report ends the
        // process, as the first test of Crash shows.
        set_zerith_exit_func(keepHost);
        set_run_mode(1958);
        dbg_err_set_enabled(1);
        set_display_message_hook(recordDisplay);
        EXPECT_EQ(dbg_err_crash("f", "bad %d\n", 3), 1);
        // The message brings a newline and the reporter adds one, hence the blank line.
        EXPECT_EQ(out.take(),
                  "f:  bad 3\n\n"
                  "dbg_err_crash() -- crashing out in ORDER_DEBUG ONLY.\n"
                  "Serious internal error; cannot continue.\n");
        // The dialog text is built differently from the printed line: the name is followed by two
        // blanks and a colon, and the message has lost its final newline. The crash notice comes
        // as a second call.
        EXPECT_EQ(gDisplayed,
                  (std::vector<std::u16string>{
                      u"f  :bad 3", u"dbg_err_crash() -- crashing out in ORDER_DEBUG ONLY."}));
    });
}

TEST(Reporters, LongMessageReachesHookWholeDialogCutAt258) {
    cttest::inFreshProcess([&] {
        CapturedOutput out;
        set_zerith_exit_func(keepHost);
        set_run_mode(1958);
        dbg_err_set_enabled(1);
        // The hook has to agree to the crash here, because an answer of 0 would end the report
        // before the dialog is shown.
        gHookAnswer = 1;
        dbg_err_set_crash_hook(recordHook);
        set_display_message_hook(recordDisplay);
        const std::string message(600, 'm');
        EXPECT_EQ(dbg_err_crash("name", "%s", message.c_str()), 1);
        ASSERT_EQ(gHookMessages.size(), 1u);
        EXPECT_EQ(gHookMessages[0], "name|" + message);
        ASSERT_EQ(gDisplayed.size(), 2u);
        // The limit covers the whole dialog text, prefix included. "name  :" takes 7 characters,
        // which leaves 251 of the 600 for the message, while the hook above received all of them.
        EXPECT_EQ(gDisplayed[0].size(), 258u);
        EXPECT_EQ(gDisplayed[0].substr(0, 7), u"name  :");
    });
}

TEST(Reporters, CrashDecisionIsTakenOnceAtTheFirstReport) {
    cttest::inFreshProcess([&] {
        CapturedOutput out;
        set_zerith_exit_func(keepHost);
        dbg_err_set_enabled(1);
        // This first report fixes the decision for the rest of the process. The later change of
        // run mode makes the second message visible but cannot make it crash, so the other tests
        // set the mode before their first report.
        dbg_err_crash("f", "first");  // normal run: decided not to crash
        set_run_mode(1958);
        out.take();
        dbg_err_crash("f", "second");
        EXPECT_EQ(out.take(),
                  "f:  second\n"
                  "dbg_err_crash() -- continuing from serious error (ORDER_DEBUG).\n");
    });
}

// A report raised while one of the same family is being written is dropped.
int nestedHook(const char*, const char*) {
    // The outer crash report is still in progress while its hook runs, so this one is refused with
    // 0 and prints nothing. The guard is kept per family, which lets the info report on the next
    // line through.
    EXPECT_EQ(dbg_err_crash("inner", "x"), 0);
    EXPECT_EQ(dbg_err_info("inner", "x"), 1);  // the info family may nest
    return 0;
}

TEST(Reporters, NestedCrashReportIsDropped) {
    cttest::inFreshProcess([&] {
        CapturedOutput out;
        set_run_mode(7);
        dbg_err_set_enabled(1);
        dbg_err_set_crash_hook(nestedHook);
        EXPECT_EQ(dbg_err_crash("outer", "y"), 1);
        // Shows the order of the steps: the outer message is printed first, then the hook runs and
        // prints its info line, and the continuing line comes last.
        EXPECT_EQ(out.take(),
                  "outer:  y\ninner:  x (INFO MESSAGE)\n"
                  "dbg_err_crash() -- continuing from serious error (ORDER_DEBUG).\n");
    });
}

TEST(Reporters, ShowDialogInApplicationModeOneFollowsTheEnvironment) {
    cttest::inFreshProcess([&] {
        // Application mode 1 and no DBG_ERR_SHOW_DIALOG: no dialog, so the hook
        // is not asked and the report crashes.
        CapturedOutput out;
        set_zerith_exit_func(keepHost);
        set_app_mode(1);
        set_run_mode(7);
        dbg_err_set_enabled(1);
        // gHookAnswer is still 0 here, so if the hook were asked the report would continue. The
        // text of the crash path is therefore a second proof that it was not.
        dbg_err_set_crash_hook(recordHook);
        dbg_err_crash("f", "z");
        EXPECT_TRUE(gHookMessages.empty());
        EXPECT_NE(out.take().find("Serious internal error"), std::string::npos);
    });
}

TEST(Reporters, ShowDialogSetByEnvironmentAsksTheHook) {
    cttest::inFreshProcess([&] {
        CapturedOutput out;
        // With the variable in the environment, application mode 1 asks the hook again. The setup
        // otherwise matches the test above, except that no exit function is needed: the hook
        // answers 0 and the report continues.
        btkPutEnv("DBG_ERR_SHOW_DIALOG", "");
        set_app_mode(1);
        set_run_mode(7);
        dbg_err_set_enabled(1);
        gHookAnswer = 0;
        dbg_err_set_crash_hook(recordHook);
        dbg_err_crash("f", "z");
        EXPECT_EQ(gHookMessages, std::vector<std::string>{"f|z"});
    });
}

// ===========================================================================
// 3. crash
// ===========================================================================

std::vector<int> gCodes;
// Keeps each code in order, so a test can check both the value passed to the callbacks and how
// often they ran.
void callbackA(int code) { gCodes.push_back(code); }
// -1 means that the exit function has not been called; the crash path passes 2, so the two cannot
// be confused.
int gExitStatus = -1;
// Stands in for the application's exit function: it records the status and returns, so that
// crash() returns to its caller as well.
int recordExit(int status) {
    gExitStatus = status;
    return 0;
}

TEST(Crash, WithoutExitFunctionEndsTheProcessWithStatus2) {
    // In this style the child runs the test binary afresh instead of continuing from a fork, so it
    // does not inherit reports or hooks from tests that ran before it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // googletest matches the pattern against standard error alone, so the child first sends its
    // standard output there. Two different numbers are at work: the callbacks are given 4, while
    // the process ends with status 2.
    EXPECT_EXIT(
        {
            cttest::stdoutToStderr();
            add_exit_func([](int code) { fprintf(stderr, "callback %d\n", code); });
            set_run_mode(1958);
            dbg_err_set_enabled(1);
            dbg_err_crash("f", "bad %d\n", 3);
        },
        testing::ExitedWithCode(2),
        "^f:  bad 3\n\ndbg_err_crash\\(\\) -- crashing out in ORDER_DEBUG ONLY.\n"
        "Serious internal error; cannot continue.\ncallback 4\n");
}

TEST(Crash, AllowCrashRaisesTheDebuggerException) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // EXPECT_DEATH accepts any signal or nonzero status, so the matched text is what tells this
    // path from the ordinary exit with status 2.
    EXPECT_DEATH(
        {
            btkPutEnv("ALLOW_CRASH", "0");
            crash();
        },
        "RaiseException");
}

TEST(Crash, CrashBySignalRaisesSignal11) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // No exit function is installed, so the signal ends the process. The test below sets the same
    // switch together with an exit function, and there the same line is printed but crash()
    // returns.
    EXPECT_EXIT(
        {
            std::signal(SIGSEGV, SIG_DFL);  // a sanitizer's handler would catch it
            set_crash_by_signal(1);
            crash();
        },
        testing::KilledBySignal(SIGSEGV), "RAISING SIGNAL : Signal number : 11");
}

TEST(Crash, WithExitFunctionReturnsAndRunsCallbacksOnce) {
    // One way of asking for a crash. With an exit function installed all of them end alike, and
    // they differ in what is printed first: firstLine is expected just before the "Serious
    // internal error" line.
    struct Case {
        const char* allowCrash;  // null: unset
        int bySignal;
        const char* firstLine;
    };
    const Case cases[] = {
        {nullptr, 0, ""},
        {"1", 0, "Allowing Crash: get_auto_traceback_flag()\nAllowing crash: crash()\n"},
        {nullptr, 1, "RAISING SIGNAL : Signal number : 11\n"},
    };
    // A failed expectation inside the child would not reach this process. The child therefore
    // folds its checks into one flag and reports it through its exit status, with the captured
    // text on standard error for diagnosis. Among the checks is that two calls of crash() leave a
    // single 4 in gCodes: the callbacks ran for the first call and not for the second.
    for (const Case& c : cases) {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // Each case in a child of its own, since callbacks run once per process.
        EXPECT_EXIT(
            {
                CapturedOutput out;
                if (c.allowCrash)
                    btkPutEnv("ALLOW_CRASH", c.allowCrash);
                set_crash_by_signal(c.bySignal);
                add_exit_func(callbackA);
                set_zerith_exit_func(recordExit);
                const int first = crash();
                const int second = crash();
                const std::string printed = out.take();
                const std::string expected =
                    std::string(c.firstLine) + "Serious internal error; cannot continue.\n";
                const bool ok = first == 0 && second == 0 && gExitStatus == 2 &&
                                gCodes == std::vector<int>{4} && printed.rfind(expected, 0) == 0;
                if (!ok)
                    fprintf(stderr, "printed [%s]\n", printed.c_str());
                std::exit(ok ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
    }
}

// ===========================================================================
// 4. Banners and the error log
// ===========================================================================

// The log is a text file of the file layer: in unicode mode it starts with
// the UTF-8 byte-order mark, written once.
const std::string kMark = "\xEF\xBB\xBF";

// Each test of Banners runs in a process of its own: what it checks happens
// once per process.
TEST(Banners, NothingWrittenWithoutTheLogFlagAndNoCrash) {
    cttest::inFreshProcess([&] {
        cttest::TempDir dir;
        // Naming a file is not enough to start logging: the flag stays unset here, and the file is
        // not even created.
        set_error_log_file(dir.file("err.log").c_str());
        set_fatal_crash_flag(0);
        log_fatal_error("f", "x");
        EXPECT_FALSE(std::filesystem::exists(dir.file("err.log")));
    });
}

TEST(Banners, FirstWriteTruncatesLaterOnesAppend) {
    cttest::inFreshProcess([&] {
        cttest::TempDir dir;
        const std::string log = dir.file("err.log");
        // Text from an earlier run. It must be gone at the end, which proves that the first banner
        // truncates the file, while the three banners found there prove that the later ones
        // append.
        cttest::writeFile(log, "older text\n");
        set_error_log_flag(1);
        set_error_log_file(log.c_str());
        log_fatal_error("pfa_fopen", "cannot open %ws", u"a.prt");
        // The letter goes into the heading as given, here "W-LEVEL". The message follows on a line
        // of its own after a tab, and the newline behind it is supplied by the banner, not by the
        // format.
        log_level_error("g", 'W', "n=%d", 4);
        log_info_message("h", "note");
        EXPECT_EQ(cttest::readFile(log),
                  kMark +
                      "\n*** FATAL ERROR in pfa_fopen : ***\n\tcannot open a.prt\n"
                      "\n*** W-LEVEL ERROR in g : ***\n\tn=4\n"
                      "\n*** INFO MESSAGE from h : ***\n\tnote\n");
    });
}

TEST(Banners, LongMessageIsCutAt999Characters) {
    cttest::inFreshProcess([&] {
        cttest::TempDir dir;
        const std::string log = dir.file("err.log");
        set_error_log_flag(1);
        set_error_log_file(log.c_str());
        log_info_message("h", "%s", std::string(5000, 'q').c_str());
        // The limit applies to the formatted message alone: 999 of the 5000 characters remain,
        // with the heading uncounted and the closing newline still in place.
        EXPECT_EQ(cttest::readFile(log),
                  kMark + "\n*** INFO MESSAGE from h : ***\n\t" + std::string(999, 'q') + "\n");
    });
}

TEST(Banners, LogFileNameIsKeptToItsFirst259Characters) {
    cttest::inFreshProcess([&] {
        cttest::TempDir dir;
        // Fills the path up to exactly 259 characters. With a folder of 20, the slash and 238
        // times 'n' make 259; the 41 characters added below bring the name to 300, and they must
        // be dropped. The folder path has to be shorter than 258 characters, or the unsigned
        // subtraction would wrap around.
        const std::string kept = dir.path() + "/" + std::string(259 - dir.path().size() - 1, 'n');
        set_error_log_flag(1);
        set_error_log_file((kept + std::string(41, 'x')).c_str());
        log_info_message("h", "note");
        EXPECT_EQ(cttest::readFile(kept), kMark + "\n*** INFO MESSAGE from h : ***\n\tnote\n");
    });
}

TEST(Banners, WithoutLogFileTheTextGoesToStandardError) {
    cttest::inFreshProcess([&] {
        set_error_log_flag(1);
        // Standard error is captured directly. The expected text has no byte-order mark, which
        // belongs to the log file alone.
        testing::internal::CaptureStderr();
        log_level_error("g", 'E', "n=%d", 4);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "\n*** E-LEVEL ERROR in g : ***\n\tn=4\n");
    });
}

// What recordFatal answers; 0 refuses the crash and 1 agrees to it.
int fatalHookAnswer = 0;
std::vector<std::string> gFatalNames;
int recordFatal(const char* name) {
    gFatalNames.emplace_back(name);
    return fatalHookAnswer;
}

TEST(Banners, FatalErrorCrashesOnlyWithTheFlagAndHookConsent) {
    cttest::inFreshProcess([&] {
        CapturedOutput out;
        set_zerith_exit_func(recordExit);
        set_fatal_error_hook(recordFatal);
        set_fatal_crash_flag(1);
        log_fatal_error("f", "x");  // hook answers 0: no crash
        // Still the initial -1: the crash flag is set, but the hook's refusal is enough to keep
        // the exit function from running.
        EXPECT_EQ(gExitStatus, -1);
        fatalHookAnswer = 1;
        log_fatal_error("f", "x");
        EXPECT_EQ(gExitStatus, 2);
        // The hook is asked at each fatal error, whatever it answered before.
        EXPECT_EQ(gFatalNames, (std::vector<std::string>{"f", "f"}));
        // Only the crash line is captured, since the log flag is not set in this test and so no
        // banner is written.
        EXPECT_EQ(out.take(), "Serious internal error; cannot continue.\n");
    });
}

// A banner raised while a banner is being written is dropped.
int nestedFatal(const char*) {
    log_info_message("inner", "dropped");
    return 0;
}

TEST(Banners, NestedBannerIsDropped) {
    cttest::inFreshProcess([&] {
        cttest::TempDir dir;
        set_error_log_flag(1);
        set_error_log_file(dir.file("err.log").c_str());
        set_fatal_error_hook(nestedFatal);
        log_fatal_error("outer", "kept");
        // The whole file is compared, so a banner from inside the hook would show up as an extra
        // block.
        EXPECT_EQ(cttest::readFile(dir.file("err.log")),
                  kMark + "\n*** FATAL ERROR in outer : ***\n\tkept\n");
    });
}

TEST(Banners, ExitFunctionReplacedTwiceOutsideNormalRunWritesInfoBanner) {
    cttest::inFreshProcess([&] {
        cttest::TempDir dir;
        set_error_log_flag(1);
        set_error_log_file(dir.file("err.log").c_str());
        // The first call installs a function where there was none. The second replaces one, which
        // is the case that gets reported, but not while the run mode is the normal one.
        set_zerith_exit_func(recordExit);
        set_zerith_exit_func(recordExit);  // normal run: no banner
        EXPECT_FALSE(std::filesystem::exists(dir.file("err.log")));
        // Outside the normal run the same kind of replacement writes the banner. It is also the
        // first write to the log, so the mark comes before it.
        set_run_mode(3);
        set_zerith_exit_func(keepHost);
        EXPECT_EQ(
            cttest::readFile(dir.file("err.log")),
            kMark +
                "\n*** INFO MESSAGE from set_zerith_exit_func : ***\n\tzerith_exit_func already "
                "set!\n");
    });
}

// ===========================================================================
// 5. Traceback log name
// ===========================================================================

// Each test of TracebackName runs in a process of its own: what it checks happens
// once per process.
TEST(TracebackName, DefaultsAndOptions) {
    cttest::inFreshProcess([&] {
        // Asked before anything is set, so this is the name without a stamp. It has to come first,
        // because the settings below change it for the process.
        EXPECT_STREQ(get_traceback_log_name(), "traceback.log");
        btkPutEnv("TZ", "UTC");
        // tzset makes the C library take over the new TZ, so that the stamp comes out in UTC on
        // every machine.
        tzset();
        // 17:42 on 5 March 2024, UTC.
        btkSetClock([] { return btkTime(1709660520); });
        set_traceback_name(nullptr, 1);
        EXPECT_STREQ(get_traceback_log_name(), "traceback_24_03_05_17_42.log");
        // A given name is placed between "traceback" and the stamp. The stamp stays although the
        // second argument is now 0.
        set_traceback_name("job", 0);
        EXPECT_STREQ(get_traceback_log_name(), "traceback_job_24_03_05_17_42.log");
        btkSetClock(nullptr);
    });
}

TEST(TracebackName, EnvironmentOptionTable) {
    cttest::inFreshProcess([&] {
        struct Row {
            const char* value;
            const char* name;
        };
        // The stamp appears when the value starts with the number 1, so "1junk" counts and "abc"
        // does not. The 20-digit value is beyond the range of a 64-bit integer and falls back to
        // the plain name.
        const Row rows[] = {{"1", "traceback_24_03_05_17_42.log"},
                            {"0", "traceback.log"},
                            {"", "traceback.log"},
                            {"abc", "traceback.log"},
                            {"1junk", "traceback_24_03_05_17_42.log"},
                            {"99999999999999999999", "traceback.log"}};
        btkPutEnv("TZ", "UTC");
        tzset();
        btkSetClock([] { return btkTime(1709660520); });
        for (const Row& row : rows) {
            // Set before the name is asked for, because the variable is consulted when the name is
            // computed.
            btkPutEnv("ZERITH_TRACELOG_OPT", row.value);
            set_traceback_name(nullptr, 0);  // forget the computed name
            EXPECT_STREQ(get_traceback_log_name(), row.name) << "value " << row.value;
        }
        // Gives up the fixed clock set above, as the test before it does.
        btkSetClock(nullptr);
    });
}

}  // namespace
