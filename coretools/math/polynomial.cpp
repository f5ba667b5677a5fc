// Polynomials, intervals and scalar functions: the general root finder with
// its fixed starting points, polishing and deflation; complex evaluation;
// Taylor shifts; integer powers, rounding, interval joins and small helpers.
// All stateless.

#include <cfloat>
#include <cmath>
#include <cstring>

#include "coretools/math/poly.h"
#include "coretools/math/vector.h"
#include "math_internal.h"

// ===========================================================================
// Complex evaluation and the root finder
// ===========================================================================

void poly_eval_complex(double x, double y, int d, const double* b, double* re_p, double* im_p,
                       double* re_dp, double* neg_im_dp) {
    double pr = 0, pi = 0, dr = 0, di = 0;
    double wr = 1, wi = 0;  // z^i
    for (int i = 0; i <= d; ++i) {
        double coef = b[d - i];
        if (i >= 1) {
            dr += i * coef * wr;
            di += i * coef * wi;
            double nr = wr * x - wi * y;
            wi = wr * y + wi * x;
            wr = nr;
        }
        pr += coef * wr;
        pi += coef * wi;
    }
    *re_p = pr;
    *im_p = pi;
    *re_dp = dr;
    *neg_im_dp = -di;
}

namespace {

// Newton steps on the descending b (degree d) from z, at most 500; false
// when p' vanishes. converged tells whether the step test was met.
bool newton_complex(const double* b, int d, double tol, double* zr, double* zi, bool* converged) {
    *converged = false;
    for (int step = 0; step < 500; ++step) {
        double pr, pi, dr, ndi;
        poly_eval_complex(*zr, *zi, d, b, &pr, &pi, &dr, &ndi);
        double den = dr * dr + ndi * ndi;
        if (den == 0) {
            return false;
        }
        // p / p' = p conj(p') / |p'|^2, and conj(p') = dr + i ndi.
        double dzr = (pr * dr - pi * ndi) / den;
        double dzi = (pr * ndi + pi * dr) / den;
        *zr -= dzr;
        *zi -= dzi;
        if (std::fabs(dzr) + std::fabs(dzi) < tol) {
            *converged = true;
            return true;
        }
    }
    return true;
}

// Whether x + iy is a root of the descending b (degree d) as far as its
// evaluation can tell: |p| within the rounding bound of Horner's rule,
// 2 d eps sum |b_i| |z|^i.
bool is_root_within_rounding(const double* b, int d, double x, double y) {
    double pr, pi, dr, ndi;
    poly_eval_complex(x, y, d, b, &pr, &pi, &dr, &ndi);
    const double r = std::hypot(x, y);
    double scale = 0, power = 1;
    for (int i = d; i >= 0; --i) {
        scale += std::fabs(b[i]) * power;
        power *= r;
    }
    return std::hypot(pr, pi) <= 2 * d * DBL_EPSILON * scale;
}

// Whether the polished z is nearer to the unpolished u than to every root
// already taken (the first `taken` of re, im).
bool nearest_to_own(double zr, double zi, double ur, double ui, const double* re, const double* im,
                    int taken) {
    const double own = std::hypot(zr - ur, zi - ui);
    for (int k = 0; k < taken; ++k) {
        if (!(own < std::hypot(zr - re[k], zi - im[k]))) {
            return false;
        }
    }
    return true;
}

void reverse(double* c, int count) {
    for (int i = 0, j = count - 1; i < j; ++i, --j) {
        double t = c[i];
        c[i] = c[j];
        c[j] = t;
    }
}

}  // namespace

int poly_roots_tol(double* c, double* work, int n, double* re, double* im, double tol) {
    if (n >= 0 && c[n] == 0) {
        return POLY_E_LEADING_ZERO;
    }
    if (n < 1) {
        return POLY_E_DEGREE_LOW;
    }
    if (n > 36) {
        return POLY_E_DEGREE_HIGH;
    }
    for (int i = 0; i <= n; ++i) {
        work[n - i] = c[i];
    }
    // c holds the undeflated polynomial in descending order while we work,
    // so polishing can evaluate it; it is put back before returning.
    reverse(c, n + 1);
    int d = n;
    int polish = n + 1;  // coefficients of the undeflated polynomial in use
    int out = 0;
    int status = 0;
    while (d > 0) {
        double g, h;
        double zr = 0, zi = 0;
        bool pair = false;
        if (work[d] == 0) {
            --d;
            --polish;
            re[out] = 0;
            im[out] = 0;
            ++out;
            continue;  // dividing by t leaves work as it is
        }
        double o = 0.00500101, t = 0.01000101;
        bool found = false;
        for (int attempt = 0; attempt < 5 && !found; ++attempt) {
            double no = -10 * t, nt = -10 * o;
            o = no;
            t = nt;
            zr = o;
            zi = t;
            bool converged;
            if (!newton_complex(work, d, tol, &zr, &zi, &converged) || !converged) {
                continue;
            }
            found = true;
        }
        if (!found) {
            status = POLY_E_NO_CONVERGENCE;
            break;
        }
        double keepR = zr, keepI = zi;
        bool converged;
        // Near a repeated root polishing may wander from a root of the
        // input, or jump to a neighbour already deflated out: a deflated
        // root that is a root of the input is kept then. One that is no
        // root of the input is polished.
        const bool polished = newton_complex(c, polish - 1, tol, &zr, &zi, &converged);
        if (!polished || ((!converged || !nearest_to_own(zr, zi, keepR, keepI, re, im, out)) &&
                          is_root_within_rounding(c, polish - 1, keepR, keepI))) {
            zr = keepR;
            zi = keepI;
        }
        // A pair needs two places; with one left the root is real (the
        // deflated polynomial is then linear with real coefficients).
        if (d >= 2 && std::fabs(zr) * 0.0001 < std::fabs(zi)) {
            pair = true;
            g = 2 * zr;
            h = zr * zr + zi * zi;
            d -= 2;
        } else {
            zi = 0;
            g = zr;
            h = 0;
            d -= 1;
        }
        if (d >= 1) {
            work[1] += g * work[0];
        }
        for (int l = 2; l <= d; ++l) {
            work[l] += g * work[l - 1] - h * work[l - 2];
        }
        re[out] = zr;
        im[out] = zi;
        ++out;
        if (pair) {
            re[out] = zr;
            im[out] = -zi;
            ++out;
        }
    }
    reverse(c, n + 1);
    return status;
}

int poly_root_cmplx(double* c, double* work, int n, double* re, double* im) {
    return poly_roots_tol(c, work, n, re, im, 1e-5);
}

double poly_eval(int n, const double* coef, double x) {
    double v = coef[0];
    for (int i = 1; i <= n; ++i) {
        v = v * x + coef[i];
    }
    return v;
}

// ===========================================================================
// Shifts
// ===========================================================================

void poly_shift(const double* c, int n, double shift, double* out) {
    if (n < 0) {
        return;
    }
    if (std::fabs(shift) < 1e-9) {
        if (out != c) {
            std::memmove(out, c, sizeof(double) * static_cast<size_t>(n + 1));
        }
        return;
    }
    int m = n + 1;
    // The row vector c times the lower triangular matrix of C(i, j) s^(i-j).
    ctmath::Scratch<double, 64> mat(static_cast<long>(m) * m);
    ctmath::Scratch<double, 16> copy(m);
    double* f = mat.get();
    double* cc = copy.get();
    if (f == nullptr || cc == nullptr) {
        return;
    }
    std::memcpy(cc, c, sizeof(double) * static_cast<size_t>(m));
    for (int i = 0; i < m; ++i) {
        for (int j = 0; j <= i; ++j) {
            f[i * m + j] = binomial_coeff(i, j) * power_int(shift, i - j);
        }
    }
    for (int j = 0; j < m; ++j) {
        double s = 0;
        for (int i = j; i < m; ++i) {
            s += cc[i] * f[i * m + j];
        }
        out[j] = s;
    }
}

void poly_shift_2d(const double* grid, int rows, int cols, double sb, double tc, double* out) {
    if (rows < 1 || cols < 1) {
        return;
    }
    long count = static_cast<long>(rows) * cols;
    if (std::fabs(sb) < 1e-9 && std::fabs(tc) < 1e-9) {
        if (out != grid) {
            std::memmove(out, grid, sizeof(double) * static_cast<size_t>(count));
        }
        return;
    }
    // Shift each column's polynomial in s, then each row's in t.
    ctmath::Scratch<double, 64> work(count);
    ctmath::Scratch<double, 16> line(rows > cols ? rows : cols);
    double* w = work.get();
    double* l = line.get();
    if (w == nullptr || l == nullptr) {
        return;
    }
    std::memcpy(w, grid, sizeof(double) * static_cast<size_t>(count));
    for (int j = 0; j < cols; ++j) {
        for (int i = 0; i < rows; ++i) {
            l[i] = w[i * cols + j];
        }
        poly_shift(l, rows - 1, sb, l);
        for (int i = 0; i < rows; ++i) {
            w[i * cols + j] = l[i];
        }
    }
    for (int i = 0; i < rows; ++i) {
        poly_shift(w + i * cols, cols - 1, tc, w + i * cols);
    }
    std::memcpy(out, w, sizeof(double) * static_cast<size_t>(count));
}

// ===========================================================================
// Scalars
// ===========================================================================

double power_int(double x, int k) {
    // The exponent's magnitude as unsigned, so k = INT_MIN negates safely.
    unsigned long long e = k < 0 ? 0ULL - static_cast<unsigned long long>(static_cast<long long>(k))
                                 : static_cast<unsigned long long>(k);
    if (k < 0) {
        x = 1 / x;
    }
    double r = 1;
    while (e > 0) {
        if (e % 2 == 1) {
            r *= x;
            --e;
        } else {
            x *= x;
            e /= 2;
        }
    }
    return r;
}

int nearest_int(double x) { return ctmath_double_to_int(std::floor(x + 0.5)); }

int is_integral(double x) {
    double a = nearest_int(x);
    double e = std::fabs(x - a);
    return (a != 0 && std::fabs(e / a) < 1e-12) || (a == 0 && e < 1e-12) ? 1 : 0;
}

int interval_join_tol(const double p[2], const double q[2], double out[2], double tol) {
    if (q[0] - tol > p[1] || p[0] - tol > q[1] || (q[0] + tol < p[1] && p[0] + tol < q[1])) {
        return MATH_E_DISJOINT;
    }
    if (out != nullptr) {
        double lo = p[0] < q[0] ? p[0] : q[0];
        double hi = p[1] > q[1] ? p[1] : q[1];
        out[0] = lo;
        out[1] = hi;
    }
    return 0;
}

int interval_join(const double p[2], const double q[2], double out[2]) {
    return interval_join_tol(p, q, out, 1e-9);
}

int interval_join_unordered(const double p[2], const double q[2], double out[2], double tol) {
    bool pUp = p[0] < p[1];
    double pp[2] = {pUp ? p[0] : p[1], pUp ? p[1] : p[0]};
    double qq[2] = {q[0] < q[1] ? q[0] : q[1], q[0] < q[1] ? q[1] : q[0]};
    double joined[2];
    int s = interval_join_tol(pp, qq, joined, tol);
    if (s == 0 && out != nullptr) {
        out[0] = pUp ? joined[0] : joined[1];
        out[1] = pUp ? joined[1] : joined[0];
    }
    return s;
}

void vector2_midpoint(const vector2* a, const vector2* b, vector2* out) {
    out->x = (a->x + b->x) / 2;
    out->y = (a->y + b->y) / 2;
}

int keep_larger_magnitude(double* stored, double x) {
    if (std::fabs(*stored) < std::fabs(x)) {
        *stored = x;
        return 1;
    }
    return 0;
}

double vector3_length_or_one(const vector3* v) { return v != nullptr ? vector3_length(v) : 1; }

void angle_sin_cos(double t, double* s, double* c) {
    *s = std::sin(t);
    *c = std::cos(t);
}

void sinh_cosh(double x, double* sh, double* ch) {
    double e = std::exp(x);
    *sh = (e - 1 / e) / 2;
    *ch = (e + 1 / e) / 2;
}

double asinh_of(double x) { return std::log(x + std::sqrt(x * x + 1)); }

double acosh_of(double x) {
    double q = x * x - 1;
    return std::log(x + (q <= 0 ? 0 : std::sqrt(q)));
}
