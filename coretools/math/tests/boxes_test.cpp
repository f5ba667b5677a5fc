// Box tests and clipping: overlap, containment and the z gap of
// box_intersect by table, the half-space clip against the bounding box of
// sampled kept points, the segment test against sampling, and rect2_add_*
// as the outline operations they are.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "coretools/math/boxes.h"
#include "coretools/math/outline.h"
#include "coretools/math/vector.h"

namespace {

// Checks box, rectangle, segment and half-space routines in two ways: fixed inputs with
// hand-computed answers, and random inputs compared with a second routine or with brute-force
// sampling. The helper stores its two corners as given, without sorting them, so a test can also
// build an inverted box. Apart from this helper the tests share no state, so they can run in any
// order. Each random test seeds its own generator with a constant, which makes its draws repeat
// from run to run.
outline box(double x0, double y0, double z0, double x1, double y1, double z1) {
    return outline{{x0, y0, z0}, {x1, y1, z1}};
}

TEST(Boxes, OverlapAndIntersectByTable) {
    struct Case {
        outline a, b;
        int overlap, intersect;
        double zlo, zhi;
    } cases[] = {
        {box(0, 0, 0, 1, 1, 1), box(1, 0, 0, 2, 1, 1), 1, 0, 0, 1},  // a shared face
        {box(0, 0, 0, 1, 1, 1), box(0.5, 0.5, 0.5, 2, 2, 2), 1, 1, 0.5, 1},
        {box(0, 0, 0, 1, 1, 1), box(2, 0, 0, 3, 1, 1), 0, 0, 0, 1},
        {box(0, 0, 0, 1, 1, 1), box(0, 0, 3, 1, 1, 5), 1, 1, 1, 3},  // z gap, swapped
        {box(0, 0, 0, 1, 1, 1), box(0, 1.5, 0, 1, 2, 1), 0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        // Only x and y decide both results: the fourth pair, with z ranges 0..1 and 3..5, still
        // expects 1 from each. Touching along x = 1 counts as overlap, but an intersection needs
        // some width, so the first pair expects 1 and then 0.
        EXPECT_EQ(box2_overlap(&c.a, &c.b), c.overlap);
        outline out;
        EXPECT_EQ(box_intersect(&c.a, &c.b, &out), c.intersect);
        // The z range is checked even when the result is 0, so it has to be written on a miss too.
        // For the z gap, the larger low is 3 and the smaller high is 1; they are stored as 1 and 3
        // to keep lo below hi.
        EXPECT_EQ(out.lo[2], c.zlo);
        EXPECT_EQ(out.hi[2], c.zhi);
    }
}

TEST(Boxes, PointTestsByTable) {
    outline b = box(0, 0, 0, 1, 1, 1);
    // The first two points bracket the tolerance at x = 1: an excess of 1e-13 is accepted and one
    // of 1e-11 is not.
    vector3 in13{1 + 1e-13, 0.5, 0.5}, out11{1 + 1e-11, 0.5, 0.5}, low{0.5, -1e-13, 0.5};
    EXPECT_EQ(point_in_box_tol(&in13, &b), 1);
    EXPECT_EQ(point_in_box_tol(&out11, &b), 0);
    EXPECT_EQ(point_in_box_tol(&low, &b), 0);  // near zero the tolerance is relative to 0
    // Every low here exceeds its high, yet the midpoint must still count as inside, so the corners
    // may come in either order.
    outline inverted = box(1, 1, 1, 0, 0, 0);
    vector3 mid{0.5, 0.5, 0.5};
    EXPECT_EQ(point_in_box_tol(&mid, &inverted), 1);
    const double p2[2] = {1 + 1e-13, 1}, q2[2] = {1.5, 0.5};
    EXPECT_EQ(point2_in_box_tol(p2, &b), 1);
    EXPECT_EQ(point2_in_box_tol(q2, &b), 0);

    // The second point passes the top face by 0.0001 in z alone, so it lies between the two
    // distances tried below, 0.001 and 0.00001.
    const double edge[3] = {1, 1, 1}, past[3] = {1, 1, 1.0001};
    EXPECT_EQ(point_outside_box(edge, &b), 0);
    EXPECT_EQ(point_outside_box(past, &b), 1);
    EXPECT_EQ(point_near_box(&b, past, 0.001), 1);
    EXPECT_EQ(point_near_box(&b, past, 0.00001), 0);
    // The plane tests are strict: a point exactly tol away is not near.
    const double side[2] = {1.5, 0.5};
    EXPECT_EQ(point2_near_box(&b, side, 0.5), 0);
    EXPECT_EQ(point2_near_box(&b, side, 0.5000001), 1);
    rect2 r{{0, 0}, {1, 1}};
    EXPECT_EQ(point2_near_rect2(&r, side, 0.5), 0);
    EXPECT_EQ(point2_near_rect2(&r, side, 0.5000001), 1);
}

TEST(Boxes, Rect2AddIsTheOutlineOperation) {
    std::mt19937_64 gen(143);
    std::uniform_real_distribution<double> u(-5, 5);
    rect2 a{}, b{};
    for (int i = 0; i < 50; ++i) {
        const double p[2] = {u(gen), u(gen)};
        // The flag is true only on the first pass. Both rectangles then carry over from pass to
        // pass, so a difference in one step also reaches later ones.
        rect2_add_point(&a, p, i == 0);
        rect2_add_point_b(&b, p, i == 0);
        EXPECT_EQ(rect2_equal(&a, &b), 1);
        // The corners are drawn independently, so lo may exceed hi; both variants must treat such
        // a rectangle alike.
        rect2 s{{u(gen), u(gen)}, {u(gen), u(gen)}};
        rect2_add_rect2(&a, &s, i % 7 == 0);
        rect2_add_rect2_b(&b, &s, i % 7 == 0);
        // Comparing bytes is stricter than comparing values: 0.0 and -0.0 would be equal as
        // doubles but fail here.
        EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a));
    }
}

TEST(Boxes, CornersAndPointBoxes) {
    outline b = box(0, 0, 0, 1, 1, 1);
    vector3 c[8];
    box_corners(&b, c);
    // x changes fastest, then y, then z, so the bits of the index pick the sides: corner 5 is
    // binary 101, giving x = 1, y = 0, z = 1.
    const double want[8][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0},
                               {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(c[i].x, want[i][0]);
        EXPECT_EQ(c[i].y, want[i][1]);
        EXPECT_EQ(c[i].z, want[i][2]);
    }
    vector3 pts[3] = {{1, 5, 9}, {-2, 3, 7}, {0, 8, -1}};
    // Filling the box with 7 shows that the call itself writes the zero z range, although the
    // points have z values of 9, 7 and -1.
    outline out = box(7, 7, 7, 7, 7, 7);
    EXPECT_EQ(box2_of_points(3, pts, &out), 1);
    EXPECT_EQ(out.lo[0], -2.0);
    EXPECT_EQ(out.hi[1], 8.0);
    EXPECT_EQ(out.lo[2], 0.0);
    EXPECT_EQ(out.hi[2], 0.0);
    EXPECT_EQ(box2_of_points(0, pts, &out), 0);
}

TEST(Boxes, SegmentAgainstSampling) {
    std::mt19937_64 gen(107);
    std::uniform_real_distribution<double> u(-3, 3);
    outline b = box(-1, -0.5, 0, 1.5, 1, 0);
    const double a1[2] = {0, 0}, b1[2] = {0.5, 0.5};  // inside, touching no side
    EXPECT_EQ(segment2_box_intersect(a1, b1, &b), 1);
    for (int k = 0; k < 400; ++k) {
        double a[2] = {u(gen), u(gen)}, e[2] = {u(gen), u(gen)};
        // Random endpoints would almost never line up with an axis, so two rounds in five force a
        // zero x or y difference.
        if (k % 5 == 0) {
            e[0] = a[0];  // vertical
        } else if (k % 5 == 1) {
            e[1] = a[1];  // horizontal
        }
        bool hit = false;
        // Walks 20001 evenly spaced points, both endpoints included, and stops at the first one
        // inside or on the border.
        for (int i = 0; i <= 20000 && !hit; ++i) {
            double t = i / 20000.0, x = a[0] + t * (e[0] - a[0]), y = a[1] + t * (e[1] - a[1]);
            hit = x >= b.lo[0] && x <= b.hi[0] && y >= b.lo[1] && y <= b.hi[1];
        }
        EXPECT_EQ(segment2_box_intersect(a, e, &b), hit ? 1 : 0) << k;
    }
}

TEST(Boxes, HalfspaceClipAgainstSampling) {
    std::mt19937_64 gen(1143);
    std::uniform_real_distribution<double> u(-1, 1);
    // The plane through the centre parallel to two faces halves the box.
    outline b = box(0, 0, 0, 2, 2, 2);
    transform3 f{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {1, 1, 1}};
    // The kept side is the one the frame's third axis points away from: with the origin at z = 1,
    // the range 0..2 becomes 0..1, changed in place.
    EXPECT_EQ(box_clip_halfspace(&b, &f), 1);
    EXPECT_EQ(b.hi[2], 1.0);
    EXPECT_EQ(b.lo[2], 0.0);
    EXPECT_EQ(b.hi[0], 2.0);
    outline above = box(0, 0, 5, 1, 1, 6), kept = above;
    EXPECT_EQ(box_clip_halfspace(&above, &f), 0);
    // When nothing is left the result is 0 and the box must keep its old contents, byte for byte.
    EXPECT_EQ(0, std::memcmp(&above, &kept, sizeof above));

    for (int k = 0; k < 60; ++k) {
        outline bx = box(-1, -1, -1, 1, 1, 1);
        vector3 z{u(gen), u(gen), u(gen)}, x, y;
        vector3_normalize(&z, &z);
        vector3_perpendicular(&z, &x);
        vector3_normalize(&x, &x);
        // Taking z cross x, in this order, makes the frame right-handed; both inputs are unit
        // length and perpendicular, so y needs no normalizing.
        vector3_cross(&z, &x, &y);
        transform3 fr;
        transform3_set_axes(&fr, &x, &y, &z, nullptr);
        // Each coordinate stays within 0.8 of the centre, at least 0.2 from the nearest face, so
        // the plane really cuts the box in each round.
        fr.t[0] = 0.8 * u(gen), fr.t[1] = 0.8 * u(gen), fr.t[2] = 0.8 * u(gen);
        outline sampled;
        outline_init_empty(&sampled);
        bool any = false;
        const int n = 60;
        for (int i = 0; i <= n; ++i) {
            for (int j = 0; j <= n; ++j) {
                for (int l = 0; l <= n; ++l) {
                    // The grid has 61 points per axis, 2/60 apart, and includes the faces; its
                    // -1..1 range has to match bx.
                    vector3 p{-1 + 2.0 * i / n, -1 + 2.0 * j / n, -1 + 2.0 * l / n};
                    double side =
                        (p.x - fr.t[0]) * z.x + (p.y - fr.t[1]) * z.y + (p.z - fr.t[2]) * z.z;
                    if (side < 0) {
                        // Passing !any marks the first kept point, so the flag must be updated
                        // after this call.
                        outline_add_point(&sampled, &p, !any);
                        any = true;
                    }
                }
            }
        }
        int st = box_clip_halfspace(&bx, &fr);
        ASSERT_EQ(st, any ? 1 : 0);
        for (int q = 0; q < 3 && any; ++q) {
            // The sampled box lies inside the clipped one, short of it by at
            // most a grid step.
            EXPECT_LE(bx.lo[q], sampled.lo[q] + 1e-12) << k;
            EXPECT_GE(bx.hi[q], sampled.hi[q] - 1e-12) << k;
            // With n = 60 the allowance is 0.1, or three grid steps.
            EXPECT_NEAR(bx.lo[q], sampled.lo[q], 2.0 / n * 3) << k;
            EXPECT_NEAR(bx.hi[q], sampled.hi[q], 2.0 / n * 3) << k;
        }
    }
    // This segment starts on the plane but rises only 0.00005 over a length of 1, and is expected
    // to be treated as parallel, with result 0.
    vector3 a{0, 0, 0}, e{1, 0, 0.00005}, out;
    transform3 id{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}};
    EXPECT_EQ(segment_frame_plane_point(&id, &a, &e, &out), 0);
    // Running from z = -1 to 1, this one crosses halfway, at (1, 2, 0).
    vector3 a2{1, 2, -1}, e2{1, 2, 1};
    EXPECT_EQ(segment_frame_plane_point(&id, &a2, &e2, &out), 1);
    EXPECT_EQ(out.x, 1.0);
    EXPECT_EQ(out.z, 0.0);
}

}  // namespace
