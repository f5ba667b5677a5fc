// The product home, the per-user folder and the application file locations.
//
// Divisions, in order:
//   1. Product home and per-user folder
//   2. Library and resource folder searches
//   3. mhvxAppFileLocationsImpl
#include "appfilelocations.h"

#include <btk/fs.h>
#include <btk/log.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <winshim/path.h>
#include <winshim/shell.h>
#include <winshim/syscall.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

const char* env(const char* name) { return std::getenv(name); }

// A failure to find or create a folder: logged, never fatal.
void report(const char* text) {
    if (btkLogManager::AreaIsLoggable("MHVX_COMM", 0))
        btkLogGetOStream("MHVX_COMM", 0) << text << "\n";
}

xstring toXString(const std::optional<std::string>& s) {
    return s ? xstring(s->c_str()) : xstring();
}

}  // namespace

// Nothing checks whether the text already ends with a separator: "D:\" and "x" give "D:\\x", with
// two backslashes. The text comes in by value, so the caller's string stays as it was.
std::string appendPathElement(std::string text, const std::string& element) {
    text += '\\';
    text += element;
    return text;
}

void toBackslashes(std::string& text) {
    for (char& c : text)
        if (c == '/')
            c = '\\';
}

// ===========================================================================
// 1. Product home and per-user folder
// ===========================================================================

// A home file holds one path: the first MAX_PATH bytes are read.
constexpr std::size_t kHomeFileReadLimit = 260;

// Only a file that can't be opened gives kLocationNoHomeFile. A file that opens but names no path
// gives kLocationOk with `out` absent, so a caller has to test both the code and the output.
int readHomeFile(std::optional<std::string>& out, const std::string& path) {
    out.reset();
    std::string linux;
    // A path that can't be mapped and a file that can't be opened both end as an invalid
    // descriptor, so the one test below covers the two.
    const winshim::sys::UniqueFd fd(winshim::toLinuxPath(path, linux)
                                        ? winshim::sys::open(linux.c_str(), O_RDONLY | O_CLOEXEC)
                                        : -1);
    if (!fd.valid())
        return kLocationNoHomeFile;
    // A read that fails keeps what came before it.
    std::string head;
    (void)winshim::sys::readAll(fd.get(), head, kHomeFileReadLimit);
    // Leading separators are skipped and the text up to the next one is taken: in ";;C:/hvx;D:/x"
    // the start is 2, the next ";" is at 8, and the six characters between give "C:\hvx".
    const auto start = head.find_first_not_of(';');
    if (start != std::string::npos) {
        // Without a closing ";" find gives npos, and npos minus start is still longer than what is
        // left, so substr takes the rest of the text.
        std::string text = head.substr(start, head.find(';', start) - start);
        // One line: a file written by echo or an editor ends with a line end.
        text.erase(std::min(text.find_first_of("\r\n"), text.size()));
        // For a text of blanks only, find_last_not_of gives npos, and adding 1 wraps to 0: the
        // whole text goes and `out` stays absent. Leading blanks are kept.
        text.erase(text.find_last_not_of(" \t") + 1);
        if (!text.empty()) {
            toBackslashes(text);
            out = text;
        }
    }
    return kLocationOk;
}

int getUserAppDataDir(std::optional<std::string>& out) {
    out.reset();
    // The shell-folder function is chosen once per process.
    static PFNSHGETFOLDERPATHA sFolderPath = nullptr;
    static PFNSHGETSPECIALFOLDERPATHA sSpecialPath = nullptr;
    static bool sTried = false;
    // Tells "shfolder.dll did not load" from "it loaded without the function". shell32.dll stands
    // in only for the first case; the second answers kLocationNoAppData.
    static bool sFolderLibrary = false;
    if (!sTried) {
        // Set before the libraries are tried, so a failed search is not repeated: each later call
        // then answers kLocationNoAppData at once.
        sTried = true;
        if (HMODULE lib = LoadLibraryA("shfolder.dll")) {
            sFolderLibrary = true;
            sFolderPath =
                reinterpret_cast<PFNSHGETFOLDERPATHA>(GetProcAddress(lib, "SHGetFolderPathA"));
        } else if (HMODULE shell = LoadLibraryA("shell32.dll")) {
            sSpecialPath = reinterpret_cast<PFNSHGETSPECIALFOLDERPATHA>(
                GetProcAddress(shell, "SHGetSpecialFolderPathA"));
        }
    }
    char buf[MAX_PATH + 1] = {};
    if (sFolderPath) {
        // This function answers an HRESULT, where only negative values are failures; the older one
        // below answers a BOOL, where zero is the failure. The two tests can't be swapped.
        if (sFolderPath(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, buf) < 0)
            return kLocationNoAppData;
    } else if (!sFolderLibrary && sSpecialPath) {
        if (!sSpecialPath(nullptr, buf, CSIDL_APPDATA, 1))
            return kLocationNoAppData;
    } else {
        return kLocationNoAppData;
    }
    // The flags above ask the shell to create the application data folder only. The product folder
    // appended here is not created; getRootDir does that through ensureDirectory.
    out = appendPathElement(buf, "Zerith\\Morvane Halvex");
    return kLocationOk;
}

// Tries in order the hvx_home file under ZERITH_HVX_ROOT, KDX_DIRECTORY itself, and the hvx_home
// file in the per-user folder. A first file that opens ends the search even when it names no path,
// so kLocationOk can come with an absent output.
int findProductHome(std::optional<std::string>& out) {
    out.reset();
    if (const char* root = env("ZERITH_HVX_ROOT")) {
        std::string path = appendPathElement(root, "hvx_home");
        toBackslashes(path);
        if (readHomeFile(out, path) == kLocationOk)
            return kLocationOk;
    }
    // Being set is enough: the folder is not looked up on disk, and the per-user home file is then
    // not read.
    if (const char* kdx = env("KDX_DIRECTORY")) {
        std::string text = kdx;
        toBackslashes(text);
        out = text;
        return kLocationOk;
    }
    std::optional<std::string> appData;
    const int rc = getUserAppDataDir(appData);
    if (rc != kLocationOk)
        return rc;
    return readHomeFile(out, appendPathElement(*appData, "hvx_home"));
}

// Answers the folder only and does not look for a file in it. With ZERITH_HVX_ROOT set the shell
// is not asked, so a missing application data folder matters only without it.
int findInstallFileDir(std::optional<std::string>& out) {
    out.reset();
    std::string text;
    if (const char* root = env("ZERITH_HVX_ROOT")) {
        text = root;
    } else {
        std::optional<std::string> appData;
        const int rc = getUserAppDataDir(appData);
        if (rc != kLocationOk)
            return rc;
        text = *appData;
    }
    toBackslashes(text);
    out = text;
    return kLocationOk;
}

// Built from HOME alone, without the shell's folder functions. The text of HOME goes in as it
// stands, with no pass through toBackslashes.
int getHomeAppDataDir(std::optional<std::string>& out) {
    out.reset();
    const char* home = env("HOME");
    if (!home)
        return kLocationNoHome;
    out = appendPathElement(home, "Zerith\\Morvane Halvex");
    return kLocationOk;
}

// The variable's text is answered unchanged, while getAdapterDirs turns its slashes into
// backslashes.
int getKdxDirectory(std::optional<std::string>& out) {
    out.reset();
    const char* kdx = env("KDX_DIRECTORY");
    if (!kdx)
        return kLocationNoKdxDirectory;
    out = kdx;
    return kLocationOk;
}

// ===========================================================================
// 2. Library and resource folder searches
// ===========================================================================

namespace {

// Files and folders both count. A path that can't be mapped to a Linux one is treated as not
// there, so the searches pass over it instead of failing.
bool pathExists(const std::string& path) {
    std::string linux;
    return winshim::toLinuxPath(path, linux) && winshim::sys::access(linux.c_str(), F_OK) == 0;
}

// The build mode and machine type; 5 when the machine type is not set.
int machineSubDir(std::string& out) {
    const char* machine = env("KDX_MACHINE_TYPE");
    if (!machine)
        return kLocationNoMachineType;
    const char* mode = env("MHVX_BUILD_MODE");
    // Only the exact text "debug" selects "dobj"; an unset mode or any other spelling gives "obj".
    // A machine type of "m1" in debug mode gives "m1\dobj".
    out = appendPathElement(machine, mode && std::string(mode) == "debug" ? "dobj" : "obj");
    return kLocationOk;
}

}  // namespace

int getAdaptersPathList(std::optional<locationList>& out) {
    out.reset();
    const char* path = env("MHVX_ADAPTERS_PATH");
    if (!path)
        return kLocationNoAdaptersPath;
    locationList list;
    std::string item;
    // The closing NUL is handled like a separator, so the last item is stored before the loop
    // ends. Empty items are dropped: "a;;b/c" gives "a" and "b\c".
    for (const char* c = path;; ++c) {
        if (*c == ';' || *c == '\0') {
            if (!item.empty()) {
                toBackslashes(item);
                list.push_back(item);
            }
            item.clear();
            if (*c == '\0')
                break;
        } else {
            item += *c;
        }
    }
    out = list;
    return kLocationOk;
}

int getAdapterDirs(std::optional<locationList>& out) {
    out.reset();
    // Once the variable is set its list is final: KDX_DIRECTORY is not used, even when the list
    // turns out empty.
    if (env("MHVX_ADAPTERS_PATH"))
        return getAdaptersPathList(out);
    const char* kdx = env("KDX_DIRECTORY");
    if (!kdx)
        return kLocationNoKdxDirectory;
    std::string dir = kdx;
    toBackslashes(dir);
    out = locationList{dir};
    return kLocationOk;
}

int getBuildSubDirs(std::optional<locationList>& out) {
    out.reset();
    std::string sub;
    const int rc = machineSubDir(sub);
    if (rc != kLocationOk)
        return rc;
    // The order is a preference. A search that keeps one hit per folder takes ".", which is the
    // folder itself, before it gets to "obj" or the machine's sub-folder.
    out = locationList{".", "obj", sub};
    return kLocationOk;
}

int getResourceSubPaths(std::optional<locationList>& out, const locationList* firstNames,
                        const locationList* secondNames) {
    out.reset();
    // Null lists are refused before the environment is read. Empty lists are accepted and leave
    // just the ZIP and recipe entries.
    if (!firstNames || !secondNames)
        return kLocationMissingInput;
    std::string sub;
    const int rc = machineSubDir(sub);
    if (rc != kLocationOk)
        return rc;
    locationList list{appendPathElement(sub, "ZIP")};
    // The second names change fastest. Two first names and three second names give six entries,
    // eight in all with ZIP in front and recipe at the end.
    for (const std::string& f : *firstNames)
        for (const std::string& s : *secondNames)
            list.push_back("libs\\q7libs\\resources\\" + f + "\\text\\" + s);
    list.push_back("libs\\q7libs\\resources\\recipe");
    out = list;
    return kLocationOk;
}

namespace {

// Joins every folder with every sub-path and keeps the paths that exist. The outer loop runs over
// folders, or over sub-paths when `bySub`; without `allMatches` only the first hit of each outer
// entry is kept.
int collectExistingPaths(std::optional<locationList>& out, const locationList* subPaths,
                         const locationList* folders, bool allMatches, bool bySub) {
    out.reset();
    if (!subPaths || !folders)
        return kLocationMissingInput;
    // The outer list decides the grouping. With folders A, B and sub-paths x, y all present, one
    // hit each gives A\x, B\x by folder, but A\x, A\y by sub-path.
    const locationList& outer = bySub ? *subPaths : *folders;
    const locationList& inner = bySub ? *folders : *subPaths;
    locationList list;
    for (const std::string& o : outer)
        for (const std::string& i : inner) {
            // The folder comes first in the path whichever list the outer loop runs over.
            const std::string p = bySub ? appendPathElement(i, o) : appendPathElement(o, i);
            if (pathExists(p)) {
                list.push_back(p);
                if (!allMatches)
                    break;
            }
        }
    // When nothing exists the answer is kLocationOk with an empty list, not an absent one.
    out = list;
    return kLocationOk;
}

}  // namespace

int findExistingPaths(std::optional<locationList>& out, const locationList* subPaths,
                      const locationList* folders, bool allMatches) {
    return collectExistingPaths(out, subPaths, folders, allMatches, false);
}

int findExistingPathsBySub(std::optional<locationList>& out, const locationList* subPaths,
                           const locationList* folders, bool allMatches) {
    return collectExistingPaths(out, subPaths, folders, allMatches, true);
}

int getLibraryDirs(std::optional<locationList>& out, bool allMatches) {
    out.reset();
    std::optional<locationList> subs, dirs;
    int rc = getBuildSubDirs(subs);
    if (rc != kLocationOk)
        return rc;
    rc = getAdapterDirs(dirs);
    if (rc != kLocationOk)
        return rc;
    // Both lists can be dereferenced here because their functions fill the output whenever they
    // answer kLocationOk.
    return findExistingPaths(out, &*subs, &*dirs, allMatches);
}

int getResourcePaths(std::optional<locationList>& out, const locationList* firstNames,
                     const locationList* secondNames, bool allMatches) {
    out.reset();
    std::optional<locationList> dirs, subs;
    int rc = getAdapterDirs(dirs);
    if (rc != kLocationOk)
        return rc;
    rc = getResourceSubPaths(subs, firstNames, secondNames);
    if (rc != kLocationOk)
        return rc;
    // Grouped by sub-path, so without allMatches the earliest adapter folder that has a resource
    // hides the same resource in later ones.
    return findExistingPathsBySub(out, &*subs, &*dirs, allMatches);
}

int findInLibraryDirs(std::optional<locationList>& out, const char* name, bool allMatches) {
    out.reset();
    if (!name)
        return kLocationMissingInput;
    std::optional<locationList> libs;
    // All library folders are asked for, whatever allMatches says. With one per folder, "." would
    // win each time and a file lying in "obj" would be missed; allMatches applies to the hits
    // below.
    const int rc = getLibraryDirs(libs, true);
    if (rc != kLocationOk)
        return rc;
    locationList list;
    for (const std::string& l : *libs) {
        const std::string p = appendPathElement(l, name);
        if (pathExists(p)) {
            list.push_back(p);
            if (!allMatches)
                break;
        }
    }
    out = list;
    return kLocationOk;
}

namespace {

bool isDirectory(const std::string& linux) {
    struct stat st;
    return winshim::sys::stat(linux.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder and the missing ones above it, through the call table. On
// failure, `why` says which folder failed and why ("<folder>: <reason>").
bool makeDirectories(const std::string& linux, std::string& why) {
    struct stat st;
    if (winshim::sys::stat(linux.c_str(), &st) == 0) {
        // stat succeeded, so errno holds no reason for this case; ENOTDIR is put in by hand.
        if (!S_ISDIR(st.st_mode))
            why = linux + ": " + std::strerror(ENOTDIR);
        return S_ISDIR(st.st_mode);
    }
    // The search starts one before the last character, so a trailing slash is not taken for the
    // parent's end: "/a/b/" recurses into "/a". For "/a" the cut is 0 and the recursion stops.
    const auto cut = linux.find_last_of('/', linux.size() > 1 ? linux.size() - 2 : 0);
    if (cut != std::string::npos && cut > 0 && !makeDirectories(linux.substr(0, cut), why))
        return false;
    // EEXIST is let through because another process may have made the folder since the stat above;
    // the check that follows decides whether it really is one.
    if (winshim::sys::mkdir(linux.c_str(), 0777) != 0 && errno != EEXIST) {
        why = linux + ": " + std::strerror(errno);
        return false;
    }
    if (!isDirectory(linux)) {
        why = linux + ": " + std::strerror(ENOTDIR);  // a dangling link, or made a file at once
        return false;
    }
    return true;
}

}  // namespace

bool ensureDirectory(const std::string& path, std::string* why) {
    std::string linux, reason;
    if (!winshim::toLinuxPath(path, linux) || linux.empty()) {
        reason = path + ": no such folder";
        if (why)
            *why = reason;
        return false;
    }
    const bool made = makeDirectories(linux, reason);
    // Written on success too, where the reason is empty, so a text from an earlier failure does
    // not stay in the caller's string.
    if (why)
        *why = reason;
    return made;
}

// ===========================================================================
// 3. mhvxAppFileLocationsImpl
// ===========================================================================

std::optional<std::string> mhvxAppFileLocationsImpl::getBRTDataDir() {
    // The variable's text replaces the whole path, with none of the four folder names below added
    // to it. Nothing is created here; getRootDir does that.
    if (const char* root = env("ZERITH_BRT_ROOT"))
        return std::string(root);
    btkFSEntry dir = btkFSEntry::GetApplicationDataDir();
    for (const char* e : {"Zerith", "Kadrix", "Brantor", ".brt"})
        dir /= e;
    return dir.GetPath();
}

std::optional<std::string> mhvxAppFileLocationsImpl::getAppDataDir() {
    if (const char* root = env("ZERITH_HVX_ROOT"))
        return std::string(root);
    std::optional<std::string> dir;
    if (getUserAppDataDir(dir) != kLocationOk || !dir) {
        report(
            "mhvxAppFileLocationsImpl::getAppDataDir - failed to locate application data "
            "directory");
        return std::nullopt;
    }
    return dir;
}

std::optional<std::string> mhvxAppFileLocationsImpl::getRootDir(std::optional<std::string>& cache,
                                                                bool brt) {
    // The cache is filled only once the folder exists, so a failure is tried again at the next
    // call. After a success neither the environment nor the disk is looked at again.
    if (!cache) {
        std::optional<std::string> dir = brt ? getBRTDataDir() : getAppDataDir();
        if (!dir)
            return std::nullopt;
        if (!ensureDirectory(*dir, &mMissing)) {
            report("mhvxAppFileLocationsImpl::getRootDir - failed to create directory");
            return std::nullopt;
        }
        cache = dir;
    }
    return cache;
}

std::optional<std::string> mhvxAppFileLocationsImpl::getSubDir(bool brt, const char* name,
                                                               std::optional<std::string>& cache,
                                                               bool privateToUser) {
    if (cache)
        return cache;
    std::optional<std::string> root = getRootDir(brt ? mBrtRootDir : mAppRootDir, brt);
    if (!root)
        return std::nullopt;
    btkFSEntry joined(*root);
    joined /= name;
    const std::string dir = joined.GetPath();
    std::string linux;
    struct stat st;
    // Has to be found out before ensureDirectory, after which the folder is there in either case
    // and a new one can't be told from an old one.
    const bool existed =
        winshim::toLinuxPath(dir, linux) && winshim::sys::stat(linux.c_str(), &st) == 0;
    if (!ensureDirectory(dir, &mMissing)) {
        report(brt ? "ucaFileLocations::getBRTRootSubDir - failed to create directory"
                   : "ucaFileLocations::getAppRootSubDir - failed to create directory");
        return std::nullopt;
    }
    // makeDirectories asks for mode 0777, cut down by the umask, so a private folder is narrowed
    // to its owner afterwards. A folder that was already there keeps its mode.
    if (privateToUser && !existed && winshim::toLinuxPath(dir, linux))
        winshim::sys::chmod(linux.c_str(), 0700);
    cache = dir;
    return cache;
}

std::optional<std::string> mhvxAppFileLocationsImpl::getInstFileDir() {
    if (!mInstFileDir) {
        std::optional<std::string> dir;
        if (findInstallFileDir(dir) != kLocationOk) {
            report("mhvxAppFileLocationsImpl::getInstFileDir - failed to locate whvx install file");
            return std::nullopt;
        }
        mInstFileDir = dir;
    }
    return mInstFileDir;
}

xstring mhvxAppFileLocationsImpl::getLocation(const char* key) {
    // The values 1 and 2 are turned away like null, before anything reads through the pointer.
    // mMissingKey then still names the key asked for before.
    if (!key || reinterpret_cast<std::uintptr_t>(key) <= 2)
        return xstring();
    const std::string k = key;
    // Key and reason are reset before the lookup, so whyNoLocation can't hand out the reason of an
    // earlier key.
    mMissingKey = k;
    mMissing.clear();
    if (k == "LOAD") {
        if (!mLoadDir) {
            std::optional<std::string> home;
            // A home that isn't found is neither cached nor logged, so the next "LOAD" searches
            // again.
            if (findProductHome(home) == kLocationOk && home)
                mLoadDir = home;
        }
        return toXString(mLoadDir);
    }
    if (k == "HOME") {
        const char* profile = env("USERPROFILE");
        return xstring(profile ? profile : "");
    }
    // "LOCK" goes through the same cached root, as "APP_REG" and "RPC" do with that of "APP_ROOT":
    // whichever key comes first creates the root for the others.
    if (k == "BRT_ROOT")
        return toXString(getRootDir(mBrtRootDir, true));
    if (k == "LOCK")
        return toXString(getSubDir(true, ".applock", mLockDir));
    if (k == "APP_ROOT")
        return toXString(getRootDir(mAppRootDir, false));
    if (k == "APP_REG")
        return toXString(getSubDir(false, ".Settings", mAppRegDir));
    if (k == "RPC")
        return toXString(getSubDir(false, ".rpc", mRpcDir, true));
    if (k == "INST_FILE")
        return toXString(getInstFileDir());
    return xstring();
}

std::string mhvxAppFileLocationsImpl::whyNoLocation(const char* key) {
    // The key is compared by its text, and only with the last one looked up. The answer is also
    // empty when that lookup failed before any folder was to be made, as when the application data
    // folder can't be found.
    return key && reinterpret_cast<std::uintptr_t>(key) > 2 && mMissingKey == key ? mMissing
                                                                                  : std::string();
}
