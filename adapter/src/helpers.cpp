// The adapter's services over the Windows-services layer.
//
// Divisions, in order: 1. Processes; 2. Registry; 3. Files; 4. Messages.
#include "adapter/helpers.h"

#include <btk/crt.h>
#include <btk/env.h>
#include <btk/process.h>
#include <winshim/codepage.h>
#include <winshim/path.h>
#include <winshim/process.h>
#include <winshim/registry.h>
#include <winshim/shell.h>

#include <coretools/msgcat.h>
#include <coretools/msgids.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Finds, counts and ends processes by module name, starts child programs, reads and writes
// registry values by textual path, and answers small window and message requests. The process
// queries share one enumerator that hands a handle and a module name to a callback. The registry
// functions split a path into a predefined root and a sub-key path, open a key, do one operation
// and close it again. Most functions report failure through their return value; the CAD start
// instead throws an XAA_i carrying a catalogue message, through the thrower below. No state is
// kept between calls, so there is no required order among them.
[[noreturn]] void throwXAA(const xstring& text) {
    xthrow(xrcunihandle<xthrowable>(new XAA_i(text, nullptr)));
}

}  // namespace

// ===========================================================================
// 1. Processes
// ===========================================================================

namespace {

using EnumProcessesFn = BOOL (*)(DWORD*, DWORD, LPDWORD);
using EnumProcessModulesFn = BOOL (*)(HANDLE, HMODULE*, DWORD, LPDWORD);
using ModuleNameFn = DWORD (*)(HANDLE, HMODULE, LPSTR, DWORD);

// Runs `each(process, name)` for every process whose main module could be
// named; the process list is grown until it is complete.
template <class Each>
void forEachProcess(bool fullPath, DWORD access, Each each) {
    // The PSAPI functions are looked up at run time. If the library or one of the four entry
    // points is missing, the callback never runs, so callers see no processes rather than an
    // error.
    HMODULE psapi = LoadLibraryA("PSAPI.DLL");
    if (!psapi)
        return;
    auto enumProcesses = reinterpret_cast<EnumProcessesFn>(GetProcAddress(psapi, "EnumProcesses"));
    auto enumModules =
        reinterpret_cast<EnumProcessModulesFn>(GetProcAddress(psapi, "EnumProcessModules"));
    auto baseName = reinterpret_cast<ModuleNameFn>(GetProcAddress(psapi, "GetModuleBaseNameA"));
    auto fileName = reinterpret_cast<ModuleNameFn>(GetProcAddress(psapi, "GetModuleFileNameExA"));
    if (enumProcesses && enumModules && baseName && fileName) {
        std::vector<DWORD> ids(250);
        DWORD bytes = 0;
        for (;;) {
            const DWORD size = static_cast<DWORD>(ids.size() * sizeof(DWORD));
            if (!enumProcesses(ids.data(), size, &bytes)) {
                bytes = 0;
                break;
            }
            // EnumProcesses does not say that the buffer was too small; a completely filled buffer
            // is the only hint. With 250 ids the size is 1000 bytes: a result of 1000 may be cut
            // off, so the list doubles to 500 and is read again, while 996 means it is complete.
            if (bytes < size)
                break;
            ids.resize(ids.size() * 2);
        }
        for (DWORD i = 0; i < bytes / sizeof(DWORD); ++i) {
            char name[260] = "";
            HANDLE process = OpenProcess(access, FALSE, ids[i]);
            HMODULE module = nullptr;
            DWORD needed = 0;
            // There is room for one module handle only, which is enough because the first module
            // listed is the process's executable. If the process cannot be opened or its modules
            // cannot be read, the name stays empty.
            if (process && enumModules(process, &module, sizeof module, &needed))
                (fullPath ? fileName : baseName)(process, module, name, sizeof name);
            // The callback runs for every id in the list, including those that gave a null handle
            // or an empty name, so a callback must test the handle before using it. The handle is
            // closed right afterwards and must not be kept.
            each(process, name);
            if (process)
                CloseHandle(process);
        }
    }
    FreeLibrary(psapi);
}

}  // namespace

int killProcesses(const char* module, bool fullPath) {
    const std::string wanted = module ? module : "";
    // The access mask goes straight to OpenProcess, so it has to cover what the callback does with
    // the handle. This one terminates the process, hence a different mask from the counting
    // functions.
    forEachProcess(fullPath, 0x411, [&](HANDLE process, const char* name) {
        if (process && winshim::equalsIgnoreCase(name, wanted))
            TerminateProcess(process, 0);
    });
    // The result is 0 whether or not a process matched or could be ended; callers that need to
    // know must ask countProcesses afterwards.
    return 0;
}

int countProcesses(const char* module, bool fullPath) {
    const std::string wanted = module ? module : "";
    int count = 0;
    forEachProcess(fullPath, 0x410, [&](HANDLE, const char* name) {
        if (winshim::equalsIgnoreCase(name, wanted))
            ++count;
    });
    return count;
}

bool isProcessRunning(const char* module, bool fullPath) {
    return countProcesses(module, fullPath) > 0;
}

std::vector<int> processIdsOf(const char* module, bool fullPath) {
    const std::string wanted = module ? module : "";
    std::vector<int> ids;
    // The id is read back from the open handle, because the enumerator does not pass it on. The
    // handle is therefore required here, unlike in countProcesses.
    forEachProcess(fullPath, 0x410, [&](HANDLE process, const char* name) {
        if (process && winshim::equalsIgnoreCase(name, wanted))
            ids.push_back(static_cast<int>(GetProcessId(process)));
    });
    return ids;
}

// Returns true when the child was started and has not been seen to fail. wait is in milliseconds,
// and 0 skips the wait. The id is reported as soon as the child exists, so processId can be set
// even when the result is false.
bool ProcessHelper::shellProcess(const char* commandLine, bool newConsole, const char* windowTitle,
                                 unsigned wait, int* processId) {
    if (processId)
        *processId = 0;
    // CreateProcessA and STARTUPINFOA take non-const character pointers, so both texts are copied
    // into local strings that outlive the call.
    std::string line = commandLine ? commandLine : "";
    std::string title = windowTitle ? windowTitle : "";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.lpTitle = title.data();
    // Without this flag wShowWindow would be ignored.
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION info{};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE,
                        newConsole ? CREATE_NEW_CONSOLE : CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &info))
        return false;
    if (processId)
        *processId = static_cast<int>(info.dwProcessId);
    if (wait != 0)
        WaitForSingleObject(info.hProcess, wait);
    // The exit code is read even if the wait timed out or was skipped. A child still running after
    // a wait of 5000 gives STILL_ACTIVE and counts as success; one that has already ended with
    // code 3 is printed and gives false.
    DWORD code = 0;
    const bool known = GetExitCodeProcess(info.hProcess, &code);
    // Closing the handles hands a running child to the layer's reaper: no
    // zombie is left behind.
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    if (!known || code == STILL_ACTIVE || code == 0)
        return true;
    std::printf("ProcessHelper::shellProcess: exit code error = %d for process %s\n",
                static_cast<int>(code), line.c_str());
    std::fflush(stdout);
    return false;
}

// Builds a regsvr32 command and runs it without a new console. Unregistering C:\a.dll gives:
// regsvr32 /u /s "C:\a.dll". With a wait of 0, true may mean no more than that regsvr32 was
// started.
bool registerDll(const char* libraryPath, const char* windowTitle, unsigned wait, bool unregister) {
    if (!libraryPath)
        return false;
    // The path is one argument whatever it holds: a quote in it cannot end
    // the quoting and add arguments (quotes are not legal in Windows names).
    if (std::strchr(libraryPath, '"'))
        return false;
    std::string command = "regsvr32";
    if (unregister)
        command += " /u";
    // The /s switch keeps regsvr32 from showing message boxes; the environment variable leaves
    // them on.
    if (!btkHasEnv("Q7_VERBOSE_DLL_REGSRV"))
        command += " /s";
    command += std::string(" \"") + libraryPath + "\"";
    return ProcessHelper::shellProcess(command.c_str(), false, windowTitle, wait);
}

// The kind is checked before conversion, so a value of another type comes back as nullopt and
// startCadFromRegistration reports it as missing.
std::optional<std::string> mhvxHelper::registrationText(const xany& value) {
    if (value.getKind() != xany::String)
        return std::nullopt;
    return value.toXString().str();
}

void mhvxHelper::startCadFromRegistration(xrchandle<Client_X12> client, const xstring& displayName,
                                          const xstring& file) {
    const std::u16string name = displayName.wide();
    // This always throws, which is why the code below may use registration, records and command
    // without testing them again after a call to it.
    auto missing = [&](const std::u16string& what) {
        xstring text;
        msg_id_to_xstring(&text, msgid::kRegistrationValueMissing, name.c_str(), what.c_str());
        throwXAA(text);
    };
    xrchandle<AppRegistration_L01> registration =
        client ? client->getAppRegistration() : xrchandle<AppRegistration_L01>();
    if (!registration)
        missing(u"mhvxAppRegistration");
    xstring commandName;
    // The catalogue text for the start command is used only to name the missing item in the error
    // message; the record itself is looked up by its fixed key.
    msg_id_to_xstring(&commandName, msgid::kCadStartCommand);
    xrchandle<AppRegRecordMap_L01> records = registration->getRegRecordMap();
    xrchandle<AppRegRecord_L01> record;
    if (!records || !records->find("CADStartupCommand", &record) || !record)
        missing(commandName.wide());
    const std::optional<std::string> command = registrationText(record->getValue());
    if (!command)
        missing(commandName.wide());
    // The command as registered, split by the C runtime's rules; the file is
    // one argument more, whatever it holds (never read by a shell).
    std::string program;
    std::vector<std::string> argv;
    btkProcess process;
    bool started = false;
    if (winshim::resolveCommandLine(*command, program, argv)) {
        // The file is added after the command has been split, so a path with spaces remains a
        // single argument. A null or empty file adds nothing.
        if (!file.isNull() && !file.isEmpty())
            argv.push_back(file.str());
        started = process.Start(program.c_str(), argv, ".", 3);
    }
    // A command that cannot be resolved and a program that fails to start both end here with the
    // same message.
    if (!started) {
        xstring text;
        msg_id_to_xstring(&text, msgid::kNotStarted, name.c_str());
        throwXAA(text);
    }
    // The caller is held for one second after a successful start; nothing here checks whether the
    // program is ready by then.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
}

// ===========================================================================
// 2. Registry
// ===========================================================================

namespace {

// Folds ASCII letters only, so value names that differ in the case of other letters do not match
// in regFindStringValue.
std::u16string upper(std::u16string s) {
    for (char16_t& c : s)
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - 32);
    return s;
}

// The sub-key path after the root element ("" when there is none).
std::u16string afterRoot(const std::u16string& path) {
    const std::size_t sep = path.find(u'\\');
    return sep == std::u16string::npos ? std::u16string() : path.substr(sep + 1);
}

}  // namespace

// Matches the start of the path, with case, against the full root names; abbreviations such as
// HKCU give null. No listed name is a prefix of another, so table order does not matter. The
// results are predefined handles, which callers do not close.
mhvxRegKey regRootKey(const std::u16string& path) {
    static const struct {
        const char16_t* prefix;
        HKEY key;
    } roots[] = {
        {u"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
        {u"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
        {u"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
        {u"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
        {u"HKEY_USERS", HKEY_USERS},
        {u"HKEY_PERFORMANCE_DATA", HKEY_PERFORMANCE_DATA},
    };
    for (const auto& r : roots)
        if (path.rfind(r.prefix, 0) == 0)
            return r.key;
    return nullptr;
}

// Opens or creates one level per call and recurses on the rest: Software\A\B handles Software,
// then A, then B. The caller owns the returned handle and must close it. A null parent gives null,
// so an unknown root can be passed straight in. If a deeper level fails, levels already created
// remain.
mhvxRegKey regCreateKeyPath(mhvxRegKey parent, const std::u16string& subPath, uint32_t access) {
    if (!parent)
        return nullptr;
    const std::size_t sep = subPath.find(u'\\');
    const std::u16string first = subPath.substr(0, sep);
    HKEY key = nullptr;
    if (RegCreateKeyExW(parent, first.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return nullptr;
    if (sep == std::u16string::npos)
        return key;
    // The same access mask goes to each level, so a registry view chosen in it holds for the whole
    // path. This level's handle must stay open until the recursion returns, and is then closed.
    HKEY result = regCreateKeyPath(key, subPath.substr(sep + 1), access);
    RegCloseKey(key);
    return result;
}

// Walks the values and returns the first string value whose name matches without regard to ASCII
// case. Values of other types are passed over, even if the name matches.
std::optional<std::u16string> regFindStringValue(mhvxRegKey key, const std::u16string& name) {
    DWORD count = 0, longestName = 0, longestData = 0;
    if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                         &longestName, &longestData, nullptr, nullptr) != ERROR_SUCCESS)
        return std::nullopt;
    const std::u16string wanted = upper(name);
    for (DWORD i = 0; i < count; ++i) {
        // The longest name is reported without its terminator, hence one extra character. The
        // extra data bytes keep the buffer non-empty when every value is empty.
        std::u16string valueName(longestName + 1, u'\0');
        std::vector<BYTE> data(longestData + 2);
        DWORD nameLen = longestName + 1, type = 0, dataLen = longestData;
        if (RegEnumValueW(key, i, valueName.data(), &nameLen, nullptr, &type, data.data(),
                          &dataLen) != ERROR_SUCCESS)
            continue;
        valueName.resize(nameLen);
        if ((type != REG_SZ && type != REG_EXPAND_SZ) || upper(valueName) != wanted)
            continue;
        std::u16string text(reinterpret_cast<const char16_t*>(data.data()), dataLen / 2);
        // Registry strings may be stored with or without terminators, so trailing nulls are
        // stripped instead of assuming exactly one.
        while (!text.empty() && text.back() == u'\0')
            text.pop_back();
        if (type == REG_EXPAND_SZ) {
            // The first call only measures, and its count includes the terminator: an expansion to
            // C:\T needs 5, and the string is then cut to 4. If the second call returns a
            // different size, the unexpanded text is kept.
            const DWORD need = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
            std::u16string expanded(need, u'\0');
            if (need && ExpandEnvironmentStringsW(text.c_str(), expanded.data(), need) == need) {
                expanded.resize(need - 1);
                text = expanded;
            }
        }
        return text;
    }
    return std::nullopt;
}

bool regOpenOrCreateKey(const std::u16string& path) {
    HKEY key = regCreateKeyPath(regRootKey(path), afterRoot(path), KEY_READ);
    if (!key)
        return false;
    RegCloseKey(key);
    return true;
}

// Splits off the last component and deletes it through its parent: for Software\X\Y the parent is
// Software\X and Y is deleted. A key directly below a root is refused, since it has no separator
// left. RegDeleteKeyW also fails on a key that still has sub-keys.
bool regDeleteKey(const std::u16string& path) {
    const std::u16string sub = afterRoot(path);
    const std::size_t sep = sub.rfind(u'\\');
    if (sub.empty() || sep == std::u16string::npos)
        return false;
    HKEY parent = regCreateKeyPath(regRootKey(path), sub.substr(0, sep), KEY_WRITE);
    if (!parent)
        return false;
    const bool ok = RegDeleteKeyW(parent, sub.substr(sep + 1).c_str()) == ERROR_SUCCESS;
    RegCloseKey(parent);
    return ok;
}

std::optional<std::u16string> regReadString(const std::u16string& path,
                                            const std::u16string& name) {
    // The 64-bit view is tried first, then the process's default view, so a value present in both
    // is taken from the 64-bit one. The second try also runs when the key opened but held no
    // matching string.
    for (REGSAM access : {KEY_READ | KEY_WOW64_64KEY, KEY_READ}) {
        if (HKEY key = regCreateKeyPath(regRootKey(path), afterRoot(path), access)) {
            std::optional<std::u16string> value = regFindStringValue(key, name);
            RegCloseKey(key);
            if (value)
                return value;
        }
    }
    return std::nullopt;
}

// out is written only on success, so a caller can preset a default and ignore the result.
bool regReadDword(const std::u16string& path, const std::u16string& name, uint32_t& out) {
    HKEY root = regRootKey(path);
    HKEY key = nullptr;
    // RegOpenKeyExW opens the whole sub-path at once and creates nothing, unlike the functions
    // that go through regCreateKeyPath.
    if (!root || RegOpenKeyExW(root, afterRoot(path).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    DWORD type = 0, value = 0, size = sizeof value;
    // Type and size are both checked, because a binary value of four bytes would also fit the
    // buffer.
    const bool ok = RegQueryValueExW(key, name.c_str(), nullptr, &type,
                                     reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
                    type == REG_DWORD && size == sizeof value;
    RegCloseKey(key);
    if (ok)
        out = value;
    return ok;
}

// Covers string values only: a DWORD of that name gives false, because regReadString passes over
// other types.
bool regValueExists(const std::u16string& path, const std::u16string& name) {
    return regReadString(path, name).has_value();
}

bool regWriteString(const std::u16string& path, const std::u16string& name,
                    const std::u16string& text) {
    HKEY key = regCreateKeyPath(regRootKey(path), afterRoot(path), KEY_WRITE);
    if (!key)
        return false;
    // The size is in bytes and includes the terminator: abc is written as (3 + 1) * 2 = 8 bytes.
    const bool ok =
        RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * 2)) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

bool regWriteDword(const std::u16string& path, const std::u16string& name, uint32_t value) {
    HKEY key = regCreateKeyPath(regRootKey(path), afterRoot(path), KEY_WRITE);
    if (!key)
        return false;
    const DWORD v = value;
    const bool ok = RegSetValueExW(key, name.c_str(), 0, REG_DWORD,
                                   reinterpret_cast<const BYTE*>(&v), sizeof v) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

// ===========================================================================
// 4. Messages
// ===========================================================================

const char* exceptionCodeName(uint32_t code) {
    static const struct {
        uint32_t code;
        const char* text;
    } names[] = {
        {0x00000000, "Wait 0."},
        {0x00000080, "Abandoned Wait 0."},
        {0x000000C0, "User APC."},
        {0x00000102, "Timeout."},
        {0x00000103, "Pending."},
        {0x40000005, "Segment Notification."},
        {0x80000001, "Guard Page Violation."},
        {0x80000002, "Datatype Misalignment."},
        {0x80000003, "Breakpoint."},
        {0x80000004, "Single Step."},
        {0xC0000005, "Access Violation."},
        {0xC0000006, "In Page Error."},
        {0xC0000008, "Invalid Handle."},
        {0xC0000017, "No Memory."},
        {0xC000001D, "Illegal Instruction."},
        {0xC0000025, "Noncontinuable Exception."},
        {0xC0000026, "Invalid Disposition."},
        {0xC000008C, "Array Bounds Exceeded."},
        {0xC000008D, "Float Denormal Operand."},
        {0xC000008E, "Float Divide By Zero."},
        {0xC000008F, "Float Inexact Result."},
        {0xC0000090, "Float Invalid Operation."},
        {0xC0000091, "Float Overflow."},
        {0xC0000092, "Float Stack Check."},
        {0xC0000093, "Float Underflow."},
        {0xC0000094, "Integer Divide By Zero."},
        {0xC0000095, "Integer Overflow."},
        {0xC0000096, "Privileged Instruction."},
        {0xC00000FD, "Stack Overflow."},
        {0xC000013A, "Ctrl-C Exit."},
        {0xC00002B4, "Float Multiple Faults."},
        {0xC00002B5, "Float Multiple Traps."},
    };
    for (const auto& n : names)
        if (n.code == code)
            return n.text;
    return "";
}

// Returns a copy, so later changes to the environment do not affect it; an unset variable gives an
// empty string.
std::string getTempDir() {
    const char* temp = btk_getenv("TEMP");
    return temp ? temp : "";
}

// Handles what is queued and returns without waiting for more. A null window takes messages for
// all windows of the calling thread.
int pumpMessages(void* window) {
    MSG msg;
    while (PeekMessageW(&msg, static_cast<HWND>(window), 0, 0, PM_REMOVE)) {
        // Key messages may post character messages to the queue, which a later pass of this loop
        // picks up.
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}

// Returns the Windows result, nonzero on success. The call succeeds only if this process may
// itself set the foreground window.
int allowAnyForeground() { return AllowSetForegroundWindow(ASFW_ANY); }

xstring getWindowText(void* window) {
    char16_t text[1025] = u"";
    // The limit of 1024 includes the terminator, so longer titles are cut to 1023 characters. The
    // zeroed buffer makes a failed call yield an empty text.
    GetWindowTextW(static_cast<HWND>(window), text, 1024);
    return xstring(text);
}
