// Scalar, plane and point helpers.
//
// Divisions, in order:
//   1. Scalars
//   2. Comparing vectors
//   3. Points and lines
//   4. Plane vectors
//   5. Averages, copies and swaps

#include "btk/mem.h"

#include <climits>
#include <cmath>

#include "coretools/math/scalar.h"
#include "coretools/math/vector.h"
#include "math_internal.h"

// ===========================================================================
// 1. Scalars
// ===========================================================================

int ctmath_double_to_int(double x) {
    // Converting NaN or an out-of-range value is undefined in C++; the
    // processor's conversion answers INT_MIN for both, and so do we.
    if (!(x > -2147483649.0 && x < 2147483648.0)) {
        return INT_MIN;
    }
    // The cast drops the fraction, which is why the range test admits values down to just above
    // -2147483649: -2147483648.5 still becomes a valid int.
    return static_cast<int>(x);
}

// No tolerance is applied, so 3.0000000001 gives 4. NaN and values out of range give INT_MIN
// through the conversion.
int ceil_to_int(double x) { return ctmath_double_to_int(std::ceil(x)); }

// For positive b the cap applies once the quotient would reach 1e9: 1 over 1e-10 gives BIG_BOUND,
// 1 over 0.5 gives 2. Testing by multiplication avoids dividing first, and zero over zero also
// gives BIG_BOUND.
double ratio_capped(double a, double b) { return a * 1e-9 >= b ? BIG_BOUND : a / b; }

// Equality within 1e-9 is not transitive: 0 and 6e-10 compare equal, as do 6e-10 and 1.2e-9, but 0
// and 1.2e-9 do not. A sort that needs a strict ordering cannot rely on this.
int compare_tol(double a, double b) {
    if (std::fabs(a - b) < 1e-9) {
        return 0;
    }
    return a > b ? 1 : -1;
}

// Zero counts as negative, so the answer is 1 or -1 and can be used as a factor without losing the
// value.
int sign_of(double x) { return x > 0 ? 1 : -1; }

double hypot_safe(double a, double b) {
    double A = std::fabs(a), B = std::fabs(b);
    // Infinities and NaN: the scaled forms below give NaN for two infinities
    // and 0 for a NaN b; answer as hypot does (infinite beats NaN).
    if (!std::isfinite(A) || !std::isfinite(B)) {
        return std::hypot(a, b);
    }
    // Dividing by the larger magnitude keeps q at most 1, so no square can overflow. For 3e200 and
    // 4e200, q is 0.75 and the result 4e200 * 1.25 = 5e200, where squaring directly would give
    // infinity.
    if (B < A) {
        double q = B / A;
        return A * std::sqrt(1.0 + q * q);
    }
    // B is the larger or equal one here, so if it is 0 both are, and the division is skipped.
    if (B > 0) {
        double q = A / B;
        return B * std::sqrt(1.0 + q * q);
    }
    return 0.0;
}

// Symmetric in a and b. A count of 2 from small_count is a match outright, and any other nonzero
// count asks for a gap of at most a tenth of abs. With a count of 0, either tolerance is enough:
// 1000 and 1000.5 with abs 0.1 and rel 0.001 match because 0.5 is within 1.0005.
int values_match(double a, double b, double rel, double abs) {
    int small = ctmath::small_count(a, b, abs);
    double d = std::fabs(a - b);
    if (small != 0) {
        return (small == 2 || d <= 0.1 * abs) ? 1 : 0;
    }
    if (d <= abs) {
        return 1;
    }
    return d <= rel * std::fmax(std::fabs(a), std::fabs(b)) ? 1 : 0;
}

// The relative tolerance is taken from a alone, so the order of the arguments matters. With rel
// 0.1 and a negligible abs, a = 100 and b = 111 fail (11 > 10), while the swapped pair passes (11
// <= 11.1). A small_count of 1 is a mismatch here, without the allowance of values_match.
int values_match_first(double a, double b, double rel, double abs) {
    int small = ctmath::small_count(a, b, abs);
    if (small != 0) {
        return small == 2 ? 1 : 0;
    }
    double d = std::fabs(a - b);
    return (d <= abs || d <= rel * std::fabs(a)) ? 1 : 0;
}

// As values_match_first, but abs serves only small_count; a gap within abs is not enough by
// itself.
int values_match_first_rel(double a, double b, double rel, double abs) {
    int small = ctmath::small_count(a, b, abs);
    if (small != 0) {
        return small == 2 ? 1 : 0;
    }
    return std::fabs(a - b) <= rel * std::fabs(a) ? 1 : 0;
}

// kind tells which roots are set: 0 a complex pair, as real and imaginary part; 1 a double root in
// roots[0]; 2 two real roots; 3 the single root of a linear equation in roots[0]; 4 none; 5 every
// x solves it. Entries not named are left as they were, so kind must be read first.
void solve_quadratic_tol(double a, double b, double c, double tol, double roots[2], int* kind) {
    if (std::fabs(a) < 1e-9) {
        if (std::fabs(b) < 1e-9) {
            *kind = std::fabs(c) < tol ? 5 : 4;
            return;
        }
        *kind = 3;
        roots[0] = -c / b;
        return;
    }
    // The roots lie sqrt(D) / |a| apart, so |D| < a^2 tol^2 means they are closer than tol and are
    // merged into one. On the negative side the same bound keeps rounding from turning a double
    // root into a complex pair.
    double e = a * (a * tol * tol);
    double D = b * b - 4.0 * a * c;
    if (D < -e) {
        *kind = 0;
        roots[0] = -b / (2.0 * a);
        roots[1] = std::sqrt(-D) / (2.0 * a);
    } else if (D < e) {
        *kind = 1;
        roots[0] = -b / (2.0 * a);
    } else if (D >= e) {
        // One root from the larger-magnitude q, the other from the product
        // c / a, so neither suffers cancellation.
        *kind = 2;
        // The sign of b picks the q in which both terms add up. For x^2 - 3x + 2, D = 1 and q = 2,
        // giving 2 and 1; for x^2 + 3x + 2, q = -2, giving -1 and -2. In both branches roots[0] is
        // the root with +sqrt(D), so for positive a the larger comes first.
        if (b < 0) {
            double q = (std::sqrt(D) - b) / 2.0;
            roots[0] = q / a;
            roots[1] = c / q;
        } else {
            double q = (-b - std::sqrt(D)) / 2.0;
            roots[0] = c / q;
            roots[1] = q / a;
        }
    } else {
        // A NaN discriminant: no usable root.
        *kind = 4;
    }
}

// Straight line through (a, va) and (b, vb), taken at t. A t outside a..b extrapolates. When a and
// b are within tol of each other the slope means nothing, so the mean of the two values is
// returned whatever t is.
double interpolate_guarded(double a, double b, double t, double va, double vb, double tol) {
    if (std::fabs(a - b) > tol) {
        return va + (vb - va) * (t - a) / (b - a);
    }
    return (va + vb) / 2.0;
}

// An empty vector gives 0. A NaN entry fails the comparison and is passed over.
double vectorn_max_abs(int n, const double* v) {
    double big = 0.0;
    for (int i = 0; i < n; ++i) {
        double a = std::fabs(v[i]);
        if (a > big) {
            big = a;
        }
    }
    return big;
}

// ===========================================================================
// 2. Comparing vectors
// ===========================================================================

int vector3_differ(const vector3* a, const vector3* b) {
    // The tolerance holds per coordinate, not for the distance, so points that count as equal may
    // lie up to about 1.7e-9 apart.
    return (std::fabs(a->x - b->x) > 1e-9 || std::fabs(a->y - b->y) > 1e-9 ||
            std::fabs(a->z - b->z) > 1e-9)
               ? 1
               : 0;
}

int vector2_differ(const vector2* a, const vector2* b) {
    return (std::fabs(a->x - b->x) > 1e-9 || std::fabs(a->y - b->y) > 1e-9) ? 1 : 0;
}

int vectorn_equal_tol(const double* a, const double* b, int n, double tol) {
    for (int i = 0; i < n; ++i) {
        if (std::fabs(a[i] - b[i]) > tol) {
            return 0;
        }
    }
    return 1;
}

// Both arguments are arrays of two vectors, and a null one stands for two zero vectors. The same
// pointer twice, or two nulls, is equal without looking at the values.
int vector3_pair_equal_tol(const vector3* a, const vector3* b, double tol) {
    if (a == b) {
        return 1;
    }
    static const vector3 kZeros[2] = {{0, 0, 0}, {0, 0, 0}};
    const vector3* la = a ? a : kZeros;
    const vector3* lb = b ? b : kZeros;
    for (int k = 0; k < 2; ++k) {
        if (std::fabs(la[k].x - lb[k].x) > tol || std::fabs(la[k].y - lb[k].y) > tol ||
            std::fabs(la[k].z - lb[k].z) > tol) {
            return 0;
        }
    }
    return 1;
}

// The comparison is strict, so a tol of 0 fails even for the zero vector.
int vector3_within(const vector3* v, double tol) {
    return (std::fabs(v->x) < tol && std::fabs(v->y) < tol && std::fabs(v->z) < tol) ? 1 : 0;
}

// ===========================================================================
// 3. Points and lines
// ===========================================================================

double point_line_through_dist(const vector3* p, const vector3* a, const vector3* b) {
    // The length of the cross product is the area of the parallelogram on d and w; divided by the
    // length of d it is the height. With a at the origin, b = (2, 0, 0) and p = (5, 3, 0) that is
    // 6 / 2 = 3. The line is unbounded, so p may lie beyond b.
    vector3 d, w, c;
    vector3_sub(b, a, &d);
    vector3_sub(p, a, &w);
    double dd = vector3_dot(&d, &d);
    // The bound is 1e-9 squared. Points a and b this close define no line, so the distance to a is
    // given instead.
    if (dd <= 1e-18) {
        return vector3_length(&w);
    }
    vector3_cross(&d, &w, &c);
    return std::sqrt(vector3_dot(&c, &c) / dd);
}

// dir may have any length, since dividing by its square cancels it. A dir of at most 1e-9 gives
// the squared distance to q.
double point_line_dir_dist_sq(const vector3* p, const vector3* q, const vector3* dir) {
    vector3 w, c;
    vector3_sub(p, q, &w);
    double dd = vector3_dot(dir, dir);
    if (dd <= 1e-18) {
        return vector3_dot(&w, &w);
    }
    vector3_cross(dir, &w, &c);
    return vector3_dot(&c, &c) / dd;
}

// Projects p on the line through a and b without clamping, and returns whether the foot lies on
// the segment lengthened by tol at both ends. For a = (0, 0, 0), b = (4, 0, 0), p = (5, 2, 0) and
// tol 0.5, s is 5, the foot (5, 0, 0), the distance 2, param 1.25 and the answer 0. foot, dist and
// param may each be null.
int point_segment_project(const vector3* p, const vector3* a, const vector3* b, double tol,
                          vector3* foot, double* dist, double* param) {
    vector3 D, W;
    vector3_sub(b, a, &D);
    vector3_sub(p, a, &W);
    double L = vector3_length(&D);
    double s;
    if (L > 1e-9) {
        s = vector3_dot(&D, &W) / L;
        if (foot || dist) {
            vector3 F;
            vector3_lincomb(1.0, a, s / L, &D, &F);
            if (dist) {
                *dist = vector3_dist(&F, p);
            }
            if (foot) {
                *foot = F;
            }
        }
        if (param) {
            *param = s / L;
        }
    } else {
        // The segment is too short for a direction, so a serves as the foot and param is the
        // middle. This s lies inside the segment, so the final test succeeds for any positive tol.
        s = L / 2.0;
        if (dist) {
            *dist = vector3_dist(p, a);
        }
        if (foot) {
            *foot = *a;
        }
        if (param) {
            *param = 0.5;
        }
    }
    return (-tol < s && s < L + tol) ? 1 : 0;
}

int point_project_to_line(const vector3* p, const vector3* dir, const vector3* q, vector3* out) {
    vector3 u, w;
    // A direction too short to normalise leaves out untouched, so the status must be checked
    // before using it.
    if (vector3_normalize(dir, &u) != 0) {
        return MATH_E_TOO_SHORT;
    }
    vector3_sub(p, q, &w);
    vector3_lincomb(1.0, q, vector3_dot(&w, &u), &u, out);
    return 0;
}

void vector3_reject(const vector3* v, const vector3* dir, vector3* out) {
    vector3 u;
    vector3_normalize(dir, &u);  // too short: u stays zero and out = v
    // Subtracts the part of v along dir, leaving what is perpendicular to it.
    vector3_lincomb(1.0, v, -vector3_dot(&u, v), &u, out);
}

// ===========================================================================
// 4. Plane vectors
// ===========================================================================

double vector2_cross(const vector2* a, const vector2* b) { return a->x * b->y - a->y * b->x; }

double vector2_dist_sq(const vector2* a, const vector2* b) {
    double dx = b->x - a->x, dy = b->y - a->y;
    return dx * dx + dy * dy;
}

// Gives the same value as vector2_dist_sq, because the order of subtraction disappears in the
// square.
double vector2_dist_sq_b(const vector2* a, const vector2* b) {
    double dx = a->x - b->x, dy = a->y - b->y;
    return dx * dx + dy * dy;
}

double vectorn_dist_sq(int n, const double* a, const double* b) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        double d = b[i] - a[i];
        sum += d * d;
    }
    return sum;
}

double vectorn_dist(int n, const double* a, const double* b) {
    return std::sqrt(vectorn_dist_sq(n, a, b));
}

void vector2_lincomb(double alpha, const vector2* u, double beta, const vector2* v, vector2* out) {
    *out = vector2{alpha * u->x + beta * v->x, alpha * u->y + beta * v->y};
}

// Returns out so that the call can be nested in another expression.
vector2* vector2_lincomb_r(double alpha, const vector2* u, double beta, const vector2* v,
                           vector2* out) {
    vector2_lincomb(alpha, u, beta, v, out);
    return out;
}

// A vector shorter than 1e-9 gives the zero vector along with the error, so out is written in both
// cases. out may be v.
int vector2_normalize(const vector2* v, vector2* out) {
    double len = vector2_length(v);
    if (len < 1e-9) {
        *out = vector2{0, 0};
        return MATH_E_TOO_SHORT;
    }
    *out = vector2{v->x / len, v->y / len};
    return 0;
}

void vector2_to_vector3(const vector2* v, vector3* out) { *out = vector3{v->x, v->y, 0.0}; }

void vector2_assign(const vector2* src, vector2* dst) { *dst = *src; }

// ===========================================================================
// 5. Averages, copies and swaps
// ===========================================================================

void vector3_centroid(const vector3* points, int count, vector3* out) {
    // Each point is weighted before it is added, which keeps the partial sums from growing with
    // the number of points. For count 0 the loop and its division do not run, and the result is
    // the zero vector.
    vector3 sum{0, 0, 0};
    for (int i = 0; i < count; ++i) {
        vector3_lincomb(1.0, &sum, 1.0 / count, &points[i], &sum);
    }
    *out = sum;
}

int vector3_mean_direction(const vector3* dirs, int count, vector3* out) {
    if (count < 1) {
        *out = vector3{0, 0, 0};
        return MATH_E_NONE;
    }
    // A single direction is returned as it stands, without being normalised.
    if (count == 1) {
        *out = dirs[0];
        return 0;
    }
    vector3 sum{0, 0, 0};
    for (int i = 0; i < count; ++i) {
        double f = 1.0 / count;
        // A direction pointing against the first is added reversed, so that (1, 0, 0) and (-1, 0,
        // 0) average to (1, 0, 0) instead of cancelling. The first one therefore fixes the sense
        // of the result.
        if (i > 0 && vector3_dot(&dirs[0], &dirs[i]) < 0) {
            f = -f;
        }
        vector3_lincomb(1.0, &sum, f, &dirs[i], &sum);
    }
    return vector3_normalize(&sum, out);
}

// Direction and length are averaged apart: the direction by vector3_mean_direction, so opposite
// vectors support each other, and the length as the plain mean. (2, 0, 0) and (-4, 0, 0) give (3,
// 0, 0).
int vector3_mean_vector(const vector3* vecs, int count, vector3* out) {
    if (count < 1) {
        *out = vector3{0, 0, 0};
        return MATH_E_NONE;
    }
    auto* units = static_cast<vector3*>(getmem(sizeof(vector3) * static_cast<size_t>(count)));
    if (!units) {
        *out = vector3{0, 0, 0};
        return MATH_E_NONE;
    }
    double sum = 0.0;
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        double len = vector3_length(&vecs[i]);
        sum += len;
        // A vector too short for a direction is left out of units but still counts in the mean
        // length: (2, 0, 0) with a zero vector gives (1, 0, 0). If none is kept, the direction
        // call reports MATH_E_NONE and sets out to zero.
        if (len >= 1e-9) {
            vector3_scale(1.0 / len, &vecs[i], &units[kept++]);
        }
    }
    int status = vector3_mean_direction(units, kept, out);
    if (status == 0) {
        vector3_scale(sum / count, out, out);
    }
    // Reached on success and failure alike, so the buffer is released either way.
    rlsmem(units);
    return status;
}

void axis_pair_copy(const vector3* src, vector3* dst) {
    if (!src) {
        dst[0] = vector3{1, 0, 0};
        dst[1] = vector3{0, 1, 0};
        return;
    }
    // Both vectors are read before either is written, so src and dst may overlap. A null src has
    // already given the x and y axes.
    vector3 a = src[0], b = src[1];
    dst[0] = a;
    dst[1] = b;
}

vector3* vector3_swap(vector3* a, vector3* b) {
    vector3 t = *a;
    *a = *b;
    *b = t;
    return a;
}

void vector2_swap(vector2* a, vector2* b) {
    vector2 t = *a;
    *a = *b;
    *b = t;
}

void int3_swap(int* a, int* b) {
    // Works on exactly three ints, so both arrays must hold at least that many.
    for (int i = 0; i < 3; ++i) {
        int t = a[i];
        a[i] = b[i];
        b[i] = t;
    }
}
