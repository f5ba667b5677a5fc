// The adapter's file services: FileSystem, FilePath, folders, searches,
// copies and edits. Every name goes through the base library's wrappers, so
// through the path boundary.
#include <btk/crt.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <winshim/codepage.h>
#include <winshim/path.h>
#include <winshim/process.h>
#include <winshim/shell.h>
#include <winshim/syscall.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "adapter/helpers.h"

namespace {

namespace ws = winshim::sys;

std::string narrow(const std::u16string& text) { return winshim::toUtf8(text); }

// A failed stat counts as no folder. The whole type field is compared because type values share
// bits: S_IFBLK (0060000) contains the bit of S_IFDIR (0040000).
bool isFolder(const std::string& path) {
    btk_stat_t st{};
    return btk_stat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == S_IFDIR;
}

// Drive + folder (with its final separator), name and extension of a path.
struct SplitPath {
    std::string folder, name, extension;
};

// Cuts after the last backslash, slash or colon: "C:\parts\bolt.prt" gives "C:\parts\", "bolt" and
// ".prt", and "C:bolt" gives the folder "C:". The three pieces joined again are the input.
SplitPath splitPath(const std::string& path) {
    SplitPath s;
    const std::size_t sep = path.find_last_of("\\/:");
    const std::size_t nameStart = sep == std::string::npos ? 0 : sep + 1;
    s.folder = path.substr(0, nameStart);
    const std::string file = path.substr(nameStart);
    // Looked for in the file part only, so a dot in a folder name is no extension. The last dot
    // counts: "a.tar.gz" splits into "a.tar" and ".gz".
    const std::size_t dot = file.rfind('.');
    s.name = dot == std::string::npos ? file : file.substr(0, dot);
    s.extension = dot == std::string::npos ? "" : file.substr(dot);
    return s;
}

}  // namespace

// ===========================================================================
// FilePath, FileSystem
// ===========================================================================

bool FilePath::assignFile(const std::u16string& folder, const std::u16string& name,
                          const std::u16string& extension) {
    // The extension is appended as given, so it must bring its own dot: "D:\out", "a" and ".prt"
    // make "D:\out\a.prt". An empty folder still gets the backslash, which gives "\a.prt".
    mText = folder;
    if (mText.empty() || mText.back() != u'\\')
        mText += u'\\';
    mText += name + extension;
    return true;
}

bool equalNoCase(const std::u16string& a, const std::u16string& b) {
    return winshim::equalsIgnoreCase(narrow(a), narrow(b));
}

FileSystem& FileSystem::instance() {
    // Held by pointer and not deleted, so the service still works while other static objects are
    // destroyed at exit.
    static FileSystem* service = new FileSystem();
    return *service;
}

// The access modes are 4 for reading, 2 for writing (canWrite) and 0 for mere existence (exists).
// A null path answers false in each.
bool FileSystem::canRead(const FilePath* path) {
    return path && btk_access(narrow(path->text()).c_str(), 4) == 0;
}

bool FileSystem::canWrite(const FilePath* path) {
    return path && btk_access(narrow(path->text()).c_str(), 2) == 0;
}

bool FileSystem::setReadOnly(const FilePath* path) {
    std::string linux;
    if (!path || !winshim::toLinuxPath(narrow(path->text()), linux))
        return false;
    struct stat st;
    // Drops the write bits of owner, group and others. The mask 07777 takes off the file type,
    // which is no part of a permission change: 0100664 becomes 0444.
    return ws::stat(linux.c_str(), &st) == 0 &&
           ws::chmod(linux.c_str(), st.st_mode & ~(S_IWUSR | S_IWGRP | S_IWOTH) & 07777) == 0;
}

// Not the exact reverse of setReadOnly, since only the owner gets the write bit back: 0664 made
// read-only is 0444, and made writable again is 0644.
bool FileSystem::setWritable(const FilePath* path) {
    std::string linux;
    if (!path || !winshim::toLinuxPath(narrow(path->text()), linux))
        return false;
    struct stat st;
    return ws::stat(linux.c_str(), &st) == 0 &&
           ws::chmod(linux.c_str(), (st.st_mode | S_IWUSR) & 07777) == 0;
}

bool FileSystem::exists(const FilePath* path) {
    return path && btk_access(narrow(path->text()).c_str(), 0) == 0;
}

bool FileSystem::remove(const FilePath* path) {
    if (!path)
        return false;
    // The result is ignored on purpose: the unlink alone decides the answer. If it fails, the file
    // stays behind writable.
    setWritable(path);
    return btk_unlink(narrow(path->text()).c_str()) == 0;
}

// The caller owns the returned object; nothing here keeps a pointer to it.
FilePath* FileSystem::newPath() { return new FilePath(); }

FilePath* FileSystem::newPath(const std::u16string& text) { return new FilePath(text); }

bool FileSystem::equalNoCase(const FilePath* a, const FilePath* b) {
    // The leading :: reaches the free function on texts, which this member's name would otherwise
    // hide.
    return a && b && ::equalNoCase(a->text(), b->text());
}

// Answers 0 for a null path or a failed stat, so a caller can't tell these from a real time of 0.
int64_t FileSystem::modificationTime(const FilePath* path) {
    btk_stat_t st{};
    if (!path || btk_stat(narrow(path->text()).c_str(), &st) != 0)
        return 0;
    return st.st_mtime_;
}

bool FileSystem::copyFile(const std::u16string& source, const FilePath* target) {
    return target && copyFileBinary(narrow(source).c_str(), narrow(target->text()).c_str()) == 0;
}

bool FileSystem::makeDir(const char* path, int) {
    if (!path)
        return false;
    // The result is not looked at, because a folder that already exists is a success too; isFolder
    // decides, and a plain file of that name gives false. The mode argument is unused, so callers
    // passing 0755 or 0777 get the same folder.
    btk_mkdir(path);
    return isFolder(path);
}

bool FileSystem::makeDirW(const std::u16string& path, int mode) {
    return makeDir(narrow(path).c_str(), mode);
}

// ===========================================================================
// Folders
// ===========================================================================

bool makeDirs(const std::string& path) {
    if (btk_access(path.c_str(), 0) == 0)
        return true;
    // Works upward until an ancestor exists, then makes the folders on the way back. For "C:\a\b"
    // with neither there, "C:\a" is made first, then "C:\a\b". Only backslashes divide the path
    // here, and a missing name without one is refused.
    const std::size_t sep = path.rfind('\\');
    if (sep == std::string::npos || sep == 0)
        return false;
    const std::string parent = path.substr(0, sep);
    // A drive ("C:") exists when it is mapped; its folder needs no making.
    if (!(parent.size() == 2 && parent[1] == ':') && !makeDirs(parent))
        return false;
    return FileSystem::instance().makeDir(path.c_str(), 0755);
}

// For "C:\p\bolt.prt" the folder is "C:\p\bolt.prt.dir\", ending in a separator so a file name can
// be appended directly. The name is returned even when making it failed, and only this one level
// is made.
std::u16string makeCompanionDir(const std::u16string& filePath) {
    std::u16string folder = filePath + u".dir\\";
    const std::string text = narrow(folder);
    if (btk_access(text.c_str(), 0) != 0)
        FileSystem::instance().makeDirW(folder, 0777);
    return folder;
}

// ===========================================================================
// Searches
// ===========================================================================

namespace {

std::optional<std::string> searchIn(const char* path, const std::string& file) {
    char found[260] = "";
    const DWORD n = SearchPathA(path, file.c_str(), nullptr, sizeof found, found, nullptr);
    // SearchPathA answers 0 when nothing is found, and the size it needs when the buffer is too
    // small, so a length of 260 or more means no usable text. A null path selects the system's
    // default search order.
    if (n == 0 || n >= sizeof found)
        return std::nullopt;
    return std::string(found);
}

}  // namespace

// A folder inside fileName wins: only that folder is searched, and neither searchPath nor the
// default order is tried.
std::optional<std::string> searchFile(const std::string& searchPath, const std::string& fileName,
                                      bool appendWhenMissing, bool noDefaultSearch) {
    const SplitPath split = splitPath(fileName);
    const std::string file = split.name + split.extension;
    std::optional<std::string> found;
    if (!split.folder.empty()) {
        found = searchIn(split.folder.c_str(), file);
    } else {
        if (!searchPath.empty())
            found = searchIn(searchPath.c_str(), file);
        if (!found && !noDefaultSearch)
            found = searchIn(nullptr, file);
    }
    // The fallback is a plain join that is not checked for existence. No separator is added, so
    // searchPath must end with one.
    if (!found && appendWhenMissing)
        found = searchPath + file;
    // Reached with an empty text only when the join above had an empty search path and an empty
    // file name.
    if (found && found->empty())
        return std::nullopt;
    return found;
}

std::optional<std::string> findQvcadIni(const std::string& searchPath) {
    return searchFile(searchPath, "qvcad.ini", false, false);
}

std::string getModuleDir(const void* address) {
    HMODULE module = nullptr;
    // With a null address the module stays null, which GetModuleFileNameA takes as the process's
    // executable. The reference count is left unchanged, so there is no handle to free.
    if (address && !GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                       static_cast<LPCSTR>(address), &module))
        return "";
    char name[260] = "";
    const DWORD n = GetModuleFileNameA(module, name, sizeof name);
    if (n == 0 || n >= sizeof name)
        return "";
    char full[520];
    if (!btk_fullpath(full, name, sizeof full))
        return "";
    return splitPath(full).folder;
}

// ===========================================================================
// Copies and edits
// ===========================================================================

int copyFileBinary(const char* source, const char* target) {
    if (!source || !target)
        return -1;
    // Opened before the target, so a missing source does not truncate an existing target.
    std::FILE* in = btk_fopen(source, "rb");
    if (!in)
        return -1;
    std::FILE* out = btk_fopen(target, "wb");
    if (!out) {
        std::fclose(in);
        return -1;
    }
    bool ok = std::fseek(in, 0, SEEK_END) == 0;
    const long size = ok ? std::ftell(in) : -1;
    ok = ok && size >= 0 && std::fseek(in, 0, SEEK_SET) == 0;
    std::vector<char> block(32768);
    for (long left = size; ok && left > 0;) {
        // The size is measured once, up front: 70000 bytes go as 32768, 32768 and 4464. A source
        // that shrinks meanwhile fails on the short read, and an empty one yields an empty target.
        const std::size_t n = left < 32768 ? static_cast<std::size_t>(left) : block.size();
        ok = std::fread(block.data(), 1, n, in) == n && std::fwrite(block.data(), 1, n, out) == n;
        left -= static_cast<long>(n);
    }
    // The close comes first in the condition so that it runs even after a failure. It flushes the
    // buffer, so a write error may show only here.
    ok = std::fclose(out) == 0 && ok;
    std::fclose(in);
    return ok ? 0 : -1;
}

int copyFileW(const char16_t* source, const char16_t* target) {
    if (!source || !target)
        return -1;
    return copyFileBinary(narrow(source).c_str(), narrow(target).c_str());
}

int replaceInFile(const char* pattern, const char* replacement, const char* fileName) {
    // An empty pattern would match at every position and the replace loop would never end. An
    // empty replacement is allowed and deletes the matches.
    if (!pattern || !*pattern || !replacement || !fileName)
        return -1;
    std::string linux;
    if (!winshim::toLinuxPath(fileName, linux))
        return -1;
    // The edited text goes to a new file beside the original, renamed over
    // it when whole: a failure leaves the original as it was.
    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        // Shared by all threads, so two edits running at once in this process try different names.
        // Only a name already taken leads to another attempt; other errors end the loop.
        static std::atomic<unsigned> sCounter{0};
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".%d.%u", static_cast<int>(::getpid()),
                      sCounter.fetch_add(1));
        temp = linux + suffix;
        fd = ws::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return -1;
    // allow(call-table): a C stream over a descriptor the table opened: C streams stay outside the
    // table (a write is failed by a file-size limit)
    std::FILE* out = ::fdopen(fd, "w");
    std::FILE* in = btk_fopen(fileName, "r");
    bool ok = out && in;
    const std::string from = pattern, to = replacement;
    std::string line;
    for (int c; ok && (c = std::fgetc(in)) != EOF;) {
        line += static_cast<char>(c);
        if (c != '\n')
            continue;
        // The search resumes behind the inserted text, so a replacement containing the pattern is
        // not replaced again: "a" to "aa" turns "aba" into "aabaa". Working line by line, a
        // pattern that continues past a line end is never found.
        for (std::size_t at = 0; (at = line.find(from, at)) != std::string::npos; at += to.size())
            line.replace(at, from.size(), to);
        ok = std::fputs(line.c_str(), out) >= 0;
        line.clear();
    }
    // The last line may lack a line end, so the loop above has not written it. After a final line
    // end this text is empty and adds nothing.
    for (std::size_t at = 0; ok && (at = line.find(from, at)) != std::string::npos; at += to.size())
        line.replace(at, from.size(), to);
    ok = ok && std::fputs(line.c_str(), out) >= 0;
    if (in) {
        // fgetc gives EOF for a read error as well as at the end; without this test a half-read
        // file would replace the original.
        ok = ok && !std::ferror(in);
        std::fclose(in);
    }
    if (out)
        ok = std::fclose(out) == 0 && ok;
    else
        // allow(hand-close): closes the descriptor only when no C stream took it over (fclose
        // closes it otherwise)
        ws::close(fd);
    // The new file was created with 0600. It takes the original's permissions before the rename,
    // so they are in place when it takes over the name.
    struct stat st;
    if (ok && ws::stat(linux.c_str(), &st) == 0)
        ws::chmod(temp.c_str(), st.st_mode & 07777);
    ok = ok && ws::rename(temp.c_str(), linux.c_str()) == 0;
    if (!ok)
        ws::unlink(temp.c_str());
    return ok ? 0 : -1;
}

int readIniText(const char* section, const char* key, const char* defaultText, char* buffer,
                int size, const char* profileFile) {
    const int n = static_cast<int>(GetPrivateProfileStringA(section, key, defaultText, buffer,
                                                            static_cast<DWORD>(size), profileFile));
    // Nothing was read, so there is nothing to trim.
    if (n < 1)
        return n;
    int len = n;
    while (len > 0) {
        const unsigned char c = static_cast<unsigned char>(buffer[len - 1]);
        if (!((c >= '\t' && c <= '\r') || c == ' ' || c == 0x7F))
            break;
        --len;
    }
    // Only trailing blanks are cut: "yes" followed by a space and a tab goes from length 5 to 3. A
    // value of blanks alone becomes empty and returns 0.
    buffer[len] = '\0';
    return len;
}
