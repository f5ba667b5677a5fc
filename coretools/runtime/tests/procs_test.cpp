// Process and thread records: waits on real children and threads, on the
// Windows-services layer's recording mode, terminate and poll, the wait's
// limits, identifiers and the small tests.

#include "coretools/procs.h"

#include "coretools/exit.h"
#include "coretools/report.h"

#include "winshim/process.h"
#include "winshim/sync.h"

#include "ct_testutil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Returns null if the process can't be started, so callers assert on the result. The record goes
// to the caller, who releases it with free_subproc.
subproc* startChild(const std::string& commandLine) {
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // CreateProcessA takes a writable buffer, so it gets a copy instead of the caller's constant
    // string.
    std::string line = commandLine;
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi))
        return nullptr;
    // The record keeps only the process handle and id, so the thread handle would leak if it
    // weren't closed here.
    CloseHandle(pi.hThread);
    return make_subproc(SUBPROC_PROCESS, static_cast<int>(pi.dwProcessId), pi.hProcess);
}

// The fatal-error banners written while alive.
class FatalLog {
public:
    FatalLog() : mLog(mDir.file("err.log")) {
        set_error_log_flag(1);
        set_error_log_file(mLog.c_str());
    }
    // Runs before the members are destroyed, so logging is off by the time the directory object
    // goes.
    ~FatalLog() { set_error_log_flag(0); }
    std::string text() { return cttest::readFile(mLog); }

private:
    // Must stay declared before mLog, whose initializer calls mDir.file(); members are built in
    // declaration order.
    cttest::TempDir mDir;
    std::string mLog;
};

// Shared by the test and its worker threads, hence atomic. It keeps its value between tests, so a
// test sets it to false before starting threads.
std::atomic<bool> gRelease{false};

// Polls about every millisecond until released, then returns the number behind the parameter as
// the exit code. That number must outlive the thread.
unsigned int waitThenAnswer(void* parameter) {
    while (!gRelease.load())
        usleep(1000);
    return *static_cast<unsigned int*>(parameter);
}

}  // namespace

TEST(Subprocs, WaitReturnsTheChildThatEndedWithItsCode) {
    // The first child sleeps long enough to be still running when the second exits with 7, so the
    // wait must answer index 1.
    subproc* records[2] = {startChild("/bin/sleep 30"), startChild("/bin/sh -c \"exit 7\"")};
    ASSERT_NE(records[0], nullptr);
    ASSERT_NE(records[1], nullptr);
    int code = -1;
    EXPECT_EQ(kdx_wait_for_subproc(2, records, &code), 1);
    EXPECT_EQ(code, 7);
    EXPECT_EQ(subproc_running(records[1]), 0);
    EXPECT_EQ(subproc_running(records[0]), 1);
    EXPECT_NE(terminate_subproc(records[0]), 0);
    // The count of 1 limits this wait to the terminated child. Waiting first makes sure it has
    // ended before subproc_running is asked.
    EXPECT_EQ(kdx_wait_for_subproc(1, records, &code), 0);
    EXPECT_EQ(subproc_running(records[0]), 0);
    EXPECT_EQ(subproc_get_pid(records[1]), records[1]->id);
    free_subproc(&records[0]);
    free_subproc(&records[1]);
    EXPECT_EQ(records[0], nullptr);
}

TEST(Subprocs, RecordingModeAnswersEndedProcesses) {
    winshim::setProcessRecording(true, 5);
    subproc* record = startChild("C:\\tools\\never.exe -x");
    // Recording covers only the start; the wait below still yields 5 after it is switched off.
    winshim::setProcessRecording(false);
    winshim::clearRecordedCommandLines();  // later tests start with none recorded
    ASSERT_NE(record, nullptr);
    int code = -1;
    EXPECT_EQ(kdx_wait_for_subproc(1, &record, &code), 0);
    EXPECT_EQ(code, 5);
    EXPECT_EQ(subproc_running(record), 0);
    free_subproc(&record);
}

TEST(Subprocs, ThreadsAreWaitedForWithTheirExitCode) {
    gRelease = false;
    // These live on the test's stack, so both threads must be waited for before the test returns.
    unsigned int answers[2] = {11, 22};
    subproc* records[2] = {spawn_thread(SUBPROC_THREAD, waitThenAnswer, &answers[0]),
                           spawn_thread(SUBPROC_THREAD, waitThenAnswer, &answers[1])};
    ASSERT_NE(records[0], nullptr);
    ASSERT_NE(records[1], nullptr);
    EXPECT_EQ(records[0]->kind, SUBPROC_THREAD);
    EXPECT_EQ(subproc_running(records[0]), 1);
    EXPECT_EQ(terminate_subproc(records[0]), 0);  // threads cannot be ended safely
    gRelease = true;
    int code = -1;
    // Either thread may finish first, so the returned index picks the expected code: index 0 means
    // 11, and 1 - first then names the other thread.
    const int first = kdx_wait_for_subproc(2, records, &code);
    ASSERT_GE(first, 0);
    EXPECT_EQ(code, static_cast<int>(answers[first]));
    const int other = 1 - first;
    EXPECT_EQ(kdx_wait_for_subproc(1, &records[other], &code), 0);
    EXPECT_EQ(code, static_cast<int>(answers[other]));
    free_subproc(&records[0]);
    free_subproc(&records[1]);
}

// The refusal runs the exit callbacks, once per process: in a process of
// its own.
TEST(Subprocs, SpawningAProcessIsRefusedAndTheHostStays) {
    cttest::inFreshProcess([] {
        set_zerith_exit_func([](int) { return 0; });
        cttest::CapturedOutput out;
        // The null parameter is harmless only because the process kind is refused and
        // waitThenAnswer never runs.
        EXPECT_EQ(spawn_thread(SUBPROC_PROCESS, waitThenAnswer, nullptr), nullptr);
        set_zerith_exit_func(nullptr);
    });
}

TEST(Subprocs, WaitLimitsAreReported) {
    FatalLog log;
    int code = 0;
    // Both bad counts come with a null array, so the count has to be checked before any record is
    // read.
    EXPECT_EQ(kdx_wait_for_subproc(0, nullptr, &code), -1);
    EXPECT_EQ(kdx_wait_for_subproc(1001, nullptr, &code), -1);
    // 1000 is within the limit, so these null records get past the count check and fail in the
    // wait itself. All three calls answer -1; only the log tells them apart.
    std::vector<subproc*> many(1000, nullptr);
    EXPECT_EQ(kdx_wait_for_subproc(1000, many.data(), &code), -1);
    const std::string text = log.text();
    EXPECT_NE(text.find("kdx_wait_for_subproc : ***\n\ttoo few processes."), std::string::npos);
    EXPECT_NE(text.find("kdx_wait_for_subproc : ***\n\ttoo many processes."), std::string::npos);
    EXPECT_NE(text.find("WaitForMultipleObjects () failed."), std::string::npos);
}

TEST(Subprocs, AFailedPollAnswersAnError) {
    FatalLog log;
    subproc bad{SUBPROC_PROCESS, 1, reinterpret_cast<void*>(0x7777)};
    // An error is -1, which is nonzero, so a caller testing only for nonzero would take it for a
    // running process.
    EXPECT_EQ(subproc_running(&bad), -1);
    EXPECT_EQ(subproc_running(nullptr), -1);
}

TEST(Subprocs, IdentifiersAndExistence) {
    EXPECT_EQ(subproc_get_pid(nullptr), static_cast<int>(::getpid()));
    EXPECT_EQ(current_pid(), static_cast<int>(::getpid()));
    EXPECT_EQ(process_exists(static_cast<int>(::getpid())), 1);
    // Far above 4194304, the highest pid limit on Linux, so no process can have it.
    EXPECT_EQ(process_exists(0x3FFFFFF0), 0);
    subproc* self = open_subproc(static_cast<int>(::getpid()));
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(self->kind, SUBPROC_PROCESS);
    free_subproc(&self);
    // Passes no address at all, unlike passing the address of a null record.
    free_subproc(nullptr);
}

TEST(SmallTests, NameCharsNumbersAndCaching) {
    for (int c : {'a', 'Z', '0', '_', '-'})
        EXPECT_EQ(is_ascii_name_char(c), 1) << c;
    for (int c : {int('.'), int(' '), 0xE9, -1})
        EXPECT_EQ(is_ascii_name_char(c), 0) << c;
    EXPECT_EQ(is_ascii_name_char_w(u'\u00e9'), 0);
    // The rule is an optional sign followed by zero or more digits, so empty text and a lone sign
    // count as numbers, while a second sign or a letter does not.
    struct Case {
        const char16_t* text;
        int want;
    } cases[] = {{u"", 1}, {u"+12", 1}, {u"-0", 1}, {u"1a", 0}, {u"--1", 0}, {u"+", 1}};
    for (const Case& c : cases)
        EXPECT_EQ(is_number_text_w(c.text), c.want);
    // The setting is global, so the old value is put back for later tests.
    const int old = get_nt_directory_caching();
    set_nt_directory_caching(1);
    EXPECT_EQ(get_nt_directory_caching(), 1);
    set_nt_directory_caching(old);
}
