// The tolerant-equality family: the 1e-30 floor, the relative tolerance
// measured against the first argument only, and the range test.

#include <gtest/gtest.h>

#include <cmath>

#include "coretools/math/equal.h"

namespace {

TEST(MathEqualRel, Table) {
    struct Case {
        double x, y;
        int want;
    } cases[] = {
        {1e-31, -1e-31, 1},  // both within the floor
        {1e-30, -1e-30, 1},  // the floor is inclusive
        {0, 1e-29, 0},       // exactly one within the floor
        {1.1e-30, 0, 0},     {1e6, 1e6 + 1e-7, 1},        {1e6, 1e6 + 1e-5, 0}, {1, 1 + 0.9e-12, 1},
        {1, 1 + 1.1e-12, 0}, {-5, -5 * (1 + 0.9e-12), 1}, {-5, 5, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(math_equal_rel(c.x, c.y), c.want) << c.x << " " << c.y;
    }
}

TEST(MathEqualRel, RelativeToTheFirstArgumentOnly) {
    // math_equal_rel is math_equal_rel_tol at 1e-12 (one body); the asymmetry
    // shows with a tolerance wide enough to separate |x| from |y|.
    EXPECT_EQ(math_equal_rel_tol(1.0, 1.5, 0.4), 0);
    EXPECT_EQ(math_equal_rel_tol(1.5, 1.0, 0.4), 1);
    EXPECT_EQ(math_equal_rel_tol(-1.0, -1.5, 0.4), 0);
    EXPECT_EQ(math_equal_rel_tol(-1.5, -1.0, 0.4), 1);
    EXPECT_EQ(math_equal_rel(1e6 + 1e-7, 1e6), math_equal_rel_tol(1e6 + 1e-7, 1e6, 1e-12));
}

TEST(MathEqualRelTol, FloorStays) {
    EXPECT_EQ(math_equal_rel_tol(1e-31, 5e-31, 0.0), 1);
    EXPECT_EQ(math_equal_rel_tol(1e-31, 2e-30, 100.0), 0);
    EXPECT_EQ(math_equal_rel_tol(2, 3, 0.5), 1);
    EXPECT_EQ(math_equal_rel_tol(2, 3.01, 0.5), 0);
}

TEST(MathEqualAbsOrScaled, Table) {
    struct Case {
        double x, y, rel, scale, abs;
        int want;
    } cases[] = {
        {1e-4, -1e-4, 0, 0, 1e-3, 1},                                 // both small
        {1e-4, 2e-3, 1, 1, 1e-3, 0},                                  // one small
        {5, 5.0009, 0, 0, 1e-3, 1},                                   // absolute
        {5, 5.002, 1e-3, 1, 1e-3, 0},  {5, 5.002, 1e-3, 3, 1e-3, 1},  // rel times scale
        {5, 5.0031, 1e-3, 3, 1e-3, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(math_equal_abs_or_scaled(c.x, c.y, c.rel, c.scale, c.abs), c.want)
            << c.x << " " << c.y;
    }
}

TEST(MathInRangeTol, OpenRangeOrTolerantEnds) {
    EXPECT_EQ(math_in_range_tol(0.5, 0, 1), 1);
    EXPECT_EQ(math_in_range_tol(1, 0, 1), 1);
    EXPECT_EQ(math_in_range_tol(1 + 1e-13, 0, 1), 1);
    EXPECT_EQ(math_in_range_tol(1 + 1e-11, 0, 1), 0);
    EXPECT_EQ(math_in_range_tol(0, 0, 1), 1);  // both within the floor
    EXPECT_EQ(math_in_range_tol(-1e-31, 0, 1), 1);
    EXPECT_EQ(math_in_range_tol(-1e-20, 0, 1), 0);  // relative to a value, not to 0
    EXPECT_EQ(math_in_range_tol(2, 3, 1), 0);       // an empty range
    EXPECT_EQ(math_in_range_tol(std::nan(""), 0, 1), 0);
}

}  // namespace
