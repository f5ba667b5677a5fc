/*
 * Starts real children from a program and an argument vector and checks what reaches them: the
 * arguments exactly as given, the working folder and the descriptors. Exit codes and starts that
 * must fail are checked too.
 */
#include "btk/process.h"

#include "tempdir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace {

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(BtkProcessStart, ArgumentsArriveExactlyAsGiven) {
    TempDir dir;
    std::vector<std::string> names = {"a b",       "\"quoted\"", "-x",         "$(touch y)",
                                      "`touch z`", "",           "back\\slash"};
    // After "sh -c" and the script, the next word becomes $0. The last "sh" fills that place, so
    // the names start at $1 and "$@" holds all of them.
    std::vector<std::string> argv = {"sh", "-c", "printf '%s\\n' \"$@\" > out.txt", "sh"};
    argv.insert(argv.end(), names.begin(), names.end());
    btkProcess p;
    ASSERT_TRUE(p.Start("sh", argv, dir.path().c_str(), 3));
    ASSERT_TRUE(p.Wait(btkTimeval(2147483647, 0)));
    EXPECT_EQ(p.GetExitCode(), 0);
    std::string want;
    for (const auto& n : names)
        want += n + "\n";
    EXPECT_EQ(readAll(dir / "out.txt"), want);
    // Either file would be in the child's folder if a shell had expanded the names.
    EXPECT_NE(access((dir / "y").c_str(), F_OK), 0);
    EXPECT_NE(access((dir / "z").c_str(), F_OK), 0);
}

TEST(BtkProcessStart, ExitCodesMissingProgramsAndDescriptors) {
    btkProcess ended;
    ASSERT_TRUE(ended.Start("/bin/sh", {"sh", "-c", "exit 7"}));
    ASSERT_TRUE(ended.Wait(btkTimeval(2147483647, 0)));
    EXPECT_EQ(ended.GetExitCode(), 7);

    btkProcess missing;
    EXPECT_FALSE(missing.Start("/no/such/program", {"x"}));
    EXPECT_FALSE(missing.Start(nullptr, {"x"}));
    EXPECT_FALSE(missing.Start("sh", {}));
    EXPECT_EQ(missing.GetExitCode(), btkProcess::STILL_ACTIVE);

    // A descriptor of ours that is not close-on-exec stays ours.
    int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 3);
    btkProcess probe;
    std::string test = "test -e /proc/self/fd/" + std::to_string(fd);
    ASSERT_TRUE(probe.Start("sh", {"sh", "-c", test}));
    ASSERT_TRUE(probe.Wait(btkTimeval(2147483647, 0)));
    // test exits with 1 when the path is missing, so the child did not get the descriptor.
    EXPECT_EQ(probe.GetExitCode(), 1);
    close(fd);
}

}  // namespace
