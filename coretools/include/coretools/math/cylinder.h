#pragma once
// Area math: cylindrical coordinates (r, theta, z) relative to a frame: points, finite
// differences and derivatives both ways. Radii below 1e-9 count as on the
// axis, where theta is undefined and the rules of each function give it a
// value.

#include "coretools/math/types.h"

void cyl_to_point(const transform3* f, const double cyl[3], const double cyl_delta[3],
                  double out[3], double out_delta[3]);
void point_to_cyl(const transform3* f, const double p[3], const double p_delta[3], double out[3],
                  double out_delta[3]);
void cyl_to_point_axes(const transform3* f, const double cyl[3], double out[3]);
void cyl_curve_to_point(const transform3* f, const double cyl[3], const double cyl_d1[3],
                        const double cyl_d2[3], double out[3], double out_d1[3], double out_d2[3]);
void point_to_cyl_simple(const transform3* f, const double p[3], double out[3]);

// The general conversion of a point P and its derivatives in frame
// coordinates. For a curve D1 = D2 = the first derivative and D12 the
// second; for a surface the two first partials and the mixed one. C is read
// (keep_turn, use_given) and written; C1, C2, C12 receive the (r, theta, z)
// rates. Missing derivatives that an output needs give zeros.
void cart_to_cyl_derivs(const double P[3], const double D1[3], const double D2[3],
                        const double D12[3], int estimate1, int estimate2, double C[3],
                        int keep_turn, int use_given, double C1[3], int keep_angle1, int skip1,
                        double C2[3], int keep_angle2, int skip2, double C12[3], int keep_angle12);
void point_to_cyl_derivs_est(const double p[3], const double d1[3], const double d2[3],
                             const double d12[3], int estimate1, int estimate2, const transform3* f,
                             double theta, double out_cyl[3], double out_d1[3], double out_d2[3],
                             double out_d12[3]);
void point_to_cyl_derivs_at_angle(const double p[3], const double d1[3], const double d2[3],
                                  const double d12[3], const transform3* f, double theta,
                                  int ignored1, int ignored2, int ignored3, int ignored4,
                                  double out_cyl[3], double out_d1[3], double out_d2[3],
                                  double out_d12[3]);
