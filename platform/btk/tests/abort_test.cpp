/*
 * Checks that abort and trap calls go to an installed handler and then return, and that without
 * one an abort ends the process while a trap is reported through err_crash and execution
 * continues.
 */
#include "btk/abort.h"

#include <gtest/gtest.h>

#include "err_crash_recorder.h"

#include <string>
#include <vector>

TEST(BtkAbort, InstalledHandlerRecordsAndReturns) {
    std::string seen;
    int seenLine = 0;
    auto previous = btkSetAbortHandler([&](const char* text, const char*, int line) {
        seen = text;
        seenLine = line;
    });
    _btkAbort("Not implemented", "unit.cpp", 42);
    // The handler captures locals by reference, so the previous one must be back before they go
    // out of scope.
    btkSetAbortHandler(previous);
    EXPECT_EQ(seen, "Not implemented");
    EXPECT_EQ(seenLine, 42);
}

TEST(BtkAbortDeathTest, DefaultHandlerEndsTheProcessWithTheText) {
    // An empty handler selects the default behaviour, whatever an earlier test installed.
    btkSetAbortHandler({});
    EXPECT_DEATH(_btkAbort("illegal mutex operation", "thr.cpp", 7),
                 "illegal mutex operation \\(thr.cpp:7\\)");
}

TEST(BtkTrap, InstalledHandlerGetsTheCodeAndTheCallReturns) {
    std::vector<int> codes;
    auto previous = btkSetTrapHandler([&](int code) { codes.push_back(code); });
    trp_execute(8);
    trp_execute(3);
    btkSetTrapHandler(previous);
    EXPECT_EQ(codes, (std::vector<int>{8, 3}));
}

TEST(BtkTrap, DefaultHandlerReportsThroughErrCrashAndReturns) {
    btkSetTrapHandler({});
    ErrCrashRecorder recorder;
    trp_execute(8);  // the process goes on
    ASSERT_EQ(recorder.count(), 1u);
    EXPECT_EQ(recorder.texts()[0], "trp_execute: trap 8 raised");
}
