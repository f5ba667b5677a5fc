// winshim/shell.h: modules (LoadLibrary / GetProcAddress), shell folders,
// user-interface no-ops, and the small file services (profile strings,
// SearchPath, CopyFile).
//
// Modules: a table of named modules ("shfolder.dll", "shell32.dll",
// "psapi.dll", "user32.dll", ...), each with its named procedures. LoadLibraryA
// finds a module by file name, ignoring case, folder and a missing ".dll";
// GetProcAddress answers the procedure. More modules or procedures are added
// with winshim::registerModuleProc. A test makes a module missing with
// winshim::setModuleMissing, so callers' fall-backs can be exercised.
//
// Shell folders: the per-user application-data folder (CSIDL_APPDATA and
// CSIDL_LOCAL_APPDATA) is $APPDATA when set, else $XDG_CONFIG_HOME, else
// ~/.config. It is answered as a Windows text (reverse mapping) when that
// text maps back to the same folder, else as the Linux path (which the path
// boundary passes unchanged). CSIDL_FLAG_CREATE / fCreate make it.
//
// User-interface calls with no meaning here (foreground window, message
// pump, window text) do nothing and count their calls: winshim::uiCallCount.
#pragma once

#include "winshim/types.h"

constexpr DWORD MAX_PATH = 260;
constexpr int CSIDL_APPDATA = 0x001A;
constexpr int CSIDL_LOCAL_APPDATA = 0x001C;
constexpr int CSIDL_FLAG_CREATE = 0x8000;
constexpr DWORD SHGFP_TYPE_CURRENT = 0;
constexpr DWORD ASFW_ANY = 0xFFFFFFFFu;
constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

// ---------------------------------------------------------------- modules
HMODULE LoadLibraryA(LPCSTR lpLibFileName);     // ERROR_MOD_NOT_FOUND when absent
HMODULE GetModuleHandleA(LPCSTR lpModuleName);  // a loaded table module, no count change
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);  // ERROR_PROC_NOT_FOUND
BOOL FreeLibrary(HMODULE hLibModule);

using PFNSHGETFOLDERPATHA = HRESULT (*)(HWND, int, HANDLE, DWORD, LPSTR);
using PFNSHGETSPECIALFOLDERPATHA = BOOL (*)(HWND, LPSTR, int, BOOL);

// ---------------------------------------------------------------- shell folders
// pszPath receives up to MAX_PATH characters. S_OK, E_INVALIDARG for other
// folders, HRESULT_FROM_WIN32(error) when it cannot be answered or made.
HRESULT SHGetFolderPathA(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPSTR pszPath);
BOOL SHGetSpecialFolderPathA(HWND hwnd, LPSTR pszPath, int csidl, BOOL fCreate);

// ---------------------------------------------------------------- UI no-ops
struct POINT {
    LONG x, y;
};
struct MSG {
    HWND hwnd;
    UINT message;
    ULONG_PTR wParam;
    LONG_PTR lParam;
    DWORD time;
    POINT pt;
};
BOOL AllowSetForegroundWindow(DWORD dwProcessId);  // TRUE
BOOL PeekMessageW(MSG* lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax,
                  UINT wRemoveMsg);                             // FALSE: no messages
BOOL TranslateMessage(const MSG* lpMsg);                        // FALSE
LONG_PTR DispatchMessageW(const MSG* lpMsg);                    // 0
int GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount);  // 0, empty text
int GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount);   // 0, empty text

// ---------------------------------------------------------------- file services
// INI files: sections and keys ignore case; values lose surrounding blanks
// and one pair of surrounding quotes; ';' starts a comment line. A null
// section or key lists the section or key names (each NUL-ended, then a
// final NUL). A missing file or entry gives lpDefault.
DWORD GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault,
                               LPSTR lpReturnedString, DWORD nSize, LPCSTR lpFileName);
// Looks for a file in lpPath (Windows folders separated by ";"), or, when
// null, in the executable's folder, the current folder and PATH. lpExtension
// is added when the name has none. Answers the text's length, or the size
// needed (with the NUL) when the buffer is too small; 0 with
// ERROR_FILE_NOT_FOUND when absent.
DWORD SearchPathA(LPCSTR lpPath, LPCSTR lpFileName, LPCSTR lpExtension, DWORD nBufferLength,
                  LPSTR lpBuffer, LPSTR* lpFilePart);
// Copies a file's bytes and permission bits. bFailIfExists: ERROR_FILE_EXISTS
// when the target exists. A failed copy leaves no partial target behind and
// an existing target as it was (the copy is renamed over it when whole).
BOOL CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists);

namespace winshim {

// Adds (or replaces) a procedure of a table module, making the module if new.
void registerModuleProc(const char* module, const char* proc, FARPROC fn);
// Makes a table module missing (LoadLibraryA fails) or present again.
void setModuleMissing(const char* module, bool missing);
// How often a no-op UI call ran ("AllowSetForegroundWindow", "PeekMessageW",
// "TranslateMessage", "DispatchMessageW", "GetWindowTextW", "GetWindowTextA").
int uiCallCount(const char* name);
void resetUiCallCounts();

}  // namespace winshim
