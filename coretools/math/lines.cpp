// Lines, segments and boxes.
//
// Divisions, in order:
//   1. Clipping lines to boxes
//   2. Closest approach of two lines
//   3. Plane segment intersections
//   4. Box-face crossings and the screen ray

#include <cmath>

#include "coretools/ctsort.h"
#include "coretools/math/lines.h"
#include "coretools/math/linsolve.h"
#include "coretools/math/matrix4.h"
#include "coretools/math/planes.h"
#include "coretools/math/vector.h"
#include "math_internal.h"

namespace {

// ===========================================================================
// 1. Clipping lines to boxes
// ===========================================================================

// The clip of both box forms. axes lists the axes from the primary on.
int clip_axes(const double p[3], const double d[3], const double a[3], const double b[3],
              const int* axes, int naxes, double tol, double* tmin, double* tmax) {
    // Slab clipping with the parameter interval [tin, tout] that the primary axis sets and the
    // other axes narrow. For the box 0..2 on each axis and the line from (-1, 1, 1) along x, the
    // primary x slab gives tin = 1 and tout = 3, and the y and z slabs leave both alone. Mirroring
    // p and d together keeps t unchanged, so the results still apply to the caller's line.
    double P[3], D[3], lo[3], hi[3];
    for (int k = 0; k < naxes; ++k) {
        int q = axes[k];
        double mn = std::fmin(a[q], b[q]), mx = std::fmax(a[q], b[q]);
        if (d[q] >= 0) {
            P[q] = p[q], D[q] = d[q], lo[q] = mn, hi[q] = mx;
        } else {
            // Mirrored, so every direction is non-negative.
            P[q] = -p[q], D[q] = -d[q], lo[q] = -mx, hi[q] = -mn;
        }
    }
    int q0 = axes[0];
    if (!(D[q0] >= 1e-9)) {  // also NaN
        return MATH_E_DISJOINT;
    }
    // D[q0] is at least 1e-9 here and not negative, so lo is the entry side and hi the exit side.
    // That is why axes[0] has to be the axis with the largest direction component.
    double tin = (lo[q0] - P[q0]) / D[q0];
    double tout = (hi[q0] - P[q0]) / D[q0];
    for (int k = 1; k < naxes; ++k) {
        int q = axes[k];
        double win = P[q] + tin * D[q], wout = P[q] + tout * D[q];
        // The line enters the interval already past this slab. A miss under tol is forgiven by
        // stretching the slab to the entry point, so the trim below shrinks the interval to that
        // point instead of leaving it reversed.
        if (hi[q] < win) {
            if (!(win - hi[q] < tol)) {
                return MATH_E_DISJOINT;
            }
            hi[q] = win;
        }
        if (lo[q] > wout) {
            if (!(lo[q] - wout < tol)) {
                return MATH_E_DISJOINT;
            }
            lo[q] = wout;
        }
        // Where the coordinate moves by no more than tol across the interval, the interval is left
        // as it is: D[q] may be zero or tiny and must not be a divisor.
        if (wout - win > tol) {
            if (win < lo[q]) {
                tin += (lo[q] - win) / D[q];
            }
            if (hi[q] < wout) {
                tout += (hi[q] - wout) / D[q];
            }
        }
    }
    // A box unbounded along the primary axis ends here too, since its infinite parameters cannot
    // be reported.
    if (!std::isfinite(tin) || !std::isfinite(tout)) {
        return MATH_E_DISJOINT;
    }
    if (tmin) {
        *tmin = std::fmin(tin, tout);
    }
    if (tmax) {
        *tmax = std::fmax(tin, tout);
    }
    return 0;
}

}  // namespace

// Orders the axes by falling |d| and leaves the rest to clip_axes. A direction of (0.6, 0, 0.8)
// gives the order z, x, y. The corners may come in any order, and tmin and tmax may be null.
// Parameters count in multiples of d, which need not be a unit vector, but its largest component
// must reach 1e-9. The tolerance grows with the box diagonal.
int line_clip_box(const double line[6], const vector3* a, const vector3* b, double* tmin,
                  double* tmax) {
    const double* p = line;
    const double* d = line + 3;
    const double A[3] = {a->x, a->y, a->z}, B[3] = {b->x, b->y, b->z};
    double ax = std::fabs(d[0]), ay = std::fabs(d[1]), az = std::fabs(d[2]);
    int axes[3];
    if (az >= ax && az >= ay) {
        axes[0] = 2, axes[1] = 0, axes[2] = 1;
    } else if (ax >= ay) {
        axes[0] = 0, axes[1] = 1, axes[2] = 2;
    } else {
        axes[0] = 1, axes[1] = 0, axes[2] = 2;
    }
    if (std::fabs(d[axes[1]]) < std::fabs(d[axes[2]])) {
        int s = axes[1];
        axes[1] = axes[2];
        axes[2] = s;
    }
    return clip_axes(p, d, A, B, axes, 3, 1e-9 * vector3_dist(a, b), tmin, tmax);
}

int line_clip_box_xy(line3* line, vector3* a, vector3* b, double* tmin, double* tmax) {
    // Flattens the caller's own line and corners: the z values are lost after the call, even when
    // the result is disjoint.
    line->p.z = line->d.z = a->z = b->z = 0;
    const double p[3] = {line->p.x, line->p.y, 0}, d[3] = {line->d.x, line->d.y, 0};
    const double A[3] = {a->x, a->y, 0}, B[3] = {b->x, b->y, 0};
    int axes[2] = {0, 1};
    if (std::fabs(d[0]) < std::fabs(d[1])) {
        axes[0] = 1, axes[1] = 0;
    }
    double tol = 1e-9 * std::hypot(a->x - b->x, a->y - b->y);
    return clip_axes(p, d, A, B, axes, 2, tol, tmin, tmax);
}

// Intersects the line with the quad's edges in turn and stops at the second hit. The line's
// direction must have unit length in xy, because line_line_closest_params relies on it. The line's
// z values are zeroed in place, and tmin and tmax are written only on success, so neither may be
// null.
int line_clip_quad_xy(line3* line, const vector2 points[4], double* tmin, double* tmax) {
    line->p.z = line->d.z = 0;
    double hits[2];
    int count = 0;
    for (int i = 0; i < 4 && count < 2; ++i) {
        const vector2& s = points[i];
        const vector2& e = points[(i + 1) % 4];
        double ex = e.x - s.x, ey = e.y - s.y, len = std::hypot(ex, ey);
        line3 edge{{s.x, s.y, 0}, {0, 0, 0}};
        if (len > 1e-9) {
            edge.d = vector3{ex / len, ey / len, 0};
        }
        double t1, t2;
        // The edge direction is a unit vector, so t2 is a distance along the edge and is compared
        // with len, not with 1. An edge parallel to the line makes the solve fail and is passed
        // over.
        if (line_line_closest_params(line, &edge, &t1, &t2) == 0 && t2 >= 0 && t2 <= len) {
            hits[count++] = t1;
        }
    }
    if (count < 2) {
        return MATH_E_DISJOINT;
    }
    *tmin = std::fmin(hits[0], hits[1]);
    *tmax = std::fmax(hits[0], hits[1]);
    return 0;
}

// ===========================================================================
// 2. Closest approach of two lines
// ===========================================================================

int line_line_closest_params_tol(const line3* l1, const line3* l2, double* t1, double* t2,
                                 double tol) {
    // Requires the connecting vector to be perpendicular to both directions, which gives t1 - a t2
    // = d1.w and a t1 - t2 = d2.w. The 1 and -1 in the matrix stand for d.d, so both directions
    // must be unit vectors.
    vector3 w = sub(l2->p, l1->p);
    double a = dot(l1->d, l2->d);
    double A[4] = {1, -a, a, -1};
    double b[2] = {dot(l1->d, w), dot(l2->d, w)};
    // After elimination the second pivot is 1 - a^2 in size, the squared sine of the angle between
    // the lines, and tol is compared with that. On failure t1 and t2 stay untouched.
    int status = solvelin_sys_tol(2, A, b, tol);
    if (status == 0) {
        *t1 = b[0];
        *t2 = b[1];
    }
    return status;
}

int line_line_closest_params(const line3* l1, const line3* l2, double* t1, double* t2) {
    // A squared sine of 1e-4 treats lines within about 0.57 degrees of each other as parallel.
    return line_line_closest_params_tol(l1, l2, t1, t2, 1e-4);
}

int line_line_closest_params_fine(const line3* l1, const line3* l2, double* t1, double* t2) {
    // A squared sine of 1.96e-6 narrows the parallel range to about 0.08 degrees.
    return line_line_closest_params_tol(l1, l2, t1, t2, 1.96e-6);
}

int lines_closest_params_sel(const vector3* p1, const vector3* d1, const vector3* p2,
                             const vector3* d2, double* t1, double* t2, int fine) {
    // The directions are copied without normalizing, so the caller must pass unit vectors. Solving
    // into locals lets either output be null.
    line3 a{*p1, *d1}, b{*p2, *d2};
    double s, t;
    int status = fine ? line_line_closest_params_fine(&a, &b, &s, &t)
                      : line_line_closest_params(&a, &b, &s, &t);
    if (status == 0) {
        if (t1) {
            *t1 = s;
        }
        if (t2) {
            *t2 = t;
        }
    }
    return status;
}

int lines_closest_params(const vector3* p1, const vector3* d1, const vector3* p2, const vector3* d2,
                         double* t1, double* t2) {
    return lines_closest_params_sel(p1, d1, p2, d2, t1, t2, 0);
}

int line_line_closest(const vector3* p1, const vector3* d1, const vector3* p2, const vector3* d2,
                      vector3* point1, vector3* point2, double t[2], double* dist,
                      vector3* normal) {
    vector3 n, w = sub(*p2, *p1);
    vector3_cross(d1, d2, &n);
    double dd = dot(w, n);
    if (dd < 0) {
        n = vector3{-n.x, -n.y, -n.z};
        dd = -dd;
    }
    double ln = vector3_length(&n);
    // Written so that NaN also counts as parallel. The cross product is not normalized, so the
    // threshold scales with the lengths of d1 and d2.
    if (!(ln >= 1e-4)) {
        vector3 u;
        vector3_normalize(d2, &u);
        // Parallel lines have no usable common normal, so the distance is what remains of w after
        // its part along d2 is removed. In this case normal receives the raw, nearly zero cross
        // product, and t, point1 and point2 are not written.
        w = axpy(w, -dot(w, u), u);
        *dist = vector3_length(&w);
        *normal = n;
        return MATH_E_PARALLEL;
    }
    double A[4] = {dot(*d1, *d1), -dot(*d1, *d2), dot(*d2, *d1), -dot(*d2, *d2)};
    double b[2] = {dot(*d1, w), dot(*d2, w)};
    *dist = dd / ln;
    *normal = vector3{n.x / ln, n.y / ln, n.z / ln};
    // dist and normal are already set when this fails. With unit directions that happens for sines
    // between 1e-4 and 1e-2: the cross product passes its test, but the solver's pivot is the
    // squared sine.
    if (solvelin_sys_multi(2, 1, A, b, 1e-4) != 0) {
        return MATH_E_SINGULAR;
    }
    t[0] = b[0];
    t[1] = b[1];
    *point1 = axpy(*p1, b[0], *d1);
    *point2 = axpy(*p2, b[1], *d2);
    return 0;
}

int line_line_nearest_point(const vector3* p1, const vector3* d1, const vector3* p2,
                            const vector3* d2, vector3* out) {
    // Normalizes copies of the directions, as the unit-vector solve needs. The result is the point
    // on the first line, which differs from the one on the second when the lines are skew.
    line3 a{*p1, {}}, b{*p2, {}};
    if (vector3_normalize(d1, &a.d) != 0 || vector3_normalize(d2, &b.d) != 0) {
        return MATH_E_TOO_SHORT;
    }
    double t1, t2;
    int status = line_line_closest_params(&a, &b, &t1, &t2);
    if (status == 0) {
        *out = axpy(a.p, t1, a.d);
    }
    return status;
}

int line2_intersect_params(const vector2* p1, const vector2* d1, const vector2* p2,
                           const vector2* d2, double st[2]) {
    // Solves p1 + s d1 = p2 + t d2. st holds the right-hand side and is solved in place, so after
    // a failure it contains leftovers and not its former values.
    double A[4] = {d1->x, -d2->x, d1->y, -d2->y};
    st[0] = p2->x - p1->x;
    st[1] = p2->y - p1->y;
    return solvelin_sys(2, A, st);
}

// Returns 1 for success and 0 for none, unlike the status codes of the clip functions. box holds
// the three lower bounds, then the three upper ones, and must be in that order, because the inside
// test compares without sorting or slack.
int line_box_params(const double line[6], const double box[6], double* t1, double* t2) {
    double found[2];
    int count = 0;
    for (int q = 0; q < 3 && count < 2; ++q) {
        // A line that hardly moves along q cannot be divided by that component, so both faces of
        // the axis are skipped.
        if (!(std::fabs(line[3 + q]) > 1e-9)) {
            continue;
        }
        for (int side = 0; side < 2 && count < 2; ++side) {
            double t = (box[3 * side + q] - line[q]) / line[3 + q];
            bool inside = true;
            for (int r = 0; r < 3; ++r) {
                if (r != q) {
                    double v = line[r] + t * line[3 + r];
                    inside = inside && v >= box[r] && v <= box[3 + r];
                }
            }
            if (inside) {
                found[count++] = t;
            }
        }
    }
    if (count != 2) {
        return 0;
    }
    *t1 = std::fmin(found[0], found[1]);
    *t2 = std::fmax(found[0], found[1]);
    return 1;
}

int line2_crosses_rect(const double line[6], const double box[4], double tol) {
    // The rectangle's four corners, widened by tol, relative to the line's
    // point, against the line's normal (dy, -dx).
    double nx = line[4], ny = -line[3];
    const double xs[2] = {box[0] - tol, box[2] + tol}, ys[2] = {box[1] - tol, box[3] + tol};
    int positive = 0;
    for (double x : xs) {
        for (double y : ys) {
            positive += nx * (x - line[0]) + ny * (y - line[1]) >= 0 ? 1 : 0;
        }
    }
    // Corners all on one side mean no crossing. A zero direction makes every product zero, which
    // counts as four and also returns 0.
    return positive == 0 || positive == 4 ? 0 : 1;
}

// ===========================================================================
// 3. Plane segment intersections
// ===========================================================================

namespace {

// Squared distance of u from the range 0..1: 1.2 gives 0.04, and 0.5 gives 0.
double excess(double u) {
    if (u < 0) {
        return u * u;
    }
    return u > 1 ? (u - 1) * (u - 1) : 0.0;
}

// Projects p onto the line a + s d (|d|^2 = l): the parameter and the
// squared distance from the foot.
double project2(const vector2& p, const vector2& a, const vector2& d, double l, double* s) {
    double wx = p.x - a.x, wy = p.y - a.y;
    *s = (wx * d.x + wy * d.y) / l;
    double fx = wx - *s * d.x, fy = wy - *s * d.y;
    return fx * fx + fy * fy;
}

// Returns 1 so that callers can store the parameters and report the hit in one statement.
int accept(double sv, double tv, double* s, double* t) {
    if (s) {
        *s = sv;
    }
    if (t) {
        *t = tv;
    }
    return 1;
}

}  // namespace

int segment2_intersect_tol(const vector2* a1, const vector2* b1, const vector2* a2,
                           const vector2* b2, double* s, double* t, double tol) {
    // Slightly more than half of tol, so that widening both boxes by w cannot reject segments that
    // lie exactly tol apart.
    double w = tol / 1.999999999;
    if (std::fmax(a1->x, b1->x) + w < std::fmin(a2->x, b2->x) - w ||
        std::fmax(a2->x, b2->x) + w < std::fmin(a1->x, b1->x) - w ||
        std::fmax(a1->y, b1->y) + w < std::fmin(a2->y, b2->y) - w ||
        std::fmax(a2->y, b2->y) + w < std::fmin(a1->y, b1->y) - w) {
        return 0;
    }
    vector2 d1{b1->x - a1->x, b1->y - a1->y}, d2{b2->x - a2->x, b2->y - a2->y};
    // The cross product of the directions, so it shrinks with the segment lengths as well as with
    // the angle.
    double den = d2.x * d1.y - d2.y * d1.x;
    double l1 = d1.x * d1.x + d1.y * d1.y, l2 = d2.x * d2.x + d2.y * d2.y;
    double tol2 = tol * tol;
    // tol converted to squared parameter units, so an overshoot past an end is judged as a
    // distance. With length 10 and tol 0.01, r1 is 1e-6; s = 1.0005 has an excess of 2.5e-7 and
    // passes, being 0.005 beyond the end. Lengths up to 1e-9 avoid the division.
    double r1 = l1 <= 1e-18 ? tol2 * BIG_BOUND * BIG_BOUND : tol2 / l1;
    double r2 = l2 <= 1e-18 ? tol2 * BIG_BOUND * BIG_BOUND : tol2 / l2;
    if (std::fabs(den) > 1e-9) {
        double wx = a2->x - a1->x, wy = a2->y - a1->y;
        double sv = (d2.x * wy - d2.y * wx) / den, tv = (d1.x * wy - d1.y * wx) / den;
        if (excess(sv) > r1 || excess(tv) > r2) {
            return 0;
        }
        return accept(sv, tv, s, t);
    }
    double u;
    // Near parallel, the larger r belongs to the shorter segment, and its ends are projected onto
    // the longer one: if the two overlap, an end of the shorter lies on the longer. One common
    // point is reported, not the whole overlap. For (0,0)-(10,0) and (4,0)-(6,0), the end (6,0)
    // gives s = 0.6, t = 1.
    if (l1 > 1e-18 && r2 > r1) {
        if (project2(*b2, *a1, d1, l1, &u) <= tol2 && excess(u) <= r1) {
            return accept(u, 1, s, t);
        }
        if (project2(*a2, *a1, d1, l1, &u) <= tol2 && excess(u) <= r1) {
            return accept(u, 0, s, t);
        }
        return 0;
    }
    // Segment 2 is too short to project onto, so the end points are compared and the middle of
    // both ranges is reported.
    if (l2 <= 1e-18) {
        double dx = b1->x - b2->x, dy = b1->y - b2->y;
        return dx * dx + dy * dy <= tol2 ? accept(0.5, 0.5, s, t) : 0;
    }
    if (project2(*b1, *a2, d2, l2, &u) <= tol2 && excess(u) <= r2) {
        return accept(1, u, s, t);
    }
    if (project2(*a1, *a2, d2, l2, &u) <= tol2 && excess(u) <= r2) {
        return accept(0, u, s, t);
    }
    return 0;
}

int segment2_intersect(const vector2* a1, const vector2* b1, const vector2* a2, const vector2* b2,
                       double* s, double* t) {
    return segment2_intersect_tol(a1, b1, a2, b2, s, t, 1e-9);
}

int segment2_intersects(const vector2* a1, const vector2* b1, const vector2* a2,
                        const vector2* b2) {
    return segment2_intersect_tol(a1, b1, a2, b2, nullptr, nullptr, 1e-9);
}

int segment_xy_intersect_tol(const vector3* a1, const vector3* b1, const vector3* a2,
                             const vector3* b2, double* s, double* t, double tol) {
    vector2 A1{a1->x, a1->y}, B1{b1->x, b1->y}, A2{a2->x, a2->y}, B2{b2->x, b2->y};
    vector2 d1{B1.x - A1.x, B1.y - A1.y}, d2{B2.x - A2.x, B2.y - A2.y};
    double den = d2.x * d1.y - d2.y * d1.x;
    // Here tol applies directly to the parameters, not to a distance as in segment2_intersect_tol,
    // so the slack at the ends grows with the segment length.
    auto in_range = [tol](double u) { return u > -tol && u < 1 + tol; };
    if (std::fabs(den) > tol) {
        double wx = A2.x - A1.x, wy = A2.y - A1.y;
        double sv = (d2.x * wy - d2.y * wx) / den, tv = (d1.x * wy - d1.y * wx) / den;
        if (sv >= -tol && sv <= 1 + tol && tv >= -tol && tv <= 1 + tol) {
            return accept(sv, tv, s, t);
        }
        return 0;
    }
    double l1 = d1.x * d1.x + d1.y * d1.y, l2 = d2.x * d2.x + d2.y * d2.y, u;
    if (l1 > tol) {
        if (project2(B2, A1, d1, l1, &u) > tol) {
            return 0;
        }
        if (in_range(u)) {
            return accept(u, 1, s, t);
        }
        // The distance is not tested again: the segments are parallel, and B2 has already been
        // found close to the line.
        project2(A2, A1, d1, l1, &u);
        if (in_range(u)) {
            return accept(u, 0, s, t);
        }
    }
    // Reached when neither end of segment 2 falls within segment 1, which may still lie inside
    // segment 2. For (4,0)-(6,0) and (0,0)-(10,0), B2 and A2 project to 3 and -2, then B1 gives s
    // = 1, t = 0.6.
    if (l2 > tol) {
        if (project2(B1, A2, d2, l2, &u) > tol) {
            return 0;
        }
        if (in_range(u)) {
            return accept(1, u, s, t);
        }
        project2(A1, A2, d2, l2, &u);
        if (in_range(u)) {
            return accept(0, u, s, t);
        }
    }
    double dx = B1.x - B2.x, dy = B1.y - B2.y;
    // A squared distance against tol: 1e-9 admits ends about 3.2e-5 apart.
    return dx * dx + dy * dy < tol ? accept(0.5, 0.5, s, t) : 0;
}

int segment_xy_intersect(const vector3* a1, const vector3* b1, const vector3* a2, const vector3* b2,
                         double* s, double* t) {
    return segment_xy_intersect_tol(a1, b1, a2, b2, s, t, 1e-9);
}

int segment_xy_intersects(const vector3* a1, const vector3* b1, const vector3* a2,
                          const vector3* b2) {
    return segment_xy_intersect_tol(a1, b1, a2, b2, nullptr, nullptr, 1e-9);
}

// ===========================================================================
// 4. Box-face crossings and the screen ray
// ===========================================================================

int segment_box_crossings(const vector3* a, const vector3* b, const vector3* lower,
                          const vector3* upper, double t[2]) {
    // Returns how many distinct crossings t holds, 0 to 2. A segment wholly inside the box crosses
    // no face and returns 0, just like one that misses it.
    const double A[3] = {a->x, a->y, a->z}, B[3] = {b->x, b->y, b->z};
    const double lo[3] = {lower->x, lower->y, lower->z}, hi[3] = {upper->x, upper->y, upper->z};
    double found[6];
    int n = 0;
    for (const double* corner : {lo, hi}) {
        for (int q = 0; q < 3; ++q) {
            double f = corner[q];
            // A start lying on a face does not count, but an end on it does, so chained segments
            // do not report a shared point twice for a face they pass through. The strict side
            // also guarantees a nonzero divisor below, and u lies above 0 and up to 1.
            if (!((A[q] < f && f <= B[q]) || (A[q] > f && f >= B[q]))) {
                continue;
            }
            double u = (f - A[q]) / (B[q] - A[q]);
            bool inside = true;
            for (int r = 0; r < 3; ++r) {
                if (r != q) {
                    double v = A[r] + u * (B[r] - A[r]);
                    inside = inside && v >= lo[r] - 1e-9 && v <= hi[r] + 1e-9;
                }
            }
            if (inside) {
                found[n++] = u;
            }
        }
    }
    if (n == 0) {
        return 0;
    }
    if (n == 1) {
        t[0] = found[0];
        return 1;
    }
    if (n == 2) {
        t[0] = std::fmin(found[0], found[1]);
        t[1] = std::fmax(found[0], found[1]);
        // Both entries are written even when they merge into one crossing.
        return t[1] - t[0] < 1e-9 ? 1 : 2;
    }
    // Corners and edges meet several faces at one parameter.
    sort_doubles(n, found);
    t[0] = found[0];
    int result = 1;
    for (int i = 1; i < n; ++i) {
        // Only a gap of 1e-9 starts a new crossing. From (-1,-1,-1) to (2,2,2) through the unit
        // cube, 1/3 and 2/3 are each found three times, and the result is t = {1/3, 2/3}.
        if (found[i] - found[i - 1] >= 1e-9) {
            t[1] = found[i];
            result = 2;
        }
    }
    return result;
}

int interval_contains_pair(const double v[2], const double e[2]) {
    // e may be given in either order, and the slack lets values equal to an end count as
    // contained: v = (3, 5) lies within e = (5, 2).
    double lo = std::fmin(e[0], e[1]) - 1e-9, hi = std::fmax(e[0], e[1]) + 1e-9;
    return v[0] > lo && v[0] < hi && v[1] > lo && v[1] < hi ? 1 : 0;
}

int screen_point_to_frame_plane(const double uv[2], const matrix4* view, const transform3* frame,
                                double out[2]) {
    vector3 line[2], x, y, z, o;
    // The line is built in the view matrix's target space: uv at depth 10000 becomes its point,
    // and the normalized third row its direction. x, y and o are fetched only because
    // matrix4_get_rows returns them together.
    vector3 s{uv[0], uv[1], 10000.0};
    matrix4_apply_point(view, &s, &line[0]);
    matrix4_get_rows(view, &x, &y, &z, &o);
    vector3_normalize(&z, &line[1]);
    // Turns the nonzero-for-success result into this library's status code, where success is
    // MATH_OK.
    return line_frame_plane_point(frame, line, nullptr, out, nullptr) ? MATH_OK : MATH_E_NONE;
}
