// Base-library file-system entries (btk/fs.h): path texts, queries and changes, special
// folders and temporary entries, entry information and folder listings.
//
// Divisions, in order:
//   1. helpers: separators, temporary names, tree removal
//   2. texts
//   3. queries and changes
//   4. special folders and temporary entries
//   5. btkFSEntryInfo, btkFSList
#include "btk/fs.h"

#include "btk/env.h"
#include "sys.h"
#include "winshim/syscall.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>

// ---------------------------------------------------------------------------
// 1. helpers: separators, temporary names, tree removal
// ---------------------------------------------------------------------------

std::string_view btkPathTail(std::string_view path, std::string_view separators) {
    // The tail starts after the last byte found in separators. Without one the whole path is the
    // tail, and a path ending in one has an empty tail, which is why tailStart strips trailing
    // separators before it calls this.
    const size_t cut = path.find_last_of(separators);
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

namespace {

bool isSep(char c) { return c == '/' || c == '\\'; }

// Decides which separator operator/= adds. One backslash anywhere, or a relative path such as
// "a/b", makes this false.
bool isLinuxForm(const std::string& p) {
    return !p.empty() && p[0] == '/' && p.find('\\') == std::string::npos;
}

// Offset of the last component's first byte.
size_t tailStart(const std::string& p) {
    // Trailing separators are stepped over first: in "/usr/lib/" end drops from 9 to 8 and the
    // result is 5, the "l" of "lib". A path of separators only gives 0.
    size_t end = p.size();
    while (end > 0 && isSep(p[end - 1]))
        --end;
    return end - btkPathTail(std::string_view(p).substr(0, end)).size();
}

// Ten base-36 digits. The generator is per thread, so no lock is needed.
std::string randomSuffix() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string s;
    for (int i = 0; i < 10; ++i)
        s += digits[rng() % 36];
    return s;
}

// make must create the entry exclusively and leave errno set when it fails: EEXIST draws another
// name, up to 100 times, and other errors end the search. out is written only on success.
template <typename MakeFn>
bool makeTemp(const char* stem, btkFSEntry& out, MakeFn make) {
    btkFSEntry dir = btkFSEntry::GetTmpDir();
    for (int attempt = 0; attempt < 100; ++attempt) {
        btkFSEntry candidate = dir / (std::string(stem ? stem : "btk") + "_" + randomSuffix());
        if (make(candidate.GetPath())) {
            out = candidate;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

bool eraseTree(const std::string& path) {
    // The last argument of statPath tells whether links are followed. Here it is false, so a link
    // to a folder is removed as a link and the tree behind it is not entered.
    struct stat st {};
    // An entry that is already gone counts as erased; other failures to read it do not.
    if (!btksys::statPath(path, st, false))
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return btksys::removeFile(path);
    std::vector<std::string> names;
    btksys::listDir(path, names);
    std::string base = btksys::nativePath(path);
    // The children's results are dropped; the answer comes from removing the folder itself, after
    // its contents.
    for (const auto& n : names)
        eraseTree(base + "/" + n);
    return btksys::removeDir(path);
}

}  // namespace

// ---------------------------------------------------------------------------
// 2. texts
// ---------------------------------------------------------------------------

btkFSEntry& btkFSEntry::operator/=(const std::string& name) {
    // An empty path takes the name as it stands, leading separators included.
    if (mPath.empty()) {
        mPath = name;
        return *this;
    }
    // The left side alone chooses the separator: "/a" gets '/', while "C:\a" and a relative "a"
    // get '\'.
    const char sep = isLinuxForm(mPath) ? '/' : '\\';
    std::string rest = name;
    // Without its leading separators a name cannot double the separator: "/a" and "/b" give
    // "/a/b". An empty name still leaves a separator at the end, "/a/".
    while (!rest.empty() && isSep(rest[0]))
        rest.erase(0, 1);
    if (!isSep(mPath.back()))
        mPath += sep;
    mPath += rest;
    return *this;
}

btkFSEntry btkFSEntry::GetHead() const {
    // Cuts before the last component and the separators in front of it: "/a/b" gives "/a". A lone
    // name and the root "/" give an empty path, which ends the recursion in CreateDir.
    size_t t = tailStart(mPath);
    size_t end = t;
    while (end > 0 && isSep(mPath[end - 1]))
        --end;
    // For "/a" t is 1 and end has run down to 0; without this the head would be empty instead of
    // "/".
    if (end == 0 && t > 0)
        end = 1;  // the root itself
    // For "C:\a" t is 3 and end is 2; "C:" alone would no longer pass IsAbsolute.
    if (end == 2 && mPath[1] == ':' && t >= 3)
        end = 3;  // keep "C:\"
    return btkFSEntry(mPath.substr(0, end));
}

btkString btkFSEntry::GetTail() const {
    // Trailing separators do not count, so "/usr/lib/" gives "lib"; "/" gives an empty text.
    size_t t = tailStart(mPath);
    size_t end = mPath.size();
    while (end > t && isSep(mPath[end - 1]))
        --end;
    return mPath.substr(t, end - t);
}

btkString btkFSEntry::GetExtension() const {
    // The text after the last dot of the tail, without the dot: "a.tar.gz" gives "gz". No dot and
    // a final dot both give an empty text.
    btkString tail = GetTail();
    size_t dot = tail.rfind('.');
    return dot == std::string::npos ? btkString() : btkString(tail.substr(dot + 1));
}

btkFSEntry btkFSEntry::DropExtension() const {
    // A dot before the tail belongs to a folder's name: in "/a.d/file" the dot is at 2 and the
    // tail at 5, so the path stays whole.
    size_t t = tailStart(mPath);
    size_t dot = mPath.rfind('.');
    if (dot == std::string::npos || dot < t)
        return *this;
    return btkFSEntry(mPath.substr(0, dot));
}

bool btkFSEntry::IsAbsolute() const {
    // A drive needs its separator: "C:\x" is absolute, "C:x" is not.
    if (mPath.empty())
        return false;
    if (isSep(mPath[0]))
        return true;
    return mPath.size() >= 3 && mPath[1] == ':' && isSep(mPath[2]);
}

// ---------------------------------------------------------------------------
// 3. queries and changes
// ---------------------------------------------------------------------------

bool btkFSEntry::Exists() const {
    // Links are not followed, so a link whose target is missing still exists here.
    struct stat st {};
    return !mPath.empty() && btksys::statPath(mPath, st, false);
}

bool btkFSEntry::IsFile() const {
    // Follows links: a link to a regular file is a file.
    struct stat st {};
    return !mPath.empty() && btksys::statPath(mPath, st, true) && S_ISREG(st.st_mode);
}

bool btkFSEntry::IsDirectory() const {
    // Does not follow links: a link to a folder gives false. Use IsLinkToDirectory to accept both.
    struct stat st {};
    return !mPath.empty() && btksys::statPath(mPath, st, false) && S_ISDIR(st.st_mode);
}

bool btkFSEntry::IsLinkToDirectory() const {
    // Also true for a plain folder, since following the path ends at a folder either way.
    // CreateDir and btkFSList rely on that.
    struct stat st {};
    return !mPath.empty() && btksys::statPath(mPath, st, true) && S_ISDIR(st.st_mode);
}

bool btkFSEntry::Access(int mode) const {
    return !mPath.empty() && btksys::accessPath(mPath, mode);
}
bool btkFSEntry::CanRead() const { return Access(R_OK); }
bool btkFSEntry::CanWrite() const { return Access(W_OK); }

bool btkFSEntry::CreateDir(bool withParents) const {
    if (mPath.empty())
        return false;
    // A folder already there is a success, also when reached through a link.
    if (IsLinkToDirectory())
        return true;
    if (withParents) {
        // Parents are made from the top down: for "/a/b/c" with only "/a" present, the call for
        // "/a/b" finishes before "c" is made. A parent's failure is not checked here; it shows
        // when makeDir fails below.
        btkFSEntry head = GetHead();
        if (!head.IsEmpty() && head.GetPath() != mPath && !head.IsLinkToDirectory())
            head.CreateDir(true);
    }
    // Another thread or process may make the folder after the check above; EEXIST is then a
    // success, provided that a folder stands there.
    return btksys::makeDir(mPath) || (errno == EEXIST && IsLinkToDirectory());
}

// A path that was already missing gives true; an empty one gives false.
bool btkFSEntry::Erase() const { return !mPath.empty() && eraseTree(mPath) && !Exists(); }

bool btkFSEntry::Move(const btkFSEntry& target) const {
    return !mPath.empty() && !target.IsEmpty() && btksys::renameNoReplace(mPath, target.mPath);
}

bool btkFSEntry::Copy(const btkFSEntry& target, bool overwrite) const {
    // The source is opened first, so a source that cannot be read neither creates nor truncates
    // the target.
    winshim::sys::UniqueFd in(btksys::openFile(mPath, O_RDONLY, 0));
    if (!in.valid())
        return false;
    // O_EXCL lets the open itself refuse an existing target, leaving no gap between a check and
    // the creation.
    winshim::sys::UniqueFd out(
        btksys::openFile(target.mPath, O_WRONLY | O_CREAT | (overwrite ? O_TRUNC : O_EXCL), 0666));
    if (!out.valid())
        return false;
    bool ok = true;
    char buf[65536];
    for (;;) {
        ssize_t n = btksys::readFd(in.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero is the end of the file, a negative count a failed read.
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        // A write may take only part of the data: if 40000 of 65536 bytes go out, the next round
        // offers the other 25536.
        for (ssize_t off = 0; off < n;) {
            ssize_t w = btksys::writeFd(out.get(), buf + off, static_cast<size_t>(n - off));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0) {
                ok = false;
                break;
            }
            off += w;
        }
        if (!ok)
            break;
    }
    in.reset();
    if (out.close() != 0)  // the target's close answers whether the copy reached it
        ok = false;
    return ok;
}

// ---------------------------------------------------------------------------
// 4. special folders and temporary entries
// ---------------------------------------------------------------------------

btkFSEntry btkFSEntry::GetApplicationDataDir() {
    // APPDATA comes first, then XDG_CONFIG_HOME, then ".config" under HOME. A variable set to an
    // empty text counts as unset; without HOME the result is "/.config".
    btkString v;
    if (btkGetEnv("APPDATA", v) && !v.empty())
        return btkFSEntry(v);
    if (btkGetEnv("XDG_CONFIG_HOME", v) && !v.empty())
        return btkFSEntry(v);
    btkString home;
    if (!btkGetEnv("HOME", home) || home.empty())
        home = "/";
    return btkFSEntry(home) /= ".config";
}

btkFSEntry btkFSEntry::GetTmpDir() {
    btkString v;
    if (btkGetEnv("TMPDIR", v) && !v.empty())
        return btkFSEntry(v);
    return btkFSEntry("/tmp");
}

bool btkFSEntry::GetCurrentDir(btkFSEntry& out) {
    std::string cwd;
    if (!btksys::currentDir(cwd))
        return false;
    out = btkFSEntry(cwd);
    return true;
}

bool btkFSEntry::MakeTempFile(const char* stem, btkFSEntry& out) {
    // O_EXCL gives the EEXIST on which makeTemp tries another name. The empty file stays on disk,
    // and removing it is up to the caller.
    return makeTemp(stem, out, [](const std::string& path) {
        // Only the name is wanted: the owner closes what was made.
        return winshim::sys::UniqueFd(btksys::openFile(path, O_WRONLY | O_CREAT | O_EXCL, 0600))
            .valid();
    });
}

bool btkFSEntry::MakeTempDir(const char* stem, btkFSEntry& out) {
    return makeTemp(stem, out, [](const std::string& path) { return btksys::makeDir(path, 0700); });
}

// ---------------------------------------------------------------------------
// 5. btkFSEntryInfo, btkFSList
// ---------------------------------------------------------------------------

btkFSEntryInfo::btkFSEntryInfo(const btkFSEntry& entry) {
    // Links are followed, so the values are the target's. An empty path or a link to nothing
    // leaves the members at their initial values.
    struct stat st {};
    if (entry.IsEmpty() || !btksys::statPath(entry.GetPath(), st, true))
        return;
    mExists = true;
    mIsDirectory = S_ISDIR(st.st_mode);
    mModified = btkTime(st.st_mtim.tv_sec);
    mSize = st.st_size;
}

btkFSList::btkFSList(const btkFSEntry& folder, const char* pattern, int kinds) {
    std::vector<std::string> names;
    mValid = btksys::listDir(folder.GetPath(), names);
    // Sorted by byte value, so "B" comes before "a".
    std::sort(names.begin(), names.end());
    for (const auto& n : names) {
        // Case is ignored and a null pattern takes every name. FNM_PERIOD is not set, so "*" also
        // matches names that begin with a dot.
        if (fnmatch(pattern ? pattern : "*", n.c_str(), FNM_CASEFOLD) != 0)
            continue;
        btkFSEntry e = folder / n;
        // A link to a folder counts as a folder; whatever is not a folder, broken links included,
        // falls under FILES.
        bool dir = e.IsLinkToDirectory();
        if ((dir && (kinds & FOLDERS)) || (!dir && (kinds & FILES)))
            mEntries.push_back(e);
    }
}
