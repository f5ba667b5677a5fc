// matrix4: conversions with transform3, the affine fast path against the
// general product, the perspective divide on both sides of its clamp, the
// similarity inverse, the relative matrices; Eigen as a second opinion.

#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <cmath>
#include <cstring>
#include <random>

#include "coretools/math/matrix4.h"
#include "coretools/math/vector.h"

namespace {

using Mat4 = Eigen::Matrix<double, 4, 4, Eigen::RowMajor>;

// The map is row-major, so element (i, j) is m[i][j], and the return by value copies the numbers
// out.
Mat4 to_eigen(const matrix4& m) { return Eigen::Map<const Mat4>(&m.m[0][0]); }

matrix4 identity4() {
    // A null source stands for the identity, a convention that other matrix4 calls in these tests
    // share.
    matrix4 m;
    matrix4_copy(nullptr, &m);
    return m;
}

// A rotation (unit quaternion) times a uniform scale, plus a translation,
// as a transform3.
transform3 random_similarity(std::mt19937_64& rng, double scale) {
    std::normal_distribution<double> n(0, 1);
    Eigen::Quaterniond q(n(rng), n(rng), n(rng), n(rng));
    // Normalising four normal deviates gives a random unit quaternion, so r is a rotation times
    // the scale with no shear or reflection.
    q.normalize();
    Eigen::Matrix3d r = q.toRotationMatrix() * scale;
    transform3 t;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            t.r[i][j] = r(i, j);
        }
        t.t[i] = 10 * n(rng);
    }
    return t;
}

matrix4 random_matrix(std::mt19937_64& rng, bool perspective) {
    std::uniform_real_distribution<double> u(-2, 2);
    matrix4 m;
    for (auto& row : m.m) {
        for (double& e : row) {
            e = u(rng);
        }
    }
    if (!perspective) {
        // Column 3 holds the weights that make up the perspective divisor. Clearing its first
        // three entries and setting M33 to 1 makes the matrix affine.
        m.m[0][3] = m.m[1][3] = m.m[2][3] = 0;
        m.m[3][3] = 1;
    }
    return m;
}

TEST(Matrix4Convert, Transform3RoundTripIsExact) {
    std::mt19937_64 rng(11);
    for (int k = 0; k < 50; ++k) {
        transform3 t = random_similarity(rng, 0.5 + k), back;
        // The extra term shears the matrix, so the round trip does not depend on equal row lengths
        // or right angles.
        t.r[0][1] += 0.25;  // not only similarities
        matrix4 m;
        EXPECT_EQ(transform3_to_matrix4(&t, &m), 0);
        EXPECT_EQ(m.m[3][3], 1.0);
        EXPECT_EQ(matrix4_has_perspective(&m), 0);
        EXPECT_EQ(matrix4_to_transform3(&m, &back), 0);
        // The conversions only move numbers between layouts, so the bytes must match, not just the
        // values to a tolerance.
        EXPECT_EQ(std::memcmp(&t, &back, sizeof t), 0);
        // Both map points alike.
        vector3 p{1.5, -2, 0.25}, a, b;
        transform3_apply(&t, &p, &a);
        matrix4_apply_point(&m, &p, &b);
        // The rounding error grows with the scale 0.5 + k, and so does the tolerance.
        EXPECT_NEAR(a.x, b.x, 1e-12 * (1 + k));
        EXPECT_NEAR(a.z, b.z, 1e-12 * (1 + k));
    }
    // A quarter turn about z: the x axis maps to the y axis in both forms.
    transform3 rz{{{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}, {0, 0, 0}};
    matrix4 m;
    transform3_to_matrix4(&rz, &m);
    EXPECT_EQ(m.m[0][0], 0);
    // matrix4 keeps the image of the x axis in row 0, where transform3 keeps it in column 0; the 1
    // at r[1][0] therefore lands at m[0][1].
    EXPECT_EQ(m.m[0][1], 1);
    EXPECT_EQ(m.m[0][2], 0);
    EXPECT_EQ(m.m[0][3], 0);
    matrix4_from_transform3(&rz, nullptr);  // nothing happens
    matrix4 id;
    matrix4_from_transform3(nullptr, &id);
    // A tolerance of 0 asks for the exact identity.
    EXPECT_TRUE(to_eigen(id).isIdentity(0));
}

TEST(Matrix4Multiply, AgreesWithEigenAndAffinePathMatchesGeneral) {
    std::mt19937_64 rng(3);
    for (int k = 0; k < 200; ++k) {
        bool persp = k % 2;
        // Parity decides whether a has perspective and divisibility by 3 decides it for b, so k =
        // 0 to 3 already covers all four pairings: only b, only a, neither, both.
        matrix4 a = random_matrix(rng, persp), b = random_matrix(rng, k % 3 == 0), out;
        matrix4_multiply(&a, &b, &out);
        Mat4 want = to_eigen(a) * to_eigen(b);
        EXPECT_TRUE(to_eigen(out).isApprox(want, 1e-13)) << k;
        // Out equal to each operand gives the same.
        matrix4 a2 = a, b2 = b;
        // Writing over an operand must not spoil elements still to be read, so the result is
        // compared byte for byte with the one written elsewhere.
        matrix4_multiply(&a2, &b, &a2);
        matrix4_multiply(&a, &b2, &b2);
        EXPECT_EQ(std::memcmp(&a2, &out, sizeof out), 0);
        EXPECT_EQ(std::memcmp(&b2, &out, sizeof out), 0);
    }
    // Only M33 off 1: affine, and the product resets it to 1.
    matrix4 s = identity4(), out;
    // A full product would give 2 * 2 = 4 in the corner. The perspective test looks only at the
    // first three entries of column 3, so the affine path runs and stores 1.
    s.m[3][3] = 2;
    EXPECT_EQ(matrix4_has_perspective(&s), 0);
    matrix4_multiply(&s, &s, &out);
    EXPECT_EQ(out.m[3][3], 1);
    vector3 p{1, 2, 3}, q;
    matrix4_apply_point(&s, &p, &q);
    EXPECT_EQ(q.x, 1);  // not divided

    matrix4 a = random_matrix(rng, true);
    // A null operand counts as the identity: the other operand comes back unchanged, and two nulls
    // give the identity.
    matrix4_multiply(&a, nullptr, &out);
    EXPECT_EQ(std::memcmp(&a, &out, sizeof a), 0);
    matrix4_multiply(nullptr, nullptr, &out);
    EXPECT_TRUE(to_eigen(out).isIdentity(0));
}

TEST(Matrix4Apply, PerspectiveDivideAroundTheClamp) {
    matrix4 m = identity4();
    m.m[0][3] = 1;  // w = x + M33
    m.m[3][3] = 0;
    struct Case {
        double x;
        double w;  // the weight used
    } cases[] = {{0, -1e-9}, {1e-10, 1e-9}, {-1e-10, -1e-9}, {2e-9, 2e-9}, {-3, -3}};
    // The weight equals x here. A magnitude under 1e-9 is raised to 1e-9 with its sign kept, and
    // exactly 0 takes the negative side: x = 1e-10 gives y = 5 / 1e-9, while x = 0 gives 5 /
    // -1e-9.
    for (const Case& c : cases) {
        vector3 p{c.x, 5, 7}, out;
        matrix4_apply_point(&m, &p, &out);
        EXPECT_EQ(out.x, c.x / c.w) << c.x;
        EXPECT_EQ(out.y, 5 / c.w) << c.x;
        EXPECT_EQ(out.z, 7);  // never divided
    }
    // The tangent at the zero-weight point has no image.
    vector3 d{0, 1, 0}, origin{0, 0, 0}, t{9, 9, 9};
    // The output starts at 9 in each component, so the zeros show that a failed call still writes
    // the tangent.
    EXPECT_EQ(matrix4_apply_tangent(&d, &origin, &m, &t), MATH_E_BAD_INPUT);
    EXPECT_EQ(t.x, 0);
    EXPECT_EQ(t.y, 0);
    EXPECT_EQ(t.z, 0);
    // Elsewhere it is the unit derivative of the divided image.
    vector3 p{2, 1, 0};
    // The weight at p is 2 and does not change along y, so the image moves as y / 2 and the unit
    // tangent is (0,1,0).
    EXPECT_EQ(matrix4_apply_tangent(&d, &p, &m, &t), 0);
    double h = 1e-6;
    // A central difference of two divided images checks the analytic tangent without using its
    // formula; normalising removes the factor 2h.
    vector3 p1{2, 1 + h, 0}, p0{2, 1 - h, 0}, i1, i0;
    matrix4_apply_point(&m, &p1, &i1);
    matrix4_apply_point(&m, &p0, &i0);
    vector3 diff{i1.x - i0.x, i1.y - i0.y, i1.z - i0.z}, unit;
    vector3_normalize(&diff, &unit);
    EXPECT_NEAR(t.x, unit.x, 1e-8);
    EXPECT_NEAR(t.y, unit.y, 1e-8);
    // Affine: the normalised image of the direction.
    matrix4 sc = identity4();
    sc.m[1][1] = 3;
    // The direction maps to (0,3,0), and its length of 3 is normalised away.
    EXPECT_EQ(matrix4_apply_tangent(&d, &p, &sc, &t), 0);
    EXPECT_EQ(t.y, 1);
    vector3 zero{0, 0, 0};
    // A zero direction is no error: the status is 0 and the tangent is zero.
    EXPECT_EQ(matrix4_apply_tangent(&zero, &p, &sc, &t), 0);
    EXPECT_EQ(t.y, 0);

    matrix4 diag = identity4();
    diag.m[0][0] = 2;
    diag.m[3][2] = 5;
    vector3 out;
    // Only the diagonal and the translation in row 3 matter here: x = 2 * 2 = 4 and z = 0 + 5 = 5.
    matrix4_apply_point_diagonal(&diag, &p, &out);
    EXPECT_EQ(out.x, 4);
    EXPECT_EQ(out.z, 5);
    vector3 pts[2] = {{1, 0, 0}, {0, 1, 0}};
    // The points are transformed in place, and the translation applies to each, so the second one
    // gets z = 5.
    matrix4_apply_points_b(&diag, pts, 2);
    EXPECT_EQ(pts[0].x, 2);
    EXPECT_EQ(pts[1].z, 5);
}

TEST(Matrix4Invert, SimilarityAgainstEigen) {
    std::mt19937_64 rng(5);
    for (int k = 0; k < 100; ++k) {
        // Scales run from 0.01 to 49.51, so the inverse must undo the squared scale as well as
        // transpose the rotation.
        transform3 t = random_similarity(rng, 0.01 + 0.5 * k);
        matrix4 m, inv, prod;
        transform3_to_matrix4(&t, &m);
        EXPECT_EQ(matrix4_invert_similarity(&m, &inv), 0);
        EXPECT_TRUE(to_eigen(inv).isApprox(to_eigen(m).inverse(), 1e-12)) << k;
        matrix4_multiply(&m, &inv, &prod);
        EXPECT_TRUE(to_eigen(prod).isIdentity(1e-12));
        // In place, and the float form.
        matrix4 same = m;
        matrix4_invert_similarity(&same, &same);
        EXPECT_EQ(std::memcmp(&same, &inv, sizeof inv), 0);
        matrix4f f;
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) {
                // Rounding to float disturbs the equal row lengths and right angles slightly,
                // hence the looser 1e-5 below.
                f.m[i][j] = static_cast<float>(m.m[i][j]);
            }
        }
        matrix4 finv;
        EXPECT_EQ(matrix4f_invert_similarity(&f, &finv), 0);
        EXPECT_TRUE(to_eigen(finv).isApprox(to_eigen(inv), 1e-5));
    }
    matrix4 flat = identity4(), out = identity4();
    // A first row of length 1e-10 is too short to invert. The 7 placed in out shows that the
    // failing call leaves it alone.
    flat.m[0][0] = 1e-10;
    out.m[2][2] = 7;
    EXPECT_EQ(matrix4_invert_similarity(&flat, &out), MATH_E_TOO_SHORT);
    EXPECT_EQ(out.m[2][2], 7);  // not written
    EXPECT_EQ(matrix4_invert_similarity(nullptr, &out), 0);
    EXPECT_TRUE(to_eigen(out).isIdentity(0));
}

TEST(Matrix4Relative, UniformScaleGeneralAndPerspective) {
    std::mt19937_64 rng(9);
    transform3 t = random_similarity(rng, 1.5);
    matrix4 a, out;
    transform3_to_matrix4(&t, &a);
    // An answer of 1 says the two matrices differ by a uniform scale and a shift at most; a matrix
    // against itself must give the exact identity.
    EXPECT_EQ(matrix4_relative(&a, &a, &out), 1);
    EXPECT_TRUE(to_eigen(out).isIdentity(0));

    // a = b followed by a uniform scale 2 and a shift.
    matrix4 b = a, s = identity4();
    s.m[0][0] = s.m[1][1] = s.m[2][2] = 2;
    s.m[3][0] = 1;
    s.m[3][1] = -3;
    s.m[3][2] = 0.5;
    // Points are row vectors, so the right-hand factor acts second: a is b followed by s, and the
    // relative matrix should give s back.
    matrix4_multiply(&b, &s, &a);
    EXPECT_EQ(matrix4_relative(&a, &b, &out), 1);
    EXPECT_TRUE(to_eigen(out).isApprox(to_eigen(s), 1e-12));

    // A rotation between them: the general relative matrix, b out = a.
    transform3 rot = random_similarity(rng, 1.0);
    rot.t[0] = rot.t[1] = rot.t[2] = 0;
    matrix4 r;
    transform3_to_matrix4(&rot, &r);
    matrix4_multiply(&b, &r, &a);
    // The 0 says only that the relation is not a plain scale and shift; out is still filled and
    // must satisfy b out = a.
    EXPECT_EQ(matrix4_relative(&a, &b, &out), 0);
    EXPECT_TRUE((to_eigen(b) * to_eigen(out)).isApprox(to_eigen(a), 1e-12));

    // Perspective: b with perspective, a = b D for a scale-and-shift D.
    matrix4 pb = random_matrix(rng, true), d = identity4(), pa;
    d.m[0][0] = d.m[1][1] = d.m[2][2] = 0.75;
    d.m[3][0] = 2;
    d.m[3][1] = 1;
    d.m[3][2] = -1;
    // Built from a known D, so the perspective case has an exact answer to recover even though pb
    // is not a similarity.
    matrix4_multiply(&pb, &d, &pa);
    EXPECT_EQ(matrix4_relative(&pa, &pb, &out), 1);
    EXPECT_TRUE(to_eigen(out).isApprox(to_eigen(d), 1e-9));
    // A negative scale does not fit: 0 and out untouched.
    d.m[0][0] = d.m[1][1] = d.m[2][2] = -0.75;
    matrix4_multiply(&pb, &d, &pa);
    // The 4 is a marker: the direct perspective call must leave its output untouched when it
    // answers 0.
    matrix4 keep = identity4();
    keep.m[1][2] = 4;
    EXPECT_EQ(matrix4_relative_persp(&pa, &pb, &keep), 0);
    EXPECT_EQ(keep.m[1][2], 4);
}

TEST(Matrix4Compare, DifferAndUniformRatio) {
    matrix4 a = identity4(), b = identity4();
    b.m[3][0] = 2e-6;  // row 3 has length 0 in a: any difference counts
    EXPECT_EQ(matrix4_differ(&a, &b, 1e-6), 1);
    b = a;
    // Row 0 has length 1, so the relative limit is 1e-6 itself: 0.9e-6 passes and 1.1e-6 counts as
    // a difference.
    b.m[0][1] = 0.9e-6;
    EXPECT_EQ(matrix4_differ(&a, &b, 1e-6), 0);
    b.m[0][1] = 1.1e-6;
    EXPECT_EQ(matrix4_differ(&a, &b, 1e-6), 1);
    EXPECT_EQ(matrix4_differ(nullptr, nullptr, 0), 0);
    // A matrix does not differ from itself, even under a negative tolerance.
    EXPECT_EQ(matrix4_differ(&a, &a, -1), 0);
    EXPECT_EQ(matrix4_differ(nullptr, &a, 0), 0);

    double ratio = 0;
    b = identity4();
    b.m[0][0] = b.m[1][1] = b.m[2][2] = 0.5;
    // The ratio is a's scale over b's, 1 / 0.5 = 2.
    EXPECT_EQ(matrix4_uniform_ratio(&a, &b, &ratio), 1);
    EXPECT_EQ(ratio, 2);
    b.m[1][1] = 0.5 + 0.6e-6;  // 2 * 0.6e-6 > 1e-6
    EXPECT_EQ(matrix4_uniform_ratio(&a, &b, &ratio), 0);
    b.m[0][0] = 1e-7;
    EXPECT_EQ(matrix4_uniform_ratio(&a, &b, &ratio), 0);
    // A failed comparison leaves the ratio at 1, not at the 2 found earlier.
    EXPECT_EQ(ratio, 1);
    EXPECT_EQ(matrix4_uniform_ratio(nullptr, nullptr, &ratio), 1);
}

TEST(Matrix4Build, RowsColumnsScalingAndViewPlace) {
    vector3 x{1, 2, 3}, o{4, 5, 6}, c0, c1, r3;
    matrix4 m = identity4();
    matrix4_set_rows(&m, &x, nullptr, nullptr, &o);
    matrix4_get_columns(&m, &c0, &c1, nullptr);
    EXPECT_EQ(c0.x, 1);
    // Column 1 starts with the second element of row 0, so c1.x is 2, the y of the x vector.
    EXPECT_EQ(c1.x, 2);
    matrix4_get_rows(nullptr, nullptr, nullptr, nullptr, &r3);
    EXPECT_EQ(r3.x, 0);
    // Row 0 now has length sqrt(14), so an answer of 1 shows that the scale factor is not measured
    // on that row.
    EXPECT_DOUBLE_EQ(matrix4_scale_factor(&m), std::sqrt(1.0));
    EXPECT_EQ(matrix4_scale_factor(nullptr), 1);
    matrix4f f{};
    f.m[0][0] = 0.1f;
    f.m[1][0] = 0.2f;
    double sf = matrix4f_scale_factor(&f);
    // The float form's result survives a trip through float unchanged, so it carries float
    // precision although it is returned as double.
    EXPECT_EQ(sf, static_cast<double>(static_cast<float>(sf)));

    matrix4 sc;
    matrix4_scale(&m, 2, &m);
    // Scaling covers the translation too: 6 becomes 12, just as 3 becomes 6 in row 0.
    EXPECT_EQ(m.m[3][2], 12);
    EXPECT_EQ(m.m[0][2], 6);
    matrix4_scaling(nullptr, 3, &sc);
    EXPECT_EQ(sc.m[1][1], 3);
    EXPECT_EQ(sc.m[3][3], 1);
    matrix4_clear_translation(&m);
    EXPECT_EQ(m.m[3][0], 0);
    matrix4 zeroRow = identity4();
    zeroRow.m[2][0] = zeroRow.m[2][1] = zeroRow.m[2][2] = 0;
    matrix4 before = zeroRow;
    // Row 0 could be normalised, but row 2 has no length. Keeping the 5 shows that nothing is
    // written unless all rows can be normalised.
    zeroRow.m[0][0] = 5;
    before.m[0][0] = 5;
    EXPECT_EQ(matrix4_normalize_rows(&zeroRow), MATH_E_TOO_SHORT);
    EXPECT_EQ(std::memcmp(&zeroRow, &before, sizeof before), 0);

    std::mt19937_64 rng(1);
    transform3 t = random_similarity(rng, 1.0);
    matrix4 view, placed;
    transform3_to_matrix4(&t, &view);
    vector3 p{3, -1, 2}, image;
    const double screen[2] = {100, 50};
    // The placed view keeps the rotation's directions, scales by 0.5 and shifts so that p lands on
    // the screen point at depth 0.
    matrix4_view_place(&view, &p, screen, 0.5, &placed);
    matrix4_apply_point(&placed, &p, &image);
    EXPECT_NEAR(image.x, 100, 1e-12);
    EXPECT_NEAR(image.y, 50, 1e-12);
    EXPECT_NEAR(image.z, 0, 1e-12);
    EXPECT_NEAR(matrix4_scale_factor(&placed), 0.5, 1e-15);

    // transform3 times matrix4: the mapping a first, then b.
    matrix4 b = random_matrix(rng, true), prod, want, am;
    transform3_x_matrix4(&t, &b, &prod);
    transform3_to_matrix4(&t, &am);
    matrix4_multiply(&am, &b, &want);
    EXPECT_TRUE(to_eigen(prod).isApprox(to_eigen(want), 1e-13));
    matrix4 bb = b;
    // The output may be the matrix operand itself; the bytes must match the separate result.
    transform3_x_matrix4(&t, &bb, &bb);
    EXPECT_EQ(std::memcmp(&bb, &prod, sizeof prod), 0);
    transform3_x_matrix4(nullptr, &b, &prod);
    EXPECT_EQ(std::memcmp(&b, &prod, sizeof b), 0);
    transform3 tt;
    // With a null matrix the product is t itself, bit for bit, and the status is 0.
    EXPECT_EQ(transform3_x_matrix4_t(&t, nullptr, &tt), 0);
    EXPECT_EQ(std::memcmp(&tt, &t, sizeof t), 0);
}

}  // namespace
