// winshim/fileapi.h: the Windows file and folder calls on UTF-16 names, the
// C runtime's file openers, file times and change notifications.
//
// Every name goes through the path boundary (winshim/path.h) and every system
// call through the call table (winshim/syscall.h). Names are checked first: a
// name of 260 units or more answers ERROR_FILENAME_EXCED_RANGE, one that is
// not valid UTF-16 or has a ':' anywhere but after a drive letter answers
// ERROR_INVALID_NAME, an unmapped drive ERROR_PATH_NOT_FOUND; nothing is
// touched then.
//
// Attributes are made from the Linux entry: FILE_ATTRIBUTE_DIRECTORY for a
// folder, READONLY when the owner-write bit is clear, HIDDEN for a name that
// starts with '.', NORMAL when none of these holds. Setting attributes only
// toggles read-only: READONLY clears every write bit, its absence adds the
// owner-write bit alone (never write rights for others).
//
// Listings (FindFirstFileW) hold "." and ".." and the entries whose names
// match the last component of the pattern ('*' and '?', ignoring case; "*.*"
// matches every name), in byte order. A link to a folder is listed as a file
// (no DIRECTORY bit), so walks never leave the tree. Names a WIN32_FIND_DATAW
// cannot carry (260 units or more, not valid UTF-8) are left out.
//
// Share modes are accepted and not enforced (Linux has no mandatory locks).
// A read-only file (owner-write clear) refuses opening for writing and
// deletion with ERROR_ACCESS_DENIED, also for root (the Windows rule).
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "winshim/types.h"

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x02;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x04;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD GENERIC_ALL = 0x10000000u;
constexpr DWORD FILE_SHARE_READ = 1;
constexpr DWORD FILE_SHARE_WRITE = 2;
constexpr DWORD FILE_SHARE_DELETE = 4;
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;
constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000u;
constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;

constexpr DWORD MOVEFILE_REPLACE_EXISTING = 1;
constexpr DWORD MOVEFILE_COPY_ALLOWED = 2;
constexpr DWORD MOVEFILE_WRITE_THROUGH = 8;

constexpr DWORD FILE_NOTIFY_CHANGE_FILE_NAME = 0x001;
constexpr DWORD FILE_NOTIFY_CHANGE_DIR_NAME = 0x002;
constexpr DWORD FILE_NOTIFY_CHANGE_ATTRIBUTES = 0x004;
constexpr DWORD FILE_NOTIFY_CHANGE_SIZE = 0x008;
constexpr DWORD FILE_NOTIFY_CHANGE_LAST_WRITE = 0x010;
constexpr DWORD FILE_NOTIFY_CHANGE_LAST_ACCESS = 0x020;
constexpr DWORD FILE_NOTIFY_CHANGE_CREATION = 0x040;
constexpr DWORD FILE_NOTIFY_CHANGE_SECURITY = 0x100;

constexpr DWORD ERROR_NOT_SAME_DEVICE = 17;
constexpr DWORD ERROR_NO_MORE_FILES = 18;

struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    WCHAR cFileName[260];
    WCHAR cAlternateFileName[14];  // always empty (no short names here)
};

// ---------------------------------------------------------------- names and attributes
DWORD GetFileAttributesW(LPCWSTR lpFileName);  // INVALID_FILE_ATTRIBUTES when missing
BOOL SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes);
HANDLE FindFirstFileW(LPCWSTR lpFileName, WIN32_FIND_DATAW* lpFindFileData);
BOOL FindNextFileW(HANDLE hFindFile, WIN32_FIND_DATAW* lpFindFileData);  // ERROR_NO_MORE_FILES
BOOL FindClose(HANDLE hFindFile);

// ---------------------------------------------------------------- folders and files
// A security descriptor (winshim/security.h) whose Present holds
// DACL_SECURITY_INFORMATION gives the new folder its Mode bits at creation.
BOOL CreateDirectoryW(LPCWSTR lpPathName, SECURITY_ATTRIBUTES* lpSecurityAttributes);
BOOL RemoveDirectoryW(LPCWSTR lpPathName);  // ERROR_DIR_NOT_EMPTY (145) when not empty
// Without MOVEFILE_REPLACE_EXISTING an existing target answers ERROR_ALREADY_EXISTS;
// across file systems ERROR_NOT_SAME_DEVICE unless MOVEFILE_COPY_ALLOWED (files only).
BOOL MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags);
BOOL CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists);
BOOL DeleteFileW(LPCWSTR lpFileName);

// Dispositions CREATE_NEW .. TRUNCATE_EXISTING; CREATE_ALWAYS and OPEN_ALWAYS
// on an existing file succeed with the last error ERROR_ALREADY_EXISTS. A
// folder opens only with FILE_FLAG_BACKUP_SEMANTICS. "\\.\X:" opens drive X
// itself (for DeviceIoControl, winshim/drives.h). Close with CloseHandle.
HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   SECURITY_ATTRIBUTES* lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
              LPDWORD lpNumberOfBytesRead, LPVOID lpOverlapped);
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
               LPDWORD lpNumberOfBytesWritten, LPVOID lpOverlapped);
// The new position's low half (high half in *lpDistanceToMoveHigh when given);
// INVALID_SET_FILE_POINTER with the last error set on failure.
DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, LONG* lpDistanceToMoveHigh,
                     DWORD dwMoveMethod);
BOOL SetEndOfFile(HANDLE hFile);  // the file ends at the current position
DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
// Creation time is the status-change time (Linux keeps no creation time here).
BOOL GetFileTime(HANDLE hFile, FILETIME* lpCreationTime, FILETIME* lpLastAccessTime,
                 FILETIME* lpLastWriteTime);

// ---------------------------------------------------------------- current folder
// The process's current folder as a Windows text (reverse mapping). Answers
// the length without the NUL, or the size needed with it when nBufferLength
// is too small.
DWORD GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer);
// Changes the process's current folder and remembers it as the current
// folder of its drive.
BOOL SetCurrentDirectoryW(LPCWSTR lpPathName);

// ---------------------------------------------------------------- file times
// 100-ns units since 1601-01-01 UTC.
LONG CompareFileTime(const FILETIME* lpFileTime1, const FILETIME* lpFileTime2);

// ---------------------------------------------------------------- change notifications
// One folder (watchSubtree is accepted; only the folder itself is watched).
// The handle is signalled (WaitForSingleObject answers WAIT_OBJECT_0) once a
// change of the filter's kinds happened after the call, and stays signalled
// until FindNextChangeNotification. INVALID_HANDLE_VALUE on failure.
HANDLE FindFirstChangeNotificationW(LPCWSTR lpPathName, BOOL bWatchSubtree, DWORD dwNotifyFilter);
BOOL FindNextChangeNotification(HANDLE hChangeHandle);
BOOL FindCloseChangeNotification(HANDLE hChangeHandle);

// ---------------------------------------------------------------- C runtime
// Windows flag values.
constexpr int _O_RDONLY = 0x0000;
constexpr int _O_WRONLY = 0x0001;
constexpr int _O_RDWR = 0x0002;
constexpr int _O_APPEND = 0x0008;
constexpr int _O_RANDOM = 0x0010;
constexpr int _O_SEQUENTIAL = 0x0020;
constexpr int _O_TEMPORARY = 0x0040;
constexpr int _O_NOINHERIT = 0x0080;
constexpr int _O_CREAT = 0x0100;
constexpr int _O_TRUNC = 0x0200;
constexpr int _O_EXCL = 0x0400;
constexpr int _O_SHORT_LIVED = 0x1000;
constexpr int _O_TEXT = 0x4000;
constexpr int _O_BINARY = 0x8000;
constexpr int _S_IREAD = 0x0100;   // the owner-read bit (0400)
constexpr int _S_IWRITE = 0x0080;  // the owner-write bit (0200)

// Opens a UTF-8 name with Windows flag values (binary and text modes are the
// same here; _O_NOINHERIT closes on exec; _O_TEMPORARY removes the name at
// once). pmode is a permission (0600 = _S_IREAD | _S_IWRITE) under the
// umask. Answers a descriptor, or -1 with errno.
int _open(const char* filename, int oflag, int pmode = 0);
// fopen on a UTF-16 name; modes "r", "w", "a" with "+", "b", "t" (and "x":
// fail when it exists). Null with errno on failure.
FILE* _wfopen(const char16_t* filename, const char16_t* mode);
// An anonymous temporary file opened "w+b", gone once closed. 0 or an errno value.
int tmpfile_s(FILE** pFilePtr);
// The current drive (1 = A) and changing it (0 or -1 with errno EACCES).
int _getdrive();
int _chdrive(int drive);

namespace winshim {

// A UTF-16 name -> a Linux path, after the checks above. False with the last
// error set.
bool widePathToLinux(const char16_t* name, std::string& linuxPath);
// A UTF-8 name -> a Linux path, after the same checks (errno set on failure).
bool narrowPathToLinux(const char* name, std::string& linuxPath);
// FILETIME from seconds and nanoseconds since 1970, and back.
FILETIME fileTimeFromUnix(long long seconds, long nanoseconds);
long long unixNanosecondsFromFileTime(const FILETIME& ft);
// The current folder of a drive (1 = A) as a Windows text ("X:\..."): the
// process's own when it is the current drive, else the one last set on that
// drive, else its root. False for a drive that is not mapped.
bool driveCurrentDirectory(int drive, std::string& windowsText);

}  // namespace winshim
