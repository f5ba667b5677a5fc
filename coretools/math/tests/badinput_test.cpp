// Numbers only: NaN, infinities, denormals and huge components through every
// vector, scalar, direction and equality operation. Each gives a defined
// result (a status, NaN through, or the algorithm's answer); the sanitizer
// build checks that none is undefined behaviour.
//
// Divisions, in order:
//   1. Helpers
//   2. Vectors, matrices, outlines and periodic values
//   3. Solvers, transforms, planes, lines, boxes and curvature
//   4. Decompositions, least squares and the Newton solvers
//   5. Polynomials, one-dimensional numerics, rotations and rounding dumps
//   6. Polygons and the triangulation

#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <climits>
#include <cmath>
#include <initializer_list>
#include <vector>

#include "btk/xar.h"
#include "coretools/math/boxes.h"
#include "coretools/math/closest.h"
#include "coretools/math/curvature.h"
#include "coretools/math/cylinder.h"
#include "coretools/math/debugflags.h"
#include "coretools/math/dense.h"
#include "coretools/math/derivs.h"
#include "coretools/math/determ.h"
#include "coretools/math/direction.h"
#include "coretools/math/dumps.h"
#include "coretools/math/equal.h"
#include "coretools/math/lines.h"
#include "coretools/math/linsolve.h"
#include "coretools/math/lsq.h"
#include "coretools/math/matrix4.h"
#include "coretools/math/newton.h"
#include "coretools/math/onedim.h"
#include "coretools/math/outline.h"
#include "coretools/math/periodic.h"
#include "coretools/math/planes.h"
#include "coretools/math/poly.h"
#include "coretools/math/polygon.h"
#include "coretools/math/rotation.h"
#include "coretools/math/scalar.h"
#include "coretools/math/svd.h"
#include "coretools/math/tangents.h"
#include "coretools/math/triangulate.h"
#include "coretools/math/vectests.h"
#include "coretools/math/vector.h"
#include "coretools/math/xform.h"
#include "coretools/memutil.h"
#include "report_capture.h"

// ===========================================================================
// 1. Helpers
// ===========================================================================

namespace {

// Feeds extreme numbers to the geometry and numerics library and checks what comes back against
// the statuses, ranges or exact values each routine may give. Most tests loop over hostile_values,
// often in pairs, which makes 256 rounds from its sixteen numbers. Solvers that take a callback
// get one of the hostile_ functions, fed through a Hostile record or through gHostile, which has
// to be set before the call. Calls with no check on their result are there to be executed. The
// triangulation is reached through triangulateLoops, which builds the linked rings it needs.
std::vector<double> hostile_values() {
    return {0.0,       -0.0,    1.0,          -1.0,         std::nan(""), HUGE_VAL,
            -HUGE_VAL, DBL_MAX, -DBL_MAX,     DBL_MIN,      4.9e-324,     1e-310,
            1e300,     -1e300,  2147483648.0, -2147483649.0};
}

// For routines that answer -1, 0 or 1, where any other value would be a status or a stray result.
bool is_sign(int v) { return v >= -1 && v <= 1; }

// ===========================================================================
// 2. Vectors, matrices, outlines and periodic values
// ===========================================================================

TEST(BadInput, VectorOperations) {
    ReportCapture quiet(/*runMode=*/1, /*diagnostics=*/true);
    for (double a : hostile_values()) {
        for (double b : hostile_values()) {
            vector3 u{a, b, 1}, v{b, 1, a}, out;
            double len = vector3_length(&u);
            bool anyInf = std::isinf(a) || std::isinf(b);
            bool anyNan = std::isnan(a) || std::isnan(b);
            // Infinity is asked about before NaN because it wins: the length of (infinity, NaN, 1)
            // is infinite, the rule C's hypot follows too.
            if (anyInf) {
                EXPECT_EQ(len, HUGE_VAL);
            } else if (anyNan) {
                EXPECT_TRUE(std::isnan(len));
            } else {
                // No intermediate square overflows or underflows: within four
                // ulps of libm's, infinite only where the length itself is.
                double ref = std::hypot(std::hypot(a, b), 1.0);
                // With a = b = DBL_MAX the true length lies beyond the largest double, so infinity
                // is right. With 1e300 and 1 the square would be 1e600, yet the length must come
                // out as 1e300.
                if (std::isinf(ref)) {
                    EXPECT_EQ(len, ref);
                } else {
                    EXPECT_DOUBLE_EQ(len, ref) << a << " " << b;
                }
            }
            int s = vector3_normalize(&u, &out);
            EXPECT_TRUE(s == MATH_OK || s == MATH_E_TOO_SHORT);
            s = vector3_unit_normal(&u, &v, &out, nullptr);
            EXPECT_TRUE(s == MATH_OK || s == MATH_E_TOO_SHORT);
            // A failed normal must still leave a zero in out.x, not whatever the normalize call
            // before it had written there.
            if (s == MATH_E_TOO_SHORT) {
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
            EXPECT_TRUE(s == MATH_OK || s == MATH_E_TOO_SHORT || s == MATH_E_NONE);
            double angles[2];
            int k = solve_cos_sin(a, b, 1.0, angles);
            EXPECT_TRUE(k >= 0 && k <= 2);
            // Only the first k entries are looked at, since angles beyond the count carry no
            // promise.
            for (int i = 0; i < k; ++i) {
                EXPECT_TRUE(std::isfinite(angles[i]));
            }
            EXPECT_TRUE(is_sign(compare_tol(a, b)));
            EXPECT_TRUE(values_match(a, b, 1e-9, 1e-9) <= 1);
            EXPECT_TRUE(math_equal_rel(a, b) <= 1 && math_equal_rel(a, b) >= 0);
            EXPECT_TRUE(math_in_range_tol(a, b, 1.0) <= 1);
            double roots[2] = {0, 0};
            // Starts outside the accepted range, so a solver that returned without setting kind
            // would fail the check below.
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
        // The negated range test sends NaN down this branch along with the values that don't fit.
        // 2147483648.0 is one more than INT_MAX and must give INT_MIN, while 4.9e-324 rounds up to
        // 1 in the other branch.
        if (!(std::ceil(a) >= INT_MIN && std::ceil(a) <= INT_MAX)) {
            EXPECT_EQ(c, INT_MIN) << a;
        } else {
            EXPECT_EQ(c, static_cast<int>(std::ceil(a)));
        }
        // Arguments outside -1 to 1 have no arc cosine, so 1e300 has to be brought back into that
        // interval first; only NaN may come out as NaN.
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
        EXPECT_TRUE(s == MATH_OK || s == MATH_E_BAD_INPUT);
        matrix4 inv, rel;
        s = matrix4_invert_similarity(&m, &inv);
        EXPECT_TRUE(s == MATH_OK || s == MATH_E_TOO_SHORT);
        s = matrix4_relative(&m, &inv, &rel);
        EXPECT_TRUE(s == 0 || s == 1);
        matrix4_multiply(&m, &inv, &rel);
        double angle = matrix4_x_axis_angle(&m);
        // The upper end is open: a full turn has to be reported as 0, unlike the angle in the
        // vector test, where the full turn itself is accepted.
        EXPECT_TRUE(std::isnan(angle) || (angle >= 0 && angle < 6.283185307179586));

        // Nothing keeps the first corner below the second. With a = 1e300 the box runs from 1e300
        // to 1 in x, and with a = -1 from 0 to -1 in y, so inverted boxes go through every outline
        // call below.
        outline box{{a, 0, -1}, {1, a, 1}}, moved;
        outline_x_matrix4(&m, &box, &moved);
        transform3 t;
        matrix4_to_transform3(&m, &t);
        transform_outline(&t, &box, &moved);
        vector3 sil[6];
        int count = -1;
        outline_silhouette(&m, &box, sil, &count);
        // A box seen face on shows four corners on its silhouette and otherwise six, which is also
        // why sil has six places.
        EXPECT_TRUE(count == 4 || count == 6);
        EXPECT_EQ(outline_scale(a, &box, &moved), 0);
        const double s0[2] = {a, 0}, s1[2] = {1, a};
        rect2 r{{0, 0}, {1, 1}};
        // Or-ing with 1 gives 1 for exactly the answers 0 and 1. An answer of 2 would become 3 and
        // -1 would stay -1, so both would fail.
        EXPECT_EQ(segment2_hits_rect2(s0, s1, &r) | 1, 1);
        EXPECT_EQ(segment2_hits_rect2_param(s0, s1, &r) | 1, 1);

        for (double ref : {0.0, a}) {
            // The second period is the hostile value itself, so zero, negative, infinite and NaN
            // periods are tried too. v is set again before the second call because the routine
            // adjusts it in place.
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
        // NaN has its own answer because comparisons can't clamp it. Every other value must land
        // within the two bounds, so 2147483648.0 comes back no larger than 1234567890.
        EXPECT_TRUE(std::isnan(a) ? c == INT_MIN : (c >= -1234567890 && c <= 1234567890));
        // Compares both directions: NaN must stay NaN, and an infinity must not become one, as it
        // would through a step like infinity minus infinity.
        EXPECT_TRUE(std::isnan(ceil_tol(a)) == std::isnan(a));
        EXPECT_TRUE(std::isnan(floor_tol(a)) == std::isnan(a));
    }
}

// ===========================================================================
// 3. Solvers, transforms, planes, lines, boxes and curvature
// ===========================================================================

TEST(BadInput, SolversAndTransformAlgebra) {
    ReportCapture quiet(/*runMode=*/1, /*diagnostics=*/true);
    for (double a : hostile_values()) {
        double m3[9] = {2, a, 0, 1, 3, 1, 0, 1, a};
        double det = determinant(3, m3);
        // Expanding the determinant gives 6a - 2 - a * a, which is 3 for a = 1. The square
        // overflows for 1e300, so a finite answer is asked for only below 1e150; NaN fails the
        // comparison and is passed over as well.
        if (std::fabs(a) < 1e150) {
            EXPECT_TRUE(std::isfinite(det)) << a;
        }
        int column = -1;
        int s = determ_pivot_column(3, m3, 1, &column, 1e-9);
        EXPECT_TRUE(s == MATH_OK || s == MATH_E_SINGULAR);
        // -1 is accepted because column starts there and a singular system may have no pivot to
        // name.
        EXPECT_TRUE(column >= -1 && column < 3);
        EXPECT_TRUE(matrix_is_positive_definite(m3, 3, 0.5) <= 1);
        // Symmetric by construction, as the Jacobi method requires, with the hostile value both on
        // and off the diagonal.
        matrix3 sym{{{1, a, 0}, {a, 2, 0.5}, {0, 0.5, a}}}, vectors;
        double values[3];
        s = matrix3_eigen_jacobi(&sym, values, &vectors);
        EXPECT_TRUE(s == MATH_OK || s == MATH_E_NO_CONVERGENCE);
        // Called whichever status came back, so it also gets the values and vectors of a run that
        // did not converge.
        matrix3_eigen_mend_degenerate(values, &vectors);
        matrix3 rows{{{a, 1, 0}, {0, a, 1}, {1, 0, a}}};
        EXPECT_TRUE(matrix3_is_singular(&rows) <= 1);

        // Four unknowns with two right-hand sides make the eight numbers in rhs.
        double lo[4] = {a, 1, 1, 1}, di[4] = {4, a, 4, 4}, up[4] = {1, 1, a, 1}, rhs[8];
        for (double& v : rhs) {
            v = a;
        }
        s = tridiag_solve(4, 2, 1, lo, di, up, 1, 0, rhs);
        EXPECT_TRUE(s == MATH_OK || s == MATH_E_FAILED);
        // Positive definite only while a lies strictly between -4 and 4, because the leading 2 by
        // 2 determinant is 16 - a * a. 1 can be factored and 1e300 can't. x is passed as both the
        // right-hand side and the solution.
        double chol[9] = {4, a, 0, a, 4, 0, 0, 0, 4}, x[3] = {1, a, 1};
        s = cholesky_solve_system(3, chol, x, x);
        EXPECT_TRUE(s >= 0 && s <= 3);
        double ns[6] = {a, 1, 0, 0, a, 1}, basis[9];
        int k = null_space_basis(2, 3, ns, basis);
        // Two rows of three columns have rank 2 at most, so at least one null vector exists. Three
        // is the most there can be, and basis has nine places for them.
        EXPECT_TRUE(k >= 1 && k <= 3);
        double sys[9] = {a, 1, 0, 1, a, 1, 0, 1, a}, b[3] = {1, a, 1};
        s = solvelin_sys(3, sys, b);
        EXPECT_TRUE(s == 0 || s == 1);
        const double A[4] = {1, a, 0, 0}, Q[4] = {1, 0, 0, a};
        double qb[2] = {0, a}, x2[2];
        int desc[3] = {1, 1, -1}, count = -1;
        s = solvequad_sys(2, A, qb, 1e-9, x2, desc, Q, &count, 3);
        EXPECT_TRUE(s == MATH_OK || s == MATH_E_SINGULAR);
        double angles[2];
        EXPECT_LE(solve_sin_cos(a, 1, 0.5, angles), 3);

        // Inverting needs 1 / a, which is undefined at 0 and overflows to infinity for 4.9e-324
        // and 1e-310. The 2 by 2 part of t2 below has determinant a, so it meets the same limits.
        transform3 t{{{a, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {a, 0, 0}}, inv;
        s = transform3_invert(&t, &inv);
        EXPECT_TRUE(s == 0 || s == 1);
        s = transform3_invert_similarity(&t, &inv);
        EXPECT_TRUE(s == MATH_OK || s == MATH_E_TOO_SHORT);
        transform3_mirror_in_frame(&t, &inv);
        EXPECT_TRUE(transform3_is_identity(&t) <= 1);
        EXPECT_TRUE(transform3_differ_tol(&t, nullptr, 0.1) <= 1);
        transform2 t2{{{a, 1, 0}, {0, 1, a}}}, i2;
        s = transform2_invert(&t2, &i2);
        EXPECT_TRUE(s == MATH_OK || s == MATH_E_INCONSISTENT);
    }
}

TEST(BadInput, PlanesLinesClosestPointsBoxesAndCurvature) {
    ReportCapture quiet(/*runMode=*/1, /*diagnostics=*/true);
    // Names the answers a routine may give; one that isn't in the list fails the check even if it
    // looks like an ordinary error code.
    auto one_of = [](int v, std::initializer_list<int> allowed) {
        for (int a : allowed) {
            if (v == a) {
                return true;
            }
        }
        return false;
    };
    // Both arrays start null, are handed to the same routine in every round and are freed once
    // after the loops, so each call after the first may find arrays left by the one before.
    int* segs = nullptr;
    double* params = nullptr;
    for (double a : hostile_values()) {
        // Five values for b instead of all sixteen, which makes 80 rounds. 1e-300 is here because
        // its square underflows to zero although the number itself is not zero.
        for (double b : {0.0, 1.0, std::nan(""), HUGE_VAL, 1e-300}) {
            // d is the zero vector when a and b are both 0, so the line and plane routines meet a
            // missing direction, while p has z = 1 and never vanishes.
            vector3 p{a, b, 1}, d{b, 0, a}, zero{0, 0, 0}, ez{0, 0, 1}, out;
            double t[2], o3[3], uv[2], dist;
            // Adds a and b to the message of any failure in this round; most checks below don't
            // print them.
            SCOPED_TRACE(::testing::Message() << a << " " << b);
            // Planes and lines.
            EXPECT_TRUE(one_of(rotate_onto_plane(&p, &ez, &out), {0, 3}));
            // Projecting on the zero vector would divide 0 by 0. The answer has to be zero, even
            // when p has an infinite or NaN x.
            vector3_match_length_along(&p, &zero, &out);
            EXPECT_EQ(out.x, 0.0);
            vector3_project(&p, &zero, &out);
            EXPECT_EQ(out.x, 0.0);
            EXPECT_TRUE(one_of(vector3_unit_derivative(&p, &d, &out, nullptr), {0, 3}));
            EXPECT_TRUE(one_of(line_plane_point(&p, &d, &zero, &p, o3), {0, 18}));
            vector3 q, dir;
            EXPECT_TRUE(one_of(plane_plane_line(&p, &d, &zero, &ez, &q, &dir), {0, 4, 18}));
            EXPECT_TRUE(one_of(plane_plane_point_near(&p, &d, &p, &ez, &zero, &q), {0, 1}));
            EXPECT_TRUE(one_of(three_planes_point(&p, &p, &d, &d, &ez, &zero, &q), {0, 1}));
            EXPECT_TRUE(one_of(line_line_foot(&p, &d, &zero, &ez, &q), {0, 4, 18}));
            EXPECT_TRUE(
                one_of(line_cylinder_params(&p, &d, &zero, &ez, a, 1e-9, t), {0, 1, 2, 3, 5}));
            double d2[2] = {a, b}, pp[2] = {b, a}, zz[2] = {0, 0};
            EXPECT_TRUE(one_of(point2_line2_dist(pp, zz, d2, &dist), {0, 3}));
            const vector3 uvv[2] = {p, d};
            double ab[2];
            EXPECT_TRUE(one_of(vector3_split_two(uvv, &ez, ab), {0, 1}));
            // The axes are proper unit axes and only the origin is hostile, so a failure below
            // comes from the position and not from a distorted frame.
            transform3 f{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {a, b, 0}};
            const vector3 line[2] = {p, d};
            EXPECT_TRUE(one_of(line_frame_plane_point(&f, line, &q, uv, t), {0, 1}));
            const transform3* frames[2] = {&f, &f};
            const int signs[2] = {1, -1};
            const transform3 moves[2] = {f, f};
            double angle;
            axes_angle(frames, signs, moves, &angle);
            axes_offset(frames, signs, moves, &angle);

            // Clips, closest approach and intersections.
            const double l6[6] = {a, b, 0, b, a, 1}, box6[6] = {0, 0, 0, 1, 1, 1};
            // hi.z is the hostile value: a negative a puts the top of the box below its bottom,
            // and NaN makes every comparison with that face false.
            vector3 lo{0, 0, 0}, hi{1, 1, a};
            int s = line_clip_box(l6, &lo, &hi, &t[0], &t[1]);
            EXPECT_TRUE(one_of(s, {0, 41}));
            // The parameters count only when the clip reports 0; after 41 nothing is asked of
            // them.
            if (s == 0) {
                EXPECT_TRUE(std::isfinite(t[0]) && std::isfinite(t[1]));
            }
            line3 l3{p, d}, l3b{zero, ez};
            EXPECT_TRUE(one_of(line_clip_box_xy(&l3, &lo, &hi, &t[0], &t[1]), {0, 41}));
            // A rectangle of a by b, listed corner after corner, which shrinks to a segment when
            // either is 0 and to a point when both are.
            const vector2 quad[4] = {{0, 0}, {a, 0}, {a, b}, {0, b}};
            line3 unit{{a, 0.5, 0}, {1, 0, 0}};
            EXPECT_TRUE(one_of(line_clip_quad_xy(&unit, quad, &t[0], &t[1]), {0, 41}));
            EXPECT_TRUE(one_of(line_line_closest_params(&l3, &l3b, &t[0], &t[1]), {0, 1}));
            vector3 q2, nrm;
            EXPECT_TRUE(one_of(line_line_closest(&p, &d, &zero, &ez, &q, &q2, t, &dist, &nrm),
                               {0, 10, 18}));
            EXPECT_TRUE(one_of(line_line_nearest_point(&p, &d, &zero, &ez, &q), {0, 1, 3}));
            vector2 a2{a, b}, b2{b, a}, c2{0, 0}, e2{1, 1};
            EXPECT_TRUE(one_of(line2_intersect_params(&a2, &b2, &c2, &e2, t), {0, 1}));
            EXPECT_TRUE(one_of(line_box_params(l6, box6, &t[0], &t[1]), {0, 1}));
            const double rect[4] = {0, 0, a, b};
            EXPECT_TRUE(one_of(line2_crosses_rect(l6, rect, 1e-9), {0, 1}));
            EXPECT_TRUE(one_of(segment2_intersect(&a2, &b2, &c2, &e2, &t[0], &t[1]), {0, 1}));
            // Both segments have no length and the tolerance is hostile. The two null pointers
            // stand for results the caller doesn't want.
            EXPECT_TRUE(
                one_of(segment2_intersect_tol(&a2, &a2, &c2, &c2, nullptr, nullptr, a), {0, 1}));
            EXPECT_TRUE(one_of(segment_xy_intersect(&p, &d, &zero, &ez, &t[0], &t[1]), {0, 1}));
            EXPECT_TRUE(
                one_of(segment_xy_intersect_tol(&p, &p, &zero, &d, nullptr, nullptr, b), {0, 1}));
            int n = segment_box_crossings(&p, &d, &lo, &hi, t);
            // A straight segment enters and leaves a convex box at most once each, so two is the
            // limit, and t has room for no more.
            EXPECT_TRUE(n >= 0 && n <= 2);
            EXPECT_TRUE(one_of(interval_contains_pair(t, uv), {0, 1}));
            matrix4 view;
            matrix4_copy(nullptr, &view);
            view.m[2][2] = a;
            // uv is passed as the input point and again as the place for the result, so the
            // routine must have read it before writing.
            EXPECT_TRUE(one_of(screen_point_to_frame_plane(uv, &view, &f, uv), {0, 4}));

            // Closest points.
            double foot2[2];
            vector2 za{0, 0};
            double ds = point2_segment_dist_sq(pp, &za, &a2, foot2);
            EXPECT_TRUE(std::isnan(ds) || ds >= 0);
            EXPECT_TRUE(one_of(point_segment_foot(&p, &zero, &d, 0, &q, &t[0]), {1, 2, 3}));
            EXPECT_TRUE(one_of(point_line_dist(&d, &zero, &p, &dist), {0, 3}));
            point_span_dist(&p, &zero, &d, &ez, &dist);
            // Four points make three segments, hence 0 to 2 below. The outer two points are fixed
            // and the inner two hostile.
            const vector3 poly[4] = {zero, p, d, ez};
            int seg = -1;
            point_polyline_nearest(&ez, poly, 4, 1, &seg, &t[0]);
            // seg starts at -1 and must be replaced even when distances are NaN. A search that
            // only accepts a smaller distance would never move, because every comparison with NaN
            // is false.
            EXPECT_TRUE(seg >= 0 && seg <= 2);
            int c = point_polyline_candidates(&ez, poly, 4, 1, &segs, &params);
            EXPECT_TRUE(c >= 0 && c <= 3);
            int par;
            segment_segment_closest_sq(&zero, &p, &d, &ez, &t[0], &t[1], &q, &q2, &par);
            // Two segments that are single points, with no result wanted: the shape where a
            // divisor built from the squared lengths becomes 0.
            segment_segment_closest_sq(&p, &p, &d, &d, nullptr, nullptr, nullptr, nullptr, nullptr);
            double ll = line_line_dist(&p, &d, &zero, &ez);
            EXPECT_TRUE(std::isnan(ll) || ll >= 0);
            const vector3* sa[2] = {&p, &d};
            // The same end points as sa in the opposite order, so a match, if found, is between
            // reversed segments.
            const vector3* sb[2] = {&d, &p};
            EXPECT_TRUE(is_sign(segment_match(sa, sb, a)));

            // Boxes.
            outline bx{{0, 0, 0}, {a, b, 1}}, bo;
            const double p3[3] = {a, b, 0.5};
            EXPECT_TRUE(one_of(segment2_box_intersect(pp, d2, &bx), {0, 1}));
            // A box compared with itself, yet 0 is allowed too, since NaN or inverted corners can
            // defeat the comparisons.
            EXPECT_TRUE(one_of(box2_overlap(&bx, &bx), {0, 1}));
            const vector3 pts[2] = {p, d};
            EXPECT_EQ(box2_of_points(2, pts, &bo), 1);
            // bo is both an operand and the result, so the intersection has to work in place.
            EXPECT_TRUE(one_of(box_intersect(&bx, &bo, &bo), {0, 1}));
            EXPECT_TRUE(one_of(point_in_box_tol(&p, &bx), {0, 1}));
            EXPECT_TRUE(one_of(point2_in_box_tol(pp, &bx), {0, 1}));
            EXPECT_TRUE(one_of(point_outside_box(p3, &bx), {0, 1}));
            EXPECT_TRUE(one_of(point_near_box(&bx, p3, a), {0, 1}));
            EXPECT_TRUE(one_of(point2_near_box(&bx, p3, b), {0, 1}));
            rect2 r{{0, 0}, {1, 1}};
            rect2_add_point(&r, pp, 0);
            EXPECT_TRUE(one_of(point2_near_rect2(&r, pp, a), {0, 1}));
            transform3 clip{{{1, 0, 0}, {0, a, 0}, {0, 0, b}}, {0.5, 0.5, a}};
            EXPECT_TRUE(one_of(box_clip_halfspace(&bx, &clip), {0, 1}));
            EXPECT_TRUE(one_of(segment_frame_plane_point(&clip, &p, &d, &q), {0, 1}));

            // Curvature.
            EXPECT_TRUE(one_of(curve_curvature_vector(&p, &d, &out), {0, 26}));
            // Two first derivatives and three second derivatives, three numbers each. The first
            // tangent is (a, 0, 0), so a = 0 leaves the surface without a normal at this point.
            const double first[6] = {a, 0, 0, 0, b, 1}, second[9] = {a, b, 1, 0, 0, a, 1, 1, b};
            double curv[2], pd[4], dirs[6];
            int distinct;
            EXPECT_TRUE(one_of(surface_principal_curvatures(first, second, &ez, 1e-9, 0, 0, curv,
                                                            &distinct, pd, dirs),
                               {0, 77, 99, 153}));
            EXPECT_TRUE(one_of(surface_second_deriv_along(first, second, &p, &out), {0, 1, 3}));
            EXPECT_TRUE(
                one_of(surface_derivs_along_param_dir(first, second, &p, &out, &q), {0, 1, 3}));
            EXPECT_TRUE(one_of(surface_map_tangent(first, second, &p, &out), {0, 1}));
        }
    }
    xar_free(&segs);
    xar_free(&params);
}

// ===========================================================================
// 4. Decompositions, least squares and the Newton solvers
// ===========================================================================

// A system whose Jacobian and residual carry the hostile value.
struct Hostile {
    double v;
    // Counts every call, including those that ask for no evaluation, so a callback can change its
    // answer after a set number.
    int calls;
};

// J is not the derivative of f: f[0] = x[0] - v has slopes 1 and 0, while J holds v in the second
// place. A solver can't be expected to converge on it, so the test asks only for a proper status.
int hostile_mn(double* x, void* user, int evaluate, int, double*, double* f, double* J, int) {
    Hostile& h = *static_cast<Hostile*>(user);
    ++h.calls;
    if (evaluate) {
        f[0] = x[0] - h.v, f[1] = x[1] * h.v, f[2] = h.v;
        J[0] = 1, J[1] = h.v, J[2] = h.v, J[3] = 1, J[4] = 0, J[5] = h.v;
    }
    // The first forty calls answer 0 and every later one 1, so a solver that honours the answer
    // can't go on for ever.
    return h.calls > 40 ? 1 : 0;
}

// The determinant of J is v * v - 1, so the values 1 and -1 make it exactly singular and 1e300
// makes the product overflow.
int hostile_square(double* x, double* f, double* J, int phase, void* user) {
    Hostile& h = *static_cast<Hostile*>(user);
    ++h.calls;
    if (phase == 0) {
        f[0] = x[0] * h.v, f[1] = h.v;
        J[0] = h.v, J[1] = 1, J[2] = 1, J[3] = h.v;
    }
    return h.calls > 40 ? 1 : 0;
}

// The first equation asks for x[0] * x[0] = v, which has no real solution for a negative v; there
// a failure status is the right ending. The others start from x[0] = v itself.
int hostile_quad(double* x, void* user, int, double* f, double* J, int* info, double* H,
                 int evaluate, double*, int) {
    Hostile& h = *static_cast<Hostile*>(user);
    ++h.calls;
    if (evaluate) {
        f[0] = x[0] * x[0] - h.v, f[1] = x[1];
        J[0] = 2 * x[0], J[1] = h.v, J[2] = 0, J[3] = 1;
        info[0] = 1, info[1] = 0;
        H[0] = -1, H[1] = 0, H[2] = 0, H[3] = h.v;
    }
    return h.calls > 40 ? 1 : 0;
}

TEST(BadInput, DecompositionLeastSquaresAndNewtonSolvers) {
    ReportCapture quiet(/*runMode=*/1, /*diagnostics=*/true);
    // Accepts success and the failures named here without saying which belongs to which value. A
    // status outside the list, such as the callback's own 1 passed through, is left to the
    // constants' values.
    auto failure_or_done = [](int s) {
        return s == MATH_OK || s == MATH_E_SINGULAR || s == MATH_E_UNSUPPORTED ||
               s == MATH_E_TOO_FEW_ROWS || s == MATH_E_BAD_INPUT || s == MATH_E_FAILED ||
               s == MATH_E_NO_CONVERGENCE;
    };
    for (double a : hostile_values()) {
        SCOPED_TRACE(a);
        double m[12] = {a, 1, 0, 2, a, 1, 0, 1, a, 1, 1, a}, w[3], v[9];
        int s = singular_value_decomposition(m, 4, 3, w, v);
        EXPECT_TRUE(s == MATH_OK || s == MATH_E_BAD_INPUT || s == MATH_E_NO_CONVERGENCE) << s;
        // Singular values are non-negative by definition. NaN fails x >= 0 as well, so a reported
        // success can't hide one.
        if (s == 0) {
            for (double x : w) {
                EXPECT_TRUE(x >= 0);
            }
        }
        double wide[6] = {a, a, a, a, a, a};
        // Two rows are too few for three columns, and that must be the answer even when the
        // entries are NaN, so the shape is judged before the numbers.
        EXPECT_EQ(singular_value_decomposition(wide, 2, 3, w, v), MATH_E_TOO_FEW_ROWS);

        // Made and destroyed within each round. The calls in between share its state: the rows are
        // orthogonalized first, and the solution, projection and candidate calls then work on what
        // that left behind.
        so_object* o = so_construct(3, 3, 1, 2, 1.0);
        ASSERT_NE(o, nullptr);
        const double rows[9] = {a, 1, 0, 1, a, 0, a, a, a}, vals[3] = {a, 1, a};
        int first = -1;
        int rank = so_orthogonalize_rows(3, 3, rows, vals, &first, o);
        // Three rows can't have a rank above 3, whatever the values do to the independence test.
        EXPECT_TRUE(rank >= 0 && rank <= 3);
        double x[3], out[3];
        so_min_norm_solution(o, x);
        so_project(o, vals, out);
        so_set_unit_candidate(o, 1, a);
        int drop;
        so_find_residual_drop(o, 1, a, &drop);
        so_set_candidate(o, rows, a);
        EXPECT_TRUE(so_incorporate_candidate_row(o, 1) >= -1);
        so_destroy(&o);

        const double x0[2] = {a, 0.5};
        double xs[2];
        int it;
        for (int kind = 0; kind < 3; ++kind) {
            // A new record for each solver run, because calls keeps counting: one left above forty
            // would make the callback answer 1 from its very first call.
            Hostile h{a, 0};
            s = newton_mn_solve(3, 2, x0, &h, hostile_mn, &it, xs, kind);
            EXPECT_TRUE(failure_or_done(s)) << s << " kind " << kind;
        }
        Hostile h{a, 0};
        // This solver takes its starting point in xs and writes the result there too, so the
        // values left by the runs above must be replaced first.
        xs[0] = a, xs[1] = 1;
        s = newton_solve_data(2, hostile_square, &h, 50, xs);
        EXPECT_TRUE(failure_or_done(s)) << s;
        Hostile q{a, 0};
        s = newton_quad_solve(2, x0, &q, hostile_quad, &it, xs, 1);
        EXPECT_TRUE(failure_or_done(s)) << s;
    }
}

// A callback whose answers are hostile values: the procedures answer their
// statuses within their iteration limits.
double gHostile = 0;

// Has no user pointer, so the value has to come from the global. With f and df equal, Newton's
// step f / df is 1 for any finite value other than 0, wherever x is, and 0 gives a zero slope.
int hostile_newton(double, int, int, double* f, double* df, double* tol) {
    *f = gHostile;
    *df = gHostile;
    *tol = gHostile;
    return 0;
}

int hostile_root(double, double* value, int evaluate, void*, double, int) {
    // With evaluate at 0 the caller wants to know whether it is done. Answering 1 each time leaves
    // the search to its own limits.
    if (evaluate == 0) {
        return 1;  // never satisfied
    }
    *value = gHostile;
    return 0;
}

// A straight line through 0, so the exact integral from 0 to b is a * b * b / 2 for finite values.
void hostile_integrand(double x, void*, double* out) { out[0] = gHostile * x; }

int hostile_sequence(int mode, double, void*, double* value, double*, int) {
    if (mode == 0) {
        value[0] = gHostile;
    }
    // Never reports the sequence as finished, in any mode, so an extrapolation over it can end
    // only by giving up.
    return EXTRAPOLATE_GO_ON;
}

// ===========================================================================
// 5. Polynomials, one-dimensional numerics, rotations and rounding dumps
// ===========================================================================

TEST(BadInput, PolynomialsAndOneDimensionalNumerics) {
    ReportCapture quiet(/*runMode=*/1, /*diagnostics=*/true);
    for (double a : hostile_values()) {
        for (double b : hostile_values()) {
            double c3[4] = {a, b, 1, a}, r[4];
            int k = solve_poly_3(c3, r);
            EXPECT_TRUE(k >= 0 && k <= 2);
            k = solve_poly_3_analytic(c3, r);
            EXPECT_TRUE(k >= 0 && k <= 2);
            double c4[5] = {a, 1, b, -1, a};
            k = solve_poly_4_analytic(c4, r);
            EXPECT_TRUE(k >= -1 && k <= 4);
            k = solve_poly_4_any(c4, r);
            EXPECT_TRUE(k >= -1 && k <= 4);
            // Five coefficients describe degree 4, and the six of c5 below describe degree 5 with
            // its five roots; work, re and im are sized for the larger one.
            double p[5] = {a, b, 1, 0, 1}, work[6], re[5], im[5];
            k = slove_n_test_poly_4_real(p, 1e-7, r);
            EXPECT_TRUE(k >= 0 && k <= 4);
            double c5[6] = {1, a, b, 2, a, 1};
            k = poly_root_cmplx(c5, work, 5, re, im);
            EXPECT_TRUE(k == 0 || k == POLY_E_NO_CONVERGENCE);
            double z[2] = {a, b}, w[2];
            EXPECT_EQ(complex_sqrt(z, w), 0);
            // Shifts c5 into itself, so a coefficient may not be overwritten while it is still
            // needed.
            poly_shift(c5, 5, a, c5);
            // Pins the answer to INT_MIN only for NaN and for magnitudes above 3e9. The two values
            // just outside the int range are below that and are simply run.
            EXPECT_EQ(nearest_int(a),
                      std::isnan(a) || std::fabs(a) > 3e9 ? INT_MIN : nearest_int(a));
            EXPECT_LE(is_integral(a), 1);
            // INT_MIN has no positive counterpart in int, so the exponent can't be made positive
            // by negating it. INT_MAX needs a method that doesn't multiply once per power.
            power_int(a, INT_MIN);
            power_int(a, INT_MAX);
            // The ends come in either order, so (1, -1) is a valid interval here. NaN ends fit
            // neither overlap nor gap cleanly but must still give one of the two statuses.
            double i1[2] = {a, b}, i2[2] = {b, 1}, out[2];
            k = interval_join_unordered(i1, i2, out, 1e-9);
            EXPECT_TRUE(k == MATH_OK || k == MATH_E_DISJOINT);

            // Has to come before the solver calls below, since their callbacks read the global. a
            // and b also serve as bracket ends, so the bracket may be reversed, empty or NaN.
            gHostile = a;
            double out1 = 0, lo = b, hi = a;
            k = newton_1d(hostile_newton, 0, b, &out1, NEWTON_1D_NO_STILL_STOP);
            EXPECT_TRUE(k == MATH_OK || k == MATH_E_SINGULAR || k == MATH_E_NO_CONVERGENCE);
            k = newton_1d_bracketed(hostile_newton, 0, b, &out1, 0, &lo, &hi);
            EXPECT_TRUE(k == MATH_OK || k == MATH_E_SINGULAR || k == MATH_E_NO_CONVERGENCE);
            double* roots = nullptr;
            // 0 and NaN are replaced by 0.25, while all other values go in as they are, including
            // negative ones and 4.9e-324. The array of roots starts null and is freed in every
            // round, whatever the status.
            k = root_scan(hostile_root, nullptr, 0, 1, std::isnan(b) || b == 0 ? 0.25 : b, &roots,
                          nullptr);
            EXPECT_TRUE(k == MATH_OK || k == MATH_E_FAILED || k == MATH_E_NO_CONVERGENCE);
            xar_free(&roots);
            double root;
            k = root_refine(hostile_root, &root, a, b, nullptr);
            EXPECT_TRUE(k == MATH_OK || k == MATH_E_FAILED || k == MATH_E_NO_CONVERGENCE);
            double tol = 1e-8, integral;
            // The upper limit is b only when it is finite and below 1e6 in size, otherwise 1; the
            // hostile part comes from the integrand.
            k = romberg_integrate(0, std::isfinite(b) && std::fabs(b) < 1e6 ? b : 1, 1, &tol,
                                  hostile_integrand, nullptr, &integral, 0);
            EXPECT_TRUE(k == MATH_OK || k == MATH_E_NO_CONVERGENCE);
            double limit;
            k = extrapolate_limit(1, hostile_sequence, nullptr, std::isfinite(b) ? b : 1, &limit);
            // The one status possible for every value, because the callback always asks to go on,
            // even when its sequence is constant.
            EXPECT_EQ(k, MATH_E_NO_CONVERGENCE);
        }
    }
    // Degrees and sizes outside the limits.
    std::vector<double> big(40, 1.0), work(40), re(40), im(40);
    EXPECT_EQ(poly_root_cmplx(big.data(), work.data(), 37, re.data(), im.data()),
              POLY_E_DEGREE_HIGH);
    EXPECT_EQ(poly_root_cmplx(big.data(), work.data(), -3, re.data(), im.data()),
              POLY_E_DEGREE_LOW);
    EXPECT_EQ(binomial_coeff(-1, -1), 0);
    for (int n : {INT_MIN, -1, 0, 1, 31, 100, INT_MAX}) {
        for (int k : {INT_MIN, -1, 0, 1, 2, 50, INT_MAX}) {
            double v = binomial_coeff(n, k);
            // Zero outside 0 <= k <= n and at least 1 inside it: 31 over 2 is 465, 1 over 2 is 0.
            // The result is a double because 100 over 50, about 1e29, fits no integer type in
            // common use.
            EXPECT_TRUE(v >= 0 && (n < 0 || k < 0 || k > n ? v == 0 : v >= 1)) << n << " " << k;
        }
    }
}

TEST(BadInput, RotationsFramesAndCylinders) {
    ReportCapture quiet(/*runMode=*/1, /*diagnostics=*/true);
    const vector3 zero{0, 0, 0}, x{1, 0, 0};
    for (double a : hostile_values()) {
        for (double b : hostile_values()) {
            vector3 u{a, b, 1}, v{b, 1, a}, out;
            matrix3 R;
            matrix4 m;
            transform3 t;
            // a and b go in as sine and cosine although their squares seldom add up to 1, so the
            // matrix may be no rotation at all, but the call still answers 0.
            EXPECT_EQ(rotation_axis_sincos(&u, a, b, &R), 0);
            vector3_rotate_about_axis(a, &u, &v, &out);
            EXPECT_EQ(point_rotate_about_line(&v, &zero, b, &u, &out), 0);
            EXPECT_EQ(matrix3_rotation_between(&u, &v, &zero, &R), 0);
            vector3 axis = zero;
            EXPECT_EQ(matrix4_rotation_between(&u, &v, &axis, &m), 0);
            EXPECT_EQ(matrix4_rotation_angle(a, &u, &m), 0);
            vector3 line[2] = {u, v};
            EXPECT_EQ(matrix4_rotation_about_line(line, a, &m), 0);
            EXPECT_EQ(transform3_rotation_about_line(line, b, &t), 0);
            vector3 shift;
            int s = matrix4_align_frames(&u, &v, &u, &v, &x, &x, &m, &shift);
            EXPECT_TRUE(s == MATH_OK || s == MATH_E_NOT_ALIGNED);
            s = transform3_align_frames(&u, &v, &u, &v, &x, &v, &R, &shift);
            EXPECT_TRUE(s == MATH_OK || s == MATH_E_NOT_ALIGNED);
            if (s == MATH_E_NOT_ALIGNED) {
                // R was last filled by matrix3_rotation_between, so a 1 is required here even when
                // that rotation had something else: the failing call has to write R.
                EXPECT_EQ(R.m[0][0], 1);
            }
            s = transform3_from_point_pairs(&zero, &u, &v, &u, &t);
            EXPECT_TRUE(s == 0 || s == 1);
            if (s == 0) {
                // A result presented as valid is a number.
                EXPECT_FALSE(std::isnan(t.r[0][0]) && !std::isnan(a) && !std::isnan(b) &&
                             std::isfinite(a) && std::isfinite(b));
            }
            s = transform3_from_point_pairs(&u, &v, &u, &v, &t);
            // The second pair repeats the first, which leaves no direction to build a transform
            // from, so 1 is expected whatever the values are.
            EXPECT_EQ(s, 1);
            // A rotation about z only when a * a + b * b is 1, as with 0 and 1. Two zeros make it
            // singular, and 1 with 1 turns and also stretches.
            matrix3 rr{{{a, b, 0}, {-b, a, 0}, {0, 0, 1}}};
            double angle;
            s = rotation_axis_angle(&rr, &axis, &angle);
            EXPECT_TRUE(s == MATH_OK || s == MATH_E_SINGULAR || s == MATH_E_REFLECTION);
            double r = angle_0_2pi(a);
            // NaN is excused only when the input was NaN or infinite. Every finite angle, DBL_MAX
            // included, must land in the half-open turn.
            EXPECT_TRUE(std::isnan(r) ? !std::isfinite(a) : (r >= 0 && r < 6.283185307179586));
            int n = round_to_int(a);
            if (std::isnan(a) || std::fabs(a) > 3e9) {
                EXPECT_EQ(n, INT_MIN);
            }
            vector2 p2{a, b};
            EXPECT_TRUE(vector2_angle(&p2, &angle) == 0 || vector2_angle(&p2, &angle) == 26);
            double tri;
            // Sides a, b and 1 form a triangle only if none is longer than the other two together,
            // so most rounds must be refused. In the second call a = 1 is equilateral and a up to
            // 2 still closes.
            s = triangle_angle_opposite(a, b, 1, &tri);
            EXPECT_TRUE(s == MATH_OK || s == MATH_E_BAD_INPUT);
            s = triangle_angle_opposite(1, 1, a, &tri);
            EXPECT_TRUE(s == MATH_OK || s == MATH_E_BAD_INPUT);
            double mm[9];
            vector3 ang{a, b, 0.5}, back;
            // Fills mm, which both conversions back to angles then read, so it must come first.
            // The middle angle is b, and the matrix is NaN when an angle is infinite.
            angles_xyz_to_rotation(&ang, mm);
            rotation_to_angles_xyz(mm, &back);
            EXPECT_EQ(transform_to_angles_zyx(mm, &back), 0);
            rotation_z_axes(a, &out, nullptr, nullptr);
            // The view calls take no object: rotation and mode are kept between calls, and
            // view_matrix reads them, so both setters run before it.
            view_set_rotation(a, &u, 1);
            // Converting NaN or a value too large for int is undefined, so b is used only between
            // 0 and 3. That gives mode 1 for b = 1, mode 0 for the tiny positive values and -1 for
            // the rest.
            view_set_mode(static_cast<int>(b > 0 && b < 3 ? b : -1));
            EXPECT_EQ(view_matrix(&m), 0);

            EXPECT_TRUE(vector3_normalize_derivative(&u, &v, &out) == 0 ||
                        vector3_normalize_derivative(&u, &v, &out) == 3);
            double k;
            s = vector3_curvature(&u, &v, nullptr, &k);
            EXPECT_TRUE(s == MATH_OK || s == MATH_E_FAILED);
            vector3 c{a, b, 1}, dc{b, a, 0}, ddc{1, a, b};
            EXPECT_EQ(cylindrical_to_cartesian(&c, &dc, &ddc), 0);
            double cyl[3] = {a, b, 1}, pt[3], back3[3];
            cyl_to_point(nullptr, cyl, cyl, pt, back3);
            point_to_cyl(nullptr, cyl, cyl, pt, back3);
            double C[3] = {1, a, 0}, C1[3], C2[3], C12[3];
            cart_to_cyl_derivs(cyl, cyl, cyl, cyl, 1, 1, C, 1, 0, C1, 0, 0, C2, 0, 0, C12, 0);
            // Diagonal entries a, 1 and b make it singular when either is 0. T also stands in for
            // its own derivatives, and the null pointer declines the last result.
            transform3 T{{{a, 0, 0}, {0, 1, 0}, {0, 0, b}}, {a, b, 0}}, inv, dinv;
            s = transform3_invert_derivs(&T, &T, &T, &inv, &dinv, nullptr);
            EXPECT_GE(s, 0);
        }
    }
    // Angles far beyond one period return at once.
    for (double big : {1e17, -1e17, 1e300, -DBL_MAX}) {
        // Taking off one turn at a time would need about 1.6e16 steps for 1e17 and would never end
        // for 1e300, where subtracting 6.28 leaves the double unchanged. The reduction has to be
        // done by division or remainder.
        double r = angle_0_2pi(big);
        EXPECT_TRUE(r >= 0 && r < 6.283185307179586) << big;
    }
}

TEST(BadInput, RoundingDumps) {
    ReportCapture quiet(/*runMode=*/1, /*diagnostics=*/true);
    for (double a : hostile_values()) {
        // A double has 53 mantissa bits and exponents up to about 1024, so 5000 asks for a power
        // of two that overflows, and INT_MIN can't be negated.
        for (int bits : {INT_MIN, -5000, -1, 0, 1, 30, 53, 5000, INT_MAX}) {
            double m = round_mantissa_bits(a, bits, 1);
            double f = round_fixed_bits(a, bits, 1);
            if (std::isnan(a)) {
                EXPECT_TRUE(std::isnan(m));
                EXPECT_TRUE(std::isnan(f));
            } else if (a == 0) {
                EXPECT_EQ(m, 0);
                EXPECT_EQ(f, 0);
            }
        }
    }
    // Out-of-range flag numbers are refused, never an index or an overrun.
    for (int n : {INT_MIN, -1, 10000, INT_MAX}) {
        EXPECT_EQ(get_debug_flag(n, "x"), 0);
        EXPECT_EQ(set_debug_flag(n, 1), 0);
    }
    free_debug_flags();
}

// The first user pointer must lead to an int, which is raised by one for each triangle; the caller
// can then tell whether any were handed over.
void countTriangle(tri_node* node, void* a, void*) {
    // Every node handed over sits in a loop of at least three.
    EXPECT_NE(node->prev, nullptr);
    EXPECT_NE(node->next, nullptr);
    ++*static_cast<int*>(a);
}

// One loop over the (u, v) pairs given; answers the status.
int triangulateLoops(const std::vector<std::vector<std::pair<double, double>>>& loops) {
    // Filled completely before any node is made, since the nodes keep pointers to these points and
    // a later push_back could move them.
    std::vector<std::array<double, 3>> points;
    for (const auto& l : loops) {
        for (auto [u, v] : l) {
            points.push_back({0, u, v});
        }
    }
    // Both vectors get their final size here. Nodes and heads link to each other by address, so
    // neither may grow afterwards, and both must outlive the call.
    std::vector<tri_node> nodes(points.size());
    std::vector<tri_loop> heads(loops.size());
    size_t at = 0;
    for (size_t k = 0; k < loops.size(); ++k) {
        size_t n = loops[k].size();
        for (size_t i = 0; i < n; ++i) {
            // The remainder closes the ring: among four nodes the last has node 0 as next, and
            // node 0 has (0 + 4 - 1) % 4 = 3 as previous. A single point links to itself, and an
            // empty loop never gets here.
            nodes[at + i] = {0, points[at + i].data(), &nodes[at + (i + 1) % n],
                             &nodes[at + (i + n - 1) % n], 0};
        }
        // An empty loop stays in the chain with a null node, and the last head ends the chain with
        // a null link.
        heads[k] = {n ? &nodes[at] : nullptr, k + 1 < loops.size() ? &heads[k + 1] : nullptr};
        at += n;
    }
    tri_loop* first = heads.empty() ? nullptr : &heads[0];
    int triangles = 0;
    // The start and end calls enclose the triangulation and have to stay paired, which is why
    // there is no early return between them.
    w_zone_thread_start();
    int status = tri_triangulate(&first, countTriangle, &triangles, nullptr);
    w_zone_thread_end();
    EXPECT_TRUE(status == MATH_OK || status == MATH_E_INCONSISTENT);
    return status;
}

// ===========================================================================
// 6. Polygons and the triangulation
// ===========================================================================

TEST(BadInput, PolygonsTriangulationAndTangents) {
    ReportCapture quiet(/*runMode=*/1, /*diagnostics=*/true);
    for (double a : hostile_values()) {
        for (double b : hostile_values()) {
            // The first point is repeated at the end. The containment calls count it and get 5,
            // while the orientation calls get 4 and leave it out.
            std::vector<vector3> poly = {{0, 0, 0}, {a, 1, 0}, {1, b, 0}, {b, a, 0}, {0, 0, 0}};
            const double p[2] = {a, b}, q[2] = {0.5, 0.5}, o[2] = {0, 0}, x[2] = {1, 0};
            EXPECT_TRUE(point_in_polygon2(p, 5, poly.data()) <= 1);
            EXPECT_TRUE(point_in_polygon2(q, 5, poly.data()) <= 1);
            int bound = point_in_polygon2_bound(q, 5, poly.data());
            EXPECT_TRUE(bound >= -1 && bound <= 1);
            bound = point_in_polygon2_bound_tol(p, 5, poly.data(), a);
            EXPECT_TRUE(bound >= -1 && bound <= 1);
            EXPECT_TRUE(is_sign(polygon2_orientation(4, poly.data())));
            EXPECT_TRUE(is_sign(polygon2_orientation_wrap(4, poly.data())));
            int in = point_in_triangle2(q, p, o, x);
            EXPECT_TRUE(in >= 0 && in <= 3);
            in = point_in_triangle2(p, o, x, q);
            EXPECT_TRUE(in >= 0 && in <= 3);

            auto* line = static_cast<vector3*>(xar_alloc(0, sizeof(vector3), 4));
            xar_append(&line, 4, poly.data());
            void** loops = nullptr;
            int count = extract_polyline_loops(&line, &loops);
            // At least one loop must come out even if the line crosses itself or holds NaN points.
            EXPECT_GE(count, 1);
            for (int i = 0; i < xar_count(loops); ++i) {
                // Each entry is an array of its own that the test has to free, and it must go
                // before loops, which holds the only pointers to them.
                xar_free(&loops[i]);
            }
            xar_free(&loops);
            xar_free(&line);

            triangulateLoops({{{0, 0}, {0, 1}, {a, b}, {1, 0}}});
            // Two corners of the outline and two of the second loop are hostile, so the second
            // loop may cross the first or lie wholly outside it.
            triangulateLoops({{{0, 0}, {a, 1}, {1, b}, {1, 0}}, {{0.2, 0.2}, {b, 0.4}, {0.4, a}}});

            vector3 u{a, b, 1}, v{1, a, b}, w{b, 1, a}, out[4], out2[4];
            const double uv[3] = {a, b, 1};
            int axis = vector3_dominant_axis(uv);
            EXPECT_TRUE(axis >= 0 && axis <= 2);
            EXPECT_TRUE(vector3_is_orthogonal(&u, &v) <= 1);
            EXPECT_TRUE(vector3_is_orthogonal_nonzero(&u, &v) <= 1);
            EXPECT_TRUE(vector3_is_parallel_tight(&u, &v) <= 1);
            EXPECT_TRUE(vector3_is_codirectional(&u, &v) <= 1);
            EXPECT_TRUE(lines_coincide(&u, &v, &w, &u) <= 1);
            EXPECT_TRUE(lines_coplanar(&u, &v, &w, &u, 1e-9) <= 1);
            // A fresh copy for each tangent routine, because both move the centre they are given
            // into the other plane and would otherwise pass the moved one on.
            vector3 ctr = w;
            // The radius is b, so negative, zero and NaN radii end at the first test in the
            // routine: 1e-9 < -1 is false and the count is 0.
            int n = point_circle_tangents(&u, &ctr, &v, b, 1e-9, out);
            EXPECT_TRUE(n >= 0 && n <= 2);
            ctr = w;
            const vector3 zAxis{0, 0, 1};
            // Both circles use the same axis, so the parallel check passes in every round and the
            // radii a and b are what decides. Four is the most that out and out2 can hold.
            n = circle_circle_tangents(&u, &zAxis, a, &ctr, &zAxis, b, out, out2);
            EXPECT_TRUE(n >= 0 && n <= 4);
            double m[9] = {a, 0, 0, 0, b, 0, 0, 0, 1}, eye[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, ang[3];
            const int order[3] = {2, 1, 0};
            frame_euler_angles(m, eye, order, ang);
        }
    }
}

TEST(BadInput, DegenerateTriangulationInputs) {
    ReportCapture quiet(/*runMode=*/1, /*diagnostics=*/true);
    using L = std::vector<std::pair<double, double>>;
    // Of the cases without a note, one has three separate triangles with the first repeated, one
    // has loops of one, no and two points, and the last mixes 1e-300 with 1e300 in a single
    // outline.
    const std::vector<std::vector<L>> cases = {
        {{{0, 0}, {0, 1}, {0, 1}, {1, 1}, {1, 0}, {1, 0}}},                // duplicate points
        {{{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 3}, {2, 3}, {2, 0}}},        // collinear runs
        {{{0, 0}, {1, 1}, {2, 2}, {1, 1}}},                                // zero area
        {{{0, 0}, {0, 0}, {0, 0}}},                                        // one point
        {{{0, 0}, {0, 2}, {2, 2}, {2, 0}}, {{0, 0.5}, {1, 1}, {0, 1.5}}},  // hole on the outline
        {{{0, 0}, {2, 2}, {2, 0}, {0, 2}}},                                // self-intersecting
        {{{0, 0}, {0, 4}, {4, 4}, {4, 0}}, {{1, 1}, {3, 1}, {3, 3}, {1, 3}}},  // hole clockwise
        {{{0, 0}, {0, 1}, {1, 0}}, {{5, 5}, {5, 6}, {6, 5}}, {{0, 0}, {0, 1}, {1, 0}}},
        {{{0, 0}}, {}, {{1, 1}, {2, 2}}},
        {{{0, 0}, {0, 1e-300}, {1e300, 1}, {1, -1e300}}},
    };
    for (const auto& loops : cases) {
        // The status can be ignored here because triangulateLoops has already checked that it is
        // one of the two permitted.
        triangulateLoops(loops);
    }
    // A loop whose links do not close is refused before any work.
    double pts[2][3] = {{0, 0, 0}, {0, 1, 1}};
    // a has no previous node and b no next one, so the two form an open chain. The link from a to
    // b is set on the next line, once b exists.
    tri_node a{0, pts[0], nullptr, nullptr, 0}, b{0, pts[1], nullptr, &a, 0};
    a.next = &b;
    tri_loop loop{&a, nullptr};
    tri_loop* first = &loop;
    int triangles = 0;
    w_zone_thread_start();
    EXPECT_EQ(tri_triangulate(&first, countTriangle, &triangles, nullptr), MATH_E_INCONSISTENT);
    w_zone_thread_end();
    // Still zero, which shows that the ring was rejected before a single triangle reached the
    // callback.
    EXPECT_EQ(triangles, 0);
    // Null in place of the list of loops. The counter is null too, so countTriangle would write
    // through a null pointer if it were called at all.
    EXPECT_EQ(tri_triangulate(nullptr, countTriangle, nullptr, nullptr), MATH_E_INCONSISTENT);
}

}  // namespace
