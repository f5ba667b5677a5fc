// Threads, events, pipes, named mutexes and waits (winshim/sync.h), with the
// command interpreter, signal numbers, service records, profile strings, the print
// spooler and volatile keys that run beside them.
//
// Divisions, in order:
//   1. the fixture
//   2. waits: waits, exit codes and events
//   3. threads: thread exit codes
//   4. pipes: peeking, reading and a closed end
//   5. named mutexes: held by a killed child, their folder, the runtime folder
//   6. interpreter: shell characters, exit codes and batch files
//   7. signals: signal numbers, installed handlers, a fault told from a sent signal
//   8. services: service records
//   9. profile and spooler: profile strings, spooled bytes, volatile keys

#include "winshim/sync.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tempdir.h"
#include "winshim/cmdline.h"
#include "winshim/codepage.h"
#include "winshim/fileapi.h"
#include "winshim/process.h"
#include "winshim/registry.h"
#include "winshim/services.h"
#include "winshim/signals.h"
#include "winshim/syscall.h"

namespace fs = std::filesystem;

namespace {

// Gives each test its own runtime and registry folders by naming them in the environment, which
// started children inherit; the mutex holder below has to use the same runtime folder as the test.
// The folders are only named here, not created.
class SyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("MHVX_RUNTIME_DIR", (mTop + "/run").c_str(), 1);
        setenv("MHVX_REGISTRY_DIR", (mTop + "/reg").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("MHVX_RUNTIME_DIR");
        unsetenv("MHVX_REGISTRY_DIR");
        // Recording is a process-wide switch. Left on, it would make the next test's start record
        // its command line instead of running a program.
        winshim::setProcessRecording(false);
        winshim::clearRecordedCommandLines();
    }
    TempDir mTemp;
    std::string mTop = mTemp.path();
};

// Starts a program through CreateProcessA with its standard input from `in`
// and output to `out` (either may be null).
HANDLE start(const std::string& commandLine, HANDLE in = nullptr, HANDLE out = nullptr) {
    STARTUPINFOA si{};
    si.cb = sizeof si;
    // Redirection is requested only if at least one handle is given. The standard handles that
    // were not given, standard error among them, are then passed as null.
    if (in || out) {
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = in;
        si.hStdOutput = out;
        si.hStdError = nullptr;
    }
    PROCESS_INFORMATION pi{};
    // CreateProcessA takes a writable command line, so it gets a local copy and not the caller's
    // const string.
    std::string cmd = commandLine;
    if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi))
        return nullptr;
    // Only the process handle is handed on. The caller owns it and has to close it; a failed start
    // gives null.
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

// Reads until ReadFile fails or returns no bytes, which happens once every write end is closed. A
// caller still holding its own write end would wait here forever.
std::string readAll(HANDLE h) {
    std::string s;
    char buf[512];
    DWORD n = 0;
    while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0)
        s.append(buf, n);
    return s;
}

// Blocks until one byte arrives on the pipe and returns it as the thread's exit code, so the
// sender picks the code; 99 means that no byte came.
DWORD waitForPipeByte(LPVOID p) {
    char c = 0;
    DWORD n = 0;
    ReadFile(static_cast<HANDLE>(p), &c, 1, &n, nullptr);
    return n == 1 ? static_cast<DWORD>(c) : 99u;
}

// ---------------------------------------------------------------- waits
// Each case: which of the three waited handles is signalled from another
// thread after the wait has begun; the wait must answer that one.
TEST_F(SyncTest, WaitForMultipleObjectsAnswersTheHandleThatWasSignalled) {
    for (int which = 0; which < 3; ++which) {
        SCOPED_TRACE(which);
        HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        HANDLE tr, tw, pr, pw;
        ASSERT_TRUE(CreatePipe(&tr, &tw, nullptr, 0));
        // Only the pipe that feeds cat is made inheritable. The other one is used between threads
        // of this process.
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        ASSERT_TRUE(CreatePipe(&pr, &pw, &inherit, 0));
        HANDLE thread = CreateThread(nullptr, 0, &waitForPipeByte, tr, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        HANDLE process = start("cat", pr, nullptr);  // ends when its input closes
        ASSERT_NE(process, nullptr);
        CloseHandle(pr);
        // The position in this array is the answer expected: 0 for the process, 1 for the thread,
        // 2 for the event.
        HANDLE hs[3] = {process, thread, event};
        // The delay gives the main thread time to enter the wait first. The lambda captures locals
        // by reference, so it has to be joined before this turn of the loop ends.
        std::thread signaller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (which == 0) {
                CloseHandle(pw);
            } else if (which == 1) {
                DWORD n;
                WriteFile(tw, "\x07", 1, &n, nullptr);
            } else {
                SetEvent(event);
            }
        });
        EXPECT_EQ(WaitForMultipleObjects(3, hs, FALSE, INFINITE), WAIT_OBJECT_0 + which);
        signaller.join();
        DWORD code = 0;
        // The byte 0x07 sent by the signaller becomes the thread's exit code, which shows that the
        // thread really ended through its pipe.
        if (which == 1) {
            ASSERT_TRUE(GetExitCodeThread(thread, &code));
            EXPECT_EQ(code, 7u);
        }
        // The two objects that were not signalled still have to finish. Closing pw ends cat, and a
        // byte in tw ends the thread; each step is skipped where the signaller has already done
        // it, since pw must not be closed twice.
        if (which != 0)
            CloseHandle(pw);
        if (which != 1) {
            DWORD n;
            WriteFile(tw, "\x01", 1, &n, nullptr);
        }
        EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(process, INFINITE), WAIT_OBJECT_0);
        // The pipe ends pr and pw are missing from this list because both are already closed by
        // now.
        for (HANDLE h : {process, thread, event, tr, tw})
            CloseHandle(h);
    }
}

// The first two rows run real programs and expect their own exit codes. The third names a program
// that need not exist: it is only recorded, and its handle still has to be waitable and give a
// code.
TEST_F(SyncTest, ExitCodesOfRealChildrenAndOfRecordedStarts) {
    struct Case {
        const char* commandLine;
        bool recording;
        DWORD code;
    } cases[] = {
        {"true", false, 0}, {"false", false, 1}, {"C:\\tools\\x.exe \"a b\" &c", true, 42}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.commandLine);
        // The second argument is the exit code a recorded start reports. The rows with recording
        // off expect 0 and 1, so it must not affect real children.
        winshim::setProcessRecording(c.recording, 42);
        HANDLE p = start(c.commandLine);
        ASSERT_NE(p, nullptr);
        HANDLE hs[1] = {p};
        EXPECT_EQ(WaitForMultipleObjects(1, hs, FALSE, INFINITE), WAIT_OBJECT_0);
        // The odd starting value shows up if the call succeeds without writing a code.
        DWORD code = 1234;
        EXPECT_TRUE(GetExitCodeProcess(p, &code));
        EXPECT_EQ(code, c.code);
        CloseHandle(p);
    }
    // Only the third row was recorded, and its quotes and ampersand have to be kept exactly as
    // passed.
    EXPECT_EQ(winshim::recordedCommandLines(),
              std::vector<std::string>{"C:\\tools\\x.exe \"a b\" &c"});
}

TEST_F(SyncTest, AutoResetEventsWakeOneWaitManualOnesStaySet) {
    // The second argument chooses manual reset and the third the initial state, so this event
    // resets itself and starts set, while the next one is manual and starts unset.
    HANDLE automatic = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    HANDLE manual = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // A timeout of 0 only polls. The first wait uses up the signal, so the second has to time out.
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(SetEvent(automatic));
    ASSERT_TRUE(SetEvent(automatic));  // still one signal
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(SetEvent(manual));
    // Waiting does not clear a manual event: both waits succeed, and only ResetEvent makes the
    // third time out.
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    ASSERT_TRUE(ResetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
    CloseHandle(automatic);
    CloseHandle(manual);
}

TEST_F(SyncTest, ManyHandlesUpToTheLimit) {
    std::vector<HANDLE> events;
    for (DWORD i = 0; i < MAXIMUM_WAIT_OBJECTS; ++i)
        events.push_back(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    ASSERT_NE(events.back(), nullptr);
    // Signalling the last handle makes the wait look through the whole array, and its answer has
    // to be the highest index, the limit less one.
    SetEvent(events[MAXIMUM_WAIT_OBJECTS - 1]);
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, events.data(), FALSE, INFINITE),
              WAIT_OBJECT_0 + MAXIMUM_WAIT_OBJECTS - 1);
    // The wait above used up the automatic event's signal, so nothing is left for this one to
    // find.
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, events.data(), FALSE, 0), WAIT_TIMEOUT);
    for (HANDLE h : events)
        CloseHandle(h);
}

TEST_F(SyncTest, BadWaitsAnswerWindowsErrors) {
    HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // Closed at once, so that the variable keeps a handle value which is no longer valid.
    HANDLE closed = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    CloseHandle(closed);
    int local = 0;
    // Each entry is the same valid handle, so the count alone can be the reason for the refusal.
    std::vector<HANDLE> tooMany(MAXIMUM_WAIT_OBJECTS + 1, e);
    struct Case {
        const char* what;
        DWORD count;
        const HANDLE* handles;
        BOOL all;
        DWORD error;
    };
    HANDLE withClosed[2] = {e, closed};
    // The address of a local variable was not given out by any create call and has to be reported
    // as an invalid handle.
    HANDLE withForeign[2] = {e, &local};
    // The bad handle stands second, after a good one, so a check of the first entry alone would
    // not find it. The last row shows that waiting for all is refused even with a single valid
    // handle.
    const Case cases[] = {
        {"no handles", 0, &e, FALSE, ERROR_INVALID_PARAMETER},
        {"over the limit", MAXIMUM_WAIT_OBJECTS + 1, tooMany.data(), FALSE,
         ERROR_INVALID_PARAMETER},
        {"null array", 1, nullptr, FALSE, ERROR_INVALID_PARAMETER},
        {"a closed handle", 2, withClosed, FALSE, ERROR_INVALID_HANDLE},
        {"not a handle", 2, withForeign, FALSE, ERROR_INVALID_HANDLE},
        {"wait for all", 1, &e, TRUE, ERROR_NOT_SUPPORTED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Several rows expect the same error, so the value is cleared to keep one row's error from
        // passing for the next one's.
        SetLastError(0);
        // The event is not signalled in this test, so the short timeout ends a wait that was
        // wrongly accepted instead of hanging.
        EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, c.all, 10), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(WaitForSingleObject(closed, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(SetEvent(closed));
    CloseHandle(e);
}

// ---------------------------------------------------------------- threads
DWORD exitsEarly(LPVOID) { ExitThread(5); }

// Stays blocked until the event is set, which lets the test look at a thread that is certainly
// still running.
DWORD waitsForEvent(LPVOID p) {
    WaitForSingleObject(static_cast<HANDLE>(p), INFINITE);
    return 9;
}

TEST_F(SyncTest, ThreadExitCodesAndTerminateRefused) {
    HANDLE go = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // The second argument is the stack size, here 0x800000 bytes or 8 MiB; the other thread passes
    // 0 for the default.
    HANDLE t1 = CreateThread(nullptr, 0x800000, &waitsForEvent, go, 0, nullptr);
    HANDLE t2 = CreateThread(nullptr, 0, &exitsEarly, nullptr, 0, nullptr);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(t1, &code));
    // Only t1 can be checked for this, because it is blocked on the event; t2 may already have
    // ended.
    EXPECT_EQ(code, STILL_ACTIVE);
    // The refusal must leave the thread running: it still returns its own 9 below, not the 1
    // passed here.
    EXPECT_FALSE(TerminateThread(t1, 1));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    SetEvent(go);
    EXPECT_EQ(WaitForSingleObject(t1, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(t2, INFINITE), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeThread(t1, &code));
    EXPECT_EQ(code, 9u);
    ASSERT_TRUE(GetExitCodeThread(t2, &code));
    EXPECT_EQ(code, 5u);
    // The event is a valid handle of the wrong kind, so the call has to check what a handle refers
    // to and not only that it is open.
    EXPECT_FALSE(GetExitCodeThread(go, &code));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    for (HANDLE h : {t1, t2, go})
        CloseHandle(h);
}

// ---------------------------------------------------------------- pipes
TEST_F(SyncTest, PipesPeekReadAndReportAClosedEnd) {
    HANDLE r, w;
    ASSERT_TRUE(CreatePipe(&r, &w, nullptr, 0));
    // avail starts at 99 so that a 0 for the empty pipe is known to have been written by the call.
    DWORD n = 0, avail = 99;
    ASSERT_TRUE(PeekNamedPipe(r, nullptr, 0, nullptr, &avail, nullptr));
    EXPECT_EQ(avail, 0u);
    ASSERT_TRUE(WriteFile(w, "hello", 5, &n, nullptr));
    // Peeking reports the 5 waiting bytes without taking them, so the read below still gets the
    // whole word.
    ASSERT_TRUE(PeekNamedPipe(r, nullptr, 0, nullptr, &avail, nullptr));
    EXPECT_EQ(avail, 5u);
    char buf[8] = {};
    // The buffer holds 8 bytes and 5 are waiting; the read returns those 5 instead of waiting for
    // more.
    ASSERT_TRUE(ReadFile(r, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "hello");
    CloseHandle(w);
    // Two failures are kept apart: with the writer gone and the pipe empty the error is a broken
    // pipe, and once the read end itself is closed it is an invalid handle.
    EXPECT_FALSE(PeekNamedPipe(r, nullptr, 0, nullptr, &avail, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
    CloseHandle(r);
    EXPECT_FALSE(PeekNamedPipe(r, nullptr, 0, nullptr, &avail, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// ---------------------------------------------------------------- named mutexes
TEST_F(SyncTest, NamedMutexHeldByAKilledChildIsFreeAgain) {
    const char* name = "ZERITH_PORTMAP_MUTEX";
    HANDLE r, w;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    ASSERT_TRUE(CreatePipe(&r, &w, &inherit, 0));
    HANDLE holder = start(std::string(MUTEX_HOLDER_PATH) + " " + name, nullptr, w);
    ASSERT_NE(holder, nullptr);
    // With the parent's write end closed, the read below can end even if the child dies before it
    // has written anything.
    CloseHandle(w);
    char said[5] = {};
    DWORD n = 0;
    // This read is the meeting point with the child: the test goes on only after "held" has
    // arrived, so the checks below do not race with the child taking the mutex.
    ASSERT_TRUE(ReadFile(r, said, 4, &n, nullptr));
    ASSERT_EQ(std::string(said, n), "held");
    HANDLE m = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, name);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT);
    // Having the mutex open is not owning it, so a release from this process is refused while the
    // child holds it.
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    ASSERT_TRUE(TerminateProcess(holder, 1));
    // The killed child did not release the mutex, yet the wait has to succeed. The answer is
    // WAIT_OBJECT_0, where Windows itself would report WAIT_ABANDONED.
    EXPECT_EQ(WaitForSingleObject(m, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // counted again by its owner
    // The owner waited twice, so two releases are needed to free the mutex, and a third has
    // nothing left to release.
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_FALSE(ReleaseMutex(m));
    CloseHandle(m);
    CloseHandle(holder);
    CloseHandle(r);
}

TEST_F(SyncTest, NamedMutexesExistWhileOpenAndStayInTheirFolder) {
    EXPECT_EQ(OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "1234"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    HANDLE a = CreateMutexA(nullptr, FALSE, "1234");
    ASSERT_NE(a, nullptr);
    // Creating a mutex that exists also returns a handle, so the last error is the only way for a
    // caller to learn whether it was the first. A new mutex therefore has to set it to success.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    HANDLE b = CreateMutexA(nullptr, FALSE, "1234");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    HANDLE c = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "1234");
    EXPECT_NE(c, nullptr);
    for (HANDLE h : {a, b, c})
        CloseHandle(h);
    // The name lasts as long as some handle to it is open; with all three closed it has to be gone
    // again.
    EXPECT_EQ(OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "1234"), nullptr);

    // The name holds parent steps and both kinds of slash. Used as a path it would climb out of
    // the runtime folder, so it has to end up as a plain file directly in run/mutex.
    HANDLE evil = CreateMutexA(nullptr, TRUE, "../../escape\\x/y");
    ASSERT_NE(evil, nullptr);
    for (const auto& e : fs::recursive_directory_iterator(mTop + "/run")) {
        if (e.is_regular_file()) {
            EXPECT_EQ(e.path().parent_path(), fs::path(mTop + "/run/mutex")) << e.path();
        }
    }
    EXPECT_FALSE(fs::exists(mTop + "/escape"));
    struct stat st;
    ASSERT_EQ(stat((mTop + "/run/mutex").c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions, which must give access to the
    // owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    CloseHandle(evil);
}

TEST_F(SyncTest, ARuntimeFolderOthersCanEnterIsRefused) {
    // The folder is made before any mutex call can create it, with read and enter rights for group
    // and others. It has to be refused, not used or quietly tightened.
    ASSERT_EQ(mkdir((mTop + "/run").c_str(), 0755), 0);
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, "x"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

// ---------------------------------------------------------------- interpreter
std::string interpret(const std::string& line, DWORD* code = nullptr) {
    HANDLE r, w;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    EXPECT_TRUE(CreatePipe(&r, &w, &inherit, 0));
    winshim::StartOptions options;
    options.stdOut = -1;
    // The line reaches the interpreter as one argument, as btk_system passes it.
    std::vector<std::string> argv{MHVX_CMD_PATH, "/c", line};
    std::string cmd = winshim::joinCommandLine(argv);
    HANDLE p = start(cmd, nullptr, w);
    // Has to come before readAll, which would otherwise wait for an end that this process itself
    // holds off.
    CloseHandle(w);
    EXPECT_NE(p, nullptr);
    // The output is read to its end before the wait, because a child that filled the pipe would
    // block on writing and never exit.
    std::string out = readAll(r);
    WaitForSingleObject(p, INFINITE);
    DWORD c = 0;
    GetExitCodeProcess(p, &c);
    if (code)
        *code = c;
    CloseHandle(p);
    CloseHandle(r);
    return out;
}

TEST_F(SyncTest, InterpreterPassesShellCharactersAsPlainArguments) {
    const std::string echo = ARGV_ECHO_PATH;
    struct Case {
        const char* args;
        // Each row gives the text after the program name and the arguments that should arrive.
        // Blanks separate and quotes group, while pipes, redirections, ampersands, carets,
        // variables and command substitutions stay ordinary characters.
        std::vector<std::string> expected;
    } cases[] = {
        {"a  b", {"a", "b"}},
        {"\"x y\" z", {"x y", "z"}},
        {"a&b & c", {"a&b", "&", "c"}},
        {"one | two", {"one", "|", "two"}},
        {">out.txt <in", {">out.txt", "<in"}},
        {"%PATH% $HOME `id` $(id)", {"%PATH%", "$HOME", "`id`", "$(id)"}},
        {"^& \\\"q\\\"", {"^&", "\"q\""}},
        {"\"unclosed  x", {"unclosed  x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string line = echo + " " + c.args;
        // The echo program is expected to print one argument per line, so the joined text also
        // shows where each argument begins and ends.
        std::string expected;
        for (const auto& e : c.expected)
            expected += e + "\n";
        EXPECT_EQ(interpret(line), expected);
        // The splitter's own answer for the same line, as the oracle of the rule.
        std::vector<std::string> split;
        winshim::splitCommandLine(line, split);
        // The first entry is the program itself, which the table does not list.
        split.erase(split.begin());
        EXPECT_EQ(split, c.expected);
    }
    // Had ">out.txt" been taken as a redirection, a file of that name would have appeared in the
    // current folder.
    EXPECT_FALSE(fs::exists("out.txt"));
}

TEST_F(SyncTest, InterpreterExitCodesAndBatchFiles) {
    DWORD code = 0;
    // The variable tells the echo program, which inherits the environment, to exit with 3. It is
    // removed straight after so that the later runs end with 0.
    setenv("ARGV_ECHO_EXIT", "3", 1);
    interpret(std::string(ARGV_ECHO_PATH) + " x", &code);
    unsetenv("ARGV_ECHO_EXIT");
    EXPECT_EQ(code, 3u);
    // A program that cannot be found gives 127, as in a POSIX shell.
    interpret("no-such-program-here x", &code);
    EXPECT_EQ(code, 127u);
    // The batch file mixes an upper-case extension, a leading "@", both kinds of line end, an
    // empty line and a rem line. Only the two echo commands may produce output, and the "&" inside
    // quotes must stay part of one argument.
    const std::string bat = mTop + "/run.BAT";
    std::ofstream(bat) << "@" << ARGV_ECHO_PATH << " one\r\n\r\nrem " << ARGV_ECHO_PATH
                       << " skipped\n"
                       << ARGV_ECHO_PATH << " \"two & three\"\n";
    EXPECT_EQ(interpret(bat, &code), "one\ntwo & three\n");
    EXPECT_EQ(code, 0u);
    // A missing batch file gives 1 and no output, unlike the 127 for a missing program.
    EXPECT_EQ(interpret("/no/such/file.bat", &code), "");
    EXPECT_EQ(code, 1u);
}

// ---------------------------------------------------------------- signals
std::atomic<int> gSeen{0};
// Runs as a signal handler, so it does no more than store the number in an atomic. Keeping the
// number lets the test see which numbering the handler was given.
void record(int sig) { gSeen = sig; }

TEST_F(SyncTest, SignalNumbersMapAndInstalledHandlersGetTheCoreNumber) {
    // Pairs a core number with its Linux signal, or with 0 or -1 where there is none. The two
    // numberings differ: core 22 is SIGABRT, which Linux numbers 6, while core 6 is unknown. Core
    // 14 gives 0 and not SIGALRM, although Linux uses 14 for that signal.
    const std::pair<int, int> table[] = {{2, SIGINT}, {4, SIGILL},   {8, SIGFPE}, {11, SIGSEGV},
                                         {14, 0},     {15, SIGTERM}, {21, -1},    {22, SIGABRT},
                                         {1, -1},     {6, -1},       {23, -1}};
    for (auto [core, sig] : table)
        EXPECT_EQ(winshim::linuxSignal(core), sig) << core;

    // Remembers how SIGALRM is handled, so that the test can show afterwards that installing the
    // core's alarm handler did not change it.
    struct sigaction before;
    sigaction(SIGALRM, nullptr, &before);
    for (int core : {winshim::kCoreSigTerm, winshim::kCoreSigAlarm}) {
        SCOPED_TRACE(core);
        // Cleared on each turn so that the number left by the previous signal cannot satisfy the
        // check.
        gSeen = 0;
        auto previous = winshim::installSignal(core, &record);
        ASSERT_NE(previous, SIG_ERR);
        EXPECT_EQ(winshim::querySignal(core), &record);
        EXPECT_EQ(winshim::raiseSignal(core), 0);
        EXPECT_EQ(gSeen.load(), core);
        // Putting the old handler back returns the one being replaced, which both checks the
        // return value and undoes the change.
        EXPECT_EQ(winshim::installSignal(core, previous), &record);
    }
    struct sigaction after;
    sigaction(SIGALRM, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);  // the real alarm signal untouched

    errno = 0;
    EXPECT_EQ(winshim::installSignal(winshim::kCoreSigBreak, &record), SIG_ERR);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(winshim::raiseSignal(winshim::kCoreSigBreak), -1);
    EXPECT_EQ(winshim::querySignal(winshim::kCoreSigBreak), SIG_ERR);
    {
        winshim::sys::ScopedOverride o(
            "sigaction", +[](int, const struct sigaction*, struct sigaction*) {
                errno = EPERM;
                return -1;
            });
        // When the system refuses the handler, the call has to report it and also not remember the
        // handler: the query after this scope still answers the default.
        EXPECT_EQ(winshim::installSignal(winshim::kCoreSigInt, &record), SIG_ERR);
    }
    EXPECT_EQ(winshim::querySignal(winshim::kCoreSigInt), SIG_DFL);
}

// A handler learns whether the processor delivered the signal (a fault) or
// it was sent.
std::atomic<int> gFromProcessor{-1};
// Stores 1 for a signal raised by the processor and 0 for one that was sent; the initial -1 would
// mean that the handler did not run.
void noteOrigin(int sig) { gFromProcessor = winshim::signalFromProcessor(sig) ? 1 : 0; }

TEST_F(SyncTest, HandlersTellAFaultFromASentSignal) {
    auto previous = winshim::installSignal(winshim::kCoreSigFpe, &noteOrigin);
    ASSERT_NE(previous, SIG_ERR);
    EXPECT_EQ(winshim::raiseSignal(winshim::kCoreSigFpe), 0);
    EXPECT_EQ(gFromProcessor.load(), 0);
    winshim::installSignal(winshim::kCoreSigFpe, previous);
    // The child ends itself on purpose, so it runs as a death test. The threadsafe style starts
    // the test program afresh for it instead of carrying on from a fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit code tells the outcomes apart: 42 when the handler recognises a fault, 43 when it
    // takes it for a sent signal, and 0 if the write did not fault at all.
    EXPECT_EXIT(
        {
            winshim::installSignal(
                winshim::kCoreSigSegv,
                +[](int sig) { _exit(winshim::signalFromProcessor(sig) ? 42 : 43); });
            // A page without access: the write faults in the processor.
            void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            *static_cast<volatile int*>(page) = 1;
            _exit(0);
        },
        testing::ExitedWithCode(42), "");
}

// ---------------------------------------------------------------- services
TEST_F(SyncTest, ServiceStateChangesAsRecords) {
    SC_HANDLE scm = uOpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(scm, nullptr);
    EXPECT_EQ(uOpenService(scm, "portmap", SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
    SC_HANDLE s =
        uCreateService(scm, "portmap", "Port map", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                       SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, "C:\\x\\portmap.exe", nullptr,
                       nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(s, nullptr);
    // The name differs only in case from the existing service, so service names have to be
    // compared without regard to case.
    EXPECT_EQ(
        uCreateService(scm, "PORTMAP", nullptr, 0, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, 1,
                       "y", nullptr, nullptr, nullptr, nullptr, nullptr),
        nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_EXISTS);
    SERVICE_STATUS st{};
    // The steps depend on their order, because each begins in the state the one before left. A
    // step that fails must leave the state as it was, so starting twice gives an error and the
    // service stays running.
    struct Step {
        const char* what;
        std::function<BOOL()> call;
        DWORD error;  // 0: succeeds
        DWORD state;  // afterwards
    } steps[] = {
        {"query new", [&] { return QueryServiceStatus(s, &st); }, 0, SERVICE_STOPPED},
        {"stop stopped", [&] { return ControlService(s, SERVICE_CONTROL_STOP, &st); },
         ERROR_SERVICE_NOT_ACTIVE, SERVICE_STOPPED},
        {"start", [&] { return uStartService(s, 0, nullptr); }, 0, SERVICE_RUNNING},
        {"start again", [&] { return uStartService(s, 0, nullptr); }, ERROR_SERVICE_ALREADY_RUNNING,
         SERVICE_RUNNING},
        {"interrogate", [&] { return ControlService(s, SERVICE_CONTROL_INTERROGATE, &st); }, 0,
         SERVICE_RUNNING},
        {"stop", [&] { return ControlService(s, SERVICE_CONTROL_STOP, &st); }, 0, SERVICE_STOPPED},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        // Cleared so that an error from an earlier step cannot be mistaken for this step's.
        SetLastError(0);
        EXPECT_EQ(step.call(), step.error == 0 ? TRUE : FALSE);
        if (step.error) {
            EXPECT_EQ(GetLastError(), step.error);
        }
        // The state is read back by a separate query, so it is checked even after steps that do
        // not fill st themselves.
        ASSERT_TRUE(QueryServiceStatus(s, &st));
        EXPECT_EQ(st.dwCurrentState, step.state);
    }
    SC_HANDLE again = uOpenService(scm, "portmap", SERVICE_ALL_ACCESS);
    ASSERT_NE(again, nullptr);
    // Deletion through one handle takes effect at once for the other: s is still open, but its
    // service no longer exists.
    EXPECT_TRUE(DeleteService(again));
    EXPECT_FALSE(QueryServiceStatus(s, &st));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
    EXPECT_FALSE(uStartService(scm, 0, nullptr));  // a manager is not a service
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // Handles to a deleted service still have to be closed, and closing them succeeds. A second
    // close of the manager is then refused.
    for (SC_HANDLE h : {again, s, scm})
        EXPECT_TRUE(CloseServiceHandle(h));
    EXPECT_FALSE(CloseServiceHandle(scm));
}

// ---------------------------------------------------------------- profile and spooler
void seed(HKEY root, const std::string& key, const char* value = nullptr,
          const char* text = nullptr) {
    HKEY k;
    // A failed ASSERT leaves only this helper, not the test that called it; the test is marked as
    // failed but runs on.
    ASSERT_EQ(RegCreateKeyExW(root, winshim::toUtf16(key).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &k, nullptr),
              ERROR_SUCCESS);
    if (value) {
        // The text has to be given whenever a value name is. The size is in bytes and includes the
        // terminator: the 26 characters of the printer entry below give (26 + 1) * 2 = 54.
        std::u16string v = winshim::toUtf16(text);
        RegSetValueExW(k, winshim::toUtf16(value).c_str(), 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(v.c_str()),
                       static_cast<DWORD>((v.size() + 1) * 2));
    }
    RegCloseKey(k);
}

TEST_F(SyncTest, ProfileStringsComeFromTheRegistry) {
    char buf[64];
    // With nothing in the registry yet the default is returned, and the result is its length, 10.
    // The same call finds the seeded entry further down.
    EXPECT_EQ(GetProfileStringA("windows", "device", "none_found", buf, sizeof buf), 10u);
    EXPECT_STREQ(buf, "none_found");
    seed(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows", "Device",
         "HP LaserJet,winspool,LPT1:");
    EXPECT_EQ(GetProfileStringA("windows", "device", "none_found", buf, sizeof buf), 26u);
    EXPECT_STREQ(buf, "HP LaserJet,winspool,LPT1:");
    // A buffer of 5 holds four characters and the terminator, so the entry is cut to "HP L" and
    // the result counts what was copied.
    EXPECT_EQ(GetProfileStringA("windows", "device", "none_found", buf, 5), 4u);
    EXPECT_STREQ(buf, "HP L");
}

TEST_F(SyncTest, SpooledBytesAreExactAndNamesStayInTheSpool) {
    // Used unchanged as a folder name, this would climb out of the printer's own folder through
    // its "/../" part.
    const char* printer = "HP LaserJet/../x";
    HANDLE h = nullptr;
    char unknown[] = "nobody";
    EXPECT_FALSE(OpenPrinterA(unknown, &h, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PRINTER_NAME);
    std::string name = printer;
    // The key as the registry stores the printer's name.
    seed(HKEY_LOCAL_MACHINE,
         std::string("SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\") + name);
    ASSERT_TRUE(OpenPrinterA(name.data(), &h, nullptr));
    char doc[] = "C:\\models\\a|b>c.prt";
    char raw[] = "RAW";
    DOC_INFO_1A info{doc, nullptr, raw};
    ASSERT_NE(StartDocPrinterA(h, 1, reinterpret_cast<LPBYTE>(&info)), 0u);
    ASSERT_TRUE(StartPagePrinter(h));
    // Every byte value from 0 to 255 occurs once, so a terminator, line end or sign extension
    // handled wrongly would show up in the file.
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes.push_back(static_cast<char>(i));
    DWORD n = 0;
    ASSERT_TRUE(WritePrinter(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n));
    EXPECT_EQ(n, 256u);
    ASSERT_TRUE(EndPagePrinter(h));
    ASSERT_TRUE(EndDocPrinter(h));
    ASSERT_TRUE(ClosePrinter(h));
    const std::string file = winshim::lastSpoolFile(printer);
    ASSERT_FALSE(file.empty());
    // Going up two levels from the file has to reach the spool folder, so there is exactly one
    // folder between them despite the slashes in the printer's name.
    EXPECT_EQ(fs::path(file).parent_path().parent_path(), fs::path(mTop + "/run/spool"));
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);

    // The names stand in calling order. Opening is checked by itself, so steps[i] below belongs to
    // calls[i + 1].
    const char* calls[] = {"OpenPrinter",    "StartDocPrinter", "StartPagePrinter", "WritePrinter",
                           "EndPagePrinter", "EndDocPrinter",   "ClosePrinter"};
    for (const char* failing : calls) {
        SCOPED_TRACE(failing);
        winshim::setPrinterFailure(failing);
        const std::string f = failing;
        HANDLE p = nullptr;
        const BOOL opened = OpenPrinterA(name.data(), &p, nullptr);
        EXPECT_EQ(opened, f != "OpenPrinter");
        // Without a handle the other calls cannot be tried, so the loop moves on. The failure
        // setting is replaced on the next turn.
        if (!opened) {
            EXPECT_EQ(GetLastError(), ERROR_WRITE_FAULT);
            continue;
        }
        // Initialisers in braces are evaluated from left to right, so filling this array carries
        // out the whole print sequence in order.
        const bool steps[] = {
            StartDocPrinterA(p, 1, reinterpret_cast<LPBYTE>(&info)) != 0,
            StartPagePrinter(p) != FALSE,
            WritePrinter(p, bytes.data(), 3, &n) != FALSE,
            EndPagePrinter(p) != FALSE,
            EndDocPrinter(p) != FALSE,
            ClosePrinter(p) != FALSE,
        };
        // Only the call set to fail is checked, as the results of the others are not part of this
        // test.
        for (int i = 0; i < 6; ++i) {
            if (f == calls[i + 1]) {
                EXPECT_FALSE(steps[i]);
            }
        }
        winshim::setPrinterFailure(nullptr);
        // A close that failed must leave the handle open, so once the failure is lifted a second
        // close has to succeed.
        if (f == "ClosePrinter")
            EXPECT_TRUE(ClosePrinter(p));
        else if (steps[5] == false)
            ClosePrinter(p);
    }
    winshim::setPrinterFailure(nullptr);
}

}  // namespace

namespace {

TEST_F(SyncTest, VolatileKeysGoAtLogOffAndKeySecurityIsOnlyRecorded) {
    HKEY keep, gone, below;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Zerith\\volatile_portmap", 0, nullptr,
                              REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &gone, nullptr),
              ERROR_SUCCESS);
    // The child is created without the volatile option, below a volatile key, so it can only go
    // together with its parent.
    ASSERT_EQ(
        RegCreateKeyExW(gone, u"child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &below, nullptr),
        ERROR_SUCCESS);
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Zerith\\kept", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &keep, nullptr),
              ERROR_SUCCESS);
    // The record may already hold calls from elsewhere in the process, so the test compares the
    // growth and not the total.
    const size_t before = winshim::registryKeySecurityCalls().size();
    EXPECT_EQ(RegSetKeySecurity(gone, 4, nullptr), ERROR_SUCCESS);  // a null DACL asked for
    EXPECT_EQ(winshim::registryKeySecurityCalls().size(), before + 1);
    // On Windows a null DACL opens a key to everyone. Here the request is only recorded, so every
    // file and folder of the registry must still deny access to group and others.
    for (const auto& e : fs::recursive_directory_iterator(mTop + "/reg")) {
        struct stat st;
        ASSERT_EQ(lstat(e.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 077, 0u) << e.path();
    }
    for (HKEY k : {keep, gone, below})
        RegCloseKey(k);
    // One key is counted as removed: the volatile parent, with its child not counted separately.
    EXPECT_EQ(winshim::registryLogOff(), 1);
    HKEY k;
    EXPECT_EQ(
        RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Zerith\\volatile_portmap", 0, KEY_READ, &k),
        ERROR_FILE_NOT_FOUND);
    // The ordinary key has to survive the log-off that removed the volatile one beside it.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Zerith\\kept", 0, KEY_READ, &k),
              ERROR_SUCCESS);
    RegCloseKey(k);
    EXPECT_EQ(RegSetKeySecurity(nullptr, 4, nullptr), ERROR_INVALID_HANDLE);
}

}  // namespace
