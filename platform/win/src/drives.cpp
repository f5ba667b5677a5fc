// Drives, volumes, free space and network connections (winshim/drives.h).
//
// Divisions, in order:
//   1. drive settings and roots
//   2. drive information
//   3. Windows drive calls
//   4. device control, network
#include "winshim/drives.h"

#include <sys/statfs.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "filehandle.h"
#include "internal.h"
#include "winshim/codepage.h"
#include "winshim/env.h"
#include "winshim/fileapi.h"
#include "winshim/path.h"
#include "winshim/shell.h"
#include "winshim/syscall.h"

namespace sys = winshim::sys;
using winshim::detail::fail;
using winshim::detail::failErrno;

// ================================================================ 1. drive settings and roots

namespace winshim {
namespace {

// One row of kFsKinds, matched by `magic` in driveInfo. A file system without a row counts as a
// fixed NTFS volume.
struct FsKind {
    unsigned long magic;
    UINT type;
    const char* name;
};
// statfs f_type -> what a Windows volume of that kind reports.
constexpr FsKind kFsKinds[] = {
    {0x6969, DRIVE_REMOTE, "NFS"},       {0xFF534D42, DRIVE_REMOTE, "Samba"},
    {0xFE534D42, DRIVE_REMOTE, "Samba"}, {0x517B, DRIVE_REMOTE, "Samba"},
    {0x9660, DRIVE_CDROM, "CDFS"},       {0x15013346, DRIVE_CDROM, "UDF"},
    {0x4D44, DRIVE_FIXED, "FAT"},        {0x2011BAB0, DRIVE_FIXED, "exFAT"},
    {0x858458F6, DRIVE_RAMDISK, "NTFS"},
};

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Reads a decimal or 0x-prefixed number no greater than max, and leaves out untouched on failure.
// "0x1F" gives 31; "0x" alone fails, because the prefix needs a digit after it and 'x' is no
// decimal digit.
bool parseNumber(const std::string& v, unsigned long long max, unsigned long long& out) {
    if (v.empty())
        return false;
    std::size_t i = 0;
    int base = 10;
    if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
        base = 16;
        i = 2;
    }
    unsigned long long n = 0;
    for (; i < v.size(); ++i) {
        char c = v[i];
        int d = c >= '0' && c <= '9'                 ? c - '0'
                : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
                : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
        if (d < 0)
            return false;
        n = n * static_cast<unsigned>(base) + static_cast<unsigned>(d);
        // Testing after each digit keeps n at or below max before the next multiplication. The
        // largest max passed in is 0xFFFFFFFF, so the 64-bit product cannot overflow however long
        // the text is.
        if (n > max)
            return false;
    }
    out = n;
    return true;
}

// Applies MHVX_DRIVE_X_INFO; false when a setting cannot be read.
bool applySettings(const std::string& text, DriveInfo& d, bool& typeSet, bool& fsSet) {
    std::size_t i = 0;
    // Items are separated by ';' and empty ones are skipped, so "type=fixed;;label=X;" is
    // accepted. The last item sets i to size + 1, which ends the loop. Items before a bad one have
    // already been applied to d when false is returned.
    while (i <= text.size()) {
        std::size_t j = text.find(';', i);
        if (j == std::string::npos)
            j = text.size();
        std::string item = text.substr(i, j - i);
        i = j + 1;
        if (item.empty())
            continue;
        std::size_t eq = item.find('=');
        if (eq == std::string::npos)
            return false;
        std::string key = item.substr(0, eq), value = item.substr(eq + 1);
        unsigned long long n = 0;
        if (key == "type") {
            static const char* const names[] = {"removable", "fixed", "remote", "cdrom", "ramdisk"};
            auto it = std::find(std::begin(names), std::end(names), value);
            // The order of names follows the DRIVE_ constants, which run upwards from
            // DRIVE_REMOVABLE (2): "cdrom" is at index 3 and gives 5, DRIVE_CDROM. The number
            // itself is accepted too, from 2 to 6.
            if (it != std::end(names))
                d.type = static_cast<UINT>(DRIVE_REMOVABLE + (it - std::begin(names)));
            else if (parseNumber(value, DRIVE_RAMDISK, n) && n >= DRIVE_REMOVABLE)
                d.type = static_cast<UINT>(n);
            else
                return false;
            typeSet = true;
        } else if (key == "label") {
            if (toUtf16(value).size() > 32)
                return false;
            d.label = value;
        } else if (key == "fs") {
            if (value.empty() || toUtf16(value).size() > 30)  // fits a 31-unit buffer
                return false;
            d.fileSystem = value;
            fsSet = true;
        } else if (key == "remote") {
            if (value.size() >= MAX_PATH)
                return false;
            d.remoteName = value;
        } else if (key == "media") {
            if (!parseNumber(value, 22, n) || n == 0)
                return false;
            d.mediaType = static_cast<int>(n);
        } else if (key == "serial") {
            if (!parseNumber(value, 0xFFFFFFFFu, n))
                return false;
            d.serial = static_cast<DWORD>(n);
        } else {
            return false;
        }
    }
    return true;
}

// The root text of a drive or share; false when the text is not a root.
bool parseRoot(std::string_view t, char& letter, std::string& rootText) {
    // Accepts "c:", "c:\" or "c:/" and gives the letter C with the text "C:\". A longer text such
    // as "C:\dir" is no root and fails.
    if (t.size() >= 2 && isLetter(t[0]) && t[1] == ':' &&
        (t.size() == 2 || (t.size() == 3 && (t[2] == '\\' || t[2] == '/')))) {
        // Clearing bit 0x20 turns a lower-case ASCII letter into its capital ('c' 0x63 to 'C'
        // 0x43) and leaves capitals alone. This is valid only because isLetter has already passed.
        letter = static_cast<char>(t[0] & ~0x20);
        rootText = std::string(1, letter) + ":\\";
        return true;
    }
    // A share needs exactly a server and a share name: "//srv/share/" becomes "\\srv\share\",
    // while "\\srv" and "\\srv\share\x" fail. The letter is set to 0, by which driveInfo tells a
    // share from a drive.
    if (t.size() > 2 && (t[0] == '\\' || t[0] == '/') && (t[1] == '\\' || t[1] == '/')) {
        std::string s(t);
        std::replace(s.begin(), s.end(), '/', '\\');
        while (s.size() > 2 && s.back() == '\\')
            s.pop_back();
        std::size_t sep = s.find('\\', 2);
        if (sep == std::string::npos || sep == 2 || sep + 1 >= s.size() ||
            s.find('\\', sep + 1) != std::string::npos)
            return false;
        letter = 0;
        rootText = s + "\\";
        return true;
    }
    return false;
}

bool currentRoot(std::string& root) {
    int drive = _getdrive();
    if (drive < 1)
        return false;
    root = std::string(1, static_cast<char>('A' + drive - 1)) + ":\\";
    return true;
}

// A null root stands for the root of the current drive, as in the Windows calls that use this. It
// fails when the current folder has no drive letter, when the text is MAX_PATH units or longer, or
// when it is not valid UTF-16.
bool wideRoot(LPCWSTR w, std::string& root) {
    if (!w)
        return currentRoot(root);
    bool ok = false;
    std::u16string_view v(w);
    if (v.size() >= MAX_PATH)
        return false;
    root = toUtf8(v, &ok);
    return ok;
}

}  // namespace

// ================================================================ 2. drive information

bool driveInfo(const char* rootUtf8, DriveInfo& d) {
    std::string rootText;
    char letter = 0;
    if (!rootUtf8 || !parseRoot(rootUtf8, letter, rootText))
        return fail(ERROR_INVALID_NAME, false);
    d = DriveInfo{};
    d.letter = letter;
    if (!mapPath(rootText, d.folder))
        return fail(ERROR_PATH_NOT_FOUND, false);
    struct ::stat st;
    if (sys::stat(d.folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return fail(ERROR_PATH_NOT_FOUND, false);
    bool typeSet = false, fsSet = false;
    if (letter) {
        char name[] = "MHVX_DRIVE_X_INFO";
        // Index 11 is the X after "MHVX_DRIVE_", so drive C reads MHVX_DRIVE_C_INFO. parseRoot has
        // made the letter a capital, which matters because environment names are case-sensitive on
        // Linux.
        name[11] = letter;
        std::string settings;
        if (getEnvironment(name, settings) && !applySettings(settings, d, typeSet, fsSet))
            return fail(ERROR_INVALID_DATA, false);
    } else {
        d.type = DRIVE_REMOTE;
        // The remote name drops the closing backslash of the root: "\\srv\share\" is reported as
        // "\\srv\share".
        d.remoteName = rootText.substr(0, rootText.size() - 1);
        typeSet = true;
    }
    // statfs is asked only if the type or the file system name is still open, and each of them is
    // filled separately, so a setting wins over what the disk reports. A drive with both settings
    // needs no statfs here.
    if (!typeSet || !fsSet) {
        struct ::statfs fs;
        if (sys::statfs(d.folder.c_str(), &fs) != 0)
            return failErrno(false);
        UINT type = DRIVE_FIXED;
        const char* fsName = "NTFS";
        // The loop runs on after a match, which does no harm because each magic number occurs once
        // in the table.
        for (const auto& k : kFsKinds)
            if (static_cast<unsigned long>(fs.f_type) == k.magic) {
                type = k.type;
                fsName = k.name;
            }
        if (!typeSet)
            d.type = type;
        if (!fsSet)
            d.fileSystem = fsName;
        if (d.serial == 0) {
            unsigned v[2];
            // fsid_t has no portable member names, so its bytes are copied out, and the two halves
            // are folded into one 32-bit serial. This stays the same for as long as the file
            // system reports the same id.
            std::memcpy(v, &fs.f_fsid, sizeof v);
            d.serial = v[0] ^ v[1];
        }
    }
    if (d.type == DRIVE_REMOVABLE && d.mediaType == 0)
        d.mediaType = RemovableMedia;
    return true;
}

}  // namespace winshim

// ================================================================ 3. Windows drive calls

namespace winshim {
namespace {
// The shared entry for the wide calls. It leaves the last error set on every failure, so callers
// just return FALSE.
bool wideDriveInfo(LPCWSTR rootText, DriveInfo& d) {
    std::string root;
    if (!wideRoot(rootText, root))
        return fail(ERROR_INVALID_NAME, false);
    return driveInfo(root.c_str(), d);
}
}  // namespace
}  // namespace winshim

// Probes all 26 letters and sets bit 0 for A, bit 1 for B and so on; with only C and Z present the
// mask is 0x2000004. A letter counts if its root maps to an existing folder.
DWORD GetLogicalDrives() {
    DWORD mask = 0;
    for (char l = 'A'; l <= 'Z'; ++l) {
        std::string folder;
        struct ::stat st;
        if (winshim::mapPath(std::string(1, l) + ":\\", folder) &&
            sys::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            mask |= DWORD{1} << (l - 'A');
    }
    // A letter that is not there may leave an error behind, so the last error is cleared; a mask
    // of 0 then does not look like a failure.
    SetLastError(ERROR_SUCCESS);
    return mask;
}

UINT GetDriveTypeW(LPCWSTR lpRootPathName) {
    std::string root;
    winshim::DriveInfo d;
    if (!winshim::wideRoot(lpRootPathName, root))
        return DRIVE_NO_ROOT_DIR;
    // Settings that cannot be read give DRIVE_UNKNOWN, because the drive itself is there. Every
    // other failure means that no usable root was found.
    if (!winshim::driveInfo(root.c_str(), d))
        return GetLastError() == ERROR_INVALID_DATA ? DRIVE_UNKNOWN : DRIVE_NO_ROOT_DIR;
    return d.type;
}

namespace {
// A null buffer means that the caller does not want this text and counts as success. Otherwise
// size must cover the closing zero as well: "NTFS" needs 5 units, and with 4 nothing is written.
bool copyOut(const std::string& text, LPWSTR buf, DWORD size) {
    if (!buf)
        return true;
    std::u16string w = winshim::toUtf16(text);
    if (size <= w.size())
        return false;
    std::copy(w.begin(), w.end(), buf);
    buf[w.size()] = 0;
    return true;
}
}  // namespace

BOOL GetVolumeInformationW(LPCWSTR lpRootPathName, LPWSTR lpVolumeNameBuffer, DWORD nVolumeNameSize,
                           LPDWORD lpVolumeSerialNumber, LPDWORD lpMaximumComponentLength,
                           LPDWORD lpFileSystemFlags, LPWSTR lpFileSystemNameBuffer,
                           DWORD nFileSystemNameSize) {
    winshim::DriveInfo d;
    if (!winshim::wideDriveInfo(lpRootPathName, d))
        return FALSE;
    // A separate statfs is needed for f_namelen, since DriveInfo is filled without it and
    // driveInfo may have skipped its own call.
    struct ::statfs fs;
    if (sys::statfs(d.folder.c_str(), &fs) != 0)
        return failErrno(FALSE);
    if (!copyOut(d.label, lpVolumeNameBuffer, nVolumeNameSize) ||
        !copyOut(d.fileSystem, lpFileSystemNameBuffer, nFileSystemNameSize))
        return fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
    if (lpVolumeSerialNumber)
        *lpVolumeSerialNumber = d.serial;
    if (lpMaximumComponentLength)
        *lpMaximumComponentLength = static_cast<DWORD>(fs.f_namelen);
    if (lpFileSystemFlags)
        *lpFileSystemFlags = FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK |
                             (d.fileSystem == "NTFS" ? FILE_PERSISTENT_ACLS : 0);
    return TRUE;
}

BOOL GetDiskFreeSpaceW(LPCWSTR lpRootPathName, LPDWORD lpSectorsPerCluster,
                       LPDWORD lpBytesPerSector, LPDWORD lpNumberOfFreeClusters,
                       LPDWORD lpTotalNumberOfClusters) {
    winshim::DriveInfo d;
    if (!winshim::wideDriveInfo(lpRootPathName, d))
        return FALSE;
    struct ::statvfs vfs;
    if (sys::statvfs(d.folder.c_str(), &vfs) != 0)
        return failErrno(FALSE);
    // f_blocks and f_bavail are counted in f_frsize units, so the fragment plays the part of the
    // cluster; f_bsize stands in when f_frsize is 0. A 4096-byte fragment is reported as 8 sectors
    // of 512 bytes. One that is no multiple of 512 becomes a single sector of its own size.
    unsigned long fragment = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    DWORD bytesPerSector = fragment % 512 == 0 ? 512 : static_cast<DWORD>(fragment);
    // Caps a count at 0xFFFFFFFF. A plain cast would wrap, and a huge volume could then appear
    // almost empty.
    auto cut = [](unsigned long long v) {
        return static_cast<DWORD>(std::min<unsigned long long>(v, 0xFFFFFFFFu));
    };
    if (lpSectorsPerCluster)
        *lpSectorsPerCluster = static_cast<DWORD>(fragment / bytesPerSector);
    if (lpBytesPerSector)
        *lpBytesPerSector = bytesPerSector;
    if (lpNumberOfFreeClusters)
        *lpNumberOfFreeClusters = cut(vfs.f_bavail);
    if (lpTotalNumberOfClusters)
        *lpTotalNumberOfClusters = cut(vfs.f_blocks);
    return TRUE;
}

// ================================================================ 4. device control, network

BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID, DWORD, LPVOID lpOutBuffer,
                     DWORD nOutBufferSize, LPDWORD lpBytesReturned, LPVOID) {
    using winshim::detail::FileHandle;
    using winshim::detail::HandleObject;
    auto* h =
        static_cast<FileHandle*>(winshim::detail::handleOf(hDevice, HandleObject::Kind::file));
    // Takes a handle that CreateFileW made for "\\.\X:", the kind that carries a drive letter. An
    // ordinary file handle is refused even though its kind matches.
    if (!h || !h->drive)
        return fail(ERROR_INVALID_HANDLE, FALSE);
    if (lpBytesReturned)
        *lpBytesReturned = 0;
    if (dwIoControlCode != IOCTL_DISK_GET_MEDIA_TYPES)
        return fail(ERROR_NOT_SUPPORTED, FALSE);
    winshim::DriveInfo d;
    // The drive is looked up anew on each call, so a changed setting or mapping shows at once
    // through a handle that is already open.
    if (!winshim::driveInfo((std::string(1, h->drive) + ":\\").c_str(), d))
        return FALSE;
    if (d.type != DRIVE_REMOVABLE && d.type != DRIVE_FIXED)
        return fail(ERROR_NOT_SUPPORTED, FALSE);
    if (!lpOutBuffer || nOutBufferSize < sizeof(DISK_GEOMETRY))
        return fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
    // Reports a single geometry entry; the fields not set here stay zero. It is copied with memcpy
    // because the caller's buffer is untyped and may not be aligned for the structure.
    DISK_GEOMETRY g{};
    g.MediaType = d.type == DRIVE_REMOVABLE ? d.mediaType : FixedMedia;
    g.BytesPerSector = 512;
    std::memcpy(lpOutBuffer, &g, sizeof g);
    if (lpBytesReturned)
        *lpBytesReturned = sizeof g;
    return TRUE;
}

// Returns its error code directly, as the WNet calls do, so callers must look at the result and
// not at GetLastError. The local name must be exactly a letter and a colon; "C:\" gives
// ERROR_BAD_DEVICE.
DWORD WNetGetConnectionA(LPCSTR lpLocalName, LPSTR lpRemoteName, LPDWORD lpnLength) {
    if (!lpLocalName || !lpnLength)
        return ERROR_INVALID_PARAMETER;
    std::string local(lpLocalName);
    winshim::DriveInfo d;
    if (local.size() != 2 || local[1] != ':' || !winshim::isLetter(local[0]))
        return ERROR_BAD_DEVICE;
    if (!winshim::driveInfo(lpLocalName, d))
        return GetLastError() == ERROR_INVALID_DATA ? ERROR_INVALID_DATA : ERROR_BAD_DEVICE;
    if (d.remoteName.empty())
        return ERROR_NOT_CONNECTED;
    DWORD need = static_cast<DWORD>(d.remoteName.size() + 1);
    // The length counts the closing zero: "\\srv\share" has 11 characters and needs 12. A null
    // buffer or a shorter one gets the needed size through lpnLength, so the caller can allocate
    // and call again.
    if (!lpRemoteName || *lpnLength < need) {
        *lpnLength = need;
        return ERROR_MORE_DATA;
    }
    std::memcpy(lpRemoteName, d.remoteName.c_str(), need);
    return ERROR_SUCCESS;
}

// No enumeration is ever started: the handle is set to null, and WNetCloseEnum therefore treats
// whatever it is given as invalid.
DWORD WNetOpenEnumA(DWORD, DWORD, DWORD, NETRESOURCEA*, HANDLE* lphEnum) {
    if (lphEnum)
        *lphEnum = nullptr;
    return ERROR_NO_NETWORK;
}
DWORD WNetEnumResourceA(HANDLE, LPDWORD, LPVOID, LPDWORD) { return ERROR_NO_NETWORK; }
DWORD WNetCloseEnum(HANDLE) { return ERROR_INVALID_HANDLE; }
