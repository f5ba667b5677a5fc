// winshim/drives.h: drives, volumes, free space and network connections.
//
// The drive table extends the path boundary's drive map (MHVX_DRIVE_X, the
// folder; "C:" is "/" by default) with MHVX_DRIVE_X_INFO, settings separated
// by ';':
//   type=removable|fixed|remote|cdrom|ramdisk   (or the number 2..6)
//   label=<volume label, at most 32 characters>
//   fs=<file-system name, at most 30 characters>
//   remote=<remote name, e.g. \\server\share>
//   media=<removable-media code 1..22, default 11>
//   serial=<volume serial number, decimal or 0x...>
// A drive without settings takes its type and file-system name from statfs:
// local file systems are fixed "NTFS", NFS is remote "NFS", SMB/CIFS remote
// "Samba", ISO 9660 a CD-ROM "CDFS", FAT "FAT". A drive whose settings
// cannot be read answers DRIVE_UNKNOWN and ERROR_INVALID_DATA, never a guess.
//
// Network names ("\\server\share\") are found only under MHVX_UNC_ROOT
// (winshim/path.h); network enumeration answers ERROR_NO_NETWORK.
#pragma once

#include <string>

#include "winshim/types.h"

constexpr UINT DRIVE_UNKNOWN = 0;
constexpr UINT DRIVE_NO_ROOT_DIR = 1;
constexpr UINT DRIVE_REMOVABLE = 2;
constexpr UINT DRIVE_FIXED = 3;
constexpr UINT DRIVE_REMOTE = 4;
constexpr UINT DRIVE_CDROM = 5;
constexpr UINT DRIVE_RAMDISK = 6;

constexpr DWORD FILE_CASE_SENSITIVE_SEARCH = 0x1;
constexpr DWORD FILE_CASE_PRESERVED_NAMES = 0x2;
constexpr DWORD FILE_UNICODE_ON_DISK = 0x4;
constexpr DWORD FILE_PERSISTENT_ACLS = 0x8;

constexpr DWORD ERROR_BAD_NETPATH = 53;
constexpr DWORD ERROR_BAD_DEVICE = 1200;
constexpr DWORD ERROR_NO_NETWORK = 1222;
constexpr DWORD ERROR_NOT_CONNECTED = 2250;

// Windows' media-type numbering (DISK_GEOMETRY::MediaType).
constexpr int RemovableMedia = 11;
constexpr int FixedMedia = 12;
constexpr DWORD IOCTL_DISK_GET_MEDIA_TYPES = 0x00070C00;

struct DISK_GEOMETRY {  // 24 bytes
    LONGLONG Cylinders;
    int MediaType;
    DWORD TracksPerCylinder;
    DWORD SectorsPerTrack;
    DWORD BytesPerSector;
};

// Bit n set: drive 'A' + n is mapped to an existing folder.
DWORD GetLogicalDrives();
// lpRootPathName: "X:\" (or "X:"), "\\server\share\", or null for the
// current drive. DRIVE_NO_ROOT_DIR for anything else or an unmapped drive.
UINT GetDriveTypeW(LPCWSTR lpRootPathName);
// Buffers too small: ERROR_INSUFFICIENT_BUFFER.
BOOL GetVolumeInformationW(LPCWSTR lpRootPathName, LPWSTR lpVolumeNameBuffer, DWORD nVolumeNameSize,
                           LPDWORD lpVolumeSerialNumber, LPDWORD lpMaximumComponentLength,
                           LPDWORD lpFileSystemFlags, LPWSTR lpFileSystemNameBuffer,
                           DWORD nFileSystemNameSize);
// From statvfs: bytes per sector x sectors per cluster is the fragment size;
// counts above 0xFFFFFFFF are cut to it.
BOOL GetDiskFreeSpaceW(LPCWSTR lpRootPathName, LPDWORD lpSectorsPerCluster,
                       LPDWORD lpBytesPerSector, LPDWORD lpNumberOfFreeClusters,
                       LPDWORD lpTotalNumberOfClusters);
// On a handle of CreateFileW("\\.\X:"): IOCTL_DISK_GET_MEDIA_TYPES answers one
// record, the drive's media code for a removable drive (11 unless set),
// FixedMedia for a fixed one; other drives and codes: ERROR_NOT_SUPPORTED.
BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                     LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                     LPVOID lpOverlapped);

// lpLocalName "X:". NO_ERROR (0), ERROR_NOT_CONNECTED for a drive without a
// remote name, ERROR_BAD_DEVICE for an unmapped one, ERROR_MORE_DATA with
// *lpnLength the size needed.
DWORD WNetGetConnectionA(LPCSTR lpLocalName, LPSTR lpRemoteName, LPDWORD lpnLength);

struct NETRESOURCEA {
    DWORD dwScope, dwType, dwDisplayType, dwUsage;
    LPSTR lpLocalName, lpRemoteName, lpComment, lpProvider;
};
DWORD WNetOpenEnumA(DWORD dwScope, DWORD dwType, DWORD dwUsage, NETRESOURCEA* lpNetResource,
                    HANDLE* lphEnum);  // ERROR_NO_NETWORK
DWORD WNetEnumResourceA(HANDLE hEnum, LPDWORD lpcCount, LPVOID lpBuffer, LPDWORD lpBufferSize);
DWORD WNetCloseEnum(HANDLE hEnum);

namespace winshim {

struct DriveInfo {
    char letter = 0;     // 'A'..'Z'; 0 for a network root
    std::string folder;  // the Linux folder
    UINT type = DRIVE_UNKNOWN;
    std::string label;       // volume label
    std::string fileSystem;  // file-system name
    std::string remoteName;  // "" when none
    int mediaType = 0;       // removable drives: the media code
    DWORD serial = 0;
};
// The table entry of a root text (as GetDriveTypeW takes it). False with the
// last error set: ERROR_PATH_NOT_FOUND (not mapped), ERROR_INVALID_NAME (not
// a root), ERROR_INVALID_DATA (settings that cannot be read).
bool driveInfo(const char* rootUtf8, DriveInfo& out);

}  // namespace winshim
