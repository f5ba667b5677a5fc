// Periodic values, angles and tolerant rounding.
//
// Two process-wide flags keep the negative-period and the too-many-steps
// messages to one each per process (unguarded, as the library's other
// report-once flags).

#include <cmath>

#include "coretools/math/matrix4.h"
#include "coretools/math/periodic.h"
#include "coretools/math/scalar.h"
#include "math_internal.h"

using ctmath::kPi;
using ctmath::kTwoPi;

namespace {

int gNegativePeriodReport = 1;
int gTooManyStepsReport = 1;

// The value is too far from ref for the period to mean anything.
int precision_lost(double ref, double* value) {
    // Callers cannot tell this case from the return value, which is 0 as on the normal path; the
    // value simply becomes ref.
    dbg_err_crash("adjust_mod_period", "total precision loss!");
    *value = ref;
    return 0;
}

}  // namespace

// Brings the value into the period that starts at ref - period / 2, low end included. With ref 0,
// period 10 and value 23 it steps down to 13, 3 and -7, then up once to 3. A value of 5 ends at
// -5.
int adjust_mod_period(double ref, double* value, double period) {
    if (period == 0) {
        dbg_err_order_debug("adjust_mod_period", "zero period");
        return 0;
    }
    if (period < 0) {
        if (gNegativePeriodReport) {
            gNegativePeriodReport = 0;
            dbg_err_info("adjust_mod_period", "negative peroid (future msgs suppressed.)");
        }
        // Like a zero period, a negative one leaves the value untouched and still returns 0.
        return 0;
    }
    double low = ref - period / 2;
    int down = 0, up = 0;
    while (low < *value && down < 81) {
        *value -= period;
        ++down;
    }
    while (low > *value && up < 81) {
        *value += period;
        ++up;
    }
    // Steps in both directions mean the value has crossed low and is in place. Otherwise the work
    // is done only if neither loop used up its 81 steps.
    if ((down > 0 && up > 0) || (down < 81 && up < 81)) {
        return 0;
    }
    double f = (*value - ref) / period;
    if (std::fabs(f) > 1e15) {
        return precision_lost(ref, value);
    }
    // The jump removes all but about one of the remaining whole periods, and the loops below
    // finish: f = 100.3 gives g = 100, takes off 99 periods and leaves the value 1.3 periods above
    // ref.
    double g = std::floor(f);
    if (g > 2) {
        *value -= period * (g - 1);
    } else if (g < -2) {
        *value -= period * (g + 1);
    }
    // No step limit, but a step that leaves the value unchanged (the period
    // below half an ulp of the value) can never arrive: treat it as the
    // precision loss it is.
    while (low < *value) {
        double next = *value - period;
        if (next == *value) {
            return precision_lost(ref, value);
        }
        *value = next;
    }
    while (low > *value) {
        double next = *value + period;
        if (next == *value) {
            return precision_lost(ref, value);
        }
        *value = next;
    }
    if (gTooManyStepsReport) {
        gTooManyStepsReport = 0;
        dbg_err_order_debug("adjust_mod_period",
                            "%g is too many iterations (future msgs suppressed)",
                            std::fabs(g) + 81);
    }
    return 0;
}

int adjust_angle_near(double ref, double* angle) { return adjust_mod_period(ref, angle, kTwoPi); }

// Moving ref down by 1e-13 lowers the window, so an angle that rounding put just under ref - pi
// stays there and does not jump a full turn up.
int adjust_angle_near_low(double ref, double* angle) {
    return adjust_mod_period(ref - 1e-13, angle, kTwoPi);
}

int adjust_angle_w_snap_epsilon(double ref, double* angle, int to_lower_end, double epsilon) {
    if (!angle) {
        dbg_err_crash("adjust_angle_w_snap_epsilon", "angle address not provided");
        return 0;
    }
    // The reduction must come first, since the snap compares only with the two ends of the range
    // around ref. With ref 0, epsilon 1e-6 and to_lower_end set, 3.1415926 becomes -pi.
    adjust_mod_period(ref, angle, kTwoPi);
    if (to_lower_end) {
        if (std::fabs(*angle - (ref + kPi)) < epsilon) {
            *angle = ref - kPi;
        }
    } else if (std::fabs(*angle - (ref - kPi)) < epsilon) {
        *angle = ref + kPi;
    }
    return 0;
}

double deg_to_rad(double degrees) { return degrees * 0.017453292519943295; }

double rad_to_deg(double radians) { return radians * 57.29577951308232; }

double matrix4_x_axis_angle(const matrix4* m) {
    const vector3 x{1, 0, 0};
    vector3 image;
    matrix4_apply_direction(m, &x, &image);
    // atan2 gets no direction when the image has no x and y part, so the angle is defined as 0
    // here.
    if (image.x == 0 && image.y == 0) {
        return 0.0;
    }
    double a = std::atan2(image.y, image.x);
    // Negative angles move up one turn: an image along -y gives 3/2 pi, not -1/2 pi.
    return a < 0 ? a + kTwoPi : a;
}

double ceil_int_as_double(double x) { return ceil_to_int(x); }

double ceil_tol(double x) {
    if (x < 1e-13 || x >= 2147483647.0) {
        return std::ceil(x);
    }
    double n = std::trunc(x);
    // A value less than 1e-13 above a whole number is taken as that number: 3 + 1e-14 gives 3,
    // while 3.2 gives 4.
    return x - n < 1e-13 ? n : n + 1;
}

double floor_tol(double x) {
    if (std::fabs(x) >= 2147483647.0) {
        return std::floor(x);
    }
    double f = std::floor(x);
    // The mirror case of ceil_tol: 3 - 1e-14 has floor 2 but lies within 1e-13 of 3, so 3 is
    // returned.
    return std::fabs(f + 1 - x) < 1e-13 ? f + 1 : f;
}

int double_to_int_clamped(double x) {
    // Clamping comes before the conversion so that large values stay within int range. A NaN fails
    // both comparisons and reaches the conversion.
    if (x > 1234567890.0) {
        return 1234567890;
    }
    if (x < -1234567890.0) {
        return -1234567890;
    }
    return ctmath_double_to_int(x);
}
