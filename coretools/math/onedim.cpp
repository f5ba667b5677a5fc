// One-dimensional roots, extrapolation and integration: root scanning with
// Brent-style refinement, feasible intervals, the pass-based sample
// refinement driver, extrapolation to step zero, Romberg integration and
// three-point quadratic interpolation. Callback-driven; stateless.
//
// Divisions, in order:
//   1. Roots on an interval
//   2. Sample refinement driver
//   3. Extrapolation
//   4. Romberg integration
//   5. Interpolation

#include <cmath>

#include "btk/xar.h"
#include "coretools/math/onedim.h"
#include "coretools/math/scalar.h"
#include "math_internal.h"

// ===========================================================================
// 1. Roots on an interval
// ===========================================================================

int root_scan(root_fn fn, void* user, double start, double end, double step, double** roots,
              int** directions) {
    // Rounding up makes the grid end exactly at end with cells no wider than step. From 0 to 1
    // with step 0.3, k is 4 and h is 0.25. A negative step works when end lies below start.
    int k = ceil_to_int((end - start) / step);
    if (k < 1) {
        return 0;  // no grid: end not after start, or a step of the wrong sign
    }
    double h = (end - start) / k;
    double fprev = 0;
    int s = fn(start, &fprev, 1, user, h, 1);
    if (s != 0) {
        return s;
    }
    for (int i = 1; i <= k; ++i) {
        double a = start + (i - 1) * h, b = start + i * h;
        double fcur = 0;
        s = fn(b, &fcur, 1, user, h, 1);
        if (s != 0) {
            return s;
        }
        // A product of 0 counts as well, so a root lying exactly on a grid point is found without
        // a sign change.
        if (fprev * fcur <= 0) {
            double root = a;
            s = root_refine(fn, &root, a, b, user);
            if (s != 0) {
                return s;
            }
            // Roots are appended in scan order, and those found before a later failure remain in
            // the caller's array.
            xar_alloc_or_append(roots, 1, &root, sizeof(double), 10);
            if (directions != nullptr) {
                // Direction 0 means the function falls through the root and 1 that it rises. One
                // nonzero end is enough: fprev = 0 with fcur = -2 gives 0.
                int dir = fprev > 0 || fcur < 0 ? 0 : 1;
                xar_alloc_or_append(directions, 1, &dir, sizeof(int), 10);
            }
        }
        fprev = fcur;
    }
    return 0;
}

// Narrows a bracket whose ends have opposite signs. The newest point is a, the opposite end is b,
// and c is the previous a. The callback computes values when its third argument is 1 and decides
// on acceptance when it is 0.
int root_refine(root_fn fn, double* root, double a, double b, void* user) {
    double step = std::fabs(a - b);
    double fa = 0, fb = 0;
    *root = a;
    int s = fn(a, &fa, 1, user, step, 1);
    if (s == 0) {
        s = fn(b, &fb, 1, user, step, 1);
    }
    if (s != 0) {
        return s;
    }
    if (fa * fb > 0) {
        return MATH_E_FAILED;
    }
    // An end that is already a root is answered at once, with b preferred if both are zero.
    if (fa * fb == 0) {
        *root = fb == 0 ? b : a;
        return 0;
    }
    // NaN makes both product tests above false, so it has to be caught separately.
    if (fa != fa || fb != fb) {
        return MATH_E_FAILED;  // NaN values bracket nothing
    }
    double c = b, fc = fb;
    for (int i = 1; i <= 29; ++i) {
        // Interpolation is tried only while the newest value is smaller than the previous one;
        // otherwise the bracket is halved.
        if (std::fabs(fa) < std::fabs(fc)) {
            // Inverse quadratic interpolation through a, b and c (a secant
            // step while b and c coincide).
            double sr = fa / fc;
            double p, q;
            if (b != c) {
                double t = fa / fb, u = fc / fb;
                p = sr * ((b - a) * u * (t - u) - (a - c) * (1 - t));
                q = (t - 1) * (sr - 1) * (u - 1);
            } else {
                // For a = 0, b = 4, fa = -1 and fb = 3, sr is -1/3, p and q are both -4/3, and the
                // step is 1, where the straight line crosses zero.
                p = (b - a) * sr;
                q = sr - 1;
            }
            if (q != 0) {
                step = p / q;
            }
            // The ratio exceeds 1 only for a step towards b that is shorter than the bracket. With
            // b - a = 4, steps of 5 and -1 give 0.8 and -4 and are replaced by 2. The negated test
            // also catches NaN.
            if (q == 0 || !((b - a) / step > 1)) {
                step = (b - a) / 2;  // would not land strictly inside the bracket
            }
        } else {
            step = (b - a) / 2;
        }
        double prevA = a, prevFa = fa;
        a += step;
        *root = a;
        double ignored = 0;
        // Acceptance is asked before the new value is computed. Only 1 goes on; 0 ends with
        // success at the current root, and other codes are returned as errors.
        s = fn(a, &ignored, 0, user, step, i);
        if (s != 1) {
            return s;
        }
        double fnew = 0;
        s = fn(a, &fnew, 1, user, step, i);
        if (s != 0) {
            return s;
        }
        if (fnew == 0) {
            return 0;
        }
        c = prevA;
        fc = prevFa;
        fa = fnew;
        // If the new point has the sign of b, the old a has the opposite one and takes over as b,
        // which keeps the root bracketed. Then b equals c, so an interpolated next step is a
        // secant step.
        if (fa * fb > 0) {
            b = prevA;
            fb = prevFa;
        }
        if (b - a == 0) {
            return MATH_E_NO_CONVERGENCE;
        }
    }
    return MATH_E_NO_CONVERGENCE;
}

namespace {

// Bisects between out (pred 0) and in (pred 1); answers the final in end.
double feasible_edge(double out, double in, int (*pred)(double, void*), void* user, double tol) {
    // At most 17 halvings, which shrink the gap by a factor of 131072 even if tol is never
    // reached. The end called in moves only to points that satisfied pred, so the answer is always
    // on the feasible side.
    for (int i = 0; i < 17 && std::fabs(in - out) > tol; ++i) {
        double mid = (out + in) / 2;
        if (pred(mid, user) != 0) {
            in = mid;
        } else {
            out = mid;
        }
    }
    return in;
}

}  // namespace

int feasible_interval_find(double a, double b, int (*pred)(double x, void* user), void* user,
                           double tol, double* lo, double* hi) {
    // Probes the midpoint, then quarters, eighths and so on. Odd k skips points already tried at a
    // coarser level, giving at most 31 probes. A feasible stretch narrower than 1/32 of the range
    // can be missed.
    for (int n = 2; n <= 32; n *= 2) {
        for (int k = 1; k < n; k += 2) {
            double x = a + k * (b - a) / n;
            if (pred(x, user) != 1) {
                continue;
            }
            // An end that is itself feasible becomes the limit; otherwise the edge is bisected
            // between it and the probe. lo belongs to the side of a, so it exceeds hi when a > b.
            double ea = pred(a, user) != 0 ? a : feasible_edge(a, x, pred, user, tol);
            double eb = pred(b, user) != 0 ? b : feasible_edge(b, x, pred, user, tol);
            // An interval of zero width counts as none, and lo and hi are left unset.
            if (ea == eb) {
                return MATH_E_NONE;
            }
            *lo = ea;
            *hi = eb;
            return 0;
        }
    }
    return MATH_E_NONE;
}

// ===========================================================================
// 2. Sample refinement driver
// ===========================================================================

int refine_samples_pass(int a, int b, const double* s, int ns, const double* s2, int ns2,
                        const refine_callbacks* cb, double** next, double** next2) {
    int status = 0;
    bool two = ns2 > 0;
    // Every stage is guarded by status, so the first nonzero code skips all later callbacks but
    // still reaches the frees. All samples are evaluated before check and collect run.
    for (int i = 0; status == 0 && i < ns; ++i) {
        for (int j = 0; status == 0 && j < (two ? ns2 : 1); ++j) {
            status = cb->evaluate(b, s[i], two ? s2[j] : 0);
        }
    }
    if (status == 0) {
        status = cb->check(a, b, s, ns, two ? s2 : nullptr, two ? ns2 : 0);
    }
    double* cand = static_cast<double*>(xar_alloc(0, sizeof(double), 10));
    double* cand2 = static_cast<double*>(xar_alloc(0, sizeof(double), 10));
    // Collect works on neighbouring pairs, or on cells of the grid in the two-parameter case.
    // Three samples by two give six evaluations and two cells; a single sample gives no interval.
    for (int i = 0; status == 0 && i + 1 < ns; ++i) {
        if (!two) {
            status = cb->collect(a, b, s[i], s[i + 1], 0, 0, &cand, &cand2);
            continue;
        }
        for (int j = 0; status == 0 && j + 1 < ns2; ++j) {
            status = cb->collect(a, b, s[i], s[i + 1], s2[j], s2[j + 1], &cand, &cand2);
        }
    }
    if (status == 0) {
        status =
            cb->choose(a, b, s, ns, two ? s2 : nullptr, two ? ns2 : 0, cand, cand2, next, next2);
    }
    xar_free(&cand);
    xar_free(&cand2);
    return status;
}

int refine_samples(int a, int b, const double* s, int ns, const double* s2, int ns2,
                   const refine_callbacks* cb, int max_passes) {
    // A negative limit selects 20 passes. The first pass always runs, so a limit of 0 acts like 1.
    if (max_passes < 0) {
        max_passes = 20;
    }
    double* out1 = static_cast<double*>(xar_alloc(0, sizeof(double), 10));
    double* out2 = static_cast<double*>(xar_alloc(0, sizeof(double), 10));
    double* in1 = static_cast<double*>(xar_alloc(0, sizeof(double), 10));
    double* in2 = static_cast<double*>(xar_alloc(0, sizeof(double), 10));
    int status = refine_samples_pass(a, b, s, ns, s2, ns2, cb, &out1, &out2);
    int passes = 1;
    // Refinement ends when choose leaves both output arrays empty.
    while (status == 0 && (xar_count(out1) > 0 || xar_count(out2) > 0)) {
        if (passes >= max_passes) {
            status = MATH_E_NO_CONVERGENCE;
            break;
        }
        // The arrays trade places so that the last output becomes the input while the old input is
        // emptied and reused. The caller's own samples serve only the first pass and are never
        // freed here.
        double* t1 = in1;
        double* t2 = in2;
        in1 = out1;
        in2 = out2;
        out1 = t1;
        out2 = t2;
        xar_resize(&out1, 0);
        xar_resize(&out2, 0);
        status =
            refine_samples_pass(a, b, in1, xar_count(in1), in2, xar_count(in2), cb, &out1, &out2);
        ++passes;
    }
    xar_free(&out1);
    xar_free(&out2);
    xar_free(&in1);
    xar_free(&in2);
    return status;
}

// ===========================================================================
// 3. Extrapolation
// ===========================================================================

namespace {

constexpr int kExtrapolateLevels = 20;

// One attempt with step divisor m; *diverged tells whether the corrections
// kept growing.
int extrapolate_attempt(int n, extrapolate_fn fn, void* user, double h, double m, double* E,
                        bool* diverged) {
    *diverged = false;
    // Rows S and T of the table (kExtrapolateLevels entries of n), A0 and A1.
    long rowSize = static_cast<long>(n) * kExtrapolateLevels;
    // One block holds both table rows and the two value vectors, n * 42 doubles in all, which
    // stays inline up to n = 30.
    ctmath::Scratch<double, 30 * (2 * kExtrapolateLevels + 2)> store(2 * rowSize + 2L * n);
    double* S = store.get();
    if (S == nullptr) {
        return MATH_E_BAD_INPUT;
    }
    double* T = S + rowSize;
    double* A0 = T + rowSize;
    double* A1 = A0 + n;
    int st = fn(0, h, user, A0, nullptr, 0);
    for (int i = 0; i < n; ++i) {
        E[i] = A0[i];
    }
    if (st != 0) {
        return st;
    }
    double prevM = 0;
    int growing = 0;
    for (int L = 1; L <= kExtrapolateLevels; ++L) {
        st = fn(0, h / m, user, A1, nullptr, L);
        if (st != 0) {
            return st;
        }
        for (int i = 0; i < n; ++i) {
            // First-order correction. For values 5 + 3h with h = 1 and m = 2, A0 is 8 and A1 is
            // 6.5, so S is -3 and the estimate becomes exactly 5.
            S[i] = 2 * (A1[i] - A0[i]);
        }
        double e = 2;
        for (int k = 1; k <= L - 1; ++k) {
            // The weights run 4, 8, 16 and so on whatever m is. With m = 2 they cancel error terms
            // in h^2, h^3 and up; with m = 4 the whole scheme cancels powers of the square root of
            // h.
            e *= 2;
            for (int i = 0; i < n; ++i) {
                S[k * n + i] = (S[(k - 1) * n + i] - T[(k - 1) * n + i]) * e / (e - 1);
            }
        }
        // Runs downwards because each row of T needs the previous level's value of the row below
        // it. Row 0 is replaced last for the same reason.
        for (int k = L - 1; k >= 1; --k) {
            double ek = std::ldexp(1.0, k + 1);
            for (int i = 0; i < n; ++i) {
                T[k * n + i] = (S[(k - 1) * n + i] - T[(k - 1) * n + i]) / (ek - 1);
            }
        }
        for (int i = 0; i < n; ++i) {
            T[i] = A1[i] - A0[i];
        }
        const double* last = S + (L - 1) * n;
        double M = vectorn_max_abs(n, last);
        // Counts successive corrections that fail to halve. Sizes 1, 0.6, 0.4 and 0.3 all count,
        // the first because prevM starts at 0, so the fourth ends the attempt before its
        // correction is added.
        growing = M > prevM / 2 ? growing + 1 : 0;
        prevM = M;
        if (growing >= 4) {
            *diverged = true;
            return MATH_E_NO_CONVERGENCE;
        }
        for (int i = 0; i < n; ++i) {
            E[i] += last[i];
        }
        // The callback judges the new estimate and its last correction. Any answer but
        // EXTRAPOLATE_GO_ON, success included, is returned as it stands.
        st = fn(1, h, user, E, const_cast<double*>(last), L);
        if (st != EXTRAPOLATE_GO_ON) {
            return st;
        }
        for (int i = 0; i < n; ++i) {
            A0[i] = A1[i];
        }
        h /= m;
    }
    return MATH_E_NO_CONVERGENCE;
}

}  // namespace

int extrapolate_limit(int n, extrapolate_fn fn, void* user, double h, double* out) {
    if (n < 1) {
        return 0;
    }
    bool diverged;
    int st = extrapolate_attempt(n, fn, user, h, 2, out, &diverged);
    // Divergence restarts from the original h with the larger divisor, overwriting the first
    // estimate. Other failures are not retried.
    if (diverged) {
        st = extrapolate_attempt(n, fn, user, h, 4, out, &diverged);
    }
    return st;
}

// ===========================================================================
// 4. Romberg integration
// ===========================================================================

namespace {

constexpr int kRombergRows = 13;
constexpr int kRombergComponents = 100;

}  // namespace

int romberg_integrate_panels(double a, double b, int n, const double* tol,
                             void (*f)(double x, void* user, double* out), void* user, double* out,
                             int mode, int panels) {
    // The work arrays have fixed size, so this check has to come before anything is written to
    // them.
    if (n > kRombergComponents) {
        return MATH_E_BAD_INPUT;
    }
    if (n < 1) {
        return 0;
    }
    if (a == b) {
        for (int i = 0; i < n; ++i) {
            out[i] = 0;
        }
        return 0;
    }
    if (mode < 0 || mode > 3) {
        return MATH_E_UNSUPPORTED;
    }
    if (panels < 1) {
        panels = 1;
    }
    double T[kRombergRows][kRombergComponents];
    double fx[kRombergComponents], corr[kRombergComponents];
    double w = (b - a) / panels;
    // Row 0 is the trapezoid rule: both ends count half, inner points fully, and the sum is scaled
    // by the panel width.
    f(a, user, fx);
    for (int i = 0; i < n; ++i) {
        T[0][i] = fx[i] / 2;
    }
    f(b, user, fx);
    for (int i = 0; i < n; ++i) {
        T[0][i] += fx[i] / 2;
    }
    for (int j = 1; j < panels; ++j) {
        f(a + j * w, user, fx);
        for (int i = 0; i < n; ++i) {
            T[0][i] += fx[i];
        }
    }
    for (int i = 0; i < n; ++i) {
        T[0][i] *= w;
        corr[i] = 0;
    }
    // Starting with more panels allows fewer halvings, which bounds the work. Five panels give
    // ceilLog = 3 and at most 9 halvings, or 2560 panels. Above 1024 panels no row reaches the
    // tolerance test, so the result is MATH_E_NO_CONVERGENCE with the estimate still stored.
    int ceilLog = 0;
    while (ceilLog < 31 && (1L << ceilLog) < panels) {
        ++ceilLog;
    }
    int result = MATH_E_NO_CONVERGENCE;
    double factor = 1;
    long count = panels;  // new midpoints in this row
    for (int r = 1; r < kRombergRows - ceilLog && result != 0; ++r) {
        w /= 2;
        double sum[kRombergComponents] = {};
        for (long j = 0; j < count; ++j) {
            f(a + (2 * j + 1) * w, user, fx);
            for (int i = 0; i < n; ++i) {
                sum[i] += fx[i];
            }
        }
        count *= 2;
        for (int i = 0; i < n; ++i) {
            // T[r - 1] still holds the plain trapezoid value, because the extrapolation below
            // writes only rows under the newest. Adding just the new midpoints reuses all earlier
            // samples.
            T[r][i] = T[r - 1][i] / 2 + w * sum[i];
        }
        factor = 1;
        // Extrapolates in place down to T[0], the best estimate. For x^2 on 0 to 1, 0.5 and 0.375
        // give a correction of -0.0417 and T[0] = 1/3.
        for (int k = r - 1; k >= 0; --k) {
            factor *= 4;
            for (int i = 0; i < n; ++i) {
                corr[i] = (T[k + 1][i] - T[k][i]) / (factor - 1);
                T[k][i] = T[k + 1][i] + corr[i];
            }
        }
        // One extrapolation is not enough evidence, so testing starts with the second halving.
        if (r < 2) {
            continue;
        }
        result = 0;
        for (int i = 0; i < n; ++i) {
            double c = std::fabs(corr[i]);
            bool fails = false;
            // Modes 0 and 1 test relative to the value with tol[0], the 1e-9 keeping the limit
            // above zero for results near 0. Modes 2 and 3 use an absolute tolerance per component
            // and skip those not above 0. The odd modes scale by factor, 16 at r = 2, and so are
            // stricter.
            switch (mode) {
                case 0:
                    fails = (std::fabs(T[0][i]) + 1e-9) * tol[0] < 2 * c;
                    break;
                case 1:
                    fails = (std::fabs(T[0][i]) + 1e-9) * tol[0] < factor * c;
                    break;
                case 2:
                    fails = tol[i] > 0 && 2 * c > tol[i];
                    break;
                default:
                    fails = tol[i] > 0 && factor * c > tol[i];
                    break;
            }
            // A NaN correction can never pass.
            if (fails || c != c) {
                result = MATH_E_NO_CONVERGENCE;
            }
        }
    }
    // The best estimate is stored even when the tolerance was not met.
    for (int i = 0; i < n; ++i) {
        out[i] = T[0][i];
    }
    return result;
}

int romberg_integrate(double a, double b, int n, const double* tol,
                      void (*f)(double x, void* user, double* out), void* user, double* out,
                      int mode) {
    return romberg_integrate_panels(a, b, n, tol, f, user, out, mode, 1);
}

// ===========================================================================
// 5. Interpolation
// ===========================================================================

void quad_interp3(double x0, double x1, double x2, int n, const double* y0, const double* y1,
                  const double* y2, double x, double* value, double* derivative) {
    // The three nodes must differ, or these denominators become zero. Nodes 0, 1, 3 with values 0,
    // 1, 9 and x = 2 give weights -1/3, 1 and 1/3, hence value 4, and derivative weights 0, -0.5
    // and 0.5, hence 4.
    double d0 = (x0 - x1) * (x0 - x2);
    double d1 = (x1 - x0) * (x1 - x2);
    double d2 = (x2 - x0) * (x2 - x1);
    double L0 = (x - x1) * (x - x2) / d0;
    double L1 = (x - x0) * (x - x2) / d1;
    double L2 = (x - x0) * (x - x1) / d2;
    double D0 = ((x - x1) + (x - x2)) / d0;
    double D1 = ((x - x0) + (x - x2)) / d1;
    double D2 = ((x - x0) + (x - x1)) / d2;
    for (int i = 0; i < n; ++i) {
        // Either output may be null when only the other is wanted.
        if (value != nullptr) {
            value[i] = y0[i] * L0 + y1[i] * L1 + y2[i] * L2;
        }
        if (derivative != nullptr) {
            derivative[i] = y0[i] * D0 + y1[i] * D1 + y2[i] * D2;
        }
    }
}
