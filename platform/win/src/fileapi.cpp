// Windows file and folder calls on UTF-16 names (winshim/fileapi.h).
//
// Divisions, in order:
//   1. names, errors, handles
//   2. path boundary, times
//   3. attributes
//   4. listings
//   5. folders and files
//   6. current folder
//   7. file times
//   8. change notifications
//   9. C runtime
#include "winshim/fileapi.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "filehandle.h"
#include "internal.h"
#include "winshim/codepage.h"
#include "winshim/env.h"
#include "winshim/path.h"
#include "winshim/process.h"
#include "winshim/security.h"
#include "winshim/shell.h"
#include "winshim/syscall.h"

// ================================================================ 1. names, errors, handles

namespace sys = winshim::sys;
using winshim::detail::fail;
using winshim::detail::failErrno;
using winshim::detail::FileHandle;
using winshim::detail::HandleObject;

namespace winshim {
namespace {

// FILETIME counts 100 ns steps from 1601 and Unix time counts from 1970. This is the distance
// between them: 11644473600 seconds times 10000000.
constexpr long long kEpochDifference = 116444736000000000LL;  // 1601 -> 1970 in 100 ns

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Windows refuses ':' except after a drive letter ("C:", "\\?\C:").
bool colonsValid(std::string_view s) {
    // The prefix is removed first, so that the drive colon is at index 1 in both forms. "C:\a" and
    // "\\?\C:\a" pass; "C:\a:b" and "1:\a" fail.
    if (s.substr(0, 4) == "\\\\?\\" || s.substr(0, 4) == "//?/")
        s.remove_prefix(4);
    for (std::size_t i = 0; i < s.size(); ++i)
        if (s[i] == ':' && !(i == 1 && isAsciiLetter(s[0])))
            return false;
    return true;
}

// Turns the errno left by toLinuxPath into a Windows error; anything not listed counts as a
// missing path.
DWORD errorOfMapping(int e) {
    switch (e) {
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        case EINVAL:
            return ERROR_INVALID_NAME;
        default:
            return ERROR_PATH_NOT_FOUND;
    }
}

// Goes the other way for the C runtime calls, which report through errno. It is no exact inverse:
// the errors not listed all become ENOENT.
int errnoOf(DWORD error) {
    switch (error) {
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        case ERROR_INVALID_NAME:
        case ERROR_INVALID_PARAMETER:
            return EINVAL;
        default:
            return ENOENT;
    }
}

// The checks common to wide and narrow names; `units` is the UTF-16 length.
bool checkedToLinux(const std::string& utf8, std::size_t units, std::string& out) {
    if (units >= MAX_PATH)
        return fail(ERROR_FILENAME_EXCED_RANGE, false);
    if (!colonsValid(utf8))
        return fail(ERROR_INVALID_NAME, false);
    if (!toLinuxPath(utf8, out))
        return fail(errorOfMapping(errno), false);
    return true;
}

std::u16string_view wideView(const char16_t* s) {
    std::size_t n = 0;
    // Stops after MAX_PATH + 1 units, so an overlong string is not scanned to its end. The view is
    // then 261 units long, which the length checks refuse.
    while (s[n] && n <= MAX_PATH)
        ++n;
    return {s, n};
}

std::string lastComponent(const std::string& p) {
    std::size_t slash = p.find_last_of('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Looks at the owner's write bit alone, whoever the caller is. SetFileAttributesW sets and clears
// the same bit, so the two agree.
bool readOnly(const struct ::stat& st) { return (st.st_mode & S_IWUSR) == 0; }

DWORD attributesOf(const std::string& name, const struct ::stat& st, bool directory) {
    DWORD a = 0;
    if (directory)
        a |= FILE_ATTRIBUTE_DIRECTORY;
    if (readOnly(st))
        a |= FILE_ATTRIBUTE_READONLY;
    // A leading dot makes a name hidden, but "." and ".." are folder entries and stay visible.
    if (!name.empty() && name[0] == '.' && name != "." && name != "..")
        a |= FILE_ATTRIBUTE_HIDDEN;
    // FILE_ATTRIBUTE_NORMAL stands for "no other attribute", so it is returned only when no other
    // bit is set.
    return a ? a : FILE_ATTRIBUTE_NORMAL;
}

FILETIME fileTimeOf(const struct timespec& ts) { return fileTimeFromUnix(ts.tv_sec, ts.tv_nsec); }

// Windows wildcard match ('*', '?'), ignoring case, on folded UTF-16.
bool wildcardMatch(std::u16string_view pattern, std::u16string_view name) {
    std::size_t p = 0, n = 0, starP = std::u16string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == u'*') {
            starP = p++;
            starN = n;
        } else if (starP != std::u16string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    // The name is used up; trailing stars can match nothing, and whatever else is left in the
    // pattern means no match.
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

bool nameMatches(const std::u16string& foldedPattern, const std::u16string& name) {
    // On Windows "*.*" matches names without a dot as well, but wildcardMatch would insist on one,
    // so it is handled here.
    if (foldedPattern == u"*.*" || foldedPattern == u"*")
        return true;
    return wildcardMatch(foldedPattern, detail::foldSimple(name));
}

// The whole result of a search, gathered by FindFirstFileW. `next` is the index of the entry that
// FindNextFileW hands out, so later changes in the folder do not disturb a running search.
struct FindHandle : HandleObject {
    FindHandle() : HandleObject(Kind::find) {}
    std::vector<WIN32_FIND_DATAW> entries;
    std::size_t next = 0;
};

// Owns an inotify descriptor and closes it on destruction; -1 means that there is none.
struct NotifyHandle : HandleObject {
    NotifyHandle() : HandleObject(Kind::notify) {}
    ~NotifyHandle() override {
        if (fd >= 0)
            // allow(hand-close): a handle object owns the descriptor, or errno is kept across the
            // close of a failed open
            sys::close(fd);
    }
    int fd = -1;
};

std::mutex& driveDirMutex() {
    static std::mutex m;
    return m;
}
std::map<int, std::string>& driveDirs() {
    // Allocated and never deleted, so that code running during process exit can still use the map.
    // Every access needs driveDirMutex.
    static auto* m = new std::map<int, std::string>;
    return *m;
}

// Numbers drives as the C runtime does, with A as 1 and Z as 26; 0 means that the text does not
// begin with a drive, as with a share. "c:\x" gives 3.
int driveOfWindowsText(const std::string& w) {
    return w.size() >= 2 && w[1] == ':' && isAsciiLetter(w[0]) ? (w[0] & ~0x20) - 'A' + 1 : 0;
}

bool currentWindowsDirectory(std::string& out) {
    char buf[PATH_MAX];
    if (!sys::getcwd(buf, sizeof buf))
        return false;
    out = toWindowsPath(buf);
    return true;
}

// Fills one listing entry and returns false to leave it out: for a name that is not valid text,
// that has 260 units or more and so leaves no room for a closing zero in cFileName, or that
// vanished after the folder was read.
bool fillFindData(const std::string& folder, const std::string& name, WIN32_FIND_DATAW& fd) {
    bool ok = false;
    std::u16string wide = toUtf16(name, &ok);
    if (!ok || wide.size() >= 260)
        return false;
    std::string full = folder == "/" ? "/" + name : folder + "/" + name;
    struct ::stat st;
    // lstat comes first so that a link is recognised as one and a link that leads nowhere still
    // appears.
    if (sys::lstat(full.c_str(), &st) != 0)
        return false;
    bool directory = S_ISDIR(st.st_mode);
    if (S_ISLNK(st.st_mode)) {
        struct ::stat target;
        if (sys::stat(full.c_str(), &target) == 0 && !S_ISDIR(target.st_mode))
            st = target;  // a link to a file shows the file
        else
            st.st_size = 0;  // a link to a folder (or nowhere) shows as an empty file
        directory = false;
    }
    // Clearing the structure also supplies the zero after cFileName, since the copy below brings
    // none.
    std::memset(&fd, 0, sizeof fd);
    fd.dwFileAttributes = attributesOf(name, st, directory);
    // st still describes a link only when its target is a folder or missing. A link's own
    // permission bits say nothing about writing, so they must not mark the entry read-only.
    if (S_ISLNK(st.st_mode))
        fd.dwFileAttributes &= ~FILE_ATTRIBUTE_READONLY;
    if (fd.dwFileAttributes == 0)
        fd.dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
    // Linux's st_ctim is the time of the last inode change, so a chmod also moves the creation
    // time reported here.
    fd.ftCreationTime = fileTimeOf(st.st_ctim);
    fd.ftLastAccessTime = fileTimeOf(st.st_atim);
    fd.ftLastWriteTime = fileTimeOf(st.st_mtim);
    auto size = static_cast<unsigned long long>(directory ? 0 : st.st_size);
    // The 64-bit size is split into halves: 5 GiB (0x140000000) gives high 1 and low 0x40000000.
    fd.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    fd.nFileSizeLow = static_cast<DWORD>(size);
    std::copy(wide.begin(), wide.end(), fd.cFileName);
    return true;
}

}  // namespace

// ================================================================ 2. path boundary, times

bool widePathToLinux(const char16_t* name, std::string& linuxPath) {
    if (!name)
        return fail(ERROR_INVALID_PARAMETER, false);
    std::u16string_view w = wideView(name);
    if (w.size() >= MAX_PATH)
        return fail(ERROR_FILENAME_EXCED_RANGE, false);
    bool ok = false;
    std::string utf8 = toUtf8(w, &ok);
    if (!ok)
        return fail(ERROR_INVALID_NAME, false);
    return checkedToLinux(utf8, w.size(), linuxPath);
}

// The same boundary for the C runtime calls, which need errno as well as the last error; each
// failing path sets both.
bool narrowPathToLinux(const char* name, std::string& linuxPath) {
    if (!name) {
        errno = EINVAL;
        return fail(ERROR_INVALID_PARAMETER, false);
    }
    // Reads 1041 bytes at most. UTF-8 spends no more than three bytes on a UTF-16 unit, so a name
    // cut off here still has well over 260 units and is refused as too long, or is cut inside a
    // character and refused as invalid.
    std::size_t len = strnlen(name, 4 * MAX_PATH + 1);
    bool ok = false;
    std::u16string w = toUtf16(std::string_view(name, len), &ok);
    if (!ok) {
        errno = EINVAL;
        return fail(ERROR_INVALID_NAME, false);
    }
    if (!checkedToLinux(std::string(name, len), w.size(), linuxPath)) {
        errno = errnoOf(GetLastError());
        return false;
    }
    return true;
}

FILETIME fileTimeFromUnix(long long seconds, long nanoseconds) {
    // One second and 500 ns become 10000000 + 5 steps on top of the epoch difference,
    // 116444736010000005. Anything below 100 ns is dropped, and times before 1601 become 0 because
    // the result is unsigned.
    long long v = seconds * 10000000LL + nanoseconds / 100 + kEpochDifference;
    if (v < 0)
        v = 0;
    auto u = static_cast<unsigned long long>(v);
    return FILETIME{static_cast<DWORD>(u), static_cast<DWORD>(u >> 32)};
}

// The reverse of fileTimeFromUnix, but in nanoseconds since 1970: a FILETIME value of
// 116444736000000001 gives 100.
long long unixNanosecondsFromFileTime(const FILETIME& ft) {
    long long v = static_cast<long long>(
        (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
    return (v - kEpochDifference) * 100;
}

bool driveCurrentDirectory(int drive, std::string& windowsText) {
    if (drive < 1 || drive > 26)
        return false;
    std::string root = std::string(1, static_cast<char>('A' + drive - 1)) + ":\\";
    std::string mapped;
    if (!mapPath(root, mapped))
        return false;
    std::string cur;
    // The process has one real current folder. If that is on the drive asked for, it is the
    // answer; otherwise the folder remembered by SetCurrentDirectoryW is used, and failing that
    // the root. The live folder goes first because _chdrive and direct chdir calls change it
    // without updating the map.
    if (currentWindowsDirectory(cur) && driveOfWindowsText(cur) == drive) {
        windowsText = cur;
        return true;
    }
    std::lock_guard<std::mutex> lock(driveDirMutex());
    auto it = driveDirs().find(drive);
    windowsText = it != driveDirs().end() ? it->second : root;
    return true;
}

}  // namespace winshim

using winshim::narrowPathToLinux;
using winshim::widePathToLinux;

// ================================================================ 3. attributes

DWORD GetFileAttributesW(LPCWSTR lpFileName) {
    std::string p;
    if (!widePathToLinux(lpFileName, p))
        return INVALID_FILE_ATTRIBUTES;
    struct ::stat st;
    // stat follows links; lstat is the second try, so that a link whose target is gone still has
    // attributes.
    if (sys::stat(p.c_str(), &st) != 0 && sys::lstat(p.c_str(), &st) != 0)
        return failErrno(INVALID_FILE_ATTRIBUTES);
    return winshim::attributesOf(winshim::lastComponent(p), st, S_ISDIR(st.st_mode));
}

BOOL SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes) {
    std::string p;
    if (!widePathToLinux(lpFileName, p))
        return FALSE;
    struct ::stat st;
    if (sys::stat(p.c_str(), &st) != 0)
        return failErrno(FALSE);
    // Only read-only has a meaning here; clearing it gives the owner write
    // rights and nobody else.
    mode_t mode = st.st_mode & 07777;
    // Setting read-only takes write permission from everyone (0664 becomes 0444); clearing it on
    // 0444 gives 0644. The other attribute bits are accepted and ignored.
    mode_t wanted =
        (dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~mode_t{0222}) : (mode | S_IWUSR);
    // chmod is skipped when nothing would change, so a caller who does not own the file still
    // succeeds in that case.
    if (wanted != mode && sys::chmod(p.c_str(), wanted) != 0)
        return failErrno(FALSE);
    return TRUE;
}

// ================================================================ 4. listings

HANDLE FindFirstFileW(LPCWSTR lpFileName, WIN32_FIND_DATAW* lpFindFileData) {
    if (!lpFileName || !lpFindFileData)
        return fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    std::u16string_view w = winshim::wideView(lpFileName);
    bool ok = false;
    std::string text = winshim::toUtf8(w, &ok);
    if (!ok)
        return fail(ERROR_INVALID_NAME, INVALID_HANDLE_VALUE);
    std::size_t sep = text.find_last_of("\\/");
    std::string folderText, pattern;
    if (sep == std::string::npos) {
        // Without a separator, a drive prefix still counts as the folder: "C:*.txt" searches "C:"
        // for "*.txt", and a bare "*.txt" searches ".".
        bool drive = text.size() >= 2 && text[1] == ':';
        folderText = drive ? text.substr(0, 2) : ".";
        pattern = drive ? text.substr(2) : text;
    } else {
        folderText = text.substr(0, sep + 1);
        pattern = text.substr(sep + 1);
        // The separator belongs to a root and must stay: "C:\*" searches "C:\", since "C:" alone
        // would mean the current folder of that drive. For "dir\*" it is removed, which leaves
        // "dir".
        bool root = sep == 0 || (sep == 2 && text[1] == ':');
        if (!root)
            folderText.pop_back();
    }
    // A text that ends in a separator, such as "C:\dir\", names nothing to look for.
    if (pattern.empty())
        return fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
    std::string folder;
    // The length check uses the whole text, pattern included, because the Windows limit applies to
    // what the caller passed.
    if (!winshim::checkedToLinux(folderText, w.size(), folder))
        return INVALID_HANDLE_VALUE;
    DIR* d = sys::opendir(folder.c_str());
    if (!d)
        return fail(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                        : winshim::detail::errorFromErrno(errno),
                    INVALID_HANDLE_VALUE);
    std::vector<std::string> names;
    // The pattern is folded once here; nameMatches then folds only the name for each entry.
    std::u16string folded = winshim::detail::foldSimple(winshim::toUtf16(pattern));
    while (struct dirent* e = sys::readdir(d)) {
        bool valid = false;
        std::u16string wide = winshim::toUtf16(e->d_name, &valid);
        if (valid && winshim::nameMatches(folded, wide))
            names.emplace_back(e->d_name);
    }
    sys::closedir(d);
    // readdir gives no fixed order, so names are sorted by their bytes to make listings
    // repeatable.
    std::sort(names.begin(), names.end());
    auto* h = new winshim::FindHandle;
    for (const auto& n : names) {
        WIN32_FIND_DATAW fd;
        if (winshim::fillFindData(folder, n, fd))
            h->entries.push_back(fd);
    }
    // Names can match and still be dropped by fillFindData, so emptiness is tested on the finished
    // entries. The handle is not registered yet and is deleted directly.
    if (h->entries.empty()) {
        delete h;
        return fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
    }
    *lpFindFileData = h->entries[0];
    h->next = 1;
    SetLastError(ERROR_SUCCESS);
    return winshim::detail::registerHandle(h);
}

BOOL FindNextFileW(HANDLE hFindFile, WIN32_FIND_DATAW* lpFindFileData) {
    auto* h = static_cast<winshim::FindHandle*>(
        winshim::detail::handleOf(hFindFile, HandleObject::Kind::find));
    if (!h)
        return fail(ERROR_INVALID_HANDLE, FALSE);
    if (!lpFindFileData)
        return fail(ERROR_INVALID_PARAMETER, FALSE);
    if (h->next >= h->entries.size())
        return fail(ERROR_NO_MORE_FILES, FALSE);
    *lpFindFileData = h->entries[h->next++];
    return TRUE;
}

BOOL FindClose(HANDLE hFindFile) {
    // The kind is checked first, so that a file handle passed here by mistake is refused and stays
    // open.
    if (!winshim::detail::handleOf(hFindFile, HandleObject::Kind::find))
        return fail(ERROR_INVALID_HANDLE, FALSE);
    return CloseHandle(hFindFile);
}

// ================================================================ 5. folders and files

BOOL CreateDirectoryW(LPCWSTR lpPathName, SECURITY_ATTRIBUTES* lpSecurityAttributes) {
    std::string p;
    if (!widePathToLinux(lpPathName, p))
        return FALSE;
    // A descriptor with permission bits gives the folder those bits from its
    // creation on (the umask still applies), as an access list would.
    mode_t mode = 0777;
    if (lpSecurityAttributes && lpSecurityAttributes->lpSecurityDescriptor) {
        const auto* d =
            static_cast<const SECURITY_DESCRIPTOR*>(lpSecurityAttributes->lpSecurityDescriptor);
        // A descriptor without an access list says nothing about permissions, so the default 0777
        // stays in force.
        if (d->Present & DACL_SECURITY_INFORMATION)
            mode = static_cast<mode_t>(d->Mode & 07777);
    }
    if (sys::mkdir(p.c_str(), mode) != 0)
        return fail(errno == ENOENT ? ERROR_PATH_NOT_FOUND : winshim::detail::errorFromErrno(errno),
                    FALSE);
    return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR lpPathName) {
    std::string p;
    if (!widePathToLinux(lpPathName, p))
        return FALSE;
    struct ::stat st;
    // lstat does not follow links, so a link to a folder is refused with ERROR_DIRECTORY and its
    // target is left alone.
    if (sys::lstat(p.c_str(), &st) != 0)
        return failErrno(FALSE);
    if (!S_ISDIR(st.st_mode))
        return fail(ERROR_DIRECTORY, FALSE);
    // POSIX lets rmdir report a folder that is not empty as either ENOTEMPTY or EEXIST; the second
    // is translated here, since it would otherwise read as "already exists".
    if (sys::rmdir(p.c_str()) != 0)
        return fail(errno == EEXIST ? ERROR_DIR_NOT_EMPTY : winshim::detail::errorFromErrno(errno),
                    FALSE);
    return TRUE;
}

// Tries a plain rename first and turns to copy and delete only when the two names are on different
// file systems and the caller allowed it. Without MOVEFILE_REPLACE_EXISTING an existing target
// makes the call fail.
BOOL MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags) {
    std::string from, to;
    if (!lpNewFileName)
        return fail(ERROR_INVALID_PARAMETER, FALSE);  // delete-at-reboot has no meaning here
    if (!widePathToLinux(lpExistingFileName, from) || !widePathToLinux(lpNewFileName, to))
        return FALSE;
    struct ::stat src, dst;
    if (sys::lstat(from.c_str(), &src) != 0)
        return failErrno(FALSE);
    bool targetExists = sys::lstat(to.c_str(), &dst) == 0;
    if (targetExists && dst.st_dev == src.st_dev && dst.st_ino == src.st_ino) {
        // A change of case only: the case-insensitive look-up found the source
        // itself, so the new name is taken as written.
        std::string literal;
        bool ok = false;
        std::string text = winshim::toUtf8(winshim::wideView(lpNewFileName), &ok);
        if (!winshim::mapPath(text, literal))
            return fail(ERROR_INVALID_NAME, FALSE);
        std::size_t slash = from.find_last_of('/');
        // The folder is taken from the source and only the last part from the new name: moving
        // "/d/A.txt" to "a.txt" gives "/d/a.txt". Equal paths mean that there is nothing to
        // rename.
        to = (slash == std::string::npos ? std::string() : from.substr(0, slash + 1)) +
             winshim::lastComponent(literal);
        if (to == from)
            return TRUE;
        // The target found was the source itself, so it must not count as a file in the way.
        targetExists = false;
    }
    bool replace = (dwFlags & MOVEFILE_REPLACE_EXISTING) != 0;
    if (targetExists && replace && S_ISDIR(dst.st_mode))
        return fail(ERROR_ACCESS_DENIED, FALSE);
    int r;
    if (replace) {
        r = sys::rename(from.c_str(), to.c_str());
    } else {
        // RENAME_NOREPLACE makes the test for an existing target and the rename a single step in
        // the kernel. The lstat below it is used only where the flag is not supported.
        r = sys::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
        if (r != 0 && (errno == EINVAL || errno == ENOSYS)) {  // not offered by this file system
            if (sys::lstat(to.c_str(), &dst) == 0)
                return fail(ERROR_ALREADY_EXISTS, FALSE);
            r = sys::rename(from.c_str(), to.c_str());
        }
    }
    if (r == 0)
        return TRUE;
    if (errno == EEXIST)
        return fail(ERROR_ALREADY_EXISTS, FALSE);
    if (errno != EXDEV)
        return failErrno(FALSE);
    // Only regular files are copied across file systems; folders and links end with
    // ERROR_NOT_SAME_DEVICE. src was read with lstat, so a link is judged as a link.
    if (!(dwFlags & MOVEFILE_COPY_ALLOWED) || !S_ISREG(src.st_mode))
        return fail(ERROR_NOT_SAME_DEVICE, FALSE);
    if (!CopyFileA(from.c_str(), to.c_str(), replace ? FALSE : TRUE))
        return FALSE;
    // The source is removed only after the copy has reported success, so a failed copy leaves it
    // in place.
    if (sys::unlink(from.c_str()) != 0)
        return failErrno(FALSE);
    return TRUE;
}

BOOL CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists) {
    std::string from, to;
    if (!widePathToLinux(lpExistingFileName, from) || !widePathToLinux(lpNewFileName, to))
        return FALSE;
    struct ::stat st;
    // An existing read-only target is refused before the copy begins. With bFailIfExists set the
    // test is left out, because any existing target is an error then.
    if (!bFailIfExists && sys::stat(to.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        winshim::readOnly(st))
        return fail(ERROR_ACCESS_DENIED, FALSE);
    return CopyFileA(from.c_str(), to.c_str(), bFailIfExists);
}

BOOL DeleteFileW(LPCWSTR lpFileName) {
    std::string p;
    if (!widePathToLinux(lpFileName, p))
        return FALSE;
    struct ::stat st;
    if (sys::lstat(p.c_str(), &st) != 0)
        return failErrno(FALSE);
    // The write bit is not tested on a link: its mode is not that of the target, and unlink
    // removes just the link.
    if (S_ISDIR(st.st_mode) || (!S_ISLNK(st.st_mode) && winshim::readOnly(st)))
        return fail(ERROR_ACCESS_DENIED, FALSE);
    if (sys::unlink(p.c_str()) != 0)
        return failErrno(FALSE);
    return TRUE;
}

// Opens a drive, a folder or a file, in that order of testing. The disposition is turned into open
// flags first; what stat finds at the path then decides which errors apply.
HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD,
                   SECURITY_ATTRIBUTES* lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE) {
    if (!lpFileName)
        return fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    std::u16string_view w = winshim::wideView(lpFileName);
    if (w.substr(0, 4) == u"\\\\.\\") {  // a device: only drives ("\\.\X:")
        std::u16string_view dev = w.substr(4);
        if (dev.size() == 2 && dev[1] == u':' && dev[0] < 0x80 &&
            winshim::isAsciiLetter(static_cast<char>(dev[0]))) {
            // A drive handle has no descriptor (-1) and carries the letter for DeviceIoControl.
            // fileOf refuses it, so reading or seeking on it fails with ERROR_INVALID_HANDLE.
            auto* h = new FileHandle(-1);
            h->drive = static_cast<char>(dev[0] & ~0x20);
            std::string mapped;
            if (!winshim::mapPath(std::string(1, h->drive) + ":\\", mapped)) {
                delete h;
                return fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
            }
            SetLastError(ERROR_SUCCESS);
            return winshim::detail::registerHandle(h);
        }
        return fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
    }
    std::string p;
    if (!widePathToLinux(lpFileName, p))
        return INVALID_HANDLE_VALUE;
    bool write = (dwDesiredAccess & (GENERIC_WRITE | GENERIC_ALL | 0x2 | 0x4)) != 0;
    bool read = (dwDesiredAccess & (GENERIC_READ | GENERIC_ALL | 0x1)) != 0;
    // Handles are closed on exec unless the caller's security attributes ask for inheritance.
    int flags = O_CLOEXEC;
    if (lpSecurityAttributes && lpSecurityAttributes->bInheritHandle)
        flags = 0;
    bool truncate = false;
    switch (dwCreationDisposition) {
        case CREATE_NEW:
            flags |= O_CREAT | O_EXCL;
            break;
        case CREATE_ALWAYS:
            flags |= O_CREAT;
            truncate = true;
            break;
        case OPEN_EXISTING:
            break;
        case OPEN_ALWAYS:
            flags |= O_CREAT;
            break;
        case TRUNCATE_EXISTING:
            // Windows requires write access for TRUNCATE_EXISTING. CREATE_ALWAYS has no such rule
            // and gets its write access further down.
            if (!write)
                return fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
            truncate = true;
            break;
        default:
            return fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    }
    struct ::stat st;
    bool existed = sys::stat(p.c_str(), &st) == 0;
    if (existed && S_ISDIR(st.st_mode)) {
        // A folder can be opened only with FILE_FLAG_BACKUP_SEMANTICS and never with a disposition
        // that would empty it.
        if (!(dwFlagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) || truncate)
            return fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
        if (dwCreationDisposition == CREATE_NEW)
            return fail(ERROR_FILE_EXISTS, INVALID_HANDLE_VALUE);
        // Opened read-only whatever access was asked for, since Linux does not open folders for
        // writing. Of the flags only O_CLOEXEC is carried over; O_CREAT would make the open fail
        // on a folder.
        int fd = sys::open(p.c_str(), O_RDONLY | O_DIRECTORY | (flags & O_CLOEXEC));
        if (fd < 0)
            return failErrno(INVALID_HANDLE_VALUE);
        SetLastError(dwCreationDisposition == OPEN_ALWAYS ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
        return winshim::detail::registerHandle(new FileHandle(fd));
    }
    if (existed && dwCreationDisposition == CREATE_NEW)
        return fail(ERROR_FILE_EXISTS, INVALID_HANDLE_VALUE);
    // Tested here because the kernel does not refuse root, while Windows refuses writing to a
    // read-only file whoever asks.
    if (existed && (write || truncate) && winshim::readOnly(st))
        return fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
    if (truncate && existed)
        flags |= O_TRUNC;
    // POSIX leaves O_TRUNC undefined on a read-only open, so write access is added: CREATE_ALWAYS
    // with GENERIC_READ opens O_RDWR.
    if (truncate)
        write = true;
    flags |= write ? (read ? O_RDWR : O_WRONLY) : O_RDONLY;
    // The mode applies to a newly created file only. With 0444 the descriptor from this open can
    // still be written, as the permission is checked on later opens.
    mode_t mode = (dwFlagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    int fd = sys::open(p.c_str(), flags, mode);
    if (fd < 0) {
        if (errno == EEXIST)
            return fail(ERROR_FILE_EXISTS, INVALID_HANDLE_VALUE);
        // With O_CREAT a missing file would have been created, so ENOENT points to a missing
        // folder on the way.
        if (errno == ENOENT && (flags & O_CREAT))
            return fail(ERROR_PATH_NOT_FOUND, INVALID_HANDLE_VALUE);
        return failErrno(INVALID_HANDLE_VALUE);
    }
    bool reportExisting =
        existed && (dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS);
    // Success too sets the last error: callers of CREATE_ALWAYS and OPEN_ALWAYS learn from
    // ERROR_ALREADY_EXISTS that the file was there before.
    SetLastError(reportExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return winshim::detail::registerHandle(new FileHandle(fd));
}

namespace {
// Gives null for a handle of another kind and for a drive handle, so the calls below can use f->fd
// without a further test.
FileHandle* fileOf(HANDLE h) {
    auto* f = static_cast<FileHandle*>(winshim::detail::handleOf(h, HandleObject::Kind::file));
    return f && f->fd >= 0 ? f : nullptr;
}
}  // namespace

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD n, LPDWORD lpRead, LPVOID) {
    FileHandle* f = fileOf(hFile);
    if (!f)
        return fail(ERROR_INVALID_HANDLE, FALSE);
    if (lpRead)
        *lpRead = 0;
    ssize_t r;
    do {
        r = sys::read(f->fd, lpBuffer, n);
    } while (r < 0 && errno == EINTR);
    if (r < 0)
        return failErrno(FALSE);
    // At the end of the file this is TRUE with a count of 0, which is how callers recognise the
    // end. A short read is passed on as it is.
    if (lpRead)
        *lpRead = static_cast<DWORD>(r);
    return TRUE;
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD n, LPDWORD lpWritten, LPVOID) {
    FileHandle* f = fileOf(hFile);
    if (!f)
        return fail(ERROR_INVALID_HANDLE, FALSE);
    if (lpWritten)
        *lpWritten = 0;
    const char* p = static_cast<const char*>(lpBuffer);
    DWORD done = 0;
    // write may take fewer bytes than offered, so the rest is offered again until all n are
    // written. The count is updated on each round, so after a failure the caller still knows how
    // much went out. With n equal to 0 nothing is written and the result is TRUE.
    while (done < n) {
        ssize_t w = sys::write(f->fd, p + done, n - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return fail(
                w < 0 && errno == ENOSPC ? ERROR_DISK_FULL : winshim::detail::errorFromErrno(errno),
                FALSE);
        done += static_cast<DWORD>(w);
        if (lpWritten)
            *lpWritten = done;
    }
    return TRUE;
}

DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, LONG* lpDistanceToMoveHigh,
                     DWORD dwMoveMethod) {
    FileHandle* f = fileOf(hFile);
    if (!f)
        return fail(ERROR_INVALID_HANDLE, INVALID_SET_FILE_POINTER);
    // With a high part, the low part is taken as unsigned: high 0 and low -1 mean 4294967295 bytes
    // forward. Without one, the low part keeps its sign and -1 means one byte back.
    long long distance =
        lpDistanceToMoveHigh
            ? static_cast<long long>(
                  (static_cast<unsigned long long>(static_cast<DWORD>(*lpDistanceToMoveHigh))
                   << 32) |
                  static_cast<DWORD>(lDistanceToMove))
            : lDistanceToMove;
    int whence = dwMoveMethod == FILE_BEGIN     ? SEEK_SET
                 : dwMoveMethod == FILE_CURRENT ? SEEK_CUR
                 : dwMoveMethod == FILE_END     ? SEEK_END
                                                : -1;
    if (whence < 0)
        return fail(ERROR_INVALID_PARAMETER, INVALID_SET_FILE_POINTER);
    off_t pos = sys::lseek(f->fd, static_cast<off_t>(distance), whence);
    if (pos < 0)
        return fail(errno == EINVAL ? 131u /* ERROR_NEGATIVE_SEEK */
                                    : winshim::detail::errorFromErrno(errno),
                    INVALID_SET_FILE_POINTER);
    auto u = static_cast<unsigned long long>(pos);
    if (lpDistanceToMoveHigh)
        *lpDistanceToMoveHigh = static_cast<LONG>(u >> 32);
    // The low half of a valid position can equal INVALID_SET_FILE_POINTER, for instance at
    // 4294967295. Callers tell that from a failure by the last error, so it must be cleared on
    // success.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(u);
}

BOOL SetEndOfFile(HANDLE hFile) {
    FileHandle* f = fileOf(hFile);
    if (!f)
        return fail(ERROR_INVALID_HANDLE, FALSE);
    off_t pos = sys::lseek(f->fd, 0, SEEK_CUR);
    // Cuts or extends the file to the current position; extended space reads as zeros. The
    // position itself does not move.
    if (pos < 0 || sys::ftruncate(f->fd, pos) != 0)
        return failErrno(FALSE);
    return TRUE;
}

DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
    FileHandle* f = fileOf(hFile);
    if (!f)
        return fail(ERROR_INVALID_HANDLE, INVALID_FILE_SIZE);
    struct ::stat st;
    if (sys::fstat(f->fd, &st) != 0)
        return failErrno(INVALID_FILE_SIZE);
    auto size = static_cast<unsigned long long>(st.st_size);
    if (lpFileSizeHigh)
        *lpFileSizeHigh = static_cast<DWORD>(size >> 32);
    // Cleared for the same reason as in SetFilePointer: a low half of 0xFFFFFFFF can be part of a
    // real size.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(size);
}

BOOL GetFileTime(HANDLE hFile, FILETIME* lpCreationTime, FILETIME* lpLastAccessTime,
                 FILETIME* lpLastWriteTime) {
    FileHandle* f = fileOf(hFile);
    if (!f)
        return fail(ERROR_INVALID_HANDLE, FALSE);
    struct ::stat st;
    if (sys::fstat(f->fd, &st) != 0)
        return failErrno(FALSE);
    if (lpCreationTime)
        *lpCreationTime = winshim::fileTimeOf(st.st_ctim);
    if (lpLastAccessTime)
        *lpLastAccessTime = winshim::fileTimeOf(st.st_atim);
    if (lpLastWriteTime)
        *lpLastWriteTime = winshim::fileTimeOf(st.st_mtim);
    return TRUE;
}

// ================================================================ 6. current folder

DWORD GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer) {
    std::string cur;
    if (!winshim::currentWindowsDirectory(cur))
        return failErrno(DWORD{0});
    std::u16string w = winshim::toUtf16(cur);
    // The two results count differently. "C:\src" has 6 units: a buffer of 6 or less gets 7, the
    // size needed with the closing zero, and a buffer of 7 is filled and gets 6.
    if (!lpBuffer || nBufferLength <= w.size())
        return static_cast<DWORD>(w.size() + 1);
    std::copy(w.begin(), w.end(), lpBuffer);
    lpBuffer[w.size()] = 0;
    return static_cast<DWORD>(w.size());
}

BOOL SetCurrentDirectoryW(LPCWSTR lpPathName) {
    std::string p;
    if (!widePathToLinux(lpPathName, p))
        return FALSE;
    if (sys::chdir(p.c_str()) != 0)
        return fail(errno == ENOTDIR  ? ERROR_DIRECTORY
                    : errno == ENOENT ? ERROR_PATH_NOT_FOUND
                                      : winshim::detail::errorFromErrno(errno),
                    FALSE);
    // The folder is read back after chdir, so the map holds the full Windows form and not the text
    // passed in, which may be relative. A folder without a drive letter goes under key 0, which
    // driveCurrentDirectory never looks up.
    std::string cur;
    if (winshim::currentWindowsDirectory(cur)) {
        std::lock_guard<std::mutex> lock(winshim::driveDirMutex());
        winshim::driveDirs()[winshim::driveOfWindowsText(cur)] = cur;
    }
    return TRUE;
}

int _getdrive() {
    std::string cur;
    return winshim::currentWindowsDirectory(cur) ? winshim::driveOfWindowsText(cur) : 0;
}

// Changes to the folder last used on that drive, which is what Windows programs expect when they
// return to a drive. All failures are reported as EACCES.
int _chdrive(int drive) {
    std::string text, p;
    if (!winshim::driveCurrentDirectory(drive, text)) {
        errno = EACCES;
        return -1;
    }
    if (drive == _getdrive())
        return 0;
    if (!winshim::toLinuxPath(text, p) || sys::chdir(p.c_str()) != 0) {
        // The remembered folder may have been removed since, so the root of the drive is the
        // second choice.
        std::string root = std::string(1, static_cast<char>('A' + drive - 1)) + ":\\";
        if (!winshim::toLinuxPath(root, p) || sys::chdir(p.c_str()) != 0) {
            errno = EACCES;
            return -1;
        }
    }
    return 0;
}

// ================================================================ 7. file times

LONG CompareFileTime(const FILETIME* a, const FILETIME* b) {
    // The halves are joined before comparing, because the high half must weigh more than the low
    // one.
    auto value = [](const FILETIME* t) {
        return (static_cast<unsigned long long>(t->dwHighDateTime) << 32) | t->dwLowDateTime;
    };
    unsigned long long x = value(a), y = value(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

// ================================================================ 8. change notifications

HANDLE FindFirstChangeNotificationW(LPCWSTR lpPathName, BOOL, DWORD dwNotifyFilter) {
    constexpr DWORD known = 0x17F;
    // An empty filter or one with a bit outside 0x17F, such as 0x80, is refused.
    if (dwNotifyFilter == 0 || (dwNotifyFilter & ~known))
        return fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    std::string p;
    if (!widePathToLinux(lpPathName, p))
        return INVALID_HANDLE_VALUE;
    // IN_ONLYDIR makes the watch fail on a plain file with ENOTDIR, which is reported below as
    // ERROR_PATH_NOT_FOUND.
    uint32_t mask = IN_ONLYDIR;
    if (dwNotifyFilter & (FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME))
        mask |= IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
    if (dwNotifyFilter & (FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SECURITY))
        mask |= IN_ATTRIB;
    if (dwNotifyFilter & (FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE))
        mask |= IN_MODIFY | IN_CLOSE_WRITE;
    if (dwNotifyFilter & FILE_NOTIFY_CHANGE_LAST_ACCESS)
        mask |= IN_ACCESS;
    if (dwNotifyFilter & FILE_NOTIFY_CHANGE_CREATION)
        mask |= IN_CREATE;
    // IN_NONBLOCK is required by FindNextChangeNotification, which reads until nothing is left; on
    // a blocking descriptor that loop would hang.
    int fd = sys::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return failErrno(INVALID_HANDLE_VALUE);
    if (sys::inotify_add_watch(fd, p.c_str(), mask) < 0) {
        // errno is saved because close may change it before it is translated.
        int e = errno;
        // allow(hand-close): a handle object owns the descriptor, or errno is kept across the close
        // of a failed open
        sys::close(fd);
        return fail(
            e == ENOENT || e == ENOTDIR ? ERROR_PATH_NOT_FOUND : winshim::detail::errorFromErrno(e),
            INVALID_HANDLE_VALUE);
    }
    auto* h = new winshim::NotifyHandle;
    h->fd = fd;
    SetLastError(ERROR_SUCCESS);
    return winshim::detail::registerHandle(h);
}

BOOL FindNextChangeNotification(HANDLE hChangeHandle) {
    auto* h = static_cast<winshim::NotifyHandle*>(
        winshim::detail::handleOf(hChangeHandle, HandleObject::Kind::notify));
    if (!h)
        return fail(ERROR_INVALID_HANDLE, FALSE);
    // inotify events are structures, so the buffer has their alignment; 4096 bytes is more than
    // one event with the longest name needs, and read would fail on a buffer too small for the
    // next one.
    alignas(struct inotify_event) char buf[4096];
    // Discards the events queued so far, so that the descriptor becomes readable again only on a
    // new change. The loop ends when read reports that the queue is empty.
    while (sys::read(h->fd, buf, sizeof buf) > 0) {
    }
    return TRUE;
}

BOOL FindCloseChangeNotification(HANDLE hChangeHandle) {
    if (!winshim::detail::handleOf(hChangeHandle, HandleObject::Kind::notify))
        return fail(ERROR_INVALID_HANDLE, FALSE);
    return CloseHandle(hChangeHandle);
}

namespace winshim::detail {
// Does not check the kind: the caller must already know that h is a notify handle, or the cast is
// invalid.
int changeNotificationFd(HandleObject* h) { return static_cast<winshim::NotifyHandle*>(h)->fd; }
}  // namespace winshim::detail

// ================================================================ 9. C runtime

namespace {

// Windows forbids writing a read-only file whoever asks; root on Linux would not be refused.
bool refusedAsReadOnly(const std::string& p) {
    struct ::stat st;
    // A missing file is not refused here, so the open that follows decides whether to create it or
    // to fail.
    return sys::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && winshim::readOnly(st);
}

}  // namespace

int _open(const char* filename, int oflag, int pmode) {
    std::string p;
    if (!narrowPathToLinux(filename, p))
        return -1;
    int flags = 0;
    // The two lowest bits hold the access mode; the value 3 names none of the three modes and is
    // refused.
    switch (oflag & 3) {
        case _O_WRONLY:
            flags = O_WRONLY;
            break;
        case _O_RDWR:
            flags = O_RDWR;
            break;
        case _O_RDONLY:
            flags = O_RDONLY;
            break;
        default:
            errno = EINVAL;
            return -1;
    }
    if (oflag & _O_APPEND)
        flags |= O_APPEND;
    if (oflag & _O_CREAT)
        flags |= O_CREAT;
    if (oflag & _O_TRUNC)
        flags |= O_TRUNC;
    if (oflag & _O_EXCL)
        flags |= O_EXCL;
    if (oflag & _O_NOINHERIT)
        flags |= O_CLOEXEC;
    bool writes = (flags & (O_WRONLY | O_RDWR | O_TRUNC)) != 0;
    // An exclusive create skips the test, because an existing file makes that open fail with
    // EEXIST anyway.
    if (writes && !(flags & O_EXCL) && refusedAsReadOnly(p)) {
        errno = EACCES;
        return -1;
    }
    mode_t mode = pmode ? static_cast<mode_t>(pmode & 0777) : 0666;
    int fd = sys::open(p.c_str(), flags, mode);
    // The name goes at once, but the data lives until the last descriptor on it is closed. The
    // result is a file that disappears by itself, even if the process dies.
    if (fd >= 0 && (oflag & _O_TEMPORARY))
        sys::unlink(p.c_str());
    return fd;
}

FILE* _wfopen(const char16_t* filename, const char16_t* mode) {
    if (!filename || !mode || !*mode) {
        errno = EINVAL;
        return nullptr;
    }
    std::string p;
    if (!widePathToLinux(filename, p)) {
        errno = winshim::errnoOf(GetLastError());
        return nullptr;
    }
    int flags = 0;
    bool plus = false, exclusive = false;
    // Reading starts after the first letter and stops at a comma, so the letters in a suffix such
    // as ", ccs=UTF-8" are not mistaken for mode flags.
    for (const char16_t* m = mode + 1; *m && *m != u','; ++m) {
        plus = plus || *m == u'+';
        exclusive = exclusive || *m == u'x';
    }
    std::string fm;
    switch (mode[0]) {
        case u'r':
            flags = plus ? O_RDWR : O_RDONLY;
            fm = plus ? "r+" : "r";
            break;
        case u'w':
            // The file is emptied or created by this open. fdopen does not truncate for "w", so
            // O_TRUNC cannot be left out.
            flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC | (exclusive ? O_EXCL : 0);
            fm = plus ? "w+" : "w";
            break;
        case u'a':
            flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
            fm = plus ? "a+" : "a";
            break;
        default:
            errno = EINVAL;
            return nullptr;
    }
    if ((flags & (O_WRONLY | O_RDWR)) && !exclusive && refusedAsReadOnly(p)) {
        errno = EACCES;
        return nullptr;
    }
    int fd = sys::open(p.c_str(), flags | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    // fdopen takes over the descriptor only when it succeeds; on failure it still belongs to this
    // function and must be closed here.
    FILE* f = fdopen(fd, fm.c_str());
    if (!f) {
        int e = errno;
        // allow(hand-close): a handle object owns the descriptor, or errno is kept across the close
        // of a failed open
        sys::close(fd);
        errno = e;
    }
    return f;
}

int tmpfile_s(FILE** pFilePtr) {
    if (!pFilePtr)
        return EINVAL;
    *pFilePtr = nullptr;
    std::string dir = winshim::environmentValue("TMPDIR");
    // Only an absolute TMPDIR is used; an empty or relative one gives "/tmp", so the place does
    // not depend on the current folder.
    if (dir.empty() || dir[0] != '/')
        dir = "/tmp";
    // O_TMPFILE creates a file that has no name at all, so nothing is left behind whatever happens
    // next.
    int fd = sys::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // These errors mean that the kernel or the file system does not offer O_TMPFILE. Others, such
    // as a missing folder, are returned as they are.
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // No anonymous files here: a fresh name, removed at once.
        static std::atomic<unsigned> counter{0};
        // Names look like "/tmp/tmp1234.0", from the process id and a counter shared by all
        // threads. O_EXCL refuses a name already in use, and then the next number is tried, up to
        // 100 times; any other error ends the loop and becomes the result.
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            std::string name =
                dir + "/tmp" + std::to_string(::getpid()) + "." + std::to_string(counter++);
            fd = sys::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd >= 0)
                sys::unlink(name.c_str());
            else if (errno != EEXIST)
                break;
        }
    }
    if (fd < 0)
        return errno;
    FILE* f = fdopen(fd, "w+b");
    if (!f) {
        int e = errno;
        // allow(hand-close): a handle object owns the descriptor, or errno is kept across the close
        // of a failed open
        sys::close(fd);
        return e;
    }
    *pFilePtr = f;
    return 0;
}
