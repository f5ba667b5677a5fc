#pragma once
// Area math: planes, lines and projections in space: a vector turned into a plane,
// projections and rejections, the derivative of a unit vector, lines meeting
// planes and cylinders, two and three planes, the foot of the common
// perpendicular of two lines, frame-plane distances, the split of a vector
// along two directions and two measures between transformed frame axes.
//
// Planes are a point and a normal, lines a point and a direction; neither
// needs unit length unless said. Status: 0 success; 3 a vector shorter than
// 1e-9; 4 the 3 by 3 system has no unique solution; 18 parallel or
// degenerate directions; 1 the linear solver found the system singular.

#include "coretools/math/types.h"

// v turned into the plane of unit normal n, keeping its length. A null v
// gives a zero out and 0; v along n gives 3 with out unchanged.
int rotate_onto_plane(const vector3* v, const vector3* n, vector3* out);
// (|a| / |b|) b, pointing a's way along b (a zero b gives zero).
void vector3_match_length_along(const vector3* a, const vector3* b, vector3* out);
void vector3_reject_unit(const vector3* a, const vector3* b, vector3* out);  // b unit
void vector3_project(const vector3* a, const vector3* b, vector3* out);      // zero b gives zero
// u = v / |v| and its derivative u' when v changes by dv; 3 (given outputs
// zeroed) when |v| < 1e-9. Either output may be null.
int vector3_unit_derivative(const vector3* v, const vector3* dv, vector3* u, vector3* du);
int frames_z_parallel(const double a[9], const double b[9]);  // |cos| of z axes > 0.9986
double frame_plane_dist(const vector3* q, const transform3* f);
// 1 with the crossing of line (point, direction) and f's x-y plane, its plane
// coordinates and the line parameter; 0 when |d . z| < 1e-6. Outputs may be
// null.
int line_frame_plane_point(const transform3* f, const vector3 line[2], vector3* point, double uv[2],
                           double* t);
int line_plane_point(const vector3* p, const vector3* n, const vector3* q, const vector3* d,
                     double out[3]);
int plane_plane_line(const vector3* pa, const vector3* na, const vector3* pb, const vector3* nb,
                     vector3* point, vector3* dir);
int plane_plane_point_near(const vector3* q, const vector3* na, const vector3* pa,
                           const vector3* nb, const vector3* pb, vector3* out);
int three_planes_point(const vector3* na, const vector3* pa, const vector3* nb, const vector3* pb,
                       const vector3* nc, const vector3* pc, vector3* out);
// The point of line (q, d1) nearest line (pb, d2).
int line_line_foot(const vector3* q, const vector3* d1, const vector3* pb, const vector3* d2,
                   vector3* out);
// Parameters where p + t d meets the cylinder of radius r about the line
// (c, axis): 0 none, 1 tangent (t[1] = t[0]), 2 two, 3 one, 5 the line lies
// on the cylinder.
int line_cylinder_params(const vector3* p, const vector3* d, const vector3* c, const vector3* axis,
                         double r, double tol, double t[2]);
// Distance of p from the plane line (q, d); d is normalised in place.
int point2_line2_dist(const double p[2], const double q[2], double d[2], double* dist);
// a, b with w nearest a u + b v (uv: u then v); 1 with zeros when u or v is
// shorter than 1e-9 or the two are dependent.
int vector3_split_two(const vector3 uv[2], const vector3* w, double ab[2]);
void axes_angle(const transform3* const frames[2], const int signs[2], const transform3 moves[2],
                double* angle);
void axes_offset(const transform3* const frames[2], const int signs[2], const transform3 moves[2],
                 double* offset);
