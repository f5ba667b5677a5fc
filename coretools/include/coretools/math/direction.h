#pragma once
// Area math: angles and direction tests: parallel, opposite and perpendicular tests,
// angles between directions, sectors, and inverse trigonometric functions
// that forgive a cosine a hair outside [-1, 1]. The fixed tolerances are part
// of the behaviour callers rely on. Where noted, a null direction stands for
// the z axis. Parallel results: 1 same direction, -1 opposite, 0 neither.

#include "coretools/math/types.h"

int isvecpar(const vector3* a, const vector3* b);  // cosine 0.99999902
int isvecpar_in_plane(const vector3* a, const vector3* b, const vector3* n);
int vector3_parallel_dir_in_plane(const vector3* a, const vector3* b, const vector3* n);
int vector3_is_parallel_cross(const vector3* a, const vector3* b);  // |a x b|^2 < 1.96e-6
int vector3_is_perpendicular_tol(const vector3* a, const vector3* b, double tol);
int vector3_is_perpendicular_loose(const vector3* a, const vector3* b);
double true_angle_between_vectors(const vector3* a, const vector3* b);  // [0, pi]
// The angle from a to b in [0, 2 pi), counter-clockwise about axis (null:
// the unsigned angle in [0, pi]).
double vector3_angle_about(const vector3* axis, const vector3* a, const vector3* b);
// 1 when the angle between a and b equals that between c and d, -1 when the
// two are supplementary, else 0 (within 0.0014).
int vector_pairs_same_angle(const vector3* a, const vector3* b, const vector3* c, const vector3* d);
int vector3_in_sector(const vector3* a, const vector3* b, const vector3* d, const vector3* n);
int vector2_in_sector(const vector2* a, const vector2* b, const vector2* d, double tol);
int vector2_turn(const vector2* a, const vector2* b);
int vectors_all_transverse(const vector3* v, int count, const vector3* n, double tol);
// Solutions of a cos t + b sin t + c = 0 in [-pi, pi]: the count (0, 1, 2).
int solve_cos_sin(double a, double b, double c, double angles[2]);
double acos_clamped(double x);
double asin_clamped(double x);
double acos_degrees(double x);
