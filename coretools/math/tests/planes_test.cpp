// Planes, lines and projections: projected points on their planes, three
// planes meeting in the point that satisfies all three equations, plane-plane
// lines in both planes, cylinder crossings at the radius, the common
// perpendicular against brute force, and the edge cases.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "coretools/math/planes.h"
#include "coretools/math/vector.h"
#include "geom_brute.h"
#include "report_capture.h"

namespace {

// Checks the plane, line and frame routines in two ways: small cases with answers worked out by
// hand, and a hundred random configurations whose results are put back into the equations that
// define them. The random test takes all its input from one generator with a fixed seed, so
// adding, removing or reordering a draw changes every later case. Within one round the planes,
// their offsets and the point q are shared by the successive checks. Outputs are often reused from
// call to call, and an old value left in them is what shows whether a call wrote or kept its
// result.
struct PlaneRng {
    std::mt19937_64 gen{144};
    double u(double a, double b) { return std::uniform_real_distribution<double>(a, b)(gen); }
    // The braces fix the order of the three draws as x, y, z, which keeps the sequence repeatable.
    vector3 v(double r) { return {u(-r, r), u(-r, r), u(-r, r)}; }
};

double dot(const vector3& a, const vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
vector3 sub(const vector3& a, const vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
vector3 cross(const vector3& a, const vector3& b) {
    vector3 r;
    vector3_cross(&a, &b, &r);
    return r;
}

TEST(Planes, EdgeCases) {
    vector3 v{1, 0, 1}, z{0, 0, 1}, out{9, 9, 9};
    // The vector is turned into the plane with its length kept: (1, 0, 1) becomes (sqrt 2, 0, 0),
    // where a plain projection would give (1, 0, 0).
    EXPECT_EQ(rotate_onto_plane(&v, &z, &out), 0);
    EXPECT_DOUBLE_EQ(out.x, std::sqrt(2.0));
    EXPECT_EQ(out.z, 0.0);
    vector3 up{0, 0, 2}, zero{0, 0, 0};
    {
        ReportCapture cap(/*runMode=*/1);
        out = vector3{9, 9, 9};
        // A vector along the normal has no part in the plane, so there is no direction to turn it
        // to.
        EXPECT_EQ(rotate_onto_plane(&up, &z, &out), MATH_E_TOO_SHORT);
        EXPECT_EQ(out.x, 9.0);  // unchanged
        EXPECT_NE(cap.text().find("rotate_onto_plane: failed"), std::string::npos);
    }
    {
        ReportCapture cap(/*runMode=*/0);
        EXPECT_EQ(rotate_onto_plane(&up, &z, &out), MATH_E_TOO_SHORT);
        EXPECT_EQ(cap.text(), "");
    }
    // A zero vector succeeds with a zero result, unlike one along the normal.
    EXPECT_EQ(rotate_onto_plane(&zero, &z, &out), 0);
    EXPECT_EQ(out.x, 0.0);

    // A direction at 0.05 degrees to the plane.
    double a = 0.05 * 3.141592653589793 / 180;
    vector3 p{0, 0, 0}, q{0, 0, 1}, d{std::cos(a), 0, std::sin(a)};
    double hit[3];
    // The line does meet the plane, about 1 / sin(0.05 degrees) = 1146 units away, but so flat an
    // angle counts as parallel.
    EXPECT_EQ(line_plane_point(&p, &z, &q, &d, hit), MATH_E_PARALLEL);

    vector3 x{1, 0, 0}, y{0, 1, 0}, c{1, 2, 3};
    // Here each normal comes before its point; line_plane_point and plane_plane_line take the
    // point first.
    EXPECT_EQ(three_planes_point(&x, &c, &y, &c, &z, &c, &out), 0);
    EXPECT_NEAR(out.x, 1, 1e-15);
    EXPECT_NEAR(out.y, 2, 1e-15);
    EXPECT_NEAR(out.z, 3, 1e-15);
    vector3 z2{0, 0, -3};
    // The planes z = 3 and z = 0 share no point. The normal's length of 3 and opposite sign do not
    // hide that.
    EXPECT_EQ(three_planes_point(&x, &c, &z, &c, &z2, &p, &out), 1);

    // Through the axis point perpendicular to the axis: +-r / |d|.
    double t[2];
    vector3 dd{0, 2, 0};
    // Parameters count in lengths of the direction, not in distance: radius 3 over |dd| = 2 gives
    // 1.5.
    EXPECT_EQ(line_cylinder_params(&p, &dd, &p, &z, 3, 1e-9, t), 2);
    EXPECT_DOUBLE_EQ(std::fmax(t[0], t[1]), 1.5);
    EXPECT_DOUBLE_EQ(std::fmin(t[0], t[1]), -1.5);
    vector3 tangent{3, -5, 1};
    // The line x = 3 starts at y = -5 and moves 2 per unit, so it touches at y = 0, t = 2.5. Both
    // slots get the value although the count is 1.
    EXPECT_EQ(line_cylinder_params(&tangent, &dd, &p, &z, 3, 1e-9, t), 1);
    EXPECT_DOUBLE_EQ(t[0], 2.5);
    EXPECT_EQ(t[0], t[1]);
    vector3 outside{4, 0, 0};
    EXPECT_EQ(line_cylinder_params(&outside, &dd, &p, &z, 3, 1e-9, t), 0);
    vector3 on{3, 0, 0};
    // 5 is a code for a line lying in the surface, not a number of crossings.
    EXPECT_EQ(line_cylinder_params(&on, &z, &p, &z, 3, 1e-9, t), 5);
    EXPECT_EQ(line_cylinder_params(&on, &z, &p, &z, 2, 1e-9, t), 0);  // parallel, off
    EXPECT_EQ(line_cylinder_params(&on, &zero, &p, &z, 3, 1e-9, t), 0);
    EXPECT_EQ(line_cylinder_params(&on, &dd, &p, &zero, 3, 1e-9, t), 0);
}

TEST(Planes, RandomPlanesAndLines) {
    PlaneRng r;
    for (int k = 0; k < 100; ++k) {
        vector3 pa = r.v(5), na = r.v(1), pb = r.v(5), nb = r.v(1), pc = r.v(5), nc = r.v(1);
        // Each plane is kept as the equation dot(x, n) = s; the normals are not unit length.
        double sa = dot(pa, na), sb = dot(pb, nb), sc = dot(pc, nc);
        SCOPED_TRACE(k);
        // A point projected onto plane A along its normal.
        vector3 q = r.v(5);
        double hit[3];
        ASSERT_EQ(line_plane_point(&pa, &na, &q, &na, hit), 0);
        vector3 h{hit[0], hit[1], hit[2]};
        EXPECT_NEAR(dot(h, na), sa, 1e-12 * (1 + std::fabs(sa)) * 10);
        vector3 off = cross(sub(q, h), na);
        EXPECT_NEAR(vector3_length(&off), 0, 1e-12);

        vector3 x;
        // Random normals may be nearly dependent, so a refusal is skipped. The tolerance grows
        // with the distance of the point found.
        if (three_planes_point(&na, &pa, &nb, &pb, &nc, &pc, &x) == 0) {
            double scale = 1 + vector3_length(&x);
            EXPECT_NEAR(dot(x, na), sa, 1e-9 * scale);
            EXPECT_NEAR(dot(x, nb), sb, 1e-9 * scale);
            EXPECT_NEAR(dot(x, nc), sc, 1e-9 * scale);
        }
        vector3 lp, ld;
        ASSERT_EQ(plane_plane_line(&pa, &na, &pb, &nb, &lp, &ld), 0);
        for (double s : {-3.0, 0.0, 5.0}) {
            vector3 w{lp.x + s * ld.x, lp.y + s * ld.y, lp.z + s * ld.z};
            EXPECT_NEAR(dot(w, na), sa, 1e-9);
            EXPECT_NEAR(dot(w, nb), sb, 1e-9);
        }
        // The returned point is the one on the line nearest the origin.
        EXPECT_NEAR(dot(lp, ld), 0, 1e-9);
        EXPECT_NEAR(vector3_length(&ld), 1, 1e-15);
        vector3 near;
        ASSERT_EQ(plane_plane_point_near(&q, &na, &pa, &nb, &pb, &near), 0);
        EXPECT_NEAR(dot(near, na), sa, 1e-9);
        EXPECT_NEAR(dot(near, nb), sb, 1e-9);
        // Together with the two plane equations this fixes a single point, the foot of the
        // perpendicular from q to the line.
        EXPECT_NEAR(dot(sub(near, q), ld), 0, 1e-9);

        // The foot of the common perpendicular against brute force.
        vector3 d1 = r.v(1), d2 = r.v(1), foot;
        vector3_normalize(&d1, &d1);
        vector3_normalize(&d2, &d2);
        vector3 cr = cross(d1, d2);
        // For unit directions the foot's parameter is at most |pb - pa| / |cr|, here under 17.4 /
        // 0.3 = 58, so the minimum stays inside the search box of +-60.
        if (vector3_length(&cr) > 0.3) {
            ASSERT_EQ(line_line_foot(&pa, &d1, &pb, &d2, &foot), 0);
            auto f = [&](double s, double t) {
                vector3 a{pa.x + s * d1.x, pa.y + s * d1.y, pa.z + s * d1.z};
                vector3 b{pb.x + t * d2.x, pb.y + t * d2.y, pb.z + t * d2.z};
                vector3 w = sub(a, b);
                return dot(w, w);
            };
            brute::Min2 m = brute::minimize2(f, -60, 60, -60, 60);
            // The foot is the point on the first line, so swapping the two lines changes the
            // answer.
            EXPECT_NEAR(foot.x, pa.x + m.s * d1.x, 1e-6);
            EXPECT_NEAR(foot.y, pa.y + m.s * d1.y, 1e-6);
            EXPECT_NEAR(foot.z, pa.z + m.s * d1.z, 1e-6);
        }
        EXPECT_EQ(line_line_foot(&pa, &d1, &pb, &d1, &foot), MATH_E_PARALLEL);

        // Cylinder crossings lie at the radius.
        double t[2], rad = r.u(0.5, 3);
        vector3 dl = r.v(2);
        int n = line_cylinder_params(&q, &dl, &pa, &na, rad, 1e-9, t);
        vector3 axis;
        vector3_normalize(&na, &axis);
        // Only two crossings are checked; looping up to n would run past t when the code 5 comes
        // back.
        for (int i = 0; i < (n == 2 ? 2 : 0); ++i) {
            vector3 w{q.x + t[i] * dl.x - pa.x, q.y + t[i] * dl.y - pa.y, q.z + t[i] * dl.z - pa.z};
            // The cross product's length is the distance from the axis only because axis is unit
            // length.
            vector3 radial = cross(w, axis);
            EXPECT_NEAR(vector3_length(&radial), rad, 1e-9);
        }
    }
}

TEST(Planes, VectorsAndFrames) {
    vector3 a{1, 2, 2}, b{0, 0, -2}, out;
    vector3_match_length_along(&a, &b, &out);
    EXPECT_DOUBLE_EQ(out.z, 3.0);  // |a| = 3, a . b < 0: against b
    vector3 zero{0, 0, 0};
    vector3_match_length_along(&a, &zero, &out);
    EXPECT_EQ(out.z, 0.0);
    vector3 ez{0, 0, 1};
    vector3_reject_unit(&a, &ez, &out);
    EXPECT_EQ(out.z, 0.0);
    EXPECT_EQ(out.y, 2.0);
    // The length of b cancels: a . b / b . b = -4 / 4 = -1, and -1 times b is (0, 0, 2).
    vector3_project(&a, &b, &out);
    EXPECT_DOUBLE_EQ(out.z, 2.0);
    vector3_project(&a, &zero, &out);
    EXPECT_EQ(out.z, 0.0);

    // The unit derivative against a central difference.
    vector3 v{1, -2, 0.5}, dv{0.3, 0.1, -0.7}, u, du;
    ASSERT_EQ(vector3_unit_derivative(&v, &dv, &u, &du), 0);
    // The step's own error is near h squared, 1e-12, and rounding adds about 1e-16 / h = 1e-10,
    // both well below the 1e-8 allowed.
    double h = 1e-6;
    vector3 vp{v.x + h * dv.x, v.y + h * dv.y, v.z + h * dv.z},
        vm{v.x - h * dv.x, v.y - h * dv.y, v.z - h * dv.z}, up, um;
    vector3_normalize(&vp, &up);
    vector3_normalize(&vm, &um);
    EXPECT_NEAR(du.x, (up.x - um.x) / (2 * h), 1e-8);
    EXPECT_NEAR(du.y, (up.y - um.y) / (2 * h), 1e-8);
    EXPECT_NEAR(du.z, (up.z - um.z) / (2 * h), 1e-8);
    // On failure both outputs are set to zero, whereas rotate_onto_plane leaves its output alone.
    u = du = vector3{5, 5, 5};
    EXPECT_EQ(vector3_unit_derivative(&zero, &dv, &u, &du), MATH_E_TOO_SHORT);
    EXPECT_EQ(u.x, 0.0);
    EXPECT_EQ(du.x, 0.0);
    EXPECT_EQ(vector3_unit_derivative(&zero, &dv, nullptr, nullptr), MATH_E_TOO_SHORT);

    const double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double c = std::cos(0.05), s = std::sin(0.05);  // cos 0.99875 > 0.9986
    const double tilt[9] = {1, 0, 0, 0, c, -s, 0, s, c};
    double c2 = std::cos(0.06), s2 = std::sin(0.06);  // 0.9982
    const double tilt2[9] = {1, 0, 0, 0, c2, -s2, 0, s2, c2};
    EXPECT_EQ(frames_z_parallel(id, tilt), 1);
    EXPECT_EQ(frames_z_parallel(id, tilt2), 0);

    transform3 f{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 2}};
    vector3 q{5, 5, 7};
    EXPECT_EQ(frame_plane_dist(&q, &f), 5.0);
    vector3 line[2] = {{1, 2, 10}, {0, 0, -2}}, pt;
    double uv[2], t;
    // The line starts at z = 10 and falls 2 per unit, reaching the plane z = 2 at t = 4. Here 1
    // means a point was found and 0 none.
    EXPECT_EQ(line_frame_plane_point(&f, line, &pt, uv, &t), 1);
    EXPECT_EQ(t, 4.0);
    EXPECT_EQ(pt.z, 2.0);
    EXPECT_EQ(uv[0], 1.0);
    EXPECT_EQ(uv[1], 2.0);
    line[1] = vector3{1, 0, 1e-7};
    EXPECT_EQ(line_frame_plane_point(&f, line, &pt, uv, &t), 0);

    double p2[2] = {3, 4}, q2[2] = {0, 0}, d2[2] = {2, 0}, dist;
    EXPECT_EQ(point2_line2_dist(p2, q2, d2, &dist), 0);
    // The caller's direction is normalised in place, from (2, 0) to (1, 0).
    EXPECT_EQ(d2[0], 1.0);
    EXPECT_EQ(dist, 4.0);
    double d0[2] = {0, 0};
    EXPECT_EQ(point2_line2_dist(p2, q2, d0, &dist), MATH_E_TOO_SHORT);

    // The split reproduces w = a u + b v in the plane of u and v.
    const vector3 uvv[2] = {{1, 0, 0}, {1, 1, 0}};
    vector3 w{3, 2, 0};
    double ab[2];
    // The two vectors are not perpendicular, so dot products alone would give 3 and 5 instead of 1
    // and 2.
    EXPECT_EQ(vector3_split_two(uvv, &w, ab), 0);
    EXPECT_NEAR(ab[0], 1, 1e-14);
    EXPECT_NEAR(ab[1], 2, 1e-14);
    const vector3 dep[2] = {{1, 0, 0}, {2, 0, 0}};
    ab[0] = ab[1] = 9;
    EXPECT_EQ(vector3_split_two(dep, &w, ab), 1);
    EXPECT_EQ(ab[0], 0.0);
    const vector3 tiny[2] = {{1e-10, 0, 0}, {0, 1, 0}};
    // The vectors are independent, but one of length 1e-10 is refused as well.
    EXPECT_EQ(vector3_split_two(tiny, &w, ab), 1);
}

TEST(Planes, AxesAngleAndOffset) {
    transform3 id{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}};
    transform3 f1 = id;
    f1.t[2] = 3;
    // The shift of 7 along x must not show in the offset, which is measured along z.
    f1.t[0] = 7;
    // The second frame's z tilted by 30 degrees about x.
    double a = 3.141592653589793 / 6;
    transform3 rot{{{1, 0, 0}, {0, std::cos(a), -std::sin(a)}, {0, std::sin(a), std::cos(a)}},
                   {0, 0, 0}};
    const transform3* frames[2] = {&id, &f1};
    const int signs[2] = {1, 1};
    const transform3 moves[2] = {id, rot};
    double angle, offset;
    axes_angle(frames, signs, moves, &angle);
    // The z axes end up 30 degrees apart, and the angle reported is the supplement, 150 degrees.
    EXPECT_NEAR(angle, 3.141592653589793 - a, 1e-12);
    const transform3 still[2] = {id, id};
    axes_offset(frames, signs, still, &offset);
    EXPECT_DOUBLE_EQ(offset, 3.0);
    // Reversing the first frame's sign turns the offset's sign around.
    const int flip[2] = {-1, 1};
    axes_offset(frames, flip, still, &offset);
    EXPECT_DOUBLE_EQ(offset, -3.0);
}

}  // namespace
