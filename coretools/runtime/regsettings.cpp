// Registry settings, the user's PATH, the run policy, services and raw handle
// I/O.
//
// Divisions, in order:
//   1. Registry values
//   2. Settings and the regression redirection
//   3. Environment and policy
//   4. Services
//   5. Handle I/O

#include "coretools/regsettings.h"

#include "ctinternal.h"

#include "coretools/portmap.h"
#include "coretools/runmode.h"
#include "coretools/spg.h"

#include "btk/mem.h"
#include "btk/thread.h"
#include "btk/uwin.h"
#include "btk/xar.h"
#include "winshim/fileapi.h"
#include "winshim/path.h"
#include "winshim/registry.h"
#include "winshim/services.h"
#include "winshim/sync.h"
#include "winshim/syscall.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

// ===========================================================================
// 1. Registry values
// ===========================================================================

namespace {

// A null or empty subkey gives VENDOR_KEY itself with no trailing backslash, and "Tools" gives
// VENDOR_KEY followed by "\Tools". Callers may therefore pass null to address the vendor key
// directly.
std::string vendorKey(const char* subkey) {
    std::string key = VENDOR_KEY;
    if (subkey && *subkey)
        key += std::string("\\") + subkey;
    return key;
}

// A text value (REG_SZ or REG_EXPAND_SZ) of an open key into out.
bool queryText(HKEY key, const char* value, char* out) {
    // The value goes into a local buffer first, so out receives either one complete string or "".
    char buffer[REG_VALUE_BUFFER];
    DWORD type = 0;
    DWORD size = sizeof buffer;
    const LSTATUS status =
        uRegQueryValueEx(key, value, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    // A value too long for the buffer makes the query fail and counts as absent. The size > 0 test
    // must come before the terminator is written, because that line indexes size - 1.
    const bool ok = status == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ) &&
                    size > 0 && size <= sizeof buffer;
    // The registry does not guarantee a stored terminator, so the last byte is forced to zero.
    // "abc" stored as four bytes comes through unchanged, since the byte replaced is its own
    // terminator.
    if (ok)
        buffer[size - 1] = '\0';
    // The copy carries no size, so a non-null out must have room for REG_VALUE_BUFFER bytes. A
    // null out turns the call into a test for a readable text value.
    if (out)
        std::strcpy(out, ok ? buffer : "");
    return ok;
}

// Empties out before any early return, so a missing root, key or value leaves "" instead of old
// contents. queryText then does the typed read, and the key is closed whatever the result.
bool readText(HKEY root, const std::string& subkey, const char* value, char* out) {
    if (out)
        out[0] = '\0';
    if (!root)
        return false;
    HKEY key = nullptr;
    if (uRegOpenKey(root, subkey.c_str(), &key) != ERROR_SUCCESS)
        return false;
    const bool ok = queryText(key, value, out);
    RegCloseKey(key);
    return ok;
}

// Creates the key if it is missing and opens it otherwise, so callers need not prepare the path. A
// null root or null text fails before the registry is touched; an empty text is a valid value.
bool writeText(HKEY root, const std::string& subkey, const char* value, const char* text,
               DWORD type) {
    if (!root || !text)
        return false;
    HKEY key = nullptr;
    if (uRegCreateKeyEx(root, subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    // The stored size includes the terminating zero, so "abc" is written as four bytes. queryText
    // relies on this when it overwrites the last byte.
    const LSTATUS status = uRegSetValueEx(key, value, 0, type, reinterpret_cast<const BYTE*>(text),
                                          static_cast<DWORD>(std::strlen(text) + 1));
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

// Opens the key instead of creating it, so deleting from a missing key fails without leaving an
// empty key behind. A missing value also answers false.
bool deleteValue(HKEY root, const std::string& subkey, const char* value) {
    if (!root)
        return false;
    HKEY key = nullptr;
    if (uRegOpenKeyEx(root, subkey.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return false;
    const LSTATUS status = uRegDeleteValue(key, value);
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

// Root of the machine-shared settings, as opposed to the _hkcu functions. When it is null,
// readText, writeText and deleteValue fail through their own root checks.
HKEY sharedRoot() { return get_portmap_root(KEY_ALL_ACCESS); }

}  // namespace

// A null subkey becomes "", which addresses root itself. out needs REG_VALUE_BUFFER bytes, or may
// be null to ask just whether the value can be read.
int reg_get_string(HKEY root, const char* subkey, const char* value, char* out) {
    return readText(root, subkey ? subkey : "", value, out) ? 1 : 0;
}

// Stores REG_SZ, whereas the vendor setters store REG_EXPAND_SZ. The readers accept both types and
// return the text as stored, with any %NAME% left unexpanded.
int reg_set_string(HKEY root, const char* subkey, const char* value, const char* text) {
    return writeText(root, subkey ? subkey : "", value, text, REG_SZ) ? 1 : 0;
}

// Looks in the shared root and does not fall back to the user's hive; a caller wanting both must
// also call vendor_reg_get_hkcu.
int vendor_reg_get(const char* subkey, const char* value, char* out) {
    return readText(sharedRoot(), vendorKey(subkey), value, out) ? 1 : 0;
}

int vendor_reg_get_hkcu(const char* subkey, const char* value, char* out) {
    return readText(HKEY_CURRENT_USER, vendorKey(subkey), value, out) ? 1 : 0;
}

// Stored as REG_EXPAND_SZ, so other programs may expand a %NAME% in the text, while vendor_reg_get
// returns it literally.
int vendor_reg_set(const char* subkey, const char* value, const char* text) {
    return writeText(sharedRoot(), vendorKey(subkey), value, text, REG_EXPAND_SZ) ? 1 : 0;
}

int vendor_reg_set_hkcu(const char* subkey, const char* value, const char* text) {
    return writeText(HKEY_CURRENT_USER, vendorKey(subkey), value, text, REG_EXPAND_SZ) ? 1 : 0;
}

// Calls the registry directly instead of going through a helper, so it tests the root itself. A
// null or empty subkey names the whole vendor key as the one to delete.
int vendor_reg_delete_key(const char* subkey) {
    const HKEY root = sharedRoot();
    return root && uRegDeleteKey(root, vendorKey(subkey).c_str()) == ERROR_SUCCESS ? 1 : 0;
}

// Needs no root test because HKEY_CURRENT_USER is a constant. As in the shared variant, an empty
// subkey targets the vendor key itself.
int vendor_reg_delete_key_hkcu(const char* subkey) {
    return uRegDeleteKey(HKEY_CURRENT_USER, vendorKey(subkey).c_str()) == ERROR_SUCCESS ? 1 : 0;
}

int vendor_reg_delete_value(const char* subkey, const char* value) {
    return deleteValue(sharedRoot(), vendorKey(subkey), value) ? 1 : 0;
}

int vendor_reg_delete_value_hkcu(const char* subkey, const char* value) {
    return deleteValue(HKEY_CURRENT_USER, vendorKey(subkey), value) ? 1 : 0;
}

// Stricter than vendor_reg_set_hkcu: key and value must be non-empty, so neither the vendor key
// itself nor a key's default value can be written here. Key "A" with subpath "B" writes under
// VENDOR_KEY\A\B, and an empty subpath writes under VENDOR_KEY\A.
int vendor_reg_set_nested(const char* key, const char* subpath, const char* value,
                          const char* text) {
    if (!key || !*key || !value || !*value || !text)
        return 0;
    std::string path = vendorKey(key);
    if (subpath && *subpath)
        path += std::string("\\") + subpath;
    return writeText(HKEY_CURRENT_USER, path, value, text, REG_EXPAND_SZ) ? 1 : 0;
}

// Builds the same path as vendor_reg_set_nested, so a value written there is found here. Refused
// arguments return before readText runs and leave out untouched, while a failed lookup sets it to
// "".
int vendor_reg_get_nested(const char* key, const char* subpath, const char* value, char* out) {
    if (!key || !*key || !value || !*value || !out)
        return 0;
    std::string path = vendorKey(key);
    if (subpath && *subpath)
        path += std::string("\\") + subpath;
    return readText(HKEY_CURRENT_USER, path, value, out) ? 1 : 0;
}

// ===========================================================================
// 2. Settings and the regression redirection
// ===========================================================================

namespace {

// Serialises the reg_setting_ functions against each other; direct vendor_reg_ calls do not take
// it. It is requested with false, where the recursive mutexes of the reporters pass true, so do
// not call one reg_setting_ function from inside another.
std::atomic<thrMutex*> gSettingsMutex{nullptr};

// Built once, on first use, from the working directory at that moment. A later change of directory
// does not move the settings, so one process keeps reading what it wrote.
const std::string& regtestKey() {
    static const std::string key = [] {
        char cwd[4096];
        std::string full =
            winshim::sys::getcwd(cwd, sizeof cwd) ? winshim::toWindowsPath(cwd) : std::string();
        // Keeps the end of the path, the part that tells neighbouring test directories apart, and
        // bounds the length of the key name.
        if (full.size() > static_cast<std::size_t>(REGTEST_TAIL_LENGTH))
            full = full.substr(full.size() - REGTEST_TAIL_LENGTH);
        // A backslash would start a further key level. With spaces in their place the directory is
        // one level: "C:\work\t1" becomes "regtest\C: work t1" when it fits the length limit.
        for (char& c : full)
            if (c == '\\')
                c = ' ';
        return "regtest\\" + full;
    }();
    return key;
}

}  // namespace

int regtest_active() {
    return is_regression_run_mode() || is_run_mode(REG_RUN_MODE_EXTRA_REGTEST) ? 1 : 0;
}

// During a regression run the subkey is ignored and every setting lands in the one regtest key,
// away from the user's real settings. Otherwise the caller's own pointer comes back, so the result
// lives no longer than subkey does.
const char* regtest_key_name(const char* subkey) {
    return regtest_active() ? regtestKey().c_str() : subkey;
}

// The key name is chosen inside each call, so set, get and delete agree on the location as long as
// the run mode stays the same.
int reg_setting_set(const char* subkey, const char* value, const char* text) {
    coretools::detail::ScopedMutex hold(coretools::detail::lazyMutex(gSettingsMutex, false));
    return vendor_reg_set_hkcu(regtest_key_name(subkey), value, text);
}

// Reads into a full-size local buffer because the lower layers take no size. A value that does not
// fit leaves out unchanged and answers 0, the same as a missing value.
int reg_setting_get(const char* subkey, const char* value, char* out, int size) {
    coretools::detail::ScopedMutex hold(coretools::detail::lazyMutex(gSettingsMutex, false));
    char buffer[REG_VALUE_BUFFER];
    if (!vendor_reg_get_hkcu(regtest_key_name(subkey), value, buffer))
        return 0;
    // size counts the terminator, so "abc" needs at least 4. Negative sizes are refused before the
    // cast, which would turn them into huge positive ones.
    const std::size_t length = std::strlen(buffer);
    if (!out || size < 0 || length + 1 > static_cast<std::size_t>(size))
        return 0;
    std::memcpy(out, buffer, length + 1);
    return 1;
}

int reg_setting_delete(const char* subkey, const char* value) {
    coretools::detail::ScopedMutex hold(coretools::detail::lazyMutex(gSettingsMutex, false));
    return vendor_reg_delete_value_hkcu(regtest_key_name(subkey), value);
}

// ===========================================================================
// 3. Environment and policy
// ===========================================================================

namespace {

std::string foldEntry(std::string entry) {
    while (!entry.empty() && (entry.back() == '\\' || entry.back() == ' '))
        entry.pop_back();
    while (!entry.empty() && entry.front() == ' ')
        entry.erase(entry.begin());
    // Handles ASCII letters by hand, so the locale has no influence and bytes of multi-byte
    // characters pass through unchanged.
    for (char& c : entry)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return entry;
}

// Looser than its name, because foldEntry also trims: "CMD.EXE " equals "cmd.exe". Both arguments
// must be non-null, since each is turned into a std::string.
bool equalsNoCase(const char* a, const char* b) { return foldEntry(a) == foldEntry(b); }

// Ends in a backslash because the list name is appended directly.
constexpr const char* kPolicyKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer\\";

}  // namespace

// Answers 1 when dir was added, was already listed or is empty, and 0 when dir is null or the
// write fails. Comparison uses the folded form, but dir is written exactly as given.
int add_to_user_path(const char* dir) {
    if (!dir)
        return 0;
    char old[REG_VALUE_BUFFER];
    const bool hasOld = readText(HKEY_CURRENT_USER, "Environment", "Path", old);
    if (!*dir)
        return 1;
    const std::string wanted = foldEntry(dir);
    if (hasOld) {
        std::string rest = old;
        std::size_t start = 0;
        // Running while start <= size lets the last entry be examined without a closing semicolon.
        // For "a;b" the entries start at 0 and 2, then start becomes 4, which is past size 3, and
        // the loop ends.
        while (start <= rest.size()) {
            std::size_t end = rest.find(';', start);
            if (end == std::string::npos)
                end = rest.size();
            if (foldEntry(rest.substr(start, end - start)) == wanted)
                return 1;
            start = end + 1;
        }
    }
    // The separator is added just when there is old text: "a" plus "b" gives "a;b", while an empty
    // Path becomes "b" with no leading semicolon.
    const std::string value = hasOld && *old ? std::string(old) + ";" + dir : std::string(dir);
    return writeText(HKEY_CURRENT_USER, "Environment", "Path", value.c_str(), REG_SZ) ? 1 : 0;
}

// Collects the REG_SZ values of a key under HKEY_CURRENT_USER and returns how many there are. The
// caller owns the list and its strings and releases both with free_string_list. A key that cannot
// be opened and a key without matching values both give 0 and a null list.
int reg_enum_string_values(const char* subkey, char*** list_out) {
    if (!list_out)
        return 0;
    *list_out = nullptr;
    HKEY key = nullptr;
    if (uRegOpenKeyEx(HKEY_CURRENT_USER, subkey ? subkey : "", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return 0;
    int count = 0;
    // The index advances on each continue as well, so a skipped value is not asked for again.
    for (DWORD index = 0;; ++index) {
        char name[256];
        BYTE data[256];
        // The sizes are reset for each value because the call overwrites them with the actual
        // lengths; a short value would otherwise shrink the room offered to the next.
        DWORD nameSize = sizeof name;
        DWORD dataSize = sizeof data;
        DWORD type = 0;
        const LSTATUS status =
            uRegEnumValue(key, index, name, &nameSize, nullptr, &type, data, &dataSize);
        if (status == ERROR_MORE_DATA)
            continue;  // longer than 256 bytes: not collected
        // Reaching the end is reported as a failure status too. Whatever was gathered up to then
        // is kept and returned.
        if (status != ERROR_SUCCESS)
            break;
        if (type != REG_SZ || dataSize == 0)
            continue;
        // Forces termination as queryText does; the dataSize == 0 test above keeps the index from
        // going below zero.
        data[dataSize - 1] = '\0';
        const std::size_t length = std::strlen(reinterpret_cast<char*>(data));
        auto* copy = static_cast<char*>(getmem(length + 1));
        std::memcpy(copy, data, length + 1);
        // The array is made when the first string is found, so an empty result stays null and
        // needs no release.
        if (!*list_out)
            *list_out = static_cast<char**>(xar_alloc(0, sizeof(char*), 20));
        xar_append(list_out, 1, &copy);
        ++count;
    }
    RegCloseKey(key);
    return count;
}

// The result follows the rules of reg_enum_string_values, including the caller's duty to free the
// list.
int get_disallow_run_list(char*** list_out) {
    return reg_enum_string_values((std::string(kPolicyKey) + "DisallowRun").c_str(), list_out);
}

int get_restrict_run_list(char*** list_out) {
    return reg_enum_string_values((std::string(kPolicyKey) + "RestrictRun").c_str(), list_out);
}

// Accepts a null reference or a null list, so callers may release a list that was never filled.
// The strings go first, because the array is the sole record of them.
void free_string_list(char*** list_ref) {
    if (!list_ref || !*list_ref)
        return;
    char** list = *list_ref;
    const int count = xar_count(list);
    for (int i = 0; i < count; ++i) {
        spg_printf("free (%s)\n", list[i]);
        rlsmem(list[i]);
    }
    xar_free(list_ref);
}

// A non-empty RestrictRun list is a list of permitted programs and takes precedence: cmd.exe must
// be in it, and DisallowRun is not read. With no RestrictRun entries, cmd.exe is allowed unless
// DisallowRun names it. With both lists empty the answer is 1.
int cmd_exe_allowed() {
    char** restrict = nullptr;
    char** disallow = nullptr;
    const int restricted = get_restrict_run_list(&restrict);
    int allowed = 1;
    if (restricted > 0) {
        allowed = 0;
        for (int i = 0; i < restricted; ++i)
            if (equalsNoCase(restrict[i], "cmd.exe"))
                allowed = 1;
    } else {
        const int disallowed = get_disallow_run_list(&disallow);
        for (int i = 0; i < disallowed; ++i)
            if (equalsNoCase(disallow[i], "cmd.exe"))
                allowed = 0;
    }
    // In the restricted case disallow is still null, which free_string_list accepts.
    free_string_list(&restrict);
    free_string_list(&disallow);
    return allowed;
}

// ===========================================================================
// 4. Services
// ===========================================================================

namespace {

// Opens the manager and then the service, and closes whatever was opened on leaving scope, so the
// functions below can return early without cleaning up.
struct ServiceHandles {
    SC_HANDLE manager = nullptr;
    SC_HANDLE service = nullptr;
    ServiceHandles(const char* name, DWORD managerAccess, DWORD serviceAccess) {
        manager = uOpenSCManager(nullptr, nullptr, managerAccess);
        // A null name opens just the manager, which is what service_create needs. open() then
        // answers false, so that function tests manager instead.
        if (manager && name)
            service = uOpenService(manager, name, serviceAccess);
    }
    ~ServiceHandles() {
        if (service)
            CloseServiceHandle(service);
        if (manager)
            CloseServiceHandle(manager);
    }
    bool open() const { return manager && service; }
};

// Minimal rights for the two status queries, so they can work for accounts that would be refused
// full access.
constexpr DWORD kManagerConnect = 0x0001;
constexpr DWORD kServiceQuery = 0x0004;

}  // namespace

// Anything other than stopped counts as running, including paused and the pending states. A
// service that cannot be opened or queried answers 0.
int service_is_running(const char* name) {
    ServiceHandles h(name, kManagerConnect, kServiceQuery);
    SERVICE_STATUS status{};
    if (!h.open() || !QueryServiceStatus(h.service, &status))
        return 0;
    return status.dwCurrentState != SERVICE_STOPPED ? 1 : 0;
}

// Sends the request without waiting, so the service may still be stopping on return. Poll
// service_get_state when the stop must be complete.
int service_stop(const char* name) {
    ServiceHandles h(name, SC_MANAGER_ALL_ACCESS, SERVICE_ALL_ACCESS);
    if (!h.open())
        return 1;
    SERVICE_STATUS status{};
    return ControlService(h.service, SERVICE_CONTROL_STOP, &status);
}

// Passes no start arguments and does not wait for the service to reach its running state.
int service_start(const char* name) {
    ServiceHandles h(name, SC_MANAGER_ALL_ACCESS, SERVICE_ALL_ACCESS);
    if (!h.open())
        return 1;
    return uStartService(h.service, 0, nullptr);
}

// Answers 1 when the service opens with full access, so it tells whether this process can control
// the service.
int service_exists(const char* name) {
    ServiceHandles h(name, SC_MANAGER_ALL_ACCESS, SERVICE_ALL_ACCESS);
    return h.open() ? 1 : 0;
}

// Registers the service to start automatically at boot but does not start it now. The name doubles
// as the display name, and the handle can be closed at once because the registration outlives it.
int service_create(const char* name, const char* binary_path) {
    ServiceHandles h(nullptr, SC_MANAGER_ALL_ACCESS, 0);
    if (!h.manager || !name)
        return 0;
    SC_HANDLE service = uCreateService(
        h.manager, name, name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
        SERVICE_ERROR_NORMAL, binary_path, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (!service)
        return 0;
    CloseServiceHandle(service);
    return 1;
}

// The stop result is ignored because a service that is already stopped refuses the request and can
// still be deleted. Windows completes a deletion once the service has stopped and its open handles
// are closed, so the destructor's close matters here.
int service_remove(const char* name) {
    ServiceHandles h(name, SC_MANAGER_ALL_ACCESS, SERVICE_ALL_ACCESS);
    if (!h.open())
        return 0;
    SERVICE_STATUS status{};
    ControlService(h.service, SERVICE_CONTROL_STOP, &status);
    ControlService(h.service, SERVICE_CONTROL_INTERROGATE, &status);
    return DeleteService(h.service);
}

// Sets the state to 0 on failure, a value that is no valid service state, since SERVICE_STOPPED is
// 1. state_out may be null when just the success flag is wanted.
int service_get_state(const char* name, unsigned long* state_out) {
    if (state_out)
        *state_out = 0;
    ServiceHandles h(name, kManagerConnect, kServiceQuery);
    SERVICE_STATUS status{};
    if (!h.open())
        return 0;
    const BOOL ok = QueryServiceStatus(h.service, &status);
    if (ok && state_out)
        *state_out = status.dwCurrentState;
    return ok;
}

// ===========================================================================
// 5. Handle I/O
// ===========================================================================

namespace {

// Windows calls report failure with either null or INVALID_HANDLE_VALUE, depending on the
// function, so both are tested.
bool invalid(HANDLE handle) { return !handle || handle == INVALID_HANDLE_VALUE; }

constexpr DWORD kPipeBuffer = 2048;

}  // namespace

// handles_out must have room for two handles: [0] is the read end and [1] the write end. Both are
// inheritable by child processes, and the caller closes both. Returns 0 on success and -1 on
// failure.
int create_pipe(HANDLE* handles_out) {
    if (!handles_out)
        return -1;
    SECURITY_ATTRIBUTES security{};
    security.nLength = sizeof security;
    security.bInheritHandle = TRUE;
    if (!CreatePipe(&handles_out[0], &handles_out[1], &security, kPipeBuffer))
        return -1;
    if (get_run_mode() != 0)
        spg_printf("Handles are 0x%p and 0x%p\n", handles_out[0], handles_out[1]);
    return 0;
}

// Returns the number of bytes, where nt_pipe_read returns whole items. An empty request is
// answered with 0 before the handle is tested. Once the writer has closed an emptied pipe,
// ReadFile fails and the result is -1.
int nt_pipe_read_1(void* buffer, int size, int count, HANDLE handle, int* bytes_out) {
    if (bytes_out)
        *bytes_out = 0;
    if (size <= 0 || count <= 0)
        return 0;
    if (invalid(handle) || !buffer)
        return -1;
    DWORD read = 0;
    if (!ReadFile(handle, buffer, static_cast<DWORD>(size) * static_cast<DWORD>(count), &read,
                  nullptr)) {
        spg_fprintf(stderr, "Error in nt_pipe_read_1, returned %d",
                    static_cast<int>(GetLastError()));
        return -1;
    }
    if (bytes_out)
        *bytes_out = static_cast<int>(read);
    return static_cast<int>(read);
}

int nt_pipe_read(void* buffer, int size, int count, HANDLE handle) {
    if (size <= 0 || count <= 0)
        return 0;
    if (invalid(handle) || !buffer)
        return -1;
    DWORD read = 0;
    if (!ReadFile(handle, buffer, static_cast<DWORD>(size) * static_cast<DWORD>(count), &read,
                  nullptr))
        return -1;
    // Counts complete items: 10 bytes read with size 4 give 2, although the last 2 bytes are in
    // the buffer as well.
    return static_cast<int>(read) / size;
}

// Returns bytes written and treats an empty request as success with 0; nt_write returns items and
// answers -1 to an empty request.
int nt_write_bytes(const void* buffer, int size, int count, HANDLE handle, int* bytes_out) {
    if (bytes_out)
        *bytes_out = 0;
    if (size <= 0 || count <= 0)
        return 0;
    if (invalid(handle) || !buffer)
        return -1;
    DWORD written = 0;
    if (!WriteFile(handle, buffer, static_cast<DWORD>(size) * static_cast<DWORD>(count), &written,
                   nullptr))
        return -1;
    if (bytes_out)
        *bytes_out = static_cast<int>(written);
    return static_cast<int>(written);
}

int nt_write(const void* buffer, int size, int count, HANDLE handle) {
    if (size <= 0 || count <= 0 || invalid(handle) || !buffer)
        return -1;
    DWORD written = 0;
    if (!WriteFile(handle, buffer, static_cast<DWORD>(size) * static_cast<DWORD>(count), &written,
                   nullptr))
        return -1;
    return static_cast<int>(written) / size;
}

// whence 0, 1 and 2 mean start, current position and end, the same numbers in C and in Windows.
// Any other value returns 0 without moving.
int nt_seek(HANDLE handle, long offset, int whence) {
    if (invalid(handle))
        return -1;
    if (whence < 0 || whence > 2)
        return 0;
    // Splits the offset into two 32-bit halves: 0x100000005 gives high 1 and low 5, and -1 gives
    // high -1 and low 0xFFFFFFFF. Widening first keeps the shift by 32 valid where long has 32
    // bits.
    LONG high = static_cast<LONG>(static_cast<long long>(offset) >> 32);
    SetFilePointer(handle, static_cast<LONG>(offset & 0xFFFFFFFF), &high,
                   static_cast<DWORD>(whence));
    return 0;
}

long nt_tell(HANDLE handle) {
    if (invalid(handle))
        return -1;
    LONG high = 0;
    // Moving by zero from the current position changes nothing and returns where the handle
    // stands.
    const DWORD low = SetFilePointer(handle, 0, &high, 1);
    // high goes through DWORD so that it is not sign-extended before the shift. High 1 and low 5
    // give 4294967301.
    return static_cast<long>((static_cast<unsigned long long>(static_cast<DWORD>(high)) << 32) |
                             low);
}

// The writers above pass their data straight to WriteFile and keep no buffer, so there is nothing
// to push out.
int nt_flush(HANDLE) { return 0; }

// 0 polls, and -1 becomes 0xFFFFFFFF, which Windows takes as an endless wait. A timeout and a
// failed wait both answer 0.
int nt_wait(HANDLE handle, int milliseconds) {
    return WaitForSingleObject(handle, static_cast<DWORD>(milliseconds)) == WAIT_OBJECT_0 ? 1 : 0;
}

// Peeks without consuming, so a following read still gets the data. A failed peek answers 0, just
// like an empty pipe.
int nt_pipe_has_data(HANDLE handle) {
    DWORD available = 0;
    if (!PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr))
        return 0;
    return available > 0 ? 1 : 0;
}
