// Drive descriptions and temporary names before the path module is built: a
// drive's type, its volume, the server and share of a network drive, and the
// media of a removable one; a temporary name in the folder given (else the
// base library's temporary folder) that no file holds when asked. Nothing is
// created; callers create the file or folder exclusively.

#include "coretools/procs.h"

#include "coretools/pfa.h"

#include "btk/crt.h"
#include "btk/uwin.h"
#include "winshim/drives.h"
#include "winshim/fileapi.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

namespace {

// Describes drives and proposes temporary file names. A drive query starts from the drive type,
// which decides whether the volume, the network connection or the removable media is examined; the
// media code then yields a floppy size. Temporary names join a folder, a prefix, a generated token
// and a suffix, and are tried until one is not found on disk.
constexpr int kRemovable = 2;
constexpr int kNoRoot = 1;
constexpr int kRemote = 4;
constexpr int kMediaRecords = 13;

}  // namespace

// Answers 0, or 4 for a null out or a drive without a root; in the latter case the letter and type
// stay 0. Removable and network volumes are read only with force, and a removable drive's label is
// not passed on even then.
int query_drive_info(int letter, drive_info* out, int force) {
    if (!out)
        return 4;
    std::memset(out, 0, sizeof *out);
    const char root[] = {static_cast<char>(letter), ':', '\\', 0};
    const int type = static_cast<int>(uGetDriveType(root));
    char label[PFA_TEXT_CAP] = "";
    if (force || (type != kRemovable && type != kRemote))
        Win32_get_volume_info(root, label, out->fs_name);
    if (type == kNoRoot)
        return 4;
    if (type == kRemote) {
        const char local[] = {static_cast<char>(letter), ':', 0};
        char remote[PFA_TEXT_CAP] = "";
        DWORD size = sizeof remote;
        if (WNetGetConnectionA(local, remote, &size) == 0) {
            // Splits after the two leading backslashes: "\\srv\data" gives server "srv" and share
            // "data". A name without a further backslash fills both fields.
            const char* sep = std::strlen(remote) > 2 ? std::strchr(remote + 2, '\\') : nullptr;
            if (sep) {
                const size_t n = static_cast<size_t>(sep - (remote + 2));
                // Copies no terminator; the zeroing at the start of the function provides it.
                std::memcpy(out->server, remote + 2, n < 259 ? n : 259);
                std::strncpy(out->share, sep + 1, 259);
            } else {
                std::strncpy(out->server, remote, 259);
                std::strncpy(out->share, remote, 259);
            }
        }
    }
    if (type == kRemovable) {
        out->media_type = get_removable_media_type(letter);
        out->floppy_size = media_type_floppy_size(out->media_type);
    } else {
        std::memcpy(out->volume_label, label, sizeof out->volume_label);
    }
    out->letter = static_cast<char>(letter);
    out->drive_type = type;
    return 0;
}

int get_removable_media_type(int letter) {
    const char root[] = {static_cast<char>(letter), ':', '\\', 0};
    if (uGetDriveType(root) != kRemovable)
        return 0;
    // Stays the answer if the device cannot be opened or lists no code recognised below.
    int answer = RemovableMedia;
    const char16_t device[] = {u'\\', u'\\', u'.', u'\\', char16_t(letter), u':', 0};
    // Asks for no read or write access, which is enough for querying the device; 3 opens only what
    // exists.
    HANDLE h = CreateFileW(device, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, 3, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return answer;
    DISK_GEOMETRY records[kMediaRecords] = {};
    DWORD bytes = 0;
    if (DeviceIoControl(h, IOCTL_DISK_GET_MEDIA_TYPES, nullptr, 0, records, sizeof records, &bytes,
                        nullptr)) {
        const DWORD count = bytes / sizeof(DISK_GEOMETRY);
        for (DWORD i = 0; i < count && i < kMediaRecords; ++i) {
            const int code = records[i].MediaType;
            // Three ranks of codes: these replace the answer, so the last one listed wins; the
            // next group counts only while nothing else was found; the third settles it and ends
            // the loop. The list 5, 2, 3 therefore gives 5, then 2, and finally 3.
            if (code == 2 || code == 6 || code == 7 || code == 8 || code == 15 || code == 16 ||
                code == 17 || code == 18) {
                answer = code;
            } else if (code == 5 || code == 9 || code == 10 || code == 14) {
                if (answer == RemovableMedia)
                    answer = code;
            } else if (code == 1 || code == 3 || code == 4 || code == 13 ||
                       (code >= 19 && code <= 22)) {
                answer = code;
                break;
            }
        }
    }
    CloseHandle(h);
    return answer;
}

int media_type_floppy_size(int media_type) {
    switch (media_type) {
        case 1:
        case 6:
        case 7:
        case 8:
        case 9:
        case 10:
        case 15:
        case 16:
        case 19:
            return 5;
        case 22:
            return 8;
        case 2:
        case 3:
        case 4:
        case 5:
        case 13:
        case 14:
        case 17:
        case 18:
        case 20:
        case 21:
            return 3;
        default:
            return -1;
    }
}

namespace {

// Makes tokens differ within one process even when two calls read the same clock value.
std::atomic<unsigned> gSerial{0};

std::string token() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    unsigned long long v = static_cast<unsigned long long>(now) * 2654435761u ^
                           (static_cast<unsigned long long>(getpid()) << 20) ^ gSerial.fetch_add(1);
    std::string out;
    // Writes eight base-36 digits, lowest first, so 37 would give "11000000".
    for (int i = 0; i < 8; ++i, v /= 36)
        out += "0123456789abcdefghijklmnopqrstuvwxyz"[v % 36];
    return out;
}

}  // namespace

// Writes at most 259 characters and a terminator, so out needs 260 bytes. A longer name ends the
// search with 0, as do 1024 names that all exist.
int make_temp_file_name(const char* dir, const char* prefix, const char* suffix, char* out) {
    if (!out)
        return 0;
    std::string folder;
    if (dir && *dir) {
        folder = dir;
        const char last = folder.back();
        // Follows the style of the folder given: "C:" gets a backslash, "/tmp" a slash.
        if (last != '\\' && last != '/')
            folder += folder.find('\\') != std::string::npos || folder[1] == ':' ? '\\' : '/';
    } else {
        // The sample name serves only to learn the temporary folder; everything after its last
        // delimiter is dropped.
        char* sample = btk_tempnam(nullptr, "x");
        if (!sample)
            return 0;
        folder = sample;
        std::free(sample);
        const size_t cut = folder.find_last_of("\\/");
        folder = cut == std::string::npos ? std::string() : folder.substr(0, cut + 1);
    }
    for (int attempt = 0; attempt < 1024; ++attempt) {
        const std::string name = folder + (prefix ? prefix : "") + token() + (suffix ? suffix : "");
        if (name.size() >= 260)
            return 0;
        btk_stat_t st;
        if (btk_stat(name.c_str(), &st) != 0) {
            std::memcpy(out, name.c_str(), name.size() + 1);
            return 1;
        }
    }
    return 0;
}
