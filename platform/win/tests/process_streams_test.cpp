// startProcess with the child's standard streams redirected and in a session
// of its own; findProgram.
#include "winshim/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// Runs `argv` with stdin from /dev/null and stdout into a pipe; answers the
// output and the exit code.
std::string runCaptured(const std::vector<std::string>& argv, bool newSession, pid_t& pid,
                        int& code) {
    std::string program;
    EXPECT_TRUE(winshim::findProgram(argv[0], program));
    int fds[2];
    // Close-on-exec keeps the pipe's ends out of the child, except for the one handed over as its
    // stdout.
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    winshim::StartOptions options;
    options.stdIn = devNull;
    options.stdOut = fds[1];
    options.newSession = newSession;
    options.inheritDescriptors = false;
    EXPECT_TRUE(winshim::startProcess(program, argv, options, pid));
    // The parent's write end has to go before the read loop: while it is open, read never reports
    // the end of the output.
    close(fds[1]);
    close(devNull);
    std::string out;
    char buf[256];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    // Waiting comes after the output is drained, since a child blocked on a full pipe would never
    // end.
    EXPECT_EQ(winshim::waitChild(pid, -1, &code), 1);
    return out;
}

TEST(ProcessStreams, OutputAndInputComeFromTheGivenDescriptors) {
    pid_t pid;
    int code = -1;
    // cat gets its end of input at once from /dev/null, so nothing stands between "out" and
    // "done".
    EXPECT_EQ(runCaptured({"sh", "-c", "echo out; cat; echo done; exit 3"}, false, pid, code),
              "out\ndone\n");
    EXPECT_EQ(code, 3);
}

TEST(ProcessStreams, ANewSessionHasTheChildAsItsLeader) {
    for (bool newSession : {false, true}) {
        pid_t pid;
        int code = -1;
        // Field 6 of the stat line is the session id.
        std::istringstream stat(
            runCaptured({"sh", "-c", "cat /proc/$$/stat"}, newSession, pid, code));
        std::string field;
        for (int i = 0; i < 6; ++i)
            stat >> field;
        // A session leader's session id is its own pid; without a new session the child stays in
        // the caller's, whose id differs from the child's pid.
        EXPECT_EQ(field == std::to_string(pid), newSession) << field;
        EXPECT_EQ(code, 0);
    }
}

TEST(ProcessStreams, FindProgramSearchesPathAndChecksPaths) {
    std::string program;
    ASSERT_TRUE(winshim::findProgram("sh", program));
    EXPECT_EQ(program.front(), '/');
    EXPECT_EQ(access(program.c_str(), X_OK), 0);
    std::string again;
    // A full path that can be run comes back as it was given.
    EXPECT_TRUE(winshim::findProgram(program, again));
    EXPECT_EQ(again, program);
    EXPECT_FALSE(winshim::findProgram("/no/such/program", program));
    EXPECT_FALSE(winshim::findProgram("no-such-program-anywhere", program));
    EXPECT_FALSE(winshim::findProgram("", program));
}

}  // namespace
