#pragma once
// Area math: tests and small constructions on axis-aligned boxes (outline, and its x-y
// extent) and the plane box rect2: containment, proximity and overlap with
// the library's tolerances, boxes of points, intersections, corners, and a
// box clipped by the half-space below a frame's x-y plane.

#include "coretools/math/types.h"

int segment2_box_intersect(const double a[2], const double b[2], const outline* box);
int box2_overlap(const outline* a, const outline* b);  // touching counts
// (xmin, ymin, 0, xmax, ymax, 0) over the points: 1; 0 (out unchanged) for
// count below 1.
int box2_of_points(int count, const vector3* points, outline* out);
// 1 when the x-y intersection is non-empty; out always written (its z range
// is the gap when the boxes miss in z).
int box_intersect(const outline* a, const outline* b, outline* out);
int point2_in_box_tol(const double p[2], const outline* box);  // bounds by math_equal_rel
int point_in_box_tol(const vector3* p, const outline* box);
int point_outside_box(const double p[3], const outline* box);
int point_near_box(const outline* box, const double p[3], double tol);
int point2_near_box(const outline* box, const double p[2], double tol);
int point2_near_rect2(const rect2* r, const double p[2], double tol);
// The same operations as rect2_add_point_b and rect2_add_rect2_b.
void rect2_add_point(rect2* r, const double p[2], int first);
void rect2_add_rect2(rect2* r, const rect2* s, int first);
// Corner 4k + 2j + i takes x from the lower (i = 0) or upper corner, y by j,
// z by k.
void box_corners(const outline* box, vector3 corners[8]);
// The box cut to the part below frame's x-y plane: 1, or 0 (unchanged) when
// no corner lies there.
int box_clip_halfspace(outline* box, const transform3* frame);
// 1 with the point where the line ab meets frame's x-y plane; 0 when ab is
// nearly parallel to it.
int segment_frame_plane_point(const transform3* frame, const vector3* a, const vector3* b,
                              vector3* out);
