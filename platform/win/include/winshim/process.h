// winshim/process.h: starting, waiting for and finding processes.
//
// Two levels:
//  - winshim:: functions for the base library and for this layer: resolve a
//    Windows command line to a program and arguments, start it with
//    posix_spawn (never through a shell), wait for it by pid, start it
//    detached (double fork, so nobody is left a zombie), list processes.
//  - the Windows calls (CreateProcessA, WaitForSingleObject, ...), built on
//    the first level.
//
// Command lines: when the whole command line, unquoted, names an existing
// file, that file runs without arguments (shorter prefixes are never tried).
// Otherwise it is split by the C runtime rules (winshim/cmdline.h); argv[0]
// goes through the path boundary; a name without an extension that does not
// exist is tried with ".exe"; a bare name (no folder) is searched in PATH.
//
// Reaping: children are reaped by their pid only (waitid(P_PID)); this layer
// installs no SIGCHLD handler and never waits for "any child". A started
// child whose handle is closed before it was reaped is reaped by a small
// thread of this library waiting on that pid alone.
//
// Exit codes: a normal exit gives its status; a child ended by a signal gives
// 128 + the signal number, except after TerminateProcess, which gives the
// code passed to it (the Windows rule). Processes that are not our children
// (OpenProcess of another pid) can be waited for, but their exit code is not
// known: GetExitCodeProcess answers 259 while they run and 0 afterwards.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "winshim/types.h"

namespace winshim {

struct StartOptions {
    std::string currentDirectory;                      // Windows text or Linux path; "" = ours
    const std::vector<std::string>* environment = {};  // "NAME=value" list; null = ours
    bool inheritDescriptors = true;                    // false: fds above 2 closed in the child
    int stdIn = -1;                                    // the child's standard streams from these
    int stdOut = -1;                                   //   descriptors; -1 keeps ours
    int stdErr = -1;
    bool newSession = false;  // true: no controlling terminal, so the child cannot prompt on it
};

// A program text (Windows text, Linux path, or a bare name searched in PATH;
// ".exe" tried when there is no extension) -> an existing Linux file. False +
// errno (ENOENT) when there is none.
bool findProgram(std::string_view text, std::string& program);

// Windows command line -> Linux program path and argument vector (argv[0] as
// the command line gives it). False + errno (ENOENT: no such program, EINVAL:
// malformed command line).
bool resolveCommandLine(std::string_view commandLine, std::string& program,
                        std::vector<std::string>& argv);

// Starts `program` (a Linux path) as our child; the caller waits for it with
// waitChild or gives it up with releaseChild. False + errno on failure.
bool startProcess(const std::string& program, const std::vector<std::string>& argv,
                  const StartOptions& options, pid_t& pid);
// resolveCommandLine + startProcess.
bool startCommandLine(std::string_view commandLine, const StartOptions& options, pid_t& pid);
// Starts a process nobody waits for, through an intermediate that ends at
// once (reaped here), so the process is not our child. `pid` (optional)
// receives its pid.
bool startDetached(std::string_view commandLine, const StartOptions& options, pid_t* pid = nullptr);

// What a wait for a process found.
enum WaitResult : int {
    kWaitFailed = -1,   // not our child, or an error (errno)
    kWaitTimedOut = 0,  // still running when the time ran out
    kWaitEnded = 1,     // ended (our child: `exitCode` set, the child reaped)
};

// Waits for our child `pid` up to `timeoutMs` (-1: no limit), waking as soon
// as it ends.
WaitResult waitChild(pid_t pid, int timeoutMs, int* exitCode);
// Gives up a child without waiting; it is reaped when it ends.
void releaseChild(pid_t pid);
// Waits for our child without a limit, then gives it up whatever the wait
// found: the one call for a start waited for at once, so that no record or
// process descriptor outlives the wait.
WaitResult finishChild(pid_t pid, int* exitCode);
// Children started here and still held (neither released nor closed): a
// starter that waits must leave this count as it found it.
std::size_t childRecordCount();

// Recording mode, for tests of code that starts programs: while it is on,
// CreateProcessA (and the base library's runners built on it) starts nothing,
// stores the exact command line and answers a process that has already ended
// with `exitCode`.
void setProcessRecording(bool on, int exitCode = 0);
// Whether recording is on, and its exit code.
bool processRecording(int* exitCode = nullptr);
// Stores a command line as recording does (for runners that start by argument
// vector: the command line they stand for).
void recordCommandLine(std::string commandLine);
// The command lines recorded so far, oldest first; clearing empties the list.
std::vector<std::string> recordedCommandLines();
void clearRecordedCommandLines();

// Every process id in /proc (no cap), ascending.
std::vector<pid_t> listProcesses();
// The Linux path of a process's executable (the procfs exe link). False if
// the process is gone or not readable.
bool processExecutable(pid_t pid, std::string& linuxPath);

}  // namespace winshim

// ---------------------------------------------------------------- Windows calls
constexpr DWORD DEBUG_PROCESS = 0x00000001;
constexpr DWORD DETACHED_PROCESS = 0x00000008;
constexpr DWORD CREATE_NEW_CONSOLE = 0x00000010;
constexpr DWORD CREATE_NEW_PROCESS_GROUP = 0x00000200;
constexpr DWORD CREATE_NO_WINDOW = 0x08000000;
constexpr DWORD STARTF_USESHOWWINDOW = 0x00000001;
constexpr DWORD STARTF_USESTDHANDLES = 0x00000100;
constexpr WORD SW_HIDE = 0;
constexpr WORD SW_SHOWNORMAL = 1;
constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD STILL_ACTIVE = 259;
constexpr DWORD PROCESS_TERMINATE = 0x0001;
constexpr DWORD PROCESS_VM_READ = 0x0010;
constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
constexpr DWORD SYNCHRONIZE = 0x00100000;
constexpr DWORD PROCESS_ALL_ACCESS = 0x001FFFFF;

struct STARTUPINFOA {
    DWORD cb;
    LPSTR lpReserved;
    LPSTR lpDesktop;
    LPSTR lpTitle;  // accepted, ignored
    DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute;
    DWORD dwFlags;     // STARTF_USESTDHANDLES: the three handles below; others ignored
    WORD wShowWindow;  // accepted, ignored (no windows here)
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput, hStdOutput, hStdError;
};

struct PROCESS_INFORMATION {
    HANDLE hProcess;  // close with CloseHandle
    HANDLE hThread;   // a token for the first thread; close with CloseHandle
    DWORD dwProcessId;
    DWORD dwThreadId;
};

// Starts a program. lpApplicationName (optional) names the program, else the
// command line does (see the rules above). DETACHED_PROCESS starts it without
// our controlling terminal (a new session); other console and window flags are
// accepted and ignored. With STARTF_USESTDHANDLES the child's standard streams
// are the given file or pipe handles. Descriptors are inherited only when
// bInheritHandles is TRUE. lpEnvironment is an ANSI block "A=1\0B=2\0\0".
BOOL CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine,
                    SECURITY_ATTRIBUTES* lpProcessAttributes,
                    SECURITY_ATTRIBUTES* lpThreadAttributes, BOOL bInheritHandles,
                    DWORD dwCreationFlags, LPVOID lpEnvironment, LPCSTR lpCurrentDirectory,
                    STARTUPINFOA* lpStartupInfo, PROCESS_INFORMATION* lpProcessInformation);
// WAIT_OBJECT_0 as soon as the process ends, WAIT_TIMEOUT, or WAIT_FAILED.
DWORD WaitForSingleObject(HANDLE h, DWORD dwMilliseconds);
BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);  // STILL_ACTIVE while running
BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode);        // SIGKILL
HANDLE OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId);
HANDLE GetCurrentProcess();  // pseudo handle
DWORD GetCurrentProcessId();
DWORD GetCurrentThreadId();  // the kernel thread id
DWORD GetProcessId(HANDLE hProcess);

// Process enumeration (PSAPI). EnumProcesses writes up to cb/4 ids and sets
// *lpcbNeeded to the bytes written: a caller whose buffer came back full grows
// it and asks again. Module handles of another process are tokens of this
// library; the first is the executable. Names are Windows texts (reverse
// mapping of the executable's Linux path).
BOOL EnumProcesses(DWORD* lpidProcess, DWORD cb, LPDWORD lpcbNeeded);
BOOL EnumProcessModules(HANDLE hProcess, HMODULE* lphModule, DWORD cb, LPDWORD lpcbNeeded);
DWORD GetModuleFileNameExA(HANDLE hProcess, HMODULE hModule, LPSTR lpFilename, DWORD nSize);
DWORD GetModuleBaseNameA(HANDLE hProcess, HMODULE hModule, LPSTR lpBaseName, DWORD nSize);

// Modules of this process. hModule null: the executable. GetModuleHandleExA
// with GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS answers the loaded object that
// holds an address (how a library finds its own file).
constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT = 0x2;
constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS = 0x4;
DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
BOOL GetModuleHandleExA(DWORD dwFlags, LPCSTR lpModuleName, HMODULE* phModule);
