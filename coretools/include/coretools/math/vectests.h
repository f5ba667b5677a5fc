#pragma once
// Area math: small predicates and measures on vectors, lines and frames: tight
// orthogonality and parallelism, the dominant axis, polyline length, the
// nearest of several points, coincident and coplanar lines, projections onto
// planes, signed angles about an axis and the three angles that turn one
// frame into another.

#include "coretools/math/types.h"

int vector3_dominant_axis(const double v[3]);  // later index on equal magnitudes
// Unit vectors' |dot| < 1e-9; a zero vector counts as orthogonal.
int vector3_is_orthogonal(const vector3* a, const vector3* b);
int vector3_is_orthogonal_nonzero(const vector3* a, const vector3* b);  // 0 for a length < 1e-9
int vector3_is_parallel_tight(const vector3* a, const vector3* b);      // either way, 1e-9
int vector3_is_codirectional(const vector3* a, const vector3* b);       // same way, 1e-9
double polyline_length(const double points[][3], int count);
// Index of the nearest point (the first on ties); -1 for count < 1.
int nearest_point_index(const vector3* p, const vector3* points, int count);
// Parallel lines with p2 within 0.0001 of the first line.
int lines_coincide(const vector3* p1, const vector3* d1, const vector3* p2, const vector3* d2);
int lines_coplanar(const vector3* p1, const vector3* d1, const vector3* p2, const vector3* d2,
                   double tol);
// p moved along the unit normal n into the plane through o.
void point_project_plane(const vector3* p, const vector3* n, const vector3* o, vector3* out);
// p projected onto the frame's x-y plane, in world and in frame coordinates
// (either output may be null).
void point_project_frame_xy(const vector3* p, const transform3* f, vector3* world, vector3* local);
// The angle from `from` to `to` (unit vectors), negative when the turn about
// axis by its magnitude does not carry `from` onto `to`.
double signed_angle_about(const vector3* axis, const vector3* from, const vector3* to);
// The columns of p and q are two frames' axes; order is a permutation of
// 0, 1, 2. angles: about axis order[0] of p, then the intermediate axis
// order[1], then axis order[2] of q.
void frame_euler_angles(const double p[9], const double q[9], const int order[3], double angles[3]);
