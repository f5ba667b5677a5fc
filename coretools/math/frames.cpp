// Rotation builders on matrix4 (row vectors) and transform3 (column
// vectors), the rotation between two directions, frame alignment from
// point-and-direction pairs, the similarity that carries one segment onto
// another, axis and angle of a rotation, and the view-orientation module.
//
// The view state is process-wide and unlocked (set up from one thread);
// view_set_rotation keeps the factor 0.017453 and the isometric preset its
// given angles, as the stored views were made with them.

#include <cmath>

#include "coretools/math/dense.h"
#include "coretools/math/direction.h"
#include "coretools/math/matrix4.h"
#include "coretools/math/poly.h"
#include "coretools/math/rotation.h"
#include "coretools/math/scalar.h"
#include "coretools/math/vector.h"
#include "coretools/math/xform.h"
#include "math_internal.h"

namespace {

// Mode 0 selects the isometric view, 1 the default view, and -1 the two stored rotations; the axes
// and angles matter only for -1.
struct ViewState {
    int mode = 1;
    vector3 axis1{1, 0, 0};
    double angle1 = 0;
    vector3 axis2{0, 1, 0};
    double angle2 = 0;
};
ViewState gView;

const vector3 kAxisX{1, 0, 0};
const vector3 kAxisY{0, 1, 0};

}  // namespace

// ===========================================================================
// Rotation builders
// ===========================================================================

int matrix4_rotation(const vector3* axis, double s, double c, matrix4* out) {
    // s and c are used as given, so they must be the sine and cosine of one angle for the result
    // to be a rotation. For row vectors, the z axis with s = 1 and c = 0 turns x into y.
    vector3 n;
    vector3_normalize(axis, &n);  // a zero axis leaves c on the diagonal
    double x = n.x, y = n.y, z = n.z, k = 1 - c;
    *out = matrix4{{{c + k * x * x, k * x * y + z * s, k * x * z - y * s, 0},
                    {k * x * y - z * s, c + k * y * y, k * y * z + x * s, 0},
                    {k * x * z + y * s, k * y * z - x * s, c + k * z * z, 0},
                    {0, 0, 0, 1}}};
    return 0;
}

int matrix4_rotation_angle(double angle, const vector3* axis, matrix4* out) {
    return matrix4_rotation(axis, std::sin(angle), std::cos(angle), out);
}

// With row vectors, m acts first and the turn follows.
int matrix4_rotate_about(const matrix4* m, double angle, const vector3* axis, matrix4* out) {
    matrix4 r;
    matrix4_rotation_angle(angle, axis, &r);
    matrix4_multiply(m, &r, out);
    return 0;
}

int matrix4_rotation_z(matrix4* out, double angle) {
    const vector3 z{0, 0, 1};
    return matrix4_rotation_angle(angle, &z, out);
}

// line[0] is a point and line[1] the direction. The translation row is p - p R, which keeps p in
// place: p = (1, 0, 0) and a quarter turn about z give p R = (0, 1, 0) and the translation (1, -1,
// 0).
int matrix4_rotation_about_line(const vector3 line[2], double angle, matrix4* out) {
    matrix4 r;
    matrix4_rotation_angle(angle, &line[1], &r);
    const vector3& p = line[0];
    for (int j = 0; j < 3; ++j) {
        r.m[3][j] = vector3_axis(p, j) - (p.x * r.m[0][j] + p.y * r.m[1][j] + p.z * r.m[2][j]);
    }
    *out = r;
    return 0;
}

int matrix4_rotation_line_t3(matrix4* out, double angle, const vector3* axis,
                             const vector3* point) {
    const vector3 z{0, 0, 1};
    transform3 t;
    transform3_rotation_about_point(point, axis != nullptr ? axis : &z, std::sin(angle),
                                    std::cos(angle), &t);
    transform3_to_matrix4(&t, out);
    return 0;
}

// Column-vector counterpart of matrix4_rotation_about_line, with the translation p - R p.
int transform3_rotation_about_line(const vector3 line[2], double angle, transform3* out) {
    matrix3 R;
    rotation_axis_sincos(&line[1], std::sin(angle), std::cos(angle), &R);
    const vector3& p = line[0];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            out->r[i][j] = R.m[i][j];
        }
        out->t[i] = vector3_axis(p, i) - (R.m[i][0] * p.x + R.m[i][1] * p.y + R.m[i][2] * p.z);
    }
    return 0;
}

// a and b must be unit vectors, because their cross length and dot product serve directly as sine
// and cosine. A given axis is used unless it is nearly zero; then a perpendicular to b replaces it
// and is handed back.
int matrix4_rotation_between(const vector3* a, const vector3* b, vector3* axis, matrix4* out) {
    vector3 n;
    vector3_cross(a, b, &n);
    double s = vector3_length(&n), c = vector3_dot(a, b);
    vector3 ax = axis != nullptr ? *axis : n;
    if (vector3_dot(&ax, &ax) < 1e-18) {
        vector3_perpendicular(b, &ax);
        if (axis != nullptr) {
            *axis = ax;
        }
    }
    vector3 u;
    vector3_normalize(&ax, &u);
    matrix4_rotation(&u, s, c, out);
    vector3 turned;
    matrix4_apply_direction(out, a, &turned);
    // The sine is a length and so has no sign, while a given axis may point against a x b. Turning
    // a and comparing it with b reveals this.
    if (vector3_differ(&turned, b)) {
        matrix4_rotation(&u, -s, c, out);  // the turn goes the other way about this axis
    }
    return 0;
}

// ===========================================================================
// Alignment
// ===========================================================================

int matrix4_align_frames(const vector3* pa, const vector3* pb, const vector3* a1, const vector3* b1,
                         const vector3* a2, const vector3* b2, matrix4* out, vector3* shift) {
    // Works in two turns: the first carries A1 onto B1 and takes A2 along, the second turns about
    // B1 until the second directions share a half-plane. If a direction cannot be normalised or
    // the angles disagree, the outputs are the identity and the plain offset from pa to pb.
    vector3 A1, A2, B1, B2;
    bool ok = vector3_normalize(a1, &A1) == 0 && vector3_normalize(a2, &A2) == 0 &&
              vector3_normalize(b1, &B1) == 0 && vector3_normalize(b2, &B2) == 0;
    ok = ok && std::fabs(vector3_dot(&A1, &A2) - vector3_dot(&B1, &B2)) <= 0.0014;
    if (!ok) {
        *out = kIdentity4;
        *shift = vector3{pb->x - pa->x, pb->y - pa->y, pb->z - pa->z};
        return MATH_E_NOT_ALIGNED;
    }
    bool first = false, second = false;
    matrix4 T1, T2;
    vector3 A2t = A2;
    if (vector3_differ(&A1, &B1)) {
        vector3 axis;
        vector3_cross(&A1, &B1, &axis);
        if (vector3_length(&axis) < 1e-9) {
            vector3_perpendicular(&B1, &axis);
        }
        matrix4_rotation_between(&A1, &B1, &axis, &T1);
        matrix4_apply_direction(&T1, &A2, &A2t);
        first = true;
    }
    vector3 N1, N2;
    vector3_cross(&B1, &A2t, &N1);
    vector3_cross(&B1, &B2, &N2);
    vector3_normalize(&N1, &N1);
    vector3_normalize(&N2, &N2);
    if (vector3_differ(&N1, &N2)) {
        // Turning about B1 leaves the alignment reached by the first turn intact.
        vector3 axis = B1;
        matrix4_rotation_between(&N1, &N2, &axis, &T2);
        second = true;
    }
    if (first && second) {
        matrix4_multiply(&T1, &T2, out);
    } else if (first) {
        *out = T1;
    } else if (second) {
        *out = T2;
    } else {
        *out = kIdentity4;
    }
    // The shift is pb - pa R, so that pa lands on pb after the rotation.
    vector3 minus{-pa->x, -pa->y, -pa->z}, d;
    matrix4_apply_direction(out, &minus, &d);
    *shift = vector3{d.x + pb->x, d.y + pb->y, d.z + pb->z};
    return 0;
}

// Builds z from x and d, then y from z and x, so d only fixes the plane and the side of y. x must
// have unit length, since it is stored as it is. For x = (1, 0, 0) and d = (1, 1, 0), y becomes
// (0, 1, 0). Parallel directions give MATH_E_TOO_SHORT.
int transform3_frame_from_dirs(const vector3* x, const vector3* d, const vector3* origin,
                               transform3* out) {
    vector3 n, z, y;
    vector3_cross(x, d, &n);
    if (vector3_normalize(&n, &z) != 0) {
        return MATH_E_TOO_SHORT;
    }
    vector3_cross(&z, x, &y);
    transform3_set_axes(out, x, &y, &z, origin);
    return 0;
}

int transform3_align_frames(const vector3* pa, const vector3* pb, const vector3* a1,
                            const vector3* b1, const vector3* a2, const vector3* b2, matrix3* rot,
                            vector3* shift) {
    vector3 A1, A2, B1, B2;
    transform3 F, G, Finv, M;
    bool ok = vector3_normalize(a1, &A1) == 0 && vector3_normalize(a2, &A2) == 0 &&
              vector3_normalize(b1, &B1) == 0 && vector3_normalize(b2, &B2) == 0;
    // A supplementary pair, reported as -1, is accepted too, because the frames use the second
    // direction only for its plane and side.
    ok = ok && vector_pairs_same_angle(&A1, &A2, &B1, &B2) != 0;
    ok = ok && transform3_frame_from_dirs(&A1, &A2, pa, &F) == 0 &&
         transform3_frame_from_dirs(&B1, &B2, pb, &G) == 0 &&
         transform3_invert_similarity(&F, &Finv) == 0;
    if (!ok) {
        *rot = matrix3{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
        *shift = vector3{pb->x - pa->x, pb->y - pa->y, pb->z - pa->z};
        return MATH_E_NOT_ALIGNED;
    }
    // The inverse of F takes the source frame to standard axes, and G carries these to the target,
    // so the order of the factors matters.
    transform3_compose(&G, &Finv, &M);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            rot->m[i][j] = M.r[i][j];
        }
    }
    *shift = vector3{M.t[0], M.t[1], M.t[2]};
    return 0;
}

int transform3_from_point_pairs(const vector3* a0, const vector3* b0, const vector3* a1,
                                const vector3* b1, transform3* out) {
    vector3 q{a1->x - a0->x, a1->y - a0->y, a1->z - a0->z};
    vector3 p{b1->x - b0->x, b1->y - b0->y, b1->z - b0->z};
    const vector3 origin{0, 0, 0}, Z{0, 0, 1};
    matrix3 rot;
    vector3 shift;
    // The target point is the origin, so shift brings a0 to zero. Scaling then leaves it there,
    // and adding b0 at the end puts it in place. With a0 = (0, 0, 0), a1 = (2, 0, 0), b0 = (1, 0,
    // 0) and b1 = (1, 4, 0), the scale is 2 and a1 goes to b1.
    transform3_align_frames(a0, &origin, &q, &p, &Z, &Z, &rot, &shift);
    double lq = vector3_length(&q), lp = vector3_length(&p);
    // A source segment of length 0 (or too short against the target) has
    // no scale: 1, never 0 / 0 presented as a result.
    bool degenerate = !(lq > 0) || lp * 1e-15 > lq || !(lp == lp);
    double f = degenerate ? 1 : lp / lq;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            out->r[i][j] = f * rot.m[i][j];
        }
    }
    // Only the linear part has been written at this point; the translation keeps whatever the
    // caller had in out.
    if (degenerate) {
        return MATH_E_DEGENERATE;
    }
    out->t[0] = f * shift.x + b0->x;
    out->t[1] = f * shift.y + b0->y;
    out->t[2] = f * shift.z + b0->z;
    return 0;
}

// The axis is the direction that r merely scales, found as the null space of r - s I, where s is
// the length of the first row, so a uniform scale is tolerated. A negative determinant is refused
// as a reflection. The identity leaves every direction fixed, so its null space is not
// one-dimensional and the result is MATH_E_SINGULAR.
int rotation_axis_angle(const matrix3* r, vector3* axis, double* angle) {
    double A[9];
    for (int i = 0; i < 9; ++i) {
        A[i] = r->m[i / 3][i % 3];
    }
    const vector3 row0{A[0], A[1], A[2]}, row1{A[3], A[4], A[5]}, row2{A[6], A[7], A[8]};
    double s = vector3_length_or_one(&row0);
    vector3 c12;
    vector3_cross(&row1, &row2, &c12);
    if (vector3_dot(&row0, &c12) < 0) {
        return MATH_E_REFLECTION;
    }
    A[0] -= s;
    A[4] -= s;
    A[8] -= s;
    double basis[9];
    if (null_space_basis(3, 3, A, basis) != 1) {
        return MATH_E_SINGULAR;
    }
    vector3 n{basis[0], basis[1], basis[2]}, u0, u;
    if (vector3_normalize(&n, &n) != 0) {
        return MATH_E_SINGULAR;
    }
    if (axis != nullptr) {
        *axis = n;
    }
    if (angle != nullptr) {
        // The angle is measured by turning a vector perpendicular to the axis. Using the same n
        // for the measurement keeps axis and angle consistent, whichever of its two directions n
        // has.
        vector3_perpendicular(&n, &u0);
        vector3_normalize(&u0, &u);
        transform3 t{};
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                t.r[i][j] = r->m[i][j];
            }
        }
        vector3 v;
        transform3_apply_linear(&t, &u, &v);
        *angle = vector3_angle_about(&n, &u, &v);
    }
    return 0;
}

// ===========================================================================
// View orientation
// ===========================================================================

void view_set_rotation(double degrees, const vector3* axis, int which) {
    // Only which = 1 or 2 stores anything. The rotations take effect in view_matrix once the mode
    // is -1.
    if (which == 1) {
        gView.axis1 = *axis;
        gView.angle1 = degrees * 0.017453;
    } else if (which == 2) {
        gView.axis2 = *axis;
        gView.angle2 = degrees * 0.017453;
    }
}

int view_get_mode() { return gView.mode; }

// Mode 2 is stored as -1, the value view_matrix tests for, and view_get_mode then reports -1 as
// well.
void view_set_mode(int mode) { gView.mode = mode == 2 ? -1 : mode; }

// Turns by about -45 degrees about Y and then about 35.26 degrees about X; swapping the two would
// give another view.
void view_matrix_isometric(matrix4* out) {
    matrix4 ry, rx;
    matrix4_rotation_angle(-0.785394, &kAxisY, &ry);
    matrix4_rotation_angle(0.6154696, &kAxisX, &rx);
    matrix4_multiply(&ry, &rx, out);
}

// Angles are in radians, and X comes before Y here, the reverse of the isometric view.
void view_matrix_default(matrix4* out) {
    matrix4 rx, ry;
    matrix4_rotation_angle(0.9, &kAxisX, &rx);
    matrix4_rotation_angle(-0.4, &kAxisY, &ry);
    matrix4_multiply(&rx, &ry, out);
}

int view_matrix(matrix4* out) {
    switch (gView.mode) {
        case -1: {
            matrix4 r1, r2;
            matrix4_rotation_angle(gView.angle1, &gView.axis1, &r1);
            matrix4_rotation_angle(gView.angle2, &gView.axis2, &r2);
            matrix4_multiply(&r1, &r2, out);
            break;
        }
        case 0:
            view_matrix_isometric(out);
            break;
        case 1:
            view_matrix_default(out);
            break;
        // An unknown mode leaves out untouched and still returns 0, so out should hold a usable
        // matrix beforehand.
        default:
            break;
    }
    return 0;
}
