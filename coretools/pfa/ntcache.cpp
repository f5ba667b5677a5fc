// Freshness of cached standard file-system listings: which drives may keep
// listings (their file system is "NTFS"), the token taken when a folder is
// listed (a change notification, or the folder's last write time) and the
// later test whether the token still holds. A folder written within the
// last moments cannot be trusted by its time, and a server's clock must be
// known before a remote folder's time means anything.

#include "coretools/pfa.h"
#include "coretools/procs.h"

#include "coretools/report.h"
#include "coretools/spg.h"
#include "coretools/text.h"

#include "btk/uwin.h"
#include "winshim/fileapi.h"
#include "winshim/process.h"
#include "winshim/shell.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The number of 100 ns units between 1601, where FILETIME starts, and 1970, where Unix time
// starts.
constexpr int64_t kEpochFileTime = 116444736000000000LL;
constexpr uint64_t kLocalRecent = 20000000ULL;    // 2 s
constexpr uint64_t kRemoteRecent = 300000000ULL;  // 30 s
constexpr int kNotifyFilter = 0x11F;
constexpr int kBackupSemantics = 0x2000000;
constexpr int kOpenExisting = 3;

// A drive record followed by its cache eligibility in modes 1 and 2.
struct DriveEntry {
    // Must stay the first member: find_drive_info_low returns its address and entryOf casts that
    // back to the whole entry.
    drive_info info;
    int spare;
    int eligibleNotify;
    int eligibleTimes;
};

// Entries are appended and never move, so the lock-free look-up only reads
// entries published by the count.
DriveEntry gDrives[26];
// Changed only in add_drive_info, under gMutex.
std::atomic<int> gDriveCount{0};
std::recursive_mutex gMutex;  // drive entries, the time service, server clocks

// A status of 0 means the clock is known. The offset is the server's time minus the local time, in
// 100 ns units.
struct ServerClock {
    std::string server;
    int status;
    int64_t offset;
};
std::vector<ServerClock> gServers;  // sorted by name

using NetRemoteTodFn = unsigned long (*)(const char16_t* server, unsigned char** buffer);
using NetApiBufferFreeFn = unsigned long (*)(void* buffer);
// Set together with gBufferFree or not at all, so testing this one is enough.
NetRemoteTodFn gRemoteTod = nullptr;
NetApiBufferFreeFn gBufferFree = nullptr;

DriveEntry* entryOf(int letter) {
    return reinterpret_cast<DriveEntry*>(find_drive_info_low(letter));
}

// Joins the two halves: a high part of 1 and a low part of 0 give 4294967296.
int64_t toInt(const FILETIME& t) {
    return static_cast<int64_t>((uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

int64_t systemNow() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return toInt(now);
}

}  // namespace

// Returns the entry for a letter in either case and adds it on first use. A drive that could not
// be queried is not remembered, so the next call queries it again.
drive_info* find_drive_info_low(int letter) {
    if (letter >= 'a' && letter <= 'z')
        letter -= 'a' - 'A';
    if (letter < 'A' || letter > 'Z')
        return nullptr;
    const int count = gDriveCount.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i)
        if (gDrives[i].info.letter == letter)
            return &gDrives[i].info;
    const int index = add_drive_info(letter);
    return index < 0 ? nullptr : &gDrives[index].info;
}

int add_drive_info(int letter) {
    std::lock_guard<std::recursive_mutex> lock(gMutex);
    const int count = gDriveCount.load(std::memory_order_relaxed);
    for (int i = 0; i < count; ++i)  // another thread may have added it meanwhile
        if (gDrives[i].info.letter == letter)
            return i;
    if (count >= 26)
        return -1;
    DriveEntry& e = gDrives[count];
    e = DriveEntry{};
    if (query_drive_info(letter, &e.info, 1) != 0) {
        // The count has not moved, so this place is used again by the next drive. It is cleared so
        // that nothing of the failed query remains.
        e = DriveEntry{};
        return -1;
    }
    const int ntfs = std::strcmp(e.info.fs_name, "NTFS") == 0 ? 1 : 0;
    e.eligibleNotify = ntfs;
    e.eligibleTimes = ntfs;
    // Stored last: a reader that sees the new count also sees the finished entry.
    gDriveCount.store(count + 1, std::memory_order_release);
    return count;
}

int drive_is_cache_eligible(int letter) {
    const int mode = get_nt_directory_caching();
    if (mode == 0)
        return 0;
    const DriveEntry* e = entryOf(letter);
    if (!e)
        return 0;
    // Mode 1 goes by change notifications, any other non-zero mode by write times.
    return mode == 1 ? e->eligibleNotify : e->eligibleTimes;
}

int drive_is_samba(int letter) {
    const DriveEntry* e = entryOf(letter);
    return e && std::strcmp(e->info.fs_name, "NTFS") != 0 &&
                   std::strcmp(e->info.fs_name, "Samba") == 0
               ? 1
               : 0;
}

int drive_is_remote(int letter) {
    const DriveEntry* e = entryOf(letter);
    return e && e->info.drive_type == 4 ? 1 : 0;
}

int Win32_get_dir_write_time(const char* dir, pfa_filetime* out) {
    // Windows opens a folder this way only with the backup-semantics flag. An access of 0 is
    // enough to read its times.
    const intptr_t h = Win32_create_file(dir, 0, 0, kOpenExisting, kBackupSemantics);
    if (h == -1)
        return 0;
    FILETIME written{};
    const BOOL ok = GetFileTime(reinterpret_cast<HANDLE>(h), nullptr, nullptr, &written);
    CloseHandle(reinterpret_cast<HANDLE>(h));
    if (ok && out)
        *out = toInt(written);
    return ok ? 1 : 0;
}

// Example: 1 second gives 10000000 + 116444736000000000 = 116444736010000000.
void unix_time_to_filetime(int seconds, pfa_filetime* out) {
    if (out)
        *out = int64_t(seconds) * 10000000 + kEpochFileTime;
}

int nt_cache_print_time(const char* dir, const char* label, const pfa_filetime* time) {
    if (!pfa_dir_cache_debug() || !time)
        return 0;
    const int64_t units = *time - kEpochFileTime;
    const time_t seconds = static_cast<time_t>(units / 10000000);
    // What is left after whole seconds, in milliseconds: 15000000 units give 1 second and 5000000
    // / 10000 = 500.
    const int millis = static_cast<int>((units % 10000000) / 10000);
    struct tm local {};
    localtime_r(&seconds, &local);
    return spg_printf("nt_cache> %s %s %d/%d/%d %02d:%02d:%02d:%03d\n", dir ? dir : "",
                      label ? label : "", local.tm_mon + 1, local.tm_mday, local.tm_year + 1900,
                      local.tm_hour, local.tm_min, local.tm_sec, millis);
}

// The search is made once and its outcome kept, so a library loaded after the first call is not
// noticed.
int load_net_remote_tod() {
    std::lock_guard<std::recursive_mutex> lock(gMutex);
    static bool tried = false;
    if (!tried) {
        tried = true;
        // Only a time service the process loaded already is used.
        if (HMODULE netapi = GetModuleHandleA("NETAPI32")) {
            auto tod = reinterpret_cast<NetRemoteTodFn>(GetProcAddress(netapi, "NetRemoteTOD"));
            auto release =
                reinterpret_cast<NetApiBufferFreeFn>(GetProcAddress(netapi, "NetApiBufferFree"));
            // Both are needed, because the buffer that one returns has to be freed with the other.
            if (tod && release) {
                gRemoteTod = tod;
                gBufferFree = release;
            }
        }
    }
    return gRemoteTod ? 1 : 0;
}

// Asks each server once and keeps the answer, failures included, until the process ends. Returns 1
// if the clock is known. The offset is written on failure too, as 0.
int server_time_offset(const char* server, int64_t* offset) {
    if (!server || !load_net_remote_tod())
        return 0;
    std::lock_guard<std::recursive_mutex> lock(gMutex);
    // Finds the server or the place where it belongs, so the insertion below keeps the list
    // sorted.
    auto at = std::lower_bound(gServers.begin(), gServers.end(), server,
                               [](const ServerClock& c, const char* name) {
                                   return std::strcmp(c.server.c_str(), name) < 0;
                               });
    if (at == gServers.end() || at->server != server) {
        // Starts as failed, and stays so if the name is too long or cannot be converted.
        ServerClock clock{server, 1, 0};
        wchar16 unc[PFA_TEXT_CAP + 4] = u"\\\\";
        unsigned char* buffer = nullptr;
        // UTF-16 never needs more units than UTF-8 has bytes, so a name within this limit fits
        // behind the two backslashes with its terminator.
        if (std::strlen(server) < PFA_TEXT_CAP && wcs_from_utf8(unc + 2, server)) {
            clock.status = static_cast<int>(gRemoteTod(unc, &buffer));
            if (clock.status == 0 && buffer) {
                uint32_t seconds = 0;
                // The buffer begins with the server's time in seconds since 1970.
                std::memcpy(&seconds, buffer, sizeof seconds);
                pfa_filetime server_now = 0;
                unix_time_to_filetime(static_cast<int>(seconds), &server_now);
                // Positive when the server is ahead. Adding it to the local time gives the
                // server's time.
                clock.offset = server_now - systemNow();
            }
            if (buffer)
                gBufferFree(buffer);
        }
        at = gServers.insert(at, clock);
    }
    if (offset)
        *offset = at->offset;
    return at->status == 0 ? 1 : 0;
}

// Works through the drive letter only, so a path that starts with a backslash has no known offset.
int remote_time_offset(const char* dir, int64_t* offset) {
    if (!dir || dir[0] == '\\')
        return 0;
    const drive_info* drive = find_drive_info_low(static_cast<unsigned char>(dir[0]));
    return drive ? server_time_offset(drive->server, offset) : 0;
}

// Missing arguments count as too recent, the answer that keeps a listing from being relied on.
int nt_cache_too_recent(const char* dir, const pfa_filetime* time) {
    if (!dir || !time)
        return 1;
    uint64_t threshold = kLocalRecent;
    int64_t offset = 0;
    if (dir[0] == '\\' || drive_is_remote(static_cast<unsigned char>(dir[0]))) {
        threshold = kRemoteRecent;
        // Without the server's clock the age cannot be judged, so the folder counts as too recent.
        if (!remote_time_offset(dir, &offset)) {
            if (pfa_dir_cache_debug())
                spg_printf("nt_cache> can't get remote system time for %s\n", dir);
            return 1;
        }
    }
    // Example: with local time 100 s, a server 5 s ahead and a folder written at 90 s, the age is
    // 15 s, which is too recent for a remote folder (30 s).
    const int64_t adjusted = systemNow() + offset;
    // A folder time ahead of the clock wraps to a large distance: old enough.
    const uint64_t distance = static_cast<uint64_t>(adjusted) - static_cast<uint64_t>(*time);
    if (distance > threshold)
        return 0;
    nt_cache_print_time(dir, "TOO RECENT", time);
    nt_cache_print_time("", "(adjusted local time)", &adjusted);
    return 1;
}

// Takes the token for a listing: a notification handle in mode 1, otherwise the write time.
// Returns 1 only if the listing may be kept.
int nt_cache_eligible(const char* dir, int* eligible, intptr_t* handle, pfa_filetime* time) {
    const int mode = get_nt_directory_caching();
    if (mode == 0 || !dir)
        return 0;
    const int ok = drive_is_cache_eligible(static_cast<unsigned char>(dir[0]));
    if (eligible)
        *eligible = ok;
    if (!ok)
        return 0;
    if (mode == 1) {
        const intptr_t h = Win32_find_change_notification(dir, 0, kNotifyFilter);
        if (handle)
            *handle = h;
        return h != -1 ? 1 : 0;
    }
    pfa_filetime written = 0;
    if (!Win32_get_dir_write_time(dir, &written))
        return 0;
    // The time is handed out even when it proves too recent and the result is 0.
    if (time)
        *time = written;
    return nt_cache_too_recent(dir, &written) ? 0 : 1;
}

int nt_cache_is_fresh(const char* dir, int close, intptr_t* handle, const pfa_filetime* time) {
    const int mode = get_nt_directory_caching();
    if (mode == 0)
        return 0;
    if (mode == 1) {
        // Without a notification handle nothing would ever tell of a change.
        const bool valid = handle && *handle != -1 && *handle != 0;
        // The wait has a zero timeout, so it only polls. A signalled handle means the folder
        // changed.
        if (valid && WaitForSingleObject(reinterpret_cast<HANDLE>(*handle), 0) != WAIT_OBJECT_0) {
            if (pfa_dir_cache_debug())
                spg_printf("nt_cache> %s OK\n", dir ? dir : "");
            return 1;
        }
        // With close set, a handle that has fired is closed and marked -1. Otherwise it stays open
        // until nt_directory_cache_invalidate is called.
        if (valid && close) {
            FindCloseChangeNotification(reinterpret_cast<HANDLE>(*handle));
            *handle = -1;
        }
        if (pfa_dir_cache_debug())
            spg_printf("nt_cache> %s STALE\n", dir ? dir : "");
        return 0;
    }
    pfa_filetime now = 0;
    // Tests for equality, not order, so a write time that moved backwards also makes the listing
    // stale.
    if (time && Win32_get_dir_write_time(dir, &now) && now == *time) {
        nt_cache_print_time(dir, "OK", &now);
        return 1;
    }
    nt_cache_print_time(dir, "STALE", &now);
    return 0;
}

// Returns 1 only when a handle was closed. The value becomes -1 in every case, so a repeated call
// does nothing.
int nt_directory_cache_invalidate(intptr_t* handle) {
    if (!handle || *handle == -1)
        return 0;
    if (*handle == 0) {
        if (get_nt_directory_caching() == 1)
            dbg_err_info("nt_directory_cache_invalidate", "unexpected NULL");
        *handle = -1;
        return 0;
    }
    // Closed whatever the mode now is: the handle was made in mode 1.
    FindCloseChangeNotification(reinterpret_cast<HANDLE>(*handle));
    *handle = -1;
    return 1;
}
