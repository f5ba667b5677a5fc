/*
 * Starts, waits for, ends and lists real processes through the Win32 calls and the winshim
 * functions beside them. The fixture maps drive D to a temporary folder that holds scripts and
 * program copies, and its start() yields a process handle which the test waits on and closes. What
 * a child did is read from its exit code, from a file it wrote, from /proc or from pgrep. The last
 * test looks at the ids and module names of the test process itself.
 */
#include "winshim/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "tempdir.h"
#include "winshim/path.h"
#include "winshim/syscall.h"

namespace fs = std::filesystem;

namespace {

class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("MHVX_DRIVE_D", mDir.c_str(), 1); }
    void TearDown() override { unsetenv("MHVX_DRIVE_D"); }
    void writeScript(const std::string& path, const std::string& body) {
        // The stream is a temporary, so the file is closed at the end of this statement; Linux
        // refuses to execute a file that is still open for writing.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(path, fs::perms::owner_all);
    }
    static std::string slurp(const std::string& path) {
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Starts a command line; returns the process handle (the thread token is closed).
    HANDLE start(std::string cmd, const char* cwd = nullptr) {
        STARTUPINFOA si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESHOWWINDOW;
        si.wShowWindow = SW_SHOWNORMAL;
        PROCESS_INFORMATION pi{};
        // CreateProcessA takes a writable command line, which is why cmd is passed by value and
        // handed over through data().
        if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE,
                            CREATE_NEW_CONSOLE | CREATE_NO_WINDOW, nullptr, cwd, &si, &pi))
            return nullptr;
        EXPECT_TRUE(CloseHandle(pi.hThread));
        return pi.hProcess;
    }
    TempDir mTemp;
    // Reads mTemp, so it must stay declared after it.
    std::string mDir = mTemp.path();
};

TEST_F(ProcessTest, ExitCodeAfterWait) {
    HANDLE h = start("/bin/sh -c \"exit 7\"");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(h, &code));
    EXPECT_EQ(code, 7u);
    // The end of a process is a lasting state: a second wait, even with no time limit to spend,
    // succeeds again.
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(ProcessTest, StillActiveUntilTerminated) {
    HANDLE h = start("/bin/sleep 60");
    ASSERT_NE(h, nullptr);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(h, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    // A limit of 0 asks without waiting, so a running process answers with a timeout.
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);
    // A waiter on another thread wakes when the process ends.
    DWORD waited = WAIT_FAILED;
    // The lambda writes to a local by reference; it is read only after join. The waiter may get to
    // its wait before or after the process is ended, and both orders must give WAIT_OBJECT_0.
    std::thread waiter([&] { waited = WaitForSingleObject(h, INFINITE); });
    ASSERT_TRUE(TerminateProcess(h, 42));
    waiter.join();
    EXPECT_EQ(waited, WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeProcess(h, &code));
    EXPECT_EQ(code, 42u);
    // The process has already ended, so a second termination is refused.
    EXPECT_FALSE(TerminateProcess(h, 1));
    CloseHandle(h);
}

TEST_F(ProcessTest, WaitsFromSeveralThreadsAllSeeTheEnd) {
    // One thread waits without a limit while others ask for the exit code and
    // reap: every waiter must see the end, none may poll a closed descriptor.
    for (int round = 0; round < 20; ++round) {
        HANDLE h = start("sh -c \"exit 7\"");
        ASSERT_NE(h, nullptr);
        std::atomic<int> ended{0};
        std::vector<std::thread> threads;
        // Each of the three threads can count twice, once for the wait and once for exit code 7,
        // which makes the 6 expected below.
        for (int t = 0; t < 3; ++t)
            threads.emplace_back([&] {
                if (WaitForSingleObject(h, INFINITE) == WAIT_OBJECT_0)
                    ++ended;
                DWORD code = 0;
                if (GetExitCodeProcess(h, &code) && code == 7)
                    ++ended;
            });
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(ended.load(), 6);
        EXPECT_TRUE(CloseHandle(h));
    }
}

TEST_F(ProcessTest, StartFailures) {
    EXPECT_EQ(start(mDir + "/missing arg"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // A command line of blanks names no program, which is a different error from a program that is
    // not found.
    EXPECT_EQ(start("   "), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(start("/bin/true", "D:\\no\\such\\folder"), nullptr);
    // A start that the system refuses, injected through the call table.
    auto refuse =
        +[](pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
            char* const*, char* const*) -> int { return EAGAIN; };
    {
        // posix_spawn returns its error number instead of setting errno, so startDetached has to
        // carry EAGAIN over to errno itself. The override lasts until the end of this block, and
        // the start after it works again.
        winshim::sys::ScopedOverride o("posix_spawn", refuse);
        EXPECT_EQ(start("/bin/true"), nullptr);
        EXPECT_NE(GetLastError(), ERROR_SUCCESS);
        pid_t pid;
        EXPECT_FALSE(winshim::startDetached("/bin/true", {}, &pid));
        EXPECT_EQ(errno, EAGAIN);
    }
    HANDLE h = start("/bin/true");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
    CloseHandle(h);
}

TEST_F(ProcessTest, WholeUnquotedCommandLineNamingAFileRunsIt) {
    fs::create_directories(mDir + "/NX 4.0/ugii");
    std::string exe = mDir + "/NX 4.0/ugii/ugraf.exe";
    // The script writes its argument count, so "0" shows that the path with the blank was not
    // split.
    writeScript(exe, "echo \"$#\" > \"" + mDir + "/out\"");
    // The whole text names the file: run without arguments.
    HANDLE h = start("D:\\NX 4.0\\ugii\\ugraf.exe");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
    CloseHandle(h);
    EXPECT_EQ(slurp(mDir + "/out"), "0\n");
    // With an argument the text is split ("D:\NX" is the program); no prefix
    // of the text is tried as a program.
    EXPECT_EQ(start("D:\\NX 4.0\\ugii\\ugraf.exe -x"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // The file is unchanged; a run with "-x" would have written 1.
    EXPECT_EQ(slurp(mDir + "/out"), "0\n");
}

TEST_F(ProcessTest, ArgumentsFolderAndExeSuffix) {
    fs::create_directories(mDir + "/Bin");
    fs::create_directories(mDir + "/work");
    writeScript(mDir + "/Bin/tool.exe", "pwd > \"" + mDir +
                                            "/out\"; for a in \"$@\"; do echo \"[$a]\" >> \"" +
                                            mDir + "/out\"; done");
    // The program is found despite its different case and missing ".exe". Three backslashes before
    // a quote stand for one backslash and a literal quote, so the second argument is a\"b, and the
    // empty pair of quotes is an argument of its own.
    HANDLE h = start("d:\\bin\\TOOL \"two words\" a\\\\\\\"b \"\"", "D:\\work");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
    CloseHandle(h);
    EXPECT_EQ(slurp(mDir + "/out"), mDir + "/work\n[two words]\n[a\\\"b]\n[]\n");
}

TEST_F(ProcessTest, DetachedStartIsNotOurChild) {
    pid_t pid = 0;
    ASSERT_TRUE(winshim::startDetached("/bin/sleep 60", {}, &pid));
    ASSERT_GT(pid, 0);
    int code;
    // Only a parent can wait for a process, so -1 shows that it is not a child of this one.
    EXPECT_EQ(winshim::waitChild(pid, 0, &code), -1);
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The program name in parentheses may hold blanks or parentheses itself, so reading starts
    // after the last ")" and the blank behind it, with the state and then the parent's pid.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string state;
    int ppid = 0;
    fields >> state >> ppid;
    EXPECT_NE(ppid, getpid());
    // A handle opened by pid can end and wait for a process that is not a child.
    HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(TerminateProcess(h, 1));
    EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
    CloseHandle(h);
}

TEST_F(ProcessTest, WaitChildByPid) {
    pid_t pid;
    ASSERT_TRUE(winshim::startCommandLine("/bin/sh -c \"exit 3\"", {}, pid));
    int code = -1;
    EXPECT_EQ(winshim::waitChild(pid, -1, &code), 1);
    EXPECT_EQ(code, 3);
    // After the release the pid is no longer known as a child, and waiting for it gives -1.
    winshim::releaseChild(pid);
    EXPECT_EQ(winshim::waitChild(pid, 0, &code), -1);
}

std::set<DWORD> pgrep(const std::string& name) {
    std::set<DWORD> pids;
    // The name goes between single quotes in a shell command, so it must not hold one itself. If
    // pgrep cannot be started, the set stays empty.
    FILE* p = popen(("pgrep -x '" + name + "'").c_str(), "r");
    if (!p)
        return pids;
    unsigned v;
    while (std::fscanf(p, "%u", &v) == 1)
        pids.insert(v);
    pclose(p);
    return pids;
}

TEST_F(ProcessTest, EnumerationAgreesWithPgrep) {
    std::string exe = mDir + "/ugrafzz.exe";
    // A copy under a name of its own keeps other sleep processes out of the count. The name has 11
    // characters and fits the 15 that Linux keeps of a process name, so pgrep -x can match it
    // whole.
    fs::copy_file("/bin/sleep", exe);
    fs::permissions(exe, fs::perms::owner_all);
    std::vector<HANDLE> started;
    for (int i = 0; i < 3; ++i) {
        HANDLE h = start("D:\\UGRAFZZ.EXE 60");
        ASSERT_NE(h, nullptr);
        started.push_back(h);
    }
    // Grow the buffer until the answer is shorter than it, as callers must.
    std::vector<DWORD> ids(4);
    DWORD needed = 0;
    while (true) {
        ASSERT_TRUE(
            EnumProcesses(ids.data(), static_cast<DWORD>(ids.size() * sizeof(DWORD)), &needed));
        // Both sizes are in bytes: 4 ids take 16, and an answer of 16 may have been cut off, so
        // the buffer doubles and the call is repeated.
        if (needed < ids.size() * sizeof(DWORD))
            break;
        ids.resize(ids.size() * 2);
    }
    ids.resize(needed / sizeof(DWORD));
    std::set<DWORD> ours;
    for (DWORD id : ids) {
        HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id);
        // A process may have ended since the listing or may not be open to this user; it is
        // skipped.
        if (!h)
            continue;
        HMODULE mod;
        DWORD cb;
        char name[260];
        if (EnumProcessModules(h, &mod, sizeof mod, &cb) &&
            GetModuleBaseNameA(h, mod, name, sizeof name) &&
            winshim::equalsIgnoreCase(name, "UGRAFZZ.EXE")) {
            ours.insert(id);
            char full[4096];
            ASSERT_GT(GetModuleFileNameExA(h, mod, full, sizeof full), 0u);
            // The answer has the file's own case and the drive letter, though the process was
            // started as UGRAFZZ.EXE.
            EXPECT_EQ(std::string(full), "D:\\ugrafzz.exe");
        }
        CloseHandle(h);
    }
    EXPECT_EQ(ours.size(), 3u);
    EXPECT_EQ(ours, pgrep("ugrafzz.exe"));
    for (HANDLE h : started) {
        EXPECT_TRUE(TerminateProcess(h, 1));
        // Waiting for each one makes sure that pgrep below is asked after they have ended.
        EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
        CloseHandle(h);
    }
    EXPECT_TRUE(pgrep("ugrafzz.exe").empty());
}

TEST(ProcessIdentity, CurrentProcessAndModules) {
    EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
    DWORD main = GetCurrentThreadId(), other = 0;
    std::thread([&] { other = GetCurrentThreadId(); }).join();
    EXPECT_EQ(main, static_cast<DWORD>(gettid()));
    EXPECT_NE(main, other);
    // This id is far above the largest pid that Linux gives out, so no process can have it.
    EXPECT_EQ(OpenProcess(PROCESS_ALL_ACCESS, FALSE, 0x7ffffff0u), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    char buf[4096];
    ASSERT_GT(GetModuleFileNameA(nullptr, buf, sizeof buf), 0u);
    EXPECT_EQ(std::string(buf),
              winshim::toWindowsPath(fs::read_symlink("/proc/self/exe").string()));
    HMODULE self = nullptr;
    // The address of CreateProcessA lies in the shared library, so the handle found is the
    // library's and not the test program's.
    ASSERT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                   reinterpret_cast<LPCSTR>(&CreateProcessA), &self));
    DWORD n = GetModuleFileNameA(self, buf, sizeof buf);
    ASSERT_GT(n, 0u);
    EXPECT_TRUE(std::string(buf).ends_with("\\libwinshim.so")) << buf;
    // Truncated answers are terminated and report the buffer size.
    char small[5];
    EXPECT_EQ(GetModuleFileNameA(self, small, sizeof small), sizeof small);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // Five bytes hold four characters and the terminator.
    EXPECT_EQ(std::string(small), std::string(buf, 4));
}

}  // namespace
