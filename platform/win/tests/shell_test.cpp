/*
 * Runs the shell, module, profile-string, path-search and file-copy calls against a temporary
 * folder and checks return values, last errors and what is left on disk. The fixture maps drive D:
 * to that folder through an environment variable, so a test prepares a file by its host path, such
 * as mDir + "/a", and hands the call "D:\\a". Environment variables and the missing-module flags
 * outlive a test, so whatever a test changes has to be put back, by TearDown or by the test
 * itself. Failures of the host system are produced by replacing one system call for the length of
 * a scope.
 */
#include "winshim/shell.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tempdir.h"
#include "winshim/syscall.h"

namespace fs = std::filesystem;

namespace {

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("MHVX_DRIVE_D", mDir.c_str(), 1);
        unsetenv("MHVX_DRIVE_C");
        // The value is copied because a later setenv may invalidate the pointer from getenv. The
        // flag is kept apart from the text so that an unset variable is not confused with an empty
        // one.
        const char* a = getenv("APPDATA");
        mSavedAppData = a ? a : "";
        mHadAppData = a != nullptr;
    }
    void TearDown() override {
        unsetenv("MHVX_DRIVE_D");
        if (mHadAppData) {
            setenv("APPDATA", mSavedAppData.c_str(), 1);
        } else {
            unsetenv("APPDATA");
        }
    }
    // Members are initialised in the order of declaration, and mDir reads mTemp, so mTemp has to
    // stay first.
    TempDir mTemp;
    std::string mDir = mTemp.path();
    std::string mSavedAppData;
    bool mHadAppData = false;
};

TEST_F(ShellTest, AppDataThroughTheModuleTable) {
    // The folder does not exist yet, so the plain query below has to fail and only the one with
    // the create flag can succeed.
    setenv("APPDATA", (mDir + "/User Data").c_str(), 1);
    HMODULE shfolder = LoadLibraryA("shfolder.dll");
    ASSERT_NE(shfolder, nullptr);
    auto getFolder =
        reinterpret_cast<PFNSHGETFOLDERPATHA>(GetProcAddress(shfolder, "SHGetFolderPathA"));
    ASSERT_NE(getFolder, nullptr);
    char path[MAX_PATH];
    EXPECT_EQ(getFolder(nullptr, CSIDL_APPDATA, nullptr, 0, path),
              hresultFromWin32(ERROR_FILE_NOT_FOUND));
    // The create flag is ORed into the folder id. The host path mDir + "/User Data" comes back as
    // "D:\\User Data": the mapped folder becomes the drive and slashes become backslashes.
    ASSERT_EQ(getFolder(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, path), S_OK);
    EXPECT_EQ(std::string(path), "D:\\User Data");  // the longest drive folder
    EXPECT_TRUE(fs::is_directory(mDir + "/User Data"));
    EXPECT_EQ(getFolder(nullptr, 0x05, nullptr, 0, path), E_INVALIDARG);
    EXPECT_EQ(GetProcAddress(shfolder, "NoSuchProc"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_TRUE(FreeLibrary(shfolder));

    // The first module missing: the caller falls back to shell32.
    winshim::setModuleMissing("SHFOLDER.DLL", true);
    // The flag was set as "SHFOLDER.DLL" and the load asks for "shfolder.dll", so module names
    // have to match without regard to case.
    EXPECT_EQ(LoadLibraryA("shfolder.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    // A full path in upper case and without an extension has to reach the same module as
    // "shell32.dll".
    HMODULE shell32 = LoadLibraryA("C:\\Windows\\System32\\SHELL32");
    ASSERT_NE(shell32, nullptr);
    auto special = reinterpret_cast<PFNSHGETSPECIALFOLDERPATHA>(
        GetProcAddress(shell32, "SHGetSpecialFolderPathA"));
    ASSERT_NE(special, nullptr);
    ASSERT_TRUE(special(nullptr, path, CSIDL_APPDATA, TRUE));
    EXPECT_EQ(std::string(path), "D:\\User Data");  // the longest drive folder
    winshim::setModuleMissing("shell32.dll", true);
    EXPECT_EQ(LoadLibraryA("shell32.dll"), nullptr);
    // TearDown does not clear these flags, so the test does; the load that follows also shows that
    // clearing takes effect.
    winshim::setModuleMissing("shell32.dll", false);
    winshim::setModuleMissing("shfolder.dll", false);
    EXPECT_NE(LoadLibraryA("shfolder"), nullptr);
    EXPECT_EQ(LoadLibraryA("nosuch.dll"), nullptr);
}

TEST_F(ShellTest, AppDataFallsBackAndFailsCleanly) {
    unsetenv("APPDATA");
    // The fixture saves only APPDATA, so this test keeps and restores XDG_CONFIG_HOME itself.
    const char* xdg = getenv("XDG_CONFIG_HOME");
    std::string savedXdg = xdg ? xdg : "";
    setenv("XDG_CONFIG_HOME", (mDir + "/xdg").c_str(), 1);
    char path[MAX_PATH];
    ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, path), S_OK);
    EXPECT_EQ(std::string(path), "D:\\xdg");
    if (xdg) {
        setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
    } else {
        unsetenv("XDG_CONFIG_HOME");
    }
    // Too long for MAX_PATH: an error result, nothing written past the buffer.
    setenv("APPDATA", (mDir + "/" + std::string(300, 'x')).c_str(), 1);
    // The marker shows that the failing call wrote the empty string itself. The path has over 300
    // characters against a MAX_PATH of 260.
    path[0] = 'z';
    EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, 0, path),
              hresultFromWin32(ERROR_FILENAME_EXCED_RANGE));
    EXPECT_EQ(path[0], '\0');
    // A folder that cannot be made.
    setenv("APPDATA", (mDir + "/new").c_str(), 1);
    // The plus sign turns the lambda into a plain function pointer. The ENOSPC it leaves in errno
    // has to come out as ERROR_DISK_FULL.
    auto full = +[](const char*, mode_t) -> int {
        errno = ENOSPC;
        return -1;
    };
    winshim::sys::ScopedOverride o("mkdir", full);
    EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, path),
              hresultFromWin32(ERROR_DISK_FULL));
    // The same failure reaches the caller in two ways: SHGetFolderPathA returns it as an HRESULT,
    // while this call returns FALSE and leaves it in the last error.
    EXPECT_FALSE(SHGetSpecialFolderPathA(nullptr, path, CSIDL_APPDATA, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
}

TEST(UiNoOps, CountCalls) {
    // The counters are shared by the whole process, so calls from earlier tests would otherwise be
    // counted too.
    winshim::resetUiCallCounts();
    EXPECT_TRUE(AllowSetForegroundWindow(ASFW_ANY));
    EXPECT_TRUE(AllowSetForegroundWindow(ASFW_ANY));
    MSG msg{};
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_FALSE(TranslateMessage(&msg));
    EXPECT_EQ(DispatchMessageW(&msg), 0);
    // The buffer starts non-empty so that the check of w[0] proves the call wrote a terminator
    // although it returned 0.
    char16_t w[4] = u"abc";
    EXPECT_EQ(GetWindowTextW(nullptr, w, 4), 0);
    EXPECT_EQ(w[0], u'\0');
    EXPECT_EQ(winshim::uiCallCount("AllowSetForegroundWindow"), 2);
    EXPECT_EQ(winshim::uiCallCount("PeekMessageW"), 1);
    EXPECT_EQ(winshim::uiCallCount("DispatchMessageW"), 1);
    EXPECT_EQ(winshim::uiCallCount("GetWindowTextW"), 1);
    // The A and W forms are counted under separate names, so the W call above must not show up
    // here.
    EXPECT_EQ(winshim::uiCallCount("GetWindowTextA"), 0);
}

TEST_F(ShellTest, ProfileStrings) {
    // The file covers a comment line, blanks around key and value, and a quoted value that loses
    // its quotes but keeps the blanks inside them.
    std::ofstream(mDir + "/App.ini")
        << "; comment\n[General]\n  Name = \"  quoted  \"  \nPath=C:\\x\n"
           "[Other]\nname=other\nempty=\n";
    struct Case {
        const char* section;
        const char* key;
        const char* def;
        std::string out;
    } cases[] = {
        {"general", "NAME", "d", "  quoted  "},
        {"General", "path", "d", "C:\\x"},
        {"OTHER", "Name", "d", "other"},
        {"Other", "empty", "d", ""},
        {"Other", "missing", "dflt  ", "dflt"},
        {"Other", "missing", "  dflt \t ", "  dflt"},  // the default loses trailing blanks only
        {"Other", "missing", " \t", ""},
        {"Nope", "name", "d", "d"},
    };
    char buf[64];
    for (const auto& c : cases) {
        // The file was written as App.ini and is opened as APP.INI on a lower-case drive, so the
        // path lookup has to ignore case as well as the section and key lookups.
        DWORD n = GetPrivateProfileStringA(c.section, c.key, c.def, buf, sizeof buf, "d:\\APP.INI");
        EXPECT_EQ(std::string(buf, n), c.out) << c.section << "/" << c.key;
    }
    // A null section lists the section names, each with its terminator, and one more terminator
    // closes the list. The count leaves out that last one: "General" and "Other" give 8 + 6 = 14,
    // so n + 1 compares all 15 bytes.
    DWORD n = GetPrivateProfileStringA(nullptr, nullptr, "", buf, sizeof buf, "D:\\App.ini");
    EXPECT_EQ(std::string(buf, n + 1), std::string("General\0Other\0\0", 15));
    n = GetPrivateProfileStringA("Other", nullptr, "", buf, sizeof buf, "D:\\App.ini");
    EXPECT_EQ(std::string(buf, n + 1), std::string("name\0empty\0\0", 12));
    // A size of 3 leaves room for two characters and the terminator, so "C:\\x" is cut to "C:" and
    // the count is 2.
    n = GetPrivateProfileStringA("General", "Path", "", buf, 3, "D:\\App.ini");
    EXPECT_EQ(n, 2u);
    EXPECT_STREQ(buf, "C:");
    n = GetPrivateProfileStringA("General", "Path", "fallback", buf, sizeof buf, "D:\\missing.ini");
    EXPECT_EQ(std::string(buf, n), "fallback");
    n = GetPrivateProfileStringA("General", "Path", "  fallback  ", buf, sizeof buf,
                                 "D:\\missing.ini");
    EXPECT_EQ(std::string(buf, n), "  fallback");
}

TEST_F(ShellTest, SearchPathFindsFiles) {
    fs::create_directories(mDir + "/a");
    fs::create_directories(mDir + "/b");
    // The file exists only in the second folder, so the search has to go past the first and add
    // the ".exe" that the name lacks.
    std::ofstream(mDir + "/b/tool.exe") << "x";
    char buf[512];
    LPSTR part = nullptr;
    DWORD n = SearchPathA("D:\\a;D:\\b", "tool", ".exe", sizeof buf, buf, &part);
    ASSERT_EQ(n, std::strlen("D:\\b\\tool.exe"));
    EXPECT_STREQ(buf, "D:\\b\\tool.exe");
    EXPECT_STREQ(part, "tool.exe");
    // With a buffer that is too small the result is the size needed including the terminator, 13 +
    // 1 = 14, whereas success returns the length without it.
    EXPECT_EQ(SearchPathA("D:\\a;D:\\b", "tool.exe", nullptr, 4, buf, nullptr), n + 1);
    EXPECT_EQ(SearchPathA("D:\\a", "tool.exe", nullptr, sizeof buf, buf, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    n = SearchPathA(nullptr, "sh", nullptr, sizeof buf, buf, &part);
    ASSERT_GT(n, 0u);
    EXPECT_STREQ(part, "sh");
}

TEST_F(ShellTest, CopyFileCopiesAndFailsCleanly) {
    std::ofstream(mDir + "/src.txt") << "payload";
    // The owner's execute bit is set so that the check on the copy can show that permissions
    // travel with the contents.
    fs::permissions(mDir + "/src.txt",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec);
    // TRUE means fail if the target exists. The first copy finds no dst.txt and succeeds; the same
    // call further down finds it and is refused.
    ASSERT_TRUE(CopyFileA("D:\\SRC.TXT", "D:\\dst.txt", TRUE));
    std::ifstream in(mDir + "/dst.txt");
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), "payload");
    EXPECT_EQ(fs::status(mDir + "/dst.txt").permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec);
    EXPECT_FALSE(CopyFileA("D:\\src.txt", "D:\\dst.txt", TRUE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_FALSE(CopyFileA("D:\\none.txt", "D:\\x.txt", FALSE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    {
        auto full = +[](int, const void*, size_t) -> ssize_t {
            errno = ENOSPC;
            return -1;
        };
        winshim::sys::ScopedOverride o("write", full);
        EXPECT_FALSE(CopyFileA("D:\\src.txt", "D:\\partial.txt", FALSE));
        EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    }
    // The failed copy had no earlier target, so no half-written file may remain under the new
    // name.
    EXPECT_FALSE(fs::exists(mDir + "/partial.txt"));
    // A failed overwrite keeps the old target whole, and leaves nothing beside it.
    std::ofstream(mDir + "/old.txt") << "old contents";
    {
        auto full = +[](int, const void*, size_t) -> ssize_t {
            errno = ENOSPC;
            return -1;
        };
        winshim::sys::ScopedOverride o("write", full);
        EXPECT_FALSE(CopyFileA("D:\\src.txt", "D:\\old.txt", FALSE));
    }
    std::ifstream old(mDir + "/old.txt");
    std::stringstream oldText;
    oldText << old.rdbuf();
    EXPECT_EQ(oldText.str(), "old contents");
    // rfind at position 0 is a prefix test, so a leftover such as "old.txt.tmp" would raise the
    // count to 2.
    size_t files = 0;
    for (auto& e : fs::directory_iterator(mDir))
        files += e.path().filename().string().rfind("old.txt", 0) == 0;
    EXPECT_EQ(files, 1u);
    // The name differs from old.txt only in case, so the copy has to replace that file rather than
    // create a second one beside it.
    ASSERT_TRUE(CopyFileA("D:\\src.txt", "D:\\OLD.TXT", FALSE));
    std::ifstream replaced(mDir + "/old.txt");
    std::stringstream newText;
    newText << replaced.rdbuf();
    EXPECT_EQ(newText.str(), "payload");
    // A FIFO as source is refused at once rather than waited on.
    ASSERT_EQ(mkfifo((mDir + "/fifo").c_str(), 0600), 0);
    EXPECT_FALSE(CopyFileA("D:\\fifo", "D:\\f.txt", FALSE));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

}  // namespace
