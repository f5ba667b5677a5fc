// The u* wrappers on UTF-8 names, and the Windows clock and debugger calls
// (btk/uwin.h).
//
// Divisions, in order:
//   1. wide and narrow texts
//   2. files and folders
//   3. drives
//   4. identity
//   5. registry
//   6. clocks
//   7. debugging
#include "btk/uwin.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "btk/abort.h"
#include "btk/time.h"
#include "winshim/codepage.h"
#include "winshim/process.h"
#include "winshim/syscall.h"

// ================================================================ 1. wide and narrow texts

namespace sys = winshim::sys;

namespace {

// Defined here for uCopyFileEx, which reports it when the cancel flag is already set on entry.
constexpr DWORD kRequestAborted = 1235;  // ERROR_REQUEST_ABORTED

// A UTF-8 argument as UTF-16; null stays null. `ok` false for invalid text.
struct Wide {
    // A null pointer and an empty string both leave `text` empty, so isNull is what tells them
    // apart. Null also keeps `ok` true, so callers hand it on to the W call as null and leave the
    // judgement to that call.
    explicit Wide(const char* s) : isNull(!s) {
        if (s)
            text = winshim::toUtf16(s, &ok);
    }
    // Points into `text`, so the result is valid only while this object lives; callers keep a
    // named local until the W call has returned.
    LPCWSTR get() const { return isNull ? nullptr : text.c_str(); }
    bool isNull;
    bool ok = true;
    std::u16string text;
};

// Sets the last error and hands back the caller's own failure value, so one helper serves calls
// that fail with FALSE, INVALID_HANDLE_VALUE or INVALID_FILE_ATTRIBUTES.
template <typename T>
T invalidName(T result) {
    SetLastError(ERROR_INVALID_NAME);
    return result;
}

// Converts a wide find record; false when the name does not fit the narrow one.
bool narrowFind(const WIN32_FIND_DATAW& w, WIN32_FIND_DATAA& a) {
    std::size_t n = 0;
    // Bounded as well as zero-terminated, so a name that fills the whole array is still measured
    // without reading beyond it.
    while (n < 260 && w.cFileName[n])
        ++n;
    std::string name = winshim::toUtf8(std::u16string_view(w.cFileName, n));
    // Equality fails too, because the terminator needs a byte. UTF-8 can take three bytes per
    // UTF-16 unit, so a name of 100 CJK characters needs 300 bytes and does not fit an array of
    // 260. `a` is untouched on this path.
    if (name.size() >= sizeof a.cFileName)
        return false;
    // Clears the fields that are not copied below, so the caller never sees stale bytes in them.
    std::memset(&a, 0, sizeof a);
    a.dwFileAttributes = w.dwFileAttributes;
    a.ftCreationTime = w.ftCreationTime;
    a.ftLastAccessTime = w.ftLastAccessTime;
    a.ftLastWriteTime = w.ftLastWriteTime;
    a.nFileSizeHigh = w.nFileSizeHigh;
    a.nFileSizeLow = w.nFileSizeLow;
    std::memcpy(a.cFileName, name.c_str(), name.size() + 1);
    return true;
}

// Skips entries whose names do not fit the narrow record instead of ending the search at them. It
// stops when FindNextFileW fails, and that call's last error is left in place for the caller.
bool nextNarrow(HANDLE h, WIN32_FIND_DATAA* data) {
    WIN32_FIND_DATAW w;
    while (FindNextFileW(h, &w))
        if (narrowFind(w, *data))
            return true;
    return false;
}

// Copies UTF-8 `text` into buf of *size bytes, as the A calls answer.
BOOL answerNarrow(const std::string& text, char* buf, DWORD* size, bool countNul, DWORD tooSmall) {
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A null buf is a size query and fails the same way as a short buffer, with *size set to the
    // bytes needed including the terminator. For a 3-byte text, *size of 3 fails and becomes 4,
    // while 4 is enough.
    if (!buf || *size <= text.size()) {
        *size = static_cast<DWORD>(text.size() + 1);
        SetLastError(tooSmall);
        return FALSE;
    }
    // The terminator is copied in either case; countNul only decides whether the size reported on
    // success includes it, so a 3-byte text answers 3 or 4.
    std::memcpy(buf, text.c_str(), text.size() + 1);
    *size = static_cast<DWORD>(text.size() + (countNul ? 1 : 0));
    return TRUE;
}

// The registry types whose data is converted between UTF-8 and UTF-16; other types pass through as
// raw bytes.
bool isText(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// Narrow data (winshim::queryValueNarrow) into the caller's buffer.
LSTATUS answerData(const std::string& out, BYTE* data, DWORD* size) {
    // Without a size the capacity of `data` is unknown, so a buffer alone is an error. With both
    // null there is nothing to answer and the call succeeds.
    if (!size)
        return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    DWORD need = static_cast<DWORD>(out.size());
    // A short buffer receives no partial data, only the needed size. A null `data` is a plain size
    // query: it skips both this test and the copy, and succeeds with *size set.
    if (data && *size < need) {
        *size = need;
        return ERROR_MORE_DATA;
    }
    if (data)
        std::memcpy(data, out.data(), out.size());
    *size = need;
    return ERROR_SUCCESS;
}

// An enumerated UTF-16 name into the caller's narrow buffer.
LSTATUS answerName(const char16_t* wide, DWORD length, char* name, DWORD* nameSize) {
    std::string n = winshim::toUtf8(std::u16string_view(wide, length));
    // Needs room for the terminator as well, but the length written back on success leaves it out.
    // When the name does not fit, *nameSize keeps the caller's value.
    if (*nameSize <= n.size())
        return ERROR_MORE_DATA;
    std::memcpy(name, n.c_str(), n.size() + 1);
    *nameSize = static_cast<DWORD>(n.size());
    return ERROR_SUCCESS;
}

// Guards the string behind debugSink(); hold it for every use of the returned reference.
std::mutex gDebugMutex;
std::string& debugSink() {
    // Allocated once and never destroyed, so debug output written while static objects are being
    // torn down still has a live string to go to.
    static auto* s = new std::string;
    return *s;
}
// -1 means no override, so the real state is looked up; 0 and 1 are forced answers.
std::atomic<int> gDebuggerOverride{-1};

}  // namespace

// ================================================================ 2. files and folders

DWORD uGetFileAttributes(const char* name) {
    Wide w(name);
    return w.ok ? GetFileAttributesW(w.get()) : invalidName(INVALID_FILE_ATTRIBUTES);
}
BOOL uSetFileAttributes(const char* name, DWORD attributes) {
    Wide w(name);
    return w.ok ? SetFileAttributesW(w.get(), attributes) : invalidName(FALSE);
}
HANDLE uFindFirstFile(const char* pattern, WIN32_FIND_DATAA* data) {
    Wide w(pattern);
    if (!w.ok)
        return invalidName(INVALID_HANDLE_VALUE);
    if (!data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    WIN32_FIND_DATAW first;
    HANDLE h = FindFirstFileW(w.get(), &first);
    if (h == INVALID_HANDLE_VALUE)
        return h;
    // The first match may have a name too long for the narrow record, in which case the search
    // moves on to the next one that fits. The handle stays open for uFindNextFile.
    if (narrowFind(first, *data) || nextNarrow(h, data))
        return h;
    // Nothing fitted, so the caller gets no handle and this one must be closed here. The error is
    // set after FindClose so that the close cannot overwrite it.
    FindClose(h);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
}
BOOL uFindNextFile(HANDLE find, WIN32_FIND_DATAA* data) {
    if (!data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return nextNarrow(find, data) ? TRUE : FALSE;
}
BOOL uDeleteFile(const char* name) {
    Wide w(name);
    return w.ok ? DeleteFileW(w.get()) : invalidName(FALSE);
}
HANDLE uCreateFile(const char* name, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security,
                   DWORD disposition, DWORD flags, HANDLE templateFile) {
    Wide w(name);
    return w.ok ? CreateFileW(w.get(), access, share, security, disposition, flags, templateFile)
                : invalidName(INVALID_HANDLE_VALUE);
}
BOOL uCreateDirectory(const char* name, SECURITY_ATTRIBUTES* security) {
    Wide w(name);
    return w.ok ? CreateDirectoryW(w.get(), security) : invalidName(FALSE);
}
BOOL uCreateDirectoryEx(const char* templateDir, const char* name, SECURITY_ATTRIBUTES* security) {
    // Read first, so a missing template fails before anything is created. Read-only is the one
    // attribute carried over to the new folder.
    DWORD a = uGetFileAttributes(templateDir);
    if (a == INVALID_FILE_ATTRIBUTES)
        return FALSE;
    if (!uCreateDirectory(name, security))
        return FALSE;
    if ((a & FILE_ATTRIBUTE_READONLY) && !uSetFileAttributes(name, FILE_ATTRIBUTE_READONLY))
        return FALSE;
    return TRUE;
}
BOOL uRemoveDirectory(const char* name) {
    Wide w(name);
    return w.ok ? RemoveDirectoryW(w.get()) : invalidName(FALSE);
}
BOOL uCopyFile(const char* from, const char* to, BOOL failIfExists) {
    Wide a(from), b(to);
    return a.ok && b.ok ? CopyFileW(a.get(), b.get(), failIfExists) : invalidName(FALSE);
}
BOOL uCopyFileEx(const char* from, const char* to, LPPROGRESS_ROUTINE, LPVOID, BOOL* cancel,
                 DWORD flags) {
    // The flag is looked at once, before the copy begins; the copy itself is an ordinary
    // uCopyFile.
    if (cancel && *cancel) {
        SetLastError(kRequestAborted);
        return FALSE;
    }
    return uCopyFile(from, to, (flags & COPY_FILE_FAIL_IF_EXISTS) ? TRUE : FALSE);
}
BOOL uMoveFile(const char* from, const char* to) { return uMoveFileEx(from, to, 0); }
BOOL uMoveFileEx(const char* from, const char* to, DWORD flags) {
    Wide a(from), b(to);
    return a.ok && b.ok ? MoveFileExW(a.get(), b.get(), flags) : invalidName(FALSE);
}
BOOL uSetCurrentDirectory(const char* name) {
    Wide w(name);
    return w.ok ? SetCurrentDirectoryW(w.get()) : invalidName(FALSE);
}
DWORD uGetCurrentDirectory(DWORD size, char* buf) {
    // With no buffer the call answers the units needed including the terminator; the second call
    // answers the length without it, which is why `n` is reassigned before the view is built.
    DWORD n = GetCurrentDirectoryW(0, nullptr);
    if (n == 0)
        return 0;
    std::u16string w(n, u'\0');
    n = GetCurrentDirectoryW(n, w.data());
    if (n == 0)
        return 0;
    std::string text = winshim::toUtf8(std::u16string_view(w.data(), n));
    // The result has two meanings: bytes needed with the terminator when the buffer is null or
    // short, or the length without it on success. For a 4-byte path, size 4 answers 5 and size 5
    // answers 4, so success shows as a result below `size`.
    if (!buf || size <= text.size())
        return static_cast<DWORD>(text.size() + 1);
    std::memcpy(buf, text.c_str(), text.size() + 1);
    return static_cast<DWORD>(text.size());
}

// ================================================================ 3. drives

UINT uGetDriveType(const char* root) {
    Wide w(root);
    // Invalid text is reported through the return value alone; unlike the neighbouring calls, the
    // last error is not set.
    return w.ok ? GetDriveTypeW(w.get()) : DRIVE_NO_ROOT_DIR;
}

BOOL uGetVolumeInformation(const char* root, char* label, DWORD labelSize, DWORD* serial,
                           DWORD* maxComponent, DWORD* flags, char* fsName, DWORD fsNameSize) {
    Wide w(root);
    if (!w.ok)
        return invalidName(FALSE);
    // The names are fetched into local wide buffers even when the caller wants neither, since
    // their UTF-8 lengths are known only after conversion.
    char16_t wl[MAX_PATH + 1] = {}, wf[MAX_PATH + 1] = {};
    if (!GetVolumeInformationW(w.get(), wl, MAX_PATH + 1, serial, maxComponent, flags, wf,
                               MAX_PATH + 1))
        return FALSE;
    std::string l = winshim::toUtf8(wl), f = winshim::toUtf8(wf);
    // Both lengths are checked before either is copied, so a short buffer leaves label and fsName
    // both untouched. The numeric results have already been passed to the W call by then.
    if ((label && labelSize <= l.size()) || (fsName && fsNameSize <= f.size())) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    if (label)
        std::memcpy(label, l.c_str(), l.size() + 1);
    if (fsName)
        std::memcpy(fsName, f.c_str(), f.size() + 1);
    return TRUE;
}

BOOL uGetDiskFreeSpace(const char* root, DWORD* sectorsPerCluster, DWORD* bytesPerSector,
                       DWORD* freeClusters, DWORD* totalClusters) {
    Wide w(root);
    return w.ok ? GetDiskFreeSpaceW(w.get(), sectorsPerCluster, bytesPerSector, freeClusters,
                                    totalClusters)
                : invalidName(FALSE);
}

// ================================================================ 4. identity

BOOL uGetComputerName(char* buf, DWORD* size) {
    std::string n;
    if (!winshim::computerName(n))
        return FALSE;
    // The computer name's reported size leaves out the terminator, and a short buffer gives
    // ERROR_BUFFER_OVERFLOW. uGetUserName differs in both points, as the Windows calls do.
    return answerNarrow(n, buf, size, false, ERROR_BUFFER_OVERFLOW);
}
BOOL uGetUserName(char* buf, DWORD* size) {
    std::string n;
    if (!winshim::userName(n))
        return FALSE;
    return answerNarrow(n, buf, size, true, ERROR_INSUFFICIENT_BUFFER);
}
BOOL uGetVersionEx(OSVERSIONINFOA* info) { return GetVersionExA(info); }

// ================================================================ 5. registry

LSTATUS uRegOpenKey(HKEY key, const char* subKey, PHKEY result) {
    return uRegOpenKeyEx(key, subKey, 0, KEY_ALL_ACCESS, result);
}
LSTATUS uRegOpenKeyEx(HKEY key, const char* subKey, DWORD options, REGSAM access, PHKEY result) {
    Wide w(subKey);
    // Registry calls return their error code directly, so invalid text is answered that way and
    // not through invalidName.
    return w.ok ? RegOpenKeyExW(key, w.get(), options, access, result) : ERROR_INVALID_PARAMETER;
}
LSTATUS uRegCreateKeyEx(HKEY key, const char* subKey, DWORD reserved, char*, DWORD options,
                        REGSAM access, SECURITY_ATTRIBUTES* security, PHKEY result,
                        DWORD* disposition) {
    Wide w(subKey);
    return w.ok ? RegCreateKeyExW(key, w.get(), reserved, nullptr, options, access, security,
                                  result, disposition)
                : ERROR_INVALID_PARAMETER;
}
LSTATUS uRegQueryValueEx(HKEY key, const char* name, DWORD*, DWORD* type, BYTE* data, DWORD* size) {
    Wide w(name);
    if (!w.ok)
        return ERROR_INVALID_PARAMETER;
    DWORD t = 0;
    std::string narrow;
    LSTATUS r = winshim::queryValueNarrow(key, w.get(), t, narrow);
    if (r != ERROR_SUCCESS)
        return r;
    // Stored before the buffer is checked, so a caller that gets ERROR_MORE_DATA already knows the
    // type.
    if (type)
        *type = t;
    return answerData(narrow, data, size);
}
LSTATUS uRegSetValueEx(HKEY key, const char* name, DWORD reserved, DWORD type, const BYTE* data,
                       DWORD size) {
    Wide w(name);
    // Null data is accepted only with size 0, which stores an empty value.
    if (!w.ok || (!data && size))
        return ERROR_INVALID_PARAMETER;
    if (!isText(type))
        return RegSetValueExW(key, w.get(), reserved, type, data, size);
    bool ok = false;
    // The view is built from the caller's byte count, not from the first zero, so the separators
    // inside REG_MULTI_SZ data and any counted terminator belong to the text.
    std::u16string text = winshim::toUtf16(
        std::string_view(reinterpret_cast<const char*>(data), data ? size : 0), &ok);
    if (!ok)
        return ERROR_NO_UNICODE_TRANSLATION;
    // The registry counts bytes, two per UTF-16 unit: "ab" with its counted terminator comes in as
    // 3 bytes and is stored as 6.
    return RegSetValueExW(key, w.get(), reserved, type, reinterpret_cast<const BYTE*>(text.data()),
                          static_cast<DWORD>(text.size() * 2));
}
LSTATUS uRegDeleteKey(HKEY key, const char* subKey) {
    Wide w(subKey);
    return w.ok ? RegDeleteKeyW(key, w.get()) : ERROR_INVALID_PARAMETER;
}
LSTATUS uRegDeleteValue(HKEY key, const char* name) {
    Wide w(name);
    return w.ok ? RegDeleteValueW(key, w.get()) : ERROR_INVALID_PARAMETER;
}
LSTATUS uRegEnumValue(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD*, DWORD* type,
                      BYTE* data, DWORD* size) {
    if (!name || !nameSize)
        return ERROR_INVALID_PARAMETER;
    // Room for the longest value name the registry allows, 16383 units, and its terminator.
    char16_t wname[16384];
    DWORD cch = 16384, t = 0;
    // Fetches only the name and type. The data is read afterwards by name, because its size in
    // UTF-8 is not the size of the stored UTF-16.
    LSTATUS r = RegEnumValueW(key, index, wname, &cch, nullptr, &t, nullptr, nullptr);
    if (r == ERROR_SUCCESS)
        r = answerName(wname, cch, name, nameSize);
    if (r != ERROR_SUCCESS)
        return r;
    if (type)
        *type = t;
    if (!data && !size)
        return ERROR_SUCCESS;
    std::string narrow;
    // Looks the value up again through the wide name, not the narrow copy. The caller's name and
    // type are already filled in here, even if the data then turns out not to fit.
    r = winshim::queryValueNarrow(key, wname, t, narrow);
    return r == ERROR_SUCCESS ? answerData(narrow, data, size) : r;
}
LSTATUS uRegEnumKeyEx(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD*, char* keyClass,
                      DWORD* classSize, FILETIME* lastWrite) {
    if (!name || !nameSize)
        return ERROR_INVALID_PARAMETER;
    // Key names have at most 255 units, plus the terminator.
    char16_t wname[256];
    DWORD cch = 256;
    LSTATUS r = RegEnumKeyExW(key, index, wname, &cch, nullptr, nullptr, nullptr, lastWrite);
    if (r == ERROR_SUCCESS)
        r = answerName(wname, cch, name, nameSize);
    if (r != ERROR_SUCCESS)
        return r;
    // The class is always answered as empty; the zero is written only when the caller's buffer has
    // room for it.
    if (keyClass && classSize && *classSize)
        keyClass[0] = 0;
    if (classSize)
        *classSize = 0;
    return ERROR_SUCCESS;
}

// ================================================================ 6. clocks

void GetSystemTimeAsFileTime(FILETIME* out) {
    if (!out)
        return;
    // The fraction is in microseconds, and multiplying by 1000 gives nanoseconds.
    btkTime now = btkTime::GetTickCount();
    *out = winshim::fileTimeFromUnix(now.GetSeconds(),
                                     static_cast<long>(now.GetMicroseconds()) * 1000);
}

void GetSystemTime(SYSTEMTIME* out) {
    if (!out)
        return;
    // Seconds and milliseconds come from one reading, so they cannot straddle a second boundary.
    btkTime now = btkTime::GetTickCount();
    time_t secs = static_cast<time_t>(now.GetSeconds());
    struct tm tm {};
    gmtime_r(&secs, &tm);
    // struct tm counts years from 1900 and months from 0, so March 2024 arrives as 124 and 2.
    out->wYear = static_cast<WORD>(tm.tm_year + 1900);
    out->wMonth = static_cast<WORD>(tm.tm_mon + 1);
    out->wDayOfWeek = static_cast<WORD>(tm.tm_wday);
    out->wDay = static_cast<WORD>(tm.tm_mday);
    out->wHour = static_cast<WORD>(tm.tm_hour);
    out->wMinute = static_cast<WORD>(tm.tm_min);
    out->wSecond = static_cast<WORD>(tm.tm_sec);
    out->wMilliseconds = static_cast<WORD>(now.GetMicroseconds() / 1000);
}

namespace {
FILETIME spanOf(const struct timeval& tv) {
    // FILETIME counts steps of 100 ns: 1 s and 500000 us give 10000000 + 5000000 = 15000000. The
    // 64-bit sum is then split into its low and high halves.
    auto v = static_cast<unsigned long long>(tv.tv_sec) * 10000000ULL +
             static_cast<unsigned long long>(tv.tv_usec) * 10ULL;
    return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

// Seconds this process has run, from its start time in /proc/self/stat.
bool secondsRunning(double& seconds) {
    sys::UniqueFd fd(sys::open("/proc/self/stat", O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return false;
    char buf[1024];
    // One byte is held back for the terminator that the string functions below rely on.
    ssize_t n = sys::read(fd.get(), buf, sizeof buf - 1);
    fd.reset();
    if (n <= 0)
        return false;
    buf[n] = 0;
    // Searching from the end matters because the name may contain a ')' of its own.
    const char* p = std::strrchr(buf, ')');  // the command name may hold blanks
    // The starred conversions skip 19 fields and are not counted by sscanf, so a result of 1 means
    // that the start time itself was read.
    unsigned long long start = 0;
    // After ')': field 3 (state) .. field 22 (starttime).
    if (!p || std::sscanf(p + 1,
                          " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d "
                          "%*d %*d %*d %*d %llu",
                          &start) != 1)
        return false;
    // The start time is in clock ticks since boot, so it has to be set against a clock that also
    // starts at boot, suspended time included.
    long ticks = sys::sysconf(_SC_CLK_TCK);
    struct timespec boot;
    if (ticks <= 0 || clock_gettime(CLOCK_BOOTTIME, &boot) != 0)
        return false;
    // With 5000 s since boot and a start at tick 450000 at 100 ticks a second, the process began
    // at 4500 s and has run for 500 s.
    seconds = static_cast<double>(boot.tv_sec) + boot.tv_nsec / 1e9 -
              static_cast<double>(start) / static_cast<double>(ticks);
    return true;
}
}  // namespace

BOOL GetProcessTimes(HANDLE hProcess, FILETIME* lpCreationTime, FILETIME* lpExitTime,
                     FILETIME* lpKernelTime, FILETIME* lpUserTime) {
    // Either the current-process handle or a handle with this process's id is accepted. Others are
    // refused because getrusage below reports on the calling process alone.
    if (hProcess != GetCurrentProcess() &&
        GetProcessId(hProcess) != static_cast<DWORD>(::getpid())) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    struct rusage ru;
    if (sys::getrusage(RUSAGE_SELF, &ru) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (lpCreationTime) {
        double running = 0;
        secondsRunning(running);
        // Creation time is worked out backwards as now minus the running time, which keeps its
        // fraction: 2.5 s becomes 2500000 us.
        btkTime start = btkTime::GetTickCount() -
                        btkTimeval::FromMicroseconds(static_cast<int64_t>(running * 1e6));
        *lpCreationTime = winshim::fileTimeFromUnix(
            start.GetSeconds(), static_cast<long>(start.GetMicroseconds()) * 1000);
    }
    // The process asking is still running, so the exit time is zero.
    if (lpExitTime)
        *lpExitTime = FILETIME{0, 0};
    if (lpKernelTime)
        *lpKernelTime = spanOf(ru.ru_stime);
    if (lpUserTime)
        *lpUserTime = spanOf(ru.ru_utime);
    return TRUE;
}

void Sleep(DWORD dwMilliseconds) { btkSleep(btkTimeval::FromMilliseconds(dwMilliseconds)); }

// ================================================================ 7. debugging

void btkSetDebuggerPresent(int present) {
    // Folds the argument to three states: a negative value removes the override, and a nonzero one
    // such as 7 becomes 1, so IsDebuggerPresent can return it as it is.
    gDebuggerOverride = present < 0 ? -1 : (present ? 1 : 0);
}

BOOL IsDebuggerPresent() {
    // Loaded once, so the test and the returned value agree even if another thread changes the
    // override in between.
    int o = gDebuggerOverride;
    if (o >= 0)
        return o;
    sys::UniqueFd fd(sys::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return FALSE;
    std::string text;
    char buf[4096];
    ssize_t n;
    // Reads in pieces until end of file, an error, or 64 KiB collected, which bounds the memory
    // used.
    while ((n = sys::read(fd.get(), buf, sizeof buf)) > 0 && text.size() < (1u << 16))
        text.append(buf, static_cast<std::size_t>(n));
    fd.reset();
    // The leading newline ties the match to the start of a line, so the same text inside another
    // field is not taken for it.
    std::size_t at = text.find("\nTracerPid:");
    if (at == std::string::npos)
        return FALSE;
    // 11 is the length of the searched text, newline and colon included; strtol skips the blank
    // that follows. The field holds the tracing process's id, or 0 when there is none.
    long pid = std::strtol(text.c_str() + at + 11, nullptr, 10);
    return pid != 0 ? TRUE : FALSE;
}

void uOutputDebugString(const char* text) {
    if (!text)
        return;
    constexpr std::size_t kKeep = 1u << 20;
    std::lock_guard<std::mutex> lock(gDebugMutex);
    std::string& s = debugSink();
    // Appended first and trimmed afterwards, so the newest 1 MiB is kept: 1048570 bytes held plus
    // 10 new ones make 1048580, and the oldest 4 are dropped.
    s += text;
    if (s.size() > kKeep)
        s.erase(0, s.size() - kKeep);
}

// Returns a copy made under the lock, so the caller can read it while other threads keep writing.
std::string btkDebugOutput() {
    std::lock_guard<std::mutex> lock(gDebugMutex);
    return debugSink();
}

void btkClearDebugOutput() {
    std::lock_guard<std::mutex> lock(gDebugMutex);
    debugSink().clear();
}

void RaiseException(DWORD dwExceptionCode, DWORD, DWORD, const ULONG_PTR*) {
    char text[64];
    // Eight hex digits make 25 characters, well within the buffer. Only the code goes into the
    // message; the flags and arguments are left out, and control passes to _btkAbort.
    std::snprintf(text, sizeof text, "RaiseException 0x%08X", dwExceptionCode);
    _btkAbort(text, __FILE__, __LINE__);
}
