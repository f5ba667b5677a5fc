// C-runtime wrappers on UTF-8 names (btk/crt.h).
//
// Divisions, in order:
//   1. helpers: answers, normalising
//   2. environment, name comparison
//   3. file information
//   4. current folder, full paths
//   5. removing, renaming, folders
//   6. streams and temporary names
#include "btk/crt.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "btk/env.h"
#include "winshim/codepage.h"
#include "winshim/env.h"
#include "winshim/fileapi.h"
#include "winshim/path.h"
#include "winshim/syscall.h"

// ================================================================ 1. helpers: answers, normalising

namespace sys = winshim::sys;

namespace {

// Only A to Z change; bytes of multi-byte UTF-8 characters pass through untouched, whatever the
// locale.
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; }

// The missing owner write bit of a regular file plays the part of the read-only attribute; folders
// never count as read-only here.
bool readOnlyFile(const struct stat& st) { return S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR); }

int failWith(int e) {
    errno = e;
    return -1;
}

// Copies `text` into the caller's buffer, or a malloc'd one when buf is null.
char* answerText(const std::string& text, char* buf, std::size_t size) {
    // With a null buf, size is a minimum: the block holds at least size bytes and always the text
    // with its terminator. The caller releases it with free.
    if (!buf) {
        std::size_t n = std::max(size, text.size() + 1);
        buf = static_cast<char*>(std::malloc(n));
        if (!buf) {
            errno = ENOMEM;
            return nullptr;
        }
    } else if (size <= text.size()) {
        errno = ERANGE;
        return nullptr;
    }
    std::memcpy(buf, text.c_str(), text.size() + 1);
    return buf;
}

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Resolves "." and ".." in `rest` (components separated by '\') below `root`.
std::string normaliseBelow(const std::string& root, const std::string& rest) {
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i <= rest.size()) {
        std::size_t j = rest.find('\\', i);
        if (j == std::string::npos)
            j = rest.size();
        std::string c = rest.substr(i, j - i);
        i = j + 1;
        // Doubled separators give empty components, which vanish here, so callers may join pieces
        // with an extra '\'.
        if (c.empty() || c == ".")
            continue;
        if (c == "..") {
            // At the top there is nothing to drop, so ".." never climbs above the root.
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.push_back(c);
    }
    std::string out = root;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k)
            out += '\\';
        out += parts[k];
    }
    // A closing separator is kept, except when no part is left: the root already ends in one.
    bool trailing = !rest.empty() && rest.back() == '\\' && !parts.empty();
    if (trailing)
        out += '\\';
    return out;
}

}  // namespace

// ================================================================ 2. environment, name comparison

const char* btk_getenv(const char* name) {
    // The pointer answered points into this map. Map nodes do not move, so it stays good while
    // other names are read, until the same thread asks for the same name again or ends.
    thread_local std::map<std::string, std::string> copies;
    btkString value;
    if (!name || !btkGetEnv(name, value))
        return nullptr;
    std::string& slot = copies[name];
    slot = value;
    return slot.c_str();
}

int btk_strcasecmp(const char* a, const char* b) {
    // The largest size_t is in effect no limit, so the terminator ends the comparison.
    return btk_strncasecmp(a, b, static_cast<size_t>(-1));
}

int btk_strncasecmp(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        // Unsigned bytes make characters above 0x7F sort after ASCII, whether or not char is
        // signed.
        auto x = static_cast<unsigned char>(lowerAscii(a[i]));
        auto y = static_cast<unsigned char>(lowerAscii(b[i]));
        // Testing x alone for zero is enough: if only one string ends here, the bytes already
        // differ.
        if (x != y || x == 0)
            return x - y;
    }
    return 0;
}

int btk_open(const char* name, int oflag, int pmode) { return _open(name, oflag, pmode); }

// ================================================================ 3. file information

int btk_access(const char* name, int mode) {
    std::string p;
    if (!winshim::narrowPathToLinux(name, p))
        return -1;
    // Just 0 (exists), 2 (write), 4 (read) and 6 (both) are accepted.
    if (mode & ~6)
        return failWith(EINVAL);
    struct stat st;
    if (sys::stat(p.c_str(), &st) != 0)
        return -1;
    // Tested apart from the access call, which lets a privileged process write whatever the mode
    // bits say.
    if ((mode & 2) && readOnlyFile(st))
        return failWith(EACCES);
    if (mode && sys::access(p.c_str(), mode) != 0)
        return -1;
    return 0;
}

int btk_stat(const char* name, btk_stat_t* out) {
    std::string p;
    if (!out)
        return failWith(EINVAL);
    if (!winshim::narrowPathToLinux(name, p))
        return -1;
    struct stat st;
    if (sys::stat(p.c_str(), &st) != 0)
        return -1;
    out->st_mode = st.st_mode;
    out->st_size = st.st_size;
    out->st_atime_ = st.st_atim.tv_sec;
    out->st_mtime_ = st.st_mtim.tv_sec;
    out->st_ctime_ = st.st_ctim.tv_sec;
    out->st_nlink = static_cast<int>(st.st_nlink);
    std::string w = winshim::toWindowsPath(p);
    // The drive number counts from A = 0: "c:" clears bit 0x20 to give 'C', less 'A' is 2. A path
    // without a drive letter also answers 2.
    out->st_dev = w.size() >= 2 && w[1] == ':' ? (w[0] & ~0x20) - 'A' : 2;
    return 0;
}

int btk_utime(const char* name, const btk_utimbuf_t* times) {
    std::string p;
    if (!winshim::narrowPathToLinux(name, p))
        return -1;
    struct timespec ts[2];
    if (times) {
        ts[0] = {static_cast<time_t>(times->actime), 0};
        ts[1] = {static_cast<time_t>(times->modtime), 0};
    } else {
        // UTIME_NOW in the nanoseconds field makes the system use the current time and ignore the
        // seconds.
        ts[0] = {0, UTIME_NOW};
        ts[1] = {0, UTIME_NOW};
    }
    struct stat st;
    // An owner may set times on a file without write permission, so the refusal must be made here.
    // A failed stat falls through, and utimensat then reports the reason.
    if (sys::stat(p.c_str(), &st) == 0 && readOnlyFile(st))
        return failWith(EACCES);
    return sys::utimensat(AT_FDCWD, p.c_str(), ts, 0);
}

// ================================================================ 4. current folder, full paths

char* btk_getcwd(char* buf, int size) {
    char cwd[PATH_MAX];
    // A negative size must be caught before the cast to size_t below, where it would become huge.
    // Size 0 is fine with a null buf, which asks for an allocated answer.
    if (size < 0 || (buf && size == 0)) {
        errno = EINVAL;
        return nullptr;
    }
    if (!sys::getcwd(cwd, sizeof cwd))
        return nullptr;
    return answerText(winshim::toWindowsPath(cwd), buf, static_cast<std::size_t>(size));
}

char* btk_getdcwd(int drive, char* buf, int size) {
    if (size < 0 || (buf && size == 0)) {
        errno = EINVAL;
        return nullptr;
    }
    std::string text;
    // Drive 0 means the current drive; otherwise 1 is A.
    if (!winshim::driveCurrentDirectory(drive ? drive : _getdrive(), text)) {
        errno = EACCES;
        return nullptr;
    }
    return answerText(text, buf, static_cast<std::size_t>(size));
}

// Works on the text alone, so the named file need not exist. The answer goes to out, or to a
// malloc'd block when out is null.
char* btk_fullpath(char* out, const char* name, size_t size) {
    if (!name || !*name) {
        char* cwd = btk_getcwd(nullptr, 0);
        if (!cwd)
            return nullptr;
        std::string c = cwd;
        std::free(cwd);
        return answerText(c, out, size);
    }
    std::string s = name;
    // Two leading slashes are left alone, as they begin a server name and not a Linux path.
    if (s[0] == '/' && (s.size() < 2 || s[1] != '/'))
        s = winshim::toWindowsPath(s);  // a Linux path: its Windows form
    for (char& c : s)
        if (c == '/')
            c = '\\';
    std::string result;
    if (s.size() >= 2 && s[0] == '\\' && s[1] == '\\') {  // \\server\share\rest
        std::size_t server = s.find('\\', 2);
        std::size_t share = server == std::string::npos ? server : s.find('\\', server + 1);
        // Server and share together form the root, so ".." cannot leave the share:
        // "\\srv\share\a\..\b" gives "\\srv\share\b".
        std::string root = share == std::string::npos ? s : s.substr(0, share);
        std::string rest = share == std::string::npos ? "" : s.substr(share + 1);
        result = normaliseBelow(root + "\\", rest);
    } else if (s.size() >= 2 && isLetter(s[0]) && s[1] == ':') {
        char letter = static_cast<char>(s[0] & ~0x20);
        std::string rest = s.substr(2);
        if (rest.empty() || rest[0] != '\\') {  // relative to that drive's current folder
            std::string cur;
            // A drive without a known current folder starts from its root. With "D:\work" current
            // on D, "d:x" becomes "\work\x" below "D:\", so "D:\work\x".
            if (!winshim::driveCurrentDirectory(letter - 'A' + 1, cur))
                cur = std::string(1, letter) + ":\\";
            rest = cur.substr(2) + "\\" + rest;
        }
        result = normaliseBelow(std::string(1, letter) + ":\\", rest);
    } else {
        char* cwd = btk_getcwd(nullptr, 0);
        if (!cwd)
            return nullptr;
        std::string cur = cwd;
        std::free(cwd);
        // A leading '\' replaces the folder but keeps the current drive. From "C:\work", "\tmp"
        // gives "C:\tmp" and "..\a" gives "C:\a".
        std::string rest = s[0] == '\\' ? s : cur.substr(2) + "\\" + s;
        result = normaliseBelow(cur.substr(0, 2) + "\\", rest);
    }
    return answerText(result, out, size);
}

// ================================================================ 5. removing, renaming, folders

int btk_unlink(const char* name) {
    std::string p;
    if (!winshim::narrowPathToLinux(name, p))
        return -1;
    struct stat st;
    // lstat judges a link itself, so a link to a folder can be removed and a link's target is
    // never consulted.
    if (sys::lstat(p.c_str(), &st) != 0)
        return -1;
    // Linux asks for write permission on the folder, not the file, so without this test a
    // read-only file would be deleted.
    if (S_ISDIR(st.st_mode) || readOnlyFile(st))
        return failWith(EACCES);
    return sys::unlink(p.c_str());
}

int btk_rename(const char* from, const char* to) {
    std::string a, b;
    if (!winshim::narrowPathToLinux(from, a) || !winshim::narrowPathToLinux(to, b))
        return -1;
    struct stat st;
    if (sys::lstat(a.c_str(), &st) != 0)
        return -1;
    // Placed after lstat so that a missing source still fails; the no-replace rename would report
    // an existing file renamed to itself as EEXIST.
    if (a == b)
        return 0;
    // RENAME_NOREPLACE makes the system itself refuse an existing target, in one step with the
    // rename.
    if (sys::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno == EINVAL || errno == ENOSYS) {  // not offered by this file system
        // Plain rename replaces its target, so the target has to be looked for first.
        if (sys::lstat(b.c_str(), &st) == 0)
            return failWith(EACCES);
        return sys::rename(a.c_str(), b.c_str());
    }
    return errno == EEXIST ? failWith(EACCES) : -1;
}

int btk_mkdir(const char* name) {
    std::string p;
    if (!winshim::narrowPathToLinux(name, p))
        return -1;
    return sys::mkdir(p.c_str(), 0777);
}

int btk_rmdir(const char* name) {
    std::string p;
    if (!winshim::narrowPathToLinux(name, p))
        return -1;
    if (sys::rmdir(p.c_str()) == 0)
        return 0;
    // POSIX lets a system report a folder with contents as either EEXIST or ENOTEMPTY; callers see
    // only the latter.
    return errno == EEXIST ? failWith(ENOTEMPTY) : -1;
}

// ================================================================ 6. streams and temporary names

FILE* btk_fopen(const char* name, const char* mode) {
    if (!name || !mode) {
        errno = EINVAL;
        return nullptr;
    }
    bool ok = false;
    // A name that does not convert is refused, so a file of some altered name is never opened.
    std::u16string w = winshim::toUtf16(name, &ok);
    std::u16string m = winshim::toUtf16(mode);
    if (!ok) {
        errno = EINVAL;
        return nullptr;
    }
    return _wfopen(w.c_str(), m.c_str());
}

char* btk_tempnam(const char* dir, const char* prefix) {
    auto isFolder = [](const std::string& text) {
        std::string p;
        struct stat st;
        return !text.empty() && winshim::narrowPathToLinux(text.c_str(), p) &&
               sys::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    };
    // The folder is the first that exists of TMP, dir, TMPDIR and /tmp, so the environment's TMP
    // wins over the caller's dir.
    std::string folder = winshim::environmentValue("TMP");
    if (!isFolder(folder))
        folder = dir ? dir : "";
    if (!isFolder(folder))
        folder = winshim::environmentValue("TMPDIR");
    if (!isFolder(folder))
        folder = "/tmp";
    // The separator follows the folder's own style, so a Linux folder gives a Linux name and a
    // Windows folder a Windows one.
    bool windowsForm = winshim::isWindowsPathText(folder);
    char sep = windowsForm ? '\\' : '/';
    // back() needs a non-empty string; isFolder refuses empty text, and the last fallback is a
    // literal.
    if (folder.back() != sep && folder.back() != '/' && folder.back() != '\\')
        folder += sep;
    // Shared by all threads, so simultaneous calls draw different numbers.
    static std::atomic<unsigned> counter{0};
    std::string stem = folder + (prefix ? prefix : "");
    for (int attempt = 0; attempt < 10000; ++attempt) {
        // Process 123456 with counter 7 adds "23456_7" after the prefix.
        std::string name = stem + std::to_string(static_cast<unsigned>(::getpid()) % 100000) + "_" +
                           std::to_string(counter++);
        std::string p;
        struct stat st;
        if (!winshim::narrowPathToLinux(name.c_str(), p))
            return nullptr;
        // lstat counts a dangling link as a taken name. The result comes from strdup, so the
        // caller releases it with free.
        if (sys::lstat(p.c_str(), &st) != 0 && errno == ENOENT)
            return strdup(name.c_str());
    }
    errno = EEXIST;
    return nullptr;
}
