#pragma once
// Area math: curve and surface differential quantities from derivative vectors: the
// curvature vector of a curve, principal curvatures and directions of a
// surface, and second derivatives along a tangent direction.
//
// first: U then V (six doubles); second: Suu, Suv, Svv (nine doubles).
// Status: 26 a first derivative too short; 153 U and V nearly parallel or
// shorter than the given minimums; 99 no real principal curvatures; 77 a
// principal direction cannot be formed; 3 a direction too short; else the
// normaliser's or the tangent split's status.

#include "coretools/math/types.h"

// 1 unless a function bound as "new_curv_vect" answers 0 (looked up once).
int use_new_curv_vect();
int curve_curvature_vector(const vector3* d1, const vector3* d2, vector3* out);
// curv: larger first; distinct 0 for a double root (no directions then).
// param_dirs (du1, dv1, du2, dv2) and dirs (two vectors) may be null.
int surface_principal_curvatures(const double first[6], const double second[9],
                                 const vector3* normal, double tol, double min_u, double min_v,
                                 double curv[2], int* distinct, double param_dirs[4],
                                 double dirs[6]);
int surface_second_deriv_along(const double first[6], const double second[9], const vector3* dir,
                               vector3* out);
int surface_derivs_along_param_dir(const double first[6], const double second[9],
                                   const vector3* dir, vector3* out_dir, vector3* out_second);
// c A + s B for the pair (A, B), where c U + s V fits dir.
int surface_map_tangent(const double first[6], const double pair[6], const vector3* dir,
                        vector3* out);
