// Polylines and polygons.
//
// Divisions, in order:
//   1. Ray parity and orientation
//   2. Point in triangle
//   3. Simple loops of a closed polyline

#include <cmath>

#include "btk/xar.h"
#include "coretools/math/closest.h"
#include "coretools/math/equal.h"
#include "coretools/math/lines.h"
#include "coretools/math/polygon.h"
#include "math_internal.h"

namespace {

// ===========================================================================
// 1. Ray parity and orientation
// ===========================================================================

// The edge a-b counts when it straddles the ray's line and crosses it more
// than 1e-9 to the right of (px, py). Horizontal edges never straddle.
bool ray_crosses(double px, double py, const vector3& a, const vector3& b) {
    // Counting an end at exactly py as above makes a vertex at ray height count for one edge when
    // the line passes through it, and for two or none at a peak. It also guarantees a.y != b.y for
    // the division below.
    if ((a.y >= py) == (b.y >= py)) {
        return false;
    }
    // Crossing x minus px. For p = (0, 0), a = (1, -1), b = (3, 1) this is 1 * 2 / 2 + 1 = 2, so
    // the edge counts.
    return (py - a.y) * (b.x - a.x) / (b.y - a.y) - (px - a.x) > 1e-9;
}

// Takes the midpoint of the first edge that is not level as a reference, guesses the turn from
// that edge's direction, then flips the guess for each later edge to the right of it. With y up, 0
// is counterclockwise and 1 clockwise; -1 means no usable edge was found. The square (0,1), (0,0),
// (1,0), (1,1) starts with a falling edge, giving 1, and its rising right side flips that to 0.
template <typename EdgeAt>
int orientation(int n, EdgeAt edge) {
    int result = -1;
    double rx = 0, ry = 0;
    for (int i = 0; i < n; ++i) {
        const vector3* a;
        const vector3* b;
        edge(i, &a, &b);
        if (result == -1) {
            double my = (a->y + b->y) / 2, mx = (a->x + b->x) / 2;
            // A midpoint level with an end cannot serve as a reference: the ray from it would run
            // along the edge or through a vertex.
            if (math_equal_rel(my, b->y) || math_equal_rel(my, a->y)) {
                continue;
            }
            result = b->y <= a->y ? 1 : 0;
            rx = mx;
            ry = my;
        } else if (ray_crosses(rx, ry, *a, *b)) {
            result = 1 - result;
        }
    }
    return result;
}

}  // namespace

// Even-odd test over count - 1 edges: 1 inside, 0 outside. No closing edge is added, so the last
// point must repeat the first. Null input also gives 0.
int point_in_polygon2(const double p[2], int count, const vector3* points) {
    if (!p || !points) {
        return 0;
    }
    int crossings = 0;
    for (int i = 0; i + 1 < count; ++i) {
        crossings += ray_crosses(p[0], p[1], points[i], points[i + 1]) ? 1 : 0;
    }
    return crossings & 1;
}

// As point_in_polygon2, but -1 when p lies nearer than tol to an edge. The comparison is strict,
// so tol = 0 reports no boundary hits.
int point_in_polygon2_bound_tol(const double p[2], int count, const vector3* points, double tol) {
    if (!p || !points) {
        return 0;
    }
    int crossings = 0;
    for (int i = 0; i + 1 < count; ++i) {
        double foot[2];
        // A vector3 begins with its x-y pair.
        double d2 = point2_segment_dist_sq(p, reinterpret_cast<const vector2*>(&points[i]),
                                           reinterpret_cast<const vector2*>(&points[i + 1]), foot);
        if (d2 < tol * tol) {
            return -1;
        }
        crossings += ray_crosses(p[0], p[1], points[i], points[i + 1]) ? 1 : 0;
    }
    return crossings & 1;
}

int point_in_polygon2_bound(const double p[2], int count, const vector3* points) {
    return point_in_polygon2_bound_tol(p, count, points, 1e-9);
}

// Here n counts edges, not points: points[n] is read, so the array holds n + 1 points with the
// first repeated at the end.
int polygon2_orientation(int n, const vector3* points) {
    if (!points) {
        return -1;
    }
    return orientation(n, [points](int i, const vector3** a, const vector3** b) {
        *a = &points[i];
        *b = &points[i + 1];
    });
}

// Here n counts points, and the last edge runs from points[n - 1] back to points[0].
int polygon2_orientation_wrap(int n, const vector3* points) {
    if (!points) {
        return -1;
    }
    return orientation(n, [points, n](int i, const vector3** a, const vector3** b) {
        *a = &points[i];
        *b = &points[i + 1 < n ? i + 1 : 0];
    });
}

// ===========================================================================
// 2. Point in triangle
// ===========================================================================

int point_in_triangle2(const double p[2], const double a[2], const double b[2], const double c[2]) {
    auto cross = [](double ux, double uy, double vx, double vy) { return ux * vy - uy * vx; };
    double e1x = b[0] - a[0], e1y = b[1] - a[1], e2x = c[0] - a[0], e2y = c[1] - a[1];
    double wx = p[0] - a[0], wy = p[1] - a[1];
    double c1 = cross(wx, wy, e1x, e1y), c2 = cross(wx, wy, e2x, e2y),
           s = cross(e1x, e1y, e2x, e2y);
    // Rejects a flat triangle before the division: with s = 0 the limit is 0 and this holds for
    // finite input. A point whose weights would reach 1e9 also gets 3.
    if (std::fabs(c1) >= std::fabs(s) / 1e-9 || std::fabs(c2) >= std::fabs(s) / 1e-9) {
        return 3;
    }
    // Solves w = lambda * e1 + mu * e2. Dividing by s cancels the winding, so either vertex order
    // works. For a = (0,0), b = (4,0), c = (0,4), p = (1,1): c1 = -4, c2 = 4, s = 16, both weights
    // are 0.25 and the result is 1 (inside).
    double lambda = c2 / s, mu = -c1 / s;
    if (lambda < -1e-9 || mu < -1e-9 || lambda + mu > 1.000000001) {
        return 0;
    }
    if (lambda > 1e-9 && mu > 1e-9 && lambda + mu < 0.999999999) {
        return 1;
    }
    return 2;
}

// ===========================================================================
// 3. Simple loops of a closed polyline
// ===========================================================================

namespace {

// 0 at the start, 1 at the end, 2 between.
int classify(double u) {
    if (std::fabs(u) < 1e-9) {
        return 0;
    }
    return std::fabs(1 - u) < 1e-9 ? 1 : 2;
}

// The first crossing pair of non-adjacent segments of the loop; segments j
// and k share no point except j = 0 with the closing segment.
bool first_crossing(const vector3* pts, int n, int* jo, int* ko, double* so, double* to) {
    for (int j = 0; j < n; ++j) {
        // n counts segments. Segment n - 1 ends where segment 0 starts, and that shared point must
        // not pass for a crossing. With n = 4 the pairs tried are (0, 2) and (1, 3); with n = 3
        // there are none.
        int last = j == 0 ? n - 2 : n - 1;
        for (int k = j + 2; k <= last; ++k) {
            if (segment_xy_intersect(&pts[j], &pts[j + 1], &pts[k], &pts[k + 1], so, to)) {
                *jo = j;
                *ko = k;
                return true;
            }
        }
    }
    return false;
}

// Splits one crossing off loop i; false when memory ran out.
bool split_loop(void*** loops, int i, int j, int k, double s, double t) {
    vector3*& loop = reinterpret_cast<vector3*&>((*loops)[i]);
    const vector3 a = loop[j], b = loop[j + 1];
    // The height comes from segment j alone; segment k may pass at another z.
    const vector3 x{(1 - s) * a.x + s * b.x, (1 - s) * a.y + s * b.y, (1 - s) * a.z + s * b.z};
    int sc = classify(s), tc = classify(t);
    auto* piece = static_cast<vector3*>(xar_alloc(0, sizeof(vector3), 3));
    if (!piece) {
        return false;
    }
    bool ok = true;
    // The piece is x, loop[j + 1] to loop[k], x. An x that coincides with the first or last of
    // those points is left out, so the piece stays closed without a doubled vertex.
    if (sc != 1) {
        ok = ok && xar_append(&piece, 1, &x);
    }
    ok = ok && xar_append(&piece, k - j, &loop[j + 1]);
    if (tc != 0) {
        ok = ok && xar_append(&piece, 1, &x);
    }
    // From here the outer array owns the piece. Until this append succeeds loop i is untouched, so
    // a failure leaves the list as it was.
    if (!ok || !xar_append(loops, 1, &piece)) {
        xar_free(&piece);
        return false;
    }
    // *loops may have moved: take loop i again.
    vector3*& again = reinterpret_cast<vector3*&>((*loops)[i]);
    // Points j + 1 to k now belong to the piece. Normally x takes the first of their places and
    // the other k - j - 1 go; if x coincides with loop[j] or loop[k + 1], which stay, all k - j
    // go.
    if (sc != 0 && tc != 1) {
        again[j + 1] = x;
        xar_remove(&again, j + 2, k - j - 1);
    } else {
        xar_remove(&again, j + 1, k - j);
    }
    return true;
}

}  // namespace

int extract_polyline_loops(vector3** polyline, void*** loops) {
    if (!loops || !polyline || xar_count(*polyline) < 1) {
        if (loops) {
            *loops = nullptr;
        }
        dbg_err_crash("extract_polyline_loops", "bad inputs");
        return 0;
    }
    int count = xar_count(*polyline);
    // Copied by value, since appending to the polyline may move its storage. An open polyline is
    // closed in the caller's own array; z does not count in the test.
    const vector3 first = (*polyline)[0], last = (*polyline)[count - 1];
    if (std::fabs(first.x - last.x) > 1e-9 || std::fabs(first.y - last.y) > 1e-9) {
        xar_append(polyline, 1, &first);
    }
    *loops = static_cast<void**>(xar_alloc(0, sizeof(void*), 2));
    vector3* copy = nullptr;
    if (!*loops || !xar_cpy(*polyline, &copy) || !xar_append(loops, 1, &copy)) {
        xar_free(&copy);
        xar_free(loops);
        return 0;
    }
    // After a split i stays put, because the shortened loop may still cross itself. New pieces
    // join at the end and get their turn as the count is read again. The figure eight (0,0),
    // (2,2), (2,0), (0,2), (0,0) splits at (1,1) into two triangles.
    for (int i = 0; i < xar_count(*loops);) {
        auto* loop = static_cast<vector3*>((*loops)[i]);
        int j, k;
        double s, t;
        // Every split shortens loop i, so this ends.
        if (first_crossing(loop, xar_count(loop) - 1, &j, &k, &s, &t)) {
            if (!split_loop(loops, i, j, k, s, t)) {
                break;
            }
        } else {
            ++i;
        }
    }
    return xar_count(*loops);
}
