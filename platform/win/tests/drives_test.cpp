/*
 * Tests the drive letters that the library builds from environment variables, along with volume
 * data, free space and network paths. Each test maps letters to folders in its own temporary
 * directory, then asks the Windows calls about them. MHVX_DRIVE_x names the folder and
 * MHVX_DRIVE_x_INFO describes the drive as key=value pairs separated by semicolons. The
 * environment belongs to the whole process, so the fixture clears these variables before and after
 * each test. Free space is compared with df, and a replaced statvfs shows how a system error is
 * passed on.
 */
#include "winshim/drives.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "oracle.h"
#include "tempdir.h"
#include "winshim/codepage.h"
#include "winshim/fileapi.h"
#include "winshim/syscall.h"

namespace fs = std::filesystem;

namespace {

class DrivesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Settings inherited from the developer's shell would otherwise change the results. V is
        // cleared too, because the tests use it as the letter that has no drive.
        for (char l : {'M', 'N', 'R', 'S', 'T', 'U', 'V'}) {
            std::string v = std::string("MHVX_DRIVE_") + l;
            unsetenv(v.c_str());
            unsetenv((v + "_INFO").c_str());
        }
        unsetenv("MHVX_DRIVE_C_INFO");
    }
    void TearDown() override {
        for (char l : {'M', 'N', 'R', 'S', 'T', 'U', 'V'}) {
            std::string v = std::string("MHVX_DRIVE_") + l;
            unsetenv(v.c_str());
            unsetenv((v + "_INFO").c_str());
        }
        unsetenv("MHVX_UNC_ROOT");
    }
    // Creates the folder first, since a mapping to a missing folder doesn't count as a drive. An
    // empty info leaves the _INFO variable alone, so a description set earlier for that letter
    // would stay in force.
    void mapDrive(char letter, const std::string& info) {
        std::string folder = mRoot + "/" + letter;
        fs::create_directories(folder);
        std::string v = std::string("MHVX_DRIVE_") + letter;
        setenv(v.c_str(), folder.c_str(), 1);
        if (!info.empty())
            setenv((v + "_INFO").c_str(), info.c_str(), 1);
    }
    // Must stay above mRoot: members are initialised in the order of declaration, and mRoot asks
    // mTemp for its path.
    TempDir mTemp;
    std::string mRoot = mTemp.path();
};

TEST_F(DrivesTest, DriveTableFromTheEnvironment) {
    struct Case {
        char letter;
        const char* info;
        UINT type;
        const char* label;
        const char* fileSystem;
        const char* remote;  // WNetGetConnectionA; null: ERROR_NOT_CONNECTED
        int media;           // DeviceIoControl media code; 0: not supported
    } cases[] = {
        {'M', "", DRIVE_FIXED, "", "NTFS", nullptr, FixedMedia},  // a local folder: statfs
        {'N', "type=remote;label=Projects;remote=\\\\srv\\proj", DRIVE_REMOTE, "Projects", "NTFS",
         "\\\\srv\\proj", 0},
        {'R', "type=removable", DRIVE_REMOVABLE, "", "NTFS", nullptr, RemovableMedia},
        {'S', "type=2;media=6;fs=FAT;label=STICK", DRIVE_REMOVABLE, "STICK", "FAT", nullptr, 6},
        {'T', "type=remote;fs=Samba;serial=0x1234ABCD", DRIVE_REMOTE, "", "Samba", nullptr, 0},
        {'U', "type=cdrom;fs=CDFS", DRIVE_CDROM, "", "CDFS", nullptr, 0},
    };
    for (const auto& c : cases)
        mapDrive(c.letter, c.info);
    // Bit 0 stands for A, so M is bit 12, or 0x1000.
    DWORD mask = GetLogicalDrives();
    EXPECT_TRUE(mask & (1u << ('C' - 'A')));
    EXPECT_FALSE(mask & (1u << ('V' - 'A')));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.letter);
        EXPECT_TRUE(mask & (1u << (c.letter - 'A')));
        std::u16string root = winshim::toUtf16(std::string(1, c.letter) + ":\\");
        EXPECT_EQ(GetDriveTypeW(root.c_str()), c.type);
        // The first two characters leave "M:"; the type has to be the same with and without the
        // backslash.
        EXPECT_EQ(GetDriveTypeW(root.substr(0, 2).c_str()), c.type);
        char16_t label[261], fsName[32];
        DWORD serial = 0, maxComponent = 0, flags = 0;
        ASSERT_TRUE(GetVolumeInformationW(root.c_str(), label, 261, &serial, &maxComponent, &flags,
                                          fsName, 32));
        EXPECT_EQ(winshim::toUtf8(label), c.label);
        EXPECT_EQ(winshim::toUtf8(fsName), c.fileSystem);
        EXPECT_EQ(maxComponent, 255u);
        // Only T sets a serial number, so only there is the value known in advance.
        if (c.letter == 'T') {
            EXPECT_EQ(serial, 0x1234ABCDu);
        }
        char remote[260];
        DWORD len = sizeof remote;
        std::string local = std::string(1, c.letter) + ":";
        DWORD r = WNetGetConnectionA(local.c_str(), remote, &len);
        if (c.remote) {
            EXPECT_EQ(r, ERROR_SUCCESS);
            EXPECT_STREQ(remote, c.remote);
        } else {
            EXPECT_EQ(r, ERROR_NOT_CONNECTED);
        }
        // Builds the device form of the path, such as \\.\M:, which opens the drive itself and not
        // a folder on it.
        std::u16string device = u"\\\\.\\" + root.substr(0, 2);
        HANDLE h = CreateFileW(device.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DISK_GEOMETRY g[13];
        DWORD got = 0;
        BOOL ok =
            DeviceIoControl(h, IOCTL_DISK_GET_MEDIA_TYPES, nullptr, 0, g, sizeof g, &got, nullptr);
        EXPECT_EQ(ok != 0, c.media != 0);
        if (ok) {
            // 24 bytes is one DISK_GEOMETRY, so a single entry is returned although the array has
            // room for 13.
            EXPECT_EQ(got, 24u);
            EXPECT_EQ(g[0].MediaType, c.media);
        }
        CloseHandle(h);
    }
    char remote[4];
    DWORD len = sizeof remote;
    // The remote name has 10 characters and the buffer 4, so the call fails and puts the size
    // needed, 11 with the NUL, into len.
    EXPECT_EQ(WNetGetConnectionA("N:", remote, &len), ERROR_MORE_DATA);
    EXPECT_EQ(len, std::strlen("\\\\srv\\proj") + 1);
    // A letter with no drive gets a different error from a local drive, which answers
    // ERROR_NOT_CONNECTED above.
    EXPECT_EQ(WNetGetConnectionA("V:", remote, &len), ERROR_BAD_DEVICE);
    EXPECT_EQ(GetDriveTypeW(u"V:\\"), DRIVE_NO_ROOT_DIR);
    EXPECT_EQ(GetDriveTypeW(u"M:\\sub\\"), DRIVE_NO_ROOT_DIR);  // not a root
    EXPECT_EQ(CreateFileW(u"\\\\.\\VWIN32", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
}

TEST_F(DrivesTest, FaultySettingsGiveErrorsNotGuesses) {
    // One bad entry spoils the whole description: an unknown word or key, a number out of range,
    // an empty value, or a serial number of more than 32 bits. The drive then reads as unknown,
    // although its folder exists.
    const char* faulty[] = {
        "type=floppy",
        "type=9",
        "media=23",
        "media=x",
        "fs=",
        "noequals",
        "colour=red",
        "serial=0x1FFFFFFFF",
        "fs=ABCDEFGHIJKLMNOPQRSTUVWXYZ01234",  // 31: no room for the NUL in 31 units
    };
    // A label of 40 characters is refused as well.
    std::string longLabel = "label=" + std::string(40, 'L');
    for (const char* info : faulty) {
        mapDrive('M', info);
        SCOPED_TRACE(info);
        EXPECT_EQ(GetDriveTypeW(u"M:\\"), DRIVE_UNKNOWN);
        char16_t label[261], fsName[32];
        EXPECT_FALSE(
            GetVolumeInformationW(u"M:\\", label, 261, nullptr, nullptr, nullptr, fsName, 32));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
    }
    mapDrive('M', longLabel);
    EXPECT_EQ(GetDriveTypeW(u"M:\\"), DRIVE_UNKNOWN);
    // A folder that is not absolute, or does not exist, is no drive.
    setenv("MHVX_DRIVE_N", "relative", 1);
    // The path is absolute but nothing was created there, unlike the folders that mapDrive makes.
    setenv("MHVX_DRIVE_R", (mRoot + "/absent").c_str(), 1);
    EXPECT_FALSE(GetLogicalDrives() & (1u << ('N' - 'A')));
    EXPECT_FALSE(GetLogicalDrives() & (1u << ('R' - 'A')));
    EXPECT_EQ(GetDriveTypeW(u"N:\\"), DRIVE_NO_ROOT_DIR);
    EXPECT_EQ(GetDriveTypeW(u"R:"), DRIVE_NO_ROOT_DIR);
    // Small buffers are refused, never overrun.
    mapDrive('S', "label=ABCDEFGH");
    // The label has 8 letters and needs 9 units with its NUL; only 4 are offered.
    char16_t small[4];
    EXPECT_FALSE(GetVolumeInformationW(u"S:\\", small, 4, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST_F(DrivesTest, FreeSpaceAgreesWithDf) {
    mapDrive('M', "");
    DWORD sectors = 0, bytes = 0, freeClusters = 0, total = 0;
    ASSERT_TRUE(GetDiskFreeSpaceW(u"M:\\", &sectors, &bytes, &freeClusters, &total));
    // One factor is widened before multiplying, so the product isn't cut to 32 bits.
    unsigned long long cluster = static_cast<unsigned long long>(sectors) * bytes;
    ASSERT_GT(cluster, 0u);
    // With -B1 df prints plain bytes: one header line, which is skipped, then size and available
    // space.
    std::istringstream df(oracle::run({"df", "-B1", "--output=size,avail", mRoot + "/M"}));
    std::string header;
    std::getline(df, header);
    unsigned long long size = 0, avail = 0;
    df >> size >> avail;
    ASSERT_GT(size, 0u);
    // The cluster counts are 32-bit values. On a volume with too many clusters the exact count
    // can't be returned, so the comparison is made only where it fits.
    if (size / cluster < 0xFFFFFFFFull) {
        EXPECT_EQ(total * cluster, size);
    }
    // Free space moves while other programs write; a margin of 1 GiB.
    if (avail / cluster < 0xFFFFFFFFull) {
        long long diff =
            static_cast<long long>(freeClusters * cluster) - static_cast<long long>(avail);
        EXPECT_LT(std::llabs(diff), 1LL << 30);
    }
    EXPECT_FALSE(GetDiskFreeSpaceW(u"V:\\", &sectors, &bytes, &freeClusters, &total));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

// Fails the way the real call does, with -1 and the reason in errno, so the code under test takes
// its normal error path.
int failStatvfs(const char*, struct statvfs*) {
    errno = EIO;
    return -1;
}

TEST_F(DrivesTest, NetworkRootsAndInjectedFailures) {
    setenv("MHVX_UNC_ROOT", (mRoot + "/unc").c_str(), 1);
    fs::create_directories(mRoot + "/unc/srv/share");
    // The server and share become folders below MHVX_UNC_ROOT. \\srv\share exists there and is a
    // remote drive, \\srv\other doesn't exist, and \\srv alone names no share even though its
    // folder is present.
    EXPECT_EQ(GetDriveTypeW(u"\\\\srv\\share\\"), DRIVE_REMOTE);
    EXPECT_EQ(GetDriveTypeW(u"\\\\srv\\other\\"), DRIVE_NO_ROOT_DIR);
    EXPECT_EQ(GetDriveTypeW(u"\\\\srv\\"), DRIVE_NO_ROOT_DIR);
    HANDLE e = nullptr;
    EXPECT_EQ(WNetOpenEnumA(2, 1, 0, nullptr, &e), ERROR_NO_NETWORK);
    // The handle has to stay null when the call fails.
    EXPECT_EQ(e, nullptr);

    mapDrive('M', "");
    // M is mapped to a real folder beforehand, so the failure below comes from the replaced
    // statvfs and not from a missing drive. Its EIO must arrive as ERROR_WRITE_FAULT.
    winshim::sys::ScopedOverride o("statvfs", &failStatvfs);
    DWORD a, b, c, d;
    EXPECT_FALSE(GetDiskFreeSpaceW(u"M:\\", &a, &b, &c, &d));
    EXPECT_EQ(GetLastError(), ERROR_WRITE_FAULT);
}

}  // namespace
