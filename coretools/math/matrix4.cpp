// The homogeneous matrix4 (row vectors) and its single-precision twin.
//
// Divisions, in order:
//   1. Creating and copying
//   2. Conversions with transform3
//   3. Composition, inversion and comparison
//   4. Moving points and directions

#include <cmath>

#include "coretools/math/matrix4.h"
#include "coretools/math/scalar.h"
#include "coretools/math/vector.h"
#include "math_internal.h"

namespace {

vector3 row3(const matrix4& m, int r) { return vector3{m.m[r][0], m.m[r][1], m.m[r][2]}; }

// Writes the first three entries of a row and leaves column 3 as it was.
void set_row3(matrix4& m, int r, const vector3& v) {
    m.m[r][0] = v.x;
    m.m[r][1] = v.y;
    m.m[r][2] = v.z;
}

}  // namespace

// ===========================================================================
// 1. Creating and copying
// ===========================================================================

void matrix4_copy(const matrix4* src, matrix4* dst) { *dst = src ? *src : kIdentity4; }

void matrix4_translation(const vector3* t, matrix4* out) {
    matrix4 r = kIdentity4;
    set_row3(r, 3, *t);
    *out = r;
}

// Scales the 3 by 3 block and drops m's translation and perspective; a null m gives a plain
// scaling matrix.
void matrix4_scaling(const matrix4* m, double s, matrix4* out) {
    matrix4 r = kIdentity4;
    const matrix4& src = m ? *m : kIdentity4;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            r.m[i][j] = src.m[i][j] * s;
        }
    }
    *out = r;
}

// Unlike matrix4_scaling, this scales the translation row as well: with s = 2, a shift of (1, 2,
// 3) becomes (2, 4, 6). Column 3 is reset to that of the identity, and m must not be null.
void matrix4_scale(const matrix4* m, double s, matrix4* out) {
    matrix4 r = kIdentity4;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 3; ++j) {
            r.m[i][j] = m->m[i][j] * s;
        }
    }
    *out = r;
}

void matrix4_clear_translation(matrix4* m) {
    m->m[3][0] = 0.0;
    m->m[3][1] = 0.0;
    m->m[3][2] = 0.0;
}

// Null arguments leave their row alone and column 3 is not written, so m must already hold a valid
// matrix.
void matrix4_set_rows(matrix4* m, const vector3* x, const vector3* y, const vector3* z,
                      const vector3* origin) {
    const vector3* rows[4] = {x, y, z, origin};
    for (int r = 0; r < 4; ++r) {
        if (rows[r]) {
            set_row3(*m, r, *rows[r]);
        }
    }
}

void matrix4_get_rows(const matrix4* m, vector3* x, vector3* y, vector3* z, vector3* origin) {
    const matrix4& src = m ? *m : kIdentity4;
    vector3* rows[4] = {x, y, z, origin};
    for (int r = 0; r < 4; ++r) {
        if (rows[r]) {
            *rows[r] = row3(src, r);
        }
    }
}

// Reads the columns of the 3 by 3 block; the translation row is not part of them.
void matrix4_get_columns(const matrix4* m, vector3* c0, vector3* c1, vector3* c2) {
    const matrix4& src = m ? *m : kIdentity4;
    vector3* cols[3] = {c0, c1, c2};
    for (int c = 0; c < 3; ++c) {
        if (cols[c]) {
            *cols[c] = vector3{src.m[0][c], src.m[1][c], src.m[2][c]};
        }
    }
}

// All three rows are normalized aside before any is stored, so a row that is too short leaves m
// unchanged. The translation is kept.
int matrix4_normalize_rows(matrix4* m) {
    vector3 rows[3];
    for (int r = 0; r < 3; ++r) {
        vector3 v = row3(*m, r);
        if (vector3_normalize(&v, &rows[r]) != 0) {
            return MATH_E_TOO_SHORT;
        }
    }
    for (int r = 0; r < 3; ++r) {
        set_row3(*m, r, rows[r]);
    }
    return 0;
}

// Looks at the upper three entries of column 3. m[3][3] is not examined, and the affine code that
// relies on this test takes it to be 1.
int matrix4_has_perspective(const matrix4* m) {
    return (m->m[0][3] != 0.0 || m->m[1][3] != 0.0 || m->m[2][3] != 0.0) ? 1 : 0;
}

// Measures column 0 of the block, which is the scale if the block is a rotation times a uniform
// scale. For a diagonal of (2, 5, 5) it answers 2, so it says nothing about uneven scaling.
double matrix4_scale_factor(const matrix4* m) {
    if (!m) {
        return 1.0;
    }
    vector3 c{m->m[0][0], m->m[1][0], m->m[2][0]};
    return vector3_length(&c);
}

double matrix4f_scale_factor(const matrix4f* m) {
    if (!m) {
        return 1.0;
    }
    vector3 c{m->m[0][0], m->m[1][0], m->m[2][0]};
    // The cast rounds the length to single precision, to match the precision of the entries.
    return static_cast<float>(vector3_length(&c));
}

// ===========================================================================
// 2. Conversions with transform3
// ===========================================================================

int transform3_to_matrix4(const transform3* t, matrix4* out) {
    if (!t) {
        *out = kIdentity4;
        return 0;
    }
    matrix4 r = kIdentity4;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // The transpose is needed because transform3 multiplies column vectors, r * p + t,
            // while matrix4 multiplies row vectors from the left.
            r.m[i][j] = t->r[j][i];
        }
        r.m[3][i] = t->t[i];
    }
    *out = r;
    return 0;
}

// Accepts a null out, which transform3_to_matrix4 does not.
void matrix4_from_transform3(const transform3* t, matrix4* out) {
    if (out) {
        transform3_to_matrix4(t, out);
    }
}

// Transposes back and drops column 3 without testing it, so a matrix with perspective does not
// survive the trip.
int matrix4_to_transform3(const matrix4* m, transform3* out) {
    const matrix4& src = m ? *m : kIdentity4;
    transform3 r;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            r.r[i][j] = src.m[j][i];
        }
        r.t[i] = src.m[3][i];
    }
    *out = r;
    return 0;
}

// Applies a first and then b, without converting a. Only the last row adds b's row 3, because a's
// homogeneous column would be (0, 0, 0, 1). All four columns are formed, so perspective in b is
// kept.
int transform3_x_matrix4(const transform3* a, const matrix4* b, matrix4* out) {
    if (!b) {
        return transform3_to_matrix4(a, out);
    }
    if (!a) {
        if (out != b) {
            *out = *b;
        }
        return 0;
    }
    // Built aside so that out may be the same matrix as b.
    matrix4 r;
    for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 3; ++i) {
            r.m[i][j] = a->r[0][i] * b->m[0][j] + a->r[1][i] * b->m[1][j] + a->r[2][i] * b->m[2][j];
        }
        r.m[3][j] = a->t[0] * b->m[0][j] + a->t[1] * b->m[1][j] + a->t[2] * b->m[2][j] + b->m[3][j];
    }
    *out = r;
    return 0;
}

// As transform3_x_matrix4, but the result is cut to a transform3, which loses any perspective b
// brought in.
int transform3_x_matrix4_t(const transform3* a, const matrix4* b, transform3* out) {
    matrix4 local;
    transform3_x_matrix4(a, b, &local);
    return matrix4_to_transform3(&local, out);
}

// ===========================================================================
// 3. Composition, inversion and comparison
// ===========================================================================

void matrix4_multiply(const matrix4* a, const matrix4* b, matrix4* out) {
    // A null factor stands for the identity, so the other one is copied; two nulls give the
    // identity.
    if (!a || !b) {
        const matrix4* other = a ? a : b;
        if (other != out) {
            *out = other ? *other : kIdentity4;
        }
        return;
    }
    matrix4 local;
    // When out is one of the factors, writing into it would change entries that later sums still
    // read, so the product goes through local.
    matrix4* dst = (out == a || out == b) ? &local : out;
    if (!matrix4_has_perspective(a) && !matrix4_has_perspective(b)) {
        // Affine: the blocks multiply, the translation row goes through b's
        // block, column 3 is (0, 0, 0, 1); nine fewer products per row.
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 3; ++j) {
                double sum =
                    a->m[i][0] * b->m[0][j] + a->m[i][1] * b->m[1][j] + a->m[i][2] * b->m[2][j];
                // Row 3 of a is a point that passes through b, so it picks up b's shift too.
                // Moving by (1, 0, 0) and then scaling by 2 gives a shift of 2 in x.
                dst->m[i][j] = i == 3 ? sum + b->m[3][j] : sum;
            }
            dst->m[i][3] = i == 3 ? 1.0 : 0.0;
        }
    } else {
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) {
                dst->m[i][j] = a->m[i][0] * b->m[0][j] + a->m[i][1] * b->m[1][j] +
                               a->m[i][2] * b->m[2][j] + a->m[i][3] * b->m[3][j];
            }
        }
    }
    if (dst == &local) {
        *out = local;
    }
}

namespace {

// The similarity inverse over entries read as doubles, shared by the double
// and single-precision forms.
template <typename M>
int invert_similarity(const M& a, matrix4* out) {
    // The block is taken as s times a rotation, so s squared can be read from column 0 and the
    // inverse block is the transpose over s squared. The casts come before the products so that
    // float entries are multiplied in double.
    double s2 = static_cast<double>(a.m[0][0]) * a.m[0][0] +
                static_cast<double>(a.m[1][0]) * a.m[1][0] +
                static_cast<double>(a.m[2][0]) * a.m[2][0];
    // Refuses a scale below 1e-9, leaving out unwritten.
    if (s2 < 1e-18) {
        return MATH_E_TOO_SHORT;
    }
    double f = 1.0 / s2;
    matrix4 r = kIdentity4;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            r.m[i][j] = static_cast<double>(a.m[j][i]) * f;
        }
    }
    for (int i = 0; i < 3; ++i) {
        // The inverse shift is minus the old shift taken through the inverse block. Scale 2 with
        // shift (4, 0, 0) gives -0.25 * (2 * 4) = -2, and 1 goes to 6 and back to 6 * 0.5 - 2 = 1.
        r.m[3][i] = -f * (static_cast<double>(a.m[i][0]) * a.m[3][0] +
                          static_cast<double>(a.m[i][1]) * a.m[3][1] +
                          static_cast<double>(a.m[i][2]) * a.m[3][2]);
    }
    *out = r;
    return 0;
}

}  // namespace

int matrix4_invert_similarity(const matrix4* a, matrix4* out) {
    if (!a) {
        *out = kIdentity4;
        return 0;
    }
    matrix4 copy = *a;  // out may be a
    return invert_similarity(copy, out);
}

int matrix4f_invert_similarity(const matrix4f* a, matrix4* out) {
    if (!a) {
        *out = kIdentity4;
        return 0;
    }
    return invert_similarity(*a, out);
}

// Compares each row against tol times the length of a's own row, so swapping a and b can change
// the answer. A shift of length 1000 with tol 1e-6 may differ by 0.001; if a has no shift, any
// difference in row 3 counts.
int matrix4_differ(const matrix4* a, const matrix4* b, double tol) {
    if (a == b) {
        return 0;
    }
    const matrix4& ma = a ? *a : kIdentity4;
    const matrix4& mb = b ? *b : kIdentity4;
    for (int i = 0; i < 4; ++i) {
        vector3 r = row3(ma, i);
        double len = vector3_length(&r);
        for (int j = 0; j < 4; ++j) {
            if (std::fabs(ma.m[i][j] - mb.m[i][j]) > tol * len) {
                return 1;
            }
        }
    }
    return 0;
}

// Tells whether a's block is a positive multiple of b's; the shifts are not compared. A mirrored b
// fails, since the ratio of two lengths cannot be negative. The ratio is meaningful when the
// answer is 1.
int matrix4_uniform_ratio(const matrix4* a, const matrix4* b, double* ratio) {
    *ratio = 1.0;
    if (a == b) {
        return 1;
    }
    const matrix4& ma = a ? *a : kIdentity4;
    const matrix4& mb = b ? *b : kIdentity4;
    double la = matrix4_scale_factor(&ma), lb = matrix4_scale_factor(&mb);
    // A vanishing scale on either side gives no usable ratio, so the answer is 0 and the ratio
    // stays 1.
    if (la < 1e-6 || lb < 1e-6) {
        return 0;
    }
    *ratio = la / lb;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            if (std::fabs(ma.m[i][j] - *ratio * mb.m[i][j]) > la * 1e-6) {
                return 0;
            }
        }
    }
    return 1;
}

// Finds out such that b times out equals a, that is, the step that leads from b to a. An answer of
// 1 means out is at most a uniform scale and a shift. Since out is written before a and b are
// read, it must be a separate matrix.
int matrix4_relative(const matrix4* a, const matrix4* b, matrix4* out) {
    *out = kIdentity4;
    const matrix4& ma = a ? *a : kIdentity4;
    const matrix4& mb = b ? *b : kIdentity4;
    if (matrix4_has_perspective(&ma) || matrix4_has_perspective(&mb)) {
        return matrix4_relative_persp(&ma, &mb, out);
    }
    // Nearly equal matrices give an exact identity, free of the rounding an inversion would bring.
    if (matrix4_differ(&ma, &mb, 1e-6) == 0) {
        return 1;
    }
    double s = 1.0;
    if (matrix4_uniform_ratio(&ma, &mb, &s) == 0) {
        // A b that cannot be inverted leaves the identity, so out = a.
        matrix4_invert_similarity(&mb, out);
        matrix4_multiply(out, &ma, out);
        return 0;
    }
    // Equal directions need no inversion. With s = 2, a's shift (5, 0, 0) and b's (1, 0, 0), out
    // shifts by 5 - 2 * 1 = 3, so x goes to x + 1 and then to 2x + 5.
    for (int i = 0; i < 3; ++i) {
        out->m[i][i] = s;
        out->m[3][i] = ma.m[3][i] - s * mb.m[3][i];
    }
    return 1;
}

// Looks for a scale h and a shift v with a = b times (h, v), which requires each row of a to be h
// times b's row plus v times b's entry in column 3. On an answer of 0 out is not written.
int matrix4_relative_persp(const matrix4* a, const matrix4* b, matrix4* out) {
    const matrix4& A = a ? *a : kIdentity4;
    const matrix4& B = b ? *b : kIdentity4;
    int k = -1;
    double g = 0.0;
    for (int i = 0; i < 3; ++i) {
        int n = (i + 1) % 3;
        // Among the three row pairs the largest determinant is kept, so the division by g below
        // loses the least precision.
        double gi = B.m[i][0] * B.m[n][3] - B.m[n][0] * B.m[i][3];
        if (std::fabs(gi) > std::fabs(g)) {
            g = gi;
            k = i;
        }
    }
    if (k < 0) {
        return 0;
    }
    int kn = (k + 1) % 3;
    // Combining two rows cancels v and leaves h. If b is the identity with m[1][3] = 1, and a has
    // m[0][0] = 2 and m[1][0] = 3, then k = 0, g = 1 and h = (1 * 2 - 0 * 3) / 1 = 2.
    double h = (B.m[kn][3] * A.m[k][0] - B.m[k][3] * A.m[kn][0]) / g;
    // Written as a negation so that NaN is refused along with zero and negative scales.
    if (!(h > 0)) {
        return 0;
    }
    // v is found by dividing by an entry of column 3, so the row with the largest one is used. It
    // cannot be zero, because g was not. In the example above this is row 1, and v[0] = (3 - 2 *
    // 0) / 1 = 3.
    int row = 0;
    for (int i = 1; i < 3; ++i) {
        if (std::fabs(B.m[i][3]) > std::fabs(B.m[row][3])) {
            row = i;
        }
    }
    double v[3];
    for (int j = 0; j < 3; ++j) {
        v[j] = (A.m[row][j] - h * B.m[row][j]) / B.m[row][3];
    }
    // h and v came from a few entries, so all sixteen must now agree before the answer counts.
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 3; ++j) {
            if (!values_match(A.m[i][j], h * B.m[i][j] + v[j] * B.m[i][3], 1e-9, 1e-9)) {
                return 0;
            }
        }
        if (!values_match(A.m[i][3], B.m[i][3], 1e-9, 1e-9)) {
            return 0;
        }
    }
    matrix4 r = kIdentity4;
    for (int i = 0; i < 3; ++i) {
        r.m[i][i] = h;
        r.m[3][i] = v[i];
    }
    *out = r;
    return 1;
}

// ===========================================================================
// 4. Moving points and directions
// ===========================================================================

int matrix4_apply_point(const matrix4* m, const vector3* p, vector3* out) {
    if (!out) {
        return 0;
    }
    if (!m) {
        *out = *p;
        return 0;
    }
    // The coordinates are read first, so out may be the same vector as p.
    double x = p->x, y = p->y, z = p->z;
    double xo = x * m->m[0][0] + y * m->m[1][0] + z * m->m[2][0] + m->m[3][0];
    double yo = x * m->m[0][1] + y * m->m[1][1] + z * m->m[2][1] + m->m[3][1];
    double zo = x * m->m[0][2] + y * m->m[1][2] + z * m->m[2][2] + m->m[3][2];
    // x and y are divided by w but z is not; matrix4_apply_tangent follows the same convention.
    if (matrix4_has_perspective(m)) {
        double w = x * m->m[0][3] + y * m->m[1][3] + z * m->m[2][3] + m->m[3][3];
        if (std::fabs(w) < 1e-9) {
            w = w > 0 ? 1e-9 : -1e-9;  // an exact 0 becomes -1e-9
        }
        xo /= w;
        yo /= w;
    }
    *out = vector3{xo, yo, zo};
    return 0;
}

void matrix4_apply_points(const matrix4* m, vector3* points, int count) {
    for (int i = 0; i < count; ++i) {
        matrix4_apply_point(m, &points[i], &points[i]);
    }
}

void matrix4_apply_points_b(const matrix4* m, vector3* points, int count) {
    matrix4_apply_points(m, points, count);
}

// For matrices known to hold just a diagonal and a shift; other entries are ignored without a
// test.
int matrix4_apply_point_diagonal(const matrix4* m, const vector3* p, vector3* out) {
    if (!m) {
        *out = *p;
        return 0;
    }
    *out = vector3{p->x * m->m[0][0] + m->m[3][0], p->y * m->m[1][1] + m->m[3][1],
                   p->z * m->m[2][2] + m->m[3][2]};
    return 0;
}

// A direction has no position, so the translation row and column 3 play no part.
int matrix4_apply_direction(const matrix4* m, const vector3* d, vector3* out) {
    if (!m) {
        *out = *d;
        return 0;
    }
    double x = d->x, y = d->y, z = d->z;
    *out = vector3{x * m->m[0][0] + y * m->m[1][0] + z * m->m[2][0],
                   x * m->m[0][1] + y * m->m[1][1] + z * m->m[2][1],
                   x * m->m[0][2] + y * m->m[1][2] + z * m->m[2][2]};
    return 0;
}

// Carries the tangent d at point p through m and normalizes it, so its length is lost. The point
// matters only under perspective, where the image of a direction varies from place to place.
int matrix4_apply_tangent(const vector3* d, const vector3* p, const matrix4* m, vector3* out) {
    vector3 image;
    if (m && matrix4_has_perspective(m)) {
        const double ph[4] = {p->x, p->y, p->z, 1.0};
        const double dh[4] = {d->x, d->y, d->z, 0.0};
        double P[4], D[4];
        matrix_multiply(1, 4, 4, ph, &m->m[0][0], P);
        matrix_multiply(1, 4, 4, dh, &m->m[0][0], D);
        if (P[3] == 0.0) {
            *out = vector3{0, 0, 0};
            return MATH_E_BAD_INPUT;
        }
        double g = 1.0 / P[3];
        // The quotient rule for P[0] / P[3] and P[1] / P[3]; the third entry is plain D[2], as z
        // is not divided. With P = (2, 0, 0, 2) and D = (1, 0, 0, 1), x gives 0.5 - 2 * 0.25 = 0:
        // the image does not move.
        image = vector3{g * D[0] - P[0] * g * g * D[3], g * D[1] - P[1] * g * g * D[3], D[2]};
    } else {
        matrix4_apply_direction(m, d, &image);
    }
    vector3_normalize(&image, out);
    return 0;
}

// Scales m's block by s and picks the shift so that, without perspective, p lands on the screen
// point at depth 0. With m the identity, s = 2, p = (1, 2, 3) and screen (10, 20), q is (2, 4, 6)
// and the shift (8, 16, -6).
void matrix4_view_place(const matrix4* m, const vector3* p, const double screen[2], double s,
                        matrix4* out) {
    matrix4 S, Q;
    matrix4_scaling(nullptr, s, &S);
    matrix4_multiply(&S, m, &Q);
    vector3 q;
    matrix4_apply_direction(&Q, p, &q);
    // The shift that came with m is replaced, which works because q was formed without it.
    Q.m[3][0] = screen[0] - q.x;
    Q.m[3][1] = screen[1] - q.y;
    Q.m[3][2] = -q.z;
    *out = Q;
}
