// The session logger: nothing before its initialisation, the logger's path,
// the status digits by table, the argument vector of each exit kind (values
// whole, every kind started detached), a real start, and the exit sequence.

#include "coretools/logger.h"

#include "coretools/appmode.h"
#include "coretools/exit.h"
#include "coretools/lang.h"

#include "ct_testutil.h"

#include "btk/mem.h"

#include "winshim/cmdline.h"
#include "winshim/env.h"
#include "winshim/process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#pragma GCC diagnostic ignored "-Wrestrict"  // GCC 12's false warning on string operator+

namespace {

namespace fs = std::filesystem;

// Splits a recorded command line back into its arguments, so the tests compare values and not
// quoting. A value holding a quote and blanks, such as trail=a" b & c, has to come back as one
// element.
std::vector<std::string> argvOf(const std::string& line) {
    std::vector<std::string> argv;
    winshim::splitCommandLine(line, argv);
    return argv;
}

// The logger state, the environment, the process recording and the application mode outlive a
// single test, so they are put back both before and after it. A logger variable set in the shell
// that runs the tests would otherwise decide which program is found.
class SessionLogger : public testing::Test {
protected:
    void SetUp() override {
        session_logger_reset();
        for (const char* name : {"ZERITH_LOGGER", "KDX_DIRECTORY", "KDX_MACHINE_TYPE"})
            winshim::unsetEnvironment(name);
        set_app_mode(0);
    }
    void TearDown() override {
        session_logger_reset();
        // Recording is switched off here because the tests switch it on themselves, and a later
        // test may need a process that really starts.
        winshim::setProcessRecording(false);
        winshim::clearRecordedCommandLines();
        for (const char* name :
             {"ZERITH_LOGGER", "KDX_DIRECTORY", "KDX_MACHINE_TYPE", "MHVX_DRIVE_Q", "ARGV_RECORD"})
            winshim::unsetEnvironment(name);
        set_app_mode(0);
    }
    // A logger program in <home>/lnx/obj, with the product home as a Windows text.
    std::string installLogger() {
        // The folder under the home is named by the machine type, so lnx here has to agree with
        // the KDX_MACHINE_TYPE value set below.
        fs::create_directories(mHome.file("lnx/obj"));
        const std::string program = mHome.file("lnx/obj/zerith_logger.exe");
        // The stub runs /bin/true and ends at once, so a start that is not merely recorded leaves
        // no process behind.
        cttest::writeFile(program, "#!/bin/true\n");
        chmod(program.c_str(), 0755);
        // Maps drive Q: to the temporary home. KDX_DIRECTORY can then hold a Windows text while
        // the file really lies in a Linux folder.
        winshim::setEnvironment("MHVX_DRIVE_Q", mHome.path().c_str());
        winshim::setEnvironment("KDX_DIRECTORY", "Q:\\");
        winshim::setEnvironment("KDX_MACHINE_TYPE", "lnx");
        // The path is the directory text, a slash, the machine type and the fixed tail joined as
        // they stand, hence the backslash directly followed by a slash. The tests expect this text
        // unchanged as the first argument.
        return "Q:\\/lnx/obj/zerith_logger.exe";
    }
    // The caller must have switched recording on. Old lines are cleared first, so the line
    // returned belongs to this kind, and an empty text means that nothing was started. The status
    // is updated before the launch because the launch sends the digits as they stand then.
    std::string launchAndRecord(int kind) {
        winshim::clearRecordedCommandLines();
        session_logger_update_status(kind);
        session_logger_launch(kind);
        const auto lines = winshim::recordedCommandLines();
        return lines.empty() ? std::string() : lines.back();
    }
    cttest::TempDir mHome;
};

// Walks through the reasons for a failed start in the order in which the logger finds them. Each
// step supplies what the previous one lacked, so the next message appears.
TEST_F(SessionLogger, NothingHappensBeforeInitialisation) {
    cttest::CapturedOutput out;
    winshim::setProcessRecording(true, 0);
    EXPECT_EQ(session_logger_update_status(1), nullptr);
    session_logger_launch(1);
    EXPECT_TRUE(winshim::recordedCommandLines().empty());
    EXPECT_EQ(session_logger_start(), 0);
    // Taking the output also empties the capture, so each comparison sees just the message of its
    // own start.
    EXPECT_EQ(out.take(), "can not get KDX_DIRECTORY\n");
    winshim::setEnvironment("KDX_DIRECTORY", "Q:\\");
    EXPECT_EQ(session_logger_start(), 0);
    EXPECT_EQ(out.take(), "can not get KDX_MACHINE_TYPE\n");
    // With the program named directly, the missing KDX_MACHINE_TYPE is no longer complained about:
    // this variable takes precedence over the path built from the home.
    winshim::setEnvironment("ZERITH_LOGGER", "/no/such/logger");
    EXPECT_EQ(session_logger_start(), 0);
    EXPECT_EQ(out.take(), "can not access file /no/such/logger\n");
    EXPECT_EQ(session_logger_is_active(), 0);
    // After three failed starts the logger is still inactive, so a report must not record a
    // command line either.
    session_logger_report_start();
    EXPECT_TRUE(winshim::recordedCommandLines().empty());
}

TEST_F(SessionLogger, PathComesFromTheProductHome) {
    const std::string path = installLogger();
    EXPECT_EQ(session_logger_init(u"http://example.invalid/x"), 1);
    EXPECT_EQ(session_logger_is_active(), 1);
    EXPECT_EQ(std::u16string(session_logger_get_url_w()), u"http://example.invalid/x");
    char arg[300];
    // Index 0 is the program, 1 the address and 3 the process number, the same positions as in the
    // full vector checked further down. A result of 1 says that the argument exists and was
    // written.
    ASSERT_EQ(session_logger_argument(0, arg, sizeof arg), 1);
    EXPECT_EQ(std::string(arg), path);
    ASSERT_EQ(session_logger_argument(1, arg, sizeof arg), 1);
    EXPECT_STREQ(arg, "url=http://example.invalid/x");
    ASSERT_EQ(session_logger_argument(3, arg, sizeof arg), 1);
    EXPECT_EQ(std::string(arg), "pr=" + std::to_string(getpid()));
    // A start after a successful init reports success again.
    EXPECT_EQ(session_logger_start(), 1);
}

TEST_F(SessionLogger, StatusDigitsByTable) {
    installLogger();
    ASSERT_EQ(session_logger_start(), 1);
    winshim::setProcessRecording(true, 0);
    // The digits read, from left to right: a, b, the mark, the application mode and the kind. Kind
    // 5 with everything set gives 11115, and kind 2 with b and the mark gives 01102. Kind 1 with
    // everything set gives 11001, so there the mark and the mode are left out.
    struct Case {
        int kind;
        int a, b, c, appMode;
        const char* status;  // "" when nothing starts
    } cases[] = {
        {0, 0, 0, 0, 0, "st=00000"}, {1, 0, 0, 0, 0, "st=00001"}, {2, 0, 0, 0, 0, "st=00002"},
        {3, 0, 0, 0, 0, "st=00003"}, {5, 0, 0, 0, 0, "st=00005"}, {4, 0, 0, 0, 0, ""},
        {1, 1, 1, 1, 1, "st=11001"}, {5, 1, 1, 1, 1, "st=11115"}, {2, 0, 1, 1, 0, "st=01102"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // The reset is needed for every row: a keeps its first non-zero value, so a row that wants
        // 0 would inherit the 1 of an earlier one.
        session_logger_reset();
        ASSERT_EQ(session_logger_start(), 1);
        session_logger_set_status_a(c.a);
        session_logger_set_status_b(c.b);
        // The mark takes no value, so a row that wants 0 simply leaves out the call and relies on
        // the reset.
        if (c.c)
            session_logger_mark();
        set_app_mode(c.appMode);
        const std::string line = launchAndRecord(c.kind);
        if (!*c.status) {
            EXPECT_TRUE(line.empty());
            continue;
        }
        const auto argv = argvOf(line);
        // Stops the test before index 4 is read from a vector that is too short.
        ASSERT_GE(argv.size(), 5u);
        EXPECT_EQ(argv[4], c.status);
    }
    // A stays at its first non-zero value; B follows every call.
    session_logger_reset();
    ASSERT_EQ(session_logger_start(), 1);
    session_logger_set_status_a(1);
    session_logger_set_status_a(0);
    session_logger_set_status_b(1);
    session_logger_set_status_b(0);
    EXPECT_EQ(argvOf(launchAndRecord(1))[4], "st=10001");
}

TEST_F(SessionLogger, EachKindPassesItsVectorWhole) {
    const std::string path = installLogger();
    ASSERT_EQ(session_logger_init(u"http://h/cgi-bin/zerith_session_cgi"), 1);
    winshim::setProcessRecording(true, 0);
    // The quotes, blanks and ampersand in these values would split or change an argument if the
    // command line were joined without proper quoting.
    session_logger_set_version("7 \"beta\"", "2026-12");
    session_logger_set_idle(12);
    session_logger_set_trail("a\" b & c");
    session_logger_set_trace("t r");
    EXPECT_EQ(session_logger_set_trail_flag(1), 0);
    EXPECT_EQ(session_logger_set_trace_flag(1), 0);
    EXPECT_EQ(session_logger_get_trail_flag(), 1);
    EXPECT_EQ(session_logger_get_trace_flag(), 1);
    // The language depends on the machine that runs the test, so the expected text is asked for
    // and not written out.
    const std::string language = std::string("la=") + lang_name_by_id(lang_get_current());
    const std::string pid = "pr=" + std::to_string(getpid());
    for (int kind : {0, 1, 2, 3, 5}) {
        SCOPED_TRACE(kind);
        std::vector<std::string> expected = {path,
                                             "url=http://h/cgi-bin/zerith_session_cgi",
                                             "nm=gondex",
                                             pid,
                                             "st=0000" + std::to_string(kind),
                                             language,
                                             "vr=7 \"beta\"",
                                             "dc=2026-12",
                                             "idle=12",
                                             "trail=a\" b & c"};
        // Kinds 0 and 1 leave out the trace even though its flag is on: they send ten arguments,
        // the others eleven.
        if (kind != 0 && kind != 1)
            expected.push_back("trace=t r");
        EXPECT_EQ(argvOf(launchAndRecord(kind)), expected);
    }
    // Trail and trace off: neither is sent.
    session_logger_set_trail_flag(0);
    session_logger_set_trace_flag(0);
    // Kind 5 had eleven arguments, and without trail and trace nine remain.
    EXPECT_EQ(argvOf(launchAndRecord(5)).size(), 9u);
    // Kind 4 starts nothing; the process is never replaced: we are still here.
    EXPECT_TRUE(launchAndRecord(4).empty());
    winshim::clearRecordedCommandLines();
    session_logger_launch_exec();
    EXPECT_EQ(winshim::recordedCommandLines().size(), 1u);
}

TEST_F(SessionLogger, ARealLoggerReceivesTheVector) {
    const std::string fifo = mHome.file("fifo");
    // A FIFO gives the test something to wait on: the logger runs detached, so there is no child
    // whose end could be awaited.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string logger = mHome.file("logger.exe");
    fs::copy_file(ARGV_RECORD_PATH, logger);
    winshim::setEnvironment("ZERITH_LOGGER", logger.c_str());
    winshim::setEnvironment("ARGV_RECORD", fifo.c_str());
    ASSERT_EQ(session_logger_init(u"u"), 1);
    // The reader has to be open before the launch. Without O_NONBLOCK this open would wait for a
    // writer that has not been started yet, and with the reader in place the writer's own open
    // does not block.
    const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    session_logger_update_status(5);
    session_logger_launch(5);
    // Wakes when the detached logger writes (bounded only for a logger that fails).
    std::string text;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0)
            break;
        char buffer[512];
        // The text may arrive in several pieces, so reading goes on until 0 says that the writer
        // has closed its end.
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    EXPECT_EQ(text.substr(0, text.find('\n')), logger);
    // The line breaks on both sides make this a whole argument, so a longer value that merely
    // contains the digits does not pass.
    EXPECT_NE(text.find("\nst=00005\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nnm=gondex\n"), std::string::npos);
}

TEST_F(SessionLogger, EveryExitLaunchesIt) {
    // In this style the child runs the test program afresh up to the tested statement, so the stub
    // logger is installed again in the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    installLogger();
    // Exit codes and logger kinds are numbered differently: code 2 ends as kind 5 and code 4 as
    // kind 2, while 1 and 3 keep their number.
    struct Case {
        int code;
        const char* status;
    } cases[] = {{1, "st=00001"}, {2, "st=00005"}, {4, "st=00002"}, {3, "st=00003"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // The body runs in a child process, so its recording and exit callbacks leave the parent
        // untouched. The result travels through stderr, which the pattern is matched against.
        // Ending with _exit skips the normal exit handlers, so no exit work follows the line just
        // printed.
        EXPECT_EXIT(
            {
                winshim::setProcessRecording(true, 0);
                session_logger_start();
                run_exit_callbacks(c.code);
                const auto lines = winshim::recordedCommandLines();
                std::fprintf(stderr, "[%s]\n", lines.empty() ? "" : argvOf(lines[0])[4].c_str());
                std::fflush(stderr);
                _exit(0);
            },
            testing::ExitedWithCode(0), std::string("\\[") + c.status + "\\]");
    }
    // An allocation refused before the end turns the fifth digit into 4.
    EXPECT_EXIT(
        {
            winshim::setProcessRecording(true, 0);
            session_logger_start();
            void* block = getmem_null(static_cast<size_t>(1) << 62);
            session_logger_update_status(1);
            session_logger_launch(1);
            const auto lines = winshim::recordedCommandLines();
            std::fprintf(stderr, "[%s %d]\n", lines.empty() ? "" : argvOf(lines[0])[4].c_str(),
                         block == nullptr);
            std::fflush(stderr);
            _exit(0);
        },
        testing::ExitedWithCode(0), "\\[st=00004 1\\]");
}

}  // namespace
