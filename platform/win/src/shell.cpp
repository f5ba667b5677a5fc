// Modules, shell folders, UI no-ops and the small file services (winshim/shell.h).
//
// Divisions: 1. the module table; 2. shell folders; 3. UI no-ops;
// 4. profile strings; 5. SearchPath; 6. CopyFile.
#include "winshim/shell.h"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal.h"
#include "winshim/env.h"
#include "winshim/path.h"
#include "winshim/process.h"
#include "winshim/syscall.h"

using winshim::detail::fail;
using winshim::detail::failErrno;

namespace winshim {
namespace {

// ================================================================ 1. module table

struct Module {
    // findModule compares names exactly, so they must be stored in the form that moduleKey makes.
    std::string name;  // file name, lower case, with ".dll"
    std::vector<std::pair<std::string, FARPROC>> procs;
    bool missing = false;  // test switch
    // Raised by LoadLibraryA and lowered by FreeLibrary. At 0 GetModuleHandleA does not find the
    // module, but the entry stays in the table.
    int loads = 0;         // LoadLibrary count
};

// Guards the module table and the entries in it. It is not recursive, so a function that holds it
// must not call one that locks it again.
std::mutex gModuleMutex;

template <typename F>
FARPROC proc(F* f) {
    return reinterpret_cast<FARPROC>(f);
}

// Built on first use and deliberately not freed, so it stays usable while static objects are
// destroyed at exit. A module's address serves as its HMODULE; holding entries by unique_ptr keeps
// that address fixed when the vector grows.
std::vector<std::unique_ptr<Module>>& modules() {
    static auto* table = [] {
        auto* t = new std::vector<std::unique_ptr<Module>>;
        auto add = [t](const char* name, std::vector<std::pair<std::string, FARPROC>> procs) {
            auto m = std::make_unique<Module>();
            m->name = name;
            m->procs = std::move(procs);
            t->push_back(std::move(m));
        };
        // The built-in modules are tables of functions from this library, with no file behind
        // them. A load count of 0 means they too must be loaded before GetModuleHandleA finds
        // them.
        add("shfolder.dll", {{"SHGetFolderPathA", proc(&SHGetFolderPathA)}});
        add("shell32.dll", {{"SHGetFolderPathA", proc(&SHGetFolderPathA)},
                            {"SHGetSpecialFolderPathA", proc(&SHGetSpecialFolderPathA)}});
        add("psapi.dll", {{"EnumProcesses", proc(&EnumProcesses)},
                          {"EnumProcessModules", proc(&EnumProcessModules)},
                          {"GetModuleFileNameExA", proc(&GetModuleFileNameExA)},
                          {"GetModuleBaseNameA", proc(&GetModuleBaseNameA)}});
        add("user32.dll", {{"AllowSetForegroundWindow", proc(&AllowSetForegroundWindow)}});
        return t;
    }();
    return *table;
}

// Reduces a module name or path to its table key: the folder is dropped, letters become lower case
// and ".dll" is added if there is no dot. "C:\Windows\PSAPI" becomes "psapi.dll".
std::string moduleKey(std::string_view text) {
    std::size_t sep = text.find_last_of("\\/:");
    std::string n(sep == std::string_view::npos ? text : text.substr(sep + 1));
    for (char& c : n)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (n.find('.') == std::string::npos)
        n += ".dll";
    return n;
}

// Caller holds gModuleMutex.
Module* findModule(std::string_view text) {
    std::string key = moduleKey(text);
    for (auto& m : modules())
        if (m->name == key)
            return m.get();
    return nullptr;
}

// Compares addresses without following the handle, so a made-up or null handle just gives null.
// The caller holds gModuleMutex, as for findModule.
Module* moduleOf(HMODULE h) {
    for (auto& m : modules())
        if (reinterpret_cast<HMODULE>(m.get()) == h)
            return m.get();
    return nullptr;
}

// ================================================================ 2. shell folders

std::string appDataLinux() {
    // The first setting that is not empty wins: APPDATA, then XDG_CONFIG_HOME, then .config under
    // the home folder. APPDATA may hold Windows text, so folderPath converts the result before
    // using it as a Linux path.
    if (std::string a = winshim::environmentValue("APPDATA"); !a.empty())
        return a;
    if (std::string x = winshim::environmentValue("XDG_CONFIG_HOME"); !x.empty())
        return x;
    std::string home = winshim::environmentValue("HOME");
    if (home.empty()) {
        // With HOME unset, the user's account entry supplies the home folder. A missing entry also
        // returns 0, which is why res is tested as well.
        struct passwd pw, *res = nullptr;
        char buf[4096];
        if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &res) == 0 && res)
            home = res->pw_dir;
    }
    return home + "/.config";
}

}  // namespace

// The text answered for a Linux path: its Windows form when that maps back
// to the same path, else the Linux path itself.
std::string windowsTextFor(const std::string& linuxPath) {
    // The round trip matters because the caller may hand the text back later; a Windows form that
    // leads to another path would open the wrong file.
    std::string text = toWindowsPath(linuxPath);
    std::string back;
    if (mapPath(text, back) && back == linuxPath)
        return text;
    return linuxPath;
}

namespace {

// Makes a folder and its parents (mkdir -p) through the call table.
bool makePathFolders(const std::string& path) {
    std::string p;
    // Visits each prefix that ends before a slash or at the end of the path: for "/a/b" these are
    // "/a" and "/a/b". Starting at 1 skips the empty prefix before the leading slash.
    for (std::size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            p = path.substr(0, i);
            struct ::stat st;
            if (sys::stat(p.c_str(), &st) == 0) {
                if (!S_ISDIR(st.st_mode)) {
                    // stat succeeded, so errno has to be set by hand; folderPath turns it into the
                    // HRESULT.
                    errno = ENOTDIR;
                    return false;
                }
                continue;
            }
            // EEXIST is accepted because another process may have made the folder since the stat.
            if (sys::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST)
                return false;
        }
    }
    return true;
}

// Shared by both shell folder calls. The caller's buffer is emptied first and gets the path just
// on success; it must hold MAX_PATH characters.
HRESULT folderPath(int csidl, bool create, LPSTR out) {
    if (!out)
        return E_INVALIDARG;
    out[0] = '\0';
    // The low byte is the folder id; flags such as CSIDL_FLAG_CREATE lie above it. Roaming and
    // local application data both lead to the same folder.
    int folder = csidl & 0xFF;
    if (folder != CSIDL_APPDATA && folder != CSIDL_LOCAL_APPDATA)
        return E_INVALIDARG;
    std::string raw = appDataLinux();
    std::string linux;
    if (!toLinuxPath(raw, linux))
        return hresultFromWin32(detail::errorFromErrno(errno));
    // Windows text from the environment is given back as it was written; a Linux path is answered
    // in its Windows form if that form maps back.
    std::string text = isWindowsPathText(raw) ? raw : windowsTextFor(linux);
    // MAX_PATH is 260 and includes the NUL, so 259 characters still fit. The test comes before the
    // folders are made, so a path that is too long creates nothing.
    if (text.size() >= MAX_PATH)
        return hresultFromWin32(ERROR_FILENAME_EXCED_RANGE);
    if (create && !makePathFolders(linux))
        return hresultFromWin32(detail::errorFromErrno(errno));
    // Without the create option the folder has to exist already, and a path that cannot be
    // examined is reported as not found.
    if (!create) {
        struct ::stat st;
        if (sys::stat(linux.c_str(), &st) != 0)
            return hresultFromWin32(ERROR_FILE_NOT_FOUND);
    }
    std::memcpy(out, text.c_str(), text.size() + 1);
    return S_OK;
}

// ================================================================ 3. UI no-ops

std::mutex gUiMutex;
// The caller holds gUiMutex. Like the module table, the map is not freed, so late calls at exit
// still find it.
std::map<std::string, int>& uiCounts() {
    static auto* m = new std::map<std::string, int>;
    return *m;
}
void countUi(const char* name) {
    std::lock_guard<std::mutex> lock(gUiMutex);
    ++uiCounts()[name];
}

}  // namespace

// Makes the counter, which is private to this file, usable from outside it.
void detail::countUiCall(const char* name) { countUi(name); }

// Adds a function to a module or replaces the one of that name, creating the module if needed.
// Function pointers already handed out by GetProcAddress do not change.
void registerModuleProc(const char* module, const char* procName, FARPROC fn) {
    std::lock_guard<std::mutex> lock(gModuleMutex);
    Module* m = findModule(module);
    if (!m) {
        auto nm = std::make_unique<Module>();
        nm->name = moduleKey(module);
        // Taken before the move: the unique_ptr changes hands, but the module keeps its address.
        m = nm.get();
        modules().push_back(std::move(nm));
    }
    for (auto& p : m->procs) {
        if (p.first == procName) {
            p.second = fn;
            return;
        }
    }
    m->procs.emplace_back(procName, fn);
}

// Makes later loads and handle look-ups fail as if the module were not installed. An unknown
// module is ignored, and handles already given out still work in GetProcAddress and FreeLibrary.
void setModuleMissing(const char* module, bool missing) {
    std::lock_guard<std::mutex> lock(gModuleMutex);
    if (Module* m = findModule(module))
        m->missing = missing;
}

int uiCallCount(const char* name) {
    std::lock_guard<std::mutex> lock(gUiMutex);
    auto it = uiCounts().find(name);
    return it == uiCounts().end() ? 0 : it->second;
}

void resetUiCallCounts() {
    std::lock_guard<std::mutex> lock(gUiMutex);
    uiCounts().clear();
}

}  // namespace winshim

// Looks the name up in the module table; no file is loaded. Repeated loads answer the same handle
// and raise the count, so each one needs its own FreeLibrary.
HMODULE LoadLibraryA(LPCSTR lpLibFileName) {
    if (!lpLibFileName || !*lpLibFileName)
        return fail(ERROR_INVALID_PARAMETER, HMODULE{nullptr});
    std::lock_guard<std::mutex> lock(winshim::gModuleMutex);
    winshim::Module* m = winshim::findModule(lpLibFileName);
    if (!m || m->missing)
        return fail(ERROR_MOD_NOT_FOUND, HMODULE{nullptr});
    ++m->loads;
    return reinterpret_cast<HMODULE>(m);
}

HMODULE GetModuleHandleA(LPCSTR lpModuleName) {
    // A null name asks for the program itself. The call is made before the lock is taken, and h
    // stays null if it fails.
    if (!lpModuleName) {
        HMODULE h = nullptr;
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, nullptr, &h);
        return h;
    }
    std::lock_guard<std::mutex> lock(winshim::gModuleMutex);
    winshim::Module* m = winshim::findModule(lpModuleName);
    if (!m || m->missing || m->loads == 0)
        return fail(ERROR_MOD_NOT_FOUND, HMODULE{nullptr});
    return reinterpret_cast<HMODULE>(m);
}

// Function names are compared with case, unlike module names. The load count is not checked, so a
// handle still works here after its last FreeLibrary.
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    std::lock_guard<std::mutex> lock(winshim::gModuleMutex);
    winshim::Module* m = winshim::moduleOf(hModule);
    if (!m)
        return fail(ERROR_INVALID_HANDLE, FARPROC{nullptr});
    // Ordinals (values below 0x10000) are not kept.
    if (!lpProcName || reinterpret_cast<ULONG_PTR>(lpProcName) < 0x10000)
        return fail(ERROR_PROC_NOT_FOUND, FARPROC{nullptr});
    for (const auto& p : m->procs)
        if (p.first == lpProcName)
            return p.second;
    return fail(ERROR_PROC_NOT_FOUND, FARPROC{nullptr});
}

// Just lowers the count; the entry and its functions stay, so a later load gives the same handle.
// One call too many fails with ERROR_INVALID_HANDLE.
BOOL FreeLibrary(HMODULE hLibModule) {
    std::lock_guard<std::mutex> lock(winshim::gModuleMutex);
    winshim::Module* m = winshim::moduleOf(hLibModule);
    if (!m || m->loads == 0)
        return fail(ERROR_INVALID_HANDLE, FALSE);
    --m->loads;
    return TRUE;
}

HRESULT SHGetFolderPathA(HWND, int csidl, HANDLE, DWORD, LPSTR pszPath) {
    return winshim::folderPath(csidl, (csidl & CSIDL_FLAG_CREATE) != 0, pszPath);
}

BOOL SHGetSpecialFolderPathA(HWND, LPSTR pszPath, int csidl, BOOL fCreate) {
    HRESULT r = winshim::folderPath(csidl, fCreate != FALSE, pszPath);
    // The low 16 bits of these HRESULTs carry the Win32 code: 0x80070002 gives 2 (file not found),
    // and E_INVALIDARG, 0x80070057, gives 87 (invalid parameter).
    if (r != S_OK)
        return fail(static_cast<DWORD>(r) & 0xFFFF, FALSE);
    return TRUE;
}

// This and the window calls below do no UI work: each counts its use for uiCallCount and gives a
// fixed answer.
BOOL AllowSetForegroundWindow(DWORD) {
    winshim::countUi("AllowSetForegroundWindow");
    return TRUE;
}
// FALSE says that the queue is empty, so a loop that drains messages ends at once. The MSG is not
// filled in.
BOOL PeekMessageW(MSG*, HWND, UINT, UINT, UINT) {
    winshim::countUi("PeekMessageW");
    return FALSE;
}
BOOL TranslateMessage(const MSG*) {
    winshim::countUi("TranslateMessage");
    return FALSE;
}
LONG_PTR DispatchMessageW(const MSG*) {
    winshim::countUi("DispatchMessageW");
    return 0;
}
int GetWindowTextW(HWND, LPWSTR lpString, int nMaxCount) {
    winshim::countUi("GetWindowTextW");
    // The caller may read the buffer without checking the answer, so it gets an empty text
    // whenever there is room for the NUL.
    if (lpString && nMaxCount > 0)
        lpString[0] = u'\0';
    return 0;
}
int GetWindowTextA(HWND, LPSTR lpString, int nMaxCount) {
    winshim::countUi("GetWindowTextA");
    if (lpString && nMaxCount > 0)
        lpString[0] = '\0';
    return 0;
}

// ================================================================ 4. profile strings

namespace {

// Removes blanks, tabs and carriage returns at both ends, so lines ending in CR LF read the same
// as lines ending in LF. A blank text gives an empty one.
std::string trim(std::string_view s) {
    std::size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string_view::npos)
        return {};
    std::size_t b = s.find_last_not_of(" \t\r");
    return std::string(s.substr(a, b - a + 1));
}

bool readWholeFile(const std::string& path, std::string& text) {
    const winshim::sys::UniqueFd fd(winshim::sys::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // No profile is larger than this.
    constexpr std::size_t kProfileReadLimit = 16u << 20;
    return fd.valid() && winshim::sys::readAll(fd.get(), text, kProfileReadLimit);
}

// Copies a text (or a NUL-separated list) into the caller's buffer the way
// the profile call does: truncated texts end with one NUL (lists with two).
DWORD copyProfile(const std::string& s, bool list, LPSTR out, DWORD n) {
    if (!out || n == 0)
        return 0;
    // A plain value of "hello" with n = 4 is stored as "hel" and a NUL, and the answer is 3.
    if (!list) {
        std::size_t len = std::min<std::size_t>(s.size(), n - 1);
        std::memcpy(out, s.data(), len);
        out[len] = '\0';
        return static_cast<DWORD>(len);
    }
    if (n == 1) {
        out[0] = '\0';
        return 0;
    }
    // In a list each entry already ends with a NUL, so one more closes the list: "a" and "b" make
    // 4 bytes and need n = 5.
    if (s.size() + 1 <= n) {
        std::memcpy(out, s.data(), s.size());
        out[s.size()] = '\0';
        return static_cast<DWORD>(s.size());
    }
    // Two bytes are kept for the closing NULs. The 4 byte list of "a" and "b" with n = 4 is cut to
    // its first 2 bytes and the answer is 2.
    std::memcpy(out, s.data(), n - 2);
    out[n - 2] = '\0';
    out[n - 1] = '\0';
    return n - 2;
}

}  // namespace

// Answers one of three things: the section names if lpAppName is null, the keys of a section if
// lpKeyName is null, otherwise one value. Names are compared without case, and the file is read
// afresh on each call.
DWORD GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault,
                               LPSTR lpReturnedString, DWORD nSize, LPCSTR lpFileName) {
    // The default loses its trailing blanks only (the Windows rule).
    std::string def = lpDefault ? lpDefault : "";
    // For a default made of blanks the search gives npos, and npos + 1 wraps to 0, so the whole
    // text is erased.
    def.erase(def.find_last_not_of(" \t\r") + 1);
    std::string path, text;
    if (!lpFileName || !winshim::toLinuxPath(lpFileName, path) || !readWholeFile(path, text)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        // An unreadable file gives the default when one value was asked for, and an empty list
        // otherwise.
        return copyProfile(lpAppName && lpKeyName ? def : std::string(), !(lpAppName && lpKeyName),
                           lpReturnedString, nSize);
    }
    std::string listing;
    std::string section;
    bool inSection = false, found = false;
    std::string value;
    std::size_t i = 0;
    // The <= allows a last, empty line after a closing newline. At the end of the text j is the
    // size, so i becomes size + 1 and the loop stops.
    while (i <= text.size() && !found) {
        std::size_t j = text.find('\n', i);
        if (j == std::string::npos)
            j = text.size();
        std::string line = trim(std::string_view(text).substr(i, j - i));
        i = j + 1;
        if (line.empty() || line[0] == ';')
            continue;
        if (line[0] == '[') {
            std::size_t close = line.find(']');
            // For "[ab]" the bracket is found at 3, so 2 characters are taken from position 1.
            // Without a closing bracket the rest of the line is the name.
            section =
                trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            // Decided again at each header, so a section that appears twice is searched in both
            // places.
            inSection = lpAppName && winshim::equalsIgnoreCase(section, lpAppName);
            if (!lpAppName)
                listing += section + '\0';
            continue;
        }
        if (!inSection)
            continue;
        std::size_t eq = line.find('=');
        // Without an equals sign the whole line is the key. Such a line shows up in a key listing
        // but is skipped when a value is looked for.
        std::string key = trim(line.substr(0, eq));
        if (!lpKeyName) {
            listing += key + '\0';
            continue;
        }
        if (eq == std::string::npos || !winshim::equalsIgnoreCase(key, lpKeyName))
            continue;
        value = trim(line.substr(eq + 1));
        // Removes one pair of matching quotes, which keeps blanks inside them: " x " in quotes
        // stays three characters long. The length test stops a lone quote from pairing with
        // itself.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        // Ends the loop, so the first matching key wins over later duplicates.
        found = true;
    }
    if (!lpAppName || !lpKeyName)
        return copyProfile(listing, true, lpReturnedString, nSize);
    // Set on success too, so a caller can tell a found value from a default with the same text.
    SetLastError(found ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
    return copyProfile(found ? value : def, false, lpReturnedString, nSize);
}

// ================================================================ 5. SearchPath

DWORD SearchPathA(LPCSTR lpPath, LPCSTR lpFileName, LPCSTR lpExtension, DWORD nBufferLength,
                  LPSTR lpBuffer, LPSTR* lpFilePart) {
    if (!lpFileName || !*lpFileName)
        return fail(ERROR_INVALID_PARAMETER, DWORD{0});
    std::string name = lpFileName;
    std::size_t sep = name.find_last_of("\\/:");
    std::string last = sep == std::string::npos ? name : name.substr(sep + 1);
    // Just the last part is tested for a dot: "dir.x\tool" with ".exe" becomes "dir.x\tool.exe",
    // while "tool.bin" stays as it is.
    if (lpExtension && *lpExtension && last.find('.') == std::string::npos)
        name += lpExtension;

    // Candidate texts: as the caller will see them.
    std::vector<std::string> candidates;
    // A name with a folder or drive is tried just as it stands, and lpPath is ignored.
    if (sep != std::string::npos) {
        candidates.push_back(name);
    } else {
        // Adds a separator if the folder does not end in one, using the style that fits the
        // folder's own text.
        auto inFolder = [&](std::string folder, char s) {
            if (!folder.empty() && folder.back() != '\\' && folder.back() != '/')
                folder += s;
            candidates.push_back(folder + name);
        };
        if (lpPath) {
            std::string_view p = lpPath;
            // lpPath is split at semicolons, the Windows way; entries that are empty after
            // trimming are skipped.
            for (std::size_t i = 0; i <= p.size();) {
                std::size_t j = p.find(';', i);
                if (j == std::string_view::npos)
                    j = p.size();
                std::string folder = trim(p.substr(i, j - i));
                if (!folder.empty())
                    inFolder(folder, winshim::isWindowsPathText(folder) ? '\\' : '/');
                i = j + 1;
            }
        } else {
            // Without lpPath the order is the program's folder, the current folder, then PATH. The
            // first match wins, so the order matters.
            std::string exe;
            if (winshim::processExecutable(::getpid(), exe))
                inFolder(exe.substr(0, exe.find_last_of('/')), '/');
            char cwd[PATH_MAX];
            if (winshim::sys::getcwd(cwd, sizeof cwd))
                inFolder(cwd, '/');
            if (std::string env; winshim::getEnvironment("PATH", env)) {
                std::string_view p = env;
                for (std::size_t i = 0; i <= p.size();) {
                    // PATH is split at colons, the Linux way. Empty entries are skipped instead of
                    // standing for the current folder, which was added above.
                    std::size_t j = p.find(':', i);
                    if (j == std::string_view::npos)
                        j = p.size();
                    if (j > i)
                        inFolder(std::string(p.substr(i, j - i)), '/');
                    i = j + 1;
                }
            }
        }
    }
    for (const auto& c : candidates) {
        std::string linux;
        struct ::stat st;
        // A folder of the same name does not count as a match, and the search moves on to the next
        // candidate.
        if (!winshim::toLinuxPath(c, linux) || winshim::sys::stat(linux.c_str(), &st) != 0 ||
            S_ISDIR(st.st_mode))
            continue;
        std::string text = winshim::isWindowsPathText(c) ? c : winshim::windowsTextFor(linux);
        // The buffer is too small: the answer is the size needed with the NUL, and nothing is
        // written. A 12 character path with a buffer of 12 gives 13, whereas success gives 12.
        if (text.size() + 1 > nBufferLength)
            return static_cast<DWORD>(text.size() + 1);
        std::memcpy(lpBuffer, text.c_str(), text.size() + 1);
        if (lpFilePart) {
            // The file part points into the caller's own buffer, just past the last separator, so
            // it lives as long as that buffer.
            std::size_t s = text.find_last_of("\\/");
            *lpFilePart = lpBuffer + (s == std::string::npos ? 0 : s + 1);
        }
        return static_cast<DWORD>(text.size());
    }
    return fail(ERROR_FILE_NOT_FOUND, DWORD{0});
}

// ================================================================ 6. CopyFile

BOOL CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists) {
    namespace sys = winshim::sys;
    if (!lpExistingFileName || !lpNewFileName)
        return fail(ERROR_INVALID_PARAMETER, FALSE);
    std::string from, to;
    if (!winshim::toLinuxPath(lpExistingFileName, from) || !winshim::toLinuxPath(lpNewFileName, to))
        return failErrno(FALSE);
    // a FIFO must not block
    const sys::UniqueFd in(sys::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!in.valid())
        return failErrno(FALSE);
    struct ::stat st;
    // Examines the opened file and not the path, so what is tested is what gets copied. Folders,
    // FIFOs and devices are refused.
    if (sys::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return fail(ERROR_ACCESS_DENIED, FALSE);
    struct ::stat target;
    bool existed = sys::stat(to.c_str(), &target) == 0;
    // Two names for one file, for example hard links, share device and inode. Copying a file onto
    // itself is refused.
    if (existed && target.st_dev == st.st_dev && target.st_ino == st.st_ino)
        return fail(bFailIfExists ? ERROR_FILE_EXISTS : ERROR_SHARING_VIOLATION, FALSE);
    // An existing target is replaced only once the copy is whole: the bytes go
    // to a temporary file beside it, renamed over it at the end.
    std::string writeTo = to;
    sys::UniqueFd out;
    // With no target, or when one is forbidden, the file is created in place. O_EXCL lets the
    // kernel refuse a target that appeared after the stat, so it is not overwritten.
    if (bFailIfExists || !existed) {
        out.reset(
            sys::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777));
    } else {
        static std::atomic<unsigned> counter{0};
        // The name joins the target, process id and counter, as in "a.txt.~812-0", to keep
        // concurrent copies apart. A name already taken is retried up to 16 times; other errors
        // end the loop.
        for (int attempt = 0; attempt < 16 && !out.valid(); ++attempt) {
            writeTo = to + ".~" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
            out.reset(sys::open(writeTo.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                                st.st_mode & 0777));
            if (!out.valid() && errno != EEXIST)
                break;
        }
    }
    if (!out.valid()) {
        int e = errno;
        return fail(e == EEXIST ? ERROR_FILE_EXISTS : winshim::detail::errorFromErrno(e), FALSE);
    }
    char buf[65536];
    DWORD error = ERROR_SUCCESS;
    while (true) {
        ssize_t n = sys::read(in.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        // Read errors and write errors both leave through the clean-up below, so a partial file is
        // removed in one place.
        if (n < 0) {
            error = ERROR_READ_FAULT;
            break;
        }
        if (n == 0)
            break;
        errno = 0;  // a write that writes nothing sets none
        if (!sys::writeAll(out.get(), buf, static_cast<size_t>(n))) {
            error = errno == ENOSPC ? ERROR_DISK_FULL : ERROR_WRITE_FAULT;
            break;
        }
    }
    // Some file systems report a failed write just at close, so the result counts. An earlier
    // error is kept, as it is closer to the cause.
    if (out.close() != 0 && !error)
        error = ERROR_WRITE_FAULT;
    if (error) {
        // The file was created by this call, in either branch, so removing it cannot delete an
        // earlier target.
        sys::unlink(writeTo.c_str());
        return fail(error, FALSE);
    }
    // The umask may have removed bits when the file was opened: 0666 with a umask of 022 gives
    // 0644. This sets the source's permissions again.
    sys::chmod(writeTo.c_str(), st.st_mode & 0777);
    // rename swaps the finished copy in as one step, so readers see the old file or the new one.
    // The temporary file is in the same folder, since rename cannot cross file systems.
    if (writeTo != to && sys::rename(writeTo.c_str(), to.c_str()) != 0) {
        // The error is taken before unlink, which could change errno.
        DWORD e = winshim::detail::errorFromErrno(errno);
        sys::unlink(writeTo.c_str());
        return fail(e, FALSE);
    }
    return TRUE;
}
