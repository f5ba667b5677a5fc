// Rotations and frames: the transform3 form against Eigen's AngleAxisd and
// the matrix4 block against its transpose; the rotation between two
// directions beside Quaterniond::FromTwoVectors; angle conversions there and
// back over random angles (matrices compared, not angles) and at gimbal
// lock; angle derivatives against central differences; frame alignment and
// point pairs; axis and angle; the view module by table; angle_0_2pi
// against an fmod reference; round_to_int by table.
//
// Divisions, in order:
//   1. Rotations against Eigen
//   2. Angles
//   3. Alignment, point pairs, axis and angle
//   4. View orientation (the state is process-wide: one process per test)

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <Eigen/Geometry>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "coretools/math/direction.h"
#include "coretools/math/matrix4.h"
#include "coretools/math/rotation.h"
#include "coretools/math/vector.h"
#include "coretools/math/xform.h"
#include "math_testconst.h"

namespace {

using mathtest::kPi;

// Reference rotation for a column vector, so e * v turns v by the angle. AngleAxisd needs a unit
// axis, so the axis is normalised here and the tests can pass raw random vectors.
Eigen::Matrix3d eigen_rotation(double angle, const vector3& axis) {
    return Eigen::AngleAxisd(angle, Eigen::Vector3d(axis.x, axis.y, axis.z).normalized())
        .toRotationMatrix();
}

// Largest absolute difference over the nine entries, row i and column j read alike on both sides.
// A matrix4 block holds the transpose, so it has to be compared with e(j, i) instead.
double max_diff(const matrix3& m, const Eigen::Matrix3d& e) {
    double d = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            d = std::max(d, std::fabs(m.m[i][j] - e(i, j)));
    return d;
}

// The same measure for two matrices stored as nine doubles in a row. A transform3 can be passed as
// &t.r[0][0].
double max_diff9(const double* a, const double* b) {
    double d = 0;
    for (int i = 0; i < 9; ++i)
        d = std::max(d, std::fabs(a[i] - b[i]));
    return d;
}

// The fixed seed gives each test that declares its own generator the same sequence on each run.
// Adding or removing a draw shifts all later values of that test. vec() returns components in [-1,
// 1), not a unit vector, and the braces fix the draw order as x, y, z.
struct RotationRng {
    std::mt19937_64 g{17};
    std::uniform_real_distribution<double> u{-1, 1};
    double operator()() { return u(g); }
    vector3 vec() { return vector3{u(g), u(g), u(g)}; }
};

// ---------------------------------------------------------------------------
// 1. Rotations against Eigen
// ---------------------------------------------------------------------------

TEST(Rotation, AxisFormsAgainstEigen) {
    RotationRng rng;
    for (int k = 0; k < 200; ++k) {
        vector3 axis = rng.vec();
        // Up to 4 radians either way, so turns of more than half a circle (3.14) are covered in
        // both directions.
        double angle = 4 * rng();
        Eigen::Matrix3d e = eigen_rotation(angle, axis);
        matrix3 R;
        // The axis goes in unnormalised. Agreement with Eigen's unit axis shows that
        // rotation_axis_sincos takes out the length itself.
        ASSERT_EQ(rotation_axis_sincos(&axis, std::sin(angle), std::cos(angle), &R), 0);
        EXPECT_LT(max_diff(R, e), 1e-14);
        matrix4 m;
        ASSERT_EQ(matrix4_rotation_angle(angle, &axis, &m), 0);
        double block = 0;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                block = std::max(block, std::fabs(m.m[i][j] - e(j, i)));  // the transpose
            }
            // The last row and column stay zero beside the block: a turn about an axis through the
            // origin moves nothing.
            EXPECT_EQ(m.m[i][3], 0);
            EXPECT_EQ(m.m[3][i], 0);
        }
        EXPECT_LT(block, 1e-14);
        vector3 v = rng.vec(), out, c = rng.vec(), pout;
        vector3_rotate_about_axis(angle, &axis, &v, &out);
        Eigen::Vector3d ev = e * Eigen::Vector3d(v.x, v.y, v.z);
        EXPECT_NEAR(out.x, ev.x(), 1e-14);
        EXPECT_NEAR(out.z, ev.z(), 1e-14);
        point_rotate_about_line(&c, &axis, angle, &v, &pout);
        // The expected point is found by taking v relative to c, turning it, and adding c back.
        // The line forms below are checked against this same ep.
        Eigen::Vector3d ep =
            e * Eigen::Vector3d(v.x - c.x, v.y - c.y, v.z - c.z) + Eigen::Vector3d(c.x, c.y, c.z);
        EXPECT_NEAR(pout.y, ep.y(), 1e-14);
        // The same mapping through each line form.
        vector3 line[2] = {c, axis}, a, b, d;
        transform3 t;
        // A line is given as two vectors, first a point on it and then its direction.
        // matrix4_rotation_line_t3 takes the same two separately, direction first.
        transform3_rotation_about_line(line, angle, &t);
        transform3_apply(&t, &v, &a);
        matrix4_rotation_about_line(line, angle, &m);
        matrix4_apply_point(&m, &v, &b);
        matrix4 m2;
        matrix4_rotation_line_t3(&m2, angle, &axis, &c);
        matrix4_apply_point(&m2, &v, &d);
        for (const vector3* q : {&a, &b, &d}) {
            EXPECT_NEAR(q->x, ep.x(), 1e-13);
            EXPECT_NEAR(q->y, ep.y(), 1e-13);
            EXPECT_NEAR(q->z, ep.z(), 1e-13);
        }
        // A frame turned about a line: axes by R, origin about the point.
        transform3 frame, turned;
        // A null source gives the identity. The origin is then moved to (2, 0, 0) and the second
        // column skewed to (0.5, 1, 0). The columns are the axes, so the x axis is still (1, 0,
        // 0), which is what ex turns.
        transform3_copy(nullptr, &frame);
        frame.t[0] = 2;
        frame.r[0][1] = 0.5;
        transform3_rotate_about_line_angle(&frame, &c, &axis, angle, &turned);
        vector3 x, o;
        transform3_get_axes(&turned, &x, nullptr, nullptr, &o);
        Eigen::Vector3d ex = e * Eigen::Vector3d(1, 0, 0);
        Eigen::Vector3d eo =
            e * Eigen::Vector3d(2 - c.x, -c.y, -c.z) + Eigen::Vector3d(c.x, c.y, c.z);
        EXPECT_NEAR(x.y, ex.y(), 1e-14);
        EXPECT_NEAR(o.z, eo.z(), 1e-13);
    }
}

TEST(Rotation, PartsCases) {
    vector3 z2{0, 0, 2}, x{1, 0, 0}, out;
    matrix3 R;
    // Sine 1 and cosine 0 make a quarter turn. The axis has length 2, yet x must land on y with
    // length 1.
    rotation_axis_sincos(&z2, 1, 0, &R);
    transform3 t{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            t.r[i][j] = R.m[i][j];
    transform3_apply_linear(&t, &x, &out);
    EXPECT_NEAR(out.x, 0, 1e-15);
    EXPECT_NEAR(out.y, 1, 1e-15);
    vector3 c{1, 0, 0}, p{2, 0, 0}, zaxis{0, 0, 1};
    point_rotate_about_line(&c, &zaxis, kPi / 2, &p, &out);
    // The point lies at (1, 0, 0) from the centre; a quarter turn makes that (0, 1, 0), and adding
    // the centre gives (1, 1, 0).
    EXPECT_NEAR(out.x, 1, 1e-15);
    EXPECT_NEAR(out.y, 1, 1e-15);
    transform3 about;
    // With a null centre the call returns 1 but still writes the rotation, here with a zero
    // translation.
    EXPECT_EQ(transform3_rotation_about_point(nullptr, &zaxis, 1, 0, &about), 1);
    EXPECT_NEAR(about.r[1][0], 1, 1e-15);
    EXPECT_EQ(about.t[0], 0);
    vector3 zero{0, 0, 0};
    // Sine and cosine are used as given: 0.3 and 0.5 do not satisfy s*s + c*c = 1. With a zero
    // axis just the cosine on the diagonal is left.
    rotation_axis_sincos(&zero, 0.3, 0.5, &R);  // c I
    EXPECT_EQ(R.m[0][0], 0.5);
    EXPECT_EQ(R.m[0][1], 0);
    // The rotation between two directions, checked beside Eigen.
    vector3 a{1, 0, 0}, b{0, -1, 0};
    // The given axis decides the sign of the angle: seen about +z, going from +x to -y is a
    // quarter turn backwards, hence -kPi / 2 in the reference.
    matrix3_rotation_between(&a, &b, &zaxis, &R);
    EXPECT_LT(max_diff(R, eigen_rotation(-kPi / 2, zaxis)), 1e-15);
    matrix4 m;
    vector3 by{0, 1, 0};
    // With no axis the cross product a x b is used, here +z. A quarter turn about +z equals a
    // quarter turn backwards about -z, so the call with nz must give the same matrix.
    matrix4_rotation_between(&a, &by, nullptr, &m);
    vector3 nz{0, 0, -1};
    matrix4 m2;
    matrix4_rotation_between(&a, &by, &nz, &m2);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(m.m[i][j], m2.m[i][j], 1e-15);
    matrix4_apply_direction(&m, &a, &out);
    EXPECT_NEAR(out.y, 1, 1e-15);
    // Opposite directions: a perpendicular of b, half a turn.
    vector3 na{-1, 0, 0}, given{0, 0, 0};
    // The axis argument is also an output: a x b is zero for opposite directions, so the function
    // picks an axis and stores it in given. Callers must pass a vector that may be overwritten.
    matrix4_rotation_between(&a, &na, &given, &m);
    EXPECT_NEAR(vector3_length(&given), 1, 1e-12);  // replaced in the caller's vector
    matrix4_apply_direction(&m, &a, &out);
    EXPECT_NEAR(out.x, -1, 1e-15);
    transform3 tz;
    transform3_rotation_z(kPi / 2, &tz);
    // transform3 acts on column vectors, so +90 degrees about z has 1 at r[1][0] and -1 at
    // r[0][1]. The matrix4 form holds the transpose.
    EXPECT_NEAR(tz.r[1][0], 1, 1e-15);
    EXPECT_NEAR(tz.r[0][1], -1, 1e-15);
    matrix4_rotation_z(&m, kPi / 2);
    matrix4_apply_point(&m, &a, &out);
    EXPECT_NEAR(out.y, 1, 1e-15);
    matrix4 base, composed, r;
    matrix4_copy(nullptr, &base);
    base.m[3][0] = 5;
    // The new rotation is multiplied on the right of base. matrix4 acts on row vectors, so it is
    // applied after base and also turns the translation of 5. memcmp asks for identical bits, so
    // both routes must do the same arithmetic in the same order.
    matrix4_rotate_about(&base, 0.3, &zaxis, &composed);
    matrix4_rotation_angle(0.3, &zaxis, &r);
    matrix4_multiply(&base, &r, &m);
    EXPECT_EQ(std::memcmp(&m, &composed, sizeof m), 0);
}

TEST(Rotation, BetweenDirectionsBesideQuaternion) {
    RotationRng rng;
    for (int k = 0; k < 200; ++k) {
        vector3 a = rng.vec(), b = rng.vec();
        // Input and output are the same vector, so normalising in place has to work. Unit vectors
        // are needed here because out is compared with b itself further down.
        vector3_normalize(&a, &a);
        vector3_normalize(&b, &b);
        matrix3 R;
        matrix3_rotation_between(&a, &b, nullptr, &R);  // axis a x b
        vector3 axis;
        vector3_cross(&a, &b, &axis);
        matrix3_rotation_between(&a, &b, &axis, &R);
        // FromTwoVectors gives the shortest turn from one direction to the other, which is the
        // turn about a x b, so the two matrices can be compared directly.
        Eigen::Matrix3d q = Eigen::Quaterniond::FromTwoVectors(Eigen::Vector3d(a.x, a.y, a.z),
                                                               Eigen::Vector3d(b.x, b.y, b.z))
                                .toRotationMatrix();
        EXPECT_LT(max_diff(R, q), 1e-12);
        matrix4 m;
        matrix4_rotation_between(&a, &b, nullptr, &m);
        vector3 out;
        matrix4_apply_direction(&m, &a, &out);
        EXPECT_NEAR(out.x, b.x, 1e-12);
        EXPECT_NEAR(out.y, b.y, 1e-12);
        EXPECT_NEAR(out.z, b.z, 1e-12);
        // About a given axis perpendicular to a and b, the turn may go
        // either way: it still carries a onto b.
        vector3 naxis{-axis.x, -axis.y, -axis.z};
        matrix4_rotation_between(&a, &b, &naxis, &m);
        matrix4_apply_direction(&m, &a, &out);
        EXPECT_NEAR(out.z, b.z, 1e-12);
    }
}

// ---------------------------------------------------------------------------
// 2. Angles
// ---------------------------------------------------------------------------

TEST(RotationAngles, ThereAndBackGivesTheSameMatrix) {
    RotationRng rng;
    for (int k = 0; k < 500; ++k) {
        // The middle angle stays within 1.5, about 0.07 short of a quarter turn, which keeps every
        // sample clear of gimbal lock. The lock has its own test.
        vector3 ang{3 * rng(), 1.5 * rng(), 3 * rng()};
        double m[9], back[9];
        angles_xyz_to_rotation(&ang, m);
        // In this order the z turn reaches a column vector first and the x turn last.
        // angles_zyx_to_transform, checked further down, uses the reverse order with the same
        // three angles.
        Eigen::Matrix3d e = (Eigen::AngleAxisd(ang.x, Eigen::Vector3d::UnitX()) *
                             Eigen::AngleAxisd(ang.y, Eigen::Vector3d::UnitY()) *
                             Eigen::AngleAxisd(ang.z, Eigen::Vector3d::UnitZ()))
                                .toRotationMatrix();
        for (int i = 0; i < 9; ++i) {
            EXPECT_NEAR(m[i], e(i / 3, i % 3), 1e-14);
        }
        vector3 a2;
        rotation_to_angles_xyz(m, &a2);
        // Different angle triples can describe one rotation: (x + pi, pi - y, z + pi) gives the
        // same matrix as (x, y, z). The rebuilt matrix is therefore the thing to compare.
        angles_xyz_to_rotation(&a2, back);
        EXPECT_LT(max_diff9(m, back), 1e-12);
        transform3 t;
        ASSERT_EQ(angles_zyx_to_transform(&ang, &t), 0);
        Eigen::Matrix3d ez = (Eigen::AngleAxisd(ang.z, Eigen::Vector3d::UnitZ()) *
                              Eigen::AngleAxisd(ang.y, Eigen::Vector3d::UnitY()) *
                              Eigen::AngleAxisd(ang.x, Eigen::Vector3d::UnitX()))
                                 .toRotationMatrix();
        for (int i = 0; i < 9; ++i) {
            EXPECT_NEAR(t.r[i / 3][i % 3], ez(i / 3, i % 3), 1e-14);
        }
        vector3 a3;
        // The input is read as nine doubles in row order, so the address of the first entry of r
        // is enough.
        ASSERT_EQ(transform_to_angles_zyx(&t.r[0][0], &a3), 0);
        transform3 t2;
        angles_zyx_to_transform(&a3, &t2);
        EXPECT_LT(max_diff9(&t.r[0][0], &t2.r[0][0]), 1e-12);
    }
    // Small angles well inside the principal range come back as themselves, so here the angles can
    // be compared directly.
    vector3 a{0.1, 0.2, 0.3}, got;
    double m[9];
    angles_xyz_to_rotation(&a, m);
    rotation_to_angles_xyz(m, &got);
    EXPECT_NEAR(got.x, 0.1, 1e-15);
    EXPECT_NEAR(got.y, 0.2, 1e-15);
    EXPECT_NEAR(got.z, 0.3, 1e-15);
    EXPECT_EQ(transform_to_angles_zyx(m, nullptr), MATH_E_NONE);
    rotation_to_angles_xyz(m, nullptr);  // nothing for a null output
}

TEST(RotationAngles, GimbalLockFoldsIntoZ) {
    // Two values sit at the lock and one lies 0.0005 before it, inside the 0.0008 window where the
    // locked answer is used.
    for (double y : {kPi / 2, -kPi / 2, kPi / 2 - 0.0005}) {
        vector3 a{0.4, y, 0.3}, got;
        double m[9], back[9];
        angles_xyz_to_rotation(&a, m);
        rotation_to_angles_xyz(m, &got);
        // At the lock the x and z turns share one axis, so just one combined angle is defined. x
        // is set to 0 and z takes the rest: 0.4 + 0.3 = 0.7 for y = kPi / 2, and 0.3 - 0.4 = -0.1
        // for y = -kPi / 2.
        EXPECT_EQ(got.x, 0);
        angles_xyz_to_rotation(&got, back);
        // Exactly at the lock the matrix comes back; within the 0.0008
        // window the defined answer loses the small remainder.
        EXPECT_LT(max_diff9(m, back), std::fabs(std::fabs(y) - kPi / 2) + 1e-12) << y;
        transform3 t;
        vector3 b{0.4, y, 0.3}, g2;
        angles_zyx_to_transform(&b, &t);
        transform_to_angles_zyx(&t.r[0][0], &g2);
        EXPECT_EQ(g2.x, 0);
    }
}

TEST(RotationAngles, DerivativesAgainstCentralDifferences) {
    RotationRng rng;
    for (int k = 0; k < 50; ++k) {
        vector3 a{3 * rng(), 1.4 * rng(), 3 * rng()};
        double d[3][9];
        // d[w] receives the derivative of the whole row-order matrix with respect to angle w,
        // counted x, y, z.
        ASSERT_EQ(angles_xyz_rotation_derivs(&a, d[0], d[1], d[2]), 0);
        const double h = 1e-5;
        for (int w = 0; w < 3; ++w) {
            // p and q are the same angles with angle w moved up and down by h. Indexing from &p.x
            // relies on x, y and z lying next to each other in vector3.
            vector3 p = a, q = a;
            (&p.x)[w] += h;
            (&q.x)[w] -= h;
            double mp[9], mq[9];
            angles_xyz_to_rotation(&p, mp);
            angles_xyz_to_rotation(&q, mq);
            for (int i = 0; i < 9; ++i) {
                // A central difference is off by about h * h / 6, near 2e-11, and rounding adds
                // about 1e-11, so 1e-9 leaves room for both.
                EXPECT_NEAR(d[w][i], (mp[i] - mq[i]) / (2 * h), 1e-9) << w << " " << i;
            }
        }
        // Outputs may be null one by one; here just the derivative by y is asked for.
        EXPECT_EQ(angles_xyz_rotation_derivs(&a, nullptr, d[1], nullptr), 0);
    }
}

TEST(RotationAngles, AngleHelpersByTable) {
    const double twoPi = 2 * kPi;
    struct A {
        double x, want;
    } cases[] = {{-0.5, twoPi - 0.5}, {twoPi, 0}, {7, 7 - twoPi}, {0, 0},
                 {-1e-17, 0},         {3, 3},     {-twoPi, 0}};
    // The range is half open, so a full turn gives 0. For -1e-17, adding 2 pi would round to 2 pi
    // itself, outside the range, and 0 is expected instead.
    for (const A& c : cases) {
        EXPECT_DOUBLE_EQ(angle_0_2pi(c.x), c.want) << c.x;
    }
    // The tolerance is 1e-9 up to 1e16 and then grows with the size of x: for -3e20 it is 3e-5.
    for (double x : {1e3, -1e3, 12345.678, -98765.4321, 1e15, -1e15, 1e17, -3e20, 5.7e16}) {
        // fmod keeps the sign of x, so a negative remainder is lifted by one turn: -1000 leaves
        // about -0.974, which becomes 5.310.
        double ref = std::fmod(x, twoPi);
        if (ref < 0) {
            ref += twoPi;
        }
        double got = angle_0_2pi(x);
        EXPECT_NEAR(got, ref, 1e-9 * std::max(1.0, std::fabs(x) * 1e-16)) << x;
        EXPECT_TRUE(got >= 0 && got < twoPi);
    }
    EXPECT_TRUE(std::isnan(angle_0_2pi(HUGE_VAL)));
    EXPECT_TRUE(std::isnan(angle_0_2pi(-HUGE_VAL)));
    EXPECT_TRUE(std::isnan(angle_0_2pi(std::nan(""))));

    // Halves round away from zero. NaN and values beyond the int range give INT_MIN, but
    // -2147483648.2 also rounds to INT_MIN as a proper result, so a caller cannot tell the two
    // apart from the value alone.
    struct R {
        double x;
        int want;
    } rounds[] = {{2.5, 3},
                  {-2.5, -3},
                  {0.49, 0},
                  {0, 0},
                  {-0.49, 0},
                  {1.5, 2},
                  {std::nan(""), INT_MIN},
                  {3e9, INT_MIN},
                  {-3e9, INT_MIN},
                  {2147483647.2, 2147483647},
                  {-2147483648.2, INT_MIN + 0}};
    for (const R& c : rounds) {
        EXPECT_EQ(round_to_int(c.x), c.want) << c.x;
    }
    double angle = -1;
    vector2 v{0, -1}, tiny{1e-10, 1e-10};
    // Angles run from 0 up to 2 pi, so (0, -1) gives three quarters of a turn and not -kPi / 2.
    // The tiny vector has no usable direction: the call reports bad input and sets the angle to 0.
    EXPECT_EQ(vector2_angle(&v, &angle), 0);
    EXPECT_DOUBLE_EQ(angle, 1.5 * kPi);
    EXPECT_EQ(vector2_angle(&tiny, &angle), MATH_E_BAD_INPUT);
    EXPECT_EQ(angle, 0);
    vector2 p{1, 2}, q;
    vector2_perp_ccw(&p, &q);
    EXPECT_EQ(q.x, -2);
    EXPECT_EQ(q.y, 1);
    // With a null output the result goes into the input, whose address is returned: p changes from
    // (1, 2) to (2, -1).
    EXPECT_EQ(vector2_perp_cw(&p, nullptr), &p);
    EXPECT_EQ(p.x, 2);
    EXPECT_EQ(p.y, -1);
    vector3 a{1, 0, 0}, b{2, 0, 0};
    EXPECT_EQ(isvecpar_alias(&a, &b), isvecpar(&a, &b));
    EXPECT_DOUBLE_EQ(grad_to_rad(200), kPi);
    EXPECT_DOUBLE_EQ(rad_to_grad(kPi), 200);
    double t = -1;
    // The arguments are two sides and the angle between them; the result is the angle opposite the
    // second side. At angle 0 the triangle is flat: the longer side faces kPi, and two equal sides
    // give kPi / 2, the limit of (kPi - C) / 2 as C goes to 0.
    EXPECT_EQ(triangle_angle_opposite(1, 2, 0, &t), 0);
    EXPECT_EQ(t, kPi);
    EXPECT_EQ(triangle_angle_opposite(1, 1, 0, &t), 0);
    EXPECT_EQ(t, kPi / 2);
    EXPECT_EQ(triangle_angle_opposite(1, 1, kPi / 3, &t), 0);
    EXPECT_NEAR(t, kPi / 3, 1e-15);
    EXPECT_EQ(triangle_angle_opposite(1, 3, kPi / 4, &t), 0);
    // The angle opposite b by the law of cosines.
    double f = std::sqrt(1 + 9 - 6 * std::cos(kPi / 4));
    EXPECT_NEAR(t, std::acos((1 + f * f - 9) / (2 * f)), 1e-12);
    EXPECT_GT(t, kPi / 2);
    EXPECT_EQ(triangle_angle_opposite(1, 1, kPi, &t), 0);
    EXPECT_EQ(t, 0);
    // The angle must lie in [0, kPi]; values just outside either end and NaN are refused, as is a
    // zero length for either side below.
    for (double c : {-0.1, kPi + 0.1, std::nan("")}) {
        EXPECT_EQ(triangle_angle_opposite(1, 1, c, &t), MATH_E_BAD_INPUT);
    }
    EXPECT_EQ(triangle_angle_opposite(0, 1, 1, &t), MATH_E_BAD_INPUT);
    EXPECT_EQ(triangle_angle_opposite(1, 0, 1, &t), MATH_E_BAD_INPUT);
}

TEST(RotationAngles, CacheOfRotationAboutZ) {
    vector3 x, y, z;
    rotation_z_axes(0, &x, &y, &z);  // the initial entry: the coordinate axes
    EXPECT_EQ(x.x, 1);
    EXPECT_EQ(y.y, 1);
    EXPECT_EQ(z.z, 1);
    rotation_z_axes(kPi / 2, &x, nullptr, nullptr);
    EXPECT_NEAR(x.y, 1, 1e-15);
    // The same angle again, now asking for the axes the call before did not want. They must be
    // right even though that call passed null for them.
    rotation_z_axes(kPi / 2, nullptr, &y, &z);
    EXPECT_NEAR(y.x, -1, 1e-15);
    EXPECT_EQ(z.z, 1);
    rotation_z_axes(0.3, &x, &y, nullptr);
    // Exact equality is intended: the axes hold the plain sine and cosine of the angle, with no
    // further arithmetic on them.
    EXPECT_EQ(x.x, std::cos(0.3));
    EXPECT_EQ(y.x, -std::sin(0.3));
}

TEST(RotationAngles, MomentsPrincipalAxesAndPlaneHelpers) {
    // A point mass moved: centre and second moment against the direct sum.
    vector3 r{1, 2, 3};
    const double V[9] = {1, 2, 3, 2, 4, 6, 3, 6, 9};  // m r r^T with m = 1
    vector3 axis{0.3, -1, 0.5};
    matrix3 R;
    rotation_axis_sincos(&axis, std::sin(0.7), std::cos(0.7), &R);
    transform3 T{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            T.r[i][j] = R.m[i][j];
    T.t[0] = -1;
    T.t[1] = 0.5;
    T.t[2] = 2;
    vector3 rOut, M[3], moved;
    // For one point of mass 1 the second moment is the product of its position with itself. After
    // the move it must be the same product for the moved point, which checks the rotation and the
    // terms the translation adds together.
    moments_transform(1, &r, V, &T, &rOut, M);
    transform3_apply(&T, &r, &moved);
    EXPECT_NEAR(rOut.x, moved.x, 1e-14);
    const double mv[3] = {moved.x, moved.y, moved.z};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(M[i].x, mv[i] * mv[0], 1e-12);
        EXPECT_NEAR(M[i].y, mv[i] * mv[1], 1e-12);
        EXPECT_NEAR(M[i].z, mv[i] * mv[2], 1e-12);
    }
    // Principal axes of R diag(1, 2, 3) R^T: the eigenvalues, and axes
    // whose angles rebuild them.
    Eigen::Matrix3d e = eigen_rotation(0.7, axis);
    // Turning diag(1, 2, 3) keeps its eigenvalues, so the principal values are known beforehand.
    Eigen::Matrix3d S = e * Eigen::Vector3d(1, 2, 3).asDiagonal() * e.transpose();
    vector3 rows[3];
    for (int i = 0; i < 3; ++i)
        rows[i] = vector3{S(i, 0), S(i, 1), S(i, 2)};
    double axes[9], values[3], rebuilt[9];
    vector3 ang;
    principal_axes_angles(rows, axes, values, &ang);
    std::vector<double> vals(values, values + 3);
    // The order in which the values come back is not relied on, so they are sorted before the
    // comparison.
    std::sort(vals.begin(), vals.end());
    EXPECT_NEAR(vals[0], 1, 1e-12);
    EXPECT_NEAR(vals[2], 3, 1e-12);
    angles_xyz_to_rotation(&ang, rebuilt);
    // The three axes may come back left-handed. No set of angles describes such a matrix, so the
    // rebuild is compared just for a positive determinant.
    if (Eigen::Map<Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>(axes).determinant() > 0) {
        EXPECT_LT(max_diff9(axes, rebuilt), 1e-9);
    }
    vector3 P{1, 2, 3}, d{0, 1, 0}, out;
    point_offset(&P, 2, &d, &out);
    EXPECT_EQ(out.y, 4);
    // A zero flag replaces d by the coordinate axis in the function's name: 1 + 2 = 3 along x.
    // With a nonzero flag d is used, as the call with 1 shows.
    point_offset_or_x(0, &d, 2, &P, &out);
    EXPECT_EQ(out.x, 3);
    point_offset_or_y(0, &d, 2, &P, &out);
    EXPECT_EQ(out.y, 4);
    point_offset_or_x(1, &d, 2, &P, &out);
    EXPECT_EQ(out.y, 4);
    const double uvw[3] = {2, 3, 9};
    vector3 X{1, 1, 0}, Y{0, 0, 1};
    // With the flag set the result is 2 * X + 3 * Y = (2, 2, 3), and the third value of uvw is not
    // used. With the flag clear uvw is passed through, so z is 9.
    plane_to_space(uvw, 1, &X, &Y, &out);
    EXPECT_EQ(out.x, 2);
    EXPECT_EQ(out.z, 3);
    plane_to_space(uvw, 0, &X, &Y, &out);
    EXPECT_EQ(out.z, 9);
    const double X2[2] = {0, 1}, Y2[2] = {1, 0};
    // x and y are the dot products of P's first two coordinates with X2 and Y2: (1, 2) with (0, 1)
    // gives 2 and with (1, 0) gives 1. z is carried over.
    space_to_plane(&P, 1, X2, Y2, &out);
    EXPECT_EQ(out.x, 2);
    EXPECT_EQ(out.y, 1);
    EXPECT_EQ(out.z, 3);
}

TEST(RotationAngles, ReparametrisedSurfaceDerivatives) {
    // S(u, v) = (u, v, u^2 v) with u = s + t^2, v = s t: the chain rule
    // against central differences of S(u(s, t), v(s, t)).
    auto S = [](double s, double t, double out[3]) {
        double u = s + t * t, v = s * t;
        out[0] = u;
        out[1] = v;
        out[2] = u * u * v;
    };
    double s = 0.4, t = -0.7, u = s + t * t, v = s * t;
    // First derivatives of the parameter change: u by s and t, then v by s and t. G holds the
    // second derivatives, u before v; its two nonzero entries are u_tt = 2 and v_st = 1.
    const double A[4] = {1, 2 * t, t, s};
    const double G[6] = {0, 0, 2, 0, 1, 0};
    // Three coordinates per derivative: S_u then S_v here, and S_uu, S_uv, S_vv in S2. T1 and T2
    // come back in the same layout for s and t.
    const double S1[6] = {1, 0, 2 * u * v, 0, 1, u * u};
    const double S2[9] = {0, 0, 2 * v, 0, 0, 2 * u, 0, 0, 0};
    double T1[6], T2[9];
    surface_derivs_reparam(A, G, S1, S2, T1, T2);
    // The step is larger than for first derivatives alone, because the second differences divide
    // rounding errors by h * h, 1e-8.
    const double h = 1e-4;
    double pp[3], pm[3], mp[3], mm[3], p0[3], ps[3], msv[3], pt[3], mt[3];
    S(s + h, t + h, pp);
    S(s + h, t - h, pm);
    S(s - h, t + h, mp);
    S(s - h, t - h, mm);
    S(s, t, p0);
    S(s + h, t, ps);
    S(s - h, t, msv);
    S(s, t + h, pt);
    S(s, t - h, mt);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(T1[i], (ps[i] - msv[i]) / (2 * h), 1e-7);
        EXPECT_NEAR(T1[3 + i], (pt[i] - mt[i]) / (2 * h), 1e-7);
        EXPECT_NEAR(T2[i], (ps[i] - 2 * p0[i] + msv[i]) / (h * h), 1e-5);
        // The mixed derivative comes from the four diagonal neighbours; the plain second
        // differences need the centre value and two neighbours.
        EXPECT_NEAR(T2[3 + i], (pp[i] - pm[i] - mp[i] + mm[i]) / (4 * h * h), 1e-5);
        EXPECT_NEAR(T2[6 + i], (pt[i] - 2 * p0[i] + mt[i]) / (h * h), 1e-5);
    }
    surface_derivs_reparam(A, G, S1, S2, nullptr, T2);
    surface_derivs_reparam(A, G, S1, S2, T1, nullptr);
}

// ---------------------------------------------------------------------------
// 3. Alignment, point pairs, axis and angle
// ---------------------------------------------------------------------------

TEST(Frames, AlignmentCarriesPointsAndDirections) {
    RotationRng rng;
    for (int k = 0; k < 100; ++k) {
        vector3 pa = rng.vec(), pb = rng.vec(), a1 = rng.vec(), a2 = rng.vec();
        Eigen::Matrix3d e = eigen_rotation(3 * rng(), rng.vec());
        auto turn = [&](const vector3& v) {
            Eigen::Vector3d w = e * Eigen::Vector3d(v.x, v.y, v.z);
            return vector3{2 * w.x(), 2 * w.y(), 2 * w.z()};  // lengths do not matter
        };
        // Both directions go through the same turn, so the angle between them is kept. Alignment
        // is refused when the two pairs enclose different angles.
        vector3 b1 = turn(a1), b2 = turn(a2);
        matrix4 m;
        vector3 shift, out, d;
        // The motion comes back in two parts: pa is turned by m and shift is then added to reach
        // pb.
        ASSERT_EQ(matrix4_align_frames(&pa, &pb, &a1, &b1, &a2, &b2, &m, &shift), 0);
        matrix4_apply_direction(&m, &pa, &out);
        EXPECT_NEAR(out.x + shift.x, pb.x, 1e-12);
        EXPECT_NEAR(out.z + shift.z, pb.z, 1e-12);
        matrix4_apply_direction(&m, &a1, &d);
        // d keeps the length of a1 while b1 was made twice as long, hence the factor 2.
        EXPECT_NEAR(d.x * 2, b1.x, 1e-9);
        EXPECT_NEAR(d.y * 2, b1.y, 1e-9);
        matrix4_apply_direction(&m, &a2, &d);
        EXPECT_NEAR(d.z * 2, b2.z, 1e-9);
        matrix3 rot;
        ASSERT_EQ(transform3_align_frames(&pa, &pb, &a1, &b1, &a2, &b2, &rot, &shift), 0);
        EXPECT_LT(max_diff(rot, e), 1e-9);
        Eigen::Vector3d q = e * Eigen::Vector3d(pa.x, pa.y, pa.z);
        EXPECT_NEAR(q.x() + shift.x, pb.x, 1e-9);
    }
}

TEST(Frames, AlignmentFailuresAndPartsCases) {
    vector3 pa{1, 2, 3}, pb{-1, 0, 5}, x{1, 0, 0}, y{0, 1, 0}, y2{0.01, 1, 0}, zero{0, 0, 0};
    matrix4 m;
    vector3 shift;
    EXPECT_EQ(matrix4_align_frames(&pa, &pa, &x, &x, &y, &y, &m, &shift), 0);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(m.m[i][j], i == j ? 1 : 0);
    EXPECT_EQ(shift.x, 0);
    // x and y stand at 90 degrees but x and y2 at about 89.4, so no rotation fits both pairs. The
    // outputs are still filled: the identity, and shift as pb - pa = (-2, -2, 2).
    EXPECT_EQ(matrix4_align_frames(&pa, &pb, &x, &x, &y, &y2, &m, &shift), MATH_E_NOT_ALIGNED);
    EXPECT_EQ(m.m[0][0], 1);
    EXPECT_EQ(shift.x, -2);
    EXPECT_EQ(shift.z, 2);
    EXPECT_EQ(matrix4_align_frames(&pa, &pb, &zero, &x, &y, &y, &m, &shift), MATH_E_NOT_ALIGNED);
    matrix3 rot;
    EXPECT_EQ(transform3_align_frames(&pa, &pb, &x, &x, &y, &y2, &rot, &shift), MATH_E_NOT_ALIGNED);
    EXPECT_EQ(rot.m[1][1], 1);
    EXPECT_EQ(shift.y, -2);
    EXPECT_EQ(transform3_align_frames(&pa, &pb, &x, &x, &x, &x, &rot, &shift),
              MATH_E_NOT_ALIGNED);  // parallel
    transform3 f;
    // A marker value that shows whether the failing call wrote to the frame.
    f.t[0] = 77;
    EXPECT_EQ(transform3_frame_from_dirs(&x, &x, &pa, &f), MATH_E_TOO_SHORT);
    EXPECT_EQ(f.t[0], 77);  // untouched
    // The first direction is kept and the second is made perpendicular to it: y2 loses its 0.01
    // along x and becomes (0, 1, 0). The third axis completes the frame and pa becomes the origin.
    ASSERT_EQ(transform3_frame_from_dirs(&x, &y2, &pa, &f), 0);
    EXPECT_EQ(f.r[2][2], 1);
    EXPECT_EQ(f.r[1][1], 1);
    EXPECT_EQ(f.t[2], 3);
}

TEST(Frames, PointPairs) {
    vector3 a0{0, 0, 0}, b0{5, 5, 0}, a1{1, 0, 0}, b1{5, 7, 0}, out;
    transform3 t;
    ASSERT_EQ(transform3_from_point_pairs(&a0, &b0, &a1, &b1, &t), 0);
    EXPECT_NEAR(t.r[0][0], 0, 1e-15);
    EXPECT_NEAR(t.r[1][0], 2, 1e-15);  // scale 2, +90 degrees about z
    transform3_apply(&t, &a1, &out);
    EXPECT_NEAR(out.x, 5, 1e-14);
    EXPECT_NEAR(out.y, 7, 1e-14);
    transform3_apply(&t, &a0, &out);
    EXPECT_NEAR(out.x, 5, 1e-14);
    RotationRng rng;
    for (int k = 0; k < 50; ++k) {
        // Segments at the same angle to z (the frames are built on z): the
        // target is the source turned about z and scaled.
        vector3 p0 = rng.vec(), q0 = rng.vec(), d = rng.vec(), zaxis{0, 0, 1}, turned;
        vector3_rotate_about_axis(3 * rng(), &zaxis, &d, &turned);
        double f = 0.5 + std::fabs(rng());
        vector3 p1{p0.x + d.x, p0.y + d.y, p0.z + d.z};
        vector3 q1{q0.x + f * turned.x, q0.y + f * turned.y, q0.z + f * turned.z};
        ASSERT_EQ(transform3_from_point_pairs(&p0, &q0, &p1, &q1, &t), 0);
        transform3_apply(&t, &p0, &out);
        EXPECT_NEAR(out.x, q0.x, 1e-12);
        EXPECT_NEAR(out.z, q0.z, 1e-12);
        transform3_apply(&t, &p1, &out);
        EXPECT_NEAR(out.y, q1.y, 1e-12);
        EXPECT_NEAR(out.z, q1.z, 1e-12);
    }
    // A degenerate source segment: 1, no NaN anywhere.
    transform3 d;
    // Starting from the identity gives the NaN checks defined values to read, even where the call
    // leaves d alone.
    transform3_copy(nullptr, &d);
    EXPECT_EQ(transform3_from_point_pairs(&a0, &a0, &a0, &a0, &d), 1);
    EXPECT_EQ(transform3_from_point_pairs(&a0, &b0, &a0, &b1, &d), 1);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            EXPECT_FALSE(std::isnan(d.r[i][j]));
        }
        EXPECT_FALSE(std::isnan(d.t[i]));
    }
}

TEST(Frames, AxisAndAngle) {
    vector3 z{0, 0, 1}, axis;
    matrix3 R;
    rotation_axis_sincos(&z, std::sin(kPi / 6), std::cos(kPi / 6), &R);
    double angle = -1;
    ASSERT_EQ(rotation_axis_angle(&R, &axis, &angle), 0);
    EXPECT_NEAR(std::fabs(axis.z), 1, 1e-12);
    // The axis may come back as z or as -z. Thirty degrees about z is the same turn as 330 about
    // -z, which is why 11 * kPi / 6 is accepted.
    EXPECT_NEAR(angle, axis.z > 0 ? kPi / 6 : 11 * kPi / 6, 1e-12);
    matrix3 mirror{{{1, 0, 0}, {0, 1, 0}, {0, 0, -1}}};
    axis = vector3{9, 9, 9};
    EXPECT_EQ(rotation_axis_angle(&mirror, &axis, &angle), MATH_E_REFLECTION);
    EXPECT_EQ(axis.x, 9);  // nothing written
    matrix3 id{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    // The identity leaves every direction fixed, so it has no axis to report.
    EXPECT_EQ(rotation_axis_angle(&id, &axis, &angle), MATH_E_SINGULAR);
    RotationRng rng;
    for (int k = 0; k < 100; ++k) {
        vector3 ax = rng.vec();
        // Between 0.1 and 3.0, clear of 0, where the axis is undefined, and of a half turn.
        double a = 0.1 + 2.9 * std::fabs(rng());
        rotation_axis_sincos(&ax, std::sin(a), std::cos(a), &R);
        for (auto& row : R.m)
            for (double& e : row)
                e *= 3;  // a uniformly scaled rotation
        ASSERT_EQ(rotation_axis_angle(&R, &axis, &angle), 0);
        // Rebuild about the found axis: the same (scaled) matrix.
        matrix3 back;
        // Axis and angle may both differ from ax and a by a sign, so the rebuilt matrix is
        // compared. It has no scale, hence the factor 3 on it.
        rotation_axis_sincos(&axis, std::sin(angle), std::cos(angle), &back);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                EXPECT_NEAR(3 * back.m[i][j], R.m[i][j], 1e-9);
    }
}

// ---------------------------------------------------------------------------
// 4. View orientation (the state is process-wide: one process per test)
// ---------------------------------------------------------------------------

matrix4 product(double a1, vector3 ax1, double a2, vector3 ax2) {
    // matrix4 acts on row vectors, so r1 is applied first. The view tests compare bytes, so
    // expected matrices are built through these same calls.
    matrix4 r1, r2, out;
    matrix4_rotation_angle(a1, &ax1, &r1);
    matrix4_rotation_angle(a2, &ax2, &r2);
    matrix4_multiply(&r1, &r2, &out);
    return out;
}

TEST(View, DefaultWithoutAnyCall) {
    // The view must be right before any setter has run, so this test depends on state that no
    // other test in the process has changed.
    matrix4 m, want = product(0.9, {1, 0, 0}, -0.4, {0, 1, 0});
    EXPECT_EQ(view_get_mode(), 1);
    EXPECT_EQ(view_matrix(&m), 0);
    EXPECT_EQ(std::memcmp(&m, &want, sizeof m), 0);
}

TEST(View, ModesPresetsAndUserRotations) {
    struct Step {
        int mode;  // set before (or 99: none)
        int wantMode;
        matrix4 want;
    };
    const matrix4 iso = product(-0.785394, {0, 1, 0}, 0.6154696, {1, 0, 0});
    const matrix4 def = product(0.9, {1, 0, 0}, -0.4, {0, 1, 0});
    // Built from two zero turns, not written out as an identity: memcmp tells 0 from -0, and the
    // signs must come out of the same multiplication.
    const matrix4 userIdentity = product(0, {1, 0, 0}, 0, {0, 1, 0});
    // Setting mode 2 reads back as -1. Both select the user rotations, which are still zero turns
    // at this point.
    const Step steps[] = {{0, 0, iso}, {1, 1, def}, {2, -1, userIdentity}, {-1, -1, userIdentity}};
    for (const Step& s : steps) {
        view_set_mode(s.mode);
        EXPECT_EQ(view_get_mode(), s.wantMode);
        matrix4 m;
        view_matrix(&m);
        EXPECT_EQ(std::memcmp(&m, &s.want, sizeof m), 0) << s.mode;
    }
    matrix4 m;
    view_matrix_isometric(&m);
    EXPECT_EQ(std::memcmp(&m, &iso, sizeof m), 0);
    vector3 first{0, 0, 1}, second{1, 0, 0};
    // The angle is in degrees and the last argument picks the first or second rotation. The loop
    // above ended in the user mode, so view_matrix uses these at once.
    view_set_rotation(90, &first, 1);
    view_set_rotation(30, &second, 2);
    first = vector3{1, 1, 1};  // a copy was stored
    vector3 ignored{0, 1, 0};
    view_set_rotation(45, &ignored, 3);  // changes nothing
    view_matrix(&m);
    // The factor 0.017453 has to be the one the view code uses; kPi / 180 would change the last
    // bits and fail the comparison.
    matrix4 want = product(90 * 0.017453, {0, 0, 1}, 30 * 0.017453, {1, 0, 0});
    EXPECT_EQ(std::memcmp(&m, &want, sizeof m), 0);
    EXPECT_NE(90 * 0.017453, kPi / 2);  // 1.57077, as the stored views were made
    // An unknown mode leaves the output untouched.
    view_set_mode(7);
    matrix4 untouched;
    // A known byte pattern makes any write visible. The call still returns 0, so the return value
    // does not tell a caller that nothing was written.
    std::memset(&untouched, 0x5a, sizeof untouched);
    matrix4 copy = untouched;
    EXPECT_EQ(view_matrix(&untouched), 0);
    EXPECT_EQ(std::memcmp(&copy, &untouched, sizeof copy), 0);
}

}  // namespace
