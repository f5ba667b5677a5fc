// transform3 algebra and the plane maps.
//
// Divisions, in order:
//   1. Inverses, relative transforms, conjugates
//   2. Frame tests
//   3. Building, splitting, applying
//   4. Plane transforms and matrices

#include <cmath>
#include <cstring>

#include "coretools/math/linsolve.h"
#include "coretools/math/scalar.h"
#include "coretools/math/vector.h"
#include "coretools/math/xform.h"
#include "math_internal.h"

namespace {
// Inverts, compares, builds and applies 3D maps, each a 3x3 matrix r and an offset t that take p
// to r*p + t, and composes and applies 2D ones. The relative, conjugate and mixed-difference
// functions invert one map and compose it with others; transform3_compose(a, b) applies b first.
// Several functions copy an input or build the result in a local before writing, so that the
// output may be the same object as an input. All results go to storage the caller owns.
const transform3 kIdentity{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}};
const transform3 kZero{{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, {0, 0, 0}};
}  // namespace

// ===========================================================================
// 1. Inverses, relative transforms, conjugates
// ===========================================================================

int transform3_invert_similarity(const transform3* a, transform3* out) {
    // If r is a rotation or mirror times k, its inverse is the transpose divided by k squared, so
    // no system has to be solved. That r has this form is a precondition and is not checked.
    if (!a) {
        *out = kIdentity;
        return 0;
    }
    const transform3 s = *a;  // out may be a
    double q = s.r[0][0] * s.r[0][0] + s.r[0][1] * s.r[0][1] + s.r[0][2] * s.r[0][2];
    // q is k squared, taken from the first row alone, so the limit means a scale below 1e-9. The
    // return comes before out is written; conjugate relies on that.
    if (q < 1e-18) {
        return MATH_E_TOO_SHORT;
    }
    double f = 1.0 / q;
    // With a scale of 2, q = 4 and f = 0.25: a diagonal 2 becomes 0.5, and an x offset of 6
    // becomes -(2 * 6) * 0.25 = -3.
    for (int p = 0; p < 3; ++p) {
        for (int k = 0; k < 3; ++k) {
            out->r[p][k] = s.r[k][p] * f;
        }
        out->t[p] = -(s.r[0][p] * s.t[0] + s.r[1][p] * s.t[1] + s.r[2][p] * s.t[2]) * f;
    }
    return 0;
}

// Handles shear and uneven scale too, by solving r * column = unit vector for each column of the
// inverse. A solver failure is passed on, and out may by then hold the columns solved earlier.
int transform3_invert(const transform3* a, transform3* out) {
    const transform3 s = a ? *a : kIdentity;
    for (int p = 0; p < 3; ++p) {
        double work[9], e[3] = {0, 0, 0};
        // Each solve gets a fresh copy, so nothing done to the matrix in one reaches the next. The
        // solution comes back in e.
        std::memcpy(work, s.r, sizeof work);
        e[p] = 1.0;
        int status = solvelin_sys(3, work, e);
        if (status != 0) {
            return status;
        }
        for (int i = 0; i < 3; ++i) {
            out->r[i][p] = e[i];
        }
    }
    double work[9], rhs[3] = {-s.t[0], -s.t[1], -s.t[2]};
    std::memcpy(work, s.r, sizeof work);
    int status = solvelin_sys(3, work, rhs);
    if (status == 0) {
        for (int i = 0; i < 3; ++i) {
            out->t[i] = rhs[i];
        }
    }
    return status;
}

// Gives the map that carries frame a onto frame b, which is b after the inverse of a. If a cannot
// be inverted, out stays untouched.
int transform3_relative(const transform3* a, const transform3* b, transform3* out) {
    transform3 inv;
    int status = transform3_invert(a, &inv);
    if (status == 0) {
        transform3_compose(b, &inv, out);
    }
    return status;
}

int transform3_between_frames(const vector3* origin_a, const vector3* origin_b, const vector3* x_a,
                              const vector3* x_b, const vector3* y_a, const vector3* y_b,
                              const vector3* z_a, const vector3* z_b, transform3* out) {
    transform3 A = kIdentity, B = kIdentity;
    transform3_set_axes(&A, x_a, y_a, z_a, origin_a);
    transform3_set_axes(&B, x_b, y_b, z_b, origin_b);
    return transform3_relative(&A, &B, out);
}

namespace {

// s after t after the similarity inverse of s; a frame too degenerate for
// that inverse uses the identity in its place.
void conjugate(const transform3& t, const transform3& s, transform3* out) {
    transform3 inv = kIdentity, r;
    // The status can be ignored because a failed inverse writes nothing, which leaves the identity
    // in inv.
    transform3_invert_similarity(&s, &inv);
    transform3_compose(&t, &inv, &r);
    transform3_compose(&s, &r, out);
}

}  // namespace

void transform3_conjugate(const transform3* t, const transform3* s, transform3* out) {
    conjugate(t ? *t : kIdentity, s ? *s : kIdentity, out);
}

void transform3_mirror_in_frame(const transform3* f, transform3* out) {
    // Reflects in the xy plane of f. If f only shifts z by 3, a point at z = 5 has local height 2,
    // flips to -2 and comes back at z = 1.
    transform3 k = kIdentity;
    k.r[2][2] = -1;
    conjugate(k, f ? *f : kIdentity, out);
}

int transform3_mixed_difference(const vector3* o0, const vector3* o1, const vector3* o2,
                                const vector3* o3, const vector3* x0, const vector3* x1,
                                const vector3* x2, const vector3* x3, const vector3* y0,
                                const vector3* y1, const vector3* y2, const vector3* y3,
                                const vector3* z0, const vector3* z1, const vector3* z2,
                                const vector3* z3, transform3* out, double values[12]) {
    // Zero rather than identity, so that a part left unset would add nothing to the products. If
    // F[0] cannot be inverted, out and values stay unwritten.
    transform3 F[4] = {kZero, kZero, kZero, kZero};
    transform3_set_axes(&F[0], x0, y0, z0, o0);
    transform3_set_axes(&F[1], x1, y1, z1, o1);
    transform3_set_axes(&F[2], x2, y2, z2, o2);
    transform3_set_axes(&F[3], x3, y3, z3, o3);
    transform3 G;
    int status = transform3_invert(&F[0], &G);
    if (status != 0) {
        return status;
    }
    transform3 P, Q, S, PQ;
    transform3_compose(&F[1], &G, &P);
    transform3_compose(&F[2], &G, &Q);
    transform3_compose(&F[3], &G, &S);
    transform3_compose(&P, &Q, &PQ);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // This is the matrix part of S - P*Q. With F[1], F[2] and F[3] as the u, v and uv
            // derivatives of F[0], it is the v derivative of P.
            values[3 * i + j] = S.r[i][j] - PQ.r[i][j];
        }
        // P.t is left out, unlike in PQ.t: this is the product of 4x4 matrices whose bottom row is
        // zero, as it is for derivatives of a frame.
        values[9 + i] = S.t[i] - (P.r[i][0] * Q.t[0] + P.r[i][1] * Q.t[1] + P.r[i][2] * Q.t[2]);
    }
    *out = P;
    return 0;
}

// ===========================================================================
// 2. Frame tests
// ===========================================================================

int transform3_is_identity(const transform3* t) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            double d = i == j ? 1 - t->r[i][j] : t->r[i][j];
            // The sum loses d*d when d is below about 1e-8: 1e-9 squares to 1e-18 and vanishes,
            // 1e-7 squares to 1e-14 and is seen. The negated test makes NaN fail as well.
            if (!(d * d + 1 == 1)) {
                return 0;
            }
        }
        if (!(t->t[i] * t->t[i] + 1 == 1)) {
            return 0;
        }
    }
    return 1;
}

namespace {

bool axes_perpendicular(const transform3* t, vector3 axes[3]) {
    transform3_get_axes(t, &axes[0], &axes[1], &axes[2], nullptr);
    return vector3_is_perpendicular(&axes[0], &axes[1]) &&
           vector3_is_perpendicular(&axes[0], &axes[2]) &&
           vector3_is_perpendicular(&axes[1], &axes[2]);
}

}  // namespace

int transform3_is_orthonormal(const transform3* t) {
    vector3 axes[3];
    if (!axes_perpendicular(t, axes)) {
        return 0;
    }
    for (const vector3& a : axes) {
        // Lengths from 0.9986 to 1.0014 pass and NaN fails. Handedness is not tested, so a
        // mirrored frame can pass too.
        if (!(std::fabs(vector3_length(&a) - 1) <= 0.0014)) {
            return 0;
        }
    }
    return 1;
}

int transform3_is_right_handed(const transform3* t) {
    vector3 axes[3];
    if (!axes_perpendicular(t, axes)) {
        return 0;
    }
    // The triple product is the signed volume of the axes. They need not have length 1, but three
    // axes of length 0.0001 give 1e-12 and are refused.
    return vector3_triple(&axes[0], &axes[1], &axes[2]) >= 1e-9 ? 1 : 0;
}

int transform3_is_left_handed(const transform3* t) {
    vector3 axes[3];
    // Perpendicular axes are not required here, so this is not the negation of
    // transform3_is_right_handed: a skewed frame of positive volume gets 0 from both.
    transform3_get_axes(t, &axes[0], &axes[1], &axes[2], nullptr);
    return vector3_triple(&axes[0], &axes[1], &axes[2]) < 0 ? 1 : 0;
}

// Returns 1 when the two differ. Origins and x axis lengths are held to tol itself, the axis
// vectors to tol times a's x axis length: with length 10 and tol 0.01 they may lie 0.1 apart.
int transform3_differ_tol(const transform3* a, const transform3* b, double tol) {
    vector3 aa[4], bb[4];
    transform3_get_axes(a, &aa[0], &aa[1], &aa[2], &aa[3]);
    transform3_get_axes(b, &bb[0], &bb[1], &bb[2], &bb[3]);
    if (vector3_dist_sq(&aa[3], &bb[3]) > tol * tol) {
        return 1;
    }
    double la = vector3_length(&aa[0]), lb = vector3_length(&bb[0]);
    if (std::fabs(la - lb) > tol) {
        return 1;
    }
    for (int k = 0; k < 3; ++k) {
        if (vector3_dist_sq(&aa[k], &bb[k]) > la * la * tol * tol) {
            return 1;
        }
    }
    return 0;
}

int points_match_transformed(const vector3* points, const double* ref, int count,
                             const transform3* t, double tol) {
    bool move = t && !transform3_is_identity(t);
    for (int i = 0; i < count; ++i) {
        // The copy keeps the caller's points unchanged. ref holds three doubles for each point,
        // and a count of 0 matches.
        vector3 p = points[i];
        if (move) {
            transform3_apply(t, &p, &p);
        }
        const double v[3] = {p.x, p.y, p.z};
        if (!vectorn_equal_tol(v, ref + 3 * i, 3, tol)) {
            return 0;
        }
    }
    return 1;
}

int points_match(const vector3* points, const double* ref, int count, double tol) {
    return points_match_transformed(points, ref, count, nullptr, tol);
}

// ===========================================================================
// 3. Building, splitting, applying
// ===========================================================================

void transform3_scale(const transform3* t, double f, transform3* out) {
    // The offset is scaled too, so the result is t followed by a scaling about the origin.
    transform3 r = t ? *t : kIdentity;
    if (!t) {
        r.t[0] = r.t[1] = r.t[2] = 0;
    }
    for (auto& row : r.r) {
        for (double& e : row) {
            e *= f;
        }
    }
    for (double& e : r.t) {
        e *= f;
    }
    *out = r;
}

void transform3_translation(const vector3* v, transform3* out) {
    transform3 r = kIdentity;
    r.t[0] = v->x;
    r.t[1] = v->y;
    r.t[2] = v->z;
    *out = r;
}

void transform3_clear_translation(transform3* t) { t->t[0] = t->t[1] = t->t[2] = 0; }

void transform3_split(const transform3* t, vector3* x, vector3* y, vector3* z, vector3* origin) {
    transform3_get_axes(t, x, y, z, origin);
}

void transform3_apply_points(const transform3* t, vector3* points, int count) {
    for (int i = 0; i < count; ++i) {
        transform3_apply(t, &points[i], &points[i]);
    }
}

// ===========================================================================
// 4. Plane transforms and matrices
// ===========================================================================

void transform2_to_transform3(const transform2* t2, transform3* out) {
    // The third column of m is the 2D offset; z passes through unchanged, and null gives the
    // identity.
    transform3 r = kIdentity;
    if (t2) {
        r.r[0][0] = t2->m[0][0];
        r.r[0][1] = t2->m[0][1];
        r.r[1][0] = t2->m[1][0];
        r.r[1][1] = t2->m[1][1];
        r.t[0] = t2->m[0][2];
        r.t[1] = t2->m[1][2];
    }
    *out = r;
}

// Applies b first, then a, with a null operand taken as the identity.
void transform2_compose(const transform2* a, const transform2* b, transform2* out) {
    if (!a || !b) {
        const transform2* other = a ? a : b;
        *out = other ? *other : transform2{{{1, 0, 0}, {0, 1, 0}}};
        return;
    }
    transform2 r;
    for (int i = 0; i < 2; ++i) {
        double ai = a->m[i][0], bi = a->m[i][1], ci = a->m[i][2];
        r.m[i][0] = ai * b->m[0][0] + bi * b->m[1][0];
        r.m[i][1] = ai * b->m[0][1] + bi * b->m[1][1];
        // Only this column adds a's offset, as the implied third row is 0 0 1. If a doubles x and
        // adds 1, and b adds 3, the x offset is 2 * 3 + 1 = 7.
        r.m[i][2] = ai * b->m[0][2] + bi * b->m[1][2] + ci;
    }
    *out = r;
}

double transform2_det(const transform2* t) {
    if (!t) {
        return 1.0;
    }
    return t->m[0][0] * t->m[1][1] - t->m[0][1] * t->m[1][0];
}

// m runs down the columns, unlike the rows of transform2, with the offset last: {0, 1, -1, 0, 5,
// 0} takes (1, 0) to (5, 1).
void vector2_apply_matrix32(const double m[6], vector2* p) {
    double x = p->x, y = p->y;
    p->x = m[0] * x + m[2] * y + m[4];
    p->y = m[1] * x + m[3] * y + m[5];
}

void vector2_apply_matrix22(const double m[4], vector2* v) {
    // Both coordinates are saved because v->x is overwritten before v->y is computed.
    double x = v->x, y = v->y;
    v->x = m[0] * x + m[2] * y;
    v->y = m[1] * x + m[3] * y;
}
