// Host, user and machine identity: who and where the program runs.
//
// Divisions, in order:
//   1. Computer and display host
//   2. Host look-ups and their cache
//   3. Socket services and the environment
//   4. Machine description and platform answers
//   5. User name
//   6. Release stamps of files

#include "coretools/identity.h"

#include "coretools/casemap.h"
#include "coretools/memutil.h"
#include "coretools/pfa.h"
#include "coretools/procs.h"
#include "coretools/runmode.h"
#include "coretools/spg.h"
#include "coretools/text.h"

#include "btk/crt.h"
#include "btk/env.h"
#include "btk/time.h"
#include "btk/uwin.h"
#include "winshim/sysinfo.h"
#include "winshim/winsock.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// ===========================================================================
// 1. Computer and display host
// ===========================================================================

namespace {

// Answers who and where the program runs: display host, computer name, host look-ups, machine and
// version text, user name, and the release stamp inside a file. Many answers are pointers to
// static storage that a later call can overwrite, and no lock guards that storage. A host look-up
// tries the last match, then the cache, then Winsock, which it starts on first need. The machine
// text and both platform tests share one version query, whose outcome is kept. The display host
// falls back on the computer name, the user name on environment variables.
constexpr int kHostNameMax = 64;
char gDisplayHost[256];
wchar16 gHostName[kHostNameMax + 1];

}  // namespace

// Takes the text of DISPLAY before its first colon: "alpha:0.0" gives "alpha", while ":0",
// "unix:0" and an unset variable give this computer's name. The buffer is rebuilt at each call, so
// the answer follows the variable and earlier pointers see the new text.
const char* get_display_host() {
    const char* display = btk_getenv("DISPLAY");
    gDisplayHost[0] = '\0';
    if (display) {
        size_t n = std::strcspn(display, ":");
        n = n < sizeof gDisplayHost - 1 ? n : sizeof gDisplayHost - 1;
        std::memcpy(gDisplayHost, display, n);
        gDisplayHost[n] = '\0';
    }
    if (!gDisplayHost[0] || std::strcmp(gDisplayHost, "unix") == 0)
        get_computer_name(gDisplayHost, sizeof gDisplayHost);
    return gDisplayHost;
}

// Copies at most size - 1 units, and no more than kHostNameMax, and still answers 1 when the name
// was cut: with size 5, "workstation" becomes "work". A failure answers 0 and leaves a usable
// buffer as an empty string.
int get_host_name_w(wchar16* out, int size) {
    if (!out || size <= 0)
        return 0;
    out[0] = 0;
    char name[4 * kHostNameMax + 4] = "";
    DWORD bytes = sizeof name;
    if (!uGetComputerName(name, &bytes) || !name[0])
        return 0;
    // One unit per byte is room enough, since UTF-8 text never has fewer bytes than it needs
    // UTF-16 units.
    wchar16 wide[sizeof name];
    wcs_from_utf8(wide, name);
    const int limit = size - 1 < kHostNameMax ? size - 1 : kHostNameMax;
    wcs_ncpy(out, wide, limit);
    out[limit < wcs_len(wide) ? limit : wcs_len(wide)] = 0;
    return 1;
}

// An empty first unit means "not fetched yet", so a failed look-up is tried again at the next
// call; until one succeeds the caller gets an empty string, not null.
const wchar16* get_cached_host_name_w() {
    if (!gHostName[0])
        get_host_name_w(gHostName, kHostNameMax + 1);
    return gHostName;
}

// ===========================================================================
// 2. Host look-ups and their cache
// ===========================================================================

namespace {

// One cached host: the record and every text and address it points to.
struct HostEntry {
    std::string lookupName;
    std::string name;
    std::vector<std::string> aliases;
    std::vector<std::vector<char>> addresses;
    std::vector<char*> aliasPointers;    // null-terminated
    std::vector<char*> addressPointers;  // null-terminated
    hostent record{};
    int64_t lastUse = 0;

    // Copies everything the record points to, because the resolver may reuse its own storage at
    // the next look-up. The entry may be a recycled one, so each list is cleared before it is
    // filled.
    void fill(const char* lookup, const hostent& from) {
        lookupName = lookup;
        name = from.h_name ? from.h_name : "";
        aliases.clear();
        for (char** a = from.h_aliases; a && *a; ++a)
            aliases.emplace_back(*a);
        addresses.clear();
        const int length = from.h_length > 0 ? from.h_length : 0;
        for (char** a = from.h_addr_list; a && *a; ++a)
            addresses.emplace_back(*a, *a + length);
        aliasPointers.clear();
        // Pointers are taken only after the list is complete. A growing vector moves its strings,
        // and a short string keeps its text inside the object, so a pointer taken earlier could
        // dangle.
        for (std::string& a : aliases)
            aliasPointers.push_back(a.data());
        aliasPointers.push_back(nullptr);
        addressPointers.clear();
        for (std::vector<char>& a : addresses)
            addressPointers.push_back(a.data());
        addressPointers.push_back(nullptr);
        record.h_name = name.data();
        record.h_aliases = aliasPointers.data();
        record.h_addrtype = from.h_addrtype;
        record.h_length = length;
        record.h_addr_list = addressPointers.data();
    }
};

std::vector<HostEntry> gHosts;  // at most HOST_CACHE_SIZE, reserved once
std::string gLastName;
// Entry that answered last, or -1. It must change together with gLastName, because the shortcut in
// kdx_gethostbyname uses the pair without comparing the entry again.
int gLastIndex = -1;
int gShortNameMatch = 0;
hostent gOwnHost{};

int64_t now() { return btkTime::Now().GetSeconds(); }

// The look-up name, the official name and the aliases are compared with case; only the short-name
// test ignores it, and only once it is switched on. An entry looked up as "alpha.lan" then also
// answers to "ALPHA".
bool matches(const HostEntry& e, const char* name) {
    if (e.lookupName == name)
        return true;
    if (gShortNameMatch && host_short_name_equals(name, e.lookupName.c_str()))
        return true;
    if (e.name == name)
        return true;
    for (const std::string& alias : e.aliases)
        if (alias == name)
            return true;
    return false;
}

void trace(const char* text) {
    if (is_run_mode(HOST_TRACE_RUN_MODE))
        spg_printf("%s", text);
}

// A full cache gives up the entry with the oldest use. Times are whole seconds and ties go to the
// lower index: last uses 50, 20, 20 replace entry 1. The entry is refilled in place, so record
// pointers handed out for it then describe the new host.
int store(const char* name, const hostent& found) {
    if (gHosts.capacity() < HOST_CACHE_SIZE)
        gHosts.reserve(HOST_CACHE_SIZE);  // entries never move: records point into them
    int index;
    if (static_cast<int>(gHosts.size()) < HOST_CACHE_SIZE) {
        gHosts.emplace_back();
        index = static_cast<int>(gHosts.size()) - 1;
    } else {
        index = 0;
        for (int i = 1; i < HOST_CACHE_SIZE; ++i)
            if (gHosts[static_cast<size_t>(i)].lastUse < gHosts[static_cast<size_t>(index)].lastUse)
                index = i;
    }
    HostEntry& e = gHosts[static_cast<size_t>(index)];
    e.fill(name, found);
    e.lastUse = now();
    return index;
}

}  // namespace

// On a hit the caller gets the cached copy, on a miss the resolver's own record. Entries do not
// expire by age, and a failed look-up is not stored, so the same name is asked again next time.
const hostent* kdx_gethostbyname(const char* name) {
    if (!name)
        return nullptr;
    if (is_run_mode(HOST_TRACE_RUN_MODE))
        spg_printf("kdx_gethostbyname( %s ): ", name);
    if (gLastIndex >= 0 && gLastName == name) {
        HostEntry& e = gHosts[static_cast<size_t>(gLastIndex)];
        e.lastUse = now();
        trace("cache HIT (matched last)\n");
        return &e.record;
    }
    for (size_t i = 0; i < gHosts.size(); ++i) {
        if (matches(gHosts[i], name)) {
            gHosts[i].lastUse = now();
            // Keeps the name as asked, not the entry's own, so a repeated alias or short name
            // takes the shortcut too.
            gLastName = name;
            gLastIndex = static_cast<int>(i);
            trace("cache HIT\n");
            return &gHosts[i].record;
        }
    }
    trace("cache MISS\n");
    if (!start_socket_services())
        return nullptr;
    const hostent* found = winshim::gethostbyname(name);
    if (!found)
        return nullptr;
    // A name too long for the cache's look-up field is answered uncached.
    if (std::strlen(name) > static_cast<size_t>(HOST_LOOKUP_NAME_MAX))
        return found;
    gLastIndex = store(name, *found);
    gLastName = name;
    return found;
}

// Answers the first address as h_length raw bytes, not as printable text. It is null when the
// computer has no name, the look-up fails or the host has no address.
const char* get_own_host_address() {
    char name[256] = "";
    get_computer_name(name, sizeof name);
    if (!name[0])
        return nullptr;
    const hostent* found = kdx_gethostbyname(name);
    if (!found)
        return nullptr;
    // Only pointers are copied: gOwnHost shares its name and lists with the record found and does
    // not keep them alive.
    gOwnHost.h_name = found->h_name;
    gOwnHost.h_aliases = found->h_aliases;
    gOwnHost.h_addrtype = found->h_addrtype;
    gOwnHost.h_length = found->h_length;
    gOwnHost.h_addr_list = found->h_addr_list;
    return gOwnHost.h_addr_list ? gOwnHost.h_addr_list[0] : nullptr;
}

void set_host_short_name_match() { gShortNameMatch = 1; }

int get_host_short_name_match() { return gShortNameMatch; }

// Compares without case against the part of full before its first dot, and the lengths must agree:
// "ALPHA" equals "alpha.lan", but "alph" and "alpha.lan" itself do not.
int host_short_name_equals(const char* name, const char* full) {
    if (!name || !full)
        return 0;
    const size_t n = std::strcspn(full, ".");
    return std::strlen(name) == n && strncasecmp(name, full, n) == 0 ? 1 : 0;
}

// ===========================================================================
// 3. Socket services and the environment
// ===========================================================================

namespace {
bool gSocketsStarted = false;
}  // namespace

// Once started, further calls return at once. A failure is not remembered, so the next look-up
// that misses the cache tries again. The value 0x0101 requests Winsock 1.1.
int start_socket_services() {
    if (gSocketsStarted)
        return 1;
    WSADATA data{};
    if (WSAStartup(0x0101, &data) != 0) {
        // Reported to the caller: a library never ends its host's process.
        spg_fprintf(stderr, "Failed to startup socket communications\n");
        spg_fprintf(stderr, "WSA ERROR = %d\n", WSAGetLastError());
        return 0;
    }
    gSocketsStarted = true;
    return 1;
}

int kdx_putenv(const char* assignment) { return btk_putenv(assignment); }

// ===========================================================================
// 4. Machine description and platform answers
// ===========================================================================

namespace {

char gMachine[5][MACHINE_TEXT_SIZE];
bool gMachineFilled = false;
int gVersionRead = 0;  // 0 not yet, 1 read, -1 failed
OSVERSIONINFOA gVersion{};

// Asks the system once and remembers a failure as well, so callers must be ready for null on every
// call, not just the first.
const OSVERSIONINFOA* versionInfo() {
    if (gVersionRead == 0) {
        gVersion = OSVERSIONINFOA{};
        // The structure's size has to be set before the call, since the system uses it to tell
        // which layout it is given.
        gVersion.dwOSVersionInfoSize = sizeof gVersion;
        gVersionRead = uGetVersionEx(&gVersion) ? 1 : -1;
    }
    return gVersionRead > 0 ? &gVersion : nullptr;
}

const char* platformName(DWORD id) {
    switch (id) {
        case 2:
            return "Windows NT";
        case 1:
            return "Windows 95";
        default:
            return "Unknown";
    }
}

const char* processorName(DWORD type) {
    switch (type) {
        case 386:
            return "386";
        case 486:
            return "486";
        case 586:
            return "Pentium";
        case 4000:
            return "Mips R4000";
        case 21064:
            return "Alpha 21064";
        default:
            return "Unknown";
    }
}

// Needs out to be terminated already within MACHINE_TEXT_SIZE; otherwise the room left would wrap
// to a huge unsigned value. Text that does not fit is cut silently.
void appendText(char* out, const char* text) {
    const size_t used = std::strlen(out);
    const size_t room = MACHINE_TEXT_SIZE - 1 - used;
    const size_t n = std::min(std::strlen(text), room);
    std::memcpy(out + used, text, n);
    out[used + n] = '\0';
}

// Builds the text from the registry: identifier, vendor and clock rate, each added only if its
// value can be read with the expected type. The name derived from type serves only when the
// central processor key itself cannot be opened.
void describeProcessor(char* out, DWORD type) {
    out[0] = '\0';
    HKEY key = nullptr;
    if (uRegOpenKeyEx(HKEY_LOCAL_MACHINE, "hardware\\description\\system\\centralprocessor", 0,
                      KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS, &key) != ERROR_SUCCESS) {
        appendText(out, processorName(type));
        return;
    }
    for (DWORD index = 0;; ++index) {
        char sub[256];
        // The call overwrites this with the length of the name found, so it must be set to the
        // full size again for each subkey.
        DWORD subSize = sizeof sub;
        if (uRegEnumKeyEx(key, index, sub, &subSize, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        HKEY cpu = nullptr;
        if (uRegOpenKeyEx(key, sub, 0, KEY_QUERY_VALUE, &cpu) != ERROR_SUCCESS)
            continue;
        for (const char* value : {"identifier", "vendoridentifier"}) {
            char text[MACHINE_TEXT_SIZE] = "";
            DWORD type = 0;
            // Holds back one byte because registry strings may be stored without a terminator; the
            // line after the query adds it.
            DWORD size = sizeof text - 1;
            if (uRegQueryValueEx(cpu, value, nullptr, &type, reinterpret_cast<BYTE*>(text),
                                 &size) == ERROR_SUCCESS &&
                (type == REG_SZ || type == REG_EXPAND_SZ)) {
                text[size < sizeof text ? size : sizeof text - 1] = '\0';
                appendText(out, " ");
                appendText(out, text);
                appendText(out, " ");
            }
        }
        DWORD mhz = 0;
        DWORD type = 0;
        DWORD size = sizeof mhz;
        if (uRegQueryValueEx(cpu, "~MHz", nullptr, &type, reinterpret_cast<BYTE*>(&mhz), &size) ==
                ERROR_SUCCESS &&
            type == REG_DWORD) {
            char piece[32];
            std::snprintf(piece, sizeof piece, " %d MHz", static_cast<int>(mhz));
            appendText(out, piece);
        }
        RegCloseKey(cpu);
        // The first processor that opens describes the machine; the loop goes on only past subkeys
        // that fail to open.
        break;
    }
    RegCloseKey(key);
}

}  // namespace

// Fills five fixed rows of MACHINE_TEXT_SIZE bytes once and returns the start of the first. The
// rows lie back to back, so row i begins i * MACHINE_TEXT_SIZE bytes on. Without version data the
// system name is "Unknown" and the version and build rows stay empty.
const char* get_machine_description() {
    if (!gMachineFilled) {
        std::memset(gMachine, 0, sizeof gMachine);
        const OSVERSIONINFOA* v = versionInfo();
        std::snprintf(gMachine[MACHINE_OS_NAME], MACHINE_TEXT_SIZE, "%s",
                      platformName(v ? v->dwPlatformId : 0xFFFFFFFFu));
        if (v) {
            std::snprintf(gMachine[MACHINE_OS_VERSION], MACHINE_TEXT_SIZE, "%1d.%1d",
                          static_cast<int>(v->dwMajorVersion), static_cast<int>(v->dwMinorVersion));
            // The Windows 95 family keeps the major and minor version in the high word, so only
            // the low word is the build: 0x04000457 gives 1111.
            std::snprintf(gMachine[MACHINE_OS_BUILD], MACHINE_TEXT_SIZE, "%1d",
                          static_cast<int>(v->dwBuildNumber & 0xFFFF));
        }
        SYSTEM_INFO info{};
        GetSystemInfo(&info);
        describeProcessor(gMachine[MACHINE_PROCESSOR], info.dwProcessorType);
        gMachineFilled = true;
    }
    return gMachine[0];
}

// Counts every platform id other than 2 as the 95 family, but a failed version query answers 0.
int is_win95_platform() {
    const OSVERSIONINFOA* v = versionInfo();
    return v && v->dwPlatformId != 2 ? 1 : 0;
}

int is_os_major_above_5() {
    const OSVERSIONINFOA* v = versionInfo();
    return v && v->dwMajorVersion > 5 ? 1 : 0;
}

// ===========================================================================
// 5. User name
// ===========================================================================

namespace {
wchar16 gUserName[USER_NAME_MAX + 1];
wchar16 gPreviousUser[USER_NAME_MAX + 1];
wchar16 gUserUpper[USER_NAME_MAX + 1];

// Cuts the name to USER_NAME_MAX units and adds the terminator, so out needs one unit more than
// that.
void putUser(wchar16* out, const wchar16* name) {
    const int n = wcs_len(name) < USER_NAME_MAX ? wcs_len(name) : USER_NAME_MAX;
    std::memcpy(out, name, static_cast<size_t>(n) * sizeof(wchar16));
    out[n] = 0;
}
}  // namespace

char* get_login_name(char* out, int size) {
    if (!out || size <= 0)
        return out;
    DWORD bytes = static_cast<DWORD>(size);
    if (!uGetUserName(out, &bytes))
        out[0] = '\0';
    out[size - 1] = '\0';
    return out;
}

// Tries the login name, then the variables in order, then "nobody". The first variable that is set
// ends the search even if it is empty, in which case the answer is "nobody". The result is kept
// until set_user_name_w changes it or empties it, which brings a fresh search.
const wchar16* get_user_name_w() {
    if (!gUserName[0]) {
        char login[USER_NAME_MAX] = "";
        get_login_name(login, sizeof login);
        std::string name = login;
        if (name.empty()) {
            for (const char* variable : {"USER", "user", "USERNAME"}) {
                const char* value = btk_getenv(variable);
                if (value) {
                    name = value;
                    break;
                }
            }
        }
        if (name.empty())
            name = "nobody";
        std::vector<wchar16> wide(name.size() + 1);
        wcs_from_utf8(wide.data(), name.c_str());
        putUser(gUserName, wide.data());
    }
    return gUserName;
}

// Worked out anew at each call, so it follows set_user_name_w. The local buffer suffices because
// the stored name is already cut to USER_NAME_MAX and the mapping keeps its length.
const wchar16* get_user_name_upper_w() {
    wchar16 upper[USER_NAME_MAX + 1];
    wcs_to_upper(get_user_name_w(), upper);
    putUser(gUserUpper, upper);
    return gUserUpper;
}

// Returns the name held before the call, which is empty if none was fetched or set yet. A null
// name changes nothing and just reads the current one. The answer sits in a static buffer that the
// next call overwrites.
const wchar16* set_user_name_w(const wchar16* name) {
    putUser(gPreviousUser, gUserName);
    if (name)
        putUser(gUserName, name);
    return gPreviousUser;
}

// ===========================================================================
// 6. Release stamps of files
// ===========================================================================

namespace {

constexpr char kMarker[] = "ZERITH/*RLSE";  // "ZERITH/*RLSE19.1" up to its first digit
constexpr int kMarkerLength = sizeof kMarker - 1;
constexpr int kBlock = 4096;
constexpr int kReleaseDigits = 6;

// Reads up to `want` bytes into `at`; the count, or -1 on a read error.
int readSome(pfa* file, char* at, int want) {
    int got = 0;
    const int status = pfa_read_file(file, want, &got, at);
    // PFA_E_QUIT does not count as an error: bytes that arrived with it are passed on, and the
    // caller stops when a read brings 0.
    if (status != 0 && status != PFA_E_QUIT)
        return -1;
    return got;
}

}  // namespace

double get_file_release(const char* path) {
    if (!path)
        return 0.0;
    pfa* file = pfa_new_from_name(path);
    if (!file)
        return 0.0;
    int size = 0;
    if (pfa_get_file_size(file, &size) != 0 || pfa_fopen(file, PFA_VERSION_AS_NAMED, "rb") != 0) {
        pfa_free_kdx_file(&file);
        return 0.0;
    }
    int shift[256];
    for (int& s : shift)
        s = kMarkerLength;
    // Each byte's distance from its last place in the marker to the marker's end, leaving out the
    // final character so that no shift is 0. 'R' stands at 2 and 8, and the later place wins with
    // 11 - 8 = 3; bytes not in the marker skip all 12.
    for (int i = 0; i < kMarkerLength - 1; ++i)
        shift[static_cast<unsigned char>(kMarker[i])] = kMarkerLength - 1 - i;
    char buffer[kBlock + kMarkerLength + kReleaseDigits + 1];
    int length = 0;
    int window = 0;
    double answer = FILE_RELEASE_UNSTAMPED;
    for (;;) {
        bool found = false;
        while (window + kMarkerLength <= length) {
            if (std::memcmp(buffer + window, kMarker, kMarkerLength) == 0) {
                found = true;
                break;
            }
            window += shift[static_cast<unsigned char>(buffer[window + kMarkerLength - 1])];
        }
        // The unread rest moves to the front and the block is refilled.
        const int keep = length - window < 0 ? 0 : length - window;
        // When nothing was found, fewer than 12 bytes remain. They must be kept because a marker
        // may straddle two blocks, and the next read still has room for at least 4085 bytes.
        std::memmove(buffer, buffer + window, static_cast<size_t>(keep));
        length = keep;
        window = 0;
        if (found) {
            // The marker may end right at the block's edge, so reading goes on until six
            // characters follow it or the file gives no more.
            while (length < kMarkerLength + kReleaseDigits) {
                const int got =
                    readSome(file, buffer + length, kMarkerLength + kReleaseDigits - length);
                if (got <= 0)
                    break;
                length += got;
            }
            char digits[kReleaseDigits + 1] = "";
            const int n =
                length - kMarkerLength < kReleaseDigits ? length - kMarkerLength : kReleaseDigits;
            std::memcpy(digits, buffer + kMarkerLength, static_cast<size_t>(n > 0 ? n : 0));
            digits[n > 0 ? n : 0] = '\0';
            answer = std::atof(digits);
            break;
        }
        const int got = readSome(file, buffer + length, kBlock - length);
        if (got < 0) {
            answer = 0.0;
            break;
        }
        if (got == 0)
            break;
        length += got;
    }
    pfa_close(file);
    pfa_free_kdx_file(&file);
    return answer;
}

// ===========================================================================
// Tests only
// ===========================================================================

void identity_reset_caches() {
    // Destroys the cached records, so pointers from earlier look-ups become invalid. gLastIndex
    // has to go back to -1 with it, or the shortcut would index an empty vector.
    gHosts.clear();
    gLastName.clear();
    gLastIndex = -1;
    gShortNameMatch = 0;
    gHostName[0] = 0;
    gUserName[0] = 0;
    gPreviousUser[0] = 0;
    gMachineFilled = false;
    gVersionRead = 0;
    gSocketsStarted = false;
}
