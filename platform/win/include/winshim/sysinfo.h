// winshim/sysinfo.h: the computer and its user, the Windows version, the
// processors, socket start-up and host look-up, the error mode and the
// console.
//
// Every system call here goes through the call table (gethostname, uname,
// getpwuid_r, getaddrinfo, sysconf, tcgetattr, tcsetattr), so tests can make
// each one fail.
#pragma once

#include <netdb.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "winshim/types.h"

// ---------------------------------------------------------------- identity
constexpr DWORD ERROR_BUFFER_OVERFLOW = 111;
constexpr DWORD MAX_COMPUTERNAME_LENGTH = 63;

// The host name cut at its first '.', at most 63 characters. *nSize: in, the
// buffer's size; out, the length (without the NUL), or the size needed (with
// it) and ERROR_BUFFER_OVERFLOW when too small.
BOOL GetComputerNameW(LPWSTR lpBuffer, LPDWORD nSize);
// The effective user's login name. *pcbBuffer: out, the length with the NUL
// (also when too small, with ERROR_INSUFFICIENT_BUFFER).
BOOL GetUserNameW(LPWSTR lpBuffer, LPDWORD pcbBuffer);

constexpr DWORD VER_PLATFORM_WIN32s = 0;
constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

struct OSVERSIONINFOA {  // 148 bytes
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
};
// An NT-family Windows (5.1, build 2600, platform 2) unless a test chose
// another with winshim::setVersionInfo. dwOSVersionInfoSize must be set.
BOOL GetVersionExA(OSVERSIONINFOA* lpVersionInformation);

constexpr DWORD PROCESSOR_INTEL_PENTIUM = 586;
constexpr WORD PROCESSOR_ARCHITECTURE_INTEL = 0;
struct SYSTEM_INFO {
    WORD wProcessorArchitecture;
    WORD wReserved;
    DWORD dwPageSize;
    LPVOID lpMinimumApplicationAddress;
    LPVOID lpMaximumApplicationAddress;
    DWORD_PTR dwActiveProcessorMask;
    DWORD dwNumberOfProcessors;
    DWORD dwProcessorType;  // 586 unless a test chose another
    DWORD dwAllocationGranularity;
    WORD wProcessorLevel;
    WORD wProcessorRevision;
};
void GetSystemInfo(SYSTEM_INFO* lpSystemInfo);
// The processors online (at least 1).
DWORD GetNumberOfProcessors();

// ---------------------------------------------------------------- sockets
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSASYSNOTREADY = 10091;
constexpr int WSAVERNOTSUPPORTED = 10092;
struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    char szDescription[257];
    char szSystemStatus[129];
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
};
// 0, or the error a test set with winshim::setWSAStartupFailure.
int WSAStartup(WORD wVersionRequested, WSADATA* lpWSAData);
int WSACleanup();

// ---------------------------------------------------------------- language
using LANGID = WORD;
constexpr LANGID kDefaultUserLangID = 0x0409;  // English (United States)
// The user's default language id: 0x0409 unless a test chose another with
// winshim::setUserDefaultLangID.
LANGID GetUserDefaultLangID();

// ---------------------------------------------------------------- error mode
constexpr UINT SEM_FAILCRITICALERRORS = 0x0001;
constexpr UINT SEM_NOOPENFILEERRORBOX = 0x8000;
// Stores the mode (no message boxes exist here) and answers the previous one.
UINT SetErrorMode(UINT uMode);

// ---------------------------------------------------------------- console
constexpr DWORD STD_INPUT_HANDLE = static_cast<DWORD>(-10);
constexpr DWORD STD_OUTPUT_HANDLE = static_cast<DWORD>(-11);
constexpr DWORD STD_ERROR_HANDLE = static_cast<DWORD>(-12);
constexpr DWORD ENABLE_PROCESSED_INPUT = 0x1;
constexpr DWORD ENABLE_LINE_INPUT = 0x2;
constexpr DWORD ENABLE_ECHO_INPUT = 0x4;

// Handles of descriptors 0, 1 and 2 (never closed by CloseHandle's owner).
HANDLE GetStdHandle(DWORD nStdHandle);
// On a terminal: ENABLE_ECHO_INPUT follows the termios echo flag,
// ENABLE_LINE_INPUT the canonical mode. Not a terminal: ERROR_INVALID_HANDLE.
BOOL GetConsoleMode(HANDLE hConsoleHandle, LPDWORD lpMode);
// Sets or clears echo (the only mode that has a meaning here).
BOOL SetConsoleMode(HANDLE hConsoleHandle, DWORD dwMode);
// No consoles or windows here: these succeed, do nothing, and count their
// calls (winshim::uiCallCount).
BOOL AllocConsole();
BOOL FreeConsole();
BOOL SetStdHandle(DWORD nStdHandle, HANDLE hHandle);
using WNDENUMPROC = BOOL (*)(HWND, LONG_PTR);
BOOL EnumWindows(WNDENUMPROC lpEnumFunc, LONG_PTR lParam);  // calls nothing back
BOOL ShowWindow(HWND hWnd, int nCmdShow);                   // FALSE: was not visible

namespace winshim {

// The computer's name (see GetComputerNameW) and the effective user's, UTF-8.
bool computerName(std::string& name);
bool userName(std::string& name);

void setVersionInfo(DWORD major, DWORD minor, DWORD build, DWORD platformId);
void resetVersionInfo();
void setProcessorType(DWORD processorType);  // 0 restores 586
// WSAStartup answers `error` from now on (0: succeeds again).
void setWSAStartupFailure(int error);
// GetUserDefaultLangID answers `id` from now on; answers the previous one.
LANGID setUserDefaultLangID(LANGID id);

// Host look-up (gethostbyname on Windows): a name's canonical name and IPv4
// addresses. The default resolver asks getaddrinfo (through the call table).
struct HostAddresses {
    std::string canonicalName;
    std::vector<std::array<unsigned char, 4>> addresses;
};
using Resolver = std::function<bool(const std::string& name, HostAddresses& out)>;
// Installs a resolver (empty: the default) and answers the one it replaces.
Resolver setResolver(Resolver resolver);
// The record lives in the calling thread's storage until its next call, as
// Windows keeps it. Null with WSAGetLastError() WSAHOST_NOT_FOUND when the
// name is unknown. (Named in this namespace so glibc's gethostbyname keeps
// its meaning for the rest of the process.)
const hostent* gethostbyname(const char* name);

}  // namespace winshim
