#pragma once
// Area math: vector primitives: plane, space and n-vectors, the transform3 basics, a
// general matrix product and the orthonormal-rows check.
//
// Inputs come first, outputs last; a scalar stands before the vector it
// scales; the count of an n-vector operation is its first argument. Every
// component-wise operation, the cross product, the perpendicular and the
// transform applications accept an output equal to one of their inputs. The
// `_r` twins return their output pointer. Status 3: a vector too short to
// normalise (below 1e-9) or two vectors too nearly parallel.

#include "coretools/math/types.h"

// ===========================================================================
// Component-wise operations and measures
// ===========================================================================

void vector2_copy(const vector2* src, vector2* dst);
void vector3_copy(const vector3* src, vector3* dst);       // null src: zeros
void vectorn_copy(int n, const double* src, double* dst);  // null src: zeros

void vector2_add(const vector2* a, const vector2* b, vector2* out);
vector2* vector2_add_r(const vector2* a, const vector2* b, vector2* out);
void vector3_add(const vector3* a, const vector3* b, vector3* out);
vector3* vector3_add_r(const vector3* a, const vector3* b, vector3* out);
void vectorn_add(int n, const double* a, const double* b, double* out);
double* vectorn_add_r(int n, const double* a, const double* b, double* out);

void vector2_sub(const vector2* a, const vector2* b, vector2* out);
vector2* vector2_sub_r(const vector2* a, const vector2* b, vector2* out);
void vector3_sub(const vector3* a, const vector3* b, vector3* out);
vector3* vector3_sub_r(const vector3* a, const vector3* b, vector3* out);
void vectorn_sub(int n, const double* a, const double* b, double* out);
double* vectorn_sub_r(int n, const double* a, const double* b, double* out);

void vector3_scale(double s, const vector3* v, vector3* out);
vector3* vector3_scale_r(double s, const vector3* v, vector3* out);
void vectorn_scale(int n, double s, const double* v, double* out);
double* vectorn_scale_r(int n, double s, const double* v, double* out);

// out = alpha u + beta v
void vector3_lincomb(double alpha, const vector3* u, double beta, const vector3* v, vector3* out);
vector3* vector3_lincomb_r(double alpha, const vector3* u, double beta, const vector3* v,
                           vector3* out);
void vectorn_lincomb(int n, double alpha, const double* u, double beta, const double* v,
                     double* out);
double* vectorn_lincomb_r(int n, double alpha, const double* u, double beta, const double* v,
                          double* out);

double vector2_dot(const vector2* a, const vector2* b);
double vector3_dot(const vector3* a, const vector3* b);
double vectorn_dot(int n, const double* a, const double* b);  // n = 0: 0

// vector3_length scales by the largest component, so no square overflows or
// underflows; the others square directly.
double vector2_length(const vector2* v);
double vector3_length(const vector3* v);
double vectorn_length(int n, const double* v);

double vector2_dist(const vector2* a, const vector2* b);
double vector3_dist(const vector3* a, const vector3* b);
double vector3_dist_sq(const vector3* a, const vector3* b);

// ===========================================================================
// Space-only operations
// ===========================================================================

void vector3_cross(const vector3* a, const vector3* b, vector3* out);
vector3* vector3_cross_r(const vector3* a, const vector3* b, vector3* out);
double vector3_triple(const vector3* a, const vector3* b, const vector3* c);  // a . (b x c)
int vector3_normalize(const vector3* v, vector3* out);  // 0, or 3 with out zero
// e x v for the axis e of the smallest component (the last of near-equal
// ones); perpendicular to v, not normalised.
void vector3_perpendicular(const vector3* v, vector3* out);
// Unit vector along a x b and the sine of the angle; 3 (out zero, sine 0)
// when a or b is shorter than 1e-9 or the sine is below 1e-4.
int vector3_unit_normal(const vector3* a, const vector3* b, vector3* out, double* sine);
int vector3_parallel_dir(const vector3* a, const vector3* b);  // cosine 0.996
// 1 same direction, -1 opposite, 0 neither; null stands for the z axis.
int vector3_parallel_dir_tol(const vector3* a, const vector3* b, double tol);
int vector3_is_perpendicular(const vector3* a, const vector3* b);     // |cos| <= 0.0014
void vector3_set(double x, double y, double z, vector3* out);         // null out: nothing
void vector3_get(const vector3* v, double* x, double* y, double* z);  // null v: zeros

// ===========================================================================
// Transforms and matrices
// ===========================================================================

int transform3_copy(const transform3* src, transform3* dst);  // null src: identity
int matrix3_copy(const matrix3* src, matrix3* dst);           // null src: identity
void transform3_get_axes(const transform3* t, vector3* x, vector3* y, vector3* z, vector3* origin);
void transform3_set_axes(transform3* t, const vector3* x, const vector3* y, const vector3* z,
                         const vector3* origin);
void transform3_apply_linear(const transform3* t, const vector3* v, vector3* out);  // R v
void transform3_apply(const transform3* t, const vector3* p, vector3* out);         // R p + t
// out = a after b (b applied first).
int transform3_compose(const transform3* a, const transform3* b, transform3* out);
int transform3_normalize_axes(transform3* t);  // 0, or 3 leaving t unchanged
void transform2_apply(const transform2* m, const vector2* p, vector2* out);
// C (m by n) = A (m by k) B (k by n), row-major; C must not overlap A or B.
void matrix_multiply(int m, int k, int n, const double* A, const double* B, double* C);
// Reports (run modes other than the normal one) the largest deviations of the
// n rows of length m from orthonormal; returns 0.
int rows_check_orthonormal(int n, int m, const double* values);
