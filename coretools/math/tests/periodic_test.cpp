// Periodic values against a remainder-based reference, near, far and very
// far from the reference value and at the window's edges; the stuck-step
// case, infinities and NaN each end promptly; the once-per-process messages;
// the tolerant roundings by table.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "coretools/math/matrix4.h"
#include "coretools/math/periodic.h"
#include "ct_testutil.h"
#include "math_testconst.h"
#include "report_capture.h"

namespace {

using mathtest::kPi;
const double kTwoPi = 6.283185307179586;

// The window [ref - p/2, ref + p/2) by remainder, in long double so the
// reference carries no rounding of its own beyond the final one.
double reference(double ref, double value, double period) {
    long double d = std::fmod(static_cast<long double>(value) - ref, period);
    long double low = -static_cast<long double>(period) / 2;
    if (d < low) {
        d += period;
    }
    if (d >= -low) {
        d -= period;
    }
    return static_cast<double>(ref + d);
}

TEST(AdjustModPeriod, SpecifiedCases) {
    double v = 7.0;
    EXPECT_EQ(adjust_mod_period(0, &v, kTwoPi), 0);
    EXPECT_DOUBLE_EQ(v, 7.0 - kTwoPi);
    v = kPi;  // exactly ref + period / 2: to the lower end
    adjust_mod_period(0, &v, kTwoPi);
    EXPECT_EQ(v, -kPi);
    v = -kPi;  // exactly ref - period / 2: stays
    adjust_mod_period(0, &v, kTwoPi);
    EXPECT_EQ(v, -kPi);
    v = 5;
    adjust_mod_period(10, &v, 4);
    EXPECT_EQ(v, 9);
}

TEST(AdjustModPeriod, NearAndFarAgainstRemainder) {
    ReportCapture quiet(/*runMode=*/0);
    std::mt19937_64 rng(31);
    std::uniform_real_distribution<double> u(-1, 1);
    // Near (a few periods), past the 81-step loops, and far (1e6, 1e12).
    for (double spread : {3.0, 80.0, 500.0, 1e6, 1e12}) {
        for (int k = 0; k < 200; ++k) {
            double ref = 100 * u(rng), period = 0.5 + std::fabs(u(rng)) * 10;
            double value = ref + spread * period * u(rng);
            double v = value;
            EXPECT_EQ(adjust_mod_period(ref, &v, period), 0);
            EXPECT_GE(v, ref - period / 2 - 1e-9 * spread * period) << value;
            EXPECT_LT(v, ref + period / 2 + 1e-9 * spread * period) << value;
            // Each subtraction rounds, so the error grows with the distance.
            double want = reference(ref, value, period);
            double err = std::fabs(v - want);
            if (err > period / 2) {
                err = std::fabs(err - period);  // the two edges of the window
            }
            EXPECT_LE(err, 1e-13 * std::fabs(value - ref) + 1e-12) << value << " " << period;
        }
    }
}

TEST(AdjustModPeriod, VeryFarGivesRefWithPrecisionLoss) {
    ReportCapture capture(/*runMode=*/1, /*diagnostics=*/true);
    double v = 3.0 + 2e16 * kTwoPi;  // beyond 1e15 periods
    EXPECT_EQ(adjust_mod_period(3.0, &v, kTwoPi), 0);
    EXPECT_EQ(v, 3.0);
    EXPECT_NE(capture.text().find("total precision loss!"), std::string::npos);
}

TEST(AdjustModPeriod, StuckStepsAndNonFiniteValuesEndPromptly) {
    ReportCapture capture(/*runMode=*/1, /*diagnostics=*/true);
    // The period is below half an ulp of the value: a step changes nothing.
    double v = 1e17 + 16;
    EXPECT_EQ(adjust_mod_period(1e17, &v, kTwoPi), 0);
    EXPECT_EQ(v, 1e17);
    EXPECT_NE(capture.text().find("total precision loss!"), std::string::npos);

    struct Case {
        double ref, value, period;
        bool valueIsRef;
    } cases[] = {
        {0, HUGE_VAL, kTwoPi, true},
        {0, -HUGE_VAL, kTwoPi, true},
        {5, 1e300, kTwoPi, true},
        {0, 1e300, 1e290, false},  // 1e10 periods: an honest jump
    };
    for (const Case& c : cases) {
        double w = c.value;
        EXPECT_EQ(adjust_mod_period(c.ref, &w, c.period), 0);
        if (c.valueIsRef) {
            EXPECT_EQ(w, c.ref) << c.value;
        } else {
            EXPECT_GE(w, c.ref - c.period);
            EXPECT_LE(w, c.ref + c.period);
        }
    }
    double n = std::nan("");
    adjust_mod_period(0, &n, kTwoPi);
    EXPECT_TRUE(std::isnan(n));
    double w = 1;
    adjust_mod_period(0, &w, std::nan(""));
    EXPECT_EQ(w, 1);
    w = 1;
    adjust_mod_period(HUGE_VAL, &w, kTwoPi);
    EXPECT_EQ(w, HUGE_VAL);
    w = 1;
    adjust_mod_period(0, &w, HUGE_VAL);
    EXPECT_EQ(w, -HUGE_VAL);  // one step of an infinite period
}

// The two once-only messages are checked in a process of their own.
TEST(AdjustModPeriod, ZeroAndNegativePeriodsAndTheOnceMessages) {
    cttest::inFreshProcess([] {
        ReportCapture capture(/*runMode=*/1, /*diagnostics=*/true);
        double v = 42;
        adjust_mod_period(0, &v, 0);
        EXPECT_EQ(v, 42);
        EXPECT_EQ(capture.text(), capture.expectedOrderDebug("adjust_mod_period", "zero period"));
        capture.clear();
        adjust_mod_period(0, &v, -1);
        adjust_mod_period(0, &v, -2);
        EXPECT_EQ(v, 42);
        EXPECT_EQ(capture.text(),
                  "adjust_mod_period:  negative peroid (future msgs suppressed.) (INFO MESSAGE)\n");
        capture.clear();
        // 1000 periods away: the jump of the far path, reported once.
        double far = 1000 * kTwoPi + 0.5;
        adjust_mod_period(0, &far, kTwoPi);
        EXPECT_NEAR(far, 0.5, 1e-9);
        EXPECT_EQ(capture.text(),
                  capture.expectedOrderDebug(
                      "adjust_mod_period", "1000 is too many iterations (future msgs suppressed)"));
        capture.clear();
        far = -1000 * kTwoPi + 0.5;
        adjust_mod_period(0, &far, kTwoPi);
        EXPECT_NEAR(far, 0.5, 1e-9);
        EXPECT_EQ(capture.text(), "");
    });
}

TEST(AngleWindows, NearLowAndSnap) {
    ReportCapture capture(/*runMode=*/1, /*diagnostics=*/true);
    double a = 3.14159;
    EXPECT_EQ(adjust_angle_w_snap_epsilon(0, &a, 1, 1e-4), 0);
    EXPECT_EQ(a, -kPi);
    a = -3.14159;
    adjust_angle_w_snap_epsilon(0, &a, 0, 1e-4);
    EXPECT_EQ(a, kPi);
    a = 3.0;
    adjust_angle_w_snap_epsilon(0, &a, 1, 1e-4);
    EXPECT_EQ(a, 3.0);
    EXPECT_EQ(capture.text(), "");
    EXPECT_EQ(adjust_angle_w_snap_epsilon(0, nullptr, 1, 1e-4), 0);
    EXPECT_NE(capture.text().find("angle address not provided"), std::string::npos);

    a = kPi;
    adjust_angle_near(0, &a);
    EXPECT_EQ(a, -kPi);
    a = kPi - 0.5e-13;  // the low window is shifted down by 1e-13
    adjust_angle_near_low(0, &a);
    EXPECT_LT(a, 0);
    a = kPi - 2e-13;
    adjust_angle_near_low(0, &a);
    EXPECT_GT(a, 0);
}

TEST(PeriodicHelpers, ConversionsAndXAxisAngle) {
    EXPECT_EQ(deg_to_rad(180), 180 * 0.017453292519943295);
    EXPECT_EQ(rad_to_deg(1), 57.29577951308232);
    EXPECT_EQ(matrix4_x_axis_angle(nullptr), 0);
    matrix4 m;
    matrix4_copy(nullptr, &m);
    m.m[0][0] = 0;
    m.m[0][1] = -2;  // x axis to -y
    EXPECT_DOUBLE_EQ(matrix4_x_axis_angle(&m), 3 * kPi / 2);
    m.m[0][1] = 0;
    m.m[0][2] = 1;  // x axis to z: no plane direction
    EXPECT_EQ(matrix4_x_axis_angle(&m), 0);
}

TEST(PeriodicHelpers, TolerantRoundingTable) {
    struct Case {
        double x, ceilTol, floorTol, ceilInt;
        int clamped;
    } cases[] = {
        {3.00000000000001, 3, 3, 4, 3},
        {3.5, 4, 3, 4, 3},
        {2.99999999999999, 3, 3, 3, 2},
        {-0.5, -0.0, -1, -0.0, 0},
        {1e-14, 1, 0, 1, 0},  // below 1e-13: the plain ceiling
        {-2.7, -2, -3, -2, -2},
        {5e12, 5e12, 5e12, -2147483648.0, 1234567890},
        {-5e12, -5e12, -5e12, -2147483648.0, -1234567890},
        {2147483647.5, 2147483648.0, 2147483647.0, -2147483648.0, 1234567890},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ceil_tol(c.x), c.ceilTol) << c.x;
        EXPECT_EQ(floor_tol(c.x), c.floorTol) << c.x;
        EXPECT_EQ(ceil_int_as_double(c.x), c.ceilInt) << c.x;
        EXPECT_EQ(double_to_int_clamped(c.x), c.clamped) << c.x;
    }
    EXPECT_EQ(double_to_int_clamped(std::nan("")), -2147483647 - 1);
    EXPECT_TRUE(std::isnan(ceil_tol(std::nan(""))));
    EXPECT_TRUE(std::isnan(floor_tol(std::nan(""))));
    EXPECT_EQ(ceil_tol(HUGE_VAL), HUGE_VAL);
    EXPECT_EQ(floor_tol(-HUGE_VAL), -HUGE_VAL);
}

}  // namespace
