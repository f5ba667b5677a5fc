#include "btk/process.h"

#include "tempdir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

TEST(BtkProcess, ExitCodesOfRealChildren) {
    struct Case {
        const char* commandLine;
        int exitCode;
    } cases[] = {
        {"/bin/true", 0},
        {"/bin/false", 1},
        {"sh -c \"exit 12\"", 12},
        {"sh -c \"kill -9 $$\"", 128 + 9},
    };
    for (const auto& c : cases) {
        btkProcess p;
        ASSERT_TRUE(p.Create(c.commandLine, nullptr, 3)) << c.commandLine;
        EXPECT_TRUE(p.Wait(btkTimeval(2147483647, 0)));
        EXPECT_EQ(p.GetExitCode(), c.exitCode) << c.commandLine;
        EXPECT_FALSE(p.IsRunning());
    }
    btkProcess missing;
    EXPECT_FALSE(missing.Create("/no/such/program arg", nullptr, 3));
    EXPECT_EQ(missing.GetExitCode(), btkProcess::STILL_ACTIVE);
}

TEST(BtkProcess, RunsInTheGivenWorkingFolderWithSplitArguments) {
    TempDir dir;
    btkProcess p;
    // pwd and the arguments as the child saw them, one per line.
    std::string cmd =
        "sh -c \"pwd > out.txt; printf '%s\\n' \\\"$0\\\" \\\"$1\\\" >> out.txt\" \"a b\" c\\\"d";
    ASSERT_TRUE(p.Create(cmd.c_str(), dir.path().c_str(), 3));
    ASSERT_TRUE(p.Wait(btkTimeval(60, 0)));
    EXPECT_EQ(p.GetExitCode(), 0);
    std::ifstream in(dir / "out.txt");
    std::stringstream ss;
    ss << in.rdbuf();
    char real[4096];
    ASSERT_NE(realpath(dir.path().c_str(), real), nullptr);
    EXPECT_EQ(ss.str(), std::string(real) + "\na b\nc\"d\n");
}

TEST(BtkProcess, WaitLimitAndProcessState) {
    btkProcess p;
    ASSERT_TRUE(p.Create("sleep 30", ".", 3));
    EXPECT_FALSE(p.Wait(btkTimeval(0, 0)));  // still running: the limit ends the wait
    EXPECT_TRUE(p.IsRunning());
    EXPECT_EQ(p.GetExitCode(), btkProcess::STILL_ACTIVE);
    EXPECT_EQ(btkProcess::GetProcessCurrentState(p.GetPid()), 1);
    EXPECT_EQ(btkProcess::GetProcessCurrentState(getpid()), 1);
    EXPECT_FALSE(p.Create("/bin/true"));  // one process per object
    kill(p.GetPid(), SIGTERM);
    EXPECT_TRUE(p.Wait(btkTimeval(2147483647, 0)));  // wakes when the child ends
    EXPECT_EQ(p.GetExitCode(), 128 + SIGTERM);
    EXPECT_EQ(btkProcess::GetProcessCurrentState(p.GetPid()), 0);
    EXPECT_EQ(btkProcess::GetProcessCurrentState(-1), 0);
}

namespace {
// The parent pid of `pid` from procfs (the field after the state).
pid_t parentOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    char state = 0;
    pid_t ppid = -1;
    rest >> state >> ppid;
    return ppid;
}
}  // namespace

TEST(BtkProcess, DetachedStartIsNotOurChildAndIsFollowedByPid) {
    TempDir dir;
    pid_t pid = -1;
    {
        btkProcess p;
        ASSERT_TRUE(p.CreateDetached("sleep 30", dir.path().c_str(), 3));
        pid = p.GetPid();
        ASSERT_GT(pid, 0);
        EXPECT_NE(parentOf(pid), getpid());  // never our zombie
        EXPECT_EQ(btkProcess::GetProcessCurrentState(pid), 1);
        EXPECT_FALSE(p.Wait(btkTimeval(0, 0)));
        EXPECT_TRUE(p.IsRunning());
        EXPECT_FALSE(p.CreateDetached("/bin/true"));  // one process per object
    }  // going out of scope neither waits nor stops it
    EXPECT_EQ(btkProcess::GetProcessCurrentState(pid), 1);
    btkProcess again;
    EXPECT_FALSE(again.CreateDetached("/no/such/program arg"));
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    // Its parent (init or a subreaper) reaps it; a follower wakes when it is gone.
    btkProcess follower;
    ASSERT_TRUE(follower.CreateDetached("sleep 30"));
    kill(follower.GetPid(), SIGTERM);
    EXPECT_TRUE(follower.Wait(btkTimeval(2147483647, 0)));
    EXPECT_EQ(follower.GetExitCode(), btkProcess::STILL_ACTIVE);
}

namespace {

// The descriptors this process holds.
size_t openDescriptors() {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
        n += !e.path().empty();
    return n;
}

}  // namespace

// A long-lived host starts children again and again: waited for, started
// anew in the same object, or dropped while running, none leaves a
// descriptor behind.
TEST(BtkProcess, ChildrenLeaveNoDescriptorBehind) {
    const size_t before = openDescriptors();
    for (int i = 0; i < 20; ++i) {
        btkProcess waited;
        ASSERT_TRUE(waited.Create("/bin/true"));
        ASSERT_TRUE(waited.Wait(btkTimeval(60, 0)));
        ASSERT_TRUE(waited.Create("/bin/true"));  // the ended child is given up first
        ASSERT_TRUE(waited.Wait(btkTimeval(60, 0)));
    }
    EXPECT_EQ(openDescriptors(), before);
}
