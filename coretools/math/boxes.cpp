// Box tests and clipping.
//
// Divisions, in order:
//   1. Plane tests and boxes
//   2. Space tests, corners and the half-space clip

#include <cmath>

#include "coretools/math/boxes.h"
#include "coretools/math/equal.h"
#include "coretools/math/outline.h"
#include "coretools/math/vector.h"
#include "coretools/math/xform.h"
#include "math_internal.h"

// ===========================================================================
// 1. Plane tests and boxes
// ===========================================================================

int segment2_box_intersect(const double a[2], const double b[2], const outline* box) {
    // Disjoint ranges are rejected first, then the segment is cut with each side line of the box,
    // and containment is asked last. The z range is not read.
    double x0 = box->lo[0], y0 = box->lo[1], x1 = box->hi[0], y1 = box->hi[1];
    double minx = std::fmin(a[0], b[0]), maxx = std::fmax(a[0], b[0]);
    double miny = std::fmin(a[1], b[1]), maxy = std::fmax(a[1], b[1]);
    if (x0 > maxx || x1 < minx || y0 > maxy || y1 < miny) {
        return 0;
    }
    // Half-open ranges: a side at the far end is left to the other test, so
    // neither divides by zero.
    for (double x : {x0, x1}) {
        if (minx <= x && x < maxx) {
            // The point of the segment at this x. From (0, 0) to (4, 2) with a side at x = 2, y =
            // 0 + 2 * (-2) / (-4) = 1.
            double y = a[1] + (x - a[0]) * (a[1] - b[1]) / (a[0] - b[0]);
            if (y0 - 1e-7 <= y && y <= y1 + 1e-7) {
                return 1;
            }
        }
    }
    for (double y : {y0, y1}) {
        if (miny <= y && y < maxy) {
            double x = a[0] + (y - a[1]) * (a[0] - b[0]) / (a[1] - b[1]);
            if (x0 - 1e-7 <= x && x <= x1 + 1e-7) {
                return 1;
            }
        }
    }
    // With no side crossed the segment is taken as wholly inside or wholly outside, so end a
    // decides for both.
    return x0 <= a[0] && a[0] <= x1 && y0 <= a[1] && a[1] <= y1 ? 1 : 0;
}

// Closed ranges in x and y: boxes that only share an edge or a corner still overlap.
int box2_overlap(const outline* a, const outline* b) {
    if (b->hi[0] < a->lo[0] || b->hi[1] < a->lo[1] || b->lo[0] > a->hi[0] || b->lo[1] > a->hi[1]) {
        return 0;
    }
    return 1;
}

// With no points this returns 0 and leaves out as it was. On success the z range is 0 to 0,
// whatever z the points have.
int box2_of_points(int count, const vector3* points, outline* out) {
    if (count < 1) {
        return 0;
    }
    outline box{{points[0].x, points[0].y, 0}, {points[0].x, points[0].y, 0}};
    for (int i = 1; i < count; ++i) {
        box.lo[0] = std::fmin(box.lo[0], points[i].x);
        box.lo[1] = std::fmin(box.lo[1], points[i].y);
        box.hi[0] = std::fmax(box.hi[0], points[i].x);
        box.hi[1] = std::fmax(box.hi[1], points[i].y);
    }
    *out = box;
    return 1;
}

int box_intersect(const outline* a, const outline* b, outline* out) {
    outline r;
    int result = 1;
    for (int q = 0; q < 3; ++q) {
        r.lo[q] = std::fmax(a->lo[q], b->lo[q]);
        r.hi[q] = std::fmin(a->hi[q], b->hi[q]);
        // Touching ranges fail too, as lo must be strictly below hi. In x or y that makes the
        // result 0, yet out is still written, with that range empty or reversed. In z, ranges 0..1
        // and 3..5 give lo = 3 and hi = 1, stored as 1..3 with the result unaffected.
        if (!(r.lo[q] < r.hi[q])) {
            if (q < 2) {
                result = 0;
            } else {
                // The z range becomes the gap between the boxes.
                double s = r.lo[q];
                r.lo[q] = r.hi[q];
                r.hi[q] = s;
            }
        }
    }
    outline_copy(&r, out);
    return result;
}

namespace {

int in_box_tol(const double* p, const outline* box, int axes) {
    for (int q = 0; q < axes; ++q) {
        double lo = box->lo[q], hi = box->hi[q];
        // A reversed range, such as the z gap box_intersect can produce, is read as the same range
        // in order.
        if (hi < lo) {
            double s = lo;
            lo = hi;
            hi = s;
        }
        if (!(p[q] > lo || math_equal_rel(lo, p[q])) || !(hi > p[q] || math_equal_rel(p[q], hi))) {
            return 0;
        }
    }
    return 1;
}

}  // namespace

int point2_in_box_tol(const double p[2], const outline* box) { return in_box_tol(p, box, 2); }

int point_in_box_tol(const vector3* p, const outline* box) {
    const double v[3] = {p->x, p->y, p->z};
    return in_box_tol(v, box, 3);
}

// Exact test without tolerance; a point on a face is not outside.
int point_outside_box(const double p[3], const outline* box) {
    for (int q = 0; q < 3; ++q) {
        if (p[q] < box->lo[q] || p[q] > box->hi[q]) {
            return 1;
        }
    }
    return 0;
}

// A distance of exactly tol still counts: with hi = 10 and tol = 0.5, 10.5 is near.
int point_near_box(const outline* box, const double p[3], double tol) {
    for (int q = 0; q < 3; ++q) {
        if (p[q] + tol < box->lo[q] || p[q] - tol > box->hi[q]) {
            return 0;
        }
    }
    return 1;
}

namespace {

// Strict comparisons, unlike point_near_box: a point exactly tol away is not near, and with tol =
// 0 neither is a point on the edge.
int near2(double x0, double y0, double x1, double y1, const double p[2], double tol) {
    return p[0] + tol > x0 && p[0] - tol < x1 && p[1] + tol > y0 && p[1] - tol < y1 ? 1 : 0;
}

}  // namespace

int point2_near_box(const outline* box, const double p[2], double tol) {
    return near2(box->lo[0], box->lo[1], box->hi[0], box->hi[1], p, tol);
}

int point2_near_rect2(const rect2* r, const double p[2], double tol) {
    return near2(r->lo[0], r->lo[1], r->hi[0], r->hi[1], p, tol);
}

void rect2_add_point(rect2* r, const double p[2], int first) { rect2_add_point_b(r, p, first); }

void rect2_add_rect2(rect2* r, const rect2* s, int first) { rect2_add_rect2_b(r, s, first); }

// ===========================================================================
// 2. Space tests, corners and the half-space clip
// ===========================================================================

void box_corners(const outline* box, vector3 corners[8]) {
    // Bits 0, 1 and 2 of the index choose the high x, y and z. Corner 5 (binary 101) is high x,
    // low y, high z. The edge table in box_clip_halfspace depends on this numbering.
    for (int c = 0; c < 8; ++c) {
        corners[c] = vector3{(c & 1) ? box->hi[0] : box->lo[0], (c & 2) ? box->hi[1] : box->lo[1],
                             (c & 4) ? box->hi[2] : box->lo[2]};
    }
}

// Keeps the part of the box on the side opposite to the frame's third column and shrinks the box
// to the bounds of that part. If nothing is kept it returns 0 and the box is unchanged.
int box_clip_halfspace(outline* box, const transform3* frame) {
    vector3 n{frame->r[0][2], frame->r[1][2], frame->r[2][2]};
    vector3 o{frame->t[0], frame->t[1], frame->t[2]};
    // Room for the worst count the loops could add: 8 corners and 12 edge points.
    vector3 corners[8], points[20];
    bool kept[8];
    int count = 0;
    box_corners(box, corners);
    for (int c = 0; c < 8; ++c) {
        vector3 w;
        vector3_sub(&corners[c], &o, &w);
        // The small margin keeps corners that lie on the plane itself.
        kept[c] = vector3_dot(&w, &n) < 1e-9;
        if (kept[c]) {
            points[count++] = corners[c];
        }
    }
    if (count == 0) {
        return 0;
    }
    // The edges along z, then along y, then along x: corner c to c + step.
    static const int kEdges[12][2] = {{0, 4}, {1, 5}, {2, 6}, {3, 7}, {0, 2}, {1, 3},
                                      {4, 6}, {5, 7}, {0, 1}, {2, 3}, {4, 5}, {6, 7}};
    for (const auto& e : kEdges) {
        // Only an edge with one kept end crosses the plane. When no point can be computed, count
        // stays and the slot is used again.
        if (kept[e[0]] != kept[e[1]] &&
            segment_frame_plane_point(frame, &corners[e[0]], &corners[e[1]], &points[count])) {
            ++count;
        }
    }
    // The corners were copied out above, so the box can now be rebuilt in place.
    outline_init_empty(box);
    for (int i = 0; i < count; ++i) {
        outline_add_point(box, &points[i], i == 0);
    }
    return 1;
}

int segment_frame_plane_point(const transform3* frame, const vector3* a, const vector3* b,
                              vector3* out) {
    // Works on the whole line through a and b; t is not limited to the segment, so callers must
    // know that the ends straddle the plane.
    vector3 X, Y, Z, O, d, w;
    transform3_split(frame, &X, &Y, &Z, &O);
    vector3_sub(b, a, &d);
    vector3_sub(a, &O, &w);
    double dz = vector3_dot(&d, &Z);
    // dz is the height difference of the two ends, not an angle, so a very short edge is refused
    // as well. The negated form also refuses NaN.
    if (!(std::fabs(dz) > 0.0001)) {
        return 0;
    }
    // With a at height 3 and b at height -1, dz = -4 and t = 0.75.
    double t = -vector3_dot(&w, &Z) / dz;
    // Rebuilding the point from its X and Y coordinates alone drops any leftover height above the
    // plane. This relies on unit, mutually perpendicular axes.
    double u = vector3_dot(&w, &X) + t * vector3_dot(&d, &X);
    double v = vector3_dot(&w, &Y) + t * vector3_dot(&d, &Y);
    *out = vector3{O.x + u * X.x + v * Y.x, O.y + u * X.y + v * Y.y, O.z + u * X.z + v * Y.z};
    return 1;
}
