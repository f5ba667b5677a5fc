// Closest points of points, segments, lines and polylines.
//
// Divisions, in order:
//   1. Point to segment and line
//   2. Point to polyline
//   3. Segment to segment and line to line

#include <cmath>

#include "btk/xar.h"
#include "coretools/math/closest.h"
#include "coretools/math/lines.h"
#include "coretools/math/vector.h"
#include "math_internal.h"

namespace {

vector3 mid(const vector3& a, const vector3& b) {
    return {(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2};
}
double dist_sq(const vector3& a, const vector3& b) {
    vector3 d = sub(a, b);
    return dot(d, d);
}

}  // namespace

// ===========================================================================
// 1. Point to segment and line
// ===========================================================================

double point2_segment_dist_sq(const double p[2], const vector2* a, const vector2* b,
                              double foot[2]) {
    double ex = b->x - a->x, ey = b->y - a->y;
    // d is the projection of p times the segment length, so comparing it with 0 and ee finds the
    // clamped cases without a division.
    double d = ex * (p[0] - a->x) + ey * (p[1] - a->y), ee = ex * ex + ey * ey;
    // A segment shorter than 1e-9 is treated as the point a, which also keeps the division below
    // away from zero.
    if (d <= 0 || ee < 1e-18) {
        foot[0] = a->x, foot[1] = a->y;
    } else if (d >= ee) {
        foot[0] = b->x, foot[1] = b->y;
    } else {
        // For a = (0, 0), b = (4, 0) and p = (1, 3), d = 4 and ee = 16, so t = 0.25, the foot is
        // (1, 0) and the squared distance is 9.
        double t = d / ee;
        foot[0] = a->x + t * ex, foot[1] = a->y + t * ey;
    }
    double dx = p[0] - foot[0], dy = p[1] - foot[1];
    return dx * dx + dy * dy;
}

double point2_segment_dist(const double p[2], const vector2* a, const vector2* b, double foot[2]) {
    return std::sqrt(point2_segment_dist_sq(p, a, b, foot));
}

int point_segment_foot(const vector3* p, const vector3* a, const vector3* b, int line,
                       vector3* foot, double* t) {
    // The code tells where the foot fell: 1 at a, 2 at b, 3 strictly between them or, with line
    // set, anywhere on the line. The polyline walks below depend on these codes.
    vector3 e = sub(*b, *a);
    double d = dot(e, sub(*p, *a)), ee = dot(e, e);
    double tv;
    int code;
    // A too short segment gives code 1 and t = 0 even when line is set, since it has no usable
    // direction.
    if ((!line && d <= 0) || ee < 1e-18) {
        *foot = *a, tv = 0, code = 1;
    } else if (!line && d >= ee) {
        *foot = *b, tv = 1, code = 2;
    } else {
        // With line set, t may be below 0 or above 1.
        tv = d / ee;
        *foot = axpy(*a, tv, e);
        code = 3;
    }
    if (t) {
        *t = tv;
    }
    return code;
}

namespace {

double foot_dist_sq(const vector3* p, const vector3* a, const vector3* b, int line, vector3* foot,
                    double* t) {
    // The foot goes to a local first, so callers may pass a null foot and still get the distance.
    vector3 f;
    point_segment_foot(p, a, b, line, &f, t);
    if (foot) {
        *foot = f;
    }
    return dist_sq(*p, f);
}

}  // namespace

double point_segment_dist_sq_param(const vector3* p, const vector3* a, const vector3* b,
                                   vector3* foot, double* t) {
    return foot_dist_sq(p, a, b, 0, foot, t);
}

double point_segment_dist_sq(const vector3* p, const vector3* a, const vector3* b, vector3* foot) {
    return foot_dist_sq(p, a, b, 0, foot, nullptr);
}

// Same as the segment version but without clamping, so the foot may lie beyond a or b.
double point_line_dist_sq_param(const vector3* p, const vector3* a, const vector3* b, vector3* foot,
                                double* t) {
    return foot_dist_sq(p, a, b, 1, foot, t);
}

double point_segment_dist_foot(const vector3* p, const vector3* a, const vector3* b,
                               vector3* foot) {
    return std::sqrt(foot_dist_sq(p, a, b, 0, foot, nullptr));
}

double point_segment_dist(const vector3* p, const vector3* a, const vector3* b) {
    return std::sqrt(foot_dist_sq(p, a, b, 0, nullptr, nullptr));
}

int point_line_dist(const vector3* d, const vector3* p, const vector3* q, double* dist) {
    // d need not be of unit length, because the projection is divided by dd. With d = (2, 0, 0)
    // and w = (3, 4, 0), 1.5 d is taken off and 4 remains.
    vector3 w = sub(*q, *p);
    double dd = dot(*d, *d);
    // For a too short direction the status reports it, but dist is still set, to the plain
    // distance from p to q.
    int status = MATH_E_TOO_SHORT;
    if (dd >= 1e-18) {
        w = axpy(w, -dot(w, *d) / dd, *d);
        status = MATH_OK;
    }
    *dist = vector3_length(&w);
    return status;
}

void point_span_dist(const vector3* d1, const vector3* p, const vector3* d2, const vector3* q,
                     double* dist) {
    // Two directions that span a plane give the signed distance of q from the plane through p; the
    // sign follows d1 x d2. Otherwise the result is the unsigned distance of q from the line
    // through p along d1.
    vector3 n, w = sub(*q, *p);
    vector3_cross(d1, d2, &n);
    if (vector3_normalize(&n, &n) == 0) {
        *dist = dot(w, n);
        return;
    }
    vector3 u;
    vector3_normalize(d1, &u);
    // With u of unit length, the length of u x w is the distance from the line.
    vector3_cross(&u, &w, &n);
    *dist = vector3_length(&n);
}

// ===========================================================================
// 2. Point to polyline
// ===========================================================================

double point_polyline_nearest(const vector3* p, const vector3* points, int count, int extend,
                              int* segment, double* t) {
    // best holds the index of the segment's end point, so 0 means none found. With fewer than two
    // points the outputs are segment 0, t = 0 and distance 0.
    int best = 0, bestCode = 0;
    double bestDist = 0, bestT = 0;
    int prev = 3;
    for (int i = 1; i < count; ++i) {
        vector3 foot;
        double u;
        int c = point_segment_foot(p, &points[i - 1], &points[i], 0, &foot, &u);
        // An inner corner is a local minimum only if the segment before it clamps to its end and
        // this one to its start; otherwise a neighbour has a nearer point. The two free ends of
        // the polyline have just one segment and qualify alone.
        bool candidate = c == 3 || (c == 1 && (i == 1 || prev == 2)) || (c == 2 && i == count - 1);
        if (candidate) {
            double d = dist_sq(*p, foot);
            // On equal distances the earlier segment wins.
            if (best == 0 || d < bestDist) {
                best = i, bestCode = c, bestDist = d, bestT = u;
            }
        }
        prev = c;
    }
    // Only a nearest point at a free end is moved onto the extended line; t then falls below 0 at
    // the start or above 1 at the end.
    if (best != 0 && extend &&
        ((best == 1 && bestCode == 1) || (best == count - 1 && bestCode == 2))) {
        bestDist = point_line_dist_sq_param(p, &points[best - 1], &points[best], nullptr, &bestT);
    }
    if (segment) {
        *segment = best > 0 ? best - 1 : 0;
    }
    if (t) {
        *t = bestT;
    }
    return bestDist;
}

int point_polyline_candidates(const vector3* p, const vector3* points, int count, int extend,
                              int** segments, double** params) {
    // Returns 0 on allocation failure as well as when there are no candidates. The segment numbers
    // stored here start at 1, whereas point_polyline_nearest reports them from 0.
    if (!xar_alloc_or_resize(segments, 0, sizeof(int), 8) ||
        !xar_alloc_or_resize(params, 0, sizeof(double), 8)) {
        return 0;
    }
    int last = count - 1, prev = 3;
    for (int i = 1; i < count; ++i) {
        vector3 foot;
        double u;
        int c = point_segment_foot(p, &points[i - 1], &points[i], 0, &foot, &u);
        // An inner foot on the first or last segment is recoded as an end case, but u keeps its
        // true value. The recoded c also becomes prev for the next segment.
        if (c == 3 && i == 1) {
            c = 1;
        } else if (c == 3 && i == last) {
            c = 2;
        }
        bool candidate =
            c == 3 || (c == 1 && (i == 1 || prev == 2)) || (c == 2 && (i == last || prev == 1));
        if (candidate) {
            // The distance grows towards the end of the previous segment and shrinks from the
            // start of this one, so the corner between them is recorded, as parameter 0 of this
            // segment.
            if (c == 2 && prev == 1) {
                u = 0;
            }
            // The two arrays must stay the same length; if either append fails both are emptied.
            if (!xar_append(segments, 1, &i) || !xar_append(params, 1, &u)) {
                xar_resize(segments, 0);
                xar_resize(params, 0);
                return 0;
            }
        }
        prev = c;
    }
    int n = xar_count(*segments);
    // Extension touches only a first candidate at the very start or a last one at the very end.
    // Its parameter is replaced by the one on the infinite line; the foot itself is not returned.
    if (extend && n > 0) {
        vector3 foot;
        if ((*segments)[0] == 1 && (*params)[0] < 1e-9) {
            point_line_dist_sq_param(p, &points[0], &points[1], &foot, &(*params)[0]);
        }
        if ((*segments)[n - 1] == last && (*params)[n - 1] > 0.999999999) {
            point_line_dist_sq_param(p, &points[last - 1], &points[last], &foot, &(*params)[n - 1]);
        }
    }
    return n;
}

// ===========================================================================
// 3. Segment to segment and line to line
// ===========================================================================

double segment_segment_closest_sq(const vector3* p0, const vector3* p1, const vector3* q0,
                                  const vector3* q1, double* s, double* t, vector3* on_p,
                                  vector3* on_q, int* parallel) {
    vector3 a = sub(*p1, *p0), b = sub(*q1, *q0);
    double la = vector3_length(&a), lb = vector3_length(&b);
    double sv = 0, tv = 0, result;
    vector3 op, oq;
    // Stays 0 when a segment is too short, as the line test is then not run.
    int par = 0;
    // A segment too short to have a direction is replaced by its midpoint, with parameter 0.5. If
    // both are too short, the point to segment call handles the other one.
    if (la < 1e-9) {
        sv = 0.5;
        op = mid(*p0, *p1);
        result = point_segment_dist_sq_param(&op, q0, q1, &oq, &tv);
    } else if (lb < 1e-9) {
        tv = 0.5;
        oq = mid(*q0, *q1);
        result = point_segment_dist_sq_param(&oq, p0, p1, &op, &sv);
    } else {
        // Unit directions make all line parameters below lengths; they are divided by la or lb
        // only when stored.
        vector3 u{a.x / la, a.y / la, a.z / la}, v{b.x / lb, b.y / lb, b.z / lb};
        line3 lp{*p0, u}, lq{*q0, v};
        double sa = 0, tb = 0;
        par = line_line_closest_params(&lp, &lq, &sa, &tb);
        if (par != 0) {
            // Parallel case: both ends of P are measured along Q, whose own range is 0 to lb. rev
            // marks opposite directions.
            double pr0 = dot(sub(*p0, *q0), v), pr1 = dot(sub(*p1, *q0), v);
            bool rev = pr1 < pr0;
            double lo = std::fmin(pr0, pr1), hi = std::fmax(pr0, pr1);
            // P lies wholly past the end of Q, so the P end with the smaller projection faces q1.
            if (lo > lb - 1e-9) {
                op = rev ? *p1 : *p0, sv = rev ? 1 : 0;
                oq = *q1, tv = 1;
            } else if (hi < 1e-9) {
                op = rev ? *p0 : *p1, sv = rev ? 0 : 1;
                oq = *q0, tv = 0;
            } else {
                // Any point of the overlap is equally near, so its middle is taken. With lb = 10
                // and P covering 4 to 16, m = 7 and tv = 0.7; along is 3, or 9 of 12 when P runs
                // backwards.
                double m = (std::fmax(lo, 0.0) + std::fmin(lb, hi)) / 2;
                double along = rev ? la - (m - lo) : m - lo;
                tv = m / lb;
                sv = along / la;
                op = axpy(*p0, along, u);
                oq = axpy(*q0, m, v);
            }
            result = dist_sq(op, oq);
        } else {
            bool inP = 1e-9 < sa && sa < la - 1e-9, inQ = 1e-9 < tb && tb < lb - 1e-9;
            // If both line parameters fall inside their segments, the answer for the lines is the
            // answer for the segments.
            if (inP && inQ) {
                op = axpy(*p0, sa, u), oq = axpy(*q0, tb, v);
                sv = sa / la, tv = tb / lb;
                result = dist_sq(op, oq);
            } else {
                // The nearer end of each line's parameter on its segment.
                double ss = sa / la < 0.5 ? 0 : 1, ts = tb / lb < 0.5 ? 0 : 1;
                vector3 ep = ss == 0 ? *p0 : *p1, eq = ts == 0 ? *q0 : *q1;
                // With just one parameter inside, the other segment contributes its chosen end,
                // which is projected onto this segment with clamping.
                if (inP) {
                    oq = eq, tv = ts;
                    result = point_segment_dist_sq_param(&eq, p0, p1, &op, &sv);
                } else if (inQ) {
                    op = ep, sv = ss;
                    result = point_segment_dist_sq_param(&ep, q0, q1, &oq, &tv);
                } else {
                    vector3 fq, fp;
                    double tq, sp;
                    // With both outside, each chosen end is tried against the other segment and
                    // the shorter result wins; a tie goes to the end of P.
                    double dP = point_segment_dist_sq_param(&ep, q0, q1, &fq, &tq);
                    double dQ = point_segment_dist_sq_param(&eq, p0, p1, &fp, &sp);
                    if (dP <= dQ) {
                        op = ep, sv = ss, oq = fq, tv = tq, result = dP;
                    } else {
                        op = fp, sv = sp, oq = eq, tv = ts, result = dQ;
                    }
                }
            }
        }
    }
    if (s) {
        *s = sv;
    }
    if (t) {
        *t = tv;
    }
    if (on_p) {
        *on_p = op;
    }
    if (on_q) {
        *on_q = oq;
    }
    if (parallel) {
        *parallel = par;
    }
    return result;
}

double segment_segment_closest(const vector3* p0, const vector3* p1, const vector3* q0,
                               const vector3* q1, double* s, double* t, vector3* on_p,
                               vector3* on_q, int* parallel) {
    return std::sqrt(segment_segment_closest_sq(p0, p1, q0, q1, s, t, on_p, on_q, parallel));
}

double line_line_dist(const vector3* p1, const vector3* d1, const vector3* p2, const vector3* d2) {
    vector3 n, w = sub(*p1, *p2);
    vector3_cross(d1, d2, &n);
    // Lines that are not parallel: the distance is the part of w along the common normal. d1 and
    // d2 need not be unit vectors.
    if (vector3_normalize(&n, &n) == 0) {
        return std::fabs(dot(n, w));
    }
    vector3 u;
    vector3_normalize(d1, &u);
    double along = dot(w, u);
    // Parallel lines use Pythagoras: w = (3, 4, 0) along u = (1, 0, 0) gives 25 - 9 = 16, distance
    // 4. The return below lets a NaN through instead of turning it into 0.
    double r = dot(w, w) - along * along;
    // Rounding can leave the difference of the two squares below zero.
    return r > 0 ? std::sqrt(r) : (r <= 0 ? 0.0 : r);
}

// Returns 1 if the ends match in the same order, -1 if in reverse, and 0 if they do not match
// within tol.
int segment_match(const vector3* const seg_a[2], const vector3* const seg_b[2], double tol) {
    double tol2 = tol * tol;
    int match[2];
    for (int k = 0; k < 2; ++k) {
        double straight = dist_sq(*seg_a[k], *seg_b[k]);
        double crossed = dist_sq(*seg_a[k], *seg_b[1 - k]);
        // Each end of a picks the nearer end of b; near ties go to the end with the same index.
        match[k] = crossed + 1e-9 > straight ? k : 1 - k;
        if (dist_sq(*seg_a[k], *seg_b[match[k]]) > tol2) {
            return 0;
        }
    }
    // Both ends picked the same end of b. One must move to the other end of b, and may do so only
    // if that end is within tol as well.
    if (match[0] == match[1]) {
        bool can0 = dist_sq(*seg_a[0], *seg_b[1 - match[0]]) < tol2;
        bool can1 = dist_sq(*seg_a[1], *seg_b[1 - match[1]]) < tol2;
        if (!can0 && !can1) {
            return 0;
        }
        if (can0 && !can1) {
            match[0] = 1 - match[0];
        } else if (can1 && !can0) {
            match[1] = 1 - match[1];
        }
    }
    if (match[0] != match[1]) {
        return match[0] == 0 ? 1 : -1;
    }
    // Reached only when both ends could move, so every pairing is within tol and only direction
    // can tell the order. A segment without direction gives 0.
    vector3 da = sub(*seg_a[1], *seg_a[0]), db = sub(*seg_b[1], *seg_b[0]);
    if (vector3_normalize(&da, &da) != 0 || vector3_normalize(&db, &db) != 0) {
        return 0;
    }
    return dot(da, db) > 0 ? 1 : -1;
}
