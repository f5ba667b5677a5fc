// Exit handling: callback order and once-only, the expected-status hook in
// child processes, the application's exit function, paths removed at exit.

#include "coretools/exit.h"
#include "coretools/report.h"
#include "coretools/runmode.h"

#include "ct_testutil.h"

#include "btk/env.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using cttest::CapturedOutput;

// Shared log of the callbacks: each run appends the callback's letter and the code it got, so B
// called with 2 leaves "B2". No test clears it, and ExitFunction relies on finding it empty.
std::vector<std::string> gRan;
void callbackA(int code) { gRan.push_back("A" + std::to_string(code)); }
void callbackB(int code) { gRan.push_back("B" + std::to_string(code)); }
void callbackC(int code) { gRan.push_back("C" + std::to_string(code)); }

// The callbacks run once per process: in a process of its own.
TEST(ExitCallbacks, MostRecentFirstAndOnlyOnce) {
    cttest::inFreshProcess([] {
        EXPECT_EQ(add_exit_func(callbackA), 1);
        EXPECT_EQ(add_exit_func(callbackB), 1);
        EXPECT_EQ(add_exit_func(callbackC), 1);
        // C leaves the list before the callbacks run, and a second removal finds nothing and
        // answers 0. A and B stay registered, in that order.
        EXPECT_EQ(remove_exit_func(callbackC), 1);
        EXPECT_EQ(remove_exit_func(callbackC), 0);
        // The first run hands 2 to B, then to A. The second run, with 1, must add nothing, so no
        // "B1" or "A1" appears in the log.
        run_exit_callbacks(2);
        run_exit_callbacks(1);
        EXPECT_EQ(gRan, (std::vector<std::string>{"B2", "A2"}));
    });
}

int gExitCalls = 0;
// Returns instead of ending the process, so exit_with_status comes back to the test. Adding 40
// tells this result from a bare status: 1 gives 41, 0 gives 40.
int hostExit(int status) {
    ++gExitCalls;
    return 40 + status;
}

TEST(ExitFunction, ExitWithStatusAnswersItsResultAndRunsNothing) {
    add_exit_func(callbackA);
    set_zerith_exit_func(hostExit);
    EXPECT_EQ(exit_with_status(1), 41);
    EXPECT_EQ(exit_with_status(0), 40);
    EXPECT_EQ(gExitCalls, 2);
    EXPECT_TRUE(gRan.empty());
    // The exit function must be gone before the next check, which needs a real end of the process
    // with status 6; hostExit would return 46 and the child would live on.
    set_zerith_exit_func(nullptr);
    // In the threadsafe style the child starts the test program anew and runs this test again from
    // its top up to the death statement.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exit_with_status(6), testing::ExitedWithCode(6), "");
}

// Without an exit function the process ends; the callbacks' code follows the
// status, and KDX_EXPECTED_EXIT_STATUS may turn the status into success.
TEST(ExitWithStatus, ExpectedStatusTable) {
    struct Row {
        const char* expected;  // null: unset
        int status;
        int exitCode;
        const char* printed;  // regex of standard output (joined to stderr) and callbacks
    };
    // The callbacks get 1 for a final status of 0, 3 for 3 and 2 for the other values here. A
    // match turns the status into 0 first, so "3" with 3 ends in callback 1, not 3. The rows with
    // status 0 print no status line.
    const Row rows[] = {
        {nullptr, 0, 0, "^callback 1\n$"},
        {nullptr, 3, 3, "^callback 3\n$"},
        {nullptr, 7, 7, "^callback 2\n$"},
        {"3", 3, 0, "^Status - expected: 3, actual: 3\ncallback 1\n$"},
        {"0", 0, 0, "^callback 1\n$"},
        {"abc", 0, 0, "^callback 1\n$"},  // atoi gives 0 and errno stays 0
        {"abc", 5, 5, "^Status - expected: 0, actual: 5\ncallback 2\n$"},
        {"4", 2, 2, "^Status - expected: 4, actual: 2\ncallback 2\n$"},
        {"", 3, 3, "^callback 3\n$"},                      // empty: not looked at
        {"99999999999999999999", 0, 0, "^callback 1\n$"},  // out of range: not looked at
        {"-2", -2, 0, "^Status - expected: -2, actual: -2\ncallback 1\n$"},
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("expected ") + (row.expected ? row.expected : "(unset)") +
                     ", status " + std::to_string(row.status));
        // The block runs in the child, so the variable and the callback set there do not reach
        // this process or the next row.
        EXPECT_EXIT(
            {
                cttest::stdoutToStderr();
                if (row.expected)
                    btkPutEnv("KDX_EXPECTED_EXIT_STATUS", row.expected);
                add_exit_func([](int code) { fprintf(stderr, "callback %d\n", code); });
                exit_with_status(row.status);
            },
            testing::ExitedWithCode(row.exitCode), row.printed);
    }
}

TEST(ExitWithStatus, ExpectedStatusIsMappedBeforeTheExitFunction) {
    CapturedOutput out;
    btkPutEnv("KDX_EXPECTED_EXIT_STATUS", "3");
    set_zerith_exit_func(hostExit);
    // 3 matches the expected status and becomes 0 before hostExit sees it: 40 + 0 is 40. Without
    // the mapping the answer would be 43.
    EXPECT_EQ(exit_with_status(3), 40);
    EXPECT_EQ(out.take(), "Status - expected: 3, actual: 3\n");
}

// ===========================================================================
// Paths removed at exit
// ===========================================================================

std::u16string w(const std::string& s) { return cttest::wide(s); }

TEST(ExitPaths, FilesThenFoldersLastRegisteredFirst) {
    cttest::TempDir dir;
    const std::string parent = dir.file("parent");
    const std::string child = parent + "/child";
    const std::string file = child + "/f.txt";
    const std::string readOnly = dir.file("ro.txt");
    fs::create_directories(child);
    cttest::writeFile(file, "x");
    cttest::writeFile(readOnly, "y");
    chmod(readOnly.c_str(), 0444);
    // Registered outermost first, because the pass goes backwards: child has to go before parent,
    // or parent would not be empty yet. The narrow and the wide call feed one order.
    EXPECT_EQ(add_exit_remove_path(parent.c_str()), 1);
    EXPECT_EQ(add_exit_remove_path_w(w(child).c_str()), 1);
    EXPECT_EQ(add_exit_remove_path(file.c_str()), 1);
    EXPECT_EQ(add_exit_remove_path(readOnly.c_str()), 1);
    remove_exit_paths();
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(readOnly));
    EXPECT_FALSE(fs::exists(child));
    EXPECT_FALSE(fs::exists(parent));
}

TEST(ExitPaths, NullEmptyAndUnregistering) {
    cttest::TempDir dir;
    const std::string kept = dir.file("kept.txt");
    cttest::writeFile(kept, "x");
    EXPECT_EQ(add_exit_remove_path(nullptr), 0);
    EXPECT_EQ(add_exit_remove_path(""), 0);
    EXPECT_EQ(add_exit_remove_path_w(nullptr), 0);
    EXPECT_EQ(add_exit_remove_path_w(u""), 0);
    EXPECT_EQ(remove_exit_remove_path(""), 0);
    EXPECT_EQ(add_exit_remove_path(kept.c_str()), 1);
    EXPECT_EQ(remove_exit_remove_path_w(w(kept + "x").c_str()), 0);
    EXPECT_EQ(remove_exit_remove_path(kept.c_str()), 1);
    EXPECT_EQ(remove_exit_remove_path(kept.c_str()), 0);
    remove_exit_paths();
    EXPECT_TRUE(fs::exists(kept));
}

TEST(ExitPaths, FileThatBecameAFolderStays) {
    cttest::TempDir dir;
    const std::string path = dir.file("later_a_folder");
    cttest::writeFile(path, "x");
    add_exit_remove_path(path.c_str());
    // The registered file gives way to an empty folder of the same name. Being empty, it could be
    // removed as a folder, so its survival shows that the path is not treated as one.
    fs::remove(path);
    fs::create_directory(path);
    remove_exit_paths();
    EXPECT_TRUE(fs::is_directory(path));
}

TEST(ExitPaths, FolderNotEmptyIsReportedAndStays) {
    cttest::TempDir dir;
    const std::string folder = dir.file("full");
    fs::create_directory(folder);
    // One entry is enough to keep the folder: the removal does not go into folders to empty them.
    cttest::writeFile(folder + "/inside", "x");
    add_exit_remove_path(folder.c_str());
    CapturedOutput out;
    set_run_mode(5);
    dbg_err_set_enabled(1);
    dbg_err_set_crash_mode(0);
    remove_exit_paths();
    EXPECT_TRUE(fs::exists(folder + "/inside"));
    // rfind with position 0 tests for a prefix, so further output after this message does not
    // matter.
    EXPECT_EQ(out.take().rfind("SysRemoveDirAsyncSafe:  dir " + folder + " is not empty\n", 0), 0u);
}

TEST(ExitPaths, NormalExitRemovesThePaths) {
    cttest::TempDir dir;
    const std::string file = dir.file("gone.txt");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            cttest::writeFile(file, "x");
            add_exit_remove_path(file.c_str());
            exit_with_status(0);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_FALSE(fs::exists(file));
}

TEST(ExitPaths, DeleteFileAndDirectoryTest) {
    cttest::TempDir dir;
    EXPECT_EQ(delete_file_w(nullptr), 0);
    EXPECT_EQ(delete_file_w(u""), 0);
    EXPECT_EQ(delete_file_w(w(dir.file("missing")).c_str()), 0);
    EXPECT_EQ(is_directory_w(w(dir.path()).c_str()), 1);
    EXPECT_EQ(is_directory_w(w(dir.file("missing")).c_str()), 0);
    EXPECT_EQ(is_directory_w(nullptr), 0);
}

}  // namespace
