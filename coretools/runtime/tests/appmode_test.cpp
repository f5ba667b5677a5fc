// Application mode, registry helpers and the folder test.

#include "coretools/appmode.h"

#include "ct_testutil.h"

#include "btk/env.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Each test gets a registry of its own.
class RegistryHelpers : public testing::Test {
protected:
    // The directory is passed through the environment variable, which must be set before the test
    // body calls a helper. gtest builds a new fixture object for each test, so mRoot is new too
    // and the variable has to be set again.
    void SetUp() override { btkPutEnv("MHVX_REGISTRY_DIR", mRoot.path().c_str()); }
    cttest::TempDir mRoot;
};

// The mode is process-wide state and the first check expects 0, so no test run earlier in the same
// process may set it. The module flag is kept apart from the mode: setting 9 leaves the mode at 3.
TEST(AppMode, SetAndGet) {
    EXPECT_EQ(get_app_mode(), 0);
    set_app_mode(3);
    EXPECT_EQ(get_app_mode(), 3);
    set_module_flag(9);
    EXPECT_EQ(get_app_mode(), 3);
}

TEST_F(RegistryHelpers, DwordRoundTrip) {
    DWORD out = 77;
    // A read of a missing value returns 0 and leaves the output as it was, here 77.
    EXPECT_EQ(reg_get_dword(HKEY_CURRENT_USER, "Software\\Zerith", "kadrixFileVers", &out), 0);
    EXPECT_EQ(out, 77u);
    EXPECT_EQ(reg_set_dword(HKEY_CURRENT_USER, "Software\\Zerith", "kadrixFileVers", 31), 1);
    EXPECT_EQ(reg_get_dword(HKEY_CURRENT_USER, "Software\\Zerith", "kadrixFileVers", &out), 1);
    EXPECT_EQ(out, 31u);
    // A null output pointer turns the read into a question of whether the value exists.
    EXPECT_EQ(reg_get_dword(HKEY_CURRENT_USER, "Software\\Zerith", "kadrixFileVers", nullptr), 1);
}

TEST_F(RegistryHelpers, StringValues) {
    char out[16] = "junk";
    // Unlike the DWORD read, a failed string read changes the output: "junk" becomes the empty
    // string.
    EXPECT_EQ(reg_get_sz(HKEY_CURRENT_USER, "Software\\Zerith", "kadrixmsg", sizeof out, out), 0);
    EXPECT_STREQ(out, "");
    // The count 5 is the length of "kx %1" without its terminator; the read still gives back a
    // terminated string.
    EXPECT_EQ(reg_set_sz(HKEY_CURRENT_USER, "Software\\Zerith", "kadrixmsg", 5, "kx %1"), 1);
    EXPECT_EQ(reg_get_sz(HKEY_CURRENT_USER, "Software\\Zerith", "kadrixmsg", sizeof out, out), 1);
    EXPECT_STREQ(out, "kx %1");
    // A REG_DWORD is not a string; an empty string does not count.
    reg_set_dword(HKEY_CURRENT_USER, "Software\\Zerith", "number", 5);
    std::strcpy(out, "junk");
    EXPECT_EQ(reg_get_sz(HKEY_CURRENT_USER, "Software\\Zerith", "number", sizeof out, out), 0);
    EXPECT_STREQ(out, "");
    reg_set_sz(HKEY_CURRENT_USER, "Software\\Zerith", "empty", 0, "");
    EXPECT_EQ(reg_get_sz(HKEY_CURRENT_USER, "Software\\Zerith", "empty", sizeof out, out), 0);
    // A value longer than the buffer is refused, never written past it.
    const std::string longText(40, 'L');
    reg_set_sz(HKEY_CURRENT_USER, "Software\\Zerith", "long", 40, longText.c_str());
    char small[16];
    // The fill leaves no zero byte in the buffer, so the check for "" below holds only if the
    // refused read writes a terminator itself.
    std::memset(small, 'S', sizeof small);
    EXPECT_EQ(reg_get_sz(HKEY_CURRENT_USER, "Software\\Zerith", "long", sizeof small, small), 0);
    EXPECT_STREQ(small, "");
}

TEST(PathIsDirectory, TrailingDelimiterAndRoots) {
    cttest::TempDir dir;
    cttest::writeFile(dir.file("f.txt"), "x");
    // The field after is what the buffer must hold once the call returns, because
    // path_is_directory edits its argument in place.
    struct Row {
        std::string path;
        int answer;
        std::string after;
    };
    // A trailing slash or backslash is cut even when the path does not exist, but the roots "c:\"
    // and "/" keep theirs, since without it they would no longer name a root.
    const Row rows[] = {
        {dir.path() + "/", 1, dir.path()},
        {dir.path(), 1, dir.path()},
        {dir.file("f.txt"), 0, dir.file("f.txt")},
        {dir.file("missing") + "\\", 0, dir.file("missing")},
        {"c:\\", 1, "c:\\"},
        {"/", 1, "/"},
    };
    for (const Row& row : rows) {
        // The call needs writable memory, so each path is copied; path and terminator must fit in
        // 300 bytes.
        char buffer[300];
        std::strcpy(buffer, row.path.c_str());
        EXPECT_EQ(path_is_directory(buffer), row.answer) << row.path;
        EXPECT_EQ(std::string(buffer), row.after);
    }
    EXPECT_EQ(path_is_directory(nullptr), 0);
}

}  // namespace
