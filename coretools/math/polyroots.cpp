// Real roots of cubics and quartics: Cardano's closed form with its
// trigonometric and hyperbolic branches, Ferrari's method through the
// resolvent cubic, the bracketing Newton iteration for the cubic, the
// fallback chain quartic -> cubic -> quadratic, the quartic self-test and the
// two console drivers.
//
// The self-test's call counter and stop count are process-wide and
// unguarded: they serve only the self-test run modes.
//
// Divisions, in order:
//   1. Cubics
//   2. Quartics
//   3. Quartic self-test
//   4. Console drivers

#include <cmath>

#include "btk/format.h"
#include "coretools/ctsort.h"
#include "coretools/math/direction.h"
#include "coretools/math/poly.h"
#include "coretools/math/scalar.h"
#include "math_internal.h"

namespace {

constexpr double kSqrt3 = 1.7320508075688772;

int gQuarticTestCalls = 0;
// The counter is raised before it is compared, so the first call is number 1 and -1 matches no
// call in normal counting.
int gQuarticTestStop = -1;
// Passes 1 and 2 of that loop just evaluate the two ends, so 98 passes remain for refinement.
int gCubicIterationLimit = 100;  // the bracketing iteration's limit

}  // namespace

// ===========================================================================
// 1. Cubics
// ===========================================================================

int solve_poly_3_analytic(const double coef[4], double r[3]) {
    // Coefficients run from the highest power down. Returns 0 for three real roots, 1 for one real
    // root r[0] plus the pair r[1] +- i r[2] with r[2] >= 0, and 2, with r untouched, when the
    // leading coefficient is too small.
    double a = coef[0];
    if (std::fabs(a) < 1e-9) {
        return 2;
    }
    double p2 = coef[1] / a, p1 = coef[2] / a, p0 = coef[3] / a;
    // Substituting x = y - p2 / 3 removes the square term and leaves y^3 + P y + Q = 0. For x^3 -
    // 6x^2 + 11x - 6 this gives P = -1, Q = 0 and shift = -2.
    double P = p1 - p2 * p2 / 3;
    double Q = 2 * p2 * p2 * p2 / 27 - p1 * p2 / 3 + p0;
    double shift = p2 / 3;
    // With P near 0 the equation is y^3 = -Q, and the general branches would divide by a vanishing
    // rr. For x^3 - 8, m = 2 and the roots are 2 and -1 +- 1.732i.
    if (std::fabs(P) < 1e-8) {
        if (std::fabs(Q) <= 1e-8) {
            r[0] = r[1] = r[2] = -shift;
            return 0;
        }
        double m = -std::cbrt(Q);
        r[0] = m - shift;
        r[1] = -m / 2 - shift;
        r[2] = std::fabs(m * kSqrt3 / 2);
        return 1;
    }
    double rr = std::sqrt(std::fabs(P) / 3);
    // Giving rr the sign of Q makes t non-negative, so the acos and acosh branches need no
    // separate case for negative Q.
    if (Q < 0) {
        rr = -rr;
    }
    double t = Q / (2 * rr * rr * rr);
    // After the sign change for P < 0, g equals (t * t - 1) / 27, so its sign tells three real
    // roots from one.
    double g = Q * Q / (4 * P * P * P) + 1.0 / 27;
    if (P < 0) {
        g = -g;
    }
    // With P > 0 the cubic in y rises throughout and has one real root; the identity 4 sinh^3 + 3
    // sinh = sinh(3 phi) yields it.
    if (P > 0) {
        double phi = asinh_of(t) / 3;
        double sh, ch;
        sinh_cosh(phi, &sh, &ch);
        r[0] = -2 * rr * sh - shift;
        r[1] = rr * sh - shift;
        r[2] = std::fabs(kSqrt3 * rr * ch);
        return 1;
    }
    if (g < 1e-10) {
        // The 1e-10 margin on g admits t slightly above 1, a near-double root, which has to be
        // clamped for the arc cosine.
        double tc = t < -1 ? -1 : (t > 1 ? 1 : t);
        double phi = acos_clamped(tc) / 3;
        double c = std::cos(phi), s = std::sin(phi);
        // The three roots are -2 rr cos at phi and at phi -+ 120 degrees. In the example above rr
        // = 0.577 and phi = 30 degrees, which gives 1, 2 and 3.
        r[0] = -2 * rr * c - shift;
        r[1] = rr * (c - kSqrt3 * s) - shift;
        r[2] = rr * (c + kSqrt3 * s) - shift;
        return 0;
    }
    double phi = acosh_of(t > 1 ? t : 1) / 3;
    double sh, ch;
    sinh_cosh(phi, &sh, &ch);
    r[0] = -2 * rr * ch - shift;
    r[1] = rr * ch - shift;
    r[2] = std::fabs(kSqrt3 * rr * sh);
    return 1;
}

// Finds one real root by Newton steps kept inside a shrinking bracket, then divides it out and
// solves the remaining quadratic. Return codes and the layout of r match solve_poly_3_analytic,
// which also takes over when no root is found.
int solve_poly_3(const double coef[4], double r[3]) {
    double a = coef[0];
    if (std::fabs(a) < 1e-9) {
        return 2;
    }
    double p2 = coef[1] / a, p1 = coef[2] / a, p0 = coef[3] / a;
    double s = -p2 / 3;
    // A triple root s means p1 = 3 s^2 and p0 = -s^3. It is caught first because the slope
    // vanishes there as well and Newton steps would slow down.
    if (std::fabs(p1 - 3 * s * s) < 1e-9 && std::fabs(p0 + s * s * s) < 1e-9) {
        r[0] = r[1] = r[2] = s;
        return 0;
    }
    auto f = [&](double x) { return ((x + p2) * x + p1) * x + p0; };
    auto df = [&](double x) { return 3 * x * x + 2 * p2 * x + p1; };
    // Twice the largest of |p2|, sqrt|p1| and cbrt|p0| bounds the magnitude of every root, so -h
    // and h enclose the real ones. For x^3 - 6x^2 + 11x - 6 that is 2 * 6 = 12.
    double h = std::fabs(p2);
    double sp1 = std::sqrt(std::fabs(p1)), cp0 = std::cbrt(std::fabs(p0));
    h = 2 * (sp1 > h ? sp1 : h);
    h = 2 * cp0 > h ? 2 * cp0 : h;
    if (!(h >= 1e-4)) {
        h = h != h ? h : 1e-4;  // NaN stays NaN: no bracket follows
    }
    double lo = -h, hi = h;
    double flo = 0, dflo = 0, fhi = 0, dfhi = 0, x = 0;
    bool converged = false;
    bool bracket = true;
    int signLo = 0, signHi = 0;
    for (int i = 1; i <= gCubicIterationLimit; ++i) {
        if (i == 1) {
            x = lo;
            flo = f(lo);
            dflo = df(lo);
            continue;
        }
        if (i == 2) {
            x = hi;
            fhi = f(hi);
            dfhi = df(hi);
            continue;
        }
        if (i == 3) {
            // An end value within about 1e-9 of zero gets sign 0. That is no sign change, so the
            // loop stops, and the code after it may accept that end as the root.
            signLo = flo > 1e-9 ? 1 : (flo < -1e-9 ? -1 : 0);
            signHi = fhi >= 1e-9 ? 1 : (fhi <= -1e-9 ? -1 : 0);
            if (signLo * signHi != -1) {
                bracket = false;
                break;
            }
        }
        if (std::fabs(dflo) < 1e-9 && std::fabs(dfhi) < 1e-9) {
            x = (lo + hi) / 2;
        } else if (std::fabs(dfhi * flo) < std::fabs(dflo * fhi)) {
            x = lo - flo / dflo;
        } else {
            x = hi - fhi / dfhi;
        }
        // A step that leaves the bracket, or is NaN, becomes a bisection. Passes 15, 20, 25 and so
        // on bisect regardless, so the bracket keeps shrinking even if Newton creeps in from one
        // side.
        if (!(lo < x && x < hi) || (i >= 11 && i % 5 == 0)) {
            x = (lo + hi) / 2;
        }
        double fx = f(x);
        if (fx == 0) {
            converged = true;
            break;
        }
        double step;
        // x replaces the end whose sign it shares, which keeps the sign change between lo and hi.
        if ((fx < 0) != (fhi < 0)) {
            step = std::fabs(x - lo);
            lo = x;
            flo = fx;
            dflo = df(x);
        } else {
            step = std::fabs(hi - x);
            hi = x;
            fhi = fx;
            dfhi = df(x);
        }
        // Once lo and hi are neighbouring doubles, the midpoint rounds onto one of them and the
        // step is 0.
        if (i > 3 && step < 1e-20) {
            converged = true;
            break;
        }
    }
    if (converged) {
        r[0] = x;
    } else if (!bracket && signLo != signHi && (signLo == 0 || signHi == 0)) {
        // Exactly one end was within tolerance of zero, so that end is the root.
        r[0] = signLo == 0 ? lo : hi;
    } else {
        dbg_err_crash("solve_poly_3",
                      bracket ? "can not converge to root" : "can not find bounds for root");
        // No root of our own to deflate with: the closed form answers.
        return solve_poly_3_analytic(coef, r);
    }
    double q[2];
    int kind;
    // Synthetic division by x - r[0] leaves x^2 + b1 x + (b1 r[0] + p1). With r[0] = 1 in the
    // example, b1 = -5 and the constant is 6, giving 2 and 3.
    double b1 = p2 + r[0];
    solve_quadratic_tol(1, b1, b1 * r[0] + p1, 1e-8, q, &kind);
    if (kind == 0) {
        // No real roots remain: q holds the real and imaginary parts of the pair.
        r[1] = q[0];
        r[2] = q[1];
        return 1;
    }
    if (kind == 1) {
        r[1] = r[2] = q[0];
        return 0;
    }
    if (kind == 2) {
        r[1] = q[0];
        r[2] = q[1];
        return 0;
    }
    // A NaN quadratic (non-finite coefficients): nothing usable.
    r[1] = r[2] = std::nan("");
    return 0;
}

// ===========================================================================
// 2. Quartics
// ===========================================================================

int complex_sqrt(const double z[2], double out[2]) {
    double x = z[0], y = z[1];
    // Besides answering for zero, this keeps w away from 0 in the divisions below.
    if (std::fabs(x) < 1e-9 && std::fabs(y) < 1e-9) {
        out[0] = out[1] = 0;
        return 0;
    }
    double p = std::fabs(x), q = std::fabs(y);
    double w;
    // w is sqrt((|x| + |z|) / 2), with the larger part factored out so that squaring cannot
    // overflow. For 3 + 4i, t = 0.75 and w = 2 * 1 = 2, so the root is 2 + i.
    if (q <= p) {
        double t = q / p;
        w = std::sqrt(p) * std::sqrt((1 + std::sqrt(1 + t * t)) / 2);
    } else {
        double t = p / q;
        w = std::sqrt(q) * std::sqrt((t + std::sqrt(1 + t * t)) / 2);
    }
    if (x > 0) {
        out[0] = w;
        out[1] = y / (2 * w);
    } else {
        // For x <= 0, w is the size of the imaginary part. It takes the sign of y, which leaves
        // the real part non-negative: -3 + 4i gives 1 + 2i.
        double w2 = y >= 0 ? w : -w;
        out[0] = y / (2 * w2);
        out[1] = w2;
    }
    return 0;
}

// Returns the number of real roots written to r, repeated ones included, or -1 when the leading
// coefficient is too small. Coefficients run from the highest power down.
int solve_poly_4_analytic(const double coef[5], double r[4]) {
    double a = coef[0];
    if (std::fabs(a) < 1e-10) {
        return -1;
    }
    double B = coef[1] / a, c = coef[2] / a, d = coef[3] / a, e = coef[4] / a;
    double B2 = B * B;
    // Substituting x = y - B / 4 gives y^4 + P y^2 + Q y + R. The roots of the resolvent cubic are
    // squares of sums of two y roots, and their product is Q^2.
    double P = c - 3 * B2 / 8;
    double Q = B2 * B / 8 - B * c / 2 + d;
    double R = -3 * B2 * B2 / 256 + c * B2 / 16 - B * d / 4 + e;
    double shift = B / 4;
    double cubic[4] = {1, 2 * P, P * P - 4 * R, -Q * Q};
    double z[3];
    int kind = solve_poly_3_analytic(cubic, z);
    if (kind == 1) {
        double s0 = z[0] > 0 ? std::sqrt(z[0]) : 0;
        double w[2] = {z[1], z[2]}, cd[2];
        complex_sqrt(w, cd);
        double C = cd[0], D = cd[1];
        // The three square roots must multiply to -Q. The conjugate pair contributes C^2 + D^2,
        // which is not negative, so s0 alone carries the sign.
        if (sign_of(s0 * (C * C + D * D)) == sign_of(Q)) {
            s0 = -s0;
        }
        // The two conjugate square roots add up to 2C, giving two real roots; the other two are
        // complex and are not returned.
        r[0] = (2 * C + s0) / 2 - shift;
        r[1] = (s0 - 2 * C) / 2 - shift;
        return 2;
    }
    if (kind != 0) {
        return 0;  // non-finite coefficients
    }
    auto order = [&](int i, int j) {
        if (z[j] < z[i]) {
            double t = z[i];
            z[i] = z[j];
            z[j] = t;
        }
    };
    order(0, 1);
    order(1, 2);
    order(0, 1);
    // All three resolvent roots are non-negative within tolerance, so four real roots exist. For
    // roots 1, 2, 3, 4: P = -2.5, Q = 0, R = 0.5625, z = 0, 1, 4 and s = 0, 1, 2, so r becomes 4,
    // 1, 2, 3.
    if (z[0] >= -1e-8) {
        double s[3];
        for (int i = 0; i < 3; ++i) {
            s[i] = z[i] > 0 ? std::sqrt(z[i]) : 0;
        }
        if (sign_of(s[0] * s[1] * s[2]) == sign_of(Q)) {
            s[0] = -s[0];
        }
        r[0] = (s[0] + s[1] + s[2]) / 2 - shift;
        r[1] = (s[0] - s[1] - s[2]) / 2 - shift;
        r[2] = (s[1] - s[0] - s[2]) / 2 - shift;
        r[3] = (s[2] - s[0] - s[1]) / 2 - shift;
        return 4;
    }
    if (z[2] < -1e-8) {
        return 0;
    }
    // Here the smallest z is negative, so real roots can occur just as near-double ones. C, from
    // the largest z, splits the quartic into factors y^2 + C y + m and y^2 - C y + n.
    double C = z[2] > 0 ? std::sqrt(z[2]) : 0;
    int count = 0;
    if (C < 1e-9) {
        // Q is about 0: the biquadratic y^4 + P y^2 + R, solved for y^2.
        double disc = P * P - 4 * R;
        if (disc < 0) {
            return 0;
        }
        double sq = std::sqrt(disc);
        double ys[2] = {(-P + sq) / 2, (-P - sq) / 2};
        for (double y2 : ys) {
            // A slightly negative square counts as zero and yields the same root twice.
            if (y2 >= -1e-9) {
                double y = y2 > 0 ? std::sqrt(y2) : 0;
                r[count++] = y - shift;
                r[count++] = -y - shift;
            }
        }
        return count;
    }
    double H = 2 * Q / C - 2 * P - C * C;
    double I = -2 * Q / C - 2 * P - C * C;
    if (H >= -1e-9) {
        double sh = H > 0 ? std::sqrt(H) : 0;
        r[count++] = -C / 2 - sh / 2 - shift;
        r[count++] = -C / 2 + sh / 2 - shift;
    }
    if (I >= -1e-9) {
        double si = I > 0 ? std::sqrt(I) : 0;
        r[count++] = C / 2 - si / 2 - shift;
        r[count++] = C / 2 + si / 2 - shift;
    }
    if (count == 0) {
        // Neither factor has real roots. A vertex is a root only where its
        // discriminant is zero within rounding (a near-double root).
        double scale = 1e-7 * (1 + std::fabs(P) + C * C + std::fabs(Q / C));
        if (H >= I && H >= -scale) {
            r[count++] = -C / 2 - shift;
            r[count++] = -C / 2 - shift;
        }
        if (I >= H && I >= -scale) {
            r[count++] = C / 2 - shift;
            r[count++] = C / 2 - shift;
        }
    }
    return count;
}

// Tries the quartic, then the cubic, then the quadratic as leading coefficients prove too small.
// Unused places of r are 0.
int solve_poly_4_any(double coef[5], double r[4]) {
    r[0] = r[1] = r[2] = r[3] = 0;
    int n = solve_poly_4_analytic(coef, r);
    if (n != -1) {
        return n;
    }
    // The negligible leading term is dropped by shifting in place, so the caller's coef is changed
    // whenever the quartic form does not apply.
    for (int i = 0; i < 4; ++i) {
        coef[i] = coef[i + 1];
    }
    coef[4] = 0;
    double c3[3];
    int kind = solve_poly_3_analytic(coef, c3);
    if (kind == 1) {
        r[0] = c3[0];
        return 1;
    }
    if (kind == 0) {
        r[0] = c3[0];
        r[1] = c3[1];
        r[2] = c3[2];
        return 3;
    }
    double q[2];
    // The cubic's leading coefficient was negligible too, so the last three coefficients form the
    // quadratic. Kinds 1 and 3 supply one root, kind 2 two, and kind 5 is passed on as -1.
    solve_quadratic_tol(coef[1], coef[2], coef[3], 1e-9, q, &kind);
    switch (kind) {
        case 1:
        case 3:
            r[0] = q[0];
            return 1;
        case 2:
            r[0] = q[0];
            r[1] = q[1];
            return 2;
        case 5:
            return -1;
        default:
            return 0;
    }
}

// ===========================================================================
// 3. Quartic self-test
// ===========================================================================

int slove_n_test_poly_4_set_stop_count(int count) {
    // Returning the old count lets a caller restore it.
    int old = gQuarticTestStop;
    gQuarticTestStop = count;
    return old;
}

namespace {

int quartic_analytic_ascending(double p[5], double r[4]) {
    // p starts at the constant term, while the solver wants the highest power first.
    double desc[5] = {p[4], p[3], p[2], p[1], p[0]};
    return solve_poly_4_analytic(desc, r);
}

int quartic_newton(double p[5], double tol, double r[4]) {
    double work[5], re[4], im[4];
    // p must be writable: the finder reverses it while working and puts it back before returning.
    if (poly_root_cmplx(p, work, 4, re, im) != 0) {
        dbg_err_order_debug("slove_n_test_poly_4_real", "poly_root_cmplx failed.");
        return 0;
    }
    int n = 0;
    for (int i = 0; i < 4; ++i) {
        // A conjugate pair with imaginary parts below tol counts as two equal real roots.
        if (std::fabs(im[i]) < tol) {
            r[n++] = re[i];
        }
    }
    return n;
}

void print_root_or_gap(int i, int n, const double* r) {
    if (i < n) {
        spg_printf("%16.9g", r[i]);
    } else {
        // Sixteen dots match the width of %16.9g and keep the columns aligned.
        spg_printf("................");
    }
}

}  // namespace

// Outside the two test modes this returns the iterative roots. Mode A returns the closed-form
// answer, which can be -1; mode B runs both, prints any disagreement and returns the iterative
// roots.
int slove_n_test_poly_4_real(double p[5], double tol, double r[4]) {
    ++gQuarticTestCalls;
    int mode = get_run_mode();
    if (mode != RUN_MODE_QUARTIC_TEST_A && mode != RUN_MODE_QUARTIC_TEST_B) {
        return quartic_newton(p, tol, r);
    }
    if (gQuarticTestCalls == gQuarticTestStop) {
        spg_printf("Stop-count encountered\n");
    }
    if (mode == RUN_MODE_QUARTIC_TEST_A) {
        return quartic_analytic_ascending(p, r);
    }
    double ra[4] = {0, 0, 0, 0};
    int na = quartic_analytic_ascending(p, ra);
    int nn = quartic_newton(p, tol, r);
    // A too-small leading coefficient counts as no roots in the comparison.
    if (na < 0) {
        na = 0;
    }
    // Sorting works on a copy, so r keeps the order in which the finder delivered its roots.
    double rn[4] = {r[0], r[1], r[2], r[3]};
    sort_doubles(na, ra);
    sort_doubles(nn, rn);
    bool differ = na != nn;
    for (int i = 0; !differ && i < na; ++i) {
        differ = std::fabs(ra[i] - rn[i]) > 1e-9;
    }
    if (!differ) {
        return nn;
    }
    dbg_err_order_debug("slove_n_test_poly_4_real",
                        na != nn ? "different number of roots" : "different roots");
    spg_printf("...................ANAL.................NEWTON\n");
    int most = na > nn ? na : nn;
    for (int i = 0; i < most; ++i) {
        spg_printf("root # %d : ", i + 1);
        print_root_or_gap(i, na, ra);
        spg_printf("   ");
        print_root_or_gap(i, nn, rn);
        spg_printf("\n");
    }
    // Sorted roots can be paired by index just when both counts agree. The root with the smaller
    // residual is named the more accurate; a tie goes to newt.
    if (na == nn) {
        double desc[5] = {p[4], p[3], p[2], p[1], p[0]};
        for (int i = 0; i < na; ++i) {
            double ar = poly_eval(4, desc, ra[i]);
            double nr = poly_eval(4, desc, rn[i]);
            spg_printf(
                "For root %d %s root is more accurate: anal resid - %16.9g, newt resid %16.9g\n",
                i + 1, std::fabs(ar) < std::fabs(nr) ? "anal" : "newt", ar, nr);
        }
    }
    return nn;
}

// ===========================================================================
// 4. Console drivers
// ===========================================================================

int test_poly_3_console() {
    for (;;) {
        int go = 0;
        spg_printf("Continue? : ");
        // Zero, non-numeric input or end of input leaves the loop.
        if (btk_scanf("%d", &go) != 1 || go == 0) {
            return 0;
        }
        spg_printf("Input coefficients (4 numbers) : ");
        float v[4];
        if (btk_scanf("%f%f%f%f", &v[0], &v[1], &v[2], &v[3]) != 4) {
            return 0;
        }
        double coef[4] = {v[0], v[1], v[2], v[3]};
        double r[3];
        int kind = solve_poly_3_analytic(coef, r);
        if (kind == 2) {
            spg_printf("This is not a qubic euation\n\n");
        } else if (kind == 1) {
            // The pair shares r[1]; negating r[2] gives the conjugate.
            spg_printf("x1 = %16.9g\nx2 = %16.9g + i * %16.9g\nx3 = %16.9g + i * %16.9g\n\n", r[0],
                       r[1], r[2], r[1], -r[2]);
        } else {
            spg_printf("x1 = %16.9g\nx2 = %16.9g\nx3 = %16.9g\n\n", r[0], r[1], r[2]);
        }
    }
}

int test_poly_4_console() {
    for (;;) {
        int go = 0;
        spg_printf("Continue? : ");
        if (btk_scanf("%d", &go) != 1 || go == 0) {
            return 0;
        }
        spg_printf("Input coefficients (5 numbers) : ");
        float v[5];
        if (btk_scanf("%f%f%f%f%f", &v[0], &v[1], &v[2], &v[3], &v[4]) != 5) {
            return 0;
        }
        double coef[5] = {v[0], v[1], v[2], v[3], v[4]};
        double r[4];
        int n = solve_poly_4_analytic(coef, r);
        if (n == -1) {
            spg_printf("This is not a 4th-order euation\n\n");
            continue;
        }
        if (n == 4) {
            spg_printf("x1 = %16.9g\nx2 = %16.9g\nx3 = %16.9g\nx4 = %16.9g\n\n", r[0], r[1], r[2],
                       r[3]);
        } else if (n == 2) {
            spg_printf("x1 = %16.9g\nx2 = %16.9g\n\n", r[0], r[1]);
        } else {
            // The solver adds roots in twos, so the count left for this branch is 0.
            spg_printf("No real roots\n\n");
        }
        for (int i = 0; i < n; ++i) {
            // The residual uses the coefficients as entered, before the solver's division by the
            // leading one, so it scales with them.
            spg_printf("Residual for root %d is: %16.9g\n\n", i + 1, poly_eval(4, coef, r[i]));
        }
    }
}
