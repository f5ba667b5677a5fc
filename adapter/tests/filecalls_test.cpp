// The adapter's file calls go through the call table: each is failed by
// name and the failure reported, nothing half done left behind.
#include <adapter/debuglog.h>
#include <adapter/helpers.h>
#include <gtest/gtest.h>
#include <winshim/syscall.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "appfilelocations.h"
#include "tempdir.h"

namespace {

namespace fs = std::filesystem;
namespace ws = winshim::sys;

// Serves for both mkdir and chmod, which take the same arguments. Like the real calls it sets
// errno and returns -1, so the code under test sees an ordinary refusal.
int failMode(const char*, mode_t) {
    errno = EACCES;
    return -1;
}
int failRename(const char*, const char*) {
    errno = EACCES;
    return -1;
}
int failOpen(const char*, int, mode_t) {
    errno = EACCES;
    return -1;
}
ssize_t failRead(int, void*, size_t) {
    errno = EIO;
    return -1;
}

// Read in binary, byte for byte, so line ends are compared as they were written; a file that can't
// be opened gives an empty string.
std::string readCallFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class AdapterFileCalls : public ::testing::Test {
protected:
    // The call table is shared by the whole process, so it is restored even when an assertion ends
    // a test early; otherwise the failures would spill into the next test.
    void TearDown() override { ws::resetSystemCalls(); }
    TempDir mDir;
    fs::path mRoot = mDir.path();
};

TEST_F(AdapterFileCalls, AnEditThatCannotBeRenamedLeavesTheOriginalAndNoTemporary) {
    const fs::path file = mRoot / "ugii_env.dat";
    std::ofstream(file) << "A=old\nB=old\n";
    // The two failures hit different points of the edit: open stops it at the start, rename once
    // the new text is ready to take the original's place.
    for (const char* call : {"rename", "open"}) {
        ws::setSystemCall(call, std::string(call) == "open"
                                    ? reinterpret_cast<ws::SyscallPtr>(&failOpen)
                                    : reinterpret_cast<ws::SyscallPtr>(&failRename));
        EXPECT_EQ(replaceInFile("old", "new", file.c_str()), -1) << call;
        // The real calls are back before the checks, which need to open the file and list the
        // folder.
        ws::resetSystemCalls();
        EXPECT_EQ(readCallFile(file), "A=old\nB=old\n") << call;
        // One entry in the folder means the original alone, with no temporary file beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(mRoot), fs::directory_iterator()), 1)
            << call;
    }
    // The same edit with working calls succeeds, so the failures above came from the replaced
    // calls and not from the arguments.
    EXPECT_EQ(replaceInFile("old", "new", file.c_str()), 0);
    EXPECT_EQ(readCallFile(file), "A=new\nB=new\n");
}

TEST_F(AdapterFileCalls, FoldersHomeFileAndAttributesReportAFailedCall) {
    ws::setSystemCall("mkdir", reinterpret_cast<ws::SyscallPtr>(&failMode));
    EXPECT_FALSE(ensureDirectory((mRoot / "a/b/c").string()));
    EXPECT_FALSE(fs::exists(mRoot / "a"));
    ws::resetSystemCalls();
    EXPECT_TRUE(ensureDirectory((mRoot / "a/b/c").string()));
    EXPECT_TRUE(fs::is_directory(mRoot / "a/b/c"));
    // A folder that already exists counts as success, with or without a trailing slash.
    EXPECT_TRUE(ensureDirectory((mRoot / "a/b/c/").string()));

    std::ofstream(mRoot / "hvx_home") << "C:/Apps/Product\n";
    std::optional<std::string> home;
    ws::setSystemCall("open", reinterpret_cast<ws::SyscallPtr>(&failOpen));
    // A file that can't be opened is reported as no home file.
    EXPECT_EQ(readHomeFile(home, (mRoot / "hvx_home").string()), kLocationNoHomeFile);
    ws::setSystemCall("open", nullptr);
    ws::setSystemCall("read", reinterpret_cast<ws::SyscallPtr>(&failRead));
    // A failed read differs from a failed open: the status is still Ok, and only the empty
    // optional tells the caller that there is no path.
    EXPECT_EQ(readHomeFile(home, (mRoot / "hvx_home").string()), kLocationOk);
    EXPECT_FALSE(home.has_value());
    ws::setSystemCall("read", nullptr);
    EXPECT_EQ(readHomeFile(home, (mRoot / "hvx_home").string()), kLocationOk);
    // The line end is dropped and the slashes are turned into backslashes.
    EXPECT_EQ(home.value_or(""), "C:\\Apps\\Product");

    const std::u16string text = (mRoot / "hvx_home").u16string();
    FilePath path(text);
    ws::setSystemCall("chmod", reinterpret_cast<ws::SyscallPtr>(&failMode));
    EXPECT_FALSE(FileSystem::instance().setReadOnly(&path));
    // The refused chmod left the mode alone, so the file must still count as writable.
    EXPECT_TRUE(FileSystem::instance().canWrite(&path));
    ws::setSystemCall("chmod", nullptr);
    EXPECT_TRUE(FileSystem::instance().setReadOnly(&path));
    EXPECT_TRUE(FileSystem::instance().setWritable(&path));
}

TEST_F(AdapterFileCalls, ADebugLogThatCannotBeCreatedStaysClosed) {
    const std::string name = (mRoot / "adapter.log").string();
    DebugLog log(name.c_str(), 3, 0);
    ws::setSystemCall("open", reinterpret_cast<ws::SyscallPtr>(&failOpen));
    log.open();
    ws::setSystemCall("open", nullptr);
    EXPECT_FALSE(log.isOpen());
    // The failed open must not spoil the object: a second try on the same log succeeds and takes
    // lines.
    log.open();
    EXPECT_TRUE(log.isOpen());
    log.log(1, "line %d", 1);
    log.close();
    EXPECT_NE(readCallFile(name).find("line 1"), std::string::npos);
}

}  // namespace
