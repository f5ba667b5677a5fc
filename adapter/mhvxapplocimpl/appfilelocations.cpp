// The product home, the per-user folder and the application file locations.
#include "appfilelocations.h"

#include <btk/fs.h>
#include <btk/log.h>
#include <sys/stat.h>
#include <winshim/path.h>
#include <winshim/shell.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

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
// Product home and per-user folder
// ===========================================================================

int readHomeFile(std::optional<std::string>& out, const std::string& path) {
    out.reset();
    std::ifstream in(winshim::toLinuxPath(path), std::ios::binary);
    if (!in)
        return kLocationNoHomeFile;
    char buf[260];
    in.read(buf, sizeof buf);
    const std::string head(buf, static_cast<std::size_t>(in.gcount()));
    const auto start = head.find_first_not_of(';');
    if (start != std::string::npos) {
        std::string text = head.substr(start, head.find(';', start) - start);
        toBackslashes(text);
        out = text;
    }
    return kLocationOk;
}

int getUserAppDataDir(std::optional<std::string>& out) {
    out.reset();
    // The shell-folder function is chosen once per process.
    static PFNSHGETFOLDERPATHA sFolderPath = nullptr;
    static PFNSHGETSPECIALFOLDERPATHA sSpecialPath = nullptr;
    static bool sTried = false;
    static bool sFolderLibrary = false;
    if (!sTried) {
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
        if (sFolderPath(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, buf) < 0)
            return kLocationNoAppData;
    } else if (!sFolderLibrary && sSpecialPath) {
        if (!sSpecialPath(nullptr, buf, CSIDL_APPDATA, 1))
            return kLocationNoAppData;
    } else {
        return kLocationNoAppData;
    }
    out = appendPathElement(buf, "Zerith\\Morvane Halvex");
    return kLocationOk;
}

int findProductHome(std::optional<std::string>& out) {
    out.reset();
    if (const char* root = env("ZERITH_HVX_ROOT")) {
        std::string path = appendPathElement(root, "hvx_home");
        toBackslashes(path);
        if (readHomeFile(out, path) == kLocationOk)
            return kLocationOk;
    }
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

int getHomeAppDataDir(std::optional<std::string>& out) {
    out.reset();
    const char* home = env("HOME");
    if (!home)
        return kLocationNoHome;
    out = appendPathElement(home, "Zerith\\Morvane Halvex");
    return kLocationOk;
}

int getKdxDirectory(std::optional<std::string>& out) {
    out.reset();
    const char* kdx = env("KDX_DIRECTORY");
    if (!kdx)
        return kLocationNoKdxDirectory;
    out = kdx;
    return kLocationOk;
}

bool ensureDirectory(const std::string& path) {
    std::string linux;
    if (!winshim::toLinuxPath(path, linux) || linux.empty())
        return false;
    std::error_code ec;
    const auto st = std::filesystem::status(linux, ec);
    if (std::filesystem::exists(st))
        return std::filesystem::is_directory(st);
    std::filesystem::create_directories(linux, ec);
    return !ec && std::filesystem::is_directory(linux, ec);
}

// ===========================================================================
// mhvxAppFileLocationsImpl
// ===========================================================================

std::optional<std::string> mhvxAppFileLocationsImpl::getBRTDataDir() {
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
    if (!cache) {
        std::optional<std::string> dir = brt ? getBRTDataDir() : getAppDataDir();
        if (!dir)
            return std::nullopt;
        if (!ensureDirectory(*dir)) {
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
    const bool existed = winshim::toLinuxPath(dir, linux) && std::filesystem::exists(linux);
    if (!ensureDirectory(dir)) {
        report(brt ? "ucaFileLocations::getBRTRootSubDir - failed to create directory"
                   : "ucaFileLocations::getAppRootSubDir - failed to create directory");
        return std::nullopt;
    }
    if (privateToUser && !existed && winshim::toLinuxPath(dir, linux))
        ::chmod(linux.c_str(), 0700);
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
    if (!key || reinterpret_cast<std::uintptr_t>(key) <= 2)
        return xstring();
    const std::string k = key;
    if (k == "LOAD") {
        if (!mLoadDir) {
            std::optional<std::string> home;
            if (findProductHome(home) == kLocationOk && home)
                mLoadDir = home;
        }
        return toXString(mLoadDir);
    }
    if (k == "HOME") {
        const char* profile = env("USERPROFILE");
        return xstring(profile ? profile : "");
    }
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
