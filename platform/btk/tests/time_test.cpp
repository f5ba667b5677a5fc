/*
 * Checks arithmetic on spans and moments kept as seconds and microseconds, the replaceable clock
 * behind the current time, and calendar fields. Arithmetic is compared with worked values, the
 * calendar with Python's time module over the same moments and zone. The tests that swap the clock
 * or set TZ put the clock back or clear the variable before their last checks, because later tests
 * in the process would see the change.
 */
#include "btk/time.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

TEST(BtkTimeval, ArithmeticCarriesAcrossSecondBoundaries) {
    // Results are normalised: microseconds lie in 0 to 999999 and the seconds carry the sign. So
    // 0.5 s - 0.7 s = -0.2 s is held as -1 s and 800000 us.
    struct Case {
        btkTimeval a, b;
        int64_t sumSec, sumUSec, diffSec, diffUSec;
    } cases[] = {
        {btkTimeval(1, 999999), btkTimeval(0, 1), 2, 0, 1, 999998},
        {btkTimeval(0, 500000), btkTimeval(0, 700000), 1, 200000, -1, 800000},
        {btkTimeval(5, 0), btkTimeval(0, 1), 5, 1, 4, 999999},
        {btkTimeval(0, 0), btkTimeval(2147483647, 0), 2147483647, 0, -2147483647, 0},
        {btkTimeval(0, 2500000), btkTimeval(0, -1), 2, 499999, 2, 500001},
    };
    for (const auto& c : cases) {
        btkTimeval sum = c.a + c.b;
        btkTimeval diff = c.a - c.b;
        EXPECT_EQ(sum.GetSec(), c.sumSec);
        EXPECT_EQ(sum.GetUSec(), c.sumUSec);
        EXPECT_EQ(diff.GetSec(), c.diffSec);
        EXPECT_EQ(diff.GetUSec(), c.diffUSec);
        EXPECT_EQ((sum - c.b), c.a);
    }
    EXPECT_LT(btkTimeval(0, 999999), btkTimeval(1, 0));
    // -1 s and 999999 us is one microsecond before zero, so it must sort below it.
    EXPECT_LT(btkTimeval(-1, 999999), btkTimeval(0, 0));
    EXPECT_EQ(btkTimeval(0, 1000).ToMilliseconds(), 1);
    EXPECT_EQ(btkTimeval(0, 1).ToMilliseconds(), 1);  // a short wait never becomes 0 ms
}

TEST(BtkTime, MomentsAndSpans) {
    btkTime t(1000, 999999);
    btkTime later = t + btkTimeval(0, 2);
    EXPECT_EQ(later.GetSeconds(), 1001);
    EXPECT_EQ(later.GetMicroseconds(), 1);
    EXPECT_EQ(later - t, btkTimeval(0, 2));
    EXPECT_EQ(t - later, btkTimeval(0, -2));
    EXPECT_GT(later, t);
    // A "no limit" deadline does not wrap.
    EXPECT_GT(btkTime::GetTickCount() + btkTimeval(2147483647, 0), btkTime::GetTickCount());
}

TEST(BtkTime, InjectedClockDrivesTheCurrentTime) {
    // btkSetClock returns the clock it replaces, which is needed to put it back.
    auto previous = btkSetClock([] { return btkTime(42, 7); });
    EXPECT_EQ(btkTime::GetTickCount(), btkTime(42, 7));
    btkSetClock(previous);
    // 1600000000 lies in September 2020, so this expects a machine clock set later than that.
    EXPECT_GT(btkTime::GetTickCount().GetSeconds(), 1600000000);  // the real clock again
}

namespace {
// Returns what the command prints. A failed popen gives an empty string, which the caller has to
// check for.
std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[256];
    while (fgets(buf, sizeof buf, p))
        out += buf;
    pclose(p);
    return out;
}
}  // namespace

TEST(BtkTime, CalendarFieldsAgreeWithPython) {
    // Local time in a zone with daylight saving (a POSIX rule, so no zone
    // database is needed), and universal time.
    const char* zone = "CET-1CEST,M3.5.0,M10.5.0/3";
    // 1711846799 and 1711846800 lie on either side of 2024-03-31 01:00 UTC, when local time jumps
    // from 02:00 to 03:00. The last moment, the start of 2100, no longer fits a signed 32-bit
    // count.
    const int64_t moments[] = {0,
                               951782400 /* 2000-02-29 */,
                               1711846799,
                               1711846800 /* DST start */,
                               1735689599 /* last second of 2024 */,
                               4102444800LL};
    std::string list, got;
    for (int64_t s : moments)
        list += std::to_string(s) + ",";
    std::string expected =
        run(std::string("TZ='") + zone + "' '" MHVX_PYTHON "' -c \"import time\nfor s in [" + list +
            "]:\n for f in (time.localtime, time.gmtime):\n  t=f(s); "
            "print(t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec)\"");
    // The Python process got the zone on its command line. This one needs the variable set and
    // then tzset to take it up.
    setenv("TZ", zone, 1);
    tzset();
    for (int64_t s : moments) {
        // Local time first, then UTC, as in the Python loop, because the two outputs are compared
        // as whole strings.
        for (bool utc : {false, true}) {
            btkTime t(s, 123456);
            char line[128];
            std::snprintf(line, sizeof line, "%d %d %d %d %d %d\n", t.GetYear(utc), t.GetMonth(utc),
                          t.GetDayOfMonth(utc), t.GetHour(utc), t.GetMin(utc), t.GetSec(utc));
            got += line;
        }
    }
    unsetenv("TZ");
    tzset();
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(expected, got);
    EXPECT_NE(got.find("2024 3 31 3 0 0"), std::string::npos);  // the zone's DST really applied
}
