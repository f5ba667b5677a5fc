/*
 * Checks the mapping of Windows path texts to Linux paths and back, and the name comparison that
 * ignores case. The fixture points drives D and E and the UNC root into a temporary folder through
 * environment variables, so expected paths are built from that folder. Forward cases compare the
 * mapped text, error cases look at the result, errno and the untouched output, and reverse cases
 * start from Linux paths. The comparison tests need no fixture and work on UTF-8 texts alone.
 */
#include "winshim/path.h"
#include "tempdir.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

class PathTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("MHVX_DRIVE_D", (mRoot + "/d").c_str(), 1);
        // E lies inside D's folder, so a path below /d/e fits both drives and the reverse test can
        // tell which one wins.
        setenv("MHVX_DRIVE_E", (mRoot + "/d/e").c_str(), 1);
        setenv("MHVX_UNC_ROOT", (mRoot + "/unc").c_str(), 1);
        // Values inherited from the caller's environment would change the results: C is expected
        // to map to "/" and F to be unmapped.
        unsetenv("MHVX_DRIVE_C");
        unsetenv("MHVX_DRIVE_F");
    }
    void TearDown() override {
        unsetenv("MHVX_DRIVE_D");
        unsetenv("MHVX_DRIVE_E");
        unsetenv("MHVX_UNC_ROOT");
    }
    TempDir mTemp;
    // Must stay declared after mTemp, because members are initialised in declaration order and
    // this one reads it.
    std::string mRoot = mTemp.path();
};

TEST_F(PathTest, MapsWindowsTexts) {
    // ".." stops at the drive's or share's root: in "D:\a\..\..\..\etc\passwd" the first one
    // removes "a", the other two are dropped, and /d/etc/passwd remains. A relative text keeps its
    // leading "..", and a Linux path without backslashes comes back unchanged, ".." included.
    struct Case {
        const char* in;
        std::string out;
    } cases[] = {
        {"C:\\Program Files\\UGS\\NX 4.0\\ugii\\", "/Program Files/UGS/NX 4.0/ugii"},
        {"c:/x\\y", "/x/y"},
        {"C:\\", "/"},
        {"C:", "/"},
        {"D:\\NX4\\ugii\\ugraf.exe", mRoot + "/d/NX4/ugii/ugraf.exe"},
        {"d:a\\b", mRoot + "/d/a/b"},
        {"D:\\a\\..\\..\\..\\etc\\passwd", mRoot + "/d/etc/passwd"},
        {"D:\\a\\.\\b\\\\c", mRoot + "/d/a/b/c"},
        {"\\\\server\\share\\dir\\f.txt", mRoot + "/unc/server/share/dir/f.txt"},
        {"\\\\server\\share\\..\\..\\x", mRoot + "/unc/server/share/x"},
        {"\\\\?\\D:\\long", mRoot + "/d/long"},
        {"\\\\?\\UNC\\srv\\sh\\f", mRoot + "/unc/srv/sh/f"},
        {"\\top\\x", "/top/x"},
        {"ugii\\ugs_router.exe", "ugii/ugs_router.exe"},
        {"..\\up\\x", "../up/x"},
        {"/already/linux/../path", "/already/linux/../path"},
        {"/home/u/.config\\mhvx\\f", "/home/u/.config/mhvx/f"},
    };
    for (const auto& c : cases) {
        std::string out;
        ASSERT_TRUE(winshim::mapPath(c.in, out)) << c.in;
        EXPECT_EQ(out, c.out) << c.in;
    }
}

TEST_F(PathTest, DriveCFollowsItsVariable) {
    // The variable ends in a slash here; the mapped path must still have a single one before "x".
    setenv("MHVX_DRIVE_C", (mRoot + "/c/").c_str(), 1);
    EXPECT_EQ(winshim::toLinuxPath("C:\\x"), mRoot + "/c/x");
    unsetenv("MHVX_DRIVE_C");
}

TEST_F(PathTest, BadInputIsAnErrorResult) {
    // The input is a std::string so that a NUL inside it survives; the length 6 covers C, colon,
    // backslash, a, NUL and b.
    struct Case {
        std::string in;
        int err;
    } cases[] = {
        {std::string("C:\\a\0b", 6), EINVAL},
        {"", ENOENT},
        {"F:\\unmapped", ENOENT},
        {"\\\\server", EINVAL},
        {"\\\\..\\share\\x", EINVAL},
        {"\\\\server\\..\\x", EINVAL},
        {"\\\\.\\PhysicalDrive0", EINVAL},
        {"C:\\" + std::string(5000, 'a'), ENAMETOOLONG},
        {"C:\\" + std::string(300, 'a') + "\\b", ENAMETOOLONG},
        {std::string(20000, '\\'), ENAMETOOLONG},
    };
    for (const auto& c : cases) {
        // The preset text shows that a failed mapping leaves the output alone, and errno is
        // cleared so that an earlier case's value cannot pass for this one's.
        std::string out = "unchanged";
        errno = 0;
        EXPECT_FALSE(winshim::mapPath(c.in, out)) << c.in.substr(0, 40);
        EXPECT_EQ(errno, c.err) << c.in.substr(0, 40);
        EXPECT_EQ(out, "unchanged");
    }
}

TEST_F(PathTest, CaseInsensitiveFallbackTakesAnExistingName) {
    fs::create_directories(mRoot + "/d/NX4/UGII");
    std::ofstream(mRoot + "/d/NX4/UGII/Ugraf.EXE") << "x";
    EXPECT_EQ(winshim::toLinuxPath("D:\\nx4\\ugii\\ugraf.exe"), mRoot + "/d/NX4/UGII/Ugraf.EXE");
    // A missing name keeps the rest as written, with the folders' real case.
    EXPECT_EQ(winshim::toLinuxPath("D:\\nx4\\ugii\\New\\File"), mRoot + "/d/NX4/UGII/New/File");
    // Exact names win over case-insensitive ones.
    std::ofstream(mRoot + "/d/NX4/UGII/ugraf.exe") << "y";
    EXPECT_EQ(winshim::toLinuxPath("D:\\NX4\\UGII\\ugraf.exe"), mRoot + "/d/NX4/UGII/ugraf.exe");
    // "UGRAF.exe" matches neither file exactly but both without case; the expected one comes first
    // in byte order.
    EXPECT_EQ(winshim::toLinuxPath("D:\\NX4\\UGII\\UGRAF.exe"), mRoot + "/d/NX4/UGII/Ugraf.EXE");
}

TEST_F(PathTest, ReverseMappingTakesTheLongestDrive) {
    EXPECT_EQ(winshim::toWindowsPath(mRoot + "/d/e/x/y"), "E:\\x\\y");
    EXPECT_EQ(winshim::toWindowsPath(mRoot + "/d/x"), "D:\\x");
    EXPECT_EQ(winshim::toWindowsPath(mRoot + "/d"), "D:\\");
    // "/dx" begins with the text of drive D's folder but is not below it, so it must fall through
    // to drive C with its whole path.
    std::string expect = "C:" + mRoot + "/dx";
    for (char& c : expect)
        if (c == '/')
            c = '\\';
    EXPECT_EQ(winshim::toWindowsPath(mRoot + "/dx"), expect);
    EXPECT_EQ(winshim::toWindowsPath("/usr/bin/env"), "C:\\usr\\bin\\env");
    // Round trip through the forward mapping.
    EXPECT_EQ(winshim::toLinuxPath(winshim::toWindowsPath(mRoot + "/d/e/q")), mRoot + "/d/e/q");
}

TEST(PathCase, EqualsIgnoreCase) {
    EXPECT_TRUE(winshim::equalsIgnoreCase("C:\\Program Files", "c:\\PROGRAM FILES"));
    EXPECT_TRUE(winshim::equalsIgnoreCase("Straße\xC3\x84", "STRAßE\xC3\xA4"));
    EXPECT_FALSE(winshim::equalsIgnoreCase("abc", "abd"));
    EXPECT_FALSE(winshim::equalsIgnoreCase("abc", "abcd"));
}

// One code point against one code point, by the Windows name comparison: a letter
// that only full folding expands never equals its expansion.
TEST(PathCase, SimpleFoldingOnly) {
    // The first text is split in two literals because a hex escape takes each hex digit that
    // follows, and the "e" would become part of it.
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"Stra\xC3\x9F"
         "e",
         "STRASSE", false},                              // ß / SS
        {"\xC3\x9F", "ss", false},                       // ß / ss
        {"\xEF\xAC\x81", "fi", false},                   // ﬁ ligature / fi
        {"\xC3\x9F", "\xE1\xBA\x9E", true},              // ß / capital ẞ
        {"\xCE\xA3\xCE\xB1", "\xCF\x83\xCE\x91", true},  // Σα / σΑ
        {"\xD0\x96", "\xD0\xB6", true},                  // Ж / ж
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", true},  // Deseret capital / small
        {"\xC3\xA9", "\xC3\x89x", false},                // é / Éx
    };
    // Both orders are tried, since the answer must not depend on which text comes first.
    for (const auto& c : cases) {
        EXPECT_EQ(winshim::equalsIgnoreCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(winshim::equalsIgnoreCase(c.b, c.a), c.equal) << c.b << " / " << c.a;
    }
}

}  // namespace
