#pragma once
// Area math: tangents to circles in space. A circle is its centre, a unit axis normal
// to its plane and its radius. The constructions move the caller's centre
// into the plane of the other input.

#include "coretools/math/types.h"

// p := p moved into the plane through o with unit normal n.
void point_project_to_plane_of(const vector3* o, const vector3* n, vector3* p);
// (centre + sign radius dir) turned about the axis through the centre.
int circle_point_at(const vector3* centre, const vector3* axis, double radius, double angle,
                    const vector3* dir, double sign, vector3* out);
// The touching points of the tangents from p: 0, 1 (p on the circle within
// tol) or 2.
int point_circle_tangents(const vector3* p, vector3* centre, const vector3* axis, double radius,
                          double tol, vector3 out[2]);
// The common tangents of two coplanar circles (0 to 4); out1[t] and out2[t]
// touch circle 1 and circle 2.
int circle_circle_tangents(const vector3* c1, const vector3* ax1, double r1, vector3* c2,
                           const vector3* ax2, double r2, vector3 out1[4], vector3 out2[4]);
