// Angles and direction tests: thresholds on both sides, the angle measures,
// sectors, the cos/sin equation and the clamped inverses; reports captured.

#include <gtest/gtest.h>

#include <cmath>

#include "coretools/math/direction.h"
#include "math_testconst.h"
#include "report_capture.h"

namespace {

using mathtest::kPi;

// Pins down the tolerances of the direction and angle functions by testing values just inside and
// just outside each limit. Where a function can write a message, a ReportCapture sets the run mode
// and collects the text, so the tests check both the return value and what was reported. The later
// tests cover sectors, the equation a cos t + b sin t + c = 0 and inverse functions that forgive
// rounding just past 1. Inputs are mostly plain axis vectors, so expected angles can be read off
// directly.
TEST(Isvecpar, CosineThresholdAndReport) {
    ReportCapture capture(/*runMode=*/1);
    vector3 x{1, 0, 0};
    struct Case {
        vector3 b;
        int want;
    } cases[] = {
        {{1, 0.001, 0}, 1},                                              // cosine 0.9999995
        {{1, 0.002, 0}, 0},                                              // cosine 0.999998
        {{-2, 0, 0}, -1},   {{-1, 0.001, 0}, -1}, {{-1, 0.0015, 0}, 0},  // cosine 0.99999888
        {{0, 1, 0}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isvecpar(&x, &c.b), c.want) << c.b.x << " " << c.b.y;
    }
    EXPECT_EQ(capture.text(), "");
    // An exact zero vector gives 0 in silence, while one that is merely very short gives 0 and a
    // message.
    vector3 tiny{1e-10, 0, 0}, zero{0, 0, 0}, z5{0, 0, 5};
    EXPECT_EQ(isvecpar(&zero, &x), 0);
    EXPECT_EQ(capture.text(), "");
    EXPECT_EQ(isvecpar(&tiny, &x), 0);
    EXPECT_EQ(capture.text(), "isvecpar:  non-zero vector (INFO MESSAGE)\n");
    // A null vector stands for the z axis, which is why (0, 0, 5) counts as parallel to it.
    EXPECT_EQ(isvecpar(nullptr, &z5), 1);
}

TEST(Isvecpar, SilentInNormalRunMode) {
    ReportCapture capture(/*runMode=*/0);
    vector3 tiny{1e-10, 0, 0}, x{1, 0, 0};
    EXPECT_EQ(isvecpar(&tiny, &x), 0);
    EXPECT_EQ(capture.text(), "");
}

TEST(DirectionTests, InPlaneAndCross) {
    // With n along z only x and y count: b has a slope of 0.0005 and passes, c has 0.05 and fails.
    // The very different z values must have no effect.
    vector3 n{0, 0, 1}, a{1, 0, 5}, b{2, 0.001, -3}, c{1, 0.05, 9};
    EXPECT_EQ(isvecpar_in_plane(&a, &b, &n), 1);
    EXPECT_EQ(isvecpar_in_plane(&a, &c, &n), 0);
    // The same pair that failed above passes here, so this function has the wider tolerance.
    EXPECT_EQ(vector3_parallel_dir_in_plane(&a, &c, &n), 1);
    // For such small slopes the sine is nearly the slope itself, so the limit lies between 0.0013
    // and 0.0015.
    vector3 x{1, 0, 0}, near{1, 0.0013, 0}, far{1, 0.0015, 0};
    EXPECT_EQ(vector3_is_parallel_cross(&x, &near), 1);
    EXPECT_EQ(vector3_is_parallel_cross(&x, &far), 0);
}

TEST(DirectionTests, PerpendicularTolAndLoose) {
    vector3 x{1, 0, 0};
    struct Case {
        vector3 b;
        int loose;
    } cases[] = {{{0.08, 1, 0}, 1}, {{0.1, 1, 0}, 0}, {{0.0897, 1, 0}, 1}, {{0.0899, 1, 0}, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(vector3_is_perpendicular_loose(&x, &c.b), c.loose) << c.b.x;
    }
    vector3 zero{0, 0, 0};
    // The dot product is 0 and so is the tolerance, so a value equal to the tolerance still
    // passes.
    EXPECT_EQ(vector3_is_perpendicular_tol(&zero, &zero, 0), 1);
    EXPECT_EQ(vector3_is_perpendicular_tol(nullptr, &x, 0), 1);
    vector3 z{0, 0.1, 1};
    EXPECT_EQ(vector3_is_perpendicular_tol(nullptr, &z, 0.5), 0);
}

TEST(Angles, TrueAngleAndAngleAbout) {
    vector3 x{1, 0, 0}, mx{-1, 0, 0}, y{0, 1, 0}, my{0, -1, 0}, z{0, 0, 1}, zero{0, 0, 0};
    {
        // The message needs both a non-normal run mode and the diagnostics switch. The returned
        // 0.0 is the same either way.
        ReportCapture capture(/*runMode=*/1, /*diagnostics=*/true);
        EXPECT_DOUBLE_EQ(true_angle_between_vectors(&x, &mx), kPi);
        EXPECT_DOUBLE_EQ(true_angle_between_vectors(&x, &y), kPi / 2);
        EXPECT_EQ(capture.text(), "");
        EXPECT_EQ(true_angle_between_vectors(&zero, &zero), 0.0);
        EXPECT_EQ(capture.text(),
                  "true_angle_between_vectors:  one or both vectors are 0; returning 0.0 "
                  "(ORDER_DEBUG)\n");
    }
    {
        // Without the diagnostics switch the order-debug report stays silent.
        ReportCapture capture(/*runMode=*/1, /*diagnostics=*/false);
        EXPECT_EQ(true_angle_between_vectors(&zero, &zero), 0.0);
        EXPECT_EQ(capture.text(), "");
    }

    // With an axis the angle runs counterclockwise from 0 up to 2 pi, so x to -y is 3 pi / 2. With
    // a null axis it is the plain angle between the vectors, pi / 2.
    EXPECT_DOUBLE_EQ(vector3_angle_about(&z, &x, &my), 3 * kPi / 2);
    EXPECT_DOUBLE_EQ(vector3_angle_about(nullptr, &x, &my), kPi / 2);
    EXPECT_DOUBLE_EQ(vector3_angle_about(&z, &x, &y), kPi / 2);
    EXPECT_DOUBLE_EQ(vector3_angle_about(&z, &x, &mx), kPi);
    double same = vector3_angle_about(&z, &x, &x);
    EXPECT_EQ(same, 0.0);
}

TEST(Angles, PairsSameAngle) {
    // The result is 1 when the angle from a to b equals that from c to d, -1 when the two add up
    // to pi, and 0 otherwise. Two right angles fit both rules and give 1.
    struct Case {
        vector3 a, b, c, d;
        int want;
    } cases[] = {
        {{1, 0, 0}, {0, 1, 0}, {0, 1, 0}, {0, 0, 1}, 1},
        {{1, 0, 0}, {1, 1, 0}, {1, 0, 0}, {-1, 1, 0}, -1},  // pi/4 + 3 pi/4 = pi
        {{1, 0, 0}, {2, 0, 0}, {0, 3, 0}, {0, 1, 0}, 1},    // both parallel
        {{1, 0, 0}, {-2, 0, 0}, {0, 3, 0}, {0, 1, 0}, -1},  // opposite times same
        {{1, 0, 0}, {2, 0, 0}, {0, 3, 0}, {1, 1, 0}, 0},    // one parallel
        {{1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {-1, 1, 0}, 0},   // pi/2 against 3 pi/4
        {{1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}, 0},
        // The sum pi/2 + 3 pi/4 lies past pi: not supplementary.
        {{0, 1, 0}, {1, 0, 0}, {1, 0, 0}, {-1, 1, 0}, 0},
        {{1, 0, 0},
         {std::cos(1.0), std::sin(1.0), 0},
         {0, 0, 1},
         {0, std::sin(kPi - 1.0005), std::cos(kPi - 1.0005)},
         -1},
        {{1, 0, 0},
         {std::cos(1.0), std::sin(1.0), 0},
         {0, 0, 1},
         {0, std::sin(kPi - 1.002), std::cos(kPi - 1.002)},
         0},
        {{1, 0, 0},
         {std::cos(1.0), std::sin(1.0), 0},
         {0, 0, 1},
         {0, std::sin(1.0013), std::cos(1.0013)},
         1},
        {{1, 0, 0},
         {std::cos(1.0), std::sin(1.0), 0},
         {0, 0, 1},
         {0, std::sin(1.0015), std::cos(1.0015)},
         0},
    };
    // The cases built from cos and sin set angles in radians around 1. Equality holds at 1.0013
    // but not at 1.0015; the sum may miss pi by 0.0005 but not by 0.002.
    for (const Case& c : cases) {
        EXPECT_EQ(vector_pairs_same_angle(&c.a, &c.b, &c.c, &c.d), c.want)
            << c.b.x << " " << c.b.y << " / " << c.d.x << " " << c.d.y << " " << c.d.z;
    }
}

TEST(Sectors, SpaceAndPlane) {
    vector3 a{1, 0, 0}, b{0, 1, 0}, n{0, 0, 1};
    struct Case {
        vector3 d;
        int want;
    } cases[] = {{{0.7071, 0.7071, 0}, 1},
                 {{0.7071, -0.7071, 0}, 0},
                 {{0.999, 0.0447, 0}, 1},
                 {{-1, 0, 0}, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(vector3_in_sector(&a, &b, &c.d, &n), c.want) << c.d.x << " " << c.d.y;
    }
    vector3 up{0, 1, 0};
    // A sector from a direction to itself is empty, not a full turn.
    EXPECT_EQ(vector3_in_sector(&a, &a, &up, &n), 0);
    // b to a: the sector above pi.
    vector3 down{0.6, -0.8, 0};
    // Going counterclockwise from b at 90 degrees to a at 360 covers 270 degrees, and down, at
    // about 307, lies inside.
    EXPECT_EQ(vector3_in_sector(&b, &a, &down, &n), 1);
    // A half turn counts as a sector below pi.
    vector3 ma{-1, 0, 0};
    EXPECT_EQ(vector3_in_sector(&a, &ma, &up, &n), 1);
    EXPECT_EQ(vector3_in_sector(&a, &ma, &down, &n), 0);

    vector2 pa{1, 0}, pb{0, 1};
    struct Case2 {
        vector2 d;
        int want;
    } cases2[] = {{{0.7, 0.7}, 1}, {{0.7, -0.7}, 0}, {{1, -1e-4}, 1}, {{1, -1e-2}, 0}};
    for (const Case2& c : cases2) {
        EXPECT_EQ(vector2_in_sector(&pa, &pb, &c.d, 1e-3), c.want) << c.d.x << " " << c.d.y;
    }
    EXPECT_EQ(vector2_in_sector(&pa, &pa, &pb, 1e-3), 0);
    EXPECT_EQ(vector2_turn(&pa, &pb), 1);
    EXPECT_EQ(vector2_turn(&pb, &pa), -1);
    // No turn at all counts as a positive one, so the result is not 0 here.
    EXPECT_EQ(vector2_turn(&pa, &pa), 1);

    vector3 vs[2] = {{0, 0, 1}, {0, 1, 0.2}};
    EXPECT_EQ(vectors_all_transverse(vs, 2, &n, 0.21), 0);
    // The second vector has a dot product of 0.2 with n and passes as it stands; dividing by its
    // length, about 1.02, would put it below the tolerance.
    EXPECT_EQ(vectors_all_transverse(vs, 2, &n, 0.2), 1);  // strictly below tol fails
}

TEST(Trig, SolveCosSin) {
    double t[2] = {9, 9};
    // cos t = 0 has two solutions, returned in ascending order. For c = -1 they merge into t = 0
    // and count once, and for c = 2 there are none.
    EXPECT_EQ(solve_cos_sin(1, 0, 0, t), 2);
    EXPECT_DOUBLE_EQ(t[0], -kPi / 2);
    EXPECT_DOUBLE_EQ(t[1], kPi / 2);
    EXPECT_EQ(solve_cos_sin(1, 0, -1, t), 1);
    EXPECT_EQ(t[0], 0.0);
    EXPECT_EQ(solve_cos_sin(1, 0, 2, t), 0);
    // With all coefficients zero any angle would do, and the function reports no solutions.
    EXPECT_EQ(solve_cos_sin(0, 0, 0, t), 0);
    // Every solution satisfies the equation and lies in [-pi, pi].
    for (double a : {-2.0, 0.5, 3.0}) {
        for (double b : {-1.0, 0.0, 2.5}) {
            for (double c : {-1.0, 0.3}) {
                int k = solve_cos_sin(a, b, c, t);
                // Some combinations have no solution, such as a = 0.5, b = 0, c = -1, and then
                // nothing is checked.
                for (int i = 0; i < k; ++i) {
                    EXPECT_NEAR(a * std::cos(t[i]) + b * std::sin(t[i]) + c, 0, 1e-12);
                    EXPECT_LE(std::fabs(t[i]), kPi);
                }
            }
        }
    }
}

TEST(Trig, ClampedInverses) {
    EXPECT_EQ(acos_clamped(1 + 5e-14), 0.0);
    EXPECT_DOUBLE_EQ(acos_clamped(-1 - 5e-14), kPi);
    // An excess of 5e-14 is treated as rounding and clamped, but 2e-13 is a real domain error and
    // gives NaN.
    EXPECT_TRUE(std::isnan(acos_clamped(1 + 2e-13)));
    EXPECT_DOUBLE_EQ(asin_clamped(1 + 5e-14), kPi / 2);
    EXPECT_TRUE(std::isnan(asin_clamped(-1 - 2e-13)));
    EXPECT_NEAR(acos_degrees(0.5), 60, 1e-12);
    EXPECT_EQ(acos_degrees(1e-14), 90.0);
    // The degree version also snaps from inside the range: the exact answer would be about 1.8e-5
    // degrees, yet 0 is returned.
    EXPECT_EQ(acos_degrees(1 - 5e-14), 0.0);
    EXPECT_EQ(acos_degrees(-1 + 5e-14), 180.0);
    EXPECT_TRUE(std::isnan(acos_degrees(2)));
}

}  // namespace
