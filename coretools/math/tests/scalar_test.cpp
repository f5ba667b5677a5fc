// Scalar, plane and point helpers: tables on both sides of every constant.

#include <gtest/gtest.h>

#include "btk/mem.h"

#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>

#include "coretools/math/scalar.h"
#include "coretools/math/vector.h"

namespace {

TEST(BigBound, IsTheDoubleJustBelowOneBillion) {
    // The bound is one step below 1e9. The bits of 1e9 end in 6500000000, so the expected pattern
    // ends in 64FFFFFFFF, and both checks are exact on purpose.
    EXPECT_EQ(BIG_BOUND, std::nextafter(1e9, 0.0));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(BIG_BOUND), 0x41CDCD64FFFFFFFFull);
}

TEST(Scalars, CeilToIntIncludingUndefinedConversions) {
    // C++ leaves a double to int conversion undefined when the value does not fit or is NaN, so
    // the table fixes INT_MIN as the answer. The ceiling decides the range, not the input:
    // 2147483646.5 rounds up to 2147483647 and fits, while -2147483648.5 rounds up to -2147483648,
    // where INT_MIN is the true result.
    struct Case {
        double x;
        int want;
    } cases[] = {{2.3, 3},
                 {-2.3, -2},
                 {4, 4},
                 {-0.5, 0},
                 {2147483646.5, 2147483647},
                 {2147483647.5, INT_MIN},  // the ceiling is out of range
                 {-2147483648.0, INT_MIN},
                 {-2147483648.5, INT_MIN},
                 {-2147483649.0, INT_MIN},
                 {1e300, INT_MIN},
                 {HUGE_VAL, INT_MIN},
                 {-HUGE_VAL, INT_MIN},
                 {std::nan(""), INT_MIN},
                 {4.9e-324, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(ceil_to_int(c.x), c.want) << c.x;
    }
}

TEST(Scalars, RatioCompareSign) {
    EXPECT_EQ(ratio_capped(1, 1e-10), BIG_BOUND);
    EXPECT_EQ(ratio_capped(1, 1e-9), BIG_BOUND);  // 1e-9 >= 1e-9
    EXPECT_EQ(ratio_capped(1, 2), 0.5);
    // A negative numerator over zero gives plain negative infinity, so the cap holds on the
    // positive side, while 0 over 0 gives the bound instead of NaN.
    EXPECT_EQ(ratio_capped(-1, 0), -HUGE_VAL);
    EXPECT_EQ(ratio_capped(0, 0), BIG_BOUND);

    struct Case {
        double a, b;
        int want;
    } cases[] = {
        {1, 1 + 5e-10, 0}, {1, 1 + 2e-9, -1}, {1 + 2e-9, 1, 1}, {0, 0.9e-9, 0}, {0, 1.1e-9, -1}};
    for (const Case& c : cases) {
        EXPECT_EQ(compare_tol(c.a, c.b), c.want) << c.a << " " << c.b;
    }
    // Zero of either sign lands on the negative side, so a caller cannot use the result to detect
    // zero.
    EXPECT_EQ(sign_of(0), -1);
    EXPECT_EQ(sign_of(-0.0), -1);
    EXPECT_EQ(sign_of(1e-300), 1);
    EXPECT_EQ(sign_of(-3), -1);
}

TEST(Scalars, HypotSafeAgainstLibm) {
    EXPECT_DOUBLE_EQ(hypot_safe(3e200, 4e200), 5e200);  // no overflow
    EXPECT_EQ(hypot_safe(0, 0), 0.0);
    EXPECT_EQ(hypot_safe(-3e-300, 4e-300), std::hypot(3e-300, 4e-300));
    const double xs[] = {1e300, 1.7e308, 1e-300, 4.9e-324, 1e-310, 1, 3, 0.1};
    for (double a : xs) {
        for (double b : xs) {
            double want = std::hypot(a, b);
            // 1.7e308 paired with itself gives about 2.4e308, past the largest double. Infinity is
            // compared exactly because the step computed below would be infinity minus infinity,
            // which is NaN.
            if (std::isinf(want)) {
                EXPECT_EQ(hypot_safe(a, b), want);
                continue;
            }
            EXPECT_NEAR(hypot_safe(a, b), want, 2 * (std::nextafter(want, HUGE_VAL) - want))
                << a << " " << b;
        }
    }
    EXPECT_EQ(hypot_safe(HUGE_VAL, std::nan("")), HUGE_VAL);
    EXPECT_EQ(hypot_safe(HUGE_VAL, -HUGE_VAL), HUGE_VAL);
    EXPECT_TRUE(std::isnan(hypot_safe(1, std::nan(""))));
    EXPECT_TRUE(std::isnan(hypot_safe(std::nan(""), 0)));
}

TEST(Scalars, ValuesMatchFamily) {
    struct Case {
        double a, b, rel, abs;
        int match, first, firstRel;
    } cases[] = {
        {0, 1e-10, 1e-9, 1e-9, 1, 1, 1},            // both small
        {1e-12, 5e-9, 1e-9, 1e-9, 0, 0, 0},         // one small, 5e-9 > 1e-10
        {0.95e-9, 1.01e-9, 1e-9, 1e-9, 1, 0, 0},    // one small, within 0.1 abs
        {1000, 1000.0000005, 1e-9, 1e-9, 1, 1, 1},  // relative
        {1000, 1000.000002, 1e-9, 1e-9, 0, 0, 0},   // beyond the relative tolerance
        {1, 1 + 0.9e-9, 1e-12, 1e-9, 1, 1, 0},      // absolute difference
        {1e-6, 3e-6, 0.5, 1e-9, 0, 0, 0},          {3e-6, 2e-6, 0.34, 1e-9, 1, 1, 1},
        {2e-6, 3e-6, 0.34, 1e-9, 1, 0, 0},  // rel max(|a|,|b|) against rel |a|
    };
    for (const Case& c : cases) {
        EXPECT_EQ(values_match(c.a, c.b, c.rel, c.abs), c.match) << c.a << " " << c.b;
        // The two first-argument forms scale the relative tolerance by |a| alone, so swapping the
        // arguments can change the answer. With 0.34, a difference of 1e-6 passes against 3e-6
        // (limit 1.02e-6) and fails against 2e-6 (limit 0.68e-6).
        EXPECT_EQ(values_match_first(c.a, c.b, c.rel, c.abs), c.first) << c.a << " " << c.b;
        // Values of ordinary size get no absolute fallback here: 1 and 1 + 0.9e-9 fail a relative
        // 1e-12 although they are within the absolute 1e-9. Two values that are both small still
        // match.
        EXPECT_EQ(values_match_first_rel(c.a, c.b, c.rel, c.abs), c.firstRel) << c.a << " " << c.b;
    }
}

TEST(Scalars, SolveQuadraticKinds) {
    // Kinds 2, 1 and 0 are two real roots with the larger first, a double root, and a complex pair
    // stored as real and imaginary part. Kind 3 is a linear equation. Kinds 4 and 5 have no
    // unknown left: 4 has a constant that is not zero, 5 has one within tolerance of zero.
    struct Case {
        double a, b, c, tol;
        int kind;
        double r0, r1;
    } cases[] = {
        {1, -3, 2, 1e-8, 2, 2, 1},
        {1, 3, 2, 1e-8, 2, -1, -2},
        {1, 2, 1, 1e-8, 1, -1, 0},
        {1, 0, 1, 1e-8, 0, 0, 1},
        {0, 2, -4, 1e-8, 3, 2, 0},
        {0, 0, 1e-12, 1e-8, 5, 0, 0},
        {0, 0, 1, 1e-8, 4, 0, 0},
        {0.9e-9, 1, -1, 1e-8, 3, 1, 0},      // a below 1e-9: linear
        {1, 2, 1 - 1e-17, 1e-8, 1, -1, 0},   // D within a^2 tol^2
        {1, 2, 1 - 1e-15, 1e-8, 2, -1, -1},  // D past it: two roots
        {1, 2, 1 + 1e-15, 1e-8, 0, -1, 0},
        {1e-3, -1e6, 1, 1e-8, 2, 1e9, 1e-6},  // no cancellation in the small root
    };
    for (const Case& c : cases) {
        double roots[2] = {0, 0};
        int kind = -1;
        solve_quadratic_tol(c.a, c.b, c.c, c.tol, roots, &kind);
        EXPECT_EQ(kind, c.kind) << c.a << " " << c.b << " " << c.c;
        if (kind >= 0 && kind <= 3) {
            // Near a double root the roots move by the square root of the change in c: 1e-15
            // shifts them by about 3.2e-8, hence the absolute 1e-7 beside the relative part.
            EXPECT_NEAR(roots[0], c.r0, 1e-12 * std::fabs(c.r0) + 1e-7) << c.b;
        }
        if (kind == 0 || kind == 2) {
            EXPECT_NEAR(roots[1], c.r1, 1e-12 * std::fabs(c.r1) + 1e-7) << c.b;
        }
    }
    // The small root of the last row, exactly: (1e6 - sqrt(1e12 - 4e-3)) / 2e-3.
    double roots[2];
    int kind;
    solve_quadratic_tol(1e-3, -1e6, 1, 1e-8, roots, &kind);
    // The two terms differ by about 2e-9 while doubles near 1e6 are about 1.2e-10 apart, so direct
    // subtraction leaves some 17 steps of precision. The 1e-20 limit catches that loss, which the
    // table's 1e-7 would let pass.
    EXPECT_NEAR(roots[1], 1e-6, 1e-20);
}

TEST(Scalars, InterpolateAndMaxAbs) {
    EXPECT_EQ(interpolate_guarded(0, 2, 1, 10, 20, 1e-9), 15);
    // The interval is 1e-10 wide, under the 1e-9 guard, so the mean of 10 and 20 comes back
    // instead of a division that would extrapolate to about 4e11.
    EXPECT_EQ(interpolate_guarded(1, 1 + 1e-10, 5, 10, 20, 1e-9), 15);
    const double v[3] = {1, -7, 3};
    EXPECT_EQ(vectorn_max_abs(3, v), 7);
    EXPECT_EQ(vectorn_max_abs(0, v), 0);
}

TEST(CompareVectors, Tolerances) {
    vector3 a{1, 2, 3}, b{1, 2, 3 + 0.9e-9}, c{1, 2, 3 + 1.1e-9};
    EXPECT_EQ(vector3_differ(&a, &b), 0);
    EXPECT_EQ(vector3_differ(&a, &c), 1);
    vector2 p{0, 0}, q{1.1e-9, 0};
    EXPECT_EQ(vector2_differ(&p, &q), 1);
    const double x[3] = {1, 2, 3}, y[3] = {1, 2.5, 3};
    EXPECT_EQ(vectorn_equal_tol(x, y, 3, 0.5), 1);
    EXPECT_EQ(vectorn_equal_tol(x, y, 3, 0.49), 0);
    vector3 pair[2] = {{1e-3, 0, 0}, {0, 0, -1e-3}};
    EXPECT_EQ(vector3_pair_equal_tol(pair, nullptr, 1e-3), 1);
    EXPECT_EQ(vector3_pair_equal_tol(nullptr, pair, 0.9e-3), 0);
    EXPECT_EQ(vector3_pair_equal_tol(nullptr, nullptr, 0), 1);
    // Even a zero difference exceeds a tolerance of -1, so the same pointer on both sides has to
    // be accepted without comparing components.
    EXPECT_EQ(vector3_pair_equal_tol(pair, pair, -1), 1);
    vector3 small{0.5, -0.5, 0.99};
    EXPECT_EQ(vector3_within(&small, 1), 1);
    EXPECT_EQ(vector3_within(&small, 0.99), 0);
}

TEST(PointsAndLines, DistancesAndProjection) {
    vector3 p{1, 1, 0}, a{0, 0, 0}, b{2, 0, 0};
    EXPECT_DOUBLE_EQ(point_line_through_dist(&p, &a, &b), 1.0);
    EXPECT_DOUBLE_EQ(point_line_through_dist(&p, &a, &a), std::sqrt(2.0));
    vector3 dir{0, 0, 2};
    EXPECT_DOUBLE_EQ(point_line_dir_dist_sq(&p, &a, &dir), 2.0);
    vector3 tinyDir{0, 0, 1e-10};
    EXPECT_DOUBLE_EQ(point_line_dir_dist_sq(&p, &a, &tinyDir), 2.0);

    vector3 foot;
    double dist = -1, param = -1;
    EXPECT_EQ(point_segment_project(&p, &a, &b, 0, &foot, &dist, &param), 1);
    EXPECT_EQ(foot.x, 1);
    EXPECT_EQ(foot.y, 0);
    EXPECT_EQ(dist, 1);
    EXPECT_EQ(param, 0.5);
    vector3 beyond{3, 0, 0};
    // The point lies 1 past the end at x = 2, so 0.5 rejects it and 1.01 accepts it. The parameter
    // is not clamped and is written on rejection too.
    EXPECT_EQ(point_segment_project(&beyond, &a, &b, 0.5, nullptr, nullptr, &param), 0);
    EXPECT_EQ(param, 1.5);
    EXPECT_EQ(point_segment_project(&beyond, &a, &b, 1.01, nullptr, nullptr, nullptr), 1);
    // With both ends equal there is no direction to measure along: the foot is that point and the
    // parameter is set to 0.5.
    EXPECT_EQ(point_segment_project(&beyond, &a, &a, 1e-12, &foot, &dist, &param), 1);
    EXPECT_EQ(param, 0.5);
    EXPECT_EQ(dist, 3);
    EXPECT_EQ(foot.x, 0);

    vector3 q{0, 5, 0}, out{7, 7, 7};
    EXPECT_EQ(point_project_to_line(&p, &b, &q, &out), 0);
    EXPECT_EQ(out.x, 1);
    EXPECT_EQ(out.y, 5);
    vector3 zero{0, 0, 0};
    EXPECT_EQ(point_project_to_line(&p, &zero, &q, &out), MATH_E_TOO_SHORT);
    EXPECT_EQ(out.x, 1);  // untouched
    vector3 v{3, 4, 5};
    vector3_reject(&v, &b, &v);
    EXPECT_EQ(v.x, 0);
    EXPECT_EQ(v.y, 4);
    vector3_reject(&v, &zero, &out);
    EXPECT_EQ(out.y, 4);
}

TEST(PlaneVectors, Operations) {
    vector2 a{1, 2}, b{4, 6}, out;
    EXPECT_EQ(vector2_cross(&a, &b), -2);
    EXPECT_EQ(vector2_dist_sq(&a, &b), 25);
    EXPECT_EQ(vector2_dist_sq_b(&a, &b), 25);
    const double x[3] = {0, 0, 0}, y[3] = {1, 2, 2};
    EXPECT_EQ(vectorn_dist(3, x, y), 3);
    EXPECT_EQ(vectorn_dist_sq(3, x, y), 9);
    EXPECT_EQ(vector2_lincomb_r(2, &a, -1, &b, &a), &a);
    EXPECT_EQ(a.x, -2);
    EXPECT_EQ(a.y, -2);
    vector2 tiny{1e-10, 0};
    EXPECT_EQ(vector2_normalize(&tiny, &out), MATH_E_TOO_SHORT);
    EXPECT_EQ(out.x, 0);
    vector2 three{3, 4};
    EXPECT_EQ(vector2_normalize(&three, &out), 0);
    EXPECT_DOUBLE_EQ(out.y, 0.8);
    vector3 v3{9, 9, 9};
    vector2_to_vector3(&three, &v3);
    EXPECT_EQ(v3.z, 0);
    vector2_assign(&three, &out);
    EXPECT_EQ(out.x, 3);
}

TEST(Averages, CentroidMeanDirectionMeanVector) {
    vector3 pts[3] = {{0, 0, 0}, {3, 0, 0}, {0, 3, 3}}, out;
    vector3_centroid(pts, 3, &out);
    EXPECT_DOUBLE_EQ(out.x, 1);
    EXPECT_DOUBLE_EQ(out.z, 1);
    vector3_centroid(pts, 0, &out);
    EXPECT_EQ(out.x, 0);

    // The second vector points against the first and is turned to (1, -0.2, 0). The sum (2, -0.2,
    // 0) then scales to (1, -0.1, 0) / sqrt(1.01).
    vector3 dirs[2] = {{1, 0, 0}, {-1, 0.2, 0}};
    EXPECT_EQ(vector3_mean_direction(dirs, 2, &out), 0);
    double n = std::sqrt(1.01);
    EXPECT_DOUBLE_EQ(out.x, 1 / n);
    EXPECT_DOUBLE_EQ(out.y, -0.1 / n);
    vector3 one{2, 0, 0};
    EXPECT_EQ(vector3_mean_direction(&one, 1, &out), 0);
    EXPECT_EQ(out.x, 2);
    EXPECT_EQ(vector3_mean_direction(dirs, 0, &out), MATH_E_NONE);
    vector3 opposite[2] = {{1, 0, 0}, {1, 0, 0}};
    opposite[1].x = -1;
    // The second is turned, so the two add up rather than cancel.
    EXPECT_EQ(vector3_mean_direction(opposite, 2, &out), 0);
    // The first vector is the reference for turning. Both others are at right angles to it, so
    // neither is turned and they cancel; comparing against the running sum would turn the last one
    // and change the result.
    vector3 cancel[3] = {{1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
    EXPECT_EQ(vector3_mean_direction(cancel, 3, &out), 0);
    EXPECT_DOUBLE_EQ(out.x, 1);

    int before = report_memory_leaks(0);
    // The lengths 2 and 4 do not weight the direction: the result has length 2 along (1, 1, 0),
    // where a plain mean would be (2/3, 4/3, 0).
    vector3 vecs[3] = {{2, 0, 0}, {0, 4, 0}, {0, 0, 0}};
    EXPECT_EQ(vector3_mean_vector(vecs, 3, &out), 0);
    EXPECT_DOUBLE_EQ(out.x, 2 / std::sqrt(2.0));
    EXPECT_DOUBLE_EQ(out.y, 2 / std::sqrt(2.0));
    EXPECT_EQ(vector3_mean_vector(vecs, 0, &out), MATH_E_NONE);
    vector3 zeros[2] = {{0, 0, 0}, {0, 0, 0}};
    EXPECT_EQ(vector3_mean_vector(zeros, 2, &out), MATH_E_NONE);  // no vector long enough
    // The count must be back where it started, after the failing calls as well as the successful
    // one.
    EXPECT_EQ(report_memory_leaks(0), before);
}

TEST(Averages, CopiesAndSwaps) {
    vector3 pair[2];
    // A null source yields the default pair, the x axis followed by the y axis.
    axis_pair_copy(nullptr, pair);
    EXPECT_EQ(pair[0].x, 1);
    EXPECT_EQ(pair[1].y, 1);
    vector3 src[2] = {{1, 2, 3}, {4, 5, 6}};
    axis_pair_copy(src, pair);
    EXPECT_EQ(pair[1].z, 6);
    vector3 a{1, 1, 1}, b{2, 2, 2};
    EXPECT_EQ(vector3_swap(&a, &b), &a);
    EXPECT_EQ(a.x, 2);
    EXPECT_EQ(b.z, 1);
    vector2 c{1, 2}, d{3, 4};
    vector2_swap(&c, &d);
    EXPECT_EQ(c.y, 4);
    int i[3] = {1, 2, 3}, j[3] = {4, 5, 6};
    int3_swap(i, j);
    EXPECT_EQ(i[2], 6);
    EXPECT_EQ(j[0], 1);
}

}  // namespace
