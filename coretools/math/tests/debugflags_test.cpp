// Numbered debug flags with a prepared environment (one process per test:
// the table and the environment are process-wide), and the rounding dumps
// with their "@@r" lines against frexp / ldexp references, and the array
// comparisons by table.

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "btk/xar.h"
#include "coretools/math/debugflags.h"
#include "coretools/math/dumps.h"
#include "report_capture.h"

namespace {

// Exercises numbered debug flags from first read to release, then the rounding and array
// comparison helpers. A flag's first read takes its value from the environment and keeps it in a
// process-wide table, so the variables have to be prepared before that read, and each flag test
// ends by freeing the table. ReportCapture collects what is printed; tests that need real flag
// values construct it with 1, while 0 makes a read return zero silently. Expected texts are
// compared whole, so a change in spacing or wording breaks them.
TEST(DebugFlags, NormalRunModeReadsZero) {
    // The variable is set on purpose: the 0 read below then comes from the run mode and not from a
    // missing value.
    setenv("DEBUG_FLAG_5", "7", 1);
    ReportCapture cap(0);
    EXPECT_EQ(get_debug_flag(5, "five"), 0);
    EXPECT_EQ(cap.text(), "");
    // set still stores and prints.
    EXPECT_EQ(set_debug_flag(5, 2), -1);
    // A previous value of -1 means nothing was stored, so the read above left no entry. The
    // parentheses are empty because a set supplies no name.
    EXPECT_EQ(cap.text(), "set_debug_flag: flag_number:5, (), prev_val:-1, val:2\n");
    free_debug_flags();
}

TEST(DebugFlags, FirstReadPrintsOnce) {
    setenv("DEBUG_FLAG_7", "3", 1);
    setenv("my_flag_name", "12", 1);
    // With the numbered variable absent, the read of flag 8 has to fall back on the variable
    // called my_flag_name.
    unsetenv("DEBUG_FLAG_8");
    unsetenv("DEBUG_FLAG_9");
    setenv("DEBUG_FLAG_11", "junk", 1);
    setenv("DEBUG_FLAG_12", "99999999999", 1);
    ReportCapture cap(1);
    EXPECT_EQ(get_debug_flag(7, "seven"), 3);
    EXPECT_EQ(cap.text(), "get_debug_flag: DEBUG_FLAG_7: 3  (seven)\n");
    cap.clear();
    // The second read is answered from the table and prints nothing.
    EXPECT_EQ(get_debug_flag(7, "seven"), 3);
    EXPECT_EQ(cap.text(), "");
    EXPECT_EQ(get_debug_flag(8, "my_flag_name"), 12);  // the variable named after the flag
    EXPECT_EQ(get_debug_flag(9, "unset_name_xyz"), 0);
    EXPECT_EQ(get_debug_flag(11, "junk"), 0);        // not a number
    EXPECT_EQ(get_debug_flag(12, "huge"), INT_MAX);  // clamped
    cap.clear();
    // A long name is cut in the 256-byte line, never overrun.
    std::string longName(1000, 'n');
    unsetenv("DEBUG_FLAG_13");
    EXPECT_EQ(get_debug_flag(13, longName.c_str()), 0);
    // A 256-byte buffer leaves 255 characters before the terminator. The fixed start takes 19, so
    // 236 letters of the name survive and the closing parenthesis is lost. The function's prefix
    // and the newline are outside this limit.
    std::string line = ("DEBUG_FLAG_13: 0  (" + longName).substr(0, 255);
    EXPECT_EQ(cap.text(), "get_debug_flag: " + line + "\n");
    free_debug_flags();
}

TEST(DebugFlags, SetToggleListFreeByTable) {
    unsetenv("DEBUG_FLAG_2");
    unsetenv("DEBUG_FLAG_4");
    ReportCapture cap(1);
    // For a set or a toggle, want is the value before the change. Flag 2 goes 5, then 0 by toggle;
    // flag 4 goes from 0 to 1 by toggle, to 9 by set, and back to 0. A set on an unknown flag
    // returns -1, but a toggle returns 0.
    struct Step {
        int op;  // 0 set, 1 toggle, 2 get
        int number, value, want;
    } steps[] = {
        {0, 2, 5, -1}, {2, 2, 0, 5}, {1, 2, 0, 5}, {2, 2, 0, 0},
        {1, 4, 0, 0},  {2, 4, 0, 1}, {0, 4, 9, 1}, {1, 4, 0, 9},
    };
    for (const Step& s : steps) {
        int got = s.op == 0   ? set_debug_flag(s.number, s.value)
                  : s.op == 1 ? toggle_debug_flag(s.number)
                              : get_debug_flag(s.number, "named");
        EXPECT_EQ(got, s.want) << s.op << " " << s.number;
    }
    cap.clear();
    get_debug_flag(3, "three");
    // Drops the line printed by the first read of flag 3, so that only the list is compared.
    cap.clear();
    // The list is ordered by number, although flag 4 was used before flag 3.
    EXPECT_EQ(list_used_debug_flags(), 0);
    // Flag 2 got its name from the first get ("named"), 4 from toggle's "".
    EXPECT_EQ(cap.text(),
              "*** Used debug_flags: ***\n#  2, (named), val:0\n#  3, (three), val:0\n"
              "#  4, (), val:0\n");
    EXPECT_EQ(free_debug_flags(), 0);
    cap.clear();
    list_used_debug_flags();
    EXPECT_EQ(cap.text(), "*** Used debug_flags: ***\n");
    EXPECT_EQ(set_debug_flag(2, 1), -1);  // a new table
    free_debug_flags();
}

TEST(DebugFlags, OutOfRangeNumbersRefused) {
    ReportCapture cap(1);
    // Valid numbers run from 0 to 9999, so 10000 is the first one refused and 9999 below is still
    // accepted. A refused set returns 0, unlike the -1 for an unknown flag.
    for (int n : {-1, -100, 10000, INT_MAX, INT_MIN}) {
        EXPECT_EQ(get_debug_flag(n, "x"), 0);
        EXPECT_EQ(set_debug_flag(n, 4), 0);
        EXPECT_EQ(toggle_debug_flag(n), 0);
    }
    EXPECT_EQ(cap.text(), "");
    setenv("DEBUG_FLAG_9999", "6", 1);
    EXPECT_EQ(get_debug_flag(9999, "last"), 6);
    free_debug_flags();
}

// ---------------------------------------------------------------------------
// Rounding dumps and array comparisons
// ---------------------------------------------------------------------------

TEST(Dumps, RoundingAgainstFrexpLdexp) {
    // 1/3 is 0.6667 * 2^-1. With 10 bits, 0.6667 * 1024 = 682.67 rounds to 683, giving 683 / 2048.
    // The printed pair 683 and 11 is that integer and its binary scale, 10 + 1.
    ReportCapture cap(1);
    EXPECT_EQ(round_mantissa_bits(1.0 / 3, 10, 0), 683.0 / 2048);
    EXPECT_EQ(cap.text(), "");
    EXPECT_EQ(round_mantissa_bits(1.0 / 3, 10, 1), 683.0 / 2048);
    EXPECT_EQ(cap.text(), "@@r        683   11\n");
    cap.clear();
    // A value this small prints no line even with printing switched on.
    round_mantissa_bits(1e-15, 20, 1);
    EXPECT_EQ(cap.text(), "");
    // Halves round upwards, not away from zero: 2.75 * 2 = 5.5 becomes 6, giving 3, while -5.5
    // becomes -5, giving -2.5.
    EXPECT_EQ(round_fixed_bits(2.75, 1, 0), 3);
    EXPECT_EQ(round_fixed_bits(-2.75, 1, 0), -2.5);
    EXPECT_EQ(round_fixed_bits(-2.75, 1, 1), -2.5);
    EXPECT_EQ(cap.text(), "@@r         -5\n");
    for (double x : {0.1, -7.3, 1e10, 3e-200, 123.456}) {
        for (int bits : {1, 5, 24, 52}) {
            int e;
            double m = std::frexp(x, &e);
            // Scaling by these powers of two loses no digits, so exact equality can be demanded.
            EXPECT_EQ(round_mantissa_bits(x, bits, 0),
                      std::ldexp(std::floor(std::ldexp(m, bits) + 0.5), e - bits));
            EXPECT_EQ(round_fixed_bits(x, bits, 0),
                      std::ldexp(std::floor(std::ldexp(x, bits) + 0.5), -bits));
        }
    }
}

TEST(Dumps, ArrayComparisonsByTable) {
    const double a[] = {-1, 2, 1e-14, 5}, b[] = {5, 2, 7, 5.0000000000001}, c[] = {1, 2, 3, 6};
    EXPECT_EQ(vectorn_equal_rel_pos(a, b, 2), 1);  // the negative pair is not compared
    // The pair 1e-14 and 7 is passed over as well, and 5 against 5.0000000000001 is within the
    // relative tolerance. Against c, the pair 5 and 6 fails.
    EXPECT_EQ(vectorn_equal_rel_pos(a, b, 4), 1);
    EXPECT_EQ(vectorn_equal_rel_pos(a, c, 4), 0);
    double* x = static_cast<double*>(xar_alloc(0, sizeof(double), 4));
    double* y = static_cast<double*>(xar_alloc(0, sizeof(double), 4));
    xar_append(&x, 3, c);
    xar_append(&y, 3, c);
    EXPECT_EQ(xarray_doubles_equal_tol(nullptr, nullptr, 0.1), 1);
    EXPECT_EQ(xarray_doubles_equal_tol(x, nullptr, 0.1), 0);
    EXPECT_EQ(xarray_doubles_equal_tol(x, y, 0.1), 1);
    // The difference of 0.5 lies between the two tolerances tried next.
    y[2] = 3.5;
    EXPECT_EQ(xarray_doubles_equal_tol(x, y, 0.1), 0);
    EXPECT_EQ(xarray_doubles_equal_tol(x, y, 1), 1);
    // Four elements against three: a difference in count fails whatever the tolerance.
    xar_append(&y, 1, c);
    EXPECT_EQ(xarray_doubles_equal_tol(x, y, 1), 0);
    int* p = static_cast<int*>(xar_alloc(0, sizeof(int), 4));
    int* q = static_cast<int*>(xar_alloc(0, sizeof(int), 4));
    const int vals[] = {1, 2, 3};
    xar_append(&p, 3, vals);
    xar_append(&q, 3, vals);
    EXPECT_EQ(xarray_ints_equal(nullptr, nullptr), 1);
    EXPECT_EQ(xarray_ints_equal(nullptr, q), 0);
    EXPECT_EQ(xarray_ints_equal(p, q), 1);
    q[1] = 9;
    EXPECT_EQ(xarray_ints_equal(p, q), 0);
    xar_shrink(&q, 1);
    EXPECT_EQ(xarray_ints_equal(p, q), 0);
    xar_free(&x);
    xar_free(&y);
    xar_free(&p);
    xar_free(&q);
}

}  // namespace
