// winshim/sync.h: threads, events, pipes, named mutexes and waits over them.
//
// Every waitable handle has a descriptor that is readable while it is
// signalled: a process its pidfd, a thread an eventfd written when it ends, an
// event an eventfd. WaitForMultipleObjects polls them all at once, so a wait
// wakes as soon as one is signalled; there is no polling step.
//
// Threads: CreateThread runs the routine on a pthread; its exit code is
// STILL_ACTIVE until it returns or calls ExitThread. TerminateThread has no
// safe equivalent on pthreads (a thread killed mid-way may hold any lock):
// it answers FALSE with ERROR_NOT_SUPPORTED.
//
// Events: auto-reset (one wait consumes the signal) or manual-reset.
//
// Pipes: CreatePipe gives two file handles (ReadFile, WriteFile, CloseHandle
// as for files); the buffer is 2,048 bytes when no size is asked for; the ends
// are inherited by children only when the security attributes ask for it.
//
// Named mutexes: flock on files in a private per-user folder (0700; see
// winshim::runtimeFolder), named by the encoded mutex name, so no name reaches
// outside it. The kernel drops the locks of a process that dies, so a mutex
// held by a killed process is free again. A handle owns the mutex after a
// successful wait and may wait again (counted); ReleaseMutex gives one count
// back. A finite wait on a mutex other than 0 ms retries every millisecond
// (flock has no timed form).
#pragma once

#include <string>

#include "winshim/process.h"
#include "winshim/types.h"

constexpr DWORD MAXIMUM_WAIT_OBJECTS = 1000;  // the core's limit (Windows has 64)
constexpr DWORD WAIT_ABANDONED = 0x80;
constexpr DWORD ERROR_NOT_OWNER = 288;
constexpr DWORD ERROR_BROKEN_PIPE = 109;
constexpr DWORD ERROR_NO_DATA = 232;
constexpr DWORD MUTEX_ALL_ACCESS = 0x1F0001;

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID);

HANDLE CreateThread(SECURITY_ATTRIBUTES* lpThreadAttributes, SIZE_T dwStackSize,
                    LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                    DWORD dwCreationFlags, LPDWORD lpThreadId);
[[noreturn]] void ExitThread(DWORD dwExitCode);
BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);
BOOL TerminateThread(HANDLE hThread, DWORD dwExitCode);  // always FALSE, see above

HANDLE CreateEventA(SECURITY_ATTRIBUTES* lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                    LPCSTR lpName);  // names are not supported: a name gives null
BOOL SetEvent(HANDLE hEvent);
BOOL ResetEvent(HANDLE hEvent);

BOOL CreatePipe(HANDLE* hReadPipe, HANDLE* hWritePipe, SECURITY_ATTRIBUTES* lpPipeAttributes,
                DWORD nSize);
// Bytes waiting in a pipe's read end, without reading them (lpBuffer may be
// null; when given, up to nBufferSize of them are copied).
BOOL PeekNamedPipe(HANDLE hNamedPipe, LPVOID lpBuffer, DWORD nBufferSize, LPDWORD lpBytesRead,
                   LPDWORD lpTotalBytesAvail, LPDWORD lpBytesLeftThisMessage);

// Any-of waits only (bWaitAll TRUE: ERROR_NOT_SUPPORTED) over process, thread
// and event handles and change notifications; 1..MAXIMUM_WAIT_OBJECTS handles.
// WAIT_OBJECT_0 + the lowest signalled index, WAIT_TIMEOUT or WAIT_FAILED.
DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                             DWORD dwMilliseconds);

HANDLE CreateMutexA(SECURITY_ATTRIBUTES* lpMutexAttributes, BOOL bInitialOwner, LPCSTR lpName);
HANDLE OpenMutexA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName);
BOOL ReleaseMutex(HANDLE hMutex);

namespace winshim {
// The private per-user folder of named mutexes, print spools and the like:
// $MHVX_RUNTIME_DIR when set, else $XDG_RUNTIME_DIR/mhvx, else
// /tmp/mhvx-<uid>; made 0700 when missing. False (and "") when it exists but
// is not a folder we own that only we can enter.
bool runtimeFolder(const char* sub, std::string& folder);
}  // namespace winshim
