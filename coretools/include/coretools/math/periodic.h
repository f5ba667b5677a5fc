#pragma once
// Area math: periodic values, angles and tolerant rounding: moving a value by whole
// periods into the window [ref - period / 2, ref + period / 2), snapping
// angles at the window's edge, degree and radian conversion, the turn of a
// matrix about z, and roundings that ignore fractions below 1e-13.

#include "coretools/math/types.h"

int adjust_mod_period(double ref, double* value, double period);  // returns 0
int adjust_angle_near(double ref, double* angle);                 // window ref +- pi
int adjust_angle_near_low(double ref, double* angle);
// Within epsilon of the half turn an angle goes to the chosen end of the
// window (to_lower_end: ref - pi, else ref + pi).
int adjust_angle_w_snap_epsilon(double ref, double* angle, int to_lower_end, double epsilon);
double deg_to_rad(double degrees);
double rad_to_deg(double radians);
double matrix4_x_axis_angle(const matrix4* m);  // [0, 2 pi)
double ceil_int_as_double(double x);
double ceil_tol(double x);
double floor_tol(double x);
// +-1234567890 beyond that range, else truncated toward zero; NaN gives
// INT_MIN.
int double_to_int_clamped(double x);
