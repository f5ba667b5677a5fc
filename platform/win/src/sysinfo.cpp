// The computer, its user, version, processors, sockets, error mode
// (winshim/sysinfo.h).
#include "winshim/sysinfo.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>

#include "internal.h"
#include "winshim/codepage.h"
#include "winshim/syscall.h"
#include "winshim/winsock.h"

namespace sys = winshim::sys;
using winshim::detail::fail;
using winshim::detail::failErrno;

namespace winshim {
namespace {

// Field order matters here: setVersionInfo fills this struct by position. resetVersionInfo gets
// 5.1 build 2600 back simply by building an empty one from these initialisers.
struct Version {
    DWORD major = 5, minor = 1, build = 2600, platform = VER_PLATFORM_WIN32_NT;
};
// Guards gVersion and the installed resolver, whose parts must change together. The atomics below
// each hold one independent value and are used without it.
std::mutex gInfoMutex;
Version gVersion;
std::atomic<DWORD> gProcessorType{PROCESSOR_INTEL_PENTIUM};
std::atomic<int> gStartupFailure{0};
std::atomic<UINT> gErrorMode{0};
std::atomic<LANGID> gUserDefaultLangID{kDefaultUserLangID};

Resolver& installedResolver() {
    // Built on first use and left allocated for the life of the process, so it stays usable while
    // static objects are destroyed. The reference carries no lock of its own: setResolver and
    // gethostbyname hold gInfoMutex while they touch it.
    static auto* r = new Resolver;
    return *r;
}

bool defaultResolver(const std::string& name, HostAddresses& out) {
    struct addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    struct addrinfo* res = nullptr;
    if (sys::getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0 || !res)
        return false;
    // getaddrinfo puts the canonical name on the first entry only, so it is read before the walk.
    // The name asked for is used when there is none.
    out.canonicalName = res->ai_canonname ? res->ai_canonname : name;
    for (struct addrinfo* a = res; a; a = a->ai_next) {
        if (a->ai_family != AF_INET || !a->ai_addr)
            continue;
        std::array<unsigned char, 4> ip;
        std::memcpy(ip.data(), &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, 4);
        // Repeats are dropped and the order of the answer is kept: a list A, B, A becomes A, B.
        if (std::find(out.addresses.begin(), out.addresses.end(), ip) == out.addresses.end())
            out.addresses.push_back(ip);
    }
    ::freeaddrinfo(res);
    return !out.addresses.empty();
}

// The record gethostbyname answers, one per thread.
struct HostRecord {
    // The entry holds bare pointers into the members below, so the parts must live together and be
    // refilled together.
    hostent entry{};
    std::string name;
    std::vector<std::array<unsigned char, 4>> storage;
    std::vector<char*> addressList;
    char* noAliases[1] = {nullptr};
};

bool copyWide(const std::string& text, LPWSTR buf, LPDWORD size, bool sizeWithNul, DWORD tooSmall) {
    std::u16string w = toUtf16(text);
    // *size counts UTF-16 units and must leave room for the NUL. A 4-unit name needs *size of at
    // least 5; with 4, or with no buffer, *size becomes 5 and the call fails. On success it
    // becomes 5 or 4, depending on sizeWithNul. The callers have already refused a null size.
    if (!buf || *size <= w.size()) {
        *size = static_cast<DWORD>(w.size() + 1);
        return fail(tooSmall, false);
    }
    std::copy(w.begin(), w.end(), buf);
    buf[w.size()] = 0;
    *size = static_cast<DWORD>(w.size() + (sizeWithNul ? 1 : 0));
    return true;
}

}  // namespace

bool computerName(std::string& name) {
    char buf[256] = {};
    // Offering one byte less than the buffer keeps its last zero, so the name is terminated even
    // if a long one is cut without a NUL.
    if (sys::gethostname(buf, sizeof buf - 1) != 0)
        return failErrno(false);
    std::string n(buf, strnlen(buf, sizeof buf));
    // Only the first label is kept: "build7.lab" gives "build7". Without a dot, find answers npos
    // and substr keeps the whole name.
    n = n.substr(0, n.find('.'));
    if (n.size() > MAX_COMPUTERNAME_LENGTH)
        n.resize(MAX_COMPUTERNAME_LENGTH);
    name = n;
    return true;
}

bool userName(std::string& name) {
    struct passwd pw, *found = nullptr;
    std::vector<char> buf(4096);
    int r;
    // ERANGE means the buffer was too small for the account's strings, so it doubles from 4096
    // bytes and stops growing at 1 MiB.
    while ((r = sys::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found)) == ERANGE &&
           buf.size() < (1u << 20))
        buf.resize(buf.size() * 2);
    // getpwuid_r answers 0 with a null result when the user has no entry, so that case needs an
    // error code of its own; a nonzero r is itself the errno value.
    if (r != 0 || !found || !found->pw_name)
        return fail(r == 0 ? 1332u /* ERROR_NONE_MAPPED */ : detail::errorFromErrno(r), false);
    // pw_name points into buf, so it has to be copied out before buf goes away.
    name = found->pw_name;
    return true;
}

void setVersionInfo(DWORD major, DWORD minor, DWORD build, DWORD platformId) {
    std::lock_guard<std::mutex> lock(gInfoMutex);
    gVersion = Version{major, minor, build, platformId};
}
void resetVersionInfo() {
    std::lock_guard<std::mutex> lock(gInfoMutex);
    gVersion = Version{};
}
void setProcessorType(DWORD processorType) {
    // Zero puts the default type back.
    gProcessorType = processorType ? processorType : PROCESSOR_INTEL_PENTIUM;
}
void setWSAStartupFailure(int error) { gStartupFailure = error; }
LANGID setUserDefaultLangID(LANGID id) { return gUserDefaultLangID.exchange(id); }

Resolver setResolver(Resolver resolver) {
    std::lock_guard<std::mutex> lock(gInfoMutex);
    return std::exchange(installedResolver(), std::move(resolver));
}

const hostent* gethostbyname(const char* name) {
    if (!name) {
        WSASetLastError(WSAEFAULT);
        return nullptr;
    }
    Resolver r;
    {
        std::lock_guard<std::mutex> lock(gInfoMutex);
        // The resolver is copied under the lock and called after it is released. A slow lookup
        // then doesn't hold up version queries, and a resolver that calls setResolver doesn't
        // deadlock.
        r = installedResolver();
    }
    HostAddresses found;
    bool ok = r ? r(name, found) : defaultResolver(name, found);
    if (!ok || found.addresses.empty()) {
        WSASetLastError(WSAHOST_NOT_FOUND);
        return nullptr;
    }
    // The answer belongs to the calling thread and holds until that thread's next successful
    // lookup. A failed lookup returns earlier and leaves the last record untouched.
    thread_local HostRecord record;
    record.name = found.canonicalName.empty() ? std::string(name) : found.canonicalName;
    // The addresses must be in their final place before pointers to them are collected below.
    record.storage = std::move(found.addresses);
    record.addressList.clear();
    for (auto& a : record.storage)
        record.addressList.push_back(reinterpret_cast<char*>(a.data()));
    // Callers walk h_addr_list up to a null pointer, so the list has to end with one.
    record.addressList.push_back(nullptr);
    record.entry.h_name = record.name.data();
    record.entry.h_aliases = record.noAliases;
    record.entry.h_addrtype = AF_INET;
    record.entry.h_length = 4;
    record.entry.h_addr_list = record.addressList.data();
    return &record.entry;
}

}  // namespace winshim

BOOL GetComputerNameW(LPWSTR lpBuffer, LPDWORD nSize) {
    std::string n;
    if (!nSize)
        return fail(ERROR_INVALID_PARAMETER, FALSE);
    if (!winshim::computerName(n))
        return FALSE;
    // The two name calls differ in their contract: this one reports its length without the NUL,
    // GetUserNameW with it, and each has its own error for a short buffer.
    return winshim::copyWide(n, lpBuffer, nSize, false, ERROR_BUFFER_OVERFLOW);
}

BOOL GetUserNameW(LPWSTR lpBuffer, LPDWORD pcbBuffer) {
    std::string n;
    if (!pcbBuffer)
        return fail(ERROR_INVALID_PARAMETER, FALSE);
    if (!winshim::userName(n))
        return FALSE;
    return winshim::copyWide(n, lpBuffer, pcbBuffer, true, ERROR_INSUFFICIENT_BUFFER);
}

BOOL GetVersionExA(OSVERSIONINFOA* v) {
    // The caller states its struct size first. A larger struct is accepted, but only the fields of
    // the basic one are filled.
    if (!v || v->dwOSVersionInfoSize < sizeof(OSVERSIONINFOA))
        return fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
    std::lock_guard<std::mutex> lock(winshim::gInfoMutex);
    v->dwMajorVersion = winshim::gVersion.major;
    v->dwMinorVersion = winshim::gVersion.minor;
    v->dwBuildNumber = winshim::gVersion.build;
    v->dwPlatformId = winshim::gVersion.platform;
    std::memset(v->szCSDVersion, 0, sizeof v->szCSDVersion);
    return TRUE;
}

DWORD GetNumberOfProcessors() {
    long n = sys::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<DWORD>(n) : 1;
}

void GetSystemInfo(SYSTEM_INFO* si) {
    if (!si)
        return;
    std::memset(si, 0, sizeof *si);
    long page = sys::sysconf(_SC_PAGESIZE);
    si->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_INTEL;
    si->dwPageSize = page > 0 ? static_cast<DWORD>(page) : 4096;
    si->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(0x10000);
    si->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(0x7FFEFFFF);
    si->dwNumberOfProcessors = GetNumberOfProcessors();
    // One bit per processor: 4 processors give (1 << 4) - 1 = 0xF. From 64 on, the shift would
    // reach the width of a 64-bit mask, which is undefined, so all bits are set directly.
    si->dwActiveProcessorMask = si->dwNumberOfProcessors >= 64
                                    ? ~DWORD_PTR{0}
                                    : (DWORD_PTR{1} << si->dwNumberOfProcessors) - 1;
    si->dwProcessorType = winshim::gProcessorType;
    si->dwAllocationGranularity = 65536;
    si->wProcessorLevel = 6;
}

int WSAStartup(WORD wVersionRequested, WSADATA* lpWSAData) {
    // A failure set through setWSAStartupFailure wins over the argument checks. Errors are
    // returned directly and WSAGetLastError is not updated.
    if (int e = winshim::gStartupFailure)
        return e;
    if ((wVersionRequested & 0xFF) == 0)
        return WSAVERNOTSUPPORTED;
    if (!lpWSAData)
        return WSAEFAULT;
    std::memset(lpWSAData, 0, sizeof *lpWSAData);
    BYTE major = wVersionRequested & 0xFF, minor = wVersionRequested >> 8;
    // The low byte is the major version: 0x0101 is echoed as 1.1, while a request for 3.0 is
    // answered with 2.2.
    lpWSAData->wVersion = major > 2 ? WORD{0x0202} : static_cast<WORD>(major | (minor << 8));
    lpWSAData->wHighVersion = 0x0202;
    std::strcpy(lpWSAData->szDescription, "WinSock 2.0");
    std::strcpy(lpWSAData->szSystemStatus, "Running");
    return 0;
}

int WSACleanup() { return 0; }

UINT SetErrorMode(UINT uMode) { return winshim::gErrorMode.exchange(uMode); }

LANGID GetUserDefaultLangID() { return winshim::gUserDefaultLangID.load(); }
