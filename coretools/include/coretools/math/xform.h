#pragma once
// Area math: transform3 algebra beyond the primitives: inverses (fast for similarities,
// general by linear solves), relative transforms, conjugates and mirrors,
// frame tests, scaling, translations, splits, the mixed difference of four
// frames; the plane transform2 and the row-vector matrix32 / matrix22 maps.
//
// matrix32: six doubles, the images of the x axis (m0, m1), the y axis
// (m2, m3) and the origin (m4, m5); (x, y) maps to
// (m0 x + m2 y + m4, m1 x + m3 y + m5). matrix22: its first four.
// Status: 0 success; 3 too degenerate for the fast inverse (first row of R
// squared below 1e-18); else the linear solver's status.

#include "coretools/math/types.h"

int transform3_invert_similarity(const transform3* a, transform3* out);  // out may be a
int transform3_invert(const transform3* a, transform3* out);             // pivots above 1e-4
int transform3_relative(const transform3* a, const transform3* b, transform3* out);
int transform3_between_frames(const vector3* origin_a, const vector3* origin_b, const vector3* x_a,
                              const vector3* x_b, const vector3* y_a, const vector3* y_b,
                              const vector3* z_a, const vector3* z_b, transform3* out);
void transform3_conjugate(const transform3* t, const transform3* s, transform3* out);
void transform3_mirror_in_frame(const transform3* f, transform3* out);
// With G the inverse of F0: out = F1 G, and values the difference of F3 G
// from (F1 G)(F2 G), nine linear entries then three of translation.
int transform3_mixed_difference(const vector3* o0, const vector3* o1, const vector3* o2,
                                const vector3* o3, const vector3* x0, const vector3* x1,
                                const vector3* x2, const vector3* x3, const vector3* y0,
                                const vector3* y1, const vector3* y2, const vector3* y3,
                                const vector3* z0, const vector3* z1, const vector3* z2,
                                const vector3* z3, transform3* out, double values[12]);
int transform3_is_identity(const transform3* t);
int transform3_is_orthonormal(const transform3* t);
int transform3_is_right_handed(const transform3* t);
int transform3_is_left_handed(const transform3* t);
int transform3_differ_tol(const transform3* a, const transform3* b, double tol);
int points_match_transformed(const vector3* points, const double* ref, int count,
                             const transform3* t, double tol);
int points_match(const vector3* points, const double* ref, int count, double tol);
void transform3_scale(const transform3* t, double f, transform3* out);
void transform3_translation(const vector3* v, transform3* out);
void transform3_clear_translation(transform3* t);
void transform3_split(const transform3* t, vector3* x, vector3* y, vector3* z, vector3* origin);
void transform3_apply_points(const transform3* t, vector3* points, int count);
void transform2_to_transform3(const transform2* t2, transform3* out);
void transform2_compose(const transform2* a, const transform2* b, transform2* out);  // b first
double transform2_det(const transform2* t);                                          // 1 for null
void vector2_apply_matrix32(const double m[6], vector2* p);
void vector2_apply_matrix22(const double m[4], vector2* v);
