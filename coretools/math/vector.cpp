// Vector primitives: plane, space and n-vectors, transform3 basics, the
// general matrix product and the orthonormal-rows check.
//
// Divisions, in order:
//   1. Component-wise operations and measures
//   2. Space-only operations
//   3. Transforms and matrices
//
// Outputs may equal inputs: each result is computed into locals before it is
// stored.

#include <cmath>

#include "coretools/math/vector.h"
#include "math_internal.h"

// ===========================================================================
// 1. Component-wise operations and measures
// ===========================================================================

void vector2_copy(const vector2* src, vector2* dst) { *dst = *src; }

// A null source stores the zero vector, whereas vector2_copy needs a real one.
void vector3_copy(const vector3* src, vector3* dst) { *dst = src ? *src : vector3{0, 0, 0}; }

// A null source fills dst with n zeros; n of zero or less writes nothing.
void vectorn_copy(int n, const double* src, double* dst) {
    for (int i = 0; i < n; ++i) {
        dst[i] = src ? src[i] : 0.0;
    }
}

void vector2_add(const vector2* a, const vector2* b, vector2* out) {
    *out = vector2{a->x + b->x, a->y + b->y};
}
// The _r variants return out, so a call can be nested as an argument of another.
vector2* vector2_add_r(const vector2* a, const vector2* b, vector2* out) {
    vector2_add(a, b, out);
    return out;
}
void vector3_add(const vector3* a, const vector3* b, vector3* out) {
    *out = vector3{a->x + b->x, a->y + b->y, a->z + b->z};
}
vector3* vector3_add_r(const vector3* a, const vector3* b, vector3* out) {
    vector3_add(a, b, out);
    return out;
}
// Each element is read before the same index is written, so out may be a or b itself. An out that
// starts partway into an input would overwrite elements still to be read.
void vectorn_add(int n, const double* a, const double* b, double* out) {
    for (int i = 0; i < n; ++i) {
        out[i] = a[i] + b[i];
    }
}
double* vectorn_add_r(int n, const double* a, const double* b, double* out) {
    vectorn_add(n, a, b, out);
    return out;
}

void vector2_sub(const vector2* a, const vector2* b, vector2* out) {
    *out = vector2{a->x - b->x, a->y - b->y};
}
vector2* vector2_sub_r(const vector2* a, const vector2* b, vector2* out) {
    vector2_sub(a, b, out);
    return out;
}
void vector3_sub(const vector3* a, const vector3* b, vector3* out) {
    *out = vector3{a->x - b->x, a->y - b->y, a->z - b->z};
}
vector3* vector3_sub_r(const vector3* a, const vector3* b, vector3* out) {
    vector3_sub(a, b, out);
    return out;
}
void vectorn_sub(int n, const double* a, const double* b, double* out) {
    for (int i = 0; i < n; ++i) {
        out[i] = a[i] - b[i];
    }
}
double* vectorn_sub_r(int n, const double* a, const double* b, double* out) {
    vectorn_sub(n, a, b, out);
    return out;
}

void vector3_scale(double s, const vector3* v, vector3* out) {
    *out = vector3{s * v->x, s * v->y, s * v->z};
}
vector3* vector3_scale_r(double s, const vector3* v, vector3* out) {
    vector3_scale(s, v, out);
    return out;
}
void vectorn_scale(int n, double s, const double* v, double* out) {
    for (int i = 0; i < n; ++i) {
        out[i] = s * v[i];
    }
}
double* vectorn_scale_r(int n, double s, const double* v, double* out) {
    vectorn_scale(n, s, v, out);
    return out;
}

// The whole result is built before it is stored, so out may be u or v. Weights 0.75 and 0.25 give
// the point a quarter of the way from u to v.
void vector3_lincomb(double alpha, const vector3* u, double beta, const vector3* v, vector3* out) {
    *out =
        vector3{alpha * u->x + beta * v->x, alpha * u->y + beta * v->y, alpha * u->z + beta * v->z};
}
vector3* vector3_lincomb_r(double alpha, const vector3* u, double beta, const vector3* v,
                           vector3* out) {
    vector3_lincomb(alpha, u, beta, v, out);
    return out;
}
void vectorn_lincomb(int n, double alpha, const double* u, double beta, const double* v,
                     double* out) {
    for (int i = 0; i < n; ++i) {
        out[i] = alpha * u[i] + beta * v[i];
    }
}
double* vectorn_lincomb_r(int n, double alpha, const double* u, double beta, const double* v,
                          double* out) {
    vectorn_lincomb(n, alpha, u, beta, v, out);
    return out;
}

double vector2_dot(const vector2* a, const vector2* b) { return a->x * b->x + a->y * b->y; }

double vector3_dot(const vector3* a, const vector3* b) {
    return a->x * b->x + a->y * b->y + a->z * b->z;
}

double vectorn_dot(int n, const double* a, const double* b) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        sum += a[i] * b[i];
    }
    return sum;
}

double vector2_length(const vector2* v) { return std::sqrt(v->x * v->x + v->y * v->y); }

double vector3_length(const vector3* v) {
    double ax = std::fabs(v->x), ay = std::fabs(v->y), az = std::fabs(v->z);
    // An infinite component makes the length infinite even beside a NaN, as
    // hypot has it; the scaling below would turn inf / inf into NaN.
    if (std::isinf(ax) || std::isinf(ay) || std::isinf(az)) {
        return HUGE_VAL;
    }
    // Dividing by the largest magnitude keeps the squares in range. For (3e200, 4e200, 0), big is
    // 4e200, the root is 1.25 and the result 5e200, while squaring the raw components would
    // overflow.
    double big = ax;
    if (ay > big) {
        big = ay;
    }
    if (az > big) {
        big = az;
    }
    // The zero vector must leave here, before the divisions by big.
    if (big == 0.0) {
        return 0.0;
    }
    ax /= big;
    ay /= big;
    az /= big;
    return big * std::sqrt(ax * ax + ay * ay + az * az);
}

// The components are squared without the scaling used in vector3_length, so the sum of squares
// itself has to fit in a double.
double vectorn_length(int n, const double* v) { return std::sqrt(vectorn_dot(n, v, v)); }

double vector2_dist(const vector2* a, const vector2* b) {
    double dx = a->x - b->x, dy = a->y - b->y;
    return std::sqrt(dx * dx + dy * dy);
}

// Leaves out the root for callers that only compare distances, such as nearest_point_index.
double vector3_dist_sq(const vector3* a, const vector3* b) {
    double dx = a->x - b->x, dy = a->y - b->y, dz = a->z - b->z;
    return dx * dx + dy * dy + dz * dz;
}

double vector3_dist(const vector3* a, const vector3* b) { return std::sqrt(vector3_dist_sq(a, b)); }

// ===========================================================================
// 2. Space-only operations
// ===========================================================================

void vector3_cross(const vector3* a, const vector3* b, vector3* out) {
    *out = vector3{a->y * b->z - a->z * b->y, a->z * b->x - a->x * b->z, a->x * b->y - a->y * b->x};
}
vector3* vector3_cross_r(const vector3* a, const vector3* b, vector3* out) {
    vector3_cross(a, b, out);
    return out;
}

// The result is the signed volume of the box spanned by a, b and c: zero when they lie in one
// plane, and of opposite sign when two of them are swapped.
double vector3_triple(const vector3* a, const vector3* b, const vector3* c) {
    vector3 bc;
    vector3_cross(b, c, &bc);
    return vector3_dot(a, &bc);
}

// A length below 1e-9 stores zero and returns the error code, so a caller that ignores the code
// still gets a defined vector. Otherwise (0, 3, 4) becomes (0, 0.6, 0.8). The length is taken
// before out is written, which permits normalizing in place.
int vector3_normalize(const vector3* v, vector3* out) {
    double len = vector3_length(v);
    if (len < 1e-9) {
        *out = vector3{0, 0, 0};
        return MATH_E_TOO_SHORT;
    }
    *out = vector3{v->x / len, v->y / len, v->z / len};
    return 0;
}

// Crosses v with the coordinate axis along which v is smallest, which keeps the product well away
// from zero for a nonzero v. For (0, 0, 5) the y axis is chosen and the result is (5, 0, 0). The
// result is not normalized, and a zero v gives zero.
void vector3_perpendicular(const vector3* v, vector3* out) {
    double a[3] = {std::fabs(v->x), std::fabs(v->y), std::fabs(v->z)};
    double big = a[0];
    if (a[1] > big) {
        big = a[1];
    }
    if (a[2] > big) {
        big = a[2];
    }
    // The tolerance grows with v, so components that differ only by rounding count as equal and
    // the later axis wins regardless of the scale of v.
    double tol = 1e-9 * big;
    int axis = 0;
    for (int i = 1; i < 3; ++i) {
        if (!(a[i] > a[axis] + tol)) {
            axis = i;
        }
    }
    vector3 e{0, 0, 0};
    vector3_set_axis(e, axis, 1.0);
    vector3_cross(&e, v, out);
}

// The length of the cross product is la * lb times the sine of the angle, and the same value
// serves the parallel test, the normalization and the optional sine. For a = (2, 0, 0) and b = (3,
// 3, 0), c is (0, 0, 6), the normal (0, 0, 1) and the sine about 0.707.
int vector3_unit_normal(const vector3* a, const vector3* b, vector3* out, double* sine) {
    double la = vector3_length(a);
    double lb = vector3_length(b);
    vector3 c{0, 0, 0};
    double lc = 0.0;
    bool ok = !(la < 1e-9 || lb < 1e-9);
    if (ok) {
        vector3_cross(a, b, &c);
        lc = vector3_length(&c);
        // Rejects directions whose sine is below 1e-4, parallel or opposed alike, because the
        // normal would then be mostly rounding error. Multiplying by la * lb instead of dividing
        // keeps the test independent of the input lengths.
        ok = !(1e-4 * la * lb > lc);
    }
    if (!ok) {
        *out = vector3{0, 0, 0};
        if (sine) {
            *sine = 0.0;
        }
        return MATH_E_TOO_SHORT;
    }
    *out = vector3{c.x / lc, c.y / lc, c.z / lc};
    if (sine) {
        *sine = lc / (la * lb);
    }
    return 0;
}

namespace {
// Stands in for a null direction in the parallel and perpendicular tests.
const vector3 kZAxis{0, 0, 1};
}

// Returns 1 for the same direction, -1 for opposite directions and 0 for neither. tol is a cosine,
// so a value nearer 1 is stricter.
int vector3_parallel_dir_tol(const vector3* a, const vector3* b, double tol) {
    if (!a) {
        a = &kZAxis;
    }
    if (!b) {
        b = &kZAxis;
    }
    double sa = vector3_dot(a, a);
    double sb = vector3_dot(b, b);
    // These are squared lengths, so 1e-18 matches a length of 1e-9. Shorter or NaN input counts as
    // not parallel, and the division below never sees zero.
    if (!(sa > 1e-18 && sb > 1e-18)) {
        return 0;
    }
    double cosine = vector3_dot(a, b) / std::sqrt(sa * sb);
    if (cosine > tol) {
        return 1;
    }
    if (cosine < -tol) {
        return -1;
    }
    return 0;
}

int vector3_parallel_dir(const vector3* a, const vector3* b) {
    // A cosine of 0.996 accepts directions up to about 5.1 degrees apart.
    return vector3_parallel_dir_tol(a, b, 0.996);
}

int vector3_is_perpendicular(const vector3* a, const vector3* b) {
    if (!a) {
        a = &kZAxis;
    }
    if (!b) {
        b = &kZAxis;
    }
    double d = vector3_dot(a, b);
    // Compares the squared cosine with 0.0014 squared, avoiding both root and division. Against
    // (1, 0, 0), the vector (0.001, 1, 0) passes and (0.002, 1, 0) does not. Because of the >=, a
    // zero vector is perpendicular to everything.
    return vector3_dot(a, a) * vector3_dot(b, b) * 0.0014 * 0.0014 >= d * d ? 1 : 0;
}

void vector3_set(double x, double y, double z, vector3* out) {
    if (out) {
        *out = vector3{x, y, z};
    }
}

void vector3_get(const vector3* v, double* x, double* y, double* z) {
    // The copy is taken before any output is written, so x, y and z may point into v itself. A
    // null v reads as zero, and null outputs are skipped.
    vector3 w = v ? *v : vector3{0, 0, 0};
    if (x) {
        *x = w.x;
    }
    if (y) {
        *y = w.y;
    }
    if (z) {
        *z = w.z;
    }
}

// ===========================================================================
// 3. Transforms and matrices
// ===========================================================================

namespace {
// A null transform means identity in the functions below that fall back to this constant.
const transform3 kIdentity3{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}};
}

int transform3_copy(const transform3* src, transform3* dst) {
    *dst = src ? *src : kIdentity3;
    return 0;
}

int matrix3_copy(const matrix3* src, matrix3* dst) {
    *dst = src ? *src : matrix3{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    return 0;
}

// The axes are the columns of r, not its rows, and t holds the origin. Outputs passed as null are
// skipped.
void transform3_get_axes(const transform3* t, vector3* x, vector3* y, vector3* z, vector3* origin) {
    const transform3& f = t ? *t : kIdentity3;
    vector3* axes[3] = {x, y, z};
    for (int j = 0; j < 3; ++j) {
        if (axes[j]) {
            *axes[j] = vector3{f.r[0][j], f.r[1][j], f.r[2][j]};
        }
    }
    if (origin) {
        *origin = vector3{f.t[0], f.t[1], f.t[2]};
    }
}

// Only the columns whose pointers are given get replaced; a null leaves that axis or the origin as
// it was. t itself must not be null.
void transform3_set_axes(transform3* t, const vector3* x, const vector3* y, const vector3* z,
                         const vector3* origin) {
    const vector3* axes[3] = {x, y, z};
    for (int j = 0; j < 3; ++j) {
        if (axes[j]) {
            vector3 a = *axes[j];
            t->r[0][j] = a.x;
            t->r[1][j] = a.y;
            t->r[2][j] = a.z;
        }
    }
    if (origin) {
        vector3 o = *origin;
        t->t[0] = o.x;
        t->t[1] = o.y;
        t->t[2] = o.z;
    }
}

// Applies r without the translation, as suits directions and differences of points. A null v
// counts as zero, and a null t returns the input unchanged.
void transform3_apply_linear(const transform3* t, const vector3* v, vector3* out) {
    vector3 w = v ? *v : vector3{0, 0, 0};
    if (!t) {
        *out = w;
        return;
    }
    *out = vector3{t->r[0][0] * w.x + t->r[0][1] * w.y + t->r[0][2] * w.z,
                   t->r[1][0] * w.x + t->r[1][1] * w.y + t->r[1][2] * w.z,
                   t->r[2][0] * w.x + t->r[2][1] * w.y + t->r[2][2] * w.z};
}

// Adds the translation after the linear part. Unlike v in transform3_apply_linear, p must not be
// null.
void transform3_apply(const transform3* t, const vector3* p, vector3* out) {
    vector3 w = *p;
    if (!t) {
        *out = w;
        return;
    }
    *out = vector3{t->r[0][0] * w.x + t->r[0][1] * w.y + t->r[0][2] * w.z + t->t[0],
                   t->r[1][0] * w.x + t->r[1][1] * w.y + t->r[1][2] * w.z + t->t[1],
                   t->r[2][0] * w.x + t->r[2][1] * w.y + t->r[2][2] * w.z + t->t[2]};
}

// The product applies b first and then a. If a is a quarter turn about z with translation (1, 0,
// 0) and b a plain shift by (2, 0, 0), the turn carries b's shift to (0, 2, 0) and the combined
// translation is (1, 2, 0).
int transform3_compose(const transform3* a, const transform3* b, transform3* out) {
    if (!a && !b) {
        *out = kIdentity3;
        return 0;
    }
    // With one side null the product is the other side, copied only if it is not already in out.
    if (!a || !b) {
        const transform3* other = a ? a : b;
        if (other != out) {
            *out = *other;
        }
        return 0;
    }
    transform3 local;
    // Later entries still read a and b after earlier ones are stored, so when out is one of them
    // the product is built in local and copied at the end.
    transform3* dst = (out == a || out == b) ? &local : out;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            dst->r[i][j] =
                a->r[i][0] * b->r[0][j] + a->r[i][1] * b->r[1][j] + a->r[i][2] * b->r[2][j];
        }
        dst->t[i] = a->r[i][0] * b->t[0] + a->r[i][1] * b->t[1] + a->r[i][2] * b->t[2] + a->t[i];
    }
    if (dst == &local) {
        *out = local;
    }
    return 0;
}

// Gives each axis unit length but does not make the axes perpendicular; the origin stays as it is.
int transform3_normalize_axes(transform3* t) {
    vector3 axes[3];
    transform3_get_axes(t, &axes[0], &axes[1], &axes[2], nullptr);
    for (vector3& axis : axes) {
        if (vector3_normalize(&axis, &axis) != 0) {
            // Returning before transform3_set_axes leaves t wholly unchanged when an axis is too
            // short.
            return MATH_E_TOO_SHORT;
        }
    }
    transform3_set_axes(t, &axes[0], &axes[1], &axes[2], nullptr);
    return 0;
}

// The third column of m is the translation. p is copied first so that out may be the same point.
void transform2_apply(const transform2* m, const vector2* p, vector2* out) {
    vector2 w = *p;
    if (!m) {
        *out = w;
        return;
    }
    *out = vector2{m->m[0][0] * w.x + m->m[0][1] * w.y + m->m[0][2],
                   m->m[1][0] * w.x + m->m[1][1] * w.y + m->m[1][2]};
}

// All matrices are stored row by row: A is m by k, B is k by n and C is m by n. C must be separate
// from A and B, because its entries are stored while later sums still read both inputs.
void matrix_multiply(int m, int k, int n, const double* A, const double* B, double* C) {
    for (int i = 0; i < m; ++i) {
        for (int j = 0; j < n; ++j) {
            double sum = 0.0;
            for (int l = 0; l < k; ++l) {
                sum += A[i * k + l] * B[l * n + j];
            }
            C[i * n + j] = sum;
        }
    }
}

// Compares the dot product of every pair of rows with the identity matrix, for n rows of m values.
// The largest deviations are only reported through dbg_err_info; the return value is 0 either way.
int rows_check_orthonormal(int n, int m, const double* values) {
    double diag = 0.0, off = 0.0;
    int diagRow = 0, offRow = 0, offCol = 0;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            double dot = 0.0;
            for (int l = 0; l < m; ++l) {
                double u = values[i * m + l], v = values[j * m + l];
                // Skipping zero factors keeps a zero paired with an infinity or NaN from turning
                // the whole sum into NaN.
                if (u != 0.0 && v != 0.0) {
                    dot += u * v;
                }
            }
            if (i == j) {
                double dev = std::fabs(1.0 - dot);
                if (dev > diag) {
                    diag = dev;
                    diagRow = i;
                }
            } else {
                double dev = std::fabs(dot);
                // Pairs (i, j) and (j, i) deviate equally, so ties are settled by the smaller
                // index sum and then by the first pair met. Equal deviations at (0, 2) and (0, 1)
                // are reported as (0, 1).
                if (dev > off || (dev == off && i + j < offRow + offCol)) {
                    off = dev;
                    offRow = i;
                    offCol = j;
                }
            }
        }
    }
    // The message texts are the system's own, spelling included.
    if (diag > 1e-9) {
        dbg_err_info("", "Max diviation from 1 on the diagonal is %f at %d", diag, diagRow);
    }
    if (off > 1e-9) {
        dbg_err_info("", "Max diviation from 0 off the diagonal is %f at (%d,%d)", off, offRow,
                     offCol);
    }
    return 0;
}
