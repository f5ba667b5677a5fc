#pragma once
// Area math: one-dimensional numerics driven by callbacks: a safeguarded Newton
// iteration, root scanning with bracketed refinement, the extent of the
// region where a predicate holds, a pass-based sample refinement driver,
// extrapolation of a step-dependent quantity to step zero, Romberg
// integration of vector-valued functions and three-point quadratic
// interpolation. The caller supplies the functions; the procedures own the
// loop, the limits and the tolerances.
//
// Status results: 0 success; 4 nothing found; 10 derivative too small;
// 13 unsupported tolerance mode; 26 too many components; 30 root not
// bracketed; 33 no convergence or iteration limit; any other value is a
// callback's, passed through.

#include "coretools/math/types.h"

// ===========================================================================
// Newton iteration
// ===========================================================================

// f(t), f'(t) and the step tolerance for this iteration. Answers 0 to go on,
// 1 when t is acceptable, anything else to stop with that value.
typedef int (*newton_1d_fn)(double t, int user, int iteration, double* f, double* df, double* tol);

// Flag bit 1: a point the callback accepts inside a bracket is not replaced
// by a bisection. Flag bit 2: the "point did not move" stop does not apply
// during the expanding search.
inline constexpr unsigned NEWTON_1D_KEEP_ACCEPTED = 1;
inline constexpr unsigned NEWTON_1D_NO_STILL_STOP = 2;

// low, when given, is a point where f <= 0, high one where f >= 0. At most
// 50 iterations; *out written only on success.
int newton_1d_bracketed(newton_1d_fn fn, int user, double start, double* out, unsigned flags,
                        const double* low, const double* high);
int newton_1d(newton_1d_fn fn, int user, double start, double* out, unsigned flags);

// ===========================================================================
// Roots on an interval
// ===========================================================================

// evaluate 1: write f(x) to *value and answer 0 (or an error). evaluate 0:
// is x, reached with step, good enough? 1 goes on, anything else ends the
// refinement with that value (0 accepts x).
typedef int (*root_fn)(double x, double* value, int evaluate, void* user, double step,
                       int iteration);

// Roots of fn on [start, end] sampled with about step: appended to the
// expandable array *roots (made when null; doubles), crossing directions to
// *directions (ints, 1 rising, 0 falling) when given. end <= start, or a
// step that gives no grid, scans nothing.
int root_scan(root_fn fn, void* user, double start, double end, double step, double** roots,
              int** directions);
// A root in [a, b] by inverse quadratic interpolation safeguarded by
// bisection; *root always written.
int root_refine(root_fn fn, double* root, double a, double b, void* user);
// The extent [lo, hi] within [a, b] where pred answers 1, found from samples
// and refined by bisection to tol.
int feasible_interval_find(double a, double b, int (*pred)(double x, void* user), void* user,
                           double tol, double* lo, double* hi);

// ===========================================================================
// Sample refinement driver
// ===========================================================================

// One pass over samples s (and s2 for the two-dimensional form; ns2 = 0 is
// the one-dimensional form, whose callbacks get 0 and null for the second
// dimension): evaluate each sample (or pair), check the set, collect
// candidates per interval (or cell) into two expandable arrays of doubles,
// and choose the next samples into *next and *next2.
struct refine_callbacks {
    int (*evaluate)(int b, double s, double s2);
    int (*check)(int a, int b, const double* s, int ns, const double* s2, int ns2);
    int (*collect)(int a, int b, double s0, double s1, double t0, double t1, double** cand,
                   double** cand2);
    int (*choose)(int a, int b, const double* s, int ns, const double* s2, int ns2,
                  const double* cand, const double* cand2, double** next, double** next2);
};

int refine_samples_pass(int a, int b, const double* s, int ns, const double* s2, int ns2,
                        const refine_callbacks* cb, double** next, double** next2);
// Passes while they succeed and choose some samples; max_passes < 0 means
// 20; 33 when more passes would be needed.
int refine_samples(int a, int b, const double* s, int ns, const double* s2, int ns2,
                   const refine_callbacks* cb, int max_passes);

// ===========================================================================
// Extrapolation, integration, interpolation
// ===========================================================================

// mode 0: write the n components of A(h) to value. mode 1: the estimate
// (value) and its last correction after level `level`; answer
// EXTRAPOLATE_GO_ON (33) to go on, anything else ends with that value.
inline constexpr int EXTRAPOLATE_GO_ON = 33;
typedef int (*extrapolate_fn)(int mode, double h, void* user, double* value, double* correction,
                              int level);
int extrapolate_limit(int n, extrapolate_fn fn, void* user, double h, double* out);

// Romberg integration of the n (<= 100) components of f on [a, b] from
// `panels` trapezoid panels. mode 0: relative tolerance tol[0] on every
// component; 1: the same on the scaled correction; 2 and 3: absolute
// tolerances tol[i] (0 skips a component) on the plain or scaled correction.
int romberg_integrate_panels(double a, double b, int n, const double* tol,
                             void (*f)(double x, void* user, double* out), void* user, double* out,
                             int mode, int panels);
int romberg_integrate(double a, double b, int n, const double* tol,
                      void (*f)(double x, void* user, double* out), void* user, double* out,
                      int mode);
// The quadratic through (x0, y0), (x1, y1), (x2, y2) (n components each) at
// x: its value and derivative (each output may be null).
void quad_interp3(double x0, double x1, double x2, int n, const double* y0, const double* y1,
                  const double* y2, double x, double* value, double* derivative);
