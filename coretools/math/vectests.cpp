// Vector, line and frame tests.

#include <cmath>

#include "coretools/math/arrays.h"
#include "coretools/math/closest.h"
#include "coretools/math/direction.h"
#include "coretools/math/rotation.h"
#include "coretools/math/vectests.h"
#include "coretools/math/vector.h"
#include "coretools/math/xform.h"
#include "math_internal.h"

namespace {

// Both inputs are normalized first, so the result is the cosine of the angle between them. A
// vector shorter than 1e-9 becomes zero and gives 0, which the tests below read as orthogonal but
// not as parallel.
double unit_dot(const vector3* a, const vector3* b) {
    vector3 ua, ub;
    vector3_normalize(a, &ua);
    vector3_normalize(b, &ub);
    return vector3_dot(&ua, &ub);
}

// The flip lets frame_euler_angles reverse a cross product for odd axis orders.
vector3 unit(const vector3& v, bool negate) {
    vector3 w = negate ? vector3{-v.x, -v.y, -v.z} : v, out;
    vector3_normalize(&w, &out);
    return out;
}

}  // namespace

// The >= sends ties to the later axis: {2, -2, 1} gives 1, and three equal magnitudes give 2.
int vector3_dominant_axis(const double v[3]) {
    int best = 0;
    for (int i = 1; i < 3; ++i) {
        if (std::fabs(v[i]) >= std::fabs(v[best])) {
            best = i;
        }
    }
    return best;
}

int vector3_is_orthogonal(const vector3* a, const vector3* b) {
    return std::fabs(unit_dot(a, b)) < 1e-9 ? 1 : 0;
}

// Keeps out the near-zero vectors that vector3_is_orthogonal alone accepts; the negated >= also
// rejects a NaN length.
int vector3_is_orthogonal_nonzero(const vector3* a, const vector3* b) {
    if (!(vector3_length(a) >= 1e-9) || !(vector3_length(b) >= 1e-9)) {
        return 0;
    }
    return vector3_is_orthogonal(a, b);
}

int vector3_is_parallel_tight(const vector3* a, const vector3* b) {
    return std::fabs(std::fabs(unit_dot(a, b)) - 1) < 1e-9 ? 1 : 0;
}

int vector3_is_codirectional(const vector3* a, const vector3* b) {
    return std::fabs(unit_dot(a, b) - 1) < 1e-9 ? 1 : 0;
}

double polyline_length(const double points[][3], int count) {
    double sum = 0;
    for (int i = 1; points && i < count; ++i) {
        vector3 a{points[i - 1][0], points[i - 1][1], points[i - 1][2]};
        vector3 b{points[i][0], points[i][1], points[i][2]};
        sum += vector3_dist(&a, &b);
    }
    return sum;
}

// Squared distances sort like distances, so no root is needed. The strict < keeps the lowest index
// among equally near points.
int nearest_point_index(const vector3* p, const vector3* points, int count) {
    if (count < 1 || !points) {
        return -1;
    }
    int best = 0;
    double bestD = vector3_dist_sq(p, &points[0]);
    for (int i = 1; i < count; ++i) {
        double d = vector3_dist_sq(p, &points[i]);
        if (d < bestD) {
            best = i;
            bestD = d;
        }
    }
    return best;
}

int lines_coincide(const vector3* p1, const vector3* d1, const vector3* p2, const vector3* d2) {
    if (!isvecpar_alias(d1, d2)) {
        return 0;
    }
    double dist = 0;
    point_line_dist(d1, p1, p2, &dist);
    return dist < 0.0001 ? 1 : 0;
}

int lines_coplanar(const vector3* p1, const vector3* d1, const vector3* p2, const vector3* d2,
                   double tol) {
    if (isvecpar(d1, d2)) {
        return 1;
    }
    // n is not normalized, so tol applies to the gap between the lines times the length of n:
    // doubling d1 doubles the tested value.
    vector3 n = cross(*d1, *d2), w{p2->x - p1->x, p2->y - p1->y, p2->z - p1->z};
    return std::fabs(vector3_dot(&n, &w)) < tol ? 1 : 0;
}

// n must have unit length, since h * n is the step back to the plane. With n = (0, 0, 1), o = (0,
// 0, 2) and p = (3, 4, 7), h is 5 and the result (3, 4, 2).
void point_project_plane(const vector3* p, const vector3* n, const vector3* o, vector3* out) {
    double h = (p->x - o->x) * n->x + (p->y - o->y) * n->y + (p->z - o->z) * n->z;
    *out = vector3{p->x - h * n->x, p->y - h * n->y, p->z - h * n->z};
}

void point_project_frame_xy(const vector3* p, const transform3* f, vector3* world, vector3* local) {
    vector3 x, y, z, o, q;
    transform3_get_axes(f, &x, &y, &z, &o);
    point_project_plane(p, &z, &o, &q);
    if (world) {
        *world = q;
    }
    if (local) {
        transform3 inv;
        transform3_invert_similarity(f, &inv);
        transform3_apply(&inv, &q, local);
    }
}

// The arc cosine gives only the size of the angle, so from and to must be unit vectors. Turning
// from by that size shows the sign: plus if it lands along to, minus otherwise.
double signed_angle_about(const vector3* axis, const vector3* from, const vector3* to) {
    double x = acos_clamped(vector3_dot(from, to));
    vector3 turned;
    vector3_rotate_about_axis(x, axis, from, &turned);
    return isvecpar(&turned, to) != 1 ? -x : x;
}

void frame_euler_angles(const double p[9], const double q[9], const int order[3],
                        double angles[3]) {
    const int i = order[0], j = order[1], k = order[2];
    if (i < 0 || i > 2 || j < 0 || j > 2 || k < 0 || k > 2 || i == j || j == k || i == k) {
        angles[0] = angles[1] = angles[2] = 0;
        return;
    }
    // Odd permutations of the axes reverse the cross products below, so unit must negate them.
    const bool odd = (i == 0 && j == 2) || (i == 1 && j == 0) || (i == 2 && j == 1);
    double pt[9], qt[9];
    matrix_transpose(3, 3, p, pt);
    matrix_transpose(3, 3, q, qt);
    vector3 P[3], Q[3];
    for (int c = 0; c < 3; ++c) {
        P[c] = vector3{pt[3 * c], pt[3 * c + 1], pt[3 * c + 2]};
        Q[c] = vector3{qt[3 * c], qt[3 * c + 1], qt[3 * c + 2]};
    }
    // When these two axes line up, their cross product gives no usable direction for the middle
    // axis, so this case returns early.
    if (int par = isvecpar(&P[i], &Q[k])) {
        angles[0] = 0;
        angles[1] = acos_clamped(vector3_dot(&P[j], &Q[j]));
        angles[2] = par < 0 ? ctmath::kPi : 0;
        return;
    }
    // P[j] becomes the middle rotation axis, perpendicular to both outer axes. P[k] must still
    // hold its original value for the first angle, and P[i] may be replaced only after that angle
    // and w are done.
    P[j] = unit(cross(Q[k], P[i]), odd);
    vector3 w = unit(cross(P[i], P[j]), odd);
    angles[0] = signed_angle_about(&P[i], &P[k], &w);
    angles[1] = signed_angle_about(&P[j], &w, &Q[k]);
    P[i] = unit(cross(P[j], Q[k]), odd);
    angles[2] = signed_angle_about(&Q[k], &P[i], &Q[i]);
}
