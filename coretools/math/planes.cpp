// Planes, lines and projections.
//
// Divisions, in order:
//   1. Turning, projecting and differentiating vectors
//   2. Lines and planes
//   3. Splits and frame-axis measures

#include <cmath>

#include "coretools/math/direction.h"
#include "coretools/math/linsolve.h"
#include "coretools/math/planes.h"
#include "coretools/math/scalar.h"
#include "coretools/math/vector.h"
#include "math_internal.h"

namespace {

// The columns of r are the frame's axes and t is its origin; the plane functions below take column
// 2 as the plane normal.
vector3 column(const transform3* f, int j) { return {f->r[0][j], f->r[1][j], f->r[2][j]}; }
vector3 origin(const transform3* f) { return {f->t[0], f->t[1], f->t[2]}; }

// Solves the rows x . r_i = b_i; the solution lands in b.
int solve_rows(const vector3& r0, const vector3& r1, const vector3& r2, double b[3], double tol) {
    double A[9] = {r0.x, r0.y, r0.z, r1.x, r1.y, r1.z, r2.x, r2.y, r2.z};
    // The right-hand side is overwritten, so callers build b afresh for each call and read the
    // point from it only when the status is 0.
    return solvelin_sys_tol(3, A, b, tol);
}

// The double one step above 1e-12.
const double kPlaneTol = std::nextafter(1e-12, 1.0);

}  // namespace

// ===========================================================================
// 1. Turning, projecting and differentiating vectors
// ===========================================================================

int rotate_onto_plane(const vector3* v, const vector3* n, vector3* out) {
    vector3 unit;
    // A v without direction is not an error: the result is zero and the status 0.
    if (vector3_normalize(v, &unit) != 0) {
        *out = vector3{0, 0, 0};
        return 0;
    }
    // No division by the length of n, so n must be a unit vector. For v = (3, 0, 4) and n along z,
    // w is (3, 0, 0) and the result (5, 0, 0): the length of v is kept, not that of its
    // projection.
    vector3 w = axpy(*v, -dot(*v, *n), *n);
    vector3 wu;
    if (vector3_normalize(&w, &wu) != 0) {
        if (get_run_mode() != 0) {
            spg_printf("rotate_onto_plane: failed\n");
        }
        // v is along the normal, so no direction in the plane is preferred; out is left unwritten.
        return MATH_E_TOO_SHORT;
    }
    vector3_scale(vector3_length(v), &wu, out);
    return 0;
}

// Gives b the length of a and points it to a's side: a = (3, 4, 0) and b = (2, 0, 0) give (5, 0,
// 0). A dot product of exactly 0 takes the reversed direction.
void vector3_match_length_along(const vector3* a, const vector3* b, vector3* out) {
    double lb = vector3_length(b);
    if (lb == 0) {
        *out = vector3{0, 0, 0};
        return;
    }
    double f = vector3_length(a) / lb;
    vector3_scale(dot(*a, *b) > 0 ? f : -f, b, out);
}

// b must have unit length, since its square is not divided out as it is in vector3_project.
void vector3_reject_unit(const vector3* a, const vector3* b, vector3* out) {
    *out = axpy(*a, -dot(*a, *b), *b);
}

void vector3_project(const vector3* a, const vector3* b, vector3* out) {
    double bb = dot(*b, *b);
    if (bb == 0) {
        *out = vector3{0, 0, 0};
        return;
    }
    vector3_scale(dot(*a, *b) / bb, b, out);
}

int vector3_unit_derivative(const vector3* v, const vector3* dv, vector3* u, vector3* du) {
    double len = vector3_length(v);
    if (len < 1e-9) {
        if (u) {
            *u = vector3{0, 0, 0};
        }
        if (du) {
            *du = vector3{0, 0, 0};
        }
        return MATH_E_TOO_SHORT;
    }
    vector3 unit{v->x / len, v->y / len, v->z / len};
    // Only the part of dv across v turns the unit vector; the part along v merely changes the
    // length. For v = (2, 0, 0) and dv = (1, 4, 0), d is (0, 4, 0) and du is (0, 2, 0).
    vector3 d = axpy(*dv, -dot(*dv, unit), unit);
    if (du) {
        *du = vector3{d.x / len, d.y / len, d.z / len};
    }
    if (u) {
        *u = unit;
    }
    return 0;
}

int frames_z_parallel(const double a[9], const double b[9]) {
    vector3 za{a[2], a[5], a[8]}, zb{b[2], b[5], b[8]};
    vector3_normalize(&za, &za);
    vector3_normalize(&zb, &zb);
    // The absolute value makes opposite axes count as parallel. The limit on the cosine allows
    // about 3 degrees between them.
    return std::fabs(dot(za, zb)) > 0.9986 ? 1 : 0;
}

// The distance is signed, positive on the side the z axis points to, and is a true length only
// while that axis is a unit vector.
double frame_plane_dist(const vector3* q, const transform3* f) {
    return dot(sub(*q, origin(f)), column(f, 2));
}

// ===========================================================================
// 2. Lines and planes
// ===========================================================================

int line_frame_plane_point(const transform3* f, const vector3 line[2], vector3* point, double uv[2],
                           double* t) {
    vector3 z = column(f, 2), o = origin(f);
    double a = dot(line[1], z);
    // The direction is not normalised, so its length affects this limit. The return value is 1 for
    // a hit and 0 for none, and on 0 no output is written.
    if (!(std::fabs(a) >= 1e-6)) {
        return 0;
    }
    // t counts in lengths of line[1]: from (0, 0, 5) along (0, 0, -2) to the plane z = 0 it is -5
    // / -2 = 2.5.
    double tt = dot(sub(o, line[0]), z) / a;
    vector3 p = axpy(line[0], tt, line[1]);
    if (point) {
        *point = p;
    }
    if (uv) {
        vector3 w = sub(p, o);
        uv[0] = dot(w, column(f, 0));
        uv[1] = dot(w, column(f, 1));
    }
    if (t) {
        *t = tt;
    }
    return 1;
}

int line_plane_point(const vector3* p, const vector3* n, const vector3* q, const vector3* d,
                     double out[3]) {
    double a = dot(*n, *d);
    // The limit applies to the raw dot product, so it stands for a fixed angle only when n and d
    // are unit vectors. The negated form rejects NaN as well.
    if (!(std::fabs(a) >= 0.0014)) {
        return MATH_E_PARALLEL;
    }
    vector3 r = axpy(*q, dot(sub(*p, *q), *n) / a, *d);
    out[0] = r.x;
    out[1] = r.y;
    out[2] = r.z;
    return 0;
}

int plane_plane_line(const vector3* pa, const vector3* na, const vector3* pb, const vector3* nb,
                     vector3* point, vector3* dir) {
    vector3 c = cross(*na, *nb), d;
    if (vector3_normalize(&c, &d) != 0) {
        return MATH_E_PARALLEL;
    }
    // Two planes leave a whole line of solutions. The third row, x . d = 0, picks the point of
    // that line nearest the coordinate origin: planes x = 1 and y = 2 give (1, 2, 0).
    double b[3] = {dot(*pa, *na), dot(*pb, *nb), 0};
    if (solve_rows(*na, *nb, d, b, 1e-4) != 0) {
        return MATH_E_NONE;
    }
    *point = vector3{b[0], b[1], b[2]};
    *dir = d;
    return 0;
}

int plane_plane_point_near(const vector3* q, const vector3* na, const vector3* pa,
                           const vector3* nb, const vector3* pb, vector3* out) {
    vector3 c = cross(*na, *nb);
    // The third row is the plane through q across the common line, so the solution is the foot of
    // q on that line. c need not be unit length, because both sides of the row carry its length.
    double b[3] = {dot(*pa, *na), dot(*pb, *nb), dot(*q, c)};
    int status = solve_rows(*na, *nb, c, b, kPlaneTol);
    if (status == 0) {
        *out = vector3{b[0], b[1], b[2]};
    }
    return status;
}

int three_planes_point(const vector3* na, const vector3* pa, const vector3* nb, const vector3* pb,
                       const vector3* nc, const vector3* pc, vector3* out) {
    // Each plane is written as x . n = p . n, so the normals may have any nonzero length.
    double b[3] = {dot(*pa, *na), dot(*pb, *nb), dot(*pc, *nc)};
    int status = solve_rows(*na, *nb, *nc, b, kPlaneTol);
    if (status == 0) {
        *out = vector3{b[0], b[1], b[2]};
    }
    return status;
}

int line_line_foot(const vector3* q, const vector3* d1, const vector3* pb, const vector3* d2,
                   vector3* out) {
    vector3 l = cross(*d1, *d2), b1, b2;
    if (vector3_normalize(&l, &l) != 0) {
        return MATH_E_PARALLEL;
    }
    b1 = cross(*d1, l);
    b2 = cross(*d2, l);
    if (vector3_normalize(&b1, &b1) != 0 || vector3_normalize(&b2, &b2) != 0) {
        return MATH_E_PARALLEL;
    }
    // The rows for l and b1 hold the point on the first line, and the b2 row is the plane through
    // the second line along the common perpendicular. With the x axis as first line and a second
    // through (3, 0, 5) along y, the foot is (3, 0, 0).
    double b[3] = {dot(*q, l), dot(*q, b1), dot(*pb, b2)};
    if (solve_rows(l, b1, b2, b, 1e-4) != 0) {
        return MATH_E_NONE;
    }
    *out = vector3{b[0], b[1], b[2]};
    return 0;
}

int line_cylinder_params(const vector3* p, const vector3* d, const vector3* c, const vector3* axis,
                         double r, double tol, double t[2]) {
    vector3 a;
    double ld = vector3_length(d);
    // This guards the division tol / ld below, as well as the need for an axis direction.
    if (vector3_normalize(axis, &a) != 0 || !(ld >= 1e-9)) {
        return 0;
    }
    vector3 w = sub(*p, *c);
    double dd = dot(*d, a), e = dot(w, a);
    double roots[2] = {0, 0};
    int kind = 4;
    // Taking the axis components out of d and w leaves the distance from the axis as a quadratic
    // in t. For p = (-5, 0, 0), d = (1, 0, 0), axis z through the origin and r = 2 it is t^2 - 10t
    // + 21, with roots 3 and 7. Dividing tol by ld turns a distance into a parameter step.
    solve_quadratic_tol(dot(*d, *d) - dd * dd, 2.0 * (dot(w, *d) - dd * e),
                        dot(w, w) - e * e - r * r, tol / ld, roots, &kind);
    // The result tells the caller how much of t is filled: both entries for 1 and 2, only t[0] for
    // 3, and nothing for 5 or 0.
    switch (kind) {
        case 1:
            t[0] = t[1] = roots[0];
            return 1;
        case 2:
            t[0] = roots[0];
            t[1] = roots[1];
            return 2;
        case 3:
            t[0] = roots[0];
            return 3;
        case 5:
            return 5;
        default:  // complex roots, or no solution
            return 0;
    }
}

int point2_line2_dist(const double p[2], const double q[2], double d[2], double* dist) {
    vector2 v{d[0], d[1]};
    if (vector2_normalize(&v, &v) != 0) {
        return MATH_E_TOO_SHORT;
    }
    // The caller's d is normalised in place as a side effect, but only once the direction is known
    // to be usable.
    d[0] = v.x;
    d[1] = v.y;
    double wx = p[0] - q[0], wy = p[1] - q[1];
    double along = wx * v.x + wy * v.y;
    *dist = std::hypot(wx - along * v.x, wy - along * v.y);
    return 0;
}

// ===========================================================================
// 3. Splits and frame-axis measures
// ===========================================================================

int vector3_split_two(const vector3 uv[2], const vector3* w, double ab[2]) {
    double lu = vector3_length(&uv[0]), lv = vector3_length(&uv[1]);
    ab[0] = ab[1] = 0;
    if (!(lu >= 1e-9) || !(lv >= 1e-9)) {
        return 1;
    }
    double m = dot(uv[0], uv[1]);
    // These are the least-squares equations for w = a * uv[0] + b * uv[1], each row divided by its
    // vector's length. Any part of w outside their plane is dropped: (2, 0, 0), (0, 4, 0) and w =
    // (2, 2, 7) give 1 and 0.5. On failure ab stays at zero.
    double A[4] = {lu, m / lu, m / lv, lv};
    double b[2] = {dot(*w, uv[0]) / lu, dot(*w, uv[1]) / lv};
    int status = solvelin_sys(2, A, b);
    if (status != 0) {
        return status;
    }
    ab[0] = b[0];
    ab[1] = b[1];
    return 0;
}

namespace {

// The z axis of frames[k] with its sign, turned by the linear part of
// moves[k].
vector3 moved_z(const transform3* const frames[2], const int signs[2], const transform3 moves[2],
                int k) {
    vector3 z = column(frames[k], 2), out;
    vector3_scale(static_cast<double>(signs[k]), &z, &z);
    // Only the linear part is applied, because a direction must not pick up the translation.
    transform3_apply_linear(&moves[k], &z, &out);
    return out;
}

}  // namespace

void axes_angle(const transform3* const frames[2], const int signs[2], const transform3 moves[2],
                double* angle) {
    vector3 z0 = moved_z(frames, signs, moves, 0), z1 = moved_z(frames, signs, moves, 1);
    vector3 l = cross(z1, z0);
    vector3_normalize(&l, &l);
    // Crossing with l gives each axis the same quarter turn about l, so the angle between a and b
    // is that between the two moved axes. The result is pi minus it.
    vector3 a = cross(z0, l), b = cross(z1, l);
    vector3_normalize(&a, &a);
    vector3_normalize(&b, &b);
    *angle = ctmath::kPi - vector3_angle_about(&l, &b, &a);
}

void axes_offset(const transform3* const frames[2], const int signs[2], const transform3 moves[2],
                 double* offset) {
    vector3 z0 = moved_z(frames, signs, moves, 0);
    // Normalising after the move keeps a scale in moves[0] or in the axis from stretching the
    // measured offset.
    vector3_normalize(&z0, &z0);
    vector3 o0 = origin(frames[0]), o1 = origin(frames[1]);
    // Origins are points, so they take the full transform with translation, unlike the axis. The
    // offset is positive when the second origin lies on the side that the signed first axis points
    // to.
    transform3_apply(&moves[0], &o0, &o0);
    transform3_apply(&moves[1], &o1, &o1);
    *offset = dot(z0, sub(o1, o0));
}
