// Lines, segments and boxes: the clippers and crossings against brute-force
// sampling over random lines and boxes, the edge cases in one table, the
// two segment-intersection models on both sides of their tolerances, and
// the rectangle crossing test on the box's own corners.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "coretools/math/lines.h"
#include "coretools/math/matrix4.h"
#include "coretools/math/vector.h"
#include "geom_brute.h"

namespace {

// The seed is fixed and each test builds its own generator, so a failing case number k comes back
// on the next run and doesn't depend on which tests ran before.
struct LineRng {
    std::mt19937_64 gen{77};
    double u(double a, double b) { return std::uniform_real_distribution<double>(a, b)(gen); }
};

// The box is closed: a point exactly on a face counts as inside. Only the first axes coordinates
// are read, so the planar checks can pass a two-element p together with three-element corners.
bool in_box(const double p[3], const double lo[3], const double hi[3], int axes) {
    for (int q = 0; q < axes; ++q) {
        if (p[q] < lo[q] || p[q] > hi[q]) {
            return false;
        }
    }
    return true;
}

TEST(Lines, ClipBoxAgainstSampling) {
    LineRng r;
    int clipped = 0;
    for (int k = 0; k < 200; ++k) {
        double lo[3], hi[3], line[6];
        for (int q = 0; q < 3; ++q) {
            double a = r.u(-2, 2), b = r.u(-2, 2);
            lo[q] = std::fmin(a, b), hi[q] = std::fmax(a, b);
            line[q] = r.u(-1.5, 1.5);
            line[3 + q] = r.u(-1, 1);
        }
        // Corners in either order per axis.
        vector3 a{hi[0], lo[1], hi[2]}, b{lo[0], hi[1], lo[2]};
        double tmin = 0, tmax = 0;
        int st = line_clip_box(line, &a, &b, &tmin, &tmax);
        auto inside = [&](double t) {
            double p[3] = {line[0] + t * line[3], line[1] + t * line[4], line[2] + t * line[5]};
            return in_box(p, lo, hi, 3);
        };
        // Every inside point has |p_q + t d_q| <= 2 on the dominant axis.
        double dmax =
            std::fmax(std::fabs(line[3]), std::fmax(std::fabs(line[4]), std::fabs(line[5])));
        // The box lies within [-2, 2] and the line starts within [-1.5, 1.5], so an inside point
        // has moved at most 3.5 along the dominant axis. With dmax 0.5 that gives 7, and the extra
        // 1 puts both scan ends outside the box.
        double range = 3.5 / dmax + 1;
        // The sample count grows with the range to keep the step small: a range of 8 scans 16
        // units in 40800 steps, about 4e-4 each. Widening the box or the starting points means
        // revisiting both the range and this density.
        std::vector<double> ch =
            brute::changes(inside, -range, range, 40000 + static_cast<int>(range * 100));
        SCOPED_TRACE(k);
        // A box is convex, so a line is inside it over one interval at most. The scan therefore
        // finds two changes, the entry and then the exit, or none.
        if (ch.size() == 2) {
            ASSERT_EQ(st, 0);
            EXPECT_NEAR(tmin, ch[0], 1e-6);
            EXPECT_NEAR(tmax, ch[1], 1e-6);
            ++clipped;
        } else {
            EXPECT_EQ(ch.size(), 0u);
            EXPECT_EQ(st, MATH_E_DISJOINT);
        }
        // The face crossings of the same line.
        const double box[6] = {lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]};
        double t1 = 0, t2 = 0;
        // This function answers 1 for a hit and 0 for a miss, the reverse of the status convention
        // of line_clip_box, where 0 means clipped.
        EXPECT_EQ(line_box_params(line, box, &t1, &t2), ch.size() == 2 ? 1 : 0);
        if (ch.size() == 2) {
            EXPECT_NEAR(t1, ch[0], 1e-6);
            EXPECT_NEAR(t2, ch[1], 1e-6);
        }
        // In the plane.
        line3 l3{{line[0], line[1], line[2]}, {line[3], line[4], line[5]}};
        // The planar clipper writes to its arguments, as the zeroed z values below show, so it
        // works on copies of the corners.
        vector3 a2 = a, b2 = b;
        st = line_clip_box_xy(&l3, &a2, &b2, &tmin, &tmax);
        EXPECT_EQ(l3.p.z, 0.0);
        EXPECT_EQ(a2.z, 0.0);
        auto inside2 = [&](double t) {
            double p[2] = {line[0] + t * line[3], line[1] + t * line[4]};
            return in_box(p, lo, hi, 2);
        };
        // Only x and y bound the planar scan. A line that is steep in z may move slowly in the
        // plane, so its range has to be derived again rather than taken from dmax.
        double dmax2 = std::fmax(std::fabs(line[3]), std::fabs(line[4]));
        double range2 = 3.5 / dmax2 + 1;
        ch = brute::changes(inside2, -range2, range2, 40000 + static_cast<int>(range2 * 100));
        if (ch.size() == 2) {
            ASSERT_EQ(st, 0);
            EXPECT_NEAR(tmin, ch[0], 1e-6);
            EXPECT_NEAR(tmax, ch[1], 1e-6);
        } else {
            EXPECT_EQ(st, MATH_E_DISJOINT);
        }
    }
    EXPECT_GT(clipped, 30);  // both outcomes were tried
}

TEST(Lines, SegmentBoxCrossingsAgainstSampling) {
    LineRng r;
    for (int k = 0; k < 300; ++k) {
        // Low corners are drawn from below zero and high ones from above, so the corners are
        // always ordered and the box holds the origin. Segment ends reach out to 3, so an end may
        // lie inside or outside.
        vector3 lo{r.u(-2, 0), r.u(-2, 0), r.u(-2, 0)}, hi{r.u(0, 2), r.u(0, 2), r.u(0, 2)};
        vector3 a{r.u(-3, 3), r.u(-3, 3), r.u(-3, 3)}, b{r.u(-3, 3), r.u(-3, 3), r.u(-3, 3)};
        // Both slots start at -1, outside the segment's range of 0 to 1, so a crossing that is
        // counted but never written fails the comparison.
        double t[2] = {-1, -1};
        int n = segment_box_crossings(&a, &b, &lo, &hi, t);
        const double l[3] = {lo.x, lo.y, lo.z}, h[3] = {hi.x, hi.y, hi.z};
        auto inside = [&](double u) {
            double p[3] = {a.x + u * (b.x - a.x), a.y + u * (b.y - a.y), a.z + u * (b.z - a.z)};
            return in_box(p, l, h, 3);
        };
        std::vector<double> ch = brute::changes(inside, 0, 1, 20000);
        // A mismatch has to stop the test here, because the loop below indexes both t and ch up to
        // n. The scan yields its changes in ascending order, so t must be ascending too.
        ASSERT_EQ(n, static_cast<int>(ch.size())) << k;
        for (int i = 0; i < n; ++i) {
            EXPECT_NEAR(t[i], ch[i], 1e-9) << k;
        }
    }
}

TEST(Lines, EdgeCases) {
    vector3 lo{0, 0, 0}, hi{1, 1, 1};
    double tmin = -1, tmax = -1;
    // Directions need not be unit vectors, and the parameters count in multiples of them: z = -1 +
    // 2t reaches 0 at t = 0.5 and 1 at t = 1.
    const double up[6] = {0.5, 0.5, -1, 0, 0, 2};
    EXPECT_EQ(line_clip_box(up, &lo, &hi, &tmin, &tmax), 0);
    EXPECT_DOUBLE_EQ(tmin, 0.5);
    EXPECT_DOUBLE_EQ(tmax, 1.0);
    const double miss[6] = {0.5, 2, 0.5, 1, 0, 0};
    EXPECT_EQ(line_clip_box(miss, &lo, &hi, nullptr, nullptr), MATH_E_DISJOINT);
    // A zero direction is reported as disjoint even though the point itself lies inside the box.
    const double still[6] = {0.5, 0.5, 0.5, 0, 0, 0};
    EXPECT_EQ(line_clip_box(still, &lo, &hi, nullptr, nullptr), MATH_E_DISJOINT);
    // Grazing a face within 1e-9 of the diagonal: still clipped.
    const double graze[6] = {0.5, 1 + 1e-10, -1, 0, 0, 1};
    EXPECT_EQ(line_clip_box(graze, &lo, &hi, &tmin, &tmax), 0);
    EXPECT_DOUBLE_EQ(tmin, 1.0);
    EXPECT_DOUBLE_EQ(tmax, 2.0);
    // The unit cube's diagonal is about 1.73, so the slack is about 1.7e-9. The 1e-10 overshoot
    // above fits within it and this 1e-8 one does not.
    const double past[6] = {0.5, 1 + 1e-8, -1, 0, 0, 1};
    EXPECT_EQ(line_clip_box(past, &lo, &hi, &tmin, &tmax), MATH_E_DISJOINT);

    // The second line runs parallel to y at x = 0, z = 5 and starts at y = 1, so it must step back
    // by 1 to come closest to the x axis, at the origin.
    line3 x{{0, 0, 0}, {1, 0, 0}}, y{{0, 1, 5}, {0, 1, 0}};
    double t1, t2;
    EXPECT_EQ(line_line_closest_params(&x, &y, &t1, &t2), 0);
    EXPECT_DOUBLE_EQ(t1, 0.0);
    EXPECT_DOUBLE_EQ(t2, -1.0);

    vector3 o{0, 0, 0}, dx{1, 0, 0}, p2{0, 0, 3}, dy{0, 1, 0}, q1, q2, n;
    double t[2], dist;
    EXPECT_EQ(line_line_closest(&o, &dx, &p2, &dy, &q1, &q2, t, &dist, &n), 0);
    EXPECT_DOUBLE_EQ(dist, 3.0);
    EXPECT_EQ(n.z, 1.0);
    EXPECT_EQ(q1.x, 0.0);
    EXPECT_EQ(q2.z, 3.0);
    // Opposite sense and double length still count as parallel. The distance is filled in along
    // with the error status, so callers can use it.
    vector3 dx2{-2, 0, 0};
    EXPECT_EQ(line_line_closest(&o, &dx, &p2, &dx2, &q1, &q2, t, &dist, &n), MATH_E_PARALLEL);
    EXPECT_DOUBLE_EQ(dist, 3.0);

    vector2 a1{0, 0}, b1{2, 0}, a2{1, -1}, b2{1, 1};
    double s = -1, tt = -1;
    EXPECT_EQ(segment2_intersect(&a1, &b1, &a2, &b2, &s, &tt), 1);
    EXPECT_DOUBLE_EQ(s, 0.5);
    EXPECT_DOUBLE_EQ(tt, 0.5);
    // Both segments lie on the x axis and share just the point (1, 0): the end of the first, s =
    // 1, and the start of the second, t = 0.
    vector2 c1{1, 0}, c2{2, 0}, e1{1, 0};
    EXPECT_EQ(segment2_intersect(&a1, &e1, &c1, &c2, &s, &tt), 1);
    EXPECT_EQ(s, 1.0);
    EXPECT_EQ(tt, 0.0);

    // x runs from -1 to 2, three units, so it reaches 0 after one third of the segment and 1 after
    // two thirds.
    vector3 sa{-1, 0.5, 0.5}, sb{2, 0.5, 0.5};
    double ct[2];
    EXPECT_EQ(segment_box_crossings(&sa, &sb, &lo, &hi, ct), 2);
    EXPECT_DOUBLE_EQ(ct[0], 1.0 / 3);
    EXPECT_DOUBLE_EQ(ct[1], 2.0 / 3);
    // Through an edge: several faces at one parameter count once.
    vector3 ea{-1, -1, 0.5}, eb{2, 2, 0.5};
    EXPECT_EQ(segment_box_crossings(&ea, &eb, &lo, &hi, ct), 2);
    EXPECT_DOUBLE_EQ(ct[0], 1.0 / 3);
    EXPECT_DOUBLE_EQ(ct[1], 2.0 / 3);

    // The interval e is given high end first, so its ends are accepted in either order. A value
    // 2e-9 past an end is already outside.
    const double v[2] = {0, 1}, e[2] = {1, 0};
    EXPECT_EQ(interval_contains_pair(v, e), 1);
    const double v2[2] = {0, 1 + 2e-9};
    EXPECT_EQ(interval_contains_pair(v2, e), 0);
}

TEST(Lines, QuadAndPlaneLines) {
    const vector2 square[4] = {{0, 0}, {2, 0}, {2, 2}, {0, 2}};
    // The z parts 7 and 3 must not affect the result. From x = -1 at unit speed the line enters
    // the square at x = 0, t = 1, and leaves at x = 2, t = 3.
    line3 l{{-1, 1, 7}, {1, 0, 3}};
    double tmin, tmax;
    EXPECT_EQ(line_clip_quad_xy(&l, square, &tmin, &tmax), 0);
    EXPECT_EQ(l.p.z, 0.0);
    EXPECT_DOUBLE_EQ(tmin, 1.0);
    EXPECT_DOUBLE_EQ(tmax, 3.0);
    line3 away{{-1, 5, 0}, {1, 0, 0}};
    EXPECT_EQ(line_clip_quad_xy(&away, square, &tmin, &tmax), MATH_E_DISJOINT);

    // The lines are (s, s) and (2 - t, t), which meet at (1, 1) with both parameters 1. Using d1
    // for both lines makes them parallel, which is answered with 1.
    vector2 p1{0, 0}, d1{1, 1}, p2{2, 0}, d2{-1, 1};
    double st[2];
    EXPECT_EQ(line2_intersect_params(&p1, &d1, &p2, &d2, st), 0);
    EXPECT_DOUBLE_EQ(st[0], 1.0);
    EXPECT_DOUBLE_EQ(st[1], 1.0);
    EXPECT_EQ(line2_intersect_params(&p1, &d1, &p2, &d1, st), 1);

    // The lines run along x and along y, two apart in z, and their common perpendicular stands at
    // x = 1.
    vector3 a{0, 0, 0}, da{3, 0, 0}, b{1, -1, 2}, db{0, 2, 0}, out;
    EXPECT_EQ(line_line_nearest_point(&a, &da, &b, &db, &out), 0);
    EXPECT_DOUBLE_EQ(out.x, 1.0);
    vector3 zero{0, 0, 0};
    // A direction of zero length and a pair of parallel lines are told apart by different error
    // codes.
    EXPECT_EQ(line_line_nearest_point(&a, &zero, &b, &db, &out), MATH_E_TOO_SHORT);
    EXPECT_EQ(line_line_nearest_point(&a, &da, &b, &da, &out), MATH_E_DEGENERATE);

    // The fine tolerance tells apart lines the coarse one calls parallel.
    double ang = 0.003;  // 1 - cos^2 about 9e-6
    vector3 ex{1, 0, 0}, dt{std::cos(ang), std::sin(ang), 0};
    double t1, t2;
    // The last argument picks the tolerance, 0 the coarse and 1 the fine one, and a result of 1
    // means parallel. The plain function must agree with the coarse choice.
    EXPECT_EQ(lines_closest_params_sel(&a, &ex, &b, &dt, &t1, &t2, 0), 1);
    EXPECT_EQ(lines_closest_params_sel(&a, &ex, &b, &dt, &t1, &t2, 1), 0);
    EXPECT_EQ(lines_closest_params(&a, &ex, &b, &dt, &t1, &t2), 1);
}

TEST(Lines, SegmentIntersectionModelsAtTheirTolerances) {
    // The distance model: segments that miss by less or more than tol.
    struct Case {
        vector2 a1, b1, a2, b2;
        double tol;
        int want;
    } dist[] = {
        {{0, 0}, {1, 0}, {1 + 0.9e-3, -1}, {1 + 0.9e-3, 1}, 1e-3, 1},  // end within tol
        {{0, 0}, {1, 0}, {1 + 1.1e-3, -1}, {1 + 1.1e-3, 1}, 1e-3, 0},
        {{0, 0}, {1, 0}, {0.5, 0.9e-3}, {0.5, 1}, 1e-3, 1},  // the other's end
        {{0, 0}, {1, 0}, {0.5, 1.1e-3}, {0.5, 1}, 1e-3, 0},
        {{0, 0}, {1, 0}, {0.2, 0.9e-3}, {0.8, 0.9e-3}, 1e-3, 1},  // parallel, within
        {{0, 0}, {1, 0}, {0.2, 1.1e-3}, {0.8, 1.1e-3}, 1e-3, 0},
        {{0, 0}, {1, 0}, {1 + 0.9e-3, 0}, {2, 0}, 1e-3, 1},  // collinear, a gap below tol
        {{0, 0}, {1, 0}, {1 + 1.1e-3, 0}, {2, 0}, 1e-3, 0},
        {{0, 0}, {0, 0}, {0.9e-3, 0}, {0.9e-3, 0}, 1e-3, 1},  // two points
        {{0, 0}, {0, 0}, {1.1e-3, 0}, {1.1e-3, 0}, 1e-3, 0},
    };
    // The rows come in pairs at 0.9 and 1.1 times tol, so each kind of near miss is tried on both
    // sides of the limit. The parameter outputs are null because only hit or miss is compared.
    for (const Case& c : dist) {
        EXPECT_EQ(segment2_intersect_tol(&c.a1, &c.b1, &c.a2, &c.b2, nullptr, nullptr, c.tol),
                  c.want)
            << c.a2.x << " " << c.a2.y << " " << c.b2.x;
    }
    // The parameter model: tol in parameter units, squared distances
    // against tol.
    struct Case3 {
        vector3 a1, b1, a2, b2;
        double tol;
        int want;
        double s, t;
    } par[] = {
        {{0, 0, 5}, {1, 0, 0}, {0.5, -1, 0}, {0.5, 1, 9}, 1e-9, 1, 0.5, 0.5},
        {{0, 0, 0}, {1, 0, 0}, {1.005, -1, 0}, {1.005, 1, 0}, 0.01, 1, 1.005, 0.5},
        {{0, 0, 0}, {1, 0, 0}, {1.02, -1, 0}, {1.02, 1, 0}, 0.01, 0, 0, 0},
        // Parallel: squared distance from the line against tol.
        {{0, 0, 0}, {1, 0, 0}, {0.5, 0.09, 0}, {2, 0.09, 0}, 0.01, 1, 0.5, 0},
        {{0, 0, 0}, {1, 0, 0}, {0.5, 0.11, 0}, {2, 0.11, 0}, 0.01, 0, 0, 0},
        {{0, 0, 0}, {1, 0, 0}, {-1, 0, 0}, {0.5, 0, 0}, 0.01, 1, 0.5, 1},
        {{0, 0, 0}, {1, 0, 0}, {1.2, 0, 0}, {2, 0, 0}, 0.01, 0, 0, 0},
    };
    // In the second row the crossing is 0.005 past the end, within 0.01, and s comes back as
    // 1.005, not clamped to 1. In the parallel rows 0.09 squared is 0.0081, below tol, while 0.11
    // squared is 0.0121, above it.
    for (const Case3& c : par) {
        double s = -7, t = -7;
        EXPECT_EQ(segment_xy_intersect_tol(&c.a1, &c.b1, &c.a2, &c.b2, &s, &t, c.tol), c.want)
            << c.a2.x << " " << c.a2.y;
        // For a miss the s and t columns are only fillers, so they are not compared.
        if (c.want) {
            EXPECT_NEAR(s, c.s, 1e-12);
            EXPECT_NEAR(t, c.t, 1e-12);
        }
    }
    vector3 a{0, 0, 0}, b{1, 1, 0}, c{1, 0, 0}, d{0, 1, 0};
    EXPECT_EQ(segment_xy_intersects(&a, &b, &c, &d), 1);
    // The second segment ends at (0.6, 0.39), still below the diagonal y = x, so it stops short of
    // the first one.
    vector2 a2{0, 0}, b2{1, 1}, c2{1, 0}, d2{0.6, 0.39};
    EXPECT_EQ(segment2_intersects(&a2, &b2, &c2, &d2), 0);
}

TEST(Lines, RectangleCrossingUsesTheBoxCorners) {
    // The box is two corners, x from 2 to 4 and y from 2 to 3, not a corner with a width and
    // height; read that way, the line at y = 3.05 would hit.
    const double box[4] = {2, 2, 4, 3};
    struct Case {
        double line[6];
        double tol;
        int want;
    } cases[] = {
        {{0, 0, 0, 1, 1, 0}, 0, 1},       // the diagonal through the box
        {{0, 0, 0, 1, 0, 0}, 0, 0},       // below the box
        {{0, 2.5, 0, 1, 0, 0}, 0, 1},     // through its middle
        {{0, 3.05, 0, 1, 0, 0}, 0, 0},    // just above
        {{0, 3.05, 0, 1, 0, 0}, 0.1, 1},  // within the widening
        {{0, 0, 0, 0, 0, 0}, 0, 0},       // no direction
        {{5, 0, 0, 0, 1, 0}, 0, 0},       // right of the box
    };
    // A tol of 0.1 raises the upper edge from 3 to 3.1, which takes in the line at 3.05 that
    // misses with tol 0.
    for (const Case& c : cases) {
        EXPECT_EQ(line2_crosses_rect(c.line, box, c.tol), c.want) << c.line[1] << " " << c.tol;
    }
}

TEST(Lines, ScreenPointOntoFramePlane) {
    matrix4 view;
    matrix4_copy(nullptr, &view);
    transform3 frame;
    transform3_copy(nullptr, &frame);
    // Only the plane's depth changes here, and the expected output is uv itself: moving the plane
    // along the view ray must not shift the point within it.
    frame.t[2] = -4;
    const double uv[2] = {1.5, -2};
    double out[2];
    EXPECT_EQ(screen_point_to_frame_plane(uv, &view, &frame, out), 0);
    EXPECT_DOUBLE_EQ(out[0], 1.5);
    EXPECT_DOUBLE_EQ(out[1], -2.0);
    // A frame standing edge-on to the view ray: no crossing.
    frame = transform3{{{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}, {0, 0, 0}};
    EXPECT_EQ(screen_point_to_frame_plane(uv, &view, &frame, out), MATH_E_NONE);
}

}  // namespace
