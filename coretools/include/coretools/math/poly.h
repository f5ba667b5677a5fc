#pragma once
// Area math: polynomials and small scalar tools: binomial coefficients, the roots of a
// real polynomial in the complex plane with polishing and deflation, Taylor
// shifts, the real roots of cubics and quartics by closed forms, by a
// bracketing Newton iteration and by a fallback chain, the quartic self-test
// and the two console drivers; integer powers, the nearest integer, interval
// joins and a few scalar functions.
//
// Coefficient orders differ by function, as marked: "ascending" c[i]
// multiplies t^i; "descending" b[0] is the leading coefficient.
//
// Status results of the general root finder: 0 success; 1 degree below 1;
// 2 degree above 36; 3 no convergence from any of the five starting points;
// 4 leading coefficient 0. Interval joins: 0, or 41 when they do not join.

#include "coretools/math/types.h"

// The general root finder's own statuses (beside MATH_OK).
enum poly_status : int {
    POLY_E_DEGREE_LOW = 1,      // degree below 1
    POLY_E_DEGREE_HIGH = 2,     // degree above 36
    POLY_E_NO_CONVERGENCE = 3,  // no convergence from any of the five starting points
    POLY_E_LEADING_ZERO = 4,    // leading coefficient 0
};

// ===========================================================================
// Binomial coefficients
// ===========================================================================

// C(n, k); 0 when n < k, k < 0 or n < 0. Up to n = 30 from a table made on
// first use (Pascal's rule, row by row); up to n = 2000, Pascal's rule
// continued from row 30 in a local buffer (bit for bit the recursion's
// values); beyond, the product formula in long double.
double binomial_coeff(int n, int k);
// Fills the 378 entries of rows 4 .. 30, k = 2 .. n - 2, one row after
// another: C(n, k) at (n - 4)(n - 3) / 2 + k - 2.
void binomial_table_init(double* table);

// ===========================================================================
// Polynomials in the complex plane
// ===========================================================================

// Roots of sum c[i] t^i (ascending, n + 1 coefficients; c is scratch during
// the call and unchanged afterwards). work holds n + 1 doubles. Complex roots
// come in conjugate pairs (positive imaginary part first as found).
int poly_roots_tol(double* c, double* work, int n, double* re, double* im, double tol);
int poly_root_cmplx(double* c, double* work, int n, double* re, double* im);  // tol 1e-5
// p(x + iy) of the descending b (degree d), and p' as its real part and its
// negated imaginary part (the conjugate of p').
void poly_eval_complex(double x, double y, int d, const double* b, double* re_p, double* im_p,
                       double* re_dp, double* neg_im_dp);
// out := the ascending coefficients of P(t + shift); out may equal c.
void poly_shift(const double* c, int n, double shift, double* out);
// The two-variable shift: grid[i * cols + j] multiplies s^i t^j; out (same
// layout, may equal grid) holds P(s + sb, t + tc).
void poly_shift_2d(const double* grid, int rows, int cols, double sb, double tc, double* out);
// Horner's rule on n + 1 descending coefficients (n >= 1).
double poly_eval(int n, const double* coef, double x);

// ===========================================================================
// Cubics and quartics (descending coefficients)
// ===========================================================================

// Kinds: 0 three real roots r[0..2]; 1 one real root r[0] and the pair
// r[1] +- i r[2] (r[2] >= 0); 2 not a cubic (|a| < 1e-9).
int solve_poly_3_analytic(const double coef[4], double r[3]);
// The same kinds by a bracketing Newton iteration and deflation; falls back
// to the closed form when the iteration finds no root.
int solve_poly_3(const double coef[4], double r[3]);
// Real roots of a quartic: their count (0, 2 or 4), -1 when |a| < 1e-10.
int solve_poly_4_analytic(const double coef[5], double r[4]);
// Real roots after falling back to a cubic and a quadratic; -1 when every x
// solves. Shifts the caller's coefficients down one place on the fallback.
int solve_poly_4_any(double coef[5], double r[4]);
// Real roots of p[0] + p[1] x + ... + p[4] x^4 (ascending) through the
// general root finder, those with |imaginary part| < tol. Run mode 26254
// answers the closed form's instead; 83784 compares both and prints the
// differences. Counts its calls for the self-test's stop count.
int slove_n_test_poly_4_real(double p[5], double tol, double r[4]);
// The self-test's stop count (-1: never); answers the previous one.
int slove_n_test_poly_4_set_stop_count(int count);
// Principal square root of z; returns 0. Both parts below 1e-9 give 0.
int complex_sqrt(const double z[2], double out[2]);

// Console drivers: read coefficients from standard input, print the closed
// forms' roots; stop on 0, at end of input or on text that is no number.
int test_poly_3_console();
int test_poly_4_console();

// ===========================================================================
// Scalars
// ===========================================================================

void angle_sin_cos(double t, double* s, double* c);
void sinh_cosh(double x, double* sh, double* ch);  // from one exponential
double asinh_of(double x);                         // log(x + sqrt(x^2 + 1))
double acosh_of(double x);                         // root taken as 0 when x^2 <= 1
double power_int(double x, int k);                 // k may be negative
// floor(x + 0.5) as an int; NaN and values outside the int range give
// INT_MIN.
int nearest_int(double x);
int is_integral(double x);  // within 1e-12 (relative, absolute at 0) of an integer
// Intervals (start <= end) that meet within tol join into out (may be null).
int interval_join_tol(const double p[2], const double q[2], double out[2], double tol);
int interval_join(const double p[2], const double q[2], double out[2]);  // tol 1e-9
// Ends in any order; out is reversed when p was not ascending.
int interval_join_unordered(const double p[2], const double q[2], double out[2], double tol);
void vector2_midpoint(const vector2* a, const vector2* b, vector2* out);
int keep_larger_magnitude(double* stored, double x);  // 1 when x replaced *stored
double vector3_length_or_one(const vector3* v);       // 1 for null
