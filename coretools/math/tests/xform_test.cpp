// transform3 algebra: inverses on random affine maps and on a shear, the
// relative transform, conjugates and mirrors, frame tests, the mixed
// difference; plane transforms.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "coretools/math/vector.h"
#include "coretools/math/xform.h"

namespace {

// Checks the algebra of affine maps by composing results back to a known map or by applying them
// to points. random_affine draws entries from -2 to 2 and adds 3 on the diagonal, which favours
// maps that can be inverted; the engine is passed in so that successive calls give different maps.
// expect_identity then judges a product, with tolerance 0 where an exact identity is due. Limits
// are tested with one accepted and one refused value, and several tests change one transform step
// by step, so the order of their statements matters.
transform3 random_affine(std::mt19937_64& rng) {
    std::uniform_real_distribution<double> u(-2, 2);
    transform3 t;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            t.r[i][j] = u(rng) + (i == j ? 3 : 0);
        }
        t.t[i] = u(rng);
    }
    return t;
}

void expect_identity(const transform3& t, double tol) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            EXPECT_NEAR(t.r[i][j], i == j ? 1 : 0, tol);
        }
        EXPECT_NEAR(t.t[i], 0, tol);
    }
}

TEST(Transform3Invert, GeneralInverseComposesToIdentity) {
    std::mt19937_64 rng(101);
    for (int k = 0; k < 100; ++k) {
        transform3 a = random_affine(rng), inv, prod;
        ASSERT_EQ(transform3_invert(&a, &inv), 0);
        // Both orders are composed, since a map and its inverse must cancel from either side.
        transform3_compose(&a, &inv, &prod);
        expect_identity(prod, 1e-12);
        transform3_compose(&inv, &a, &prod);
        expect_identity(prod, 1e-12);
        transform3 rel;
        // A map relative to itself is the identity, whichever way round the relation is defined.
        ASSERT_EQ(transform3_relative(&a, &a, &rel), 0);
        expect_identity(rel, 1e-12);
    }
    transform3 id;
    EXPECT_EQ(transform3_invert(nullptr, &id), 0);
    expect_identity(id, 0);
    // The z axis is only 1e-5 long, so the determinant is 1e-5, and the general inverse answers 1
    // instead of dividing by it.
    transform3 flat{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1e-5}}, {0, 0, 0}}, out;
    EXPECT_EQ(transform3_invert(&flat, &out), 1);
}

TEST(Transform3Invert, ShearGeneralAgainstSimilarity) {
    transform3 shear{{{1, 1, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}}, inv, sim;
    ASSERT_EQ(transform3_invert(&shear, &inv), 0);
    const double want[3][3] = {{1, -1, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            EXPECT_EQ(inv.r[i][j], want[i][j]);
        }
    }
    // The fast inverse assumes a similarity: the transpose over |row 0|^2.
    ASSERT_EQ(transform3_invert_similarity(&shear, &sim), 0);
    // Row 0 is (1, 1, 0) with squared length 2, so each transposed entry is halved: the 1 at row
    // 0, column 1 becomes 0.5 at row 1, column 0. The status is 0 although this is not the inverse
    // of a shear, so the caller must know that the input is a similarity.
    EXPECT_EQ(sim.r[0][0], 0.5);
    EXPECT_EQ(sim.r[1][0], 0.5);
    EXPECT_EQ(sim.r[0][1], 0);
    EXPECT_EQ(sim.r[1][1], 0.5);
}

TEST(Transform3Invert, SimilarityCases) {
    // Scaling by 2 inverts to 0.5, and the new translation is the old one times -0.5: (2, 4, 6)
    // becomes (-1, -2, -3).
    transform3 s{{{2, 0, 0}, {0, 2, 0}, {0, 0, 2}}, {2, 4, 6}}, out;
    EXPECT_EQ(transform3_invert_similarity(&s, &out), 0);
    EXPECT_EQ(out.r[0][0], 0.5);
    EXPECT_EQ(out.t[0], -1);
    EXPECT_EQ(out.t[1], -2);
    EXPECT_EQ(out.t[2], -3);
    transform3_invert_similarity(&s, &s);  // in place
    EXPECT_EQ(std::memcmp(&s, &out, sizeof s), 0);
    // Only row 0 is zero, but its squared length is the divisor, so the call fails. keep holds the
    // earlier result to show that a failure leaves the output untouched.
    transform3 zero{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 0, 0}}, keep = out;
    EXPECT_EQ(transform3_invert_similarity(&zero, &out), MATH_E_TOO_SHORT);
    EXPECT_EQ(std::memcmp(&keep, &out, sizeof out), 0);
}

TEST(Transform3Frames, MirrorConjugateBetween) {
    transform3 out;
    // Without a frame the mirror plane is z = 0, so just the z direction changes sign.
    transform3_mirror_in_frame(nullptr, &out);
    EXPECT_EQ(out.r[2][2], -1);
    EXPECT_EQ(out.r[0][0], 1);
    // The frame lies at height 5, and the origin mirrored in the plane z = 5 lands at 2 * 5 - 0 =
    // 10.
    transform3 up{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 5}};
    transform3_mirror_in_frame(&up, &out);
    vector3 o{0, 0, 0}, img;
    transform3_apply(&out, &o, &img);
    EXPECT_EQ(img.z, 10);

    // Conjugation: t expressed in the frame s maps s(p) to s(t(p)).
    std::mt19937_64 rng(103);
    transform3 t = random_affine(rng);
    // A quarter turn about z, scaled by 2 and shifted, so the conjugate differs from t in both its
    // linear part and its translation.
    transform3 s{{{0, -2, 0}, {2, 0, 0}, {0, 0, 2}}, {1, 2, 3}};
    transform3_conjugate(&t, &s, &out);
    vector3 p{0.3, -0.2, 0.9}, sp, tp, stp, viaConj;
    transform3_apply(&s, &p, &sp);
    transform3_apply(&t, &p, &tp);
    transform3_apply(&s, &tp, &stp);
    transform3_apply(&out, &sp, &viaConj);
    EXPECT_NEAR(viaConj.x, stp.x, 1e-13);
    EXPECT_NEAR(viaConj.z, stp.z, 1e-13);

    // The axes of frame b are those of frame a after a quarter turn about z, so the map must carry
    // origin oa = (1, 0, 0) to ob = (0, 1, 0).
    vector3 oa{1, 0, 0}, ob{0, 1, 0}, x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1}, xb{0, 1, 0}, yb{-1, 0, 0};
    EXPECT_EQ(transform3_between_frames(&oa, &ob, &x, &xb, &y, &yb, &z, &z, &out), 0);
    vector3 img2;
    transform3_apply(&out, &oa, &img2);
    EXPECT_NEAR(img2.x, ob.x, 1e-15);
    EXPECT_NEAR(img2.y, ob.y, 1e-15);
}

TEST(Transform3Frames, TestsOnBothSides) {
    transform3 t;
    transform3_copy(nullptr, &t);
    EXPECT_EQ(transform3_is_identity(&t), 1);
    t.r[0][1] = 1e-9;
    EXPECT_EQ(transform3_is_identity(&t), 1);  // 1e-18 + 1 == 1
    // 1e-7 squares to 1e-14, which still changes a 1 at the double spacing of about 2.2e-16, so
    // this entry is noticed.
    t.r[0][1] = 1e-7;
    EXPECT_EQ(transform3_is_identity(&t), 0);
    t.r[0][1] = 0;
    t.r[1][1] = 1 + 1e-9;
    EXPECT_EQ(transform3_is_identity(&t), 1);
    // The translation takes part in the test as well: 1e-7 there is enough to refuse.
    t.t[2] = 1e-7;
    EXPECT_EQ(transform3_is_identity(&t), 0);

    transform3 o;
    transform3_copy(nullptr, &o);
    // The limit on the length of an axis lies between 1.0013 and 1.0015.
    o.r[0][0] = 1.0013;
    EXPECT_EQ(transform3_is_orthonormal(&o), 1);
    o.r[0][0] = 1.0015;
    EXPECT_EQ(transform3_is_orthonormal(&o), 0);
    o.r[0][0] = 1;
    o.r[1][0] = 0.001;  // x axis (1, 0.001, 0) against y (0, 1, 0)
    EXPECT_EQ(transform3_is_orthonormal(&o), 1);
    o.r[1][0] = 0.002;
    EXPECT_EQ(transform3_is_orthonormal(&o), 0);
    // The determinant is positive here, but the axes are not orthonormal, and the handedness test
    // then answers 0.
    EXPECT_EQ(transform3_is_right_handed(&o), 0);
    o.r[1][0] = 0;
    EXPECT_EQ(transform3_is_right_handed(&o), 1);
    EXPECT_EQ(transform3_is_left_handed(&o), 0);
    o.r[2][2] = -1;
    EXPECT_EQ(transform3_is_right_handed(&o), 0);
    EXPECT_EQ(transform3_is_left_handed(&o), 1);

    transform3 a, b;
    transform3_copy(nullptr, &a);
    transform3_copy(nullptr, &b);
    EXPECT_EQ(transform3_differ_tol(&a, &b, 0.1), 0);
    // Null counts as the identity, and equal transforms pass even with tolerance 0.
    EXPECT_EQ(transform3_differ_tol(nullptr, &b, 0), 0);
    b.r[0][0] = 1.5;
    EXPECT_EQ(transform3_differ_tol(&a, &b, 0.1), 1);
    // Each change is undone or brought under the limit before the next one, so a single quantity
    // decides each answer.
    b.r[0][0] = 1;
    b.t[0] = 0.11;
    EXPECT_EQ(transform3_differ_tol(&a, &b, 0.1), 1);
    b.t[0] = 0.09;
    EXPECT_EQ(transform3_differ_tol(&a, &b, 0.1), 0);
    b.r[2][1] = 0.11;  // the y axis moves by 0.11 > 1 * 0.1
    EXPECT_EQ(transform3_differ_tol(&a, &b, 0.1), 1);
}

TEST(Transform3Frames, PointsMatchAndBuilders) {
    vector3 pts[2] = {{1, 0, 0}, {0, 1, 0}};
    // The points shifted by (0, 1, 0). Unshifted, they are exactly 1 away from these references,
    // so a tolerance of 1.0 accepts them: the limit is inclusive.
    const double ref[6] = {1, 1, 0, 0, 2, 0};
    transform3 shift;
    vector3 v{0, 1, 0};
    transform3_translation(&v, &shift);
    EXPECT_EQ(points_match_transformed(pts, ref, 2, &shift, 1e-12), 1);
    EXPECT_EQ(points_match(pts, ref, 2, 1e-12), 0);
    EXPECT_EQ(points_match(pts, ref, 2, 1.0), 1);
    transform3 id;
    transform3_copy(nullptr, &id);
    const double same[6] = {1, 0, 0, 0, 1, 0};
    EXPECT_EQ(points_match_transformed(pts, same, 2, &id, 0), 1);

    transform3 s;
    transform3_scale(nullptr, 3, &s);
    EXPECT_EQ(s.r[1][1], 3);
    EXPECT_EQ(s.t[0], 0);
    // The translation is scaled together with the axes, so the shift of 1 becomes 2.
    transform3_scale(&shift, 2, &s);
    EXPECT_EQ(s.t[1], 2);
    transform3_clear_translation(&s);
    EXPECT_EQ(s.t[1], 0);
    vector3 x, y, z, o;
    transform3_split(&shift, &x, &y, &z, &o);
    EXPECT_EQ(o.y, 1);
    EXPECT_EQ(y.y, 1);
    // Works in place and changes pts, so it comes after the comparisons that use the original
    // points.
    transform3_apply_points(&shift, pts, 2);
    EXPECT_EQ(pts[1].y, 2);
}

TEST(Transform3Frames, MixedDifference) {
    std::mt19937_64 rng(107);
    transform3 F[4];
    for (transform3& f : F) {
        f = random_affine(rng);
    }
    vector3 o[4], x[4], y[4], z[4];
    for (int i = 0; i < 4; ++i) {
        transform3_get_axes(&F[i], &x[i], &y[i], &z[i], &o[i]);
    }
    transform3 out;
    double values[12];
    ASSERT_EQ(
        transform3_mixed_difference(&o[0], &o[1], &o[2], &o[3], &x[0], &x[1], &x[2], &x[3], &y[0],
                                    &y[1], &y[2], &y[3], &z[0], &z[1], &z[2], &z[3], &out, values),
        0);
    // The expected values are rebuilt with the general inverse. P, Q and S lead from frame 0 to
    // frames 1, 2 and 3, and the linear part of the result is S minus the product P Q; out
    // receives P.
    transform3 G, P, Q, S, PQ;
    transform3_invert(&F[0], &G);
    transform3_compose(&F[1], &G, &P);
    transform3_compose(&F[2], &G, &Q);
    transform3_compose(&F[3], &G, &S);
    transform3_compose(&P, &Q, &PQ);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            EXPECT_NEAR(values[3 * i + j], S.r[i][j] - PQ.r[i][j], 1e-12);
            EXPECT_NEAR(out.r[i][j], P.r[i][j], 1e-12);
        }
        // The translation part: S.t - R_P Q.t, which is S.t - PQ.t + P.t.
        EXPECT_NEAR(values[9 + i], S.t[i] - PQ.t[i] + P.t[i], 1e-12);
    }
    // A zero x axis makes frame 0 singular. The call answers 1, and the first entry of the values
    // array must keep its 7.
    vector3 zero{0, 0, 0};
    double keep[12] = {7};
    EXPECT_EQ(
        transform3_mixed_difference(&o[0], &o[1], &o[2], &o[3], &zero, &x[1], &x[2], &x[3], &y[0],
                                    &y[1], &y[2], &y[3], &z[0], &z[1], &z[2], &z[3], &out, keep),
        1);
    EXPECT_EQ(keep[0], 7);
}

TEST(PlaneTransforms, ComposeDetMatrices) {
    transform2 shift{{{1, 0, 1}, {0, 1, 0}}}, rot{{{0, -1, 0}, {1, 0, 0}}}, out;
    transform2_compose(&shift, &rot, &out);  // the rotation first
    // The rotation takes (1, 0) to (0, 1) and the shift then moves it to (1, 1); the other order
    // would give (0, 2)...
    vector2 p{1, 0}, q;
    transform2_apply(&out, &p, &q);
    EXPECT_EQ(q.x, 1);
    EXPECT_EQ(q.y, 1);
    transform2_compose(nullptr, nullptr, &out);
    EXPECT_EQ(out.m[0][0], 1);
    EXPECT_EQ(out.m[1][1], 1);
    EXPECT_EQ(out.m[0][2], 0);
    transform2_compose(&rot, nullptr, &out);
    EXPECT_EQ(out.m[0][1], -1);
    EXPECT_EQ(transform2_det(nullptr), 1);
    EXPECT_EQ(transform2_det(&rot), 1);
    transform3 t3;
    transform2_to_transform3(&shift, &t3);
    EXPECT_EQ(t3.t[0], 1);
    EXPECT_EQ(t3.r[2][2], 1);
    // The point is multiplied from the left as a row: (1, 2) gives 1*0 + 2*(-1) + 5 = 3 and 1*1 +
    // 2*0 + 6 = 7. The 2 by 2 form reads just the first four numbers and so leaves out the origin.
    const double m32[6] = {0, 1, -1, 0, 5, 6};  // x axis to y, y axis to -x, origin (5, 6)
    vector2 r{1, 2};
    vector2_apply_matrix32(m32, &r);
    EXPECT_EQ(r.x, 3);
    EXPECT_EQ(r.y, 7);
    vector2 d{1, 2};
    vector2_apply_matrix22(m32, &d);
    EXPECT_EQ(d.x, -2);
    EXPECT_EQ(d.y, 1);
}

}  // namespace
