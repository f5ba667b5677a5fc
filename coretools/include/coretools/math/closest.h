#pragma once
// Area math: distances and closest points between points, segments, infinite lines
// and polylines in space and in the plane, and the coincidence test of two
// segments. Squared distances are returned where callers compare,
// distances where they measure. A segment AB has parameter 0 at A and 1 at
// B. (The tolerant comparisons of doubles are in equal.h.)
//
// Foot codes: 1 the foot is A (also for a segment shorter than 1e-9); 2 the
// foot is B; 3 strictly between (or anywhere with the line flag).

#include "coretools/math/types.h"

double point2_segment_dist_sq(const double p[2], const vector2* a, const vector2* b,
                              double foot[2]);
double point2_segment_dist(const double p[2], const vector2* a, const vector2* b, double foot[2]);
int point_segment_foot(const vector3* p, const vector3* a, const vector3* b, int line,
                       vector3* foot, double* t);
// Outputs may be null.
double point_segment_dist_sq_param(const vector3* p, const vector3* a, const vector3* b,
                                   vector3* foot, double* t);
double point_segment_dist_sq(const vector3* p, const vector3* a, const vector3* b, vector3* foot);
double point_line_dist_sq_param(const vector3* p, const vector3* a, const vector3* b, vector3* foot,
                                double* t);
double point_segment_dist_foot(const vector3* p, const vector3* a, const vector3* b, vector3* foot);
double point_segment_dist(const vector3* p, const vector3* a, const vector3* b);
// Distance of q from the line through p along d: 0, or 3 when d . d < 1e-18
// (then |q - p|).
int point_line_dist(const vector3* d, const vector3* p, const vector3* q, double* dist);
// Signed distance of q from the plane through p spanned by d1 and d2, or
// (parallel d1, d2) its distance from the line through p along d1.
void point_span_dist(const vector3* d1, const vector3* p, const vector3* d2, const vector3* q,
                     double* dist);

// Squared distance from p to the polyline; segment (0-based) and t of the
// nearest point (either may be null). extend: beyond the ends along the end
// segments' lines.
double point_polyline_nearest(const vector3* p, const vector3* points, int count, int extend,
                              int* segment, double* t);
// Every local nearest segment: 1-based indices and parameters appended to
// the two xarrays, which are emptied (or made) first. Answers their count.
int point_polyline_candidates(const vector3* p, const vector3* points, int count, int extend,
                              int** segments, double** params);

// Squared distance between segments p0p1 and q0q1 with the parameters and
// points of the closest pair and the parallel flag; every output may be null.
double segment_segment_closest_sq(const vector3* p0, const vector3* p1, const vector3* q0,
                                  const vector3* q1, double* s, double* t, vector3* on_p,
                                  vector3* on_q, int* parallel);
double segment_segment_closest(const vector3* p0, const vector3* p1, const vector3* q0,
                               const vector3* q1, double* s, double* t, vector3* on_p,
                               vector3* on_q, int* parallel);
double line_line_dist(const vector3* p1, const vector3* d1, const vector3* p2, const vector3* d2);
// 1 same direction, -1 reversed, 0 the segments' ends do not match within tol.
int segment_match(const vector3* const seg_a[2], const vector3* const seg_b[2], double tol);
