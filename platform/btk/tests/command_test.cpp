/*
 * Runs real child processes to check the command calls: text handed to the interpreter named by
 * COMSPEC, programs spawned directly from an argument list, and multi-line text run one line at a
 * time. The fixture points COMSPEC at the test interpreter and undoes shared settings afterwards.
 * One test switches on recording, which stores command lines and answers a chosen code, so exact
 * quoting can be compared.
 */
#include "btk/command.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tempdir.h"
#include "winshim/env.h"

namespace fs = std::filesystem;

namespace {

class CommandTest : public ::testing::Test {
protected:
    void SetUp() override { winshim::setEnvironment("COMSPEC", MHVX_CMD_PATH); }
    // The environment and the recording switch outlive the fixture object, so without this reset a
    // later test could inherit them.
    void TearDown() override {
        winshim::unsetEnvironment("COMSPEC");
        winshim::unsetEnvironment("ARGV_ECHO_EXIT");
        winshim::setProcessRecording(false);
        winshim::clearRecordedCommandLines();
    }
    TempDir mTemp;
    std::string mTop = mTemp.path();
};

TEST_F(CommandTest, SystemRunsTheInterpreterAndAnswersTheExitCode) {
    struct Case {
        const char* exitCode;
        int expected;
    } cases[] = {{"0", 0}, {"3", 3}, {"255", 255}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exitCode);
        winshim::setEnvironment("ARGV_ECHO_EXIT", c.exitCode);
        EXPECT_EQ(btk_system((std::string(ARGV_ECHO_PATH) + " a&b >x").c_str()), c.expected);
    }
    // The `>x` in the command must not have created a file in the working directory.
    EXPECT_FALSE(fs::exists("x"));
    EXPECT_EQ(btk_system("no-such-program-anywhere"), 127);
    // A null command only asks whether an interpreter is set: 1 here, and 0 once COMSPEC is unset.
    EXPECT_EQ(btk_system(nullptr), 1);
    winshim::unsetEnvironment("COMSPEC");
    EXPECT_EQ(btk_system("true"), -1);
    EXPECT_EQ(btk_system(nullptr), 0);
    winshim::setEnvironment("COMSPEC", "/no/such/interpreter");
    EXPECT_EQ(btk_system("true"), -1);
}

TEST_F(CommandTest, RecordingStoresExactCommandLines) {
    winshim::setProcessRecording(true, 7);
    EXPECT_EQ(btk_system("copy \"a b\" c & del %X%"), 7);
    const char* const argv[] = {"zip", "-r", "out file.zip", nullptr};
    EXPECT_EQ(btk_spawnvp(_P_WAIT, "zip", argv), 7);
    // The carriage return is dropped and the blank line skipped, so two commands are recorded from
    // this text.
    EXPECT_EQ(btkExecuteShellCommands("first 1\r\n\nsecond 2\n", 1), 7);
    EXPECT_EQ(winshim::recordedCommandLines(),
              (std::vector<std::string>{std::string(MHVX_CMD_PATH) + " /c copy \"a b\" c & del %X%",
                                        "zip -r \"out file.zip\"",
                                        std::string(MHVX_CMD_PATH) + " /c first 1",
                                        std::string(MHVX_CMD_PATH) + " /c second 2"}));
}

TEST_F(CommandTest, SpawnPassesArgumentsAsGiven) {
    const std::string out = mTop + "/out";
    const char* const argv[] = {"false", nullptr};
    EXPECT_EQ(btk_spawnvp(_P_WAIT, "false", argv), 1);
    const char* const argv2[] = {"true", nullptr};
    EXPECT_EQ(btk_spawnvp(_P_WAIT, "true", argv2), 0);
    const char* const touch[] = {"touch", out.c_str(), nullptr};
    EXPECT_EQ(btk_spawnvp(_P_WAIT, "touch", touch), 0);
    EXPECT_TRUE(fs::exists(out));
    errno = 0;
    EXPECT_EQ(btk_spawnvp(_P_WAIT, "no-such-program-anywhere", argv), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(btk_spawnvp(99, "true", argv2), -1);
    EXPECT_EQ(errno, EINVAL);
    // Without waiting, the answer is a process id instead of an exit code, so only its sign can be
    // tested.
    const long pid = btk_spawnvp(_P_NOWAIT, "true", argv2);
    EXPECT_GT(pid, 0);
}

TEST_F(CommandTest, ShellCommandsRunLineByLine) {
    const std::string a = mTop + "/a", b = mTop + "/b c";
    // The second line quotes both the program and a path with a space, so it works only if the
    // quotes survive as far as the interpreter.
    const std::string text = "touch " + a + "\n\"" + std::string("touch") + "\" \"" + b + "\"\n";
    EXPECT_EQ(btkExecuteShellCommands(text.c_str(), 1), 0);
    EXPECT_TRUE(fs::exists(a));
    EXPECT_TRUE(fs::exists(b));
    EXPECT_EQ(btkExecuteShellCommands("false", 1), 1);
    EXPECT_EQ(btkExecuteShellCommands(nullptr, 1), -1);
}

TEST_F(CommandTest, TheInterpreterKeepsNoDescriptorPerBatchLine) {
    // A batch file of `lines` runs of true, then a line counting the
    // interpreter's open descriptors: the same count after 1 run and after 10.
    auto descriptorsAfter = [&](int lines) {
        const std::string bat = mTop + "/lines.bat", count = mTop + "/count";
        std::ofstream out(bat);
        for (int i = 0; i < lines; ++i)
            out << "true\n";
        out << "\"" MHVX_PYTHON
               "\" -S -c \"import os,sys;open(sys.argv[1],'w').write("
               "str(len(os.listdir('/proc/%d/fd' % os.getppid()))))\" \""
            << count << "\"\n";
        // The batch file has to be flushed and closed before the interpreter reads it.
        out.close();
        EXPECT_EQ(btk_system(("\"" + bat + "\"").c_str()), 0);
        std::ifstream in(count);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string once = descriptorsAfter(1);
    // If the counting line failed, both results would be empty and compare equal; this rules that
    // out.
    EXPECT_FALSE(once.empty());
    EXPECT_EQ(descriptorsAfter(10), once);
}

TEST(CommandProcess, GetpidIsTheProcessId) {
    EXPECT_EQ(_getpid(), static_cast<int>(::getpid()));
    _tzset();
}

}  // namespace
