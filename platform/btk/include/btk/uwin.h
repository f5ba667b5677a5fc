#pragma once
// The base library's wrappers of Windows calls on UTF-8 names (the u*
// calls), and the Windows clock and debugger calls, which stand on the base
// library's clock and abort.
//
// Each u* call converts its names to UTF-16, calls the Windows call of the
// same name (winshim) and answers as it does; names coming back are
// converted to UTF-8. A name that a narrow record cannot carry is left out
// of listings.

#include <string>

#include "winshim/drives.h"
#include "winshim/fileapi.h"
#include "winshim/registry.h"
#include "winshim/shell.h"
#include "winshim/sysinfo.h"
#include "winshim/types.h"

// ---------------------------------------------------------------- files and folders
struct WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    CHAR cFileName[260];  // UTF-8
    CHAR cAlternateFileName[14];
};

constexpr DWORD COPY_FILE_FAIL_IF_EXISTS = 0x1;
using LPPROGRESS_ROUTINE = DWORD (*)(LONGLONG, LONGLONG, LONGLONG, LONGLONG, DWORD, DWORD, HANDLE,
                                     HANDLE, LPVOID);

DWORD uGetFileAttributes(const char* name);
BOOL uSetFileAttributes(const char* name, DWORD attributes);
HANDLE uFindFirstFile(const char* pattern, WIN32_FIND_DATAA* data);
BOOL uFindNextFile(HANDLE find, WIN32_FIND_DATAA* data);
BOOL uDeleteFile(const char* name);
HANDLE uCreateFile(const char* name, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security,
                   DWORD disposition, DWORD flags, HANDLE templateFile);
BOOL uCreateDirectory(const char* name, SECURITY_ATTRIBUTES* security);
// Creates `name` with the read-only attribute of `templateDir` (which must exist).
BOOL uCreateDirectoryEx(const char* templateDir, const char* name, SECURITY_ATTRIBUTES* security);
BOOL uRemoveDirectory(const char* name);
BOOL uCopyFile(const char* from, const char* to, BOOL failIfExists);
// Progress routines are not called; a set *cancel stops before copying
// (ERROR_REQUEST_ABORTED).
BOOL uCopyFileEx(const char* from, const char* to, LPPROGRESS_ROUTINE progress, LPVOID data,
                 BOOL* cancel, DWORD flags);
BOOL uMoveFile(const char* from, const char* to);  // never replaces
BOOL uMoveFileEx(const char* from, const char* to, DWORD flags);
BOOL uSetCurrentDirectory(const char* name);
DWORD uGetCurrentDirectory(DWORD size, char* buf);  // as GetCurrentDirectoryW, in bytes

// ---------------------------------------------------------------- drives
UINT uGetDriveType(const char* root);
BOOL uGetVolumeInformation(const char* root, char* label, DWORD labelSize, DWORD* serial,
                           DWORD* maxComponent, DWORD* flags, char* fsName, DWORD fsNameSize);
BOOL uGetDiskFreeSpace(const char* root, DWORD* sectorsPerCluster, DWORD* bytesPerSector,
                       DWORD* freeClusters, DWORD* totalClusters);

// ---------------------------------------------------------------- identity
// *size: in, the buffer's bytes; out as GetComputerNameW / GetUserNameW, in bytes.
BOOL uGetComputerName(char* buf, DWORD* size);
BOOL uGetUserName(char* buf, DWORD* size);
BOOL uGetVersionEx(OSVERSIONINFOA* info);

// ---------------------------------------------------------------- registry
// Text data (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) is UTF-8 here and UTF-16 in
// the store; sizes are in bytes of the UTF-8 form.
LSTATUS uRegOpenKey(HKEY key, const char* subKey, PHKEY result);
LSTATUS uRegOpenKeyEx(HKEY key, const char* subKey, DWORD options, REGSAM access, PHKEY result);
LSTATUS uRegCreateKeyEx(HKEY key, const char* subKey, DWORD reserved, char* keyClass, DWORD options,
                        REGSAM access, SECURITY_ATTRIBUTES* security, PHKEY result,
                        DWORD* disposition);
LSTATUS uRegQueryValueEx(HKEY key, const char* name, DWORD* reserved, DWORD* type, BYTE* data,
                         DWORD* size);
LSTATUS uRegSetValueEx(HKEY key, const char* name, DWORD reserved, DWORD type, const BYTE* data,
                       DWORD size);
LSTATUS uRegDeleteKey(HKEY key, const char* subKey);
LSTATUS uRegDeleteValue(HKEY key, const char* name);
// *nameSize: in, the buffer's bytes; out, the name's length.
LSTATUS uRegEnumValue(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD* reserved,
                      DWORD* type, BYTE* data, DWORD* size);
LSTATUS uRegEnumKeyEx(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD* reserved,
                      char* keyClass, DWORD* classSize, FILETIME* lastWrite);

// ---------------------------------------------------------------- clocks
struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;      // 1..12
    WORD wDayOfWeek;  // 0 = Sunday
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
// Universal time from the base library's clock (btkSetClock pins it).
void GetSystemTime(SYSTEMTIME* lpSystemTime);
void GetSystemTimeAsFileTime(FILETIME* lpSystemTimeAsFileTime);
// The current process only (GetCurrentProcess() or its own id's handle):
// creation time on the base library's clock, kernel and user time from
// getrusage, 100-ns units. Another process: ERROR_ACCESS_DENIED.
BOOL GetProcessTimes(HANDLE hProcess, FILETIME* lpCreationTime, FILETIME* lpExitTime,
                     FILETIME* lpKernelTime, FILETIME* lpUserTime);
// Sleeps on the real clock, as btkSleep does.
void Sleep(DWORD dwMilliseconds);

// ---------------------------------------------------------------- debugging
// A tracer is attached (TracerPid of /proc/self/status), unless a test chose
// the answer with btkSetDebuggerPresent.
BOOL IsDebuggerPresent();
// 1 or 0 fixes the answer of IsDebuggerPresent; -1 asks the system again.
void btkSetDebuggerPresent(int present);
// Appends the text to the debug-output sink (the last 1 MiB are kept).
void uOutputDebugString(const char* text);
std::string btkDebugOutput();
void btkClearDebugOutput();

constexpr DWORD EXCEPTION_NONCONTINUABLE = 0x1;
constexpr DWORD STATUS_NONCONTINUABLE_EXCEPTION = 0xC0000025u;
// No structured exceptions here: reports "RaiseException 0x<code>" through
// _btkAbort (which ends the process unless a handler returns).
void RaiseException(DWORD dwExceptionCode, DWORD dwExceptionFlags, DWORD nNumberOfArguments,
                    const ULONG_PTR* lpArguments);
