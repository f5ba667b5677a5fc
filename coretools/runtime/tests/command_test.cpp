// Command execution: the exact command lines each entry point builds (the
// process layer's recording mode), real runs through the stand-in interpreter
// and the batch file, background starts and their waits, the helpers.

#include "coretools/command.h"

#include "coretools/procs.h"
#include "coretools/runmode.h"

#include "coretools/report.h"
#include "ct_testutil.h"

#include "btk/command.h"
#include "btk/mem.h"
#include "winshim/cmdline.h"
#include "winshim/env.h"
#include "winshim/process.h"
#include "winshim/sync.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// GCC 12 warns wrongly on operator+ of strings (a known false -Wrestrict).
#pragma GCC diagnostic ignored "-Wrestrict"

namespace {

namespace fs = std::filesystem;

// Exercises the functions that build, start and wait for command lines. The Commands fixture
// points the interpreter, the temp directory and the argument-recording program at known places,
// then undoes those settings. A test either turns recording on and compares the lines that
// recorded() hands back, or runs real children and reads what they left in files. Checks that
// depend on process-wide state, such as open descriptors or the SIGCHLD setting, run inside
// death-test children and report through the exit code. The last tests need no fixture and cover
// reading a child's output, splitting, quoting and expansion.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // A final newline adds no empty last entry, but an empty line in the middle is kept:
    // "a\n\nb\n" gives "a", "", "b". Empty text gives an empty list.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Globals because the hooks are lambdas without captures and have nowhere else to count.
int gBefore = 0;
int gAfter = 0;

class Commands : public testing::Test {
protected:
    void SetUp() override {
        // These variables belong to the whole process, so TearDown has to unset them again or
        // later tests would inherit them.
        winshim::setEnvironment("COMSPEC", MHVX_CMD_PATH);
        // Batch files are created under TMP, so a private directory lets tmpFiles() show whether
        // one was left behind.
        winshim::setEnvironment("TMP", mTmp.path().c_str());
        // Names the file into which the program at ARGV_RECORD_PATH writes its arguments, one to a
        // line and its own path first.
        winshim::setEnvironment("ARGV_RECORD", mWork.file("args").c_str());
        gBefore = gAfter = 0;
    }
    void TearDown() override {
        // Recording is also process-wide: left on, the next test that expects a real run would
        // only get its line noted.
        winshim::setProcessRecording(false);
        winshim::clearRecordedCommandLines();
        winshim::unsetEnvironment("COMSPEC");
        winshim::unsetEnvironment("TMP");
        winshim::unsetEnvironment("ARGV_RECORD");
        set_before_command_hook(nullptr);
        set_after_command_hook(nullptr);
    }
    // Hands over the lines gathered since the last call and empties the store, so each check sees
    // only what its own step produced.
    std::vector<std::string> recorded() {
        auto all = winshim::recordedCommandLines();
        winshim::clearRecordedCommandLines();
        return all;
    }
    std::vector<std::string> tmpFiles() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(mTmp.path()))
            names.push_back(e.path().filename().string());
        return names;
    }
    cttest::TempDir mTmp;
    cttest::TempDir mWork;
    const std::string mCmd = MHVX_CMD_PATH;
};

TEST_F(Commands, EntryPointsBuildTheseLines) {
    // A program path with blanks whose shorter prefix is also a file: the
    // longest prefix that is a file is the program.
    // (The file layer counts a file as a program by its extension: the Windows rule.)
    const std::string programDir = mWork.file("Program.exe Files");
    fs::create_directories(programDir + "/Tool");
    cttest::writeFile(mWork.file("Program.exe"), "#!/bin/true\n");
    cttest::writeFile(programDir + "/Tool/run.exe", "#!/bin/true\n");
    chmod(mWork.file("Program.exe").c_str(), 0755);
    chmod((programDir + "/Tool/run.exe").c_str(), 0755);
    // Cut at its first blank, this path would name Program.exe with "Files/Tool/run.exe" as an
    // argument. The expected line closes the quote after run.exe and leaves -x outside it.
    const std::string tool = programDir + "/Tool/run.exe";
    // One name that exists and one that does not: $NAME becomes %NAME% only for a variable that is
    // set. An unknown name, a lone $ and $- stay as written.
    winshim::setEnvironment("CTT_DEFINED", "v");
    winshim::unsetEnvironment("CTT_UNDEFINED");
    // From here on nothing in the table is really run, so rows may name programs such as "x" or
    // "p" that need not exist.
    winshim::setProcessRecording(true, 0);
    set_before_command_hook([] { ++gBefore; });
    set_after_command_hook([] { ++gAfter; });

    struct Case {
        const char* what;
        std::function<void()> run;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"caller text as written",
         [] { kdx_exec_command(0, "%s", "copy a&b >c \"%X%\""); },
         {mCmd + " /c copy a&b >c \"%X%\""}},
        {"$NAME rewriting",
         [] { kdx_exec_command(0, "run $CTT_DEFINED $CTT_UNDEFINED $ $-"); },
         {mCmd + " /c run %CTT_DEFINED% $CTT_UNDEFINED $ $-"}},
        {"longest program prefix",
         [&] { kdx_exec_command(0, "%s -x", tool.c_str()); },
         {mCmd + " /c \"" + tool + "\" -x"}},
        {"background through the interpreter, before rewriting",
         [] { kdx_exec_command(2, "bg $CTT_DEFINED"); },
         {mCmd + " /c bg $CTT_DEFINED"}},
        {"background shell", [] { kdx_exec_background_shell("a %d", 5); }, {mCmd + " /c a 5"}},
        {"background process, quoted",
         [&] { kdx_start_background_process("%s y", tool.c_str()); },
         {"\"" + tool + "\" y"}},
        {"new, through the interpreter",
         [] { kdx_exec_command_new(1, "x y"); },
         {mCmd + " /c x y"}},
        {"new_ex direct",
         [] {
             // Only the line is compared in this row; the code is passed because the call takes a
             // place for it.
             unsigned code = 9;
             kdx_exec_command_new_ex(1, 1, 0, 0, &code, "p q");
         },
         {"p q"}},
        {"script lines",
         [] { kdx_system_script_call(0, "one 1\ntwo 2"); },
         {mCmd + " /c one 1", mCmd + " /c two 2"}},
    };
    for (const Case& c : cases) {
        // Names the row in a failure message, since the checks share the same two source lines.
        SCOPED_TRACE(c.what);
        c.run();
        EXPECT_EQ(recorded(), c.expected);
    }
    // Every synchronous runner called both hooks; the background starters none.
    EXPECT_EQ(gBefore, 5);
    // The counters run over the whole table and are not reset between rows, so adding or removing
    // a row that waits for its command changes both totals.
    EXPECT_EQ(gAfter, 5);
}

// Compares arguments after splitting the line again, so the test fixes what the started program
// receives and not the exact way it is quoted.
TEST_F(Commands, InsertedNamesGoInAsSingleArguments) {
    winshim::setProcessRecording(true, 0);
    char a[] = "a b";
    // A quote inside an argument is the hard case: unescaped, it would end the quoting early and
    // "& e" would fall outside the argument.
    char b[] = "c\"d & e";
    // The closing nullptr marks the end of the list; no count is passed.
    char* args[] = {a, b, nullptr};
    // The program text already carries its quotes, and they must not be doubled: it splits back to
    // my prog.
    EXPECT_EQ(kdx_spawn_for_version_check("\"my prog\"", args), 0);
    // This local hides the lines() function for the rest of the test, so text cannot be split with
    // that function here.
    auto lines = recorded();
    ASSERT_EQ(lines.size(), 1u);
    std::vector<std::string> argv;
    ASSERT_TRUE(winshim::splitCommandLine(lines[0], argv));
    EXPECT_EQ(argv, (std::vector<std::string>{"my prog", "a b", "c\"d & e"}));

    // Each single blank or tab ends an argument, so the two blanks after prog yield an empty one
    // between them: prog, "", x, y. This differs from split_args, which skips runs of blanks.
    char line[] = "prog  x\ty";
    EXPECT_EQ(kdx_spawn_command_line(line), 0);
    lines = recorded();
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_TRUE(winshim::splitCommandLine(lines[0], argv));
    EXPECT_EQ(argv, (std::vector<std::string>{"prog", "", "x", "y"}));

    // The batch file: quoted as one argument, deleted afterwards.
    unsigned code = 5;
    // The answer 1 means success here, and the code comes back separately. Starting code at 5
    // shows that the call really wrote the 0.
    EXPECT_EQ(run_via_temp_batch("tool x", &code), 1);
    EXPECT_EQ(code, 0u);
    lines = recorded();
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_TRUE(winshim::splitCommandLine(lines[0], argv));
    // The interpreter line names the batch file with a backslash after the TMP directory, and the
    // file name carries the number 0 because the directory was empty.
    EXPECT_EQ(argv,
              (std::vector<std::string>{mCmd, "/e:4096", "/c", mTmp.path() + "\\~tempbat0.bat"}));
    EXPECT_TRUE(tmpFiles().empty());
}

TEST_F(Commands, RealRunsReadTheirArgumentsWhole) {
    int status = 7;
    // The inserted text goes in unquoted, so its blank still separates two arguments, while &, |
    // and % reach the program as plain characters. The status starts at 7 to show that it is
    // written.
    EXPECT_EQ(kdx_system_call(&status, 0, "%s %s", ARGV_RECORD_PATH, "a&b|c %PATH%"), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(lines(cttest::readFile(mWork.file("args"))),
              (std::vector<std::string>{ARGV_RECORD_PATH, "a&b|c", "%PATH%"}));
    // A failing program's code comes back as the status.
    EXPECT_EQ(kdx_system_call(&status, 0, "false"), 0);
    EXPECT_EQ(status, 1);
    // A newline sends the command through a batch file that is deleted afterwards.
    const std::string a = mWork.file("A"), b = mWork.file("B");
    // Each line creates its own file, so finding both proves that the run did not stop after the
    // first line.
    EXPECT_EQ(kdx_exec_command(0, "touch %s\ntouch %s", a.c_str(), b.c_str()), 0);
    EXPECT_TRUE(fs::exists(a));
    EXPECT_TRUE(fs::exists(b));
    EXPECT_TRUE(tmpFiles().empty());
}

// Counts the entries in /proc/self/fd, which needs Linux. The descriptor the iteration itself
// holds open may be included, but it is there in every count and cancels out when two counts are
// compared.
int openDescriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

TEST_F(Commands, EveryStarterLeavesNoDescriptorOrChildBehind) {
    // Each starter folds its answer, and where it has one its exit code, into a single number, so
    // one comparison covers both.
    struct Starter {
        const char* what;
        std::function<long()> run;
        long expected;
    };
    const std::vector<Starter> starters = {
        {"kdx_exec_command", [] { return long{kdx_exec_command(0, "%s", "true")}; }, 0},
        {"kdx_system_call",
         [] {
             // A nonzero start makes a status that was never written show up: the sum would be 9
             // instead of 0.
             int status = 9;
             return long{kdx_system_call(&status, 0, "%s", "/bin/true") + status};
         },
         0},
        {"Dcl_com", [] { return long{Dcl_com("true")}; }, 0},
        {"batch file", [] { return long{kdx_exec_command(0, "true\ntrue")}; }, 0},
        {"kdx_system_script_call", [] { return long{kdx_system_script_call(0, "true\ntrue")}; }, 0},
        {"btk_spawnvp",
         [] {
             const char* const argv[] = {"true", nullptr};
             return btk_spawnvp(_P_WAIT, "true", argv);
         },
         0},
        {"btk_system", [] { return long{btk_system("true")}; }, 0},
        {"run_batch_command", [] { return long{run_batch_command("true")}; }, 0},
        {"exec_command_ex",
         [] {
             // Success is 1 and the code of true is 0, hence the expected 1. An unwritten code
             // would make it 10.
             unsigned code = 9;
             return long{exec_command_ex("true", 1, 0, 0, &code)} + code;
         },
         1},
    };
    // Repeating the run makes a leak add up: one lost descriptor per run shows as two more than
    // the baseline.
    constexpr int kRuns = 2;
    // In a child process: the counts are the whole process's.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child's exit code is the number of starters that failed, so only 0 passes. The pattern
    // is empty because the text on stderr is there for the reader of a failure.
    EXPECT_EXIT(
        {
            int failures = 0;
            for (const Starter& s : starters) {
                s.run();  // anything a first run sets up once
                // The baseline is taken after the first run, so that one-time setup is not
                // mistaken for a leak.
                const int fds = openDescriptors();
                const std::size_t children = winshim::childRecordCount();
                int wrong = 0;
                for (int i = 0; i < kRuns; ++i)
                    wrong += s.run() != s.expected ? 1 : 0;
                const int fdsAfter = openDescriptors();
                // This number comes from the process layer's own records; it is not a count of
                // processes in the system.
                const std::size_t childrenAfter = winshim::childRecordCount();
                if (wrong || fdsAfter != fds || childrenAfter != children) {
                    std::fprintf(
                        stderr, "%s: %d wrong answers, descriptors %d -> %d, children %zu -> %zu\n",
                        s.what, wrong, fds, fdsAfter, children, childrenAfter);
                    ++failures;
                }
            }
            std::_Exit(failures);
        },
        testing::ExitedWithCode(0), "");
}

// A line end is refused only when it arrives through an inserted argument. Both halves of the rule
// are checked: the refusal in the table, and the permitted line ends after it.
TEST_F(Commands, ALineEndFromAnArgumentStartsNoSecondProgram) {
    const std::string log = mWork.file("err.log");
    set_error_log_flag(1);
    set_error_log_file(log.c_str());
    // With this flag at 0 the test goes on after the fatal errors it provokes, and the error log
    // can be read at the end.
    set_fatal_crash_flag(0);
    // Exists only if some part of an argument was carried out as a command, since the touch
    // payloads and the redirection both aim at it.
    const std::string marker = mWork.file("X");
    const std::string args = mWork.file("args");
    struct Row {
        std::string argument;
        bool refused;
    };
    // The first three rows carry a line end, and quotes around it do not make it acceptable. The
    // other eight hold operators, substitutions or options that must reach the program as text
    // without being acted on.
    const std::vector<Row> rows = {
        {"a\ntouch " + marker, true},
        {"a\r\ntouch " + marker, true},
        {"\"a\ntouch " + marker + "\"", true},
        {"a;touch " + marker, false},
        {"a&touch " + marker, false},
        {"a|touch " + marker, false},
        {"a>" + marker, false},
        {"$(touch " + marker + ")", false},
        {"`touch " + marker + "`", false},
        {"%COMSPEC%", false},
        {"-c touch " + marker, false},
    };
    struct Entry {
        const char* name;
        std::function<int(const std::string&)> run;
        // What run gives back for a refused argument, after the lambdas have joined the separate
        // answers into one.
        int refusedAnswer;
    };
    const std::vector<Entry> entries = {
        {"kdx_exec_command",
         [](const std::string& a) {
             return kdx_exec_command(0, "%s %s", ARGV_RECORD_PATH, a.c_str());
         },
         -1},
        {"kdx_system_call",
         [](const std::string& a) {
             int status = 7;
             const int r = kdx_system_call(&status, 0, "%s %s", ARGV_RECORD_PATH, a.c_str());
             // A refusal counts as -1 only if both the return value and the status report it. A
             // status left at 7 would give a different sum and fail the row. For a good run both
             // are 0.
             return r == CMD_STATUS_FAILED && status == -1 ? -1 : r + status;
         },
         -1},
        {"kdx_system_call_any",
         [](const std::string& a) {
             int status = 7;
             const int r = kdx_system_call_any(&status, 0, "%s %s", ARGV_RECORD_PATH, a.c_str());
             return r == CMD_STATUS_FAILED && status == -1 ? -1 : r + status;
         },
         -1},
    };
    // Makes 17 runs: the three refused rows through each of the three entries, and the eight
    // accepted rows through the first entry alone.
    for (const Entry& e : entries) {
        for (const Row& row : rows) {
            // The three entries share one runner past the check: the texts it
            // passes through are run once, through the first entry.
            if (!row.refused && &e != &entries.front())
                continue;
            SCOPED_TRACE(std::string(e.name) + " with " + row.argument);
            // Both files are removed before each run, so a leftover from an earlier row cannot
            // pass for this row's result.
            fs::remove(marker);
            fs::remove(args);
            const int answer = e.run(row.argument);
            EXPECT_FALSE(fs::exists(marker));
            if (row.refused) {
                EXPECT_EQ(answer, e.refusedAnswer);
                EXPECT_FALSE(fs::exists(args));  // nothing ran
            } else {
                EXPECT_EQ(answer, 0);
                ASSERT_TRUE(fs::exists(args));  // the program ran, once, with the text as arguments
                // The first recorded line is the program's own path. at() throws if the file is
                // empty, which fails the test instead of reading past the end.
                EXPECT_EQ(lines(cttest::readFile(args)).at(0), ARGV_RECORD_PATH);
            }
        }
    }
    // The log is switched off before it is read, so the later commands in this test add nothing to
    // it.
    set_error_log_flag(0);
    const std::string text = cttest::readFile(log);
    // The report quotes the refused command with its line end intact, so the entry itself spans
    // two lines in the log. The text sought is that of the first row.
    EXPECT_NE(text.find("FATAL ERROR in kdx_exec_command : ***\n\tline end in a formatted "
                        "argument, not run: " ARGV_RECORD_PATH " a\ntouch " +
                        marker),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("FATAL ERROR in kdx_system_call : ***"), std::string::npos);
    // Line ends the caller writes into the format, and the runners whose job is
    // text line by line, still run each line.
    const std::string a = mWork.file("A"), b = mWork.file("B");
    // Dcl_com takes finished text and no arguments to insert, so its line ends are the caller's
    // own and both commands run.
    EXPECT_EQ(Dcl_com(("touch " + a + "\ntouch " + b).c_str()), 0);
    EXPECT_TRUE(fs::exists(a) && fs::exists(b));
    // Without removing the files, the next check would pass on those that Dcl_com created.
    fs::remove(a);
    fs::remove(b);
    int status = 5;
    // The line end stands in the format here, so the same function that refused it in an argument
    // accepts it, also in the \r\n form.
    EXPECT_EQ(kdx_system_call(&status, 0, "touch %s\r\ntouch %s", a.c_str(), b.c_str()), 0);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(fs::exists(a) && fs::exists(b));
}

// Runs each waiting starter on a child that exits 3 and counts the answers
// that are not `code` (printed). With SIGCHLD ignored the kernel reaps the
// children itself and their codes are lost.
int exitCodeMismatches(bool ignoreChildSignal, int code) {
    // The setting stays in force for the rest of the process, so this function is meant to be
    // called in a child that ends right afterwards.
    if (ignoreChildSignal)
        signal(SIGCHLD, SIG_IGN);
    // The inner quotes keep "exit 3" together as the one command text that sh takes after -c.
    const char* exit3 = "sh -c \"exit 3\"";
    int failures = 0;
    auto check = [&](const char* what, long got, long want) {
        if (got != want) {
            std::fprintf(stderr, "%s: %ld, not %ld\n", what, got, want);
            ++failures;
        }
    };
    unsigned exitCode = 0;
    check("exec_command_ex", exec_command_ex(exit3, 1, 0, 0, &exitCode), 1);
    // The cast lets an unsigned 4294967295 compare equal to the expected -1.
    check("exec_command_ex code", static_cast<int>(exitCode), code);
    // Set back to 0 before each starter: if a starter wrote no code, the 0 would match neither 3
    // nor -1 and be counted.
    exitCode = 0;
    check("exec_command_full", exec_command_full(exit3, 1, 0, 0, 0, &exitCode, 0), 1);
    check("exec_command_full code", static_cast<int>(exitCode), code);
    exitCode = 0;
    check("exec_program", exec_program(nullptr, exit3, 1, 0, 0, 0, 0, &exitCode), 1);
    check("exec_program code", static_cast<int>(exitCode), code);
    exitCode = 0;
    check("run_via_temp_batch", run_via_temp_batch(exit3, &exitCode), 1);
    check("run_via_temp_batch code", static_cast<int>(exitCode), code);
    subproc* record = make_subproc(SUBPROC_PROCESS, 0, start_process_handle(exit3, 0, 0));
    int waited = 0;
    // The answer is the index of the child that ended, which can only be 0 in a list of one. An
    // answer of -1 is accepted below only when the expected code is -1 as well.
    const int index = kdx_wait_for_subproc(1, &record, &waited);
    // With SIGCHLD ignored the wait itself may find the child gone already.
    check("kdx_wait_for_subproc", index == -1 && code == -1 ? 0 : index, 0);
    check("kdx_wait_for_subproc code", waited, code);
    free_subproc(&record);
    // The version check reports a code that is not 0 (the death test's pattern).
    char a[] = "-c";
    char b[] = "exit 3";
    // "exit 3" has to arrive as one argument. Split in two, sh would run a plain exit with 3 as
    // its $0, end with 0, and the expected report would not appear.
    char* args[] = {a, b, nullptr};
    check("kdx_spawn_for_version_check", kdx_spawn_for_version_check("sh", args), 0);
    return failures;
}

TEST_F(Commands, AnExitCodeThatCannotBeReadIsNeverZero) {
    // Each in a child process: the signal disposition is the whole process's.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The number of mismatches becomes the exit code. The first child keeps the normal signal
    // setting and expects the real code 3; the second ignores SIGCHLD and expects -1, so a lost
    // code never looks like success.
    EXPECT_EXIT(std::_Exit(exitCodeMismatches(false, 3)), testing::ExitedWithCode(0),
                "SPAWNED PROCESS DID NOT EXIT NORMALLY");
    EXPECT_EXIT(std::_Exit(exitCodeMismatches(true, -1)), testing::ExitedWithCode(0),
                "SPAWNED PROCESS DID NOT EXIT NORMALLY");
}

TEST_F(Commands, BatchFileHoldsOnlyTheCommandOwnerOnly) {
    winshim::setEnvironment("CTT_SECRET", "hunter2");
    const std::string copy = mWork.file("copy");
    // The command copies the very batch file that is running it, since the file is gone once the
    // call returns. The name can be predicted because the directory starts empty, and
    // --preserve=mode carries the permission bits over to the copy.
    const std::string command = "cp --preserve=mode " + mTmp.path() + "/~tempbat0.bat " + copy;
    EXPECT_EQ(run_batch_command(command.c_str()), 0);
    const std::string content = cttest::readFile(copy);
    // One line and nothing else: the interpreter, its options and the command as given.
    EXPECT_EQ(content, mCmd + " /e:4096 /c " + command + "\n");
    // The variable's value must not be written to disk along with the command, although the
    // child's environment holds it.
    EXPECT_EQ(content.find("hunter2"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat(copy.c_str(), &st), 0);
    // The mask strips the file type, leaving read and write for the owner and nothing for group or
    // others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(tmpFiles().empty());
    winshim::unsetEnvironment("CTT_SECRET");
    // Without TMP there is no place for the file and both calls fail, each in its own way:
    // run_via_temp_batch answers 0 where success is 1, run_batch_command answers -1 where success
    // is 0.
    winshim::unsetEnvironment("TMP");
    EXPECT_EQ(run_via_temp_batch("true", nullptr), 0);
    EXPECT_EQ(run_batch_command("true"), -1);
}

TEST_F(Commands, BackgroundStartAndItsWait) {
    void* handle = kdx_exec_background_shell_handle("%s bg", ARGV_RECORD_PATH);
    ASSERT_NE(handle, nullptr);
    // The wait must come before the file is read, as the start returns without waiting for the
    // child. The caller owns the handle and closes it.
    EXPECT_EQ(WaitForSingleObject(handle, INFINITE), WAIT_OBJECT_0);
    CloseHandle(handle);
    EXPECT_EQ(lines(cttest::readFile(mWork.file("args"))),
              (std::vector<std::string>{ARGV_RECORD_PATH, "bg"}));
    unsigned code = 0;
    // A new file name, so that the output of the first run cannot satisfy the second check.
    winshim::setEnvironment("ARGV_RECORD", mWork.file("args2").c_str());
    EXPECT_EQ(exec_command_ex((std::string(ARGV_RECORD_PATH) + " w").c_str(), 1, 1, 0, &code), 1);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(lines(cttest::readFile(mWork.file("args2"))),
              (std::vector<std::string>{ARGV_RECORD_PATH, "w"}));
    // The answer 1 says the program was started and waited for; its failure shows only in the
    // code.
    EXPECT_EQ(exec_program(nullptr, "false", 1, 0, 0, 0, 0, &code), 1);
    EXPECT_EQ(code, 1u);
    // The same name passed as the program instead of in the command line gives 0, with the code
    // set to -2, which is 4294967294 as unsigned.
    EXPECT_EQ(exec_program("false", "", 1, 1, 0, 0, 0, &code), 0);
    EXPECT_EQ(code, static_cast<unsigned>(-2));
}

TEST_F(Commands, WithoutAnInterpreterNothingStarts) {
    winshim::unsetEnvironment("COMSPEC");
    // Recording is on so that any start would leave a line. The answers alone do not settle it:
    // kdx_exec_command also returns 0 after a good run.
    winshim::setProcessRecording(true, 0);
    EXPECT_EQ(kdx_exec_background_shell("x"), 0);
    EXPECT_EQ(kdx_exec_background_shell_handle("x"), nullptr);
    EXPECT_EQ(kdx_exec_command_new(1, "x"), 0);
    EXPECT_EQ(kdx_exec_command(2, "x"), 0);
    EXPECT_TRUE(recorded().empty());
}

TEST_F(Commands, OverlongAndBadFormatsAreReported) {
    const std::string log = mWork.file("err.log");
    set_error_log_flag(1);
    set_error_log_file(log.c_str());
    set_fatal_crash_flag(0);
    winshim::setProcessRecording(true, 0);
    int status = 0;
    const std::string longText(3000, 'x');
    EXPECT_EQ(kdx_system_call(&status, 0, "%s", longText.c_str()), CMD_STATUS_FAILED);
    EXPECT_EQ(status, -1);
    // The limit is inclusive, and it applies to the formatted text alone: this one passes although
    // the interpreter and /c make the final line longer.
    const std::string exact(CMD_MAX_LENGTH, 'y');
    EXPECT_EQ(kdx_system_call(&status, 0, "%s", exact.c_str()), 0);
    EXPECT_EQ(kdx_exec_command(0, nullptr), -1);
    set_error_log_flag(0);
    const std::string text = cttest::readFile(log);
    EXPECT_NE(
        text.find("FATAL ERROR in kdx_system_call : ***\n\tresulting command string too long"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("FATAL ERROR in kdx_exec_command : ***\n\tbad format (null)"),
              std::string::npos);
    // A single line shows that neither the overlong text nor the null format got as far as the
    // process layer.
    EXPECT_EQ(recorded(), (std::vector<std::string>{mCmd + " /c " + exact}));
}

TEST_F(Commands, DclComPrintsInItsRunMode) {
    cttest::CapturedOutput out;
    winshim::setProcessRecording(true, 0);
    // The mode is global, so the old one is kept and put back right after the call. Tracing prints
    // the command and still runs it, as the recorded line shows.
    const int previous = set_run_mode(CMD_RUN_MODE_TRACE);
    Dcl_com("dir /w");
    set_run_mode(previous);
    EXPECT_NE(out.take().find("Dcl_com:  dir /w\n"), std::string::npos);
    EXPECT_EQ(recorded(), (std::vector<std::string>{mCmd + " /c dir /w"}));
}

TEST(CommandOutput, ReadsAChildsOutputAndWaits) {
    char buffer[64] = {};
    // Goes in as the room in the buffer and comes back as the number of bytes stored, so it has to
    // be set again before each call.
    int size = sizeof buffer;
    // printf repeats its format for each argument, giving "a&b-" and "c d-", 8 bytes in all. The
    // quotes group words and are removed; the & is plain text.
    EXPECT_EQ(read_command_output("printf \"%s-\" a&b \"c d\"", buffer, &size), CMD_OUTPUT_WAITED);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(size)), "a&b-c d-");
    // More output than room: the first bytes, and the child still ends.
    size = 6;
    // The six bytes are "1\n2\n3\n". The child writes far more than a pipe holds, so it could not
    // end if the rest were left unread.
    EXPECT_EQ(read_command_output("seq 1 100000", buffer, &size), CMD_OUTPUT_WAITED);
    EXPECT_EQ(std::string(buffer, 6), "1\n2\n3\n");
    EXPECT_EQ(size, 6);
    size = 4;
    // A program that cannot be started leaves the size at 0, so the earlier buffer contents are
    // not taken for output.
    EXPECT_NE(read_command_output("/no/such/program", buffer, &size), CMD_OUTPUT_WAITED);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(read_command_output("true", nullptr, &size), -1);
}

TEST(CommandHelpers, SplitArgsStopsAtItsLimits) {
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += "w" + std::to_string(i) + " ";
    char buffer[CMD_ARGV_BUFFER_SIZE];
    char* argv[CMD_ARGV_MAX];
    // Too many words give -1, but the array is still usable: the first 31 words are in place and
    // the last slot holds the closing null.
    EXPECT_EQ(split_args(text.c_str(), buffer, sizeof buffer, argv, CMD_ARGV_MAX), -1);
    for (int i = 0; i < 31; ++i)
        EXPECT_EQ(std::string(argv[i]), "w" + std::to_string(i));
    EXPECT_EQ(argv[31], nullptr);
    // Blanks at the start, at the end and in runs produce no empty words.
    EXPECT_EQ(split_args("  a  bb c ", buffer, sizeof buffer, argv, CMD_ARGV_MAX), 0);
    EXPECT_EQ(std::string(argv[0]) + argv[1] + argv[2], "abbc");
    EXPECT_EQ(argv[3], nullptr);
    // "abc" and its end mark use four of the five bytes. "def" does not fit in the one left and is
    // dropped whole, not cut short.
    char small[5];
    EXPECT_EQ(split_args("abc def", small, sizeof small, argv, CMD_ARGV_MAX), -1);
    EXPECT_EQ(std::string(argv[0]), "abc");
    EXPECT_EQ(argv[1], nullptr);
}

TEST(CommandHelpers, QuotingAndExpansionByTable) {
    // Only text with a blank that is not yet quoted gains quotes. The other rows come back as an
    // equal string, which the caller must release with rlsmem just the same.
    struct Q {
        const char* in;
        const char* out;
    } quotes[] = {{"a b", "\"a b\""}, {"ab", "ab"}, {"\"a b\"", "\"a b\""}, {"", ""}};
    for (const Q& q : quotes) {
        char* out = nullptr;
        EXPECT_EQ(quote_if_spaces(q.in, &out), 0);
        EXPECT_STREQ(out, q.out);
        rlsmem(out);
    }
    EXPECT_EQ(quote_if_spaces("a", nullptr), 2);

    winshim::setEnvironment("CTT_X", "val");
    winshim::unsetEnvironment("CTT_NONE");
    // Only a known name between two percent signs is replaced. An unknown name keeps its signs,
    // and a sign without a partner stays.
    struct E {
        const char* in;
        const char* out;
    } expands[] = {{"%CTT_X%/a", "val/a"},
                   {"%CTT_NONE%/a", "%CTT_NONE%/a"},
                   {"50% off", "50% off"},
                   {"%CTT_X%%CTT_X%", "valval"},
                   {"%", "%"}};
    for (const E& e : expands) {
        char out[64];
        EXPECT_EQ(expand_percent_env(e.in, out, sizeof out), 0);
        EXPECT_STREQ(out, e.out) << e.in;
    }
    char tiny[4];
    // The full result would be "valxyz". Four bytes hold "val" and the end mark, so the call
    // answers 1 and leaves a terminated, shortened text.
    EXPECT_EQ(expand_percent_env("%CTT_X%xyz", tiny, sizeof tiny), 1);
    EXPECT_STREQ(tiny, "val");
    winshim::unsetEnvironment("CTT_X");

    char* out = nullptr;
    // No prefix of this text is a file, so the answer is 0 and an unchanged copy is handed out,
    // which still has to be released.
    EXPECT_EQ(quote_program_path("/no/such dir/prog -x", &out), 0);
    EXPECT_STREQ(out, "/no/such dir/prog -x");
    rlsmem(out);
    cttest::TempDir dir;
    const std::string tool = dir.file("my tool.exe");
    cttest::writeFile(tool, "#!/bin/true\n");
    chmod(tool.c_str(), 0755);
    EXPECT_EQ(is_existing_file(tool.c_str()), 1);
    // A directory exists but does not count as a file, so it cannot be taken for the program.
    EXPECT_EQ(is_existing_file(dir.path().c_str()), 0);
    // The name goes on past its blank to my tool.exe, the prefix that is a file; the quotes end
    // there and the arguments follow untouched.
    EXPECT_EQ(quote_program_path((tool + " -v x").c_str(), &out), 1);
    EXPECT_EQ(std::string(out), "\"" + tool + "\" -v x");
    rlsmem(out);
    // Text that starts with a quoted path is returned as it is with answer 1, although the test
    // creates no such file.
    EXPECT_EQ(quote_program_path("\"/a b\" c", &out), 1);
    EXPECT_STREQ(out, "\"/a b\" c");
    rlsmem(out);
}

}  // namespace
