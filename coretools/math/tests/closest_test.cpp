// Closest points: segments, points and lines against brute-force
// minimisation over random configurations (general, near-parallel,
// overlapping and end-sharing), polylines against the per-segment minimum,
// the edge cases that matter and the coincidence test by table.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "btk/xar.h"
#include "coretools/math/closest.h"
#include "coretools/math/vector.h"
#include "geom_brute.h"

namespace {

// Compares the closest-point functions with slower references worked out here by sampling, by grid
// search, or by a loop over segments, and with small cases solved by hand. lerp turns a parameter
// into a point and d2 measures the squared distance between points, so a reported parameter, foot
// and distance can be checked against one another as well as against the reference. The random
// tests each build their own Rng from the same fixed seed, so they share no state and can run in
// any order. brute_segments supplies the segment reference and itself leans on the
// point-to-segment function, which has its own test.
vector3 lerp(const vector3& a, const vector3& b, double t) {
    return {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z)};
}
// Squared, like the results of the functions ending in _sq. A tolerance of 1e-20 on it therefore
// means 1e-10 in length; tests take the root where they want a tolerance in plain length.
double d2(const vector3& a, const vector3& b) {
    double x = a.x - b.x, y = a.y - b.y, z = a.z - b.z;
    return x * x + y * y + z * z;
}

// The fixed seed makes a failing case number repeatable. Adding or removing a draw shifts every
// later configuration of that test.
struct Rng {
    std::mt19937_64 gen{20261213};
    double u(double a, double b) { return std::uniform_real_distribution<double>(a, b)(gen); }
    // Braced initialisers are evaluated left to right, so x, y and z take their draws in that
    // order.
    vector3 v(double r) { return {u(-r, r), u(-r, r), u(-r, r)}; }
};

// The brute-force segment distance: grid and refinement, plus each end
// point's exact projection onto the other segment.
double brute_segments(const vector3& p0, const vector3& p1, const vector3& q0, const vector3& q1) {
    // The squared distance between two linearly moving points is a convex quadratic in s and t, so
    // refining around the best grid point cannot settle in a false local minimum.
    auto f = [&](double s, double t) { return d2(lerp(p0, p1, s), lerp(q0, q1, t)); };
    double best = brute::minimize2(f, 0, 1, 0, 1).value;
    // When the closest pair includes an end point, the minimum lies on the border of the unit
    // square, and for near-parallel segments the valley is long and flat. The projections give
    // those cases without depending on how far the grid was refined.
    for (const vector3* e : {&p0, &p1}) {
        vector3 foot;
        best = std::fmin(best, point_segment_dist_sq(e, &q0, &q1, &foot));
    }
    for (const vector3* e : {&q0, &q1}) {
        vector3 foot;
        best = std::fmin(best, point_segment_dist_sq(e, &p0, &p1, &foot));
    }
    return best;
}

TEST(Closest, PointSegmentAgainstSampling) {
    Rng r;
    for (int k = 0; k < 200; ++k) {
        vector3 a = r.v(5), b = r.v(5), p = r.v(8), foot;
        double t;
        double got = point_segment_dist_sq_param(&p, &a, &b, &foot, &t);
        double best = 1e300;
        for (int i = 0; i <= 20000; ++i) {
            best = std::fmin(best, d2(p, lerp(a, b, i / 20000.0)));
        }
        // A sample is a point of the segment and cannot be nearer than the true minimum, so the
        // result may exceed the best sample only by rounding.
        EXPECT_LE(got, best + 1e-12);
        // The longest segment in the box is 10 * sqrt(3), about 17.3, so samples are at most
        // 8.7e-4 apart and the best one lies within half of that from the foot, inside the 1e-3
        // allowed.
        EXPECT_NEAR(std::sqrt(got), std::sqrt(best), 1e-3);
        EXPECT_NEAR(d2(foot, lerp(a, b, t)), 0, 1e-20);
        EXPECT_NEAR(got, d2(p, foot), 1e-12);
        double fp[2];
        vector2 a2{a.x, a.y}, b2{b.x, b.y};
        double pp[2] = {p.x, p.y};
        double g2 = point2_segment_dist_sq(pp, &a2, &b2, fp);
        // Dropping z generally moves the nearest parameter, so the plane version needs its own
        // sampling and cannot reuse the one above.
        double best2 = 1e300;
        for (int i = 0; i <= 20000; ++i) {
            vector3 q = lerp(a, b, i / 20000.0);
            best2 = std::fmin(best2, (q.x - p.x) * (q.x - p.x) + (q.y - p.y) * (q.y - p.y));
        }
        EXPECT_LE(g2, best2 + 1e-12);
        EXPECT_NEAR(std::sqrt(g2), std::sqrt(best2), 1e-3);
    }
}

TEST(Closest, SegmentSegmentAgainstBruteForce) {
    Rng r;
    for (int k = 0; k < 160; ++k) {
        vector3 p0 = r.v(4), p1 = r.v(4), q0, q1;
        // Cycles through the four kinds, 40 cases each.
        int kind = k % 4;
        vector3 dp{p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
        if (kind == 0) {  // general
            q0 = r.v(4), q1 = r.v(4);
        } else if (kind == 1) {  // near-parallel, at angles about 1e-3 to 0.1
            // The exponent is drawn evenly, so about half the angles fall below 0.01 and half
            // above, which exercises both sides of the parallel tolerance.
            double ang = std::pow(10.0, r.u(-3, -1));
            vector3 off = r.v(2), perp;
            vector3_perpendicular(&dp, &perp);
            vector3_normalize(&perp, &perp);
            double len = vector3_length(&dp);
            q0 = vector3{p0.x + off.x, p0.y + off.y, p0.z + off.z};
            double f = r.u(0.3, 1.5);
            // perp is a unit vector, so the sideways step is ang times the length of dp and ang is
            // the tangent of the angle: for len 5 and ang 0.01 the step is 0.05. The factor f then
            // makes the second segment shorter or longer than the first.
            q1 = vector3{q0.x + f * (dp.x + ang * len * perp.x),
                         q0.y + f * (dp.y + ang * len * perp.y),
                         q0.z + f * (dp.z + ang * len * perp.z)};
        } else if (kind == 2) {  // collinear, overlapping or not, either direction
            // Parameters outside 0 to 1 extrapolate beyond the first segment. For example -0.5 and
            // -0.2 give no overlap, 0.3 and 1.1 a partial one, and a > b reverses the direction.
            double a = r.u(-0.8, 1.2), b = r.u(-0.8, 1.2);
            q0 = lerp(p0, p1, a), q1 = lerp(p0, p1, b);
        } else {  // sharing an end point
            q0 = p1, q1 = r.v(4);
        }
        double s, t;
        vector3 op, oq;
        int par = -1;
        double got = segment_segment_closest_sq(&p0, &p1, &q0, &q1, &s, &t, &op, &oq, &par);
        double ref = brute_segments(p0, p1, q0, q1);
        SCOPED_TRACE(::testing::Message() << "case " << k << " kind " << kind);
        // The pair reported lies on the segments at s and t and is as far
        // apart as the result says.
        EXPECT_TRUE(s >= 0 && s <= 1 && t >= 0 && t <= 1);
        EXPECT_NEAR(d2(op, lerp(p0, p1, s)), 0, 1e-18);
        EXPECT_NEAR(d2(oq, lerp(q0, q1, t)), 0, 1e-18);
        EXPECT_NEAR(got, d2(op, oq), 1e-12);
        // The reference includes exact end projections, so a smaller result would claim a distance
        // that no pair of points on the segments reaches.
        EXPECT_GE(got, ref - 1e-12);
        if (par == 0) {
            EXPECT_NEAR(std::sqrt(got), std::sqrt(ref), 1e-6);
        } else {
            // Lines within the parallel tolerance take the middle of the
            // overlap: at most the angle (below 0.01) times the length off.
            double la = std::sqrt(d2(p0, p1)), lb = std::sqrt(d2(q0, q1));
            // For lengths 5 and 3 this allows 0.011 * 8 = 0.088 over the reference.
            EXPECT_LE(std::sqrt(got), std::sqrt(ref) + 0.011 * (la + lb));
        }
        if (kind == 2) {  // exactly parallel: the overlap rule is exact
            EXPECT_NE(par, 0);
            EXPECT_NEAR(std::sqrt(got), std::sqrt(ref), 1e-9);
        }
        if (kind == 3) {
            EXPECT_NEAR(got, 0, 1e-20);
        }
        // The plain variant must accept null for all five outputs and return the root of the
        // squared result.
        EXPECT_NEAR(segment_segment_closest(&p0, &p1, &q0, &q1, nullptr, nullptr, nullptr, nullptr,
                                            nullptr),
                    std::sqrt(got), 1e-15);
    }
}

TEST(Closest, OverlappingCollinearSegmentsMeetInTheMiddleOfTheOverlap) {
    // The segments overlap from x = 1 to x = 3, so the middle is x = 2. The second runs backwards
    // from 3 to 1, which gives t = (3 - 2) / 2 = 0.5, and s = 2 / 4 = 0.5.
    vector3 p0{0, 0, 0}, p1{4, 0, 0}, q0{3, 0, 0}, q1{1, 0, 0}, op, oq;
    double s, t;
    int par = 0;
    double d = segment_segment_closest_sq(&p0, &p1, &q0, &q1, &s, &t, &op, &oq, &par);
    EXPECT_EQ(d, 0.0);
    EXPECT_NE(par, 0);
    EXPECT_DOUBLE_EQ(op.x, 2.0);
    EXPECT_DOUBLE_EQ(oq.x, 2.0);
    EXPECT_DOUBLE_EQ(s, 0.5);
    EXPECT_DOUBLE_EQ(t, 0.5);
    // Degenerate segments: the midpoint of the point-like one.
    vector3 c{1, 1, 0};
    d = segment_segment_closest_sq(&c, &c, &p0, &p1, &s, &t, &op, &oq, &par);
    EXPECT_DOUBLE_EQ(d, 1.0);
    EXPECT_EQ(s, 0.5);
    // The foot of c is (1, 0, 0), a quarter of the way along a segment of length 4.
    EXPECT_DOUBLE_EQ(t, 0.25);
    // par was nonzero after the previous call, so a 0 here also shows that the flag is written for
    // point-like input.
    EXPECT_EQ(par, 0);
}

TEST(Closest, LineLineDistanceAgainstBruteForce) {
    Rng r;
    for (int k = 0; k < 60; ++k) {
        vector3 p1 = r.v(3), d1 = r.v(1), p2 = r.v(3), d2v = r.v(1), c;
        vector3_normalize(&d1, &d1);
        vector3_normalize(&d2v, &d2v);
        // Skew lines at a fair angle (their closest points stay in the
        // searched window), or parallel ones.
        while (vector3_cross(&d1, &d2v, &c), vector3_length(&c) < 0.2) {
            // Both directions are unit vectors, so the length of c is the sine of their angle; 0.2
            // is about 11.5 degrees. The new draw must be normalised before it is tested again.
            d2v = r.v(1);
            vector3_normalize(&d2v, &d2v);
        }
        // Every third case is made parallel after the rejection loop. The factor -2 also checks
        // that neither the length nor the sense of a direction changes the distance.
        if (k % 3 == 0) {
            d2v = vector3{d1.x * -2, d1.y * -2, d1.z * -2};
        }
        auto f = [&](double s, double t) {
            return d2(vector3{p1.x + s * d1.x, p1.y + s * d1.y, p1.z + s * d1.z},
                      vector3{p2.x + t * d2v.x, p2.y + t * d2v.y, p2.z + t * d2v.z});
        };
        // The points are at most 6 * sqrt(3), about 10.4, apart, and the sine is at least 0.2, so
        // the closest parameters of skew lines stay below 10.4 / 0.2 = 52, well inside the window.
        double ref = std::sqrt(brute::minimize2(f, -200, 200, -200, 200, 160).value);
        EXPECT_NEAR(line_line_dist(&p1, &d1, &p2, &d2v), ref, 1e-6) << k;
        double dist;
        EXPECT_EQ(point_line_dist(&d1, &p1, &p2, &dist), 0);
        vector3 foot;
        // point_line_dist takes a direction and a point, the other function two points; b makes
        // both describe the same line.
        vector3 b{p1.x + d1.x, p1.y + d1.y, p1.z + d1.z};
        EXPECT_NEAR(dist * dist, point_line_dist_sq_param(&p2, &p1, &b, &foot, nullptr), 1e-9);
    }
    vector3 o{0, 0, 0}, zero{0, 0, 0}, q{3, 4, 0};
    double dist;
    // A zero direction is reported as an error, yet dist is still filled with the distance to the
    // line's point, here the 3-4-5 triangle.
    EXPECT_EQ(point_line_dist(&zero, &o, &q, &dist), MATH_E_TOO_SHORT);
    EXPECT_EQ(dist, 5.0);
}

TEST(Closest, PointSpanDistance) {
    vector3 x{1, 0, 0}, y{0, 2, 0}, p{1, 1, 1}, q{5, 5, -2};
    double d;
    // q - p is (4, 4, -3) and x cross y points along z, so the result is -3. The length 2 of y
    // must not scale it.
    point_span_dist(&x, &p, &y, &q, &d);
    EXPECT_DOUBLE_EQ(d, -3.0);  // signed, along x cross y
    // Parallel directions span no plane, so the result becomes the unsigned distance to the line.
    vector3 x2{3, 0, 0};
    point_span_dist(&x, &p, &x2, &q, &d);
    EXPECT_DOUBLE_EQ(d, 5.0);  // |(4, -3)| off the line along x
}

TEST(Closest, FootCodes) {
    vector3 a{0, 0, 0}, b{2, 0, 0}, foot;
    double t = -1;
    // Code 1 means the start, 2 the end and 3 a foot between them. With line set the foot is not
    // clamped: (-1, 1, 0) gives code 1 and t = 0 without it, code 3 and t = -0.5 with it. A
    // projection exactly on an end counts as that end when clamping.
    struct Case {
        vector3 p;
        int line, code;
        double t;
    } cases[] = {{{0, 1, 0}, 0, 1, 0},  {{2, 1, 0}, 0, 2, 1},     {{1, 1, 0}, 0, 3, 0.5},
                 {{-1, 1, 0}, 0, 1, 0}, {{-1, 1, 0}, 1, 3, -0.5}, {{3, 0, 0}, 1, 3, 1.5}};
    for (const Case& c : cases) {
        EXPECT_EQ(point_segment_foot(&c.p, &a, &b, c.line, &foot, &t), c.code);
        EXPECT_DOUBLE_EQ(t, c.t);
    }
    vector3 p{5, 5, 5};
    EXPECT_EQ(point_segment_foot(&p, &a, &a, 1, &foot, &t), 1);  // a point-like segment
    EXPECT_EQ(t, 0.0);
}

TEST(Closest, PolylineNearestIsThePerSegmentMinimum) {
    Rng r;
    for (int k = 0; k < 100; ++k) {
        vector3 pts[7];
        // Gives 2 to 7 points, the most that pts holds.
        int n = 2 + k % 6;
        for (int i = 0; i < n; ++i) {
            pts[i] = r.v(5);
        }
        vector3 p = r.v(7);
        int seg = -1;
        double t = -1;
        double got = point_polyline_nearest(&p, pts, n, 0, &seg, &t);
        double best = 1e300;
        for (int i = 1; i < n; ++i) {
            vector3 foot;
            best = std::fmin(best, point_segment_dist_sq(&p, &pts[i - 1], &pts[i], &foot));
        }
        EXPECT_DOUBLE_EQ(got, best) << k;
        // Stops the test before seg is used as an index into pts below.
        ASSERT_TRUE(seg >= 0 && seg < n - 1);
        EXPECT_NEAR(d2(p, lerp(pts[seg], pts[seg + 1], t)), got, 1e-9);
        // The winner's segment is among the candidates.
        int* segs = nullptr;
        double* params = nullptr;
        int c = point_polyline_candidates(&p, pts, n, 0, &segs, &params);
        EXPECT_EQ(c, xar_count(segs));
        bool found = false;
        for (int i = 0; i < c; ++i) {
            // The candidates number segments from 1, while seg above counts from 0.
            found = found || segs[i] == seg + 1;
        }
        EXPECT_TRUE(found) << k;
        xar_free(&segs);
        xar_free(&params);
    }
}

TEST(Closest, PolylineEndsAndExtension) {
    vector3 pts[3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
    vector3 beyond{1, 3, 0}, before{-2, 0.5, 0};
    int seg;
    double t;
    // The last point (1, 1, 0) is nearest, 2 away, so the square is 4.
    EXPECT_DOUBLE_EQ(point_polyline_nearest(&beyond, pts, 3, 0, &seg, &t), 4.0);
    EXPECT_EQ(seg, 1);
    EXPECT_EQ(t, 1.0);
    // With extension the last segment continues upwards through the point, at t = 3.
    EXPECT_DOUBLE_EQ(point_polyline_nearest(&beyond, pts, 3, 1, &seg, &t), 0.0);
    EXPECT_DOUBLE_EQ(t, 3.0);
    // The first segment extends backwards to x = -2, leaving only the height 0.5, squared 0.25.
    EXPECT_DOUBLE_EQ(point_polyline_nearest(&before, pts, 3, 1, &seg, &t), 0.25);
    EXPECT_EQ(seg, 0);
    EXPECT_DOUBLE_EQ(t, -2.0);
    EXPECT_EQ(point_polyline_nearest(&beyond, pts, 1, 1, &seg, &t), 0.0);
    EXPECT_EQ(seg, 0);

    int* segs = nullptr;
    double* params = nullptr;
    EXPECT_EQ(point_polyline_candidates(&beyond, pts, 1, 0, &segs, &params), 0);
    EXPECT_EQ(point_polyline_candidates(&beyond, pts, 3, 1, &segs, &params), 1);
    EXPECT_EQ(segs[0], 2);
    EXPECT_DOUBLE_EQ(params[0], 3.0);
    // Near the corner from outside: both segments' ends are local nearest.
    vector3 corner{2, -1, 0};
    // Both segments clamp to the shared vertex (1, 0, 0), which is reported once.
    EXPECT_EQ(point_polyline_candidates(&corner, pts, 3, 0, &segs, &params), 1);
    vector3 inside{0.5, 0.4, 0};
    // The feet (0.5, 0, 0) and (1, 0.4, 0) both lie inside their segments. The arrays are
    // refilled, not extended: segs[0] was 2 after an earlier call and is 1 now.
    EXPECT_EQ(point_polyline_candidates(&inside, pts, 3, 0, &segs, &params), 2);
    EXPECT_EQ(segs[0], 1);
    EXPECT_EQ(segs[1], 2);
    xar_free(&segs);
    xar_free(&params);
}

TEST(Closest, SegmentMatchByTable) {
    // want is 1 for the same direction, -1 for reversed and 0 for no match. An end gap of 0.1
    // fails at tol 1e-6 and passes at 0.2.
    struct Case {
        vector3 a0, a1, b0, b1;
        double tol;
        int want;
    } cases[] = {
        {{0, 0, 0}, {1, 0, 0}, {0, 0, 0}, {1, 0, 0}, 1e-6, 1},
        {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {0, 0, 0}, 1e-6, -1},
        {{0, 0, 0}, {1, 0, 0}, {0, 0, 0}, {1.1, 0, 0}, 1e-6, 0},
        {{0, 0, 0}, {1, 0, 0}, {0, 0, 0}, {1.1, 0, 0}, 0.2, 1},
        // Both ends nearest one end of b, neither can switch: no match.
        {{0, 0, 0}, {0.1, 0, 0}, {0, 0, 0}, {5, 0, 0}, 0.2, 0},
        // Short segments within tol of both ends: the directions decide.
        {{0, 0, 0}, {0.01, 0, 0}, {0.02, 0, 0}, {0, 0, 0}, 0.1, -1},
        {{0, 0, 0}, {0.01, 0, 0}, {0, 0, 0}, {0.02, 0, 0}, 0.1, 1},
    };
    for (const Case& c : cases) {
        const vector3* a[2] = {&c.a0, &c.a1};
        const vector3* b[2] = {&c.b0, &c.b1};
        EXPECT_EQ(segment_match(a, b, c.tol), c.want) << c.b1.x << " " << c.tol;
    }
}

}  // namespace
