#pragma once
// Helpers of the core's tests: the core's console output captured
// through the debugger sink, temporary folders, file contents.

#include "coretools/text.h"

#include "btk/env.h"
#include "btk/uwin.h"

#include "tempdir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <stdlib.h>
#include <unistd.h>

namespace cttest {

// While alive, everything the core prints (spg_printf, and spg_fprintf to
// standard error) goes to the debugger sink instead of the console.
class CapturedOutput {
public:
    CapturedOutput() {
        btkSetDebuggerPresent(1);
        btkClearDebugOutput();
    }
    ~CapturedOutput() { btkSetDebuggerPresent(-1); }
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

    // What was printed since the last take.
    std::string take() {
        std::string text = btkDebugOutput();
        btkClearDebugOutput();
        return text;
    }
};

// The shared temporary folder (testsupport's tempdir.h).
using TempDir = ::TempDir;

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// UTF-8 of a text the core returned (up to 1,100 bytes).
inline std::string narrowOf(const wchar16* text) {
    char out[1100];
    wcs_to_utf8(out, text);
    return out;
}

inline std::u16string wide(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// In a death-test child: the core's standard output joins standard error,
// which the death-test matcher reads (what the test program printed before
// goes out first).
inline void stdoutToStderr() {
    fflush(stdout);
    dup2(2, 1);
}

// Runs body in a process of its own, the test program started afresh for
// this test alone: for what happens once per process (once-only messages,
// names and counts fixed at first use, latches), so the test neither sees
// what earlier tests left nor leaves its own behind. A failed check fails
// the test with the child's output.
template <class Body>
void inFreshProcess(Body&& body) {
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            stdoutToStderr();
            body();
            std::fflush(nullptr);
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace cttest
