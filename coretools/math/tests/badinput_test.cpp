// Numbers only: NaN, infinities, denormals and huge components through every
// vector, scalar, direction and equality operation. Each gives a defined
// result (a status, NaN through, or the algorithm's answer); the sanitizer
// build checks that none is undefined behaviour.

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <vector>

#include "coretools/math/dense.h"
#include "coretools/math/determ.h"
#include "coretools/math/direction.h"
#include "coretools/math/equal.h"
#include "coretools/math/linsolve.h"
#include "coretools/math/matrix4.h"
#include "coretools/math/outline.h"
#include "coretools/math/periodic.h"
#include "coretools/math/scalar.h"
#include "coretools/math/vector.h"
#include "coretools/math/xform.h"
#include "report_capture.h"

namespace {

std::vector<double> hostile_values() {
    return {0.0,       -0.0,    1.0,          -1.0,         std::nan(""), HUGE_VAL,
            -HUGE_VAL, DBL_MAX, -DBL_MAX,     DBL_MIN,      4.9e-324,     1e-310,
            1e300,     -1e300,  2147483648.0, -2147483649.0};
}

bool is_sign(int v) { return v >= -1 && v <= 1; }

TEST(BadInput, VectorOperations) {
    ReportCapture quiet(/*runMode=*/1, /*diagnostics=*/true);
    for (double a : hostile_values()) {
        for (double b : hostile_values()) {
            vector3 u{a, b, 1}, v{b, 1, a}, out;
            double len = vector3_length(&u);
            bool anyInf = std::isinf(a) || std::isinf(b);
            bool anyNan = std::isnan(a) || std::isnan(b);
            if (anyInf) {
                EXPECT_EQ(len, HUGE_VAL);
            } else if (anyNan) {
                EXPECT_TRUE(std::isnan(len));
            } else {
                // No intermediate square overflows or underflows: within four
                // ulps of libm's, infinite only where the length itself is.
                double ref = std::hypot(std::hypot(a, b), 1.0);
                if (std::isinf(ref)) {
                    EXPECT_EQ(len, ref);
                } else {
                    EXPECT_DOUBLE_EQ(len, ref) << a << " " << b;
                }
            }
            int s = vector3_normalize(&u, &out);
            EXPECT_TRUE(s == 0 || s == 3);
            s = vector3_unit_normal(&u, &v, &out, nullptr);
            EXPECT_TRUE(s == 0 || s == 3);
            if (s == 3) {
                EXPECT_EQ(out.x, 0.0);
            }
            vector3_perpendicular(&u, &out);
            EXPECT_TRUE(is_sign(vector3_parallel_dir(&u, &v)));
            EXPECT_TRUE(is_sign(isvecpar(&u, &v)));
            EXPECT_TRUE(is_sign(vector_pairs_same_angle(&u, &v, &v, &u)));
            EXPECT_TRUE(vector3_is_perpendicular(&u, &v) == 0 ||
                        vector3_is_perpendicular(&u, &v) == 1);
            double ang = vector3_angle_about(&u, &u, &v);
            EXPECT_TRUE(std::isnan(ang) || (ang >= 0 && ang <= 6.283185307179586));
            double tan = true_angle_between_vectors(&u, &v);
            EXPECT_TRUE(std::isnan(tan) || (tan >= 0 && tan <= 3.141592653589793));
            transform3 t;
            transform3_copy(nullptr, &t);
            t.r[0][1] = a;
            t.t[2] = b;
            EXPECT_TRUE(transform3_normalize_axes(&t) == 0 || transform3_normalize_axes(&t) == 3);
            const double rows[4] = {a, b, b, a};
            EXPECT_EQ(rows_check_orthonormal(2, 2, rows), 0);
            vector3 dirs[2] = {u, v};
            s = vector3_mean_vector(dirs, 2, &out);
            EXPECT_TRUE(s == 0 || s == 3 || s == 4);
            double angles[2];
            int k = solve_cos_sin(a, b, 1.0, angles);
            EXPECT_TRUE(k >= 0 && k <= 2);
            for (int i = 0; i < k; ++i) {
                EXPECT_TRUE(std::isfinite(angles[i]));
            }
            EXPECT_TRUE(is_sign(compare_tol(a, b)));
            EXPECT_TRUE(values_match(a, b, 1e-9, 1e-9) <= 1);
            EXPECT_TRUE(math_equal_rel(a, b) <= 1 && math_equal_rel(a, b) >= 0);
            EXPECT_TRUE(math_in_range_tol(a, b, 1.0) <= 1);
            double roots[2] = {0, 0};
            int kind = -1;
            solve_quadratic_tol(a, b, 1.0, 1e-8, roots, &kind);
            EXPECT_TRUE(kind >= 0 && kind <= 5);
            double h = hypot_safe(a, b);
            if (anyInf) {
                EXPECT_EQ(h, HUGE_VAL);
            } else if (anyNan) {
                EXPECT_TRUE(std::isnan(h));
            }
        }
        int c = ceil_to_int(a);
        if (!(std::ceil(a) >= INT_MIN && std::ceil(a) <= INT_MAX)) {
            EXPECT_EQ(c, INT_MIN) << a;
        } else {
            EXPECT_EQ(c, static_cast<int>(std::ceil(a)));
        }
        EXPECT_TRUE(std::isnan(acos_clamped(a)) || acos_clamped(a) >= 0);
    }
}

TEST(BadInput, MatricesOutlinesAndPeriodicValues) {
    ReportCapture quiet(/*runMode=*/1, /*diagnostics=*/true);
    for (double a : hostile_values()) {
        matrix4 m;
        matrix4_copy(nullptr, &m);
        m.m[0][1] = a;
        m.m[3][2] = a;
        m.m[1][3] = a;  // perspective (or not, for 0)
        vector3 p{a, 1, -a}, out;
        EXPECT_EQ(matrix4_apply_point(&m, &p, &out), 0);
        int s = matrix4_apply_tangent(&p, &p, &m, &out);
        EXPECT_TRUE(s == 0 || s == 26);
        matrix4 inv, rel;
        s = matrix4_invert_similarity(&m, &inv);
        EXPECT_TRUE(s == 0 || s == 3);
        s = matrix4_relative(&m, &inv, &rel);
        EXPECT_TRUE(s == 0 || s == 1);
        matrix4_multiply(&m, &inv, &rel);
        double angle = matrix4_x_axis_angle(&m);
        EXPECT_TRUE(std::isnan(angle) || (angle >= 0 && angle < 6.283185307179586));

        outline box{{a, 0, -1}, {1, a, 1}}, moved;
        outline_x_matrix4(&m, &box, &moved);
        transform3 t;
        matrix4_to_transform3(&m, &t);
        transform_outline(&t, &box, &moved);
        vector3 sil[6];
        int count = -1;
        outline_silhouette(&m, &box, sil, &count);
        EXPECT_TRUE(count == 4 || count == 6);
        EXPECT_EQ(outline_scale(a, &box, &moved), 0);
        const double s0[2] = {a, 0}, s1[2] = {1, a};
        rect2 r{{0, 0}, {1, 1}};
        EXPECT_EQ(segment2_hits_rect2(s0, s1, &r) | 1, 1);
        EXPECT_EQ(segment2_hits_rect2_param(s0, s1, &r) | 1, 1);

        for (double ref : {0.0, a}) {
            for (double period : {6.283185307179586, a}) {
                double v = a;
                EXPECT_EQ(adjust_mod_period(ref, &v, period), 0);
                v = 1.0;
                EXPECT_EQ(adjust_mod_period(ref, &v, period), 0);
            }
        }
        double ang = a;
        EXPECT_EQ(adjust_angle_w_snap_epsilon(0, &ang, 1, 1e-4), 0);
        int c = double_to_int_clamped(a);
        EXPECT_TRUE(std::isnan(a) ? c == INT_MIN : (c >= -1234567890 && c <= 1234567890));
        EXPECT_TRUE(std::isnan(ceil_tol(a)) == std::isnan(a));
        EXPECT_TRUE(std::isnan(floor_tol(a)) == std::isnan(a));
    }
}

TEST(BadInput, SolversAndTransformAlgebra) {
    ReportCapture quiet(/*runMode=*/1, /*diagnostics=*/true);
    for (double a : hostile_values()) {
        double m3[9] = {2, a, 0, 1, 3, 1, 0, 1, a};
        double det = determinant(3, m3);
        if (std::fabs(a) < 1e150) {
            EXPECT_TRUE(std::isfinite(det)) << a;
        }
        int column = -1;
        int s = determ_pivot_column(3, m3, 1, &column, 1e-9);
        EXPECT_TRUE(s == 0 || s == 10);
        EXPECT_TRUE(column >= -1 && column < 3);
        EXPECT_TRUE(matrix_is_positive_definite(m3, 3, 0.5) <= 1);
        matrix3 sym{{{1, a, 0}, {a, 2, 0.5}, {0, 0.5, a}}}, vectors;
        double values[3];
        s = matrix3_eigen_jacobi(&sym, values, &vectors);
        EXPECT_TRUE(s == 0 || s == 33);
        matrix3_eigen_mend_degenerate(values, &vectors);
        matrix3 rows{{{a, 1, 0}, {0, a, 1}, {1, 0, a}}};
        EXPECT_TRUE(matrix3_is_singular(&rows) <= 1);

        double lo[4] = {a, 1, 1, 1}, di[4] = {4, a, 4, 4}, up[4] = {1, 1, a, 1}, rhs[8];
        for (double& v : rhs) {
            v = a;
        }
        s = tridiag_solve(4, 2, 1, lo, di, up, 1, 0, rhs);
        EXPECT_TRUE(s == 0 || s == 30);
        double chol[9] = {4, a, 0, a, 4, 0, 0, 0, 4}, x[3] = {1, a, 1};
        s = cholesky_solve_system(3, chol, x, x);
        EXPECT_TRUE(s >= 0 && s <= 3);
        double ns[6] = {a, 1, 0, 0, a, 1}, basis[9];
        int k = null_space_basis(2, 3, ns, basis);
        EXPECT_TRUE(k >= 1 && k <= 3);
        double sys[9] = {a, 1, 0, 1, a, 1, 0, 1, a}, b[3] = {1, a, 1};
        s = solvelin_sys(3, sys, b);
        EXPECT_TRUE(s == 0 || s == 1);
        const double A[4] = {1, a, 0, 0}, Q[4] = {1, 0, 0, a};
        double qb[2] = {0, a}, x2[2];
        int desc[3] = {1, 1, -1}, count = -1;
        s = solvequad_sys(2, A, qb, 1e-9, x2, desc, Q, &count, 3);
        EXPECT_TRUE(s == 0 || s == 10);
        double angles[2];
        EXPECT_LE(solve_sin_cos(a, 1, 0.5, angles), 3);

        transform3 t{{{a, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {a, 0, 0}}, inv;
        s = transform3_invert(&t, &inv);
        EXPECT_TRUE(s == 0 || s == 1);
        s = transform3_invert_similarity(&t, &inv);
        EXPECT_TRUE(s == 0 || s == 3);
        transform3_mirror_in_frame(&t, &inv);
        EXPECT_TRUE(transform3_is_identity(&t) <= 1);
        EXPECT_TRUE(transform3_differ_tol(&t, nullptr, 0.1) <= 1);
        transform2 t2{{{a, 1, 0}, {0, 1, a}}}, i2;
        s = transform2_invert(&t2, &i2);
        EXPECT_TRUE(s == 0 || s == 100);
    }
}

}  // namespace
