// Curvature: a circle and a helix against their closed forms; principal
// curvatures of a sphere, a cylinder and z = x^2 - y^2 against closed
// forms; the statuses by table; the switch bound to 0 in a child process.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "coretools/binding.h"
#include "coretools/math/curvature.h"
#include "coretools/math/vector.h"

namespace {

TEST(Curvature, CircleAndHelix) {
    for (double R : {0.5, 2.0, 40.0}) {
        for (double speed : {1.0, 3.0}) {
            double t = 0.7;
            vector3 d1{-R * speed * std::sin(t), R * speed * std::cos(t), 0};
            vector3 d2{-R * speed * speed * std::cos(t), -R * speed * speed * std::sin(t), 0};
            vector3 k;
            ASSERT_EQ(curve_curvature_vector(&d1, &d2, &k), 0);
            EXPECT_NEAR(k.x, -std::cos(t) / R, 1e-14);
            EXPECT_NEAR(k.y, -std::sin(t) / R, 1e-14);
            EXPECT_EQ(k.z, 0.0);
        }
    }
    // Helix (a cos t, a sin t, b t): curvature a / (a^2 + b^2) toward the axis.
    double a = 2, b = 0.5, t = 1.3;
    vector3 d1{-a * std::sin(t), a * std::cos(t), b}, d2{-a * std::cos(t), -a * std::sin(t), 0}, k;
    ASSERT_EQ(curve_curvature_vector(&d1, &d2, &k), 0);
    double kappa = a / (a * a + b * b);
    EXPECT_NEAR(k.x, -kappa * std::cos(t), 1e-14);
    EXPECT_NEAR(k.y, -kappa * std::sin(t), 1e-14);
    EXPECT_NEAR(k.z, 0, 1e-15);

    vector3 zero{0, 0, 0}, out{1, 1, 1};
    EXPECT_EQ(curve_curvature_vector(&zero, &d2, &out), MATH_E_BAD_INPUT);
    EXPECT_EQ(out.x, 0.0);
    // Between the two thresholds: the new rule (nothing bound) computes.
    vector3 small{1e-5, 0, 0};
    EXPECT_EQ(use_new_curv_vect(), 1);
    EXPECT_EQ(curve_curvature_vector(&small, &d2, &out), 0);
}

intptr_t answer_zero(...) { return 0; }

// The old rule's threshold 1e-8 refuses a derivative the new one takes.
void child_with_switch_off() {
    kdx_bind("new_curv_vect", answer_zero);
    vector3 small{1e-5, 0, 0}, d2{0, 1, 0}, out;
    bool ok = use_new_curv_vect() == 0 && curve_curvature_vector(&small, &d2, &out) == 26;
    std::exit(ok ? 0 : 1);
}

TEST(Curvature, SwitchBoundToZeroInAChild) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(child_with_switch_off(), testing::ExitedWithCode(0), "");
}

// U, V and the second derivatives of (x, y, x^2 - y^2) at (x, y).
void saddle(double x, double y, double first[6], double second[9], vector3* n) {
    const double f[6] = {1, 0, 2 * x, 0, 1, -2 * y};
    const double s[9] = {0, 0, 2, 0, 0, 0, 0, 0, -2};
    for (int i = 0; i < 6; ++i) {
        first[i] = f[i];
    }
    for (int i = 0; i < 9; ++i) {
        second[i] = s[i];
    }
    vector3 u{f[0], f[1], f[2]}, v{f[3], f[4], f[5]};
    vector3_cross(&u, &v, n);
    vector3_normalize(n, n);
}

TEST(Curvature, PrincipalCurvaturesAgainstClosedForms) {
    // Sphere of radius R at (u, v) = (0.4, 0.9), outward normal: -1/R twice.
    double R = 3, u = 0.4, v = 0.9;
    double cu = std::cos(u), su = std::sin(u), cv = std::cos(v), sv = std::sin(v);
    const double first[6] = {-R * su * cv, R * cu * cv, 0, -R * cu * sv, -R * su * sv, R * cv};
    const double second[9] = {-R * cu * cv, -R * su * cv, 0,      R * su * sv, -R * cu * sv, 0,
                              -R * cu * cv, -R * su * cv, -R * sv};
    vector3 out{cu * cv, su * cv, sv};
    double curv[2], pd[4] = {7, 7, 7, 7}, dirs[6];
    int distinct = -1;
    ASSERT_EQ(
        surface_principal_curvatures(first, second, &out, 1e-6, 0, 0, curv, &distinct, pd, dirs),
        0);
    EXPECT_EQ(distinct, 0);
    EXPECT_NEAR(curv[0], -1 / R, 1e-12);
    EXPECT_NEAR(curv[1], -1 / R, 1e-12);
    EXPECT_EQ(pd[0], 7.0);  // no directions for a double root
    vector3 in{-out.x, -out.y, -out.z};
    ASSERT_EQ(surface_principal_curvatures(first, second, &in, 1e-6, 0, 0, curv, &distinct, nullptr,
                                           nullptr),
              0);
    EXPECT_NEAR(curv[0], 1 / R, 1e-12);

    // Cylinder of radius R about z: 0 and -1/R (outward), along the axis and
    // around it, right-handed with the normal.
    const double cf[6] = {-R * su, R * cu, 0, 0, 0, 1};
    const double cs[9] = {-R * cu, -R * su, 0, 0, 0, 0, 0, 0, 0};
    vector3 cn{cu, su, 0};
    ASSERT_EQ(surface_principal_curvatures(cf, cs, &cn, 1e-9, 0, 0, curv, &distinct, pd, dirs), 0);
    EXPECT_EQ(distinct, 1);
    EXPECT_NEAR(curv[0], 0, 1e-15);
    EXPECT_NEAR(curv[1], -1 / R, 1e-15);
    EXPECT_NEAR(std::fabs(dirs[2]), 1, 1e-15);  // the first along the axis
    EXPECT_NEAR(dirs[5], 0, 1e-15);             // the second around it
    vector3 d1{dirs[0], dirs[1], dirs[2]}, d2{dirs[3], dirs[4], dirs[5]}, c;
    vector3_cross(&d1, &d2, &c);
    EXPECT_GT(vector3_dot(&c, &cn), 0);
    EXPECT_NEAR(vector3_length(&d2), 1, 1e-14);

    // z = x^2 - y^2: K = -4 / w^2 and H = 4 (y^2 - x^2) / w^(3/2) with
    // w = 1 + 4 x^2 + 4 y^2, for the upward normal.
    for (double x : {0.0, 0.3, -1.2}) {
        for (double y : {0.0, 0.8}) {
            double f6[6], s9[9];
            vector3 n;
            saddle(x, y, f6, s9, &n);
            ASSERT_EQ(
                surface_principal_curvatures(f6, s9, &n, 1e-9, 0, 0, curv, &distinct, pd, dirs), 0);
            double w = 1 + 4 * x * x + 4 * y * y;
            EXPECT_NEAR(curv[0] * curv[1], -4 / (w * w), 1e-12);
            EXPECT_NEAR((curv[0] + curv[1]) / 2, 4 * (y * y - x * x) / std::pow(w, 1.5), 1e-12);
            EXPECT_GT(curv[0], curv[1]);
            // The directions are orthogonal in space and match their (du, dv).
            vector3 a{dirs[0], dirs[1], dirs[2]}, b{dirs[3], dirs[4], dirs[5]};
            EXPECT_NEAR(vector3_dot(&a, &b), 0, 1e-12);
            EXPECT_NEAR(a.z, pd[0] * f6[2] + pd[1] * f6[5], 1e-14);
        }
    }
}

TEST(Curvature, StatusesByTable) {
    vector3 n{0, 0, 1};
    const double ones[9] = {0, 0, 1, 0, 0, 0, 0, 0, 1};
    struct Case {
        double first[6];
        double min_u, min_v, tol;
        int want;
    } cases[] = {
        {{1, 0, 0, 2, 0, 0}, 0, 0, 1e-9, 153},       // U parallel to V
        {{1, 0, 0, 0, 1, 0}, 1.5, 0, 1e-9, 153},     // U shorter than min u
        {{1, 0, 0, 0, 1, 0}, 0, 1.5, 1e-9, 153},     // V shorter than min v
        {{3e-3, 0, 0, 0, 3e-3, 0}, 0, 0, 1e-9, 99},  // degenerate quadratic
        {{1, 0, 0, 0, 1, 0}, 0, 0, 0, 77},           // umbilic taken as two roots
        {{1, 0, 0, 0, 1, 0}, 0, 0, 1e-6, 0},         // the same as a double root
        {{NAN, 0, 0, 0, 1, 0}, 0, 0, 1e-6, 99},
    };
    for (const Case& c : cases) {
        double curv[2], pd[4], dirs[6];
        int distinct;
        EXPECT_EQ(surface_principal_curvatures(c.first, ones, &n, c.tol, c.min_u, c.min_v, curv,
                                               &distinct, pd, dirs),
                  c.want)
            << c.first[0] << " " << c.min_u << " " << c.tol;
    }
}

TEST(Curvature, SecondDerivativesAlongDirections) {
    double f6[6], s9[9];
    vector3 n;
    saddle(0, 0, f6, s9, &n);
    vector3 dir{3, 3, 0}, out, odir, osec;
    ASSERT_EQ(surface_second_deriv_along(f6, s9, &dir, &out), 0);
    EXPECT_NEAR(out.z, 0, 1e-15);  // 2 c^2 - 2 s^2 with c = s
    vector3 xdir{2, 0, 0};
    ASSERT_EQ(surface_second_deriv_along(f6, s9, &xdir, &out), 0);
    EXPECT_NEAR(out.z, 2, 1e-15);
    ASSERT_EQ(surface_derivs_along_param_dir(f6, s9, &xdir, &odir, &osec), 0);
    EXPECT_EQ(odir.x, 1.0);
    EXPECT_NEAR(osec.z, 2, 1e-15);
    vector3 zero{0, 0, 0};
    EXPECT_EQ(surface_second_deriv_along(f6, s9, &zero, &out), MATH_E_TOO_SHORT);
    EXPECT_EQ(surface_derivs_along_param_dir(f6, s9, &zero, &odir, &osec), MATH_E_TOO_SHORT);
    const double flat[6] = {1, 0, 0, 2, 0, 0};
    EXPECT_EQ(surface_second_deriv_along(flat, s9, &xdir, &out), MATH_E_DEGENERATE);
    const double pair[6] = {0, 0, 1, 5, 0, 0};
    vector3 mix{1, 2, 0};
    ASSERT_EQ(surface_map_tangent(f6, pair, &mix, &out), 0);
    EXPECT_NEAR(out.x, 10, 1e-14);
    EXPECT_NEAR(out.z, 1, 1e-14);
}

}  // namespace
