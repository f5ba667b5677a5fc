// The registry over a file-backed store (winshim/registry.h).
//
// Divisions: 1. names and the store's root; 2. key handles and path walking;
// 3. value files (read, atomic write); 4. the Windows calls;
// 5. environment expansion.
//
// Writers and the store's lock: every call that changes the store (creating or
// opening a key with RegCreateKeyExW, setting or deleting a value, deleting a
// key) holds an exclusive flock on "<root>/.lock" from its look-up to its last
// change. Two writers can thus never both miss a name and make it twice in
// different letter case, and a key's deletion never races a value being added
// to it. The lock is advisory and shared with other processes that use the
// same store. Readers take no lock: a value file is always replaced whole by
// rename, so a reader sees the old or the new value. Writers take nothing else
// while they hold it, so it cannot deadlock.
#include "winshim/registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unistd.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <unordered_set>
#include <vector>

#include "internal.h"
#include "winshim/codepage.h"
#include "winshim/env.h"
#include "winshim/path.h"
#include "winshim/syscall.h"

extern char** environ;

namespace winshim {
namespace {

// ================================================================ 1. names and root

constexpr std::size_t kMaxFileName = 250;  // leaves room for "@" and the file system's 255
constexpr std::size_t kMaxKeyName = 255;   // Windows' limits, in UTF-16 units
constexpr std::size_t kMaxValueName = 16383;

// Names compare by the Windows rule: simple folding, code point by code point.
bool equalsFold(std::u16string_view a, std::u16string_view b) {
    return detail::foldSimple(a) == detail::foldSimple(b);
}

int compareFold(const std::u16string& a, const std::u16string& b) {
    int c = detail::foldSimple(a).compare(detail::foldSimple(b));
    return c != 0 ? c : a.compare(b);
}

std::u16string wideArg(LPCWSTR s) {
    if (!s)
        return {};
    std::size_t n = 0;
    while (s[n])
        ++n;
    return std::u16string(s, n);
}

}  // namespace

bool encodeRegistryName(std::u16string_view name, std::string& fileName) {
    bool ok = true;
    std::string utf8 = toUtf8(name, &ok);
    if (!ok)
        return false;
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        bool escape =
            c == '/' || c == '\\' || c == '%' || c == '\0' || (i == 0 && (c == '.' || c == '@'));
        if (escape) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    if (out.size() > kMaxFileName)
        return false;
    fileName = std::move(out);
    return true;
}

std::u16string decodeRegistryName(std::string_view f) {
    auto hexValue = [](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < f.size(); ++i) {
        if (f[i] == '%' && i + 2 < f.size() + 0 && hexValue(f[i + 1]) >= 0 &&
            hexValue(f[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(f[i + 1]) * 16 + hexValue(f[i + 2]));
            i += 2;
        } else {
            out += f[i];
        }
    }
    return toUtf16(out);
}

std::string registryRoot() {
    std::string base;
    if (std::string r = environmentValue("MHVX_REGISTRY_DIR"); !r.empty()) {
        base = r;
    } else {
        if (std::string x = environmentValue("XDG_CONFIG_HOME"); !x.empty()) {
            base = x;
        } else {
            std::string h = environmentValue("HOME");
            if (h.empty()) {
                struct passwd pw, *res = nullptr;
                char buf[4096];
                if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &res) == 0 && res)
                    h = res->pw_dir;
            }
            base = h + "/.config";
        }
        base += "/mhvx/registry";
    }
    std::string mapped;
    return mapPath(base, mapped) ? mapped : base;
}

namespace {

// ================================================================ 2. keys

struct RegKey {
    static constexpr unsigned kMagic = 0x5245474Bu;  // "REGK"
    unsigned magic = kMagic;
    std::string dir;  // Linux folder of the key
};

std::mutex gKeyMutex;
std::unordered_set<RegKey*>& liveKeys() {
    static auto* s = new std::unordered_set<RegKey*>;
    return *s;
}

const char* hiveName(HKEY h) {
    switch (static_cast<std::uint32_t>(reinterpret_cast<ULONG_PTR>(h))) {
        case 0x80000000u:
            return "HKEY_CLASSES_ROOT";
        case 0x80000001u:
            return "HKEY_CURRENT_USER";
        case 0x80000002u:
            return "HKEY_LOCAL_MACHINE";
        case 0x80000003u:
            return "HKEY_USERS";
        case 0x80000004u:
            return "HKEY_PERFORMANCE_DATA";
        case 0x80000005u:
            return "HKEY_CURRENT_CONFIG";
        default:
            return nullptr;
    }
}

bool isPredefined(HKEY h) {
    ULONG_PTR v = reinterpret_cast<ULONG_PTR>(h);
    return (v >> 32) == 0xFFFFFFFFu && hiveName(h) != nullptr;
}

// The folder behind a key handle ("" for a handle that is not ours).
std::string keyDir(HKEY h) {
    if (isPredefined(h))
        return registryRoot() + "/" + hiveName(h);
    auto* k = reinterpret_cast<RegKey*>(h);
    std::lock_guard<std::mutex> lock(gKeyMutex);
    if (!liveKeys().count(k))
        return {};
    return k->dir;
}

bool isDir(const std::string& p) {
    struct ::stat st;
    return sys::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool isFile(const std::string& p) {
    struct ::stat st;
    return sys::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

struct Entry {
    std::string file;     // name on disk
    std::u16string name;  // decoded name
};

// Sub-keys (folders) or values (files "@...") of a key folder, ordered by name.
std::vector<Entry> listEntries(const std::string& dir, bool values) {
    std::vector<Entry> out;
    DIR* d = sys::opendir(dir.c_str());
    if (!d)
        return out;
    while (struct dirent* e = sys::readdir(d)) {
        std::string_view n = e->d_name;
        if (n.empty() || n[0] == '.')
            continue;
        bool isValue = n[0] == '@';
        if (isValue != values)
            continue;
        std::string full = dir + "/" + std::string(n);
        if (values ? !isFile(full) : !isDir(full))
            continue;
        out.push_back({std::string(n), decodeRegistryName(values ? n.substr(1) : n)});
    }
    sys::closedir(d);
    std::sort(out.begin(), out.end(),
              [](const Entry& a, const Entry& b) { return compareFold(a.name, b.name) < 0; });
    return out;
}

// Finds the entry of `dir` named `name` ignoring case; "" when absent.
std::string findEntry(const std::string& dir, std::u16string_view name, bool value) {
    std::string enc;
    if (!encodeRegistryName(name, enc))
        return {};
    std::string exact = (value ? "@" : "") + enc;
    if (value ? isFile(dir + "/" + exact) : isDir(dir + "/" + exact))
        return exact;
    for (const auto& e : listEntries(dir, value))
        if (equalsFold(e.name, name))
            return e.file;
    return {};
}

// Splits a sub-key text at "\". A trailing "\" is allowed; empty components
// elsewhere are not.
bool splitKeyPath(const std::u16string& sub, std::vector<std::u16string>& parts) {
    parts.clear();
    std::size_t i = 0;
    while (i < sub.size()) {
        std::size_t j = sub.find(u'\\', i);
        if (j == std::u16string::npos)
            j = sub.size();
        if (j == i)
            return false;
        if (j - i > kMaxKeyName)
            return false;
        parts.push_back(sub.substr(i, j - i));
        i = j + 1;
    }
    return true;
}

// Makes `dir` and its missing parents, private to the user.
LSTATUS makeFolders(const std::string& dir) {
    for (std::size_t i = 1; i <= dir.size(); ++i) {
        if (i == dir.size() || dir[i] == '/') {
            std::string p = dir.substr(0, i);
            if (!isDir(p) && sys::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST)
                return detail::errorFromErrno(errno);
        }
    }
    return ERROR_SUCCESS;
}

// The writers' lock on the store (see the top of this file); released when
// the object ends.
class StoreLock {
public:
    StoreLock() = default;
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;
    ~StoreLock() {
        if (mFd >= 0)
            // allow(hand-close): the store lock owns its descriptor as a member; errno is kept
            // across a failed lock's close
            sys::close(mFd);
    }
    LSTATUS lock() {
        std::string root = registryRoot();
        if (LSTATUS r = makeFolders(root))
            return r;
        mFd = sys::open((root + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (mFd < 0)
            return detail::errorFromErrno(errno);
        while (sys::flock(mFd, LOCK_EX) != 0) {
            if (errno == EINTR)
                continue;
            int e = errno;
            // allow(hand-close): the store lock owns its descriptor as a member; errno is kept
            // across a failed lock's close
            sys::close(mFd);
            mFd = -1;
            return e == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : detail::errorFromErrno(e);
        }
        return ERROR_SUCCESS;
    }

private:
    int mFd = -1;
};

// Walks (and with `create`, makes) the key folders of `sub` below `dir`.
// Creating callers hold the store's lock.
LSTATUS walkKey(std::string dir, const std::u16string& sub, bool create, std::string& out,
                bool* created) {
    std::vector<std::u16string> parts;
    if (!splitKeyPath(sub, parts))
        return ERROR_INVALID_PARAMETER;
    if (created)
        *created = false;
    if (!isDir(dir)) {
        if (!create)
            return ERROR_FILE_NOT_FOUND;
        if (LSTATUS r = makeFolders(dir))
            return r;  // the root and hive folders
    }
    for (const auto& part : parts) {
        std::string enc;
        if (!encodeRegistryName(part, enc)) {
            bool ok;
            toUtf8(part, &ok);
            return ok ? ERROR_FILENAME_EXCED_RANGE : ERROR_INVALID_PARAMETER;
        }
        std::string found = findEntry(dir, part, false);
        if (found.empty()) {
            if (!create)
                return ERROR_FILE_NOT_FOUND;
            if (sys::mkdir((dir + "/" + enc).c_str(), 0700) != 0) {
                if (errno != EEXIST)
                    return detail::errorFromErrno(errno);
                found = findEntry(dir, part, false);
                if (found.empty())
                    return ERROR_ACCESS_DENIED;  // a file of that name is in the way
            } else {
                found = enc;
                if (created)
                    *created = true;
            }
        }
        dir += "/" + found;
    }
    out = std::move(dir);
    return ERROR_SUCCESS;
}

HKEY newKey(std::string dir) {
    auto* k = new RegKey;
    k->dir = std::move(dir);
    std::lock_guard<std::mutex> lock(gKeyMutex);
    liveKeys().insert(k);
    return reinterpret_cast<HKEY>(k);
}

// ================================================================ 3. value files

struct Value {
    DWORD type = REG_NONE;
    std::string bytes;  // the data as the registry answers it
};

const char* typeName(DWORD t) {
    switch (t) {
        case REG_SZ:
            return "REG_SZ";
        case REG_EXPAND_SZ:
            return "REG_EXPAND_SZ";
        case REG_MULTI_SZ:
            return "REG_MULTI_SZ";
        case REG_DWORD:
            return "REG_DWORD";
        case REG_QWORD:
            return "REG_QWORD";
        case REG_BINARY:
            return "REG_BINARY";
        case REG_NONE:
            return "REG_NONE";
        default:
            return nullptr;
    }
}

bool isText(DWORD t) { return t == REG_SZ || t == REG_EXPAND_SZ || t == REG_MULTI_SZ; }

std::string hexBytes(const std::string& b) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i)
            out += (i % 16) ? ' ' : '\n';
        unsigned char c = static_cast<unsigned char>(b[i]);
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

bool parseHex(std::string_view s, std::string& out) {
    out.clear();
    int hi = -1;
    for (char c : s) {
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == ',')
            continue;
        int v = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                         : -1;
        if (v < 0)
            return false;
        if (hi < 0) {
            hi = v;
        } else {
            out += static_cast<char>(hi * 16 + v);
            hi = -1;
        }
    }
    return hi < 0;
}

bool parseValue(const std::string& text, Value& v);

// The file text of a value.
std::string formatValue(DWORD type, const BYTE* data, DWORD cb) {
    std::string raw(reinterpret_cast<const char*>(data), cb);
    if (isText(type) && cb % 2 == 0) {
        std::u16string w(cb / 2, u'\0');
        std::memcpy(w.data(), data, cb);
        if (!w.empty() && w.back() == u'\0')
            w.pop_back();  // the reader adds it back
        bool ok = true;
        std::string text = toUtf8(w, &ok);
        if (ok) {
            std::string file = std::string(typeName(type)) + "\n" + text + "\n";
            // A multi-string the text form cannot give back byte for byte (not
            // ending in two NULs) is kept as hex, so a read answers what was written.
            Value back;
            if (type != REG_MULTI_SZ || (parseValue(file, back) && back.bytes == raw))
                return file;
        }
    }
    if ((type == REG_DWORD && cb == 4) || (type == REG_QWORD && cb == 8)) {
        unsigned long long v = 0;
        std::memcpy(&v, data, cb);  // little-endian: the Windows layout
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s\n0x%0*llx\n", typeName(type), cb == 4 ? 8 : 16, v);
        return buf;
    }
    std::string head;
    if (type == REG_BINARY || type == REG_NONE) {
        head = typeName(type);
    } else {
        head = "hex(" + std::to_string(type) + ")";
    }
    return head + "\n" + hexBytes(raw) + "\n";
}

// Parses a value file's text; false when it is not a value file.
bool parseValue(const std::string& text, Value& v) {
    std::size_t nl = text.find('\n');
    std::string head = text.substr(0, nl);
    if (!head.empty() && head.back() == '\r')
        head.pop_back();
    std::string body = nl == std::string::npos ? "" : text.substr(nl + 1);
    auto chompOne = [](std::string& s) {
        if (!s.empty() && s.back() == '\n')
            s.pop_back();
    };
    for (DWORD t : {REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ}) {
        if (head == typeName(t)) {
            chompOne(body);
            std::u16string w = toUtf16(body);
            w.push_back(u'\0');
            if (t == REG_MULTI_SZ && (w.size() < 2 || w[w.size() - 2] != u'\0'))
                w.push_back(u'\0');
            v.type = t;
            v.bytes.assign(reinterpret_cast<const char*>(w.data()), w.size() * 2);
            return true;
        }
    }
    if (head == "REG_DWORD" || head == "REG_QWORD") {
        const char* s = body.c_str();
        while (*s == ' ' || *s == '\t')
            ++s;
        char* end = nullptr;
        errno = 0;
        unsigned long long n = std::strtoull(s, &end, 0);
        if (end == s || errno != 0 || *s == '-')
            return false;
        while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r')
            ++end;
        if (*end)
            return false;
        bool dword = head == "REG_DWORD";
        if (dword && n > 0xFFFFFFFFull)
            return false;
        v.type = dword ? REG_DWORD : REG_QWORD;
        v.bytes.assign(reinterpret_cast<const char*>(&n), dword ? 4 : 8);
        return true;
    }
    DWORD type;
    if (head == "REG_BINARY") {
        type = REG_BINARY;
    } else if (head == "REG_NONE") {
        type = REG_NONE;
    } else if (head.size() > 5 && head.compare(0, 4, "hex(") == 0 && head.back() == ')') {
        char* end = nullptr;
        unsigned long t = std::strtoul(head.c_str() + 4, &end, 10);
        if (*end != ')' || t > 0xFFFFFFFFul)
            return false;
        type = static_cast<DWORD>(t);
    } else {
        return false;
    }
    if (!parseHex(body, v.bytes))
        return false;
    v.type = type;
    return true;
}

// A value file's whole text, in one pass sized by the file's length.
LSTATUS readValueFile(const std::string& path, std::string& text) {
    int fd = sys::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno == ENOENT ? ERROR_FILE_NOT_FOUND : detail::errorFromErrno(errno);
    // Far beyond any real value; a larger file is refused whole, never read in part.
    constexpr std::size_t kMaxValueFile = std::size_t{64} << 20;
    struct ::stat st;
    if (sys::fstat(fd, &st) != 0) {
        int e = errno;
        // allow(hand-close): a value file read or written with errno kept across the close for the
        // store's error
        sys::close(fd);
        return detail::errorFromErrno(e);
    }
    if (st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) > kMaxValueFile) {
        // allow(hand-close): a value file read or written with errno kept across the close for the
        // store's error
        sys::close(fd);
        return ERROR_INVALID_DATA;
    }
    // Room for the whole file and one byte more, which shows a file that grew.
    text.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t used = 0;
    ssize_t n = 0;
    while (true) {
        if (used == text.size()) {
            if (text.size() > kMaxValueFile)
                break;  // it grew while being read
            text.resize(std::min(text.size() * 2, kMaxValueFile + 1));
        }
        n = sys::read(fd, text.data() + used, text.size() - used);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        used += static_cast<std::size_t>(n);
    }
    int e = errno;
    // allow(hand-close): a value file read or written with errno kept across the close for the
    // store's error
    sys::close(fd);
    if (n < 0)
        return detail::errorFromErrno(e);
    if (used > kMaxValueFile)
        return ERROR_INVALID_DATA;
    text.resize(used);
    return ERROR_SUCCESS;
}

LSTATUS readValue(const std::string& path, Value& v) {
    std::string text;
    if (LSTATUS r = readValueFile(path, text))
        return r;
    return parseValue(text, v) ? ERROR_SUCCESS : ERROR_INVALID_DATA;
}

// Well-formed UTF-8 (the Unicode standard's table of byte sequences).
bool isWellFormedUtf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        const unsigned c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int more;
        unsigned lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            lo = c == 0xE0 ? 0xA0 : 0x80;
            hi = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            lo = c == 0xF0 ? 0x90 : 0x80;
            hi = c == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        if (end - p <= more || p[1] < lo || p[1] > hi)
            return false;
        for (int i = 2; i <= more; ++i)
            if (p[i] < 0x80 || p[i] > 0xBF)
                return false;
        p += more + 1;
    }
    return true;
}

// The narrow form of a value file: text types as the UTF-8 of what the wide
// read answers (the file's own text, in place, when it is well formed, so a
// large value costs no conversion and no copy), other types as parseValue
// gives them.
bool parseValueNarrow(std::string& text, Value& v) {
    const std::size_t nl = text.find('\n');
    std::string_view head = std::string_view(text).substr(0, nl);
    if (!head.empty() && head.back() == '\r')
        head.remove_suffix(1);
    for (DWORD t : {REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ}) {
        if (head != typeName(t))
            continue;
        const std::size_t start = nl == std::string::npos ? text.size() : nl + 1;
        std::size_t end = text.size();
        if (end > start && text[end - 1] == '\n')
            --end;
        const std::string_view body(text.data() + start, end - start);
        if (isWellFormedUtf8(body)) {
            text.resize(end);
            text.erase(0, start);
            v.bytes = std::move(text);
        } else {
            v.bytes = toUtf8(toUtf16(body));  // ill-formed bytes as the wide read replaces them
        }
        v.bytes.push_back('\0');
        if (t == REG_MULTI_SZ && (v.bytes.size() < 2 || v.bytes[v.bytes.size() - 2] != '\0'))
            v.bytes.push_back('\0');
        v.type = t;
        return true;
    }
    return parseValue(text, v);
}

// Writes `text` to `path` through a temporary file renamed over it.
LSTATUS writeAtomically(const std::string& dir, const std::string& path, const std::string& text) {
    static std::mt19937_64 rng{std::random_device{}()};
    static std::mutex rngMutex;
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        unsigned long long r;
        {
            std::lock_guard<std::mutex> lock(rngMutex);
            r = rng();
        }
        char name[40];
        std::snprintf(name, sizeof name, "/.tmp-%016llx", r);
        tmp = dir + name;
        fd = sys::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            return detail::errorFromErrno(errno);
    }
    if (fd < 0)
        return ERROR_ACCESS_DENIED;
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t w = sys::write(fd, text.data() + done, text.size() - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            int e = w < 0 ? errno : EIO;
            // allow(hand-close): a value file read or written with errno kept across the close for
            // the store's error
            sys::close(fd);
            sys::unlink(tmp.c_str());
            return e == ENOSPC ? ERROR_DISK_FULL : ERROR_WRITE_FAULT;
        }
        done += static_cast<std::size_t>(w);
    }
    // allow(hand-close): the value file's close answer decides whether the rename publishes it
    if (sys::fsync(fd) != 0 || sys::close(fd) != 0) {
        sys::unlink(tmp.c_str());
        return ERROR_WRITE_FAULT;
    }
    if (sys::rename(tmp.c_str(), path.c_str()) != 0) {
        int e = errno;
        sys::unlink(tmp.c_str());
        return detail::errorFromErrno(e);
    }
    return ERROR_SUCCESS;
}

LSTATUS openDir(HKEY h, std::string& dir) {
    dir = keyDir(h);
    if (dir.empty())
        return ERROR_INVALID_HANDLE;
    if (!isDir(dir))
        return isPredefined(h) ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
    return ERROR_SUCCESS;
}

LSTATUS answerData(const Value& v, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    if (lpType)
        *lpType = v.type;
    if (!lpcbData)
        return lpData ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    DWORD need = static_cast<DWORD>(v.bytes.size());
    if (lpData) {
        if (*lpcbData < need) {
            *lpcbData = need;
            return ERROR_MORE_DATA;
        }
        std::memcpy(lpData, v.bytes.data(), need);
    }
    *lpcbData = need;
    return ERROR_SUCCESS;
}

// Copies a name into a caller buffer of *cch characters (room for the NUL).
LSTATUS answerName(const std::u16string& name, LPWSTR buf, LPDWORD cch) {
    if (!buf || !cch)
        return ERROR_INVALID_PARAMETER;
    if (*cch < name.size() + 1) {
        return ERROR_MORE_DATA;
    }
    std::memcpy(buf, name.data(), name.size() * sizeof(char16_t));
    buf[name.size()] = u'\0';
    *cch = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

}  // namespace
}  // namespace winshim

// ================================================================ 4. Windows calls

using namespace winshim;

LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD dwOptions, REGSAM,
                        SECURITY_ATTRIBUTES*, PHKEY phkResult, LPDWORD lpdwDisposition) {
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    std::string base = keyDir(hKey);
    if (base.empty())
        return ERROR_INVALID_HANDLE;
    if (!isPredefined(hKey) && !isDir(base))
        return ERROR_KEY_DELETED;
    StoreLock lock;
    if (LSTATUS r = lock.lock())
        return r;
    if (!isPredefined(hKey) && !isDir(base))
        return ERROR_KEY_DELETED;
    std::u16string sub = wideArg(lpSubKey);
    std::string dir;
    bool created = false;
    LSTATUS r = walkKey(base, sub, true, dir, &created);
    if (r != ERROR_SUCCESS)
        return r;
    if (created && (dwOptions & REG_OPTION_VOLATILE)) {
        // Marked for the log-off; names never start with "." in the store.
        const sys::UniqueFd mark(
            sys::open((dir + "/.volatile").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    }
    *phkResult = newKey(dir);
    if (lpdwDisposition)
        *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM, PHKEY phkResult) {
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    std::string base = keyDir(hKey);
    if (base.empty())
        return ERROR_INVALID_HANDLE;
    std::string dir;
    LSTATUS r = walkKey(base, wideArg(lpSubKey), false, dir, nullptr);
    if (r != ERROR_SUCCESS)
        return r;
    *phkResult = newKey(dir);
    return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData) {
    std::string dir;
    if (LSTATUS r = openDir(hKey, dir))
        return r;
    std::u16string name = wideArg(lpValueName);
    if (name.size() > kMaxValueName)
        return ERROR_INVALID_PARAMETER;
    std::string file = findEntry(dir, name, true);
    if (file.empty())
        return ERROR_FILE_NOT_FOUND;
    Value v;
    if (LSTATUS r = readValue(dir + "/" + file, v))
        return r;
    return answerData(v, lpType, lpData, lpcbData);
}

LSTATUS winshim::queryValueNarrow(HKEY key, LPCWSTR name, DWORD& type, std::string& data) {
    std::string dir;
    if (LSTATUS r = openDir(key, dir))
        return r;
    std::u16string wname = wideArg(name);
    if (wname.size() > kMaxValueName)
        return ERROR_INVALID_PARAMETER;
    std::string file = findEntry(dir, wname, true);
    if (file.empty())
        return ERROR_FILE_NOT_FOUND;
    std::string text;
    if (LSTATUS r = readValueFile(dir + "/" + file, text))
        return r;
    Value v;
    if (!parseValueNarrow(text, v))
        return ERROR_INVALID_DATA;
    type = v.type;
    data = std::move(v.bytes);
    return ERROR_SUCCESS;
}

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                       DWORD cbData) {
    std::string dir;
    if (LSTATUS r = openDir(hKey, dir))
        return r;
    if (!lpData && cbData)
        return ERROR_INVALID_PARAMETER;
    std::u16string name = wideArg(lpValueName);
    if (name.size() > kMaxValueName)
        return ERROR_INVALID_PARAMETER;
    std::string enc;
    if (!encodeRegistryName(name, enc)) {
        bool ok;
        toUtf8(name, &ok);
        return ok ? ERROR_FILENAME_EXCED_RANGE : ERROR_INVALID_PARAMETER;
    }
    StoreLock lock;
    if (LSTATUS r = lock.lock())
        return r;
    if (!isDir(dir))
        return ERROR_KEY_DELETED;
    std::string file = findEntry(dir, name, true);  // keep the case it was created with
    if (file.empty())
        file = "@" + enc;
    static const BYTE none = 0;
    return writeAtomically(dir, dir + "/" + file,
                           formatValue(dwType, lpData ? lpData : &none, cbData));
}

LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD,
                      LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    std::string dir;
    if (LSTATUS r = openDir(hKey, dir))
        return r;
    auto values = listEntries(dir, true);
    if (dwIndex >= values.size())
        return ERROR_NO_MORE_ITEMS;
    const auto& e = values[dwIndex];
    if (LSTATUS r = answerName(e.name, lpValueName, lpcchValueName))
        return r;
    if (!lpType && !lpData && !lpcbData)
        return ERROR_SUCCESS;
    Value v;
    if (LSTATUS r = readValue(dir + "/" + e.file, v))
        return r;
    return answerData(v, lpType, lpData, lpcbData);
}

LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD,
                      LPWSTR lpClass, LPDWORD lpcchClass, FILETIME* lpftLastWriteTime) {
    std::string dir;
    if (LSTATUS r = openDir(hKey, dir))
        return r;
    auto keys = listEntries(dir, false);
    if (dwIndex >= keys.size())
        return ERROR_NO_MORE_ITEMS;
    if (LSTATUS r = answerName(keys[dwIndex].name, lpName, lpcchName))
        return r;
    if (lpClass && lpcchClass && *lpcchClass)
        lpClass[0] = u'\0';
    if (lpcchClass)
        *lpcchClass = 0;
    if (lpftLastWriteTime)
        *lpftLastWriteTime = FILETIME{0, 0};
    return ERROR_SUCCESS;
}

LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD, LPDWORD lpcSubKeys,
                         LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                         LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                         LPDWORD lpcbSecurityDescriptor, FILETIME* lpftLastWriteTime) {
    std::string dir;
    if (LSTATUS r = openDir(hKey, dir))
        return r;
    auto keys = listEntries(dir, false);
    auto values = listEntries(dir, true);
    DWORD maxKey = 0, maxName = 0, maxData = 0;
    for (const auto& k : keys)
        maxKey = std::max<DWORD>(maxKey, static_cast<DWORD>(k.name.size()));
    for (const auto& v : values) {
        maxName = std::max<DWORD>(maxName, static_cast<DWORD>(v.name.size()));
        if (lpcbMaxValueLen) {
            Value val;
            if (readValue(dir + "/" + v.file, val) == ERROR_SUCCESS)
                maxData = std::max<DWORD>(maxData, static_cast<DWORD>(val.bytes.size()));
        }
    }
    if (lpClass && lpcchClass && *lpcchClass)
        lpClass[0] = u'\0';
    if (lpcchClass)
        *lpcchClass = 0;
    if (lpcSubKeys)
        *lpcSubKeys = static_cast<DWORD>(keys.size());
    if (lpcbMaxSubKeyLen)
        *lpcbMaxSubKeyLen = maxKey;
    if (lpcbMaxClassLen)
        *lpcbMaxClassLen = 0;
    if (lpcValues)
        *lpcValues = static_cast<DWORD>(values.size());
    if (lpcbMaxValueNameLen)
        *lpcbMaxValueNameLen = maxName;
    if (lpcbMaxValueLen)
        *lpcbMaxValueLen = maxData;
    if (lpcbSecurityDescriptor)
        *lpcbSecurityDescriptor = 0;
    if (lpftLastWriteTime)
        *lpftLastWriteTime = FILETIME{0, 0};
    return ERROR_SUCCESS;
}

LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
    if (!lpSubKey)
        return ERROR_INVALID_PARAMETER;
    std::string base = keyDir(hKey);
    if (base.empty())
        return ERROR_INVALID_HANDLE;
    std::u16string sub = wideArg(lpSubKey);
    if (sub.empty() && isPredefined(hKey))
        return ERROR_ACCESS_DENIED;
    StoreLock lock;
    if (LSTATUS r = lock.lock())
        return r;
    std::string dir;
    if (sub.empty()) {
        if (!isDir(base))
            return ERROR_KEY_DELETED;
        dir = base;
    } else if (LSTATUS r = walkKey(base, sub, false, dir, nullptr)) {
        return r;
    }
    if (!listEntries(dir, false).empty())
        return ERROR_ACCESS_DENIED;  // leaf only
    // Remove the key's own files (values, stale temporaries), then the folder.
    if (DIR* d = sys::opendir(dir.c_str())) {
        std::vector<std::string> files;
        while (struct dirent* e = sys::readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != ".." && isFile(dir + "/" + n))
                files.push_back(n);
        }
        sys::closedir(d);
        for (const auto& f : files)
            if (sys::unlink((dir + "/" + f).c_str()) != 0)
                return detail::errorFromErrno(errno);
    }
    if (sys::rmdir(dir.c_str()) != 0)
        return errno == ENOTEMPTY || errno == EEXIST ? ERROR_ACCESS_DENIED
                                                     : detail::errorFromErrno(errno);
    return ERROR_SUCCESS;
}

LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
    std::string dir;
    if (LSTATUS r = openDir(hKey, dir))
        return r;
    StoreLock lock;
    if (LSTATUS r = lock.lock())
        return r;
    if (!isDir(dir))
        return ERROR_KEY_DELETED;
    std::string file = findEntry(dir, wideArg(lpValueName), true);
    if (file.empty())
        return ERROR_FILE_NOT_FOUND;
    if (sys::unlink((dir + "/" + file).c_str()) != 0)
        return detail::errorFromErrno(errno);
    return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY hKey) {
    if (isPredefined(hKey))
        return ERROR_SUCCESS;
    auto* k = reinterpret_cast<RegKey*>(hKey);
    {
        std::lock_guard<std::mutex> lock(gKeyMutex);
        if (!liveKeys().erase(k))
            return ERROR_INVALID_HANDLE;
    }
    delete k;
    return ERROR_SUCCESS;
}

// ================================================================ 5. environment expansion

namespace winshim {
namespace {

bool lookupEnvironment(const std::string& name, std::string& value) {
    if (name.empty())
        return false;
    if (getEnvironment(name.c_str(), value))
        return true;
    std::lock_guard<std::mutex> lock(environmentMutex());
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry = *e;
        std::size_t eq = entry.find('=');
        if (eq != std::string_view::npos && equalsIgnoreCase(entry.substr(0, eq), name)) {
            value = std::string(entry.substr(eq + 1));
            return true;
        }
    }
    return false;
}

}  // namespace

std::string expandEnvironment(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t open = text.find('%', i);
        if (open == std::string_view::npos)
            break;
        std::size_t close = text.find('%', open + 1);
        if (close == std::string_view::npos)
            break;
        out.append(text.substr(i, open - i));
        std::string value;
        if (lookupEnvironment(std::string(text.substr(open + 1, close - open - 1)), value)) {
            out += value;
            i = close + 1;
        } else {
            out.append(
                text.substr(open, close - open));  // keep "%NAME"; the closing % may open the next
            i = close;
        }
    }
    out.append(text.substr(std::min(i, text.size())));
    return out;
}

}  // namespace winshim

DWORD ExpandEnvironmentStringsW(LPCWSTR lpSrc, LPWSTR lpDst, DWORD nSize) {
    if (!lpSrc)
        return detail::fail(ERROR_INVALID_PARAMETER, DWORD{0});
    std::u16string out = toUtf16(expandEnvironment(toUtf8(wideArg(lpSrc))));
    DWORD need = static_cast<DWORD>(out.size() + 1);
    if (lpDst && nSize >= need) {
        std::memcpy(lpDst, out.data(), out.size() * sizeof(char16_t));
        lpDst[out.size()] = u'\0';
    }
    return need;
}

DWORD ExpandEnvironmentStringsA(LPCSTR lpSrc, LPSTR lpDst, DWORD nSize) {
    if (!lpSrc)
        return detail::fail(ERROR_INVALID_PARAMETER, DWORD{0});
    std::string out = expandEnvironment(lpSrc);
    DWORD need = static_cast<DWORD>(out.size() + 1);
    if (lpDst && nSize >= need)
        std::memcpy(lpDst, out.c_str(), need);
    return need;
}

// ---------------------------------------------------------------- volatile keys, key security

namespace {
std::mutex gSecurityMutex;
std::vector<std::string>& securityCalls() {
    static auto* v = new std::vector<std::string>;
    return *v;
}

// Removes every key folder below `dir` marked volatile; answers the count.
int removeVolatile(const std::string& dir) {
    int n = 0;
    DIR* d = sys::opendir(dir.c_str());
    if (!d)
        return 0;
    std::vector<std::string> subs;
    while (struct dirent* e = sys::readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != ".." && isDir(dir + "/" + name))
            subs.push_back(dir + "/" + name);
    }
    sys::closedir(d);
    for (const auto& sub : subs) {
        struct ::stat st;
        if (sys::lstat((sub + "/.volatile").c_str(), &st) == 0) {
            std::error_code ec;
            // allow(call-table): log-off drops a volatile key's folder of the simulated registry
            // store, a store no user file lives in; a fault leaves the key for the next log-off
            std::filesystem::remove_all(sub, ec);
            ++n;
        } else {
            n += removeVolatile(sub);
        }
    }
    return n;
}
}  // namespace

LSTATUS RegSetKeySecurity(HKEY hKey, DWORD SecurityInformation, void*) {
    std::string dir;
    if (LSTATUS r = openDir(hKey, dir))
        return r;
    std::lock_guard<std::mutex> lock(gSecurityMutex);
    securityCalls().push_back(dir + " " + std::to_string(SecurityInformation));
    return ERROR_SUCCESS;
}

namespace winshim {

int registryLogOff() {
    StoreLock lock;
    if (lock.lock() != ERROR_SUCCESS)
        return -1;
    return removeVolatile(registryRoot());
}

std::vector<std::string> registryKeySecurityCalls() {
    std::lock_guard<std::mutex> lock(gSecurityMutex);
    return securityCalls();
}

}  // namespace winshim
