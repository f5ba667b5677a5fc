// Derivatives of transforms, directions and coordinates against central
// finite differences with a step-derived tolerance, and the documented cases;
// cylindrical coordinates both ways (there and back, the on-axis rules and
// the keep-turn rule by table).
//
// Divisions, in order:
//   1. Derivatives of transforms and directions against differences
//   2. Cylindrical coordinates in a frame

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "coretools/math/cylinder.h"
#include "coretools/math/derivs.h"
#include "coretools/math/rotation.h"
#include "coretools/math/vector.h"
#include "coretools/math/xform.h"
#include "math_testconst.h"

// ===========================================================================
// 1. Derivatives of transforms and directions against differences
// ===========================================================================

namespace {

using mathtest::kPi;
// With h = 1e-5 the first-difference errors are about h^2 = 1e-10 and 2.2e-16 / h = 2e-11, well
// inside kTol. A second or mixed difference divides by h^2, which lifts rounding to about 2e-6, so
// those checks need tolerances from 1e-5 up to 1e-2. Changing the step means rechecking both
// kinds.
constexpr double kH = 1e-5;
// Central differences err by about h^2 f''' and eps / h.
constexpr double kTol = 1e-7;

// A transform depending on s: a turning, scaled frame moving along a curve.
transform3 moving(double s) {
    vector3 ang{0.3 + s, 0.2 - 0.5 * s * s, 0.1 * s};
    transform3 t;
    angles_zyx_to_transform(&ang, &t);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // The factor is 1 + 0.2 s off the diagonal and 0.1 more on it, so at s = 0 the
            // diagonal grows by 1.1 and the rest stays. The matrix is therefore not a pure
            // rotation, and an inverse taken as the transpose would fail the comparison.
            t.r[i][j] *= 1 + 0.2 * s + (i == j ? 0.1 : 0);
        }
        // Each axis moves at its own frequency and offset, so swapped translation components
        // cannot cancel out.
        t.t[i] = std::sin(s * (i + 1)) + i;
    }
    return t;
}

// The right-hand factor for the composition test. Its angles and translation vary differently from
// those of moving(), so exchanging the two operands or their derivatives changes the result.
transform3 other(double s) {
    vector3 ang{-0.4 * s, 0.7 + s, 0.2};
    transform3 t;
    angles_zyx_to_transform(&ang, &t);
    t.t[0] = s * s;
    t.t[1] = -s;
    t.t[2] = std::cos(s);
    return t;
}

// An orthonormal frame away from the world axes.
transform3 rigid() {
    vector3 ang{0.3, -0.5, 1.1};
    transform3 t;
    angles_zyx_to_transform(&ang, &t);
    // The origin is moved off the world origin so that a dropped translation shows up in the
    // cylinder tests as well.
    t.t[0] = 1;
    t.t[1] = -2;
    t.t[2] = 0.5;
    return t;
}

// First and second central differences of a twelve-double function.
void diffs(const std::function<transform3(double)>& f, double s, transform3* d1, transform3* d2) {
    // Three samples serve both differences. The entries are walked as twelve consecutive doubles
    // from r[0][0], so this relies on the translation following the nine matrix entries without
    // padding.
    transform3 p = f(s + kH), m = f(s - kH), c = f(s);
    const double* P = &p.r[0][0];
    const double* M = &m.r[0][0];
    const double* C = &c.r[0][0];
    for (int i = 0; i < 12; ++i) {
        (&d1->r[0][0])[i] = (P[i] - M[i]) / (2 * kH);
        (&d2->r[0][0])[i] = (P[i] - 2 * C[i] + M[i]) / (kH * kH);
    }
}

// Uses the same flat layout as diffs(): in a failure message, index 0 to 8 is a matrix entry in
// row order and 9 to 11 a translation component.
void expect_near12(const transform3& a, const transform3& b, double tol, const char* what) {
    for (int i = 0; i < 12; ++i) {
        EXPECT_NEAR((&a.r[0][0])[i], (&b.r[0][0])[i], tol) << what << " " << i;
    }
}

// The input derivatives dT, ddT, dB and ddB are differences themselves, so their rounding passes
// through the formulas under test and adds to that of the reference. That is why the
// second-derivative tolerances are so much wider than the first.
TEST(Derivs, InverseAndCompositionAgainstDifferences) {
    for (double s : {-0.3, 0.0, 0.4}) {
        transform3 T = moving(s), dT, ddT;
        diffs(moving, s, &dT, &ddT);
        transform3 inv, dinv, ddinv;
        ASSERT_EQ(transform3_invert_derivs(&T, &dT, &ddT, &inv, &dinv, &ddinv), 0);
        // The reference inverts the transform afresh at each shifted parameter, so it shares none
        // of the derivative formula being checked.
        auto inverse = [](double x) {
            transform3 t = moving(x), i;
            transform3_invert(&t, &i);
            return i;
        };
        transform3 n1, n2;
        diffs(inverse, s, &n1, &n2);
        expect_near12(dinv, n1, kTol, "dinv");
        expect_near12(ddinv, n2, 1e-3, "ddinv");

        transform3 B = other(s), dB, ddB, AB, dAB, ddAB;
        diffs(other, s, &dB, &ddB);
        transform3_compose_derivs(&T, &dT, &ddT, &B, &dB, &ddB, &AB, &dAB, &ddAB);
        // The operand order must match the call above, moving() on the left and other() on the
        // right, since composition does not commute.
        auto composed = [](double x) {
            transform3 a = moving(x), b = other(x), o;
            transform3_compose(&a, &b, &o);
            return o;
        };
        diffs(composed, s, &n1, &n2);
        expect_near12(dAB, n1, 1e-6, "dAB");
        expect_near12(ddAB, n2, 1e-2, "ddAB");
    }
}

TEST(Derivs, PartsCasesForTransforms) {
    transform3 I, dT{}, inv, dinv;
    // A null source stands for the identity here, which makes the expected derivative below easy
    // to work out by hand.
    transform3_copy(nullptr, &I);
    dT.t[0] = 1;
    // The second-derivative input and output are both null, which asks for the first derivative
    // alone.
    ASSERT_EQ(transform3_invert_derivs(&I, &dT, nullptr, &inv, &dinv, nullptr), 0);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(dinv.r[i][j], 0);
    // The derivative of an inverse is -inv * dT * inv. With inv the identity and dT a unit shift
    // along x, that leaves a translation of -1 and a zero matrix part.
    EXPECT_EQ(dinv.t[0], -1);
    EXPECT_EQ(dinv.t[1], 0);
    // An all-zero matrix has determinant 0 and no inverse, so the call has to report failure; the
    // test does not fix which nonzero code it returns.
    transform3 singular{};
    EXPECT_NE(transform3_invert_derivs(&singular, &dT, nullptr, &inv, &dinv, nullptr), 0);
    // Every term of the product rule holds a derivative factor, so zero derivatives must give
    // exact zeros whatever A and B are.
    transform3 A = moving(0.2), B = other(0.1), zero{}, AB, dAB, ddAB;
    transform3_compose_derivs(&A, &zero, &zero, &B, &zero, &zero, &AB, &dAB, &ddAB);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ((&dAB.r[0][0])[i], 0);
        EXPECT_EQ((&ddAB.r[0][0])[i], 0);
    }
    transform3 lin;
    // Null operands count as the identity. With A alone the matrix part comes through but the
    // translation is cleared, while B alone keeps its translation: the linear part of the first is
    // applied to the whole of the second.
    transform3_linear_compose(nullptr, nullptr, &lin);
    EXPECT_EQ(transform3_is_identity(&lin), 1);
    transform3_linear_compose(&A, nullptr, &lin);
    EXPECT_EQ(lin.r[0][1], A.r[0][1]);
    EXPECT_EQ(lin.t[0], 0);
    transform3_linear_compose(nullptr, &B, &lin);
    EXPECT_EQ(lin.t[2], B.t[2]);
}

TEST(Derivs, DirectionsAndCurvature) {
    // The x component stays between 1 and 3, so this vector never gets too short to normalize; w
    // below is likewise kept away from zero by z >= 0.5.
    auto v = [](double s) { return vector3{std::cos(s) + 2, s * s, std::sin(3 * s)}; };
    auto w = [](double s) { return vector3{s, 1 - s, 0.5 + s * s}; };
    for (double s : {-0.5, 0.3, 1.1}) {
        vector3 p = v(s + kH), m = v(s - kH), c = v(s);
        vector3 dv{(p.x - m.x) / (2 * kH), (p.y - m.y) / (2 * kH), (p.z - m.z) / (2 * kH)};
        vector3 out, np, nm;
        ASSERT_EQ(vector3_normalize_derivative(&c, &dv, &out), 0);
        vector3_normalize(&p, &np);
        vector3_normalize(&m, &nm);
        EXPECT_NEAR(out.x, (np.x - nm.x) / (2 * kH), kTol);
        EXPECT_NEAR(out.z, (np.z - nm.z) / (2 * kH), kTol);
        vector3 b = w(s), bp = w(s + kH), bm = w(s - kH);
        vector3 db{(bp.x - bm.x) / (2 * kH), (bp.y - bm.y) / (2 * kH), (bp.z - bm.z) / (2 * kH)};
        // The normal is that of c x b, in that order; the reference crosses v by w the same way,
        // as swapping them would flip the sign.
        unit_normal_derivative(&c, &b, &dv, &db, &out);
        vector3 cp, cm;
        vector3_cross(&p, &bp, &cp);
        vector3_cross(&m, &bm, &cm);
        // The result is written over its own input, so the normalizer has to work in place.
        vector3_normalize(&cp, &cp);
        vector3_normalize(&cm, &cm);
        EXPECT_NEAR(out.y, (cp.y - cm.y) / (2 * kH), 1e-6);
    }
    // The unit vector is (1, 0, 0). Taking the part along it out of (1, 1, 0) leaves (0, 1, 0),
    // and dividing by the length 2 gives (0, 0.5, 0).
    vector3 v2{2, 0, 0}, dv2{1, 1, 0}, out{7, 7, 7}, tiny{1e-10, 0, 0};
    ASSERT_EQ(vector3_normalize_derivative(&v2, &dv2, &out), 0);
    EXPECT_EQ(out.x, 0);
    EXPECT_EQ(out.y, 0.5);
    // A length of 1e-10 is refused, and the output must still hold the 0.5 of the previous call.
    EXPECT_EQ(vector3_normalize_derivative(&tiny, &dv2, &out), MATH_E_TOO_SHORT);
    EXPECT_EQ(out.y, 0.5);  // untouched
    // Curvature is |d1 x d2| / |d1|^3. Here the cross product is (0, 0, 2) and the speed 1, giving
    // 2. A reference normal adds a sign: positive when it points along the cross product, negative
    // when against it.
    vector3 d1{1, 0, 0}, d2{0, 2, 0}, up{0, 0, 1}, down{0, 0, -1}, slow{1e-5, 0, 0};
    double k = 9;
    ASSERT_EQ(vector3_curvature(&d1, &d2, nullptr, &k), 0);
    EXPECT_EQ(k, 2);
    vector3_curvature(&d1, &d2, &up, &k);
    EXPECT_EQ(k, 2);
    vector3_curvature(&d1, &d2, &down, &k);
    EXPECT_EQ(k, -2);
    // Too slow a speed fails, but unlike the normalizing call this one does write its output: k
    // goes from -2 to 0.
    EXPECT_EQ(vector3_curvature(&slow, &d2, nullptr, &k), MATH_E_FAILED);
    EXPECT_EQ(k, 0);
    // A helix of radius a and pitch b: curvature a / (a^2 + b^2).
    double a = 2, hb = 0.5, t = 0.7;
    // First and second derivatives of the helix by its angle. With a = 2 and hb = 0.5 the expected
    // curvature is 2 / 4.25, about 0.4706.
    vector3 h1{-a * std::sin(t), a * std::cos(t), hb}, h2{-a * std::cos(t), -a * std::sin(t), 0};
    vector3_curvature(&h1, &h2, nullptr, &k);
    EXPECT_NEAR(k, a / (a * a + hb * hb), 1e-14);
    // The six doubles are two tangents, (1, 2, 2) and (0, 3, 4). Their products are 1 + 4 + 4 = 9,
    // 0 + 6 + 8 = 14 and 0 + 9 + 16 = 25. The input pointer is handed back.
    const double s6[6] = {1, 2, 2, 0, 3, 4};
    vector3 efg;
    EXPECT_EQ(fundamental_form(s6, &efg), s6);
    EXPECT_EQ(efg.x, 9);
    EXPECT_EQ(efg.y, 14);
    EXPECT_EQ(efg.z, 25);
    EXPECT_EQ(fundamental_form_b(s6, &efg), s6);
    // The form is evaluated as E a^2 + 2 F a b + G b^2, so 1 * 9 + 0 + 1 * 16 = 25.
    const vector3 form{1, 0, 1};
    const double dir[2] = {3, 4};
    EXPECT_EQ(fundamental_form_eval(&form, dir), 25);
}

TEST(Derivs, CylindricalToCartesianAndCylinderPoints) {
    // Input is radius, angle and height, converted in place. At angle pi/2 the point is (0, 2, 1),
    // and an angular rate of 1 at radius 2 gives the velocity (-2, 0, 0).
    vector3 p{2, kPi / 2, 1}, dp{0, 1, 0};
    ASSERT_EQ(cylindrical_to_cartesian(&p, &dp, nullptr), 0);
    EXPECT_NEAR(p.x, 0, 1e-15);
    EXPECT_NEAR(p.y, 2, 1e-15);
    EXPECT_EQ(p.z, 1);
    EXPECT_NEAR(dp.x, -2, 1e-15);
    EXPECT_NEAR(dp.y, 0, 1e-15);
    EXPECT_EQ(cylindrical_to_cartesian(nullptr, &dp, nullptr), MATH_E_BAD_INPUT);
    // A curve in cylindrical coordinates against differences of its points.
    auto cyl = [](double s) { return vector3{1 + s * s, 0.5 + 2 * s, std::sin(s)}; };
    auto cart = [&](double s) {
        vector3 c = cyl(s);
        cylindrical_to_cartesian(&c, nullptr, nullptr);
        return c;
    };
    // This frame is scaled as well as turned, so cylinder_eval is checked with axes that are not
    // of unit length.
    transform3 frame = moving(0.3);
    for (double s : {-0.4, 0.2}) {
        // d1 and d2 start as the hand-made derivatives of cyl() and are overwritten with Cartesian
        // ones by the call below, which is what the differences are compared with.
        vector3 c = cyl(s), d1{2 * s, 2, std::cos(s)}, d2{2, 0, -std::sin(s)};
        ASSERT_EQ(cylindrical_to_cartesian(&c, &d1, &d2), 0);
        vector3 p1 = cart(s + kH), m1 = cart(s - kH), c0 = cart(s);
        EXPECT_NEAR(d1.x, (p1.x - m1.x) / (2 * kH), kTol);
        EXPECT_NEAR(d1.y, (p1.y - m1.y) / (2 * kH), kTol);
        EXPECT_NEAR(d2.x, (p1.x - 2 * c0.x + m1.x) / (kH * kH), 1e-4);
        EXPECT_NEAR(d2.y, (p1.y - 2 * c0.y + m1.y) / (kH * kH), 1e-4);
        // cylinder_eval in a frame: u moves s, v moves only the angle.
        vector3 cc = cyl(s), du{2 * s, 2, std::cos(s)}, dv{0, 1, 0}, duv{0, 0, 0};
        vector3 pt, pu, pv, puv;
        // duv is zero because u and v enter the cylindrical coordinates as a plain sum, yet puv is
        // not: the point depends on the radius times the cosine and sine of the angle, and both
        // change.
        cylinder_eval(&cc, &du, &dv, &duv, &frame, &pt, &pu, &pv, &puv);
        auto at = [&](double u, double vv) {
            vector3 q = cyl(u);
            q.y += vv;
            vector3 out;
            // With null derivatives and null outputs for them, only the position is computed; it
            // must match the one from the full call.
            cylinder_eval(&q, nullptr, nullptr, nullptr, &frame, &out, nullptr, nullptr, nullptr);
            return out;
        };
        vector3 up = at(s + kH, 0), um = at(s - kH, 0), vp = at(s, kH), vm = at(s, -kH);
        vector3 pp = at(s + kH, kH), pm = at(s + kH, -kH), mp = at(s - kH, kH),
                mm = at(s - kH, -kH);
        vector3 direct = at(s, 0);
        EXPECT_NEAR(pt.x, direct.x, 1e-15);
        EXPECT_NEAR(pu.x, (up.x - um.x) / (2 * kH), kTol);
        EXPECT_NEAR(pv.y, (vp.y - vm.y) / (2 * kH), kTol);
        // The mixed difference uses the four corners of a square of side 2h: the sum of the
        // equal-sign corners less the others, over (2h)^2.
        EXPECT_NEAR(puv.z, (pp.z - pm.z - mp.z + mm.z) / (4 * kH * kH), 1e-5);
        EXPECT_NEAR(puv.x, (pp.x - pm.x - mp.x + mm.x) / (4 * kH * kH), 1e-5);
    }
}

// ---------------------------------------------------------------------------
// 2. Cylindrical coordinates in a frame
// ---------------------------------------------------------------------------

TEST(Cylinder, ThereAndBackOffTheAxis) {
    transform3 f = rigid();
    // A fixed seed repeats the same engine sequence on each run, so a failure can be reproduced.
    std::mt19937_64 g(3);
    std::uniform_real_distribution<double> u(-3, 3);
    for (int k = 0; k < 200; ++k) {
        // The radius is at least 0.1, where the angle is well defined, and the angle stays within
        // -3 to 3, inside one turn from -pi to pi. A wider range would come back shifted by 2 pi
        // and fail.
        double cyl[3] = {0.1 + std::fabs(u(g)), u(g), u(g)}, p[3], back[3];
        cyl_to_point(&f, cyl, nullptr, p, nullptr);
        point_to_cyl(&f, p, nullptr, back, nullptr);
        EXPECT_NEAR(back[0], cyl[0], 1e-12);
        EXPECT_NEAR(back[1], cyl[1], 1e-12);
        EXPECT_NEAR(back[2], cyl[2], 1e-12);
        double q[3];
        cyl_to_point_axes(&f, cyl, q);
        EXPECT_NEAR(q[0], p[0], 1e-14);
        double delta[3] = {0.01, -0.02, 0.03}, od[3], moved[3], pd[3];
        // The delta is a finite displacement, not a derivative: od must equal the difference of
        // the two converted points. A linear version would miss by about r * 0.02^2 / 2, or 2e-4
        // at radius 1, far above the tolerance.
        cyl_to_point(&f, cyl, delta, nullptr, od);
        double c2[3] = {cyl[0] + 0.01, cyl[1] - 0.02, cyl[2] + 0.03};
        cyl_to_point(&f, c2, nullptr, moved, nullptr);
        EXPECT_NEAR(od[1], moved[1] - p[1], 1e-14);
        // The way back turns the finite Cartesian displacement into the cylindrical one it came
        // from.
        point_to_cyl(&f, p, od, nullptr, pd);
        EXPECT_NEAR(pd[0], 0.01, 1e-12);
        EXPECT_NEAR(pd[2], 0.03, 1e-12);
    }
    // The frame origin, O + X and O + Y.
    vector3 X, Y, Z, O;
    // Taking the axes from the frame lets the expected points be built without assuming how they
    // are stored in the matrix.
    transform3_get_axes(&f, &X, &Y, &Z, &O);
    double o[3] = {O.x, O.y, O.z}, ox[3] = {O.x + X.x, O.y + X.y, O.z + X.z},
           oy[3] = {O.x + Y.x, O.y + Y.y, O.z + Y.z}, c[3];
    // A point on the axis has no angle of its own; the rule is that it comes out as exactly 0.
    point_to_cyl(&f, o, nullptr, c, nullptr);
    EXPECT_EQ(c[0], 0);
    EXPECT_EQ(c[1], 0);
    point_to_cyl(&f, ox, nullptr, c, nullptr);
    EXPECT_NEAR(c[0], 1, 1e-15);
    EXPECT_NEAR(c[1], 0, 1e-15);
    point_to_cyl(&f, oy, nullptr, c, nullptr);
    EXPECT_NEAR(c[1], kPi / 2, 1e-15);
    // A big angle is reduced first: 1000 works as 1000 - 318 pi.
    double big[3] = {2, 1000.0, 1}, small[3] = {2, 1000.0 - 318 * kPi, 1}, pb[3], ps[3];
    // 318 pi is 159 whole turns, so both angles name the same direction, about 0.9735.
    cyl_to_point(&f, big, nullptr, pb, nullptr);
    cyl_to_point(&f, small, nullptr, ps, nullptr);
    EXPECT_NEAR(pb[0], ps[0], 1e-10);  // periods subtracted one by one
    EXPECT_NEAR(pb[1], ps[1], 1e-10);
    cyl_to_point(&f, nullptr, nullptr, pb, nullptr);  // nothing
    // Null coordinates make both calls return without work. No value is checked; the test needs
    // them merely to get through.
    point_to_cyl(&f, nullptr, nullptr, pb, nullptr);
    // The simple form applies f first.
    double q[3] = {0, 0, 5}, s[3];
    // A null frame leaves the point as it is, so a point on the z axis gives radius 0, angle 0 and
    // its own height.
    point_to_cyl_simple(nullptr, q, s);
    EXPECT_EQ(s[0], 0);
    EXPECT_EQ(s[1], 0);
    EXPECT_EQ(s[2], 5);
}

TEST(Cylinder, CurveDerivativesOfAHelix) {
    // Radius 1, angular rate 1 and climb h = 0.75 give a speed of sqrt(1 + 0.5625) = 1.25. The
    // acceleration is radius times angular rate squared, which is 1.
    double h = 0.75, cyl[3] = {1, 0.4, 2}, d1[3] = {0, 1, h}, d2[3] = {0, 0, 0};
    double p[3], o1[3], o2[3];
    transform3 f = rigid();
    cyl_curve_to_point(&f, cyl, d1, d2, p, o1, o2);
    EXPECT_NEAR(std::sqrt(o1[0] * o1[0] + o1[1] * o1[1] + o1[2] * o1[2]), std::sqrt(1 + h * h),
                1e-12);
    EXPECT_NEAR(std::sqrt(o2[0] * o2[0] + o2[1] * o2[1] + o2[2] * o2[2]), 1, 1e-12);
    // Pointing to the axis: along -(p - O) projected off Z.
    vector3 X, Y, Z, O;
    transform3_get_axes(&f, &X, &Y, &Z, &O);
    // The unit outward direction at angle 0.4, expressed in world coordinates; the acceleration
    // must be its exact opposite.
    double radial[3] = {std::cos(0.4) * X.x + std::sin(0.4) * Y.x,
                        std::cos(0.4) * X.y + std::sin(0.4) * Y.y,
                        std::cos(0.4) * X.z + std::sin(0.4) * Y.z};
    EXPECT_NEAR(o2[0], -radial[0], 1e-12);
    EXPECT_NEAR(o2[2], -radial[2], 1e-12);
    // Against differences for a general curve.
    auto c = [](double s) { return std::vector<double>{1 + 0.5 * s * s, 0.3 + s - s * s, 2 * s}; };
    double s0 = 0.6;
    std::vector<double> c0 = c(s0);
    // Derivatives of c() at s0 = 0.6 by hand: (0.6, -0.2, 2) and (1, -2, 0). Radius and angle both
    // accelerate, so the cross terms between them are exercised, which the helix leaves at zero.
    double cd1[3] = {s0, 1 - 2 * s0, 2}, cd2[3] = {1, -2, 0};
    cyl_curve_to_point(&f, c0.data(), cd1, cd2, p, o1, o2);
    double pp[3], pm[3];
    // The temporary vector lives until the end of the full statement, so its data pointer is valid
    // throughout the call; it must not be stored.
    cyl_curve_to_point(&f, c(s0 + kH).data(), nullptr, nullptr, pp, nullptr, nullptr);
    cyl_curve_to_point(&f, c(s0 - kH).data(), nullptr, nullptr, pm, nullptr, nullptr);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(o1[i], (pp[i] - pm[i]) / (2 * kH), kTol);
        EXPECT_NEAR(o2[i], (pp[i] - 2 * p[i] + pm[i]) / (kH * kH), 1e-4);
    }
    cyl_curve_to_point(&f, c0.data(), cd1, cd2, nullptr, o1, o2);  // nothing without out
}

TEST(Cylinder, CartesianDerivativesToCylindrical) {
    // The unit circle: r_1 = 0, theta_1 = 1, r_12 = theta_12 = 0.
    double P[3] = {1, 0, 0}, D[3] = {0, 1, 0}, D12[3] = {-1, 0, 0};
    double C[3] = {0, 0, 0}, C1[3], C2[3], C12[3];
    cart_to_cyl_derivs(P, D, D, D12, 0, 0, C, 0, 0, C1, 0, 0, C2, 0, 0, C12, 0);
    EXPECT_NEAR(C1[0], 0, 1e-15);
    EXPECT_NEAR(C1[1], 1, 1e-15);
    EXPECT_NEAR(C12[0], 0, 1e-15);
    EXPECT_NEAR(C12[1], 0, 1e-15);
    // A surface point (u, v) -> frame coordinates, against differences of
    // its cylindrical coordinates in u, v and the mixed one.
    auto surf = [](double u, double v) {
        return std::vector<double>{1 + u + 0.3 * v * v, 0.5 * u * v + v, u - v};
    };
    auto cylOf = [&](double u, double v) {
        std::vector<double> q = surf(u, v);
        return std::vector<double>{std::hypot(q[0], q[1]), std::atan2(q[1], q[0]), q[2]};
    };
    // The point is (1.227, -0.33, 0.5), at an angle of about -0.26, far from the jump of atan2 at
    // pi that would spoil the differences.
    double u = 0.2, v = -0.3;
    std::vector<double> p = surf(u, v);
    // Partial derivatives of surf() by hand; y holds the sole product of u and v, so it alone has
    // a mixed term, 0.5.
    double Du[3] = {1, 0.5 * v, 1}, Dv[3] = {0.6 * v, 0.5 * u + 1, -1}, Duv[3] = {0, 0.5, 0};
    cart_to_cyl_derivs(p.data(), Du, Dv, Duv, 0, 0, C, 0, 0, C1, 0, 0, C2, 0, 0, C12, 0);
    std::vector<double> up = cylOf(u + kH, v), um = cylOf(u - kH, v), vp = cylOf(u, v + kH),
                        vm = cylOf(u, v - kH), pp = cylOf(u + kH, v + kH),
                        pm = cylOf(u + kH, v - kH), mp = cylOf(u - kH, v + kH),
                        mm = cylOf(u - kH, v - kH);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(C1[i], (up[i] - um[i]) / (2 * kH), kTol) << i;
        EXPECT_NEAR(C2[i], (vp[i] - vm[i]) / (2 * kH), kTol) << i;
        EXPECT_NEAR(C12[i], (pp[i] - pm[i] - mp[i] + mm[i]) / (4 * kH * kH), 1e-5) << i;
    }
    // The same with theta near pi/2 (the other branch of theta_12).
    auto surf2 = [](double a, double b) {
        return std::vector<double>{0.1 * a - b * b, 2 + a * b, a};
    };
    // This point is (-0.07, 1.94, 0.2), just past pi/2, so y dominates where x did before.
    std::vector<double> q = surf2(u, v);
    double Ea[3] = {0.1, v, 1}, Eb[3] = {-2 * v, u, 0}, Eab[3] = {0, 1, 0};
    cart_to_cyl_derivs(q.data(), Ea, Eb, Eab, 0, 0, C, 0, 0, C1, 0, 0, C2, 0, 0, C12, 0);
    auto cyl2 = [&](double a, double b) {
        std::vector<double> w = surf2(a, b);
        return std::vector<double>{std::hypot(w[0], w[1]), std::atan2(w[1], w[0]), w[2]};
    };
    std::vector<double> a1 = cyl2(u + kH, v + kH), a2 = cyl2(u + kH, v - kH),
                        a3 = cyl2(u - kH, v + kH), a4 = cyl2(u - kH, v - kH);
    EXPECT_NEAR(C12[0], (a1[0] - a2[0] - a3[0] + a4[0]) / (4 * kH * kH), 1e-5);
    EXPECT_NEAR(C12[1], (a1[1] - a2[1] - a3[1] + a4[1]) / (4 * kH * kH), 1e-5);
}

TEST(Cylinder, OnAxisAndKeepTurnRulesByTable) {
    // Each row gives a point, the incoming coordinates, two flags and the angle wanted. In the
    // fourth row atan2 gives -pi + 0.001 while the incoming angle is pi - 0.01; adding a turn
    // gives pi + 0.001, only 0.011 away, so that is the one to choose.
    struct Case {
        double P[3];
        double Cin[3];
        int keepTurn, useGiven;
        double wantTheta;
    } cases[] = {
        {{1, 1, 0}, {0, 0, 0}, 0, 0, kPi / 4},
        {{1, 1, 0}, {0, 4 * kPi, 0}, 1, 0, kPi / 4 + 4 * kPi},  // nearest turn
        {{1, 1, 0}, {0, -2 * kPi + 0.1, 0}, 1, 0, kPi / 4 - 2 * kPi},
        {{-1, -1e-3, 0}, {0, kPi - 0.01, 0}, 1, 0, -kPi + std::atan2(1e-3, 1) + 2 * kPi},
        {{0, 0, 3}, {0, 1.25, 0}, 1, 0, 1.25},  // on the axis: kept
        {{0, 0, 3}, {0, 1.25, 0}, 0, 0, 0},     // on the axis: 0
        {{5, 5, 5}, {2, 0.7, 1}, 0, 1, 0.7},    // use-given
    };
    for (const Case& c : cases) {
        // C is both input and output: it brings in the angle to follow or keep and is then
        // overwritten, so each case works on a copy.
        double C[3] = {c.Cin[0], c.Cin[1], c.Cin[2]};
        cart_to_cyl_derivs(c.P, nullptr, nullptr, nullptr, 0, 0, C, c.keepTurn, c.useGiven, nullptr,
                           0, 0, nullptr, 0, 0, nullptr, 0);
        EXPECT_NEAR(C[1], c.wantTheta, 1e-12) << c.P[0] << " " << c.Cin[1];
    }
    // On the axis with all flags off every angular rate is 0; with
    // keep-angle the incoming one stays; the estimate from D12.
    double P[3] = {0, 0, 1}, D1[3] = {1, 0, 0.5}, D2[3] = {2, 0, 0}, D12[3] = {0, 3, 0};
    // The outputs are preset to recognizable values so that a written zero can be told from an
    // entry left alone.
    double C[3] = {0, 0, 0}, C1[3] = {9, 0.8, 9}, C2[3] = {9, 0.6, 9}, C12[3] = {9, 0.4, 9};
    cart_to_cyl_derivs(P, D1, D2, D12, 0, 0, C, 0, 0, C1, 0, 0, C2, 0, 0, C12, 0);
    EXPECT_EQ(C1[1], 0);
    EXPECT_EQ(C2[1], 0);
    EXPECT_EQ(C12[1], 0);
    // At angle 0 the radial direction is x, so the radius rate is the x component of D1, and the
    // height rate is its z component.
    EXPECT_EQ(C1[0], 1);
    EXPECT_EQ(C1[2], 0.5);
    double K1[3] = {9, 0.8, 9}, K12[3] = {9, 0.4, 9};
    // The first flag after a rate array keeps its incoming angular rate, as does the single flag
    // after the mixed one. The second rate may be null even when the mixed one is wanted.
    cart_to_cyl_derivs(P, D1, D2, D12, 0, 0, C, 0, 0, K1, 1, 0, nullptr, 0, 0, K12, 1);
    EXPECT_EQ(K1[1], 0.8);
    EXPECT_EQ(K12[1], 0.4);
    // Estimate: E = D2 parallel to D1, theta_1 = (D12.y c - D12.x s) / (c E.x + s E.y) = 3 / 2.
    double E1[3];
    // With the angle at 0, c = 1 and s = 0, so the quotient is 3 / 2. The estimate is switched on
    // by the first flag after D12.
    cart_to_cyl_derivs(P, D1, D2, D12, 1, 0, C, 0, 0, E1, 0, 0, nullptr, 0, 0, nullptr, 0);
    EXPECT_EQ(E1[1], 1.5);
    // Skip keeps the incoming value.
    double S1[3] = {4, 5, 6};
    cart_to_cyl_derivs(P, D1, D2, D12, 0, 0, C, 0, 0, S1, 0, 1, nullptr, 0, 0, nullptr, 0);
    EXPECT_EQ(S1[1], 5);
    // At a given angle, through a frame.
    transform3 f;
    transform3_copy(nullptr, &f);
    // The frame is applied forwards to the point: x = 3 moves to 2, not 4. At radius 2 a sideways
    // speed of 1 is an angular rate of 0.5.
    f.t[0] = -1;
    double p[3] = {3, 0, 0}, d[3] = {0, 1, 0}, dd[3] = {-2, 0, 0}, oc[3], o1[3], o2[3], o12[3];
    point_to_cyl_derivs_at_angle(p, d, d, dd, &f, 0, 0, 0, 0, 0, oc, o1, o2, o12);
    EXPECT_EQ(oc[0], 2);
    EXPECT_NEAR(o1[1], 0.5, 1e-15);
    // A null point ends the call early; as no output is checked, this just shows that the null is
    // tolerated.
    point_to_cyl_derivs_est(nullptr, d, d, dd, 0, 0, &f, 0, oc, o1, o2, o12);  // nothing
}

}  // namespace
