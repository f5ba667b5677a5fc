// Outlines: the moved boxes against the box of the eight moved corners
// (random transforms, affine and perspective), the empty outline, mending
// with its one report per process, silhouettes, and the tests on both sides
// of their tolerances.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "coretools/math/matrix4.h"
#include "coretools/math/outline.h"
#include "coretools/math/vector.h"
#include "report_capture.h"

namespace {

// Takes the lower corner and then the upper one without ordering them, which lets the mending
// tests build inverted outlines.
outline box(double x0, double y0, double z0, double x1, double y1, double z1) {
    return outline{{x0, y0, z0}, {x1, y1, z1}};
}

// The brute force: every corner moved by f, then the box of the eight.
template <typename F>
outline corner_box(const outline& in, F move) {
    outline r{};
    // Bits 0, 1 and 2 of c choose the upper end in x, y and z: c = 5 gives the upper x, lower y
    // and upper z.
    for (int c = 0; c < 8; ++c) {
        vector3 p{(c & 1) ? in.hi[0] : in.lo[0], (c & 2) ? in.hi[1] : in.lo[1],
                  (c & 4) ? in.hi[2] : in.lo[2]};
        vector3 q = move(p);
        // The flag is set for the first corner only and starts the box at that point. Without it
        // the zeroed r would pull the origin into each box.
        outline_add_point(&r, &q, c == 0);
    }
    return r;
}

// A tolerance of 0 is allowed and then demands equal values.
void expect_box_near(const outline& a, const outline& b, double tol) {
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(a.lo[i], b.lo[i], tol) << "lower " << i;
        EXPECT_NEAR(a.hi[i], b.hi[i], tol) << "upper " << i;
    }
}

TEST(OutlineMove, TransformAndAffineMatrixMatchTheEightCorners) {
    // A fixed seed makes the engine repeat its sequence, so a failing case can be run again.
    std::mt19937_64 rng(21);
    std::uniform_real_distribution<double> u(-3, 3);
    for (int k = 0; k < 300; ++k) {
        transform3 t;
        for (auto& row : t.r) {
            for (double& e : row) {
                // In every fifth transform about a third of the coefficients become zero, because
                // u is above 1 in a third of its range.
                e = (k % 5 == 0 && u(rng) > 1) ? 0.0 : u(rng);  // zero coefficients too
            }
        }
        for (double& e : t.t) {
            e = u(rng);
        }
        double x0 = u(rng), y0 = u(rng), z0 = u(rng);
        // The sizes are absolute values, so the box is never inverted and the mending does not
        // take part.
        outline in = box(x0, y0, z0, x0 + std::fabs(u(rng)), y0 + std::fabs(u(rng)),
                         z0 + std::fabs(u(rng))),
                out;
        transform_outline(&t, &in, &out);
        // The expected box comes from moving points one by one, independently of how
        // transform_outline finds its limits.
        outline want = corner_box(in, [&t](vector3 p) {
            vector3 q;
            transform3_apply(&t, &p, &q);
            return q;
        });
        expect_box_near(out, want, 1e-13);

        matrix4 m;
        transform3_to_matrix4(&t, &m);
        outline viaMatrix;
        outline_x_matrix4(&m, &in, &viaMatrix);
        expect_box_near(viaMatrix, want, 1e-13);
        // In place gives the same.
        outline same = in;
        outline_x_matrix4(&m, &same, &same);
        // Compared byte by byte with the separate-output result, so writing the output must not
        // disturb input that is still to be read.
        EXPECT_EQ(std::memcmp(&same, &viaMatrix, sizeof same), 0);
    }
}

// The first part compares random perspective matrices with the moved corners. The second puts a
// corner exactly on w = 0, where the box transform and the point transform choose different signs
// and so cannot be compared.
TEST(OutlineMove, PerspectiveMatchesTheEightCornersAndClampsAtPlusNano) {
    std::mt19937_64 rng(22);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int k = 0; k < 300; ++k) {
        matrix4 m;
        for (auto& row : m.m) {
            for (double& e : row) {
                e = u(rng);
            }
        }
        m.m[3][3] = 4;  // weights stay well away from zero on this box
        // The upper x lies between 0.25 and 0.75. The other weight terms then add up to at most
        // 0.75 + 0.5 + 0.75 = 2 in size, which keeps w at 2 or more.
        outline in = box(0, 0, 0, 0.5 + u(rng) / 4, 0.5, 0.75), out;
        outline_x_matrix4(&m, &in, &out);
        outline want = corner_box(in, [&m](vector3 p) {
            vector3 q;
            matrix4_apply_point(&m, &p, &q);
            return q;
        });
        expect_box_near(out, want, 1e-13);
        matrix4f f;
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) {
                f.m[i][j] = static_cast<float>(m.m[i][j]);
            }
        }
        outline viaFloat;
        outline_x_matrix4f(&f, &in, &viaFloat);
        // The looser tolerance allows for rounding the matrix entries to float.
        expect_box_near(viaFloat, want, 1e-6);
    }
    // M03 = 1, M33 = 0: the corner at the origin has w = 0 exactly, which
    // this transform takes as +1e-9 (matrix4_apply_point takes -1e-9).
    matrix4 m;
    // A null source gives the identity, which the lines below then alter.
    matrix4_copy(nullptr, &m);
    m.m[0][3] = 1;
    m.m[3][3] = 0;
    m.m[3][1] = 1;  // y' = y + 1: positive at the origin
    outline in = box(0, 0, -2, 1, 1, 3), out;
    outline_x_matrix4(&m, &in, &out);
    // The corners with x = 0 have w = 1e-9 in place of 0, and y + 1 reaches 2 there. At x = 1 the
    // weight is 1, which leaves the lower limit at 1.
    EXPECT_EQ(out.hi[1], 2 / 1e-9);
    EXPECT_EQ(out.lo[1], 1);   // -1e-9 would have made it -2e9
    EXPECT_EQ(out.lo[2], -2);  // z undivided
    EXPECT_EQ(out.hi[2], 3);
}

TEST(OutlineMove, EmptyNullAndRotation) {
    outline empty, out;
    // The lower limits start at the large bound and the upper ones at its negative, so the first
    // point added replaces both. This inversion marks an empty outline and must not be mended.
    outline_init_empty(&empty);
    EXPECT_EQ(empty.lo[0], BIG_BOUND);
    EXPECT_EQ(empty.hi[2], -BIG_BOUND);
    transform3 t{{{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}, {5, 6, 7}};
    transform_outline(&t, &empty, &out);
    // The translation (5, 6, 7) would show in the result if the empty outline were transformed
    // like any other.
    EXPECT_EQ(std::memcmp(&out, &empty, sizeof out), 0);
    matrix4 m;
    transform3_to_matrix4(&t, &m);
    outline_x_matrix4(&m, &empty, &out);
    EXPECT_EQ(std::memcmp(&out, &empty, sizeof out), 0);

    outline b = box(0, 0, 0, 1, 2, 3);
    // A null transform stands for the identity and copies the outline.
    transform_outline(nullptr, &b, &out);
    EXPECT_EQ(std::memcmp(&out, &b, sizeof out), 0);
    transform3 rz{{{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}, {0, 0, 0}};
    transform_outline(&rz, &b, &out);
    // Here x' = -y and y' = x, so the y range 0 to 2 becomes x from -2 to 0, and the x range 0 to
    // 1 becomes y.
    expect_box_near(out, box(-2, 0, 0, 0, 1, 3), 0);

    outline acc;
    outline_init_empty(&acc);
    vector3 p{1, 2, 3};
    // No first-point flag is needed after outline_init_empty, since any ordinary point lies inside
    // both starting bounds.
    outline_add_point(&acc, &p, 0);
    expect_box_near(acc, box(1, 2, 3, 1, 2, 3), 0);
    outline_add_outline(&empty, &b, 0);
    expect_box_near(empty, b, 0);
}

// The report flag lasts for the whole process. The full text is therefore expected only if no
// earlier test has passed an inverted outline to transform_outline, which is why tests that do
// belong here.
TEST(OutlineMend, InvertedInputSwappedAndReportedOncePerFunction) {
    ReportCapture capture(/*runMode=*/1, /*diagnostics=*/true);
    transform3 t;
    transform3_copy(nullptr, &t);
    outline in = box(2, 0, 0, 1, 1, 1), out;
    transform_outline(&t, &in, &out);
    expect_box_near(in, box(1, 0, 0, 2, 1, 1), 0);  // the caller's outline mended
    expect_box_near(out, box(1, 0, 0, 2, 1, 1), 0);
    // One heading names the function, and two lines without a name give both corners. They show
    // the values from before the mending, with x still running from 2 to 1.
    EXPECT_EQ(capture.text(),
              capture.expectedOrderDebug("transform_outline", "incoming outline has an inversion") +
                  capture.expectedOrderDebug(
                      "", "outline[0]:              2              0              0") +
                  capture.expectedOrderDebug(
                      "", "outline[1]:              1              1              1"));
    capture.clear();
    outline again = box(0, 5, 0, 1, 4, 1);
    transform_outline(&t, &again, &out);
    EXPECT_EQ(capture.text(), "");  // once per process
    // Only the report is limited to once; the y range 5 to 4 is still swapped.
    expect_box_near(again, box(0, 4, 0, 1, 5, 1), 0);
    // The matrix transform has a flag of its own.
    matrix4 m;
    matrix4_copy(nullptr, &m);
    outline third = box(0, 0, 9, 1, 1, 8);
    outline_x_matrix4(&m, &third, &out);
    EXPECT_NE(capture.text().find("outline_x_matrix4"), std::string::npos);
    capture.clear();
    outline fourth = box(0, 0, 9, 1, 1, 8);
    // A null matrix still mends its input before copying it. The previous call has used up this
    // function's report, so the text stays empty.
    outline_x_matrix4(nullptr, &fourth, &out);
    EXPECT_EQ(capture.text(), "");
    expect_box_near(out, box(0, 0, 8, 1, 1, 9), 0);

    outline quiet = box(3, 3, 3, 0, 4, 4);
    // Called directly, the mending swaps the ends without reporting.
    outline_fix(&quiet);
    expect_box_near(quiet, box(0, 3, 3, 3, 4, 4), 0);
    EXPECT_EQ(capture.text(), "");
}

TEST(OutlineBuild, GrowScaleIntersect) {
    outline b = box(0, 0, 0, 2, 4, 6), out;
    outline_grow(&b, 1, &out);
    expect_box_near(out, box(-1, -1, -1, 3, 5, 7), 0);
    outline_grow(&b, -1, &out);
    // Shrinking by 1 on each side turns the x range 0 to 2 into the single value 1, while y and z
    // keep some width.
    expect_box_near(out, box(1, 1, 1, 1, 3, 5), 0);

    // A factor this close to 1 counts as 1, and the outline is copied unchanged to the last bit.
    EXPECT_EQ(outline_scale(1 + 5e-10, &b, &out), 0);
    EXPECT_EQ(std::memcmp(&out, &b, sizeof b), 0);
    outline_scale(3, &b, &out);
    // Scaling is about the centre (1, 2, 3): the half sizes 1, 2, 3 become 3, 6, 9, and a factor
    // of 0 leaves only the centre.
    expect_box_near(out, box(-2, -4, -6, 4, 8, 12), 0);
    outline_scale(0, &b, &out);
    expect_box_near(out, box(1, 2, 3, 1, 2, 3), 0);
    rect2 r{{0, 0}, {2, 2}};
    rect2_scale(&r, 1 + 5e-10);  // no shortcut here
    EXPECT_NE(r.hi[0], 2.0);

    outline a = box(0, 0, 0, 1, 1, 1), far = box(2, 2, 2, 3, 3, 3);
    EXPECT_EQ(outline_intersect(&a, &far), MATH_E_INCONSISTENT);
    // The intersection is stored in its first argument, so a is set again before the next use.
    a = box(0, 0, 0, 1, 1, 1);
    outline touch = box(1, 0, 0, 2, 1, 1);
    EXPECT_EQ(outline_intersect(&a, &touch), 0);
    // Boxes that share only a face still intersect, and the result has zero width in x.
    expect_box_near(a, box(1, 0, 0, 1, 1, 1), 0);

    EXPECT_EQ(outline_is_empty(&far), 0);
    // The two inversions lie on either side of the tolerance: 5e-10 still passes as flat, 2e-9
    // counts as empty.
    outline nearlyFlat = box(1, 0, 0, 1 - 5e-10, 1, 1), inverted = box(1, 0, 0, 1 - 2e-9, 1, 1);
    EXPECT_EQ(outline_is_empty(&nearlyFlat), 0);
    EXPECT_EQ(outline_is_empty(&inverted), 1);
    outline e;
    outline_init_empty(&e);
    EXPECT_EQ(outline_is_empty(&e), 1);

    rect2 acc;
    const double p1[2] = {3, -1}, p2[2] = {-2, 5};
    // The flag 1 starts the rectangle at this point. It has to come first, because acc has no
    // values yet.
    rect2_add_point_b(&acc, p1, 1);
    rect2_add_point_b(&acc, p2, 0);
    EXPECT_EQ(acc.lo[0], -2);
    EXPECT_EQ(acc.hi[1], 5);
    rect2 other{{-9, 0}, {0, 9}};
    rect2_add_rect2_b(&acc, &other, 0);
    EXPECT_EQ(acc.lo[0], -9);
    EXPECT_EQ(acc.hi[1], 9);
    rect2 copy;
    rect2_copy(&acc, &copy);
    EXPECT_EQ(rect2_equal(&acc, &copy), 1);
    // The next double above 9 is enough to make the rectangles differ, so the comparison has no
    // tolerance.
    copy.hi[1] = std::nextafter(9.0, 10.0);
    EXPECT_EQ(rect2_equal(&acc, &copy), 0);
    // A null source clears the copy, unlike matrix4_copy, where it gives the identity.
    rect2_copy(nullptr, &copy);
    EXPECT_EQ(copy.hi[1], 0);
    outline_copy(nullptr, &out);
    EXPECT_EQ(out.hi[2], 0);
}

TEST(OutlineTests, OverlapAndContainmentAroundTolerances) {
    outline a = box(0, 0, 0, 1, 1, 1);
    struct Case {
        outline b;
        double tol;
        // Expected answers for a against b, in the order of the calls below. The two xy tests
        // ignore z, and insideXy also takes no tolerance. In the last rows a sticks out of b by
        // 0.05 on every side, which a tolerance of 0.05 just covers and 0.04 does not.
        int overlap, overlapTol, overlapXyTol, insideTol, insideXy;
    } cases[] = {
        {box(1, 0, 0, 2, 1, 1), 0.0, 1, 1, 1, 0, 0},     // touching
        {box(1.05, 0, 0, 2, 1, 1), 0.1, 0, 1, 1, 0, 0},  // gap below tol
        {box(1.2, 0, 0, 2, 1, 1), 0.1, 0, 0, 0, 0, 0},   // gap above tol
        {box(0, 0, 1.2, 1, 1, 2), 0.1, 0, 0, 1, 0, 1},   // apart in z only
        {box(-1, -1, -1, 2, 2, 2), 0.0, 1, 1, 1, 1, 1},  // a inside b
        {box(0.05, 0.05, 0.05, 0.95, 0.95, 0.95), 0.05, 1, 1, 1, 1, 0},
        {box(0.05, 0.05, 0.05, 0.95, 0.95, 0.95), 0.04, 1, 1, 1, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outline_overlap(&a, &c.b), c.overlap) << c.b.lo[0] << " " << c.tol;
        EXPECT_EQ(outline_overlap_tol(&a, &c.b, c.tol), c.overlapTol) << c.b.lo[0];
        EXPECT_EQ(outline_overlap_xy_tol(&a, &c.b, c.tol), c.overlapXyTol) << c.b.lo[0];
        EXPECT_EQ(outline_inside_tol(&a, &c.b, c.tol), c.insideTol) << c.b.lo[0] << " " << c.tol;
        EXPECT_EQ(outline_inside_xy(&a, &c.b), c.insideXy) << c.b.lo[0];
    }
    rect2 r{{0, 0}, {1, 1}}, touching{{1, 1}, {2, 2}}, apart{{1.1, 0}, {2, 1}};
    // Sharing a single corner counts as overlap.
    EXPECT_EQ(rect2_overlap(&r, &touching), 1);
    EXPECT_EQ(rect2_overlap(&r, &apart), 0);

    // The n lower limits come first and then the n upper ones, so the box is 0 to 2 by 0 to 4.
    const double boxn[4] = {0, 0, 2, 4};  // n = 2
    const double in[2] = {1.5, 3.5}, out[2] = {2.1, 2};
    EXPECT_EQ(point_outside_scaled_box(2, in, boxn, 1), 0);
    EXPECT_EQ(point_outside_scaled_box(2, out, boxn, 1), 1);
    // Scaling is about the centre (1, 2). A factor of 1.2 moves the upper x limit to 2.2, beyond
    // 2.1, while 0.7 lowers the upper y limit to 3.4, below 3.5.
    EXPECT_EQ(point_outside_scaled_box(2, out, boxn, 1.2), 0);
    EXPECT_EQ(point_outside_scaled_box(2, in, boxn, 0.7), 1);
}

// The two corner rows separate a real segment test from a box test. The third segment runs along x
// + y = 1.7 and cuts the corner at (1, 1); the fourth runs along x + y = 2.3 and misses it,
// although its own bounding box overlaps the rectangle.
TEST(OutlineTests, SegmentHitsRectBothVariantsAgree) {
    rect2 r{{0, 0}, {1, 1}};
    struct Case {
        double a[2], b[2];
        int want;
    } cases[] = {
        {{0.2, 0.2}, {0.8, 0.7}, 1},  // wholly inside: the final point test
        {{-1, 0.5}, {2, 0.5}, 1},     // straight through
        {{1.5, 0.2}, {0.2, 1.5}, 1},  // across a corner region
        {{1.5, 0.8}, {0.8, 1.5}, 0},  // passing outside the upper corner
        {{-1, -1}, {-0.5, 3}, 0},     // outside on x
        {{0.5, 2}, {0.5, 0.5}, 1},    // ending inside
        {{2, 2}, {3, 3}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(segment2_hits_rect2(c.a, c.b, &r), c.want) << c.a[0] << "," << c.a[1];
        EXPECT_EQ(segment2_hits_rect2_param(c.a, c.b, &r), c.want) << c.a[0] << "," << c.a[1];
    }
}

// A box seen straight along an axis, or with one axis in the view plane, shows four outline
// vertices; a general view shows six. The number depends on how many entries in the depth column
// of the matrix are zero.
TEST(OutlineSilhouette, FourOrSixVertices) {
    matrix4 id;
    matrix4_copy(nullptr, &id);
    outline unit = box(0, 0, 0, 1, 1, 1);
    vector3 pts[6];
    int count = -1;
    EXPECT_EQ(outline_silhouette(&id, &unit, pts, &count), 0);
    ASSERT_EQ(count, 4);
    // The vertices are expected in this order around the square, not merely as a set.
    const double want[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(pts[i].x, want[i][0]) << i;
        EXPECT_EQ(pts[i].y, want[i][1]) << i;
        EXPECT_EQ(pts[i].z, 0);
    }
    EXPECT_EQ(pts[4].x, 0);  // the rest stays zero

    // A general view (every depth entry non-zero): six vertices, and each is
    // the image of a box corner.
    const double c = std::cos(0.6), s = std::sin(0.6), c2 = std::cos(0.4), s2 = std::sin(0.4);
    matrix4 rot;
    matrix4_copy(nullptr, &rot);
    // Rotation about z by 0.6, then about x by 0.4 (row vectors).
    matrix4 rz = rot, rx = rot;
    // With row vectors the x axis maps to this row, (c, s, 0).
    rz.m[0][0] = c;
    rz.m[0][1] = s;
    rz.m[1][0] = -s;
    rz.m[1][1] = c;
    rx.m[1][1] = c2;
    rx.m[1][2] = s2;
    rx.m[2][1] = -s2;
    rx.m[2][2] = c2;
    // Row vectors meet the left matrix first, so this turns about z and then about x. The depth
    // column becomes s * s2, c * s2 and c2, none of them zero.
    matrix4_multiply(&rz, &rx, &rot);
    EXPECT_EQ(outline_silhouette(&rot, &unit, pts, &count), 0);
    ASSERT_EQ(count, 6);
    for (int i = 0; i < 6; ++i) {
        bool found = false;
        for (int k = 0; k < 8; ++k) {
            // The bits of k give the corners of the unit box as 0 or 1 in each coordinate.
            vector3 p{double(k & 1), double((k >> 1) & 1), double((k >> 2) & 1)}, q;
            matrix4_apply_point(&rot, &p, &q);
            found =
                found || (std::fabs(q.x - pts[i].x) < 1e-12 && std::fabs(q.y - pts[i].y) < 1e-12);
        }
        // Only x and y are compared, as the silhouette is flat, and the order of the six vertices
        // is left open.
        EXPECT_TRUE(found) << i;
    }
    // Rotated about z only: one axis (z) seen straight on, n = 2: four.
    EXPECT_EQ(outline_silhouette(&rz, &unit, pts, &count), 0);
    // The depth column of rz is (0, 0, 1), with two zero entries as for the identity.
    EXPECT_EQ(count, 4);
    // Rotated about x only: the x axis lies in the view plane, n = 1: four.
    EXPECT_EQ(outline_silhouette(&rx, &unit, pts, &count), 0);
    // Here the depth column is (0, s2, c2); its single zero entry is enough to reduce the outline
    // to four vertices.
    EXPECT_EQ(count, 4);
}

}  // namespace
