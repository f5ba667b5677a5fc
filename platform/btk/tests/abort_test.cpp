#include "btk/abort.h"

#include <gtest/gtest.h>

#include <string>

TEST(BtkAbort, InstalledHandlerRecordsAndReturns) {
    std::string seen;
    int seenLine = 0;
    auto previous = btkSetAbortHandler([&](const char* text, const char*, int line) {
        seen = text;
        seenLine = line;
    });
    _btkAbort("Not implemented", "unit.cpp", 42);
    btkSetAbortHandler(previous);
    EXPECT_EQ(seen, "Not implemented");
    EXPECT_EQ(seenLine, 42);
}

TEST(BtkAbortDeathTest, DefaultHandlerEndsTheProcessWithTheText) {
    btkSetAbortHandler({});
    EXPECT_DEATH(_btkAbort("illegal mutex operation", "thr.cpp", 7),
                 "illegal mutex operation \\(thr.cpp:7\\)");
}
