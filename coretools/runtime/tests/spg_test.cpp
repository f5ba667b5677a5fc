// Console printing: redirection files, the debugger, the standard streams.

#include "coretools/spg.h"

#include "ct_testutil.h"

#include "btk/format.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// Runs the test inside a fresh current folder.
class SpgInFolder : public testing::Test {
protected:
    // The old folder is read before the switch, because TearDown needs it. mDir is a member, so
    // its folder already exists when SetUp runs.
    void SetUp() override {
        mOld = fs::current_path();
        fs::current_path(mDir.path());
    }
    // Runs before the members are destroyed, so the process has already left the folder of mDir
    // when mDir goes.
    void TearDown() override { fs::current_path(mOld); }
    cttest::TempDir mDir;
    fs::path mOld;
};

// Each test of SpgInFolder runs in a process of its own: what it checks happens
// once per process.
TEST_F(SpgInFolder, FirstRedirectedWriteTruncatesLaterOnesAppend) {
    cttest::inFreshProcess([&] {
        // The old contents make truncation visible: a first write that appended would leave
        // "older\na1\nb\n".
        cttest::writeFile("std.out", "older\n");
        cttest::writeFile("std.err", "older\n");
        // A null name selects std.out, as the file read back below shows.
        spg_redirect_stdout(nullptr);
        EXPECT_EQ(spg_printf("a%d\n", 1), 3);
        EXPECT_EQ(spg_printf("%s\n", "b"), 2);
        // No name was given for standard error, yet its text is expected in std.err.
        EXPECT_EQ(spg_fprintf(btk_get_stderr(), "e%c\n", '!'), 3);
        EXPECT_EQ(cttest::readFile("std.out"), "a1\nb\n");
        EXPECT_EQ(cttest::readFile("std.err"), "e!\n");
    });
}

TEST_F(SpgInFolder, StandardOutputGivenToFprintfIsNeverRedirected) {
    cttest::inFreshProcess([&] {
        spg_set_output_redirect(1);
        testing::internal::CaptureStdout();
        // The answer counts the bytes written: seven of "plain 5" and the newline make 8.
        EXPECT_EQ(spg_fprintf(btk_get_stdout(), "plain %d\n", 5), 8);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "plain 5\n");
        EXPECT_FALSE(fs::exists("std.out"));
    });
}

TEST_F(SpgInFolder, UnopenableFileAnswersMinusOneAndIsTriedAgain) {
    cttest::inFreshProcess([&] {
        spg_redirect_stdout("later/out.txt");
        // The folder "later" does not exist yet, so the file cannot be opened.
        EXPECT_EQ(spg_printf("lost\n"), -1);
        fs::create_directory("later");
        EXPECT_EQ(spg_printf("kept\n"), 5);
        // The text of the failed call is not held back for the next one: the file has "kept"
        // alone.
        EXPECT_EQ(cttest::readFile("later/out.txt"), "kept\n");
    });
}

TEST_F(SpgInFolder, OpenFileStaysTheTargetAfterANameChange) {
    cttest::inFreshProcess([&] {
        spg_redirect_stderr("first.err");
        spg_fprintf(btk_get_stderr(), "1\n");
        // The first write has already opened first.err, so the new name has no effect on the
        // second write.
        spg_redirect_stderr("second.err");
        spg_fprintf(btk_get_stderr(), "2\n");
        EXPECT_EQ(cttest::readFile("first.err"), "1\n2\n");
        EXPECT_FALSE(fs::exists("second.err"));
    });
}

TEST_F(SpgInFolder, LongNameKeepsItsFirst259Characters) {
    cttest::inFreshProcess([&] {
        const std::string folder = fs::current_path().string();
        // The 1 taken off is the slash, so kept is exactly 259 characters long. The current
        // folder's path must be shorter than that, or the unsigned subtraction wraps.
        const std::string kept = folder + "/" + std::string(259 - folder.size() - 1, 'o');
        spg_redirect_stdout((kept + std::string(41, 'x')).c_str());
        EXPECT_EQ(spg_printf("x\n"), 2);
        EXPECT_EQ(cttest::readFile(kept), "x\n");
    });
}

TEST(Spg, DebuggerGetsTheTextCutAt4095Bytes) {
    cttest::CapturedOutput out;
    const std::string big(5000, 'd');
    // The answer is 0, not a byte count, when the debugger takes the text.
    EXPECT_EQ(spg_printf("%s", big.c_str()), 0);
    EXPECT_EQ(out.take(), big.substr(0, 4095));
    EXPECT_EQ(spg_fprintf(btk_get_stderr(), "to %s\n", "debugger"), 0);
    EXPECT_EQ(out.take(), "to debugger\n");
}

TEST(Spg, StandardOutputWithoutDebugger) {
    btkSetDebuggerPresent(0);
    testing::internal::CaptureStdout();
    // The accented letter takes two bytes in UTF-8, so the five characters of the output count as
    // 6.
    EXPECT_EQ(spg_printf("%ws=%d\n", u"n\u00e9", 3), 6);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "n\u00e9=3\n");
}

}  // namespace
