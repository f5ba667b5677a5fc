// Where NX 4 is installed, its files, its router, and whether it runs.
#include <appadapter_i/launch.h>
#include <btk/crt.h>
#include <btk/env.h>
#include <winshim/codepage.h>
#include <winshim/path.h>

#include <coretools/msgcat.h>
#include <coretools/msgids.h>

#include <cstdlib>
#include <string>

#include "adapter/helpers.h"
#include "adapter/nxadapter.h"

namespace {

// Mode 0 asks only whether the path exists, not whether it can be read, so a folder passes as
// well.
bool fileExists(const std::string& path) { return btk_access(path.c_str(), 0) == 0; }

// Callers test the optional, not the text's length, so an empty value that btkGetEnv reports as
// found still counts as set.
std::optional<std::string> env(const char* name) {
    btkString value;
    if (!btkGetEnv(name, value))
        return std::nullopt;
    return std::string(value.c_str());
}

std::string withBackslash(std::string text) {
    if (text.empty() || text.back() != '\\')
        text += '\\';
    return text;
}

}  // namespace

// The same number selects the registry key in getUgiiDir, goes to the router as V22.0 and ends the
// install folder's name (ugnx22). The literal "22" passed elsewhere here must change along with
// it.
const char* nxInternalVersion() { return "22"; }
const char* nxMajorVersion() { return "4"; }
const char* nxVersionSectionName() { return "NX4"; }
const char* getCadExecutableName() { return "ugraf.exe"; }

// Null for a version other than "22" or "23" (a null pointer included) and when the registry value
// is missing. Otherwise the result ends in a backslash, so callers append file names directly.
xstring getUgiiDir(const char* version) {
    const std::string v = version ? version : "";
    const char16_t* key = nullptr;
    if (v == "22")
        key = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Unigraphics Solutions\\NX\\4.0";
    else if (v == "23")
        key = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Unigraphics Solutions\\NX\\5.0";
    if (!key)
        return xstring();
    const std::optional<std::u16string> base = regReadString(key, u"UGII_BASE_DIR");
    if (!base)
        return xstring();
    std::string dir = winshim::toUtf8(*base);
    if (!dir.empty() && dir.back() != '\\')
        dir += '\\';
    return xstring(dir + "ugii\\");
}

// The first hit wins: the variable, the current folder, the home folder, then NX's own folder. The
// variable's value is returned without a look at the disk; the other three count only if the file
// exists. Null means none of them had it.
xstring getUgiiEnvFile(const char* version) {
    if (std::optional<std::string> set = env("UGII_ENV_FILE"))
        return xstring(*set);
    char cwd[512];
    if (btk_getcwd(cwd, sizeof cwd)) {
        const std::string candidate = withBackslash(cwd) + "ugii_env.dat";
        if (fileExists(candidate))
            return xstring(candidate);
    }
    const std::optional<std::string> drive = env("HOMEDRIVE"), path = env("HOMEPATH");
    // HOMEDRIVE and HOMEPATH are two halves of one path, such as C: and \Users\x, so one without
    // the other is of no use.
    if (drive && path) {
        const std::string candidate = withBackslash(*drive + *path) + "ugii_env.dat";
        if (fileExists(candidate))
            return xstring(candidate);
    }
    const xstring nx = getUgiiDir(version);
    if (!nx.isNull() && fileExists(nx.str() + "ugii_env.dat"))
        return xstring(nx.str() + "ugii_env.dat");
    return xstring();
}

// More than a lookup: it may create NX's custom_dirs.dat from the _default file beside it, and it
// throws if that fails. Null comes back only when the variable and the menu folder gave nothing
// and NX itself is not found.
xstring getCustomDirsFile(const char* version) {
    if (std::optional<std::string> set = env("UGII_CUSTOM_DIRECTORY_FILE"))
        return xstring(*set);
    std::string candidate;
    if (std::optional<std::string> menus = env("UGII_DEFAULT_MENU_DIR"))
        candidate = withBackslash(*menus) + "custom_dirs.dat";
    if (!candidate.empty() && fileExists(candidate))
        return xstring(candidate);
    const xstring nx = getUgiiDir(version);
    if (nx.isNull())
        return xstring();
    const std::string nxCandidate = nx.str() + "menus\\custom_dirs.dat";
    if (fileExists(nxCandidate))
        return xstring(nxCandidate);
    FileSystem& fs = FileSystem::instance();
    const FilePath target(winshim::toUtf16(nxCandidate));
    // The copy's own report is not enough: the path is returned only once the new file can be
    // seen.
    if (fs.copyFile(winshim::toUtf16(nxCandidate + "_default"), &target) && fs.exists(&target))
        return xstring(nxCandidate);
    xstring text;
    msg_id_to_xstring(&text, msgid::kNoCustomDirsFile);
    throwApplicationLaunch(text.c_str());
}

xstring getRouterPath() {
    const xstring nx = getUgiiDir("22");
    const std::string candidate = nx.isNull() ? std::string() : nx.str() + "\\ugs_router.exe";
    if (!candidate.empty() && fileExists(candidate))
        return xstring(candidate);
    return xstring();
}

// Runs on each openInSession that goes through the router, so the search for an existing entry
// keeps PATH from growing with every opened model.
void prependUgiiToPath() {
    const xstring nx = getUgiiDir("22");
    if (nx.isNull())
        return;
    // PATH holds Linux folders joined with ":": the NX folder goes in
    // translated, and "already there" compares translated entries.
    std::string folder;
    if (!winshim::toLinuxPath(nx.view(), folder))
        return;
    // The size test keeps a bare "/" from being stripped to nothing; entries of PATH are trimmed
    // by the same rule, so /nx/ugii/ and /nx/ugii compare equal.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    const std::optional<std::string> path = env("PATH");
    if (path) {
        std::size_t start = 0;
        for (;;) {
            const std::size_t end = path->find(':', start);
            // For the last entry end is npos; the count is then larger than what is left, and
            // substr stops at the end of the text.
            std::string entry = path->substr(start, end - start);
            while (entry.size() > 1 && entry.back() == '/')
                entry.pop_back();
            if (entry == folder)
                return;
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
    }
    static std::string assignment;  // kept for the life of the process
    // With PATH unset no ":" is added, since an empty entry would stand for the current folder.
    assignment = "PATH=" + folder + (path ? ":" + *path : std::string());
    btk_putenv(assignment.c_str());
}

// Chooses between the base class's way of opening models and the router, and likewise how
// isPresentModelInSession gets its answer.
bool isAsyncCommEnabled() { return btkHasEnv("MHVX_NX_ENABLE_ASYNC_COMM"); }

namespace {

// The CAD system's program as the process list names it.
std::string cadProgramPath() {
    const xstring nx = getUgiiDir("22");
    // Without an NX folder the bare program name is left to search for.
    return (nx.isNull() ? std::string() : nx.str()) + getCadExecutableName();
}

}  // namespace

bool CadLauncher_ug::isCadRunning() { return isProcessRunning(cadProgramPath().c_str(), true); }

std::vector<int> CadLauncher_ug::runningCadProcesses() {
    return processIdsOf(cadProgramPath().c_str(), true);
}
