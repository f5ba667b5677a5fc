// Circle tangents.

#include <cmath>

#include "coretools/math/direction.h"
#include "coretools/math/rotation.h"
#include "coretools/math/tangents.h"
#include "coretools/math/vector.h"
#include "math_internal.h"

// Finds where tangent lines touch circles in space, from a point to one circle and between two
// circles. Both finders first slide a centre along the given axis into a common plane, so the
// caller's centre is overwritten. They then work out an angle from the radii and the distance, and
// turn a radius through it about the axis to reach each touching point. The axis must have unit
// length for the projection to hold.
void point_project_to_plane_of(const vector3* o, const vector3* n, vector3* p) {
    double h = (p->x - o->x) * n->x + (p->y - o->y) * n->y + (p->z - o->z) * n->z;
    *p = vector3{p->x - h * n->x, p->y - h * n->y, p->z - h * n->z};
}

int circle_point_at(const vector3* centre, const vector3* axis, double radius, double angle,
                    const vector3* dir, double sign, vector3* out) {
    double f = sign * radius;
    vector3 start{centre->x + f * dir->x, centre->y + f * dir->y, centre->z + f * dir->z};
    return point_rotate_about_line(centre, axis, angle, &start, out);
}

int point_circle_tangents(const vector3* p, vector3* centre, const vector3* axis, double radius,
                          double tol, vector3 out[2]) {
    // Written negated so that a NaN radius is refused as well.
    if (!(tol < radius)) {
        return 0;
    }
    point_project_to_plane_of(p, axis, centre);
    vector3 v{centre->x - p->x, centre->y - p->y, centre->z - p->z};
    double e = vector3_length(&v);
    if (radius - tol > e) {
        return 0;
    }
    if (tol >= std::fabs(e - radius)) {
        out[0] = *p;
        return 1;
    }
    if (vector3_normalize(&v, &v) != 0) {
        return 0;
    }
    double a = std::acos(radius / e);
    // v runs from p to the centre, so sign -1 starts on the side facing p. Radius 1 at distance 2
    // gives acos(0.5), 60 degrees to either side.
    circle_point_at(centre, axis, radius, a, &v, -1, &out[0]);
    circle_point_at(centre, axis, radius, -a, &v, -1, &out[1]);
    return 2;
}

int circle_circle_tangents(const vector3* c1, const vector3* ax1, double r1, vector3* c2,
                           const vector3* ax2, double r2, vector3 out1[4], vector3 out2[4]) {
    if (!isvecpar(ax1, ax2)) {
        return 0;
    }
    point_project_to_plane_of(c1, ax2, c2);
    vector3 v{c2->x - c1->x, c2->y - c1->y, c2->z - c1->z};
    double d = vector3_length(&v);
    if (vector3_normalize(&v, &v) != 0 || r1 == 0 || r2 == 0) {
        return 0;
    }
    double f = r1 - r2;
    if (!(std::fabs(f) <= d)) {
        return 0;
    }
    // 1 touches from inside, 2 overlaps, 3 touches from outside, 4 stands apart; the kind equals
    // the number of tangents returned.
    int kind = std::fabs(f) == d ? 1 : d < r1 + r2 ? 2 : d == r1 + r2 ? 3 : 4;
    int count = 0;
    if (kind >= 2) {
        double a = std::acos(std::fabs(f) / d);
        if (r1 < r2) {
            a = ctmath::kPi - a;
        }
        circle_point_at(c1, ax1, r1, a, &v, 1, &out1[count]);
        // Starting opposite v and turning by a - pi ends in the direction of v turned by a, so
        // both radii are parallel.
        circle_point_at(c2, ax1, r2, a - ctmath::kPi, &v, -1, &out2[count]);
        circle_point_at(c1, ax1, r1, -a, &v, 1, &out1[count + 1]);
        circle_point_at(c2, ax1, r2, ctmath::kPi - a, &v, -1, &out2[count + 1]);
        count += 2;
    }
    if (kind == 4) {
        // Inner tangents cross at distance o from c1: radii 1 and 1 at d = 4 give o = 2 and 60
        // degrees.
        double o = r1 * d / (r1 + r2);
        double a = std::acos(r1 / o);
        circle_point_at(c1, ax1, r1, a, &v, 1, &out1[count]);
        circle_point_at(c2, ax1, r2, a, &v, -1, &out2[count]);
        circle_point_at(c1, ax1, r1, -a, &v, 1, &out1[count + 1]);
        circle_point_at(c2, ax1, r2, -a, &v, -1, &out2[count + 1]);
        count += 2;
    }
    if (kind == 1 || kind == 3) {
        vector3 t = (r2 < r1 || kind == 3)
                        ? vector3{c1->x + r1 * v.x, c1->y + r1 * v.y, c1->z + r1 * v.z}
                        : vector3{c2->x - r2 * v.x, c2->y - r2 * v.y, c2->z - r2 * v.z};
        out1[count] = t;
        out2[count] = t;
        ++count;
    }
    return count;
}
