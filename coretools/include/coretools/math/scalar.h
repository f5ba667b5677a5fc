#pragma once
// Area math: scalar, plane and point helpers: tolerant comparisons, a safe ratio, sign,
// rounding, an overflow-safe hypotenuse, the tolerant quadratic solver,
// guarded interpolation, point-line helpers, plane-vector operations,
// averages of points and directions, small swaps and copies.
//
// Status results: 0 success; 3 a vector too short to normalise; 4 no input
// vectors. Only vector3_mean_vector allocates (base library).

#include "coretools/math/types.h"

// ===========================================================================
// Scalars
// ===========================================================================

// The ceiling as an int; NaN and values outside the int range give INT_MIN
// (what the processor's conversion gives, defined here on purpose).
int ceil_to_int(double x);
double ratio_capped(double a, double b);  // BIG_BOUND when a 1e-9 >= b, else a / b
int compare_tol(double a, double b);      // 0 within 1e-9, else 1 (a > b) or -1
int sign_of(double x);                    // 1 when x > 0, else -1 (also for 0)
double hypot_safe(double a, double b);
// Tolerant equality with a relative and an absolute tolerance (both small: 1;
// one small: within 0.1 abs; else within abs or rel times the larger).
int values_match(double a, double b, double rel, double abs);
int values_match_first(double a, double b, double rel, double abs);
int values_match_first_rel(double a, double b, double rel, double abs);
// Roots of a t^2 + b t + c = 0. kind: 0 complex pair (real part, imaginary
// part), 1 double root, 2 two real roots, 3 linear (one root), 4 no
// solution, 5 every t solves.
void solve_quadratic_tol(double a, double b, double c, double tol, double roots[2], int* kind);
double interpolate_guarded(double a, double b, double t, double va, double vb, double tol);
double vectorn_max_abs(int n, const double* v);

// ===========================================================================
// Comparing vectors (1 or 0)
// ===========================================================================

int vector3_differ(const vector3* a, const vector3* b);  // some component off by > 1e-9
int vector2_differ(const vector2* a, const vector2* b);
int vectorn_equal_tol(const double* a, const double* b, int n, double tol);
// Two axis pairs (six doubles each; null reads as zeros); the same pointer
// counts as equal.
int vector3_pair_equal_tol(const vector3* a, const vector3* b, double tol);
int vector3_within(const vector3* v, double tol);

// ===========================================================================
// Points and lines
// ===========================================================================

double point_line_through_dist(const vector3* p, const vector3* a, const vector3* b);
double point_line_dir_dist_sq(const vector3* p, const vector3* q, const vector3* dir);
int point_segment_project(const vector3* p, const vector3* a, const vector3* b, double tol,
                          vector3* foot, double* dist, double* param);
int point_project_to_line(const vector3* p, const vector3* dir, const vector3* q, vector3* out);
void vector3_reject(const vector3* v, const vector3* dir, vector3* out);

// ===========================================================================
// Plane vectors
// ===========================================================================

double vector2_cross(const vector2* a, const vector2* b);
double vector2_dist_sq(const vector2* a, const vector2* b);
double vector2_dist_sq_b(const vector2* a, const vector2* b);
double vectorn_dist(int n, const double* a, const double* b);
double vectorn_dist_sq(int n, const double* a, const double* b);
void vector2_lincomb(double alpha, const vector2* u, double beta, const vector2* v, vector2* out);
vector2* vector2_lincomb_r(double alpha, const vector2* u, double beta, const vector2* v,
                           vector2* out);
int vector2_normalize(const vector2* v, vector2* out);
void vector2_to_vector3(const vector2* v, vector3* out);
void vector2_assign(const vector2* src, vector2* dst);

// ===========================================================================
// Averages, copies and swaps
// ===========================================================================

void vector3_centroid(const vector3* points, int count, vector3* out);
int vector3_mean_direction(const vector3* dirs, int count, vector3* out);
int vector3_mean_vector(const vector3* vecs, int count, vector3* out);
void axis_pair_copy(const vector3* src, vector3* dst);  // null src: x and y axes
vector3* vector3_swap(vector3* a, vector3* b);
void vector2_swap(vector2* a, vector2* b);
void int3_swap(int* a, int* b);
