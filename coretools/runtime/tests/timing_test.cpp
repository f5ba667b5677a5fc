// Timing, delays, sleeps, random numbers and guarded copies: readings from
// the pinned clock, the delay's limits and regression modes, the timing
// display's switch, the single seeding.

#include "coretools/timing.h"
#include "coretools/runmode.h"

#include "btk/time.h"

#include "ct_testutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Checks the time, delay, sleep, random and copy helpers, with the clock held still wherever an
// exact result is expected. A guard object installs a fixed clock reading or a run mode in its
// constructor, keeps what was set before and puts it back in its destructor. Guards must therefore
// end in the reverse order of their creation, which block scope ensures. Process times, short
// delays and sleeps still run on the real machine, so those tests check bounds, return codes and
// output rather than durations.
class PinnedClock {
public:
    PinnedClock(long long seconds, long long micro) {
        mPrevious = btkSetClock([seconds, micro] { return btkTime(seconds, micro); });
    }
    ~PinnedClock() { btkSetClock(mPrevious); }

private:
    btkClock mPrevious;
};

class RunMode {
public:
    explicit RunMode(int mode) : mOld(set_run_mode(mode)) {}
    ~RunMode() { set_run_mode(mOld); }

private:
    int mOld;
};

}  // namespace

TEST(TimeOfDay, OneReadingOfThePinnedClock) {
    PinnedClock clock(2524608000LL, 123456);  // past 2038
    ct_timeval tv{};
    EXPECT_EQ(get_time_of_day(&tv), 0);
    EXPECT_EQ(tv.tv_sec, 2524608000LL);
    EXPECT_EQ(tv.tv_usec, 123456);
    EXPECT_DOUBLE_EQ(time_of_day_seconds(), 2524608000.123456);
    // The start value is overwritten with the difference. Here 123456 - 500000 is negative, so one
    // of the two seconds is borrowed: 1 second and 623456 microseconds remain.
    ct_timeval since{2524607998LL, 500000};
    elapsed_since(&since);
    EXPECT_EQ(since.tv_sec, 1);
    EXPECT_EQ(since.tv_usec, 623456);
    ct_timeval later{2524607999LL, 900000};
    elapsed_since(&later);  // borrows a second
    EXPECT_EQ(later.tv_sec, 0);
    EXPECT_EQ(later.tv_usec, 223456);
}

TEST(TimeOfDay, ElapsedAndFrameRatePrints) {
    cttest::CapturedOutput out;
    const ct_timeval tv{2, 500000};
    print_elapsed_time(&tv, "load");
    // One frame in 2.5 seconds is 1 / 2.5 = 0.400 frames per second.
    print_frame_rate(&tv, "draw");
    EXPECT_EQ(out.take(),
              "elapsed time for load was 2 seconds, 500000 microseconds\n"
              "frames per second for draw was 0.400\n");
}

TEST(TimeOfDay, ProcessTimesAreNormalised) {
    // The volatile sum keeps the loop from being optimised away, so there is user time above zero
    // to measure.
    volatile double sink = 0;
    for (int i = 0; i < 2000000; ++i)
        sink = sink + i * 0.5;
    ct_timeval user{-1, -1}, kernel{-1, -1};
    EXPECT_EQ(get_process_user_time(&user), 0);
    EXPECT_EQ(get_process_kernel_time(&kernel), 0);
    EXPECT_GE(user.tv_sec, 0);
    EXPECT_GE(user.tv_usec, 0);
    EXPECT_LT(user.tv_usec, 1000000);
    EXPECT_GT(user.tv_sec * 1000000LL + user.tv_usec, 0);
    EXPECT_GE(kernel.tv_usec, 0);
}

TEST(TimingDisplay, SilentWithoutTheVariable) {
    unsetenv("KDX_DISPLAY_TIMING");
    cttest::CapturedOutput out;
    timing_init();
    timing_lap("step", "note");
    timing_print_time("now");
    EXPECT_EQ(out.take(), "");
}

TEST(TimingDisplay, LapsAndMarksWithTheVariable) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child redirects stdout because the pattern is matched against stderr, and its
    // environment change never reaches the other tests. An empty value still turns the display on.
    // The lap is 1002.02 - 1000.05 = 1.970 seconds.
    EXPECT_EXIT(
        {
            cttest::stdoutToStderr();
            setenv("KDX_DISPLAY_TIMING", "", 1);
            PinnedClock start(1000, 50000);
            timing_init();
            PinnedClock later(1002, 20000);
            timing_lap("step", "note");
            long long s = 7;
            int us = 8;
            timing_mark(0, &s, &us);  // hands out the mark moved by the lap
            std::exit(s == 1002 && us == 20000 ? 0 : 1);
        },
        testing::ExitedWithCode(0),
        "\nRunning Application, time is 1000.05 seconds.\n *step:   1.970 seconds: note\n");
}

TEST(Delays, LimitsAndRegressionModes) {
    EXPECT_EQ(spg_delay(-1), -1);
    {
        RunMode mode(9129);
        cttest::CapturedOutput out;
        EXPECT_EQ(spg_delay(31), 0);  // at once
        EXPECT_EQ(out.take(), "spg_delay: More than a 3 second delay requested.\n");
    }
    for (int mode : {9029, 9229, 9329}) {
        RunMode m(mode);
        EXPECT_EQ(spg_delay(30), 0);
    }
    // Both kinds of guard above have ended, so these calls run in the original mode.
    cttest::CapturedOutput out;
    EXPECT_EQ(spg_delay(1), 0);
    EXPECT_EQ(spg_delay(0), 0);
    EXPECT_EQ(out.take(), "");
    delay_clock_reading r{};
    EXPECT_GE(read_delay_clock(&r), 0);
    EXPECT_EQ(r.reserved1, 0);
    EXPECT_EQ(read_delay_clock(nullptr), -1);
}

TEST(Sleeps, Arguments) {
    EXPECT_EQ(sleep_time(0, 0), 0);
    EXPECT_EQ(sleep_time(-1, 0), 0);
    EXPECT_EQ(sleep_time(0, -5), 0);
    EXPECT_EQ(sleep_time(0, 500), 1);
    EXPECT_EQ(sleep_seconds(0), 0);
    EXPECT_EQ(sleep_microseconds(10), 1);
}

TEST(Random, SeedsOnlyOnce) {
    // The first call must come before srand(77), or its own seeding would replace that seed.
    random_int32();  // seeds
    std::srand(77);
    const int first = random_int32();
    std::srand(77);
    // Two separate statements fix the order of the draws: the first becomes the high part.
    // Unsigned arithmetic lets the shift drop excess bits.
    const unsigned high = static_cast<unsigned>(std::rand());
    const unsigned low = static_cast<unsigned>(std::rand());
    EXPECT_EQ(first, static_cast<int>((high << 16) | low));
    PinnedClock clock(100007, 123456);
    // Only trailing digits count: 100007 gives 7 and 123456 gives 23456, so the seed is 28672 +
    // 23456 = 52128.
    EXPECT_EQ(random_seed_value(), 7 * 4096 + 23456);
}

TEST(CopyIfFits, ByTable) {
    // The old text shows that a refused copy empties the target. "abc" needs 4 places with its
    // terminator, so a size of 3 fails.
    char dst[8] = "zz";
    EXPECT_EQ(copy_string_if_fits("abc", 3, dst), 1);
    EXPECT_STREQ(dst, "");
    EXPECT_EQ(copy_string_if_fits("abc", 4, dst), 0);
    EXPECT_STREQ(dst, "abc");
    EXPECT_EQ(copy_string_if_fits("", 1, dst), 0);
    EXPECT_STREQ(dst, "");
    EXPECT_EQ(copy_string_if_fits(nullptr, 4, dst), 1);
}
