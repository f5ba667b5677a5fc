#pragma once
// Area math: derivatives with respect to a parameter: of inverses and compositions of
// transform3 values, of normalised vectors and unit normals, the curvature
// of a curve, cylindrical coordinates with derivatives to Cartesian ones
// (alone and in a frame), and the first fundamental form of a surface.
// A derivative of a transform3 is twelve doubles: R' then t'.
//
// Status results: 0 success; 3 a vector too short (below 1e-9); 26 a
// missing argument; 30 a first derivative whose squared length is below
// 1e-9; else the status of transform3_invert.

#include "coretools/math/types.h"

int transform3_invert_derivs(const transform3* T, const transform3* dT, const transform3* ddT,
                             transform3* inv, transform3* dinv, transform3* ddinv);
void transform3_compose_derivs(const transform3* A, const transform3* dA, const transform3* ddA,
                               const transform3* B, const transform3* dB, const transform3* ddB,
                               transform3* AB, transform3* dAB, transform3* ddAB);
// (R_a R_b, R_a t_b): b followed by the linear part of a.
void transform3_linear_compose(const transform3* a, const transform3* b, transform3* out);
int vector3_normalize_derivative(const vector3* v, const vector3* dv, vector3* out);
// a and b must not be parallel.
void unit_normal_derivative(const vector3* a, const vector3* b, const vector3* da,
                            const vector3* db, vector3* out);
int vector3_curvature(const vector3* d1, const vector3* d2, const vector3* normal, double* k);
// (r, angle, z) and its derivatives to Cartesian values, in place.
int cylindrical_to_cartesian(vector3* p, vector3* dp, vector3* ddp);
void cylinder_eval(const vector3* c, const vector3* du, const vector3* dv, const vector3* duv,
                   const transform3* frame, vector3* point, vector3* point_u, vector3* point_v,
                   vector3* point_uv);
const double* fundamental_form(const double s[6], vector3* out);
const double* fundamental_form_b(const double s[6], vector3* out);
double fundamental_form_eval(const vector3* efg, const double d[2]);
