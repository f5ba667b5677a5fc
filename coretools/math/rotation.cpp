// Rotations and angles: rotation angles to and from frames with their
// derivatives, principal axes and moments, rotations about axes and lines
// applied to vectors, points and frames, the rotation between two
// directions, and the small angle helpers.
//
// The cache of rotation_z_axes is per thread, so no thread reads another's
// half-written entry.
//
// Divisions, in order:
//   1. Rotation angles and frames
//   2. Rotations about axes and lines
//   3. Angle helpers

#include <cmath>

#include "coretools/math/determ.h"
#include "coretools/math/direction.h"
#include "coretools/math/poly.h"
#include "coretools/math/rotation.h"
#include "coretools/math/scalar.h"
#include "coretools/math/vector.h"
#include "coretools/math/xform.h"
#include "math_internal.h"

using ctmath::kPi;
using ctmath::kTwoPi;

namespace {

// pi/2 - 0.0008: closer to +-pi/2 the x and z turns cannot be told apart.
constexpr double kGimbalLimit = 1.5699963267948966;

// The product is built in r and copied at the end, so out may be the same array as a or b. All
// three are 3 by 3, stored row by row.
void multiply3(const double a[9], const double b[9], double out[9]) {
    double r[9];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            r[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
        }
    }
    for (int i = 0; i < 9; ++i) {
        out[i] = r[i];
    }
}

// Value initialisation leaves the translation at zero, so the result turns vectors and moves
// nothing. This lets the matrix3 rotations below go through the transform3 routines.
transform3 with_linear(const matrix3& m) {
    transform3 t{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            t.r[i][j] = m.m[i][j];
        }
    }
    return t;
}

}  // namespace

// ===========================================================================
// 1. Rotation angles and frames
// ===========================================================================

void angles_xyz_to_rotation(const vector3* angles, double m[9]) {
    // The entries are those of Rx * Ry * Rz, stored by rows, so a column vector meets the z turn
    // first and the x turn last. With angles (0, 0, pi/2) the rows are (0, -1, 0), (1, 0, 0) and
    // (0, 0, 1), which takes the x axis to the y axis.
    double sx = std::sin(angles->x), cx = std::cos(angles->x);
    double sy = std::sin(angles->y), cy = std::cos(angles->y);
    double sz = std::sin(angles->z), cz = std::cos(angles->z);
    m[0] = cy * cz;
    m[1] = -cy * sz;
    m[2] = sy;
    m[3] = sx * sy * cz + cx * sz;
    m[4] = cx * cz - sx * sy * sz;
    m[5] = -cy * sx;
    m[6] = sx * sz - cx * sy * cz;
    m[7] = sx * cz + cx * sy * sz;
    m[8] = cy * cx;
}

// Inverse of angles_xyz_to_rotation, read off single entries: m[2] is sin y, while -m[5], m[8] and
// -m[1], m[0] are the sine and cosine of x and z, each multiplied by cos y. The arcsine keeps y
// within +-pi/2, where cos y is not negative, so atan2 still sees the right quadrant.
void rotation_to_angles_xyz(const double m[9], vector3* angles) {
    if (angles == nullptr) {
        return;
    }
    double y = asin_clamped(m[2]);
    angles->y = y;
    if (std::fabs(y) < kGimbalLimit) {
        angles->x = std::atan2(-m[5], m[8]);
        angles->z = std::atan2(-m[1], m[0]);
    } else {
        // Near the limit cos y is almost 0 and only a combined turn can be read, so x is set to 0
        // and z carries it all. At y = pi/2, m[3] and m[4] are the sine and cosine of x + z, so x
        // = 0.3 and z = 0.2 come back as 0 and 0.5. At y = -pi/2 the result is z - x.
        angles->x = 0;
        angles->z = std::atan2(m[3], m[4]);
    }
}

// Partial derivatives of the matrix of angles_xyz_to_rotation by x, y and z, in the same layout.
// Each output may be null and is then skipped. A change to the signs or order there must be
// repeated here.
int angles_xyz_rotation_derivs(const vector3* angles, double dx[9], double dy[9], double dz[9]) {
    double sx = std::sin(angles->x), cx = std::cos(angles->x);
    double sy = std::sin(angles->y), cy = std::cos(angles->y);
    double sz = std::sin(angles->z), cz = std::cos(angles->z);
    if (dx != nullptr) {
        // The first row of the rotation does not contain x. The other two follow a pattern useful
        // as a check: the second row of dx is minus the third row of the rotation, and the third
        // row of dx is its second row.
        dx[0] = dx[1] = dx[2] = 0;
        dx[3] = cx * sy * cz - sx * sz;
        dx[4] = -sx * cz - cx * sy * sz;
        dx[5] = -cy * cx;
        dx[6] = cx * sz + sx * sy * cz;
        dx[7] = cx * cz - sx * sy * sz;
        dx[8] = -cy * sx;
    }
    if (dy != nullptr) {
        dy[0] = -sy * cz;
        dy[1] = sy * sz;
        dy[2] = cy;
        dy[3] = sx * cy * cz;
        dy[4] = -sx * cy * sz;
        dy[5] = sy * sx;
        dy[6] = -cx * cy * cz;
        dy[7] = cx * cy * sz;
        dy[8] = -sy * cx;
    }
    if (dz != nullptr) {
        // Differentiating by z swaps the first two columns of the rotation with one sign change:
        // the first column of dz is the rotation's second, and the second is minus its first. The
        // third column has no z in it.
        dz[0] = -cy * sz;
        dz[1] = -cy * cz;
        dz[2] = 0;
        dz[3] = cx * cz - sx * sy * sz;
        dz[4] = -cx * sz - sx * sy * cz;
        dz[5] = 0;
        dz[6] = sx * cz + cx * sy * sz;
        dz[7] = cx * sy * cz - sx * sz;
        dz[8] = 0;
    }
    return 0;
}

// Builds Rz * Ry * Rx, so the x turn acts first, the reverse of the order in
// angles_xyz_to_rotation. The two sets of angles are therefore not interchangeable once more than
// one angle is nonzero.
int angles_zyx_to_transform(const vector3* angles, transform3* out) {
    double sx = std::sin(angles->x), cx = std::cos(angles->x);
    double sy = std::sin(angles->y), cy = std::cos(angles->y);
    double sz = std::sin(angles->z), cz = std::cos(angles->z);
    transform3 rx{{{1, 0, 0}, {0, cx, -sx}, {0, sx, cx}}, {0, 0, 0}};
    transform3 ry{{{cy, 0, sy}, {0, 1, 0}, {-sy, 0, cy}}, {0, 0, 0}};
    transform3 rz{{{cz, -sz, 0}, {sz, cz, 0}, {0, 0, 1}}, {0, 0, 0}};
    transform3 yx;
    transform3_compose(&ry, &rx, &yx);
    transform3_compose(&rz, &yx, out);
    return 0;
}

// Inverse of angles_zyx_to_transform, taking the linear part as nine numbers by rows. In that
// product m[6] is -sin y, m[7] and m[8] are cos y times the sine and cosine of x, and m[3] and
// m[0] are the same for z.
int transform_to_angles_zyx(const double m[9], vector3* angles) {
    if (angles == nullptr) {
        return MATH_E_NONE;
    }
    double y = asin_clamped(-m[6]);
    angles->y = y;
    if (std::fabs(y) < kGimbalLimit) {
        angles->x = std::atan2(m[7], m[8]);
        angles->z = std::atan2(m[3], m[0]);
    } else {
        // As in the xyz form, x is set to 0 and z takes the combined turn, but the signs are
        // exchanged: z - x at y = pi/2 and z + x at y = -pi/2.
        angles->x = 0;
        angles->z = std::atan2(-m[1], m[4]);
    }
    return 0;
}

void rotation_z_axes(double angle, vector3* x_axis, vector3* y_axis, vector3* z_axis) {
    struct Cache {
        // The starting entry is already right for angle 0, so a first call with 0 needs no
        // computation. The z axis is the same for every angle and is not rewritten.
        double angle = 0;
        vector3 x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1};
    };
    thread_local Cache cache;
    // The match is exact, so only a repeat of the last angle saves the sine and cosine. A NaN
    // angle differs even from itself and is computed anew.
    if (angle != cache.angle) {
        double s = std::sin(angle), c = std::cos(angle);
        cache.angle = angle;
        cache.x = vector3{c, s, 0};
        cache.y = vector3{-s, c, 0};
    }
    if (x_axis != nullptr) {
        *x_axis = cache.x;
    }
    if (y_axis != nullptr) {
        *y_axis = cache.y;
    }
    if (z_axis != nullptr) {
        *z_axis = cache.z;
    }
}

// Carries moments to another frame. With q = R r, the new matrix is R V R^T + m (q t^T + t q^T + t
// t^T), which is what sums of m p p^T become when p turns into R p + t. For m = 2 at r = (1, 0,
// 0), V[0] = 2 and a shift of 3 along x, M[0] = 2 + 12 + 18 = 32, that is 2 * 4 * 4. V is read
// only when M_out is given.
void moments_transform(double m, const vector3* r, const double V[9], const transform3* T,
                       vector3* r_out, vector3 M_out[3]) {
    // The turned vector goes into a local, and r_out is written last, so r_out may be r itself.
    vector3 rr;
    transform3_apply_linear(T, r, &rr);
    const double t[3] = {T->t[0], T->t[1], T->t[2]};
    const double q[3] = {rr.x, rr.y, rr.z};
    if (M_out != nullptr) {
        double R[9], Rt[9], RV[9], M[9];
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                R[3 * i + j] = T->r[i][j];
                Rt[3 * j + i] = T->r[i][j];
            }
        }
        multiply3(R, V, RV);
        multiply3(RV, Rt, M);
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                M[3 * i + j] += m * (q[i] * t[j] + t[i] * q[j]) + m * t[i] * t[j];
            }
            M_out[i] = vector3{M[3 * i], M[3 * i + 1], M[3 * i + 2]};
        }
    }
    if (r_out != nullptr) {
        *r_out = vector3{q[0] + t[0], q[1] + t[1], q[2] + t[2]};
    }
}

void principal_axes_angles(const vector3 rows[3], double axes[9], double values[3],
                           vector3* angles) {
    // The eigen solver works on this local copy, so the caller's rows stay as they were.
    matrix3 a{{{rows[0].x, rows[0].y, rows[0].z},
               {rows[1].x, rows[1].y, rows[1].z},
               {rows[2].x, rows[2].y, rows[2].z}}};
    matrix3 vectors;
    matrix3_eigen_jacobi(&a, values, &vectors);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            axes[3 * i + j] = vectors.m[i][j];
        }
    }
    // The eigenvector matrix is read as a rotation in the xyz convention. A null angles is
    // accepted, since the callee returns at once, but axes and values must be given.
    rotation_to_angles_xyz(axes, angles);
}

// Here c is the angle between the sides a and b, and the result is the angle opposite b. It comes
// from the law of sines, with the flat triangles answered apart because the general formula could
// divide by zero there.
int triangle_angle_opposite(double a, double b, double c, double* angle) {
    // NaN sides or angles fail every comparison: refused with the others.
    if (!(c >= 0 && c <= kPi) || !(a != 0 && b != 0) || a != a || b != b) {
        return MATH_E_BAD_INPUT;
    }
    // The triangle is folded flat. If b is longer, the angle opposite it is pi; if a is longer, it
    // is 0. For equal sides pi/2 is the limit of (pi - c) / 2.
    if (c == 0) {
        *angle = a < b ? kPi : (a == b ? kPi / 2 : 0);
        return 0;
    }
    if (c == kPi) {
        *angle = 0;
        return 0;
    }
    // The third side, by the law of cosines.
    double f = std::sqrt(a * a + b * b - 2 * a * b * std::cos(c));
    // Rounding can carry the sine a hair past 1.
    double beta = asin_clamped(b * std::sin(c) / f);
    // The arcsine cannot tell beta from pi - beta. For an acute c, beta is obtuse when b cos c >
    // a, which squared is b^2 > a^2 + (a tan c)^2. With a = 1, b = 3 and c = pi/3, 9 > 1 + 3
    // holds, so the arcsine 1.381 becomes 1.761.
    double tc = std::tan(c);
    if (c < 1.570639247162217 && b * b > a * a + (a * tc) * (a * tc)) {
        *angle = kPi - beta;
    } else {
        *angle = beta;
    }
    return 0;
}

// A half turn is 200 grad, so the factor is pi / 200 and 100 grad gives pi/2. The next function
// uses the reciprocal.
double grad_to_rad(double x) { return x * 0.015707963267948967; }
double rad_to_grad(double x) { return x * 63.66197723675813; }

// The step is s times d as given, so s is a distance only when d has unit length. The sum is
// complete before out is written, so out may be p or d.
void point_offset(const vector3* p, double s, const vector3* d, vector3* out) {
    *out = vector3{p->x + s * d->x, p->y + s * d->y, p->z + s * d->z};
}

// A selector of exactly 0 replaces the direction by the x axis. In that case d is not read and may
// be null.
void point_offset_or_x(double selector, const vector3* d, double s, const vector3* p,
                       vector3* out) {
    if (selector == 0) {
        *out = vector3{p->x + s, p->y, p->z};
    } else {
        point_offset(p, s, d, out);
    }
}

void point_offset_or_y(double selector, const vector3* d, double s, const vector3* p,
                       vector3* out) {
    if (selector == 0) {
        *out = vector3{p->x, p->y + s, p->z};
    } else {
        point_offset(p, s, d, out);
    }
}

// With a nonzero selector the result is u X + v Y, a vector without any origin added, and uvw[2]
// is ignored. With selector 0 all three numbers pass through and X and Y are not read.
void plane_to_space(const double uvw[3], double selector, const vector3* X, const vector3* Y,
                    vector3* out) {
    if (selector == 0) {
        *out = vector3{uvw[0], uvw[1], uvw[2]};
        return;
    }
    double u = uvw[0], v = uvw[1];
    *out = vector3{u * X->x + v * Y->x, u * X->y + v * Y->y, u * X->z + v * Y->z};
}

void space_to_plane(const vector3* p, double selector, const double X[2], const double Y[2],
                    vector3* out) {
    if (selector == 0) {
        *out = *p;
        return;
    }
    // The coordinates are copied first, so out may be p. Only x and y are combined: with X = (0,
    // 1) and Y = (-1, 0) the point (3, 4, 5) becomes (4, -3, 5).
    double x = p->x, y = p->y, z = p->z;
    *out = vector3{X[0] * x + X[1] * y, Y[0] * x + Y[1] * y, z};
}

// Chain rule for a surface S(u, v) whose u and v become functions of s and t. A holds their first
// derivatives and G their second ones. S1 holds Su, Sv and S2 holds Suu, Suv, Svv, three
// components each; T1 and T2 have the same layout in s and t.
void surface_derivs_reparam(const double A[4], const double G[6], const double S1[6],
                            const double S2[9], double T1[6], double T2[9]) {
    double us = A[0], ut = A[1], vs = A[2], vt = A[3];
    double uss = G[0], ust = G[1], utt = G[2], vss = G[3], vst = G[4], vtt = G[5];
    // Results are gathered in locals, so T1 and T2 may be the input arrays. Either output may be
    // null.
    double t1[6], t2[9];
    for (int i = 0; i < 3; ++i) {
        double Su = S1[i], Sv = S1[3 + i];
        double Suu = S2[i], Suv = S2[3 + i], Svv = S2[6 + i];
        t1[i] = us * Su + vs * Sv;
        t1[3 + i] = ut * Su + vt * Sv;
        // The Su and Sv terms come from the bending of the parameter map and vanish when it is
        // linear. With u = 2s and v = t only 4 Suu is left.
        t2[i] = uss * Su + vss * Sv + us * us * Suu + 2 * us * vs * Suv + vs * vs * Svv;
        t2[3 + i] = ust * Su + vst * Sv + us * ut * Suu + (us * vt + ut * vs) * Suv + vs * vt * Svv;
        t2[6 + i] = utt * Su + vtt * Sv + ut * ut * Suu + 2 * ut * vt * Suv + vt * vt * Svv;
    }
    for (int i = 0; i < 9; ++i) {
        if (T1 != nullptr && i < 6) {
            T1[i] = t1[i];
        }
        if (T2 != nullptr) {
            T2[i] = t2[i];
        }
    }
}

// ===========================================================================
// 2. Rotations about axes and lines
// ===========================================================================

int rotation_axis_sincos(const vector3* axis, double s, double c, matrix3* out) {
    // Rodrigues' formula, R = c I + (1 - c) n n^T + s [n]x, with n the normalised axis, so the
    // axis length does not matter. s and c are used as given and must satisfy s^2 + c^2 = 1 for a
    // true rotation. A null axis acts like a zero one.
    vector3 n{0, 0, 0};
    if (axis != nullptr) {
        vector3_normalize(axis, &n);  // a zero axis leaves n zero: R = c I
    }
    double x = n.x, y = n.y, z = n.z, k = 1 - c;
    *out = matrix3{{{c + k * x * x, k * x * y - s * z, k * x * z + s * y},
                    {k * x * y + s * z, c + k * y * y, k * y * z - s * x},
                    {k * x * z - s * y, k * y * z + s * x, c + k * z * z}}};
    return 0;
}

void vector3_rotate_about_axis(double angle, const vector3* axis, const vector3* v, vector3* out) {
    matrix3 R;
    rotation_axis_sincos(axis, std::sin(angle), std::cos(angle), &R);
    transform3 t = with_linear(R);
    transform3_apply_linear(&t, v, out);
}

int point_rotate_about_line(const vector3* centre, const vector3* axis, double angle,
                            const vector3* p, vector3* out) {
    // Only the offset from centre is turned, then centre is added back, so points on the line stay
    // put up to rounding. out is written last and may be p.
    vector3 d{p->x - centre->x, p->y - centre->y, p->z - centre->z}, turned;
    vector3_rotate_about_axis(angle, axis, &d, &turned);
    *out = vector3{centre->x + turned.x, centre->y + turned.y, centre->z + turned.z};
    return 0;
}

int transform3_rotate_about_line(const transform3* frame, const vector3* point, const vector3* axis,
                                 double s, double c, transform3* out) {
    matrix3 R;
    rotation_axis_sincos(axis, s, c, &R);
    transform3 t = with_linear(R);
    vector3 x, y, z, o;
    transform3_get_axes(frame, &x, &y, &z, &o);
    // These calls pass the same vector as input and output, so they depend on
    // transform3_apply_linear accepting that.
    transform3_apply_linear(&t, &x, &x);
    transform3_apply_linear(&t, &y, &y);
    transform3_apply_linear(&t, &z, &z);
    // The origin turns about point, unlike the axes, which are directions and need no shift. out
    // is set only after frame has been read in full, so both may be the same transform.
    vector3 d{o.x - point->x, o.y - point->y, o.z - point->z};
    transform3_apply_linear(&t, &d, &d);
    o = vector3{d.x + point->x, d.y + point->y, d.z + point->z};
    transform3_set_axes(out, &x, &y, &z, &o);
    return 0;
}

int transform3_rotate_about_line_angle(const transform3* frame, const vector3* point,
                                       const vector3* axis, double angle, transform3* out) {
    return transform3_rotate_about_line(frame, point, axis, std::sin(angle), std::cos(angle), out);
}

// Composes shift by -point, turn, shift back, with the rightmost factor acting first. A null point
// leaves both shifts at identity, so the turn is about the origin.
int transform3_rotation_about_point(const vector3* point, const vector3* axis, double s, double c,
                                    transform3* out) {
    transform3 t1{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}};
    if (point != nullptr) {
        t1.t[0] = -point->x;
        t1.t[1] = -point->y;
        t1.t[2] = -point->z;
    }
    transform3 t1inv, t2, step;
    transform3_invert_similarity(&t1, &t1inv);
    matrix3 R;
    rotation_axis_sincos(axis, s, c, &R);
    t2 = with_linear(R);
    transform3_compose(&t1inv, &t2, &step);
    transform3_compose(&step, &t1, out);
    return 1;
}

void transform3_rotation_z(double angle, transform3* out) {
    vector3 x, y, z, o{0, 0, 0};
    rotation_z_axes(angle, &x, &y, &z);
    transform3_set_axes(out, &x, &y, &z, &o);
}

int matrix3_rotation_between(const vector3* a, const vector3* b, const vector3* axis,
                             matrix3* out) {
    vector3 n;
    vector3_cross(a, b, &n);
    // These are the sine and cosine of the angle only when a and b have unit length. The sine of a
    // length is not negative, so the sense of the turn must come from the axis.
    double s = vector3_length(&n), c = vector3_dot(a, b);
    if (axis == nullptr) {
        axis = &n;  // as the matrix4 form: the axis a x b
    }
    rotation_axis_sincos(axis, s, c, out);
    // A caller's axis may point against a x b, so the turn is tried on a. For a = x, b = y and
    // axis -z, the first matrix sends a to -y; negating the sine sends it to y.
    transform3 t = with_linear(*out);
    vector3 turned;
    transform3_apply_linear(&t, a, &turned);
    if (vector3_differ(&turned, b)) {
        rotation_axis_sincos(axis, -s, c, out);  // the turn goes the other way
    }
    return 0;
}

// ===========================================================================
// 3. Angle helpers
// ===========================================================================

double angle_0_2pi(double x) {
    if (!std::isfinite(x)) {
        return std::nan("");
    }
    // Beyond one period either way the exact remainder; within it the same
    // single step the period loop would take.
    if (x < -kTwoPi || x >= 2 * kTwoPi) {
        // fmod keeps the sign of x, so a negative remainder is still lifted by the next step.
        x = std::fmod(x, kTwoPi);
    }
    if (x < 0) {
        x += kTwoPi;
    }
    // This must follow the addition above: -1e-20 plus 2 pi rounds to 2 pi itself, and this step
    // brings it to 0, keeping the result below 2 pi.
    if (x >= kTwoPi) {
        x -= kTwoPi;
    }
    return x;
}

int vector2_angle(const vector2* v, double* angle) {
    // A vector this short has no usable direction. The angle is still set, to 0, so the caller
    // must look at the status to tell this from a vector along x.
    if (std::fabs(v->x) < 1e-9 && std::fabs(v->y) < 1e-9) {
        *angle = 0;
        return MATH_E_BAD_INPUT;
    }
    *angle = angle_0_2pi(std::atan2(v->y, v->x));
    return 0;
}

// A null dst turns src in place. Both coordinates are read before either is written, which also
// covers dst equal to src.
void vector2_perp_ccw(vector2* src, vector2* dst) {
    vector2* d = dst != nullptr ? dst : src;
    double x = src->x, y = src->y;
    d->x = -y;
    d->y = x;
}

vector2* vector2_perp_cw(vector2* src, vector2* dst) {
    vector2* d = dst != nullptr ? dst : src;
    double x = src->x, y = src->y;
    d->x = y;
    d->y = -x;
    return d;
}

// Halves go away from zero, because the conversion drops the fraction after the shift: 2.5 gives
// 3, -2.5 gives -3 and 2.4 gives 2. Values out of range give INT_MIN.
int round_to_int(double x) { return ctmath_double_to_int(x + 0.5 * (x > 0 ? 1 : -1)); }

int isvecpar_alias(const vector3* a, const vector3* b) { return isvecpar(a, b); }
