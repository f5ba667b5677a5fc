#include "winshim/winshim.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>

namespace {

int failingUnlink(const char*) {
    errno = EACCES;
    return -1;
}
int failingMkdir(const char*, mode_t) {
    errno = ENOSPC;
    return -1;
}

TEST(SystemCalls, TableListsTheNamedCalls) {
    std::set<std::string> names;
    for (const char* n = winshim::sys::nextSystemCall(nullptr); n;
         n = winshim::sys::nextSystemCall(n))
        names.insert(n);
    for (const char* want :
         {"open",    "close",  "read",       "write",   "unlink",      "rmdir", "mkdir",
          "rename",  "stat",   "opendir",    "readdir", "posix_spawn", "fork",  "kill",
          "waitpid", "waitid", "pidfd_open", "poll",    "renameat2",   "flock"})
        EXPECT_TRUE(names.count(want)) << want;
    EXPECT_EQ(winshim::sys::getSystemCall("no_such_call"), nullptr);
    EXPECT_FALSE(winshim::sys::setSystemCall("no_such_call", nullptr));
}

TEST(SystemCalls, OverrideByNameFailsAndRestores) {
    char dir[] = "/tmp/winshim-sys-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string file = std::string(dir) + "/f";
    int fd = winshim::sys::open(file.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    winshim::sys::close(fd);

    auto original = winshim::sys::getSystemCall("unlink");
    ASSERT_TRUE(winshim::sys::setSystemCall(
        "unlink", reinterpret_cast<winshim::sys::SyscallPtr>(&failingUnlink)));
    errno = 0;
    EXPECT_EQ(winshim::sys::unlink(file.c_str()), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(access(file.c_str(), F_OK), 0);
    ASSERT_TRUE(winshim::sys::setSystemCall("unlink", nullptr));
    EXPECT_EQ(winshim::sys::getSystemCall("unlink"), original);
    EXPECT_EQ(winshim::sys::unlink(file.c_str()), 0);

    {
        winshim::sys::ScopedOverride o("mkdir", &failingMkdir);
        EXPECT_EQ(winshim::sys::mkdir((std::string(dir) + "/sub").c_str(), 0700), -1);
        EXPECT_EQ(errno, ENOSPC);
    }
    EXPECT_EQ(winshim::sys::mkdir((std::string(dir) + "/sub").c_str(), 0700), 0);
    EXPECT_EQ(winshim::sys::rmdir((std::string(dir) + "/sub").c_str()), 0);
    EXPECT_EQ(winshim::sys::rmdir(dir), 0);
}

}  // namespace
