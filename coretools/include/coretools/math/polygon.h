#pragma once
// Area math: plane tests on polygons and polylines stored as vector3 points (only x
// and y are read). A closed polygon repeats its first point at the end, so
// `count` points make count - 1 edges.
//
// The ray-parity tests count edges crossed by the ray from p towards +x
// more than 1e-9 beyond p; an edge through p itself is not counted, so a
// point on the right side of a polygon reads outside.

#include "coretools/math/types.h"

int point_in_polygon2(const double p[2], int count, const vector3* points);  // 1 in, 0 out
// -1 when p lies within tol of an edge, else as point_in_polygon2.
int point_in_polygon2_bound_tol(const double p[2], int count, const vector3* points, double tol);
int point_in_polygon2_bound(const double p[2], int count, const vector3* points);  // tol 1e-9
// n edges over n + 1 points: 0 counter-clockwise, 1 clockwise, -1 when every
// edge is horizontal.
int polygon2_orientation(int n, const vector3* points);
// n points, the last edge running from point n - 1 back to point 0.
int polygon2_orientation_wrap(int n, const vector3* points);
// 0 outside, 1 inside, 2 on the boundary, 3 degenerate triangle.
int point_in_triangle2(const double p[2], const double a[2], const double b[2], const double c[2]);
// Cuts the closed polyline (an xarray of vector3, closed in place when its
// ends differ) into simple loops: *loops becomes an xarray of pointers, each
// an xarray of vector3 with its first point repeated at the end; the caller
// owns them all. Answers the number of loops; 0 after the "bad inputs"
// report.
int extract_polyline_loops(vector3** polyline, void*** loops);
