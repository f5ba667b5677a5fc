// Linear and quadratic systems.
//
// Divisions, in order:
//   1. Gaussian elimination with partial pivoting
//   2. n equations, one of them quadratic
//   3. Skew-line angle conditions
//   4. a sin t + b cos t = c, and the forgiving square root

#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "btk/mem.h"
#include "coretools/math/determ.h"
#include "coretools/math/linsolve.h"
#include "coretools/math/scalar.h"
#include "coretools/math/vector.h"
#include "math_internal.h"

using ctmath::kPi;
using ctmath::kTwoPi;

using ctmath::Scratch;

// ===========================================================================
// 1. Gaussian elimination with partial pivoting
// ===========================================================================

namespace {

// row -= f * pivot where pivot is not zero; the rows are distinct. With
// kLanes, two lanes at a time where the target has them: the same products
// and differences, so the same bits. Where the pivot is zero the lane
// subtracts +0 instead, which leaves every value as it was (-0 included).
template <bool kLanes>
void eliminate(double* row, const double* pivot, double f, int count) {
    int j = 0;
#if defined(__SSE2__)
    if constexpr (kLanes) {
        const __m128d vf = _mm_set1_pd(f), zero = _mm_setzero_pd();
        for (; j + 2 <= count; j += 2) {
            __m128d p = _mm_loadu_pd(pivot + j), r = _mm_loadu_pd(row + j);
            __m128d t = _mm_and_pd(_mm_cmpneq_pd(p, zero), _mm_mul_pd(vf, p));
            _mm_storeu_pd(row + j, _mm_sub_pd(r, t));
        }
    }
#endif
    for (; j < count; ++j) {
        if (pivot[j] != 0.0) {
            row[j] -= f * pivot[j];
        }
    }
}

// row *= inv where row is not zero (a zero keeps its sign).
template <bool kLanes>
void scale_row(double* row, double inv, int count) {
    int j = 0;
#if defined(__SSE2__)
    if constexpr (kLanes) {
        const __m128d vi = _mm_set1_pd(inv), zero = _mm_setzero_pd();
        for (; j + 2 <= count; j += 2) {
            __m128d v = _mm_loadu_pd(row + j);
            __m128d nz = _mm_cmpneq_pd(v, zero);
            __m128d w = _mm_mul_pd(v, vi);
            _mm_storeu_pd(row + j, _mm_or_pd(_mm_and_pd(nz, w), _mm_andnot_pd(nz, v)));
        }
    }
#endif
    for (; j < count; ++j) {
        if (row[j] != 0.0) {
            row[j] *= inv;
        }
    }
}

}  // namespace

namespace {

// The elimination; with kOneRhs the right-hand-side count is known to be one,
// so its loops fold away (the Newton step's solve). A size kN above zero is
// known when compiling: the smallest systems' loops unroll and their row
// table stays in registers, where the bookkeeping outweighs the arithmetic.
template <int kN, bool kOneRhs>
int solveCore(int nArg, int nrhsArg, double* A, double* B, double tol, int* det_sign) {
    const int n = kN > 0 ? kN : nArg;
    const int nrhs = kOneRhs ? 1 : nrhsArg;
    // A known size keeps its row table in registers; set below.
    double* fixedRows[kN > 0 ? kN : 1];
    Scratch<double*, 25> table(kN > 0 ? 0 : n, coretools::kScratchNoFill);
    double** row = kN > 0 ? fixedRows : table.get();
    if (n > 0 && !row) {
        if (det_sign) {
            *det_sign = 0;
        }
        return MATH_E_DEGENERATE;
    }
    for (int i = 0; i < n; ++i) {
        row[i] = A + i * n;
    }
    int sign = 1;
    for (int i = 0; i < n; ++i) {
        int p = i;
        double best = std::fabs(row[i][i]);
        for (int r = i + 1; r < n; ++r) {
            double m = std::fabs(row[r][i]);
            if (m > best) {
                best = m;
                p = r;
            }
        }
        if (!(best > tol)) {
            if (det_sign) {
                *det_sign = 0;
            }
            return MATH_E_DEGENERATE;
        }
        if (p != i) {
            double* t = row[i];
            row[i] = row[p];
            row[p] = t;
            for (int k = 0; k < nrhs; ++k) {
                double* b = B + k * n;
                double v = b[i];
                b[i] = b[p];
                b[p] = v;
            }
            sign = -sign;
        }
        double* piv = row[i];
        if (piv[i] < 0) {
            sign = -sign;
        }
        double inv = 1.0 / piv[i];
        scale_row<kN == 0>(piv + i, inv, n - i);
        for (int k = 0; k < nrhs; ++k) {
            B[k * n + i] *= inv;
        }
        // The pivot's right-hand side, read once where there is one.
        const double bi1 = B[i];
        for (int l = i + 1; l < n; ++l) {
            double* rl = row[l];
            double f = rl[i];
            if (f == 0.0) {
                continue;
            }
            eliminate<kN == 0>(rl + i + 1, piv + i + 1, f, n - i - 1);
            for (int k = 0; k < nrhs; ++k) {
                double bi = kOneRhs ? bi1 : B[k * n + i];
                if (bi != 0.0) {
                    B[k * n + l] -= f * bi;
                }
            }
        }
    }
    // Back substitution, one right-hand side at a time: the running value
    // stays in a register, with the same subtractions in the same order.
    for (int k = 0; k < nrhs; ++k) {
        double* b = B + k * n;
        for (int s = n - 2; s >= 0; --s) {
            const double* rs = row[s];
            double acc = b[s];
            for (int j = s + 1; j < n; ++j) {
                const double a = rs[j];
                const double bj = b[j];
                if (a != 0.0 && bj != 0.0) {
                    acc -= a * bj;
                }
            }
            b[s] = acc;
        }
    }
    if (det_sign) {
        *det_sign = sign;
    }
    return 0;
}

}  // namespace

int solvelin_sys_core(int n, int nrhs, double* A, double* B, double tol, int* det_sign) {
    if (nrhs == 1) {
        switch (n) {
            case 2:
                return solveCore<2, true>(n, 1, A, B, tol, det_sign);
            case 3:
                return solveCore<3, true>(n, 1, A, B, tol, det_sign);
            case 4:
                return solveCore<4, true>(n, 1, A, B, tol, det_sign);
            default:
                return solveCore<0, true>(n, 1, A, B, tol, det_sign);
        }
    }
    return solveCore<0, false>(n, nrhs, A, B, tol, det_sign);
}

int solvelin_sys_multi(int n, int nrhs, double* A, double* B, double tol) {
    return solvelin_sys_core(n, nrhs, A, B, tol, nullptr);
}

int solvelin_sys_multi_det(int n, int nrhs, double* A, double* B, double tol, int* det_sign) {
    return solvelin_sys_core(n, nrhs, A, B, tol, det_sign);
}

int solvelin_sys(int n, double* A, double* b) {
    return solvelin_sys_core(n, 1, A, b, 1e-4, nullptr);
}

int solvelin_sys_tol(int n, double* A, double* b, double tol) {
    return solvelin_sys_core(n, 1, A, b, tol, nullptr);
}

int solvelin_sys_det(int n, double* A, double* b, double tol, int* det_sign) {
    return solvelin_sys_core(n, 1, A, b, tol, det_sign);
}

// ===========================================================================
// 2. n equations, one of them quadratic
// ===========================================================================

int solvequad_sys(int n, const double* A, double* b, double tol, double* x2, int* desc,
                  const double* Q, int* count, unsigned flags) {
    // A quadratic row outside the matrix is an unsupported description too.
    if (desc[0] != 1 || desc[1] < 0 || desc[1] >= n) {
        return MATH_E_UNSUPPORTED;
    }
    if (desc[2] >= n || desc[2] < -1) {
        desc[2] = -1;
    }
    const int g = desc[1];
    const int m = n - 1;
    // Four vectors of n doubles and an (n-1) by (n-1) matrix.
    Scratch<double, 28> vecs(4 * n);
    Scratch<double, 36> mat(m * m > 0 ? m * m : 1);
    double* c = vecs.get();
    double* p = c + n;
    double* rhs = p + n;  // two right-hand sides of n - 1 (n doubles reserved each)
    double* Qv = c + 3 * n;
    double* M = mat.get();
    if (!c || !M) {
        return MATH_E_SINGULAR;
    }
    int k = desc[2];
    for (;;) {
        bool chosen = k == -1;
        if (chosen && determ_pivot_column(n, A, g, &k, tol) != 0) {
            return MATH_E_SINGULAR;
        }
        for (int i = 0, r = 0; i < n; ++i) {
            if (i == g) {
                continue;
            }
            for (int j = 0, col = 0; j < n; ++j) {
                if (j != k) {
                    M[r * m + col++] = A[i * n + j];
                }
            }
            rhs[r] = b[i];
            rhs[m + r] = -A[i * n + k];
            ++r;
        }
        if (solvelin_sys_multi(m, 2, M, rhs, tol) == 0) {
            break;
        }
        if (chosen) {
            if (get_run_mode() != 0) {
                spg_printf(" solvequad_sys error: can't solve linear system.\n");
            }
            return MATH_E_SINGULAR;
        }
        desc[2] = -1;
        k = -1;
    }
    for (int i = 0; i < n; ++i) {
        if (i < k) {
            c[i] = rhs[i];
            p[i] = rhs[m + i];
        } else if (i == k) {
            c[i] = 0.0;
            p[i] = 1.0;
        } else {
            c[i] = rhs[i - 1];
            p[i] = rhs[m + i - 1];
        }
    }
    const double* Ag = A + g * n;
    matrix_multiply(n, n, 1, Q, p, Qv);
    double C2 = vectorn_dot(n, p, Qv);
    double cQp = vectorn_dot(n, c, Qv);
    matrix_multiply(n, n, 1, Q, c, Qv);
    double pQc = vectorn_dot(n, p, Qv);
    double cQc = vectorn_dot(n, c, Qv);
    double C1 = vectorn_dot(n, Ag, p) + cQp + pQc;
    double C0 = vectorn_dot(n, Ag, c) - b[g] + cQc;

    double t1, t2 = 0.0;
    int solutions = 1;
    if (tol > std::fabs(C2) && tol > std::fabs(C1)) {
        // Doubly degenerate: the point of the line nearest the origin.
        double t = -vectorn_dot(n, c, p) / vectorn_dot(n, p, p);
        vectorn_lincomb(n, 1.0, c, t, p, b);
        *count = 1;
        return MATH_E_SINGULAR;
    }
    if (tol > std::fabs(C2)) {
        t1 = -C0 / C1;
    } else {
        double B = C1 / (2 * C2);
        double D = B * B - C0 / C2;
        if (tol * tol > D || (tol * std::fabs(B) > D && (flags & 1u))) {
            t1 = -B;
        } else {
            double r = std::sqrt(D);
            solutions = 2;
            if (-B > 0) {
                double q = -B + r;
                t1 = (C0 / C2) / q;
                t2 = q;
            } else {
                double q = -B - r;
                t1 = q;
                t2 = (C0 / C2) / q;
            }
        }
    }
    vectorn_lincomb(n, 1.0, c, t1, p, b);
    if (solutions == 2) {
        vectorn_lincomb(n, 1.0, c, t2, p, x2);
        if ((flags & 2u) && 10 * vectorn_dot(n, x2, x2) < vectorn_dot(n, b, b)) {
            vectorn_copy(n, b, Qv);
            vectorn_copy(n, x2, b);
            vectorn_copy(n, Qv, x2);
        }
    }
    *count = solutions;
    return 0;
}

int solvequad_sys_default(int n, const double* A, double* b, double tol, double* x2, int* desc,
                          const double* Q, int* count) {
    return solvequad_sys(n, A, b, tol, x2, desc, Q, count, 0);
}

// ===========================================================================
// 3. Skew-line angle conditions
// ===========================================================================

namespace {

// The root of kind 2 whose connecting vector points as the cosine's sign
// asks (sense(root) > 0 exactly when cosine > 0), else the first; kinds 1
// and 3 the first; false for no usable root.
template <typename Sense>
bool pick_root(double a, double b, double c, double tol, double cosine, Sense sense, double* root) {
    double roots[2] = {0, 0};
    int kind = -1;
    solve_quadratic_tol(a, b, c, tol, roots, &kind);
    if (kind == 2) {
        *root = ((sense(roots[1]) > 0) == (cosine > 0)) ? roots[1] : roots[0];
        return true;
    }
    if (kind == 1 || kind == 3) {
        *root = roots[0];
        return true;
    }
    return false;
}

}  // namespace

int skew_line_params(const vector3* p1, const vector3* d1, double angle1, const vector3* p2,
                     const vector3* d2, double angle2, double tol, double out[2]) {
    auto exchanged = [&]() {
        double swapped[2];
        int status = skew_line_params(p2, d2, angle2, p1, d1, angle1, tol, swapped);
        if (status == 0) {
            out[0] = swapped[1];
            out[1] = swapped[0];
        }
        return status;
    };
    vector3 u1, u2, w;
    vector3_normalize(d1, &u1);
    vector3_normalize(d2, &u2);
    vector3_sub(p2, p1, &w);
    double f = vector3_dot(&u1, &u2), g = vector3_dot(&u1, &w), h = vector3_dot(&u2, &w);
    double c1 = std::cos(angle1), c2 = std::cos(angle2);
    // D(s, t) = w + t u2 - s u1
    auto D = [&](double s, double t) {
        vector3 d;
        vector3_lincomb(t, &u2, -s, &u1, &d);
        vector3_add(&d, &w, &d);
        return d;
    };
    if (std::sin(angle1) >= 0.99999902) {
        double r = 1 - f * f, hp = h - f * g, m = vector3_dot(&w, &w), o = c2 * c2;
        double t;
        auto sense = [&](double tt) {
            vector3 d = D(g + f * tt, tt);
            return vector3_dot(&u2, &d);
        };
        if (!pick_root(o * r - r * r, 2 * (o * hp - hp * r), o * (m - g * g) - hp * hp, tol, c2,
                       sense, &t)) {
            return MATH_E_FAILED;
        }
        out[0] = g + f * t;
        out[1] = t;
        return 0;
    }
    if (std::sin(angle2) >= 0.99999902) {
        return exchanged();
    }
    double m = -(c2 * f + c1), r = -(c1 * f + c2);
    if (std::fabs(m) < 1e-9) {
        if (std::fabs(r) < 1e-9) {
            if (get_run_mode() != 0) {
                spg_printf("Error in skew_line_params().\n");
            }
            return MATH_E_FAILED;
        }
        return exchanged();
    }
    double v = r / m, A = (c2 * g + c1 * h) / m;
    double u = c1 * c1, wp = f * v - 1, Bp = g + f * A;
    double s;
    auto sense = [&](double ss) {
        vector3 d = D(ss, A + v * ss);
        return -vector3_dot(&u1, &d);
    };
    if (!pick_root(u * (v * v - 2 * f * v + 1) - wp * wp,
                   2 * (u * (h * v - g + v * A - f * A) - wp * Bp),
                   u * (vector3_dot(&w, &w) + 2 * h * A + A * A) - Bp * Bp, tol, c1, sense, &s)) {
        return MATH_E_FAILED;
    }
    out[0] = s;
    out[1] = A + v * s;
    return 0;
}

// ===========================================================================
// 4. a sin t + b cos t = c, and the forgiving square root
// ===========================================================================

double sqrt_clamped(double x) {
    if (x < 0 && x > -1e-13) {
        return 0.0;
    }
    return std::sqrt(x);
}

namespace {
double into_full_turn(double t) {
    if (t < 0) {
        return t + kTwoPi;
    }
    if (t >= kTwoPi) {
        return t - kTwoPi;
    }
    return t;
}
}  // namespace

int solve_sin_cos(double a, double b, double c, double t[2]) {
    double d = a * a + b * b;
    if (d < 1e-9 && std::fabs(c) < 1e-9) {
        return 3;
    }
    if (d < 1e-9 || c * c / d > 1.000000001) {
        return 0;
    }
    double phi = std::atan2(b, a);
    if (std::fabs(c * c / d - 1) < 1e-9) {
        t[0] = into_full_turn(c > 0 ? kPi / 2 - phi : -phi - kPi / 2);
        return 1;
    }
    double psi = std::atan2(c, sqrt_clamped(d - c * c));
    t[0] = into_full_turn(psi - phi);
    t[1] = into_full_turn(kPi - phi - psi);
    return 2;
}
