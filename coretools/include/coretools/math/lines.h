#pragma once
// Area math: lines and segments against each other and against axis-aligned boxes:
// clipping a line to a box in space or in the x-y plane, closest-approach
// parameters of two lines, two tolerance models of plane segment
// intersection, segment crossings of box faces, and a screen point mapped
// onto a frame's plane.
//
// A line3 is a point and a direction; the point of parameter t is
// p + t d, counted in units of d. Status: 0 success; 1 the 2 by 2 solve
// failed (parallel); 3 a direction too short to normalise; 4 no crossing;
// 10 the closest-approach solve failed; 18 parallel lines; 41 no
// intersection (or a zero direction).

#include "coretools/math/types.h"

struct line3 {
    vector3 p;
    vector3 d;
};
static_assert(sizeof(line3) == 6 * sizeof(double));

// line: point then direction; the corners may come in either order per axis.
// tmin and tmax (either may be null) receive the parameter interval inside.
int line_clip_box(const double line[6], const vector3* a, const vector3* b, double* tmin,
                  double* tmax);
// In the x-y plane; sets the z components of the line and both corners to 0.
int line_clip_box_xy(line3* line, vector3* a, vector3* b, double* tmin, double* tmax);
// Entry and exit parameters of a line (unit direction) through the
// quadrilateral of four plane points; sets the line's z components to 0.
int line_clip_quad_xy(line3* line, const vector2 points[4], double* tmin, double* tmax);
// Closest-approach parameters of two lines with unit directions; 1 when
// 1 - (d1 . d2)^2 is not above tol (1e-4, fine 1.96e-6).
int line_line_closest_params(const line3* l1, const line3* l2, double* t1, double* t2);
int line_line_closest_params_fine(const line3* l1, const line3* l2, double* t1, double* t2);
int line_line_closest_params_tol(const line3* l1, const line3* l2, double* t1, double* t2,
                                 double tol);
int lines_closest_params(const vector3* p1, const vector3* d1, const vector3* p2, const vector3* d2,
                         double* t1, double* t2);
int lines_closest_params_sel(const vector3* p1, const vector3* d1, const vector3* p2,
                             const vector3* d2, double* t1, double* t2, int fine);
// Closest points, parameters, distance and unit normal of two lines (any
// direction lengths): 0; 18 parallel (dist only, normal unnormalised); 10.
int line_line_closest(const vector3* p1, const vector3* d1, const vector3* p2, const vector3* d2,
                      vector3* point1, vector3* point2, double t[2], double* dist, vector3* normal);
int line_line_nearest_point(const vector3* p1, const vector3* d1, const vector3* p2,
                            const vector3* d2, vector3* out);
// p1 + s d1 = p2 + t d2 in the plane: st = (s, t).
int line2_intersect_params(const vector2* p1, const vector2* d1, const vector2* p2,
                           const vector2* d2, double st[2]);
// 1 with the two face crossings (t1 <= t2) of line (six doubles) and box
// (lower x, y, z, upper x, y, z); else 0.
int line_box_params(const double line[6], const double box[6], double* t1, double* t2);
// 1 when the x-y line (point, direction) passes between the corners of the
// rectangle box (xmin, ymin, xmax, ymax) widened by tol, else 0.
int line2_crosses_rect(const double line[6], const double box[4], double tol);
// Plane segments meeting within the distance tol: 1 with the parameters on
// both (s, t may be null), else 0.
int segment2_intersect_tol(const vector2* a1, const vector2* b1, const vector2* a2,
                           const vector2* b2, double* s, double* t, double tol);
int segment2_intersect(const vector2* a1, const vector2* b1, const vector2* a2, const vector2* b2,
                       double* s, double* t);  // tol 1e-9
int segment2_intersects(const vector2* a1, const vector2* b1, const vector2* a2, const vector2* b2);
// The same on the x-y parts of space points, tol in parameter units.
int segment_xy_intersect_tol(const vector3* a1, const vector3* b1, const vector3* a2,
                             const vector3* b2, double* s, double* t, double tol);
int segment_xy_intersect(const vector3* a1, const vector3* b1, const vector3* a2, const vector3* b2,
                         double* s, double* t);  // tol 1e-9
int segment_xy_intersects(const vector3* a1, const vector3* b1, const vector3* a2,
                          const vector3* b2);
// The number (0, 1, 2) of distinct parameters where segment ab crosses the
// faces of the box lower..upper, ascending in t.
int segment_box_crossings(const vector3* a, const vector3* b, const vector3* lower,
                          const vector3* upper, double t[2]);
int interval_contains_pair(const double v[2], const double e[2]);
// 0 with the frame-plane coordinates of the view ray through screen point
// uv; 4 when the ray misses the plane.
int screen_point_to_frame_plane(const double uv[2], const matrix4* view, const transform3* frame,
                                double out[2]);
