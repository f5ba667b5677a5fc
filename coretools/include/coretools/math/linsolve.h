#pragma once
// Area math: linear and quadratic systems: Gaussian elimination with partial pivoting
// (one or several right-hand sides), n equations of which one is quadratic,
// the skew-line angle conditions, a sin t + b cos t = c, and a square root
// that forgives tiny negative arguments.
//
// Matrices are row-major (entry (i, j) at i n + j). The eliminations return
// 0, or 1 when a pivot is not above tol, and overwrite A and the right-hand
// sides (vector k of nrhs at k n), which then hold the solutions. Up to 25
// rows they use no heap; rows are exchanged through a pointer table, so A is
// not meaningful to the caller afterwards. Other statuses: 10 the linear
// part cannot be solved or the quadratic degenerates; 13 an unsupported
// description; 30 no solution of the angle conditions.

#include "coretools/math/types.h"

int solvelin_sys_core(int n, int nrhs, double* A, double* B, double tol, int* det_sign);
int solvelin_sys_multi(int n, int nrhs, double* A, double* B, double tol);
int solvelin_sys_multi_det(int n, int nrhs, double* A, double* B, double tol, int* det_sign);
int solvelin_sys(int n, double* A, double* b);  // tol 1e-4
int solvelin_sys_tol(int n, double* A, double* b, double tol);
int solvelin_sys_det(int n, double* A, double* b, double tol, int* det_sign);

// Rows i != desc[1] linear (A_i . x = b_i), row desc[1] quadratic
// (A_g . x + x^T Q x = b_g). desc: [0] must be 1; [1] the quadratic row;
// [2] the variable to eliminate or -1 (may be reset to -1). b receives the
// first solution, x2 the second; count their number. Flag 1: a nearly double
// root counts once; flag 2: the much shorter solution first.
int solvequad_sys(int n, const double* A, double* b, double tol, double* x2, int* desc,
                  const double* Q, int* count, unsigned flags);
int solvequad_sys_default(int n, const double* A, double* b, double tol, double* x2, int* desc,
                          const double* Q, int* count);

// Parameters s (line 1) and t (line 2), in lengths along the normalised
// directions, of the connecting segment that meets each line at its angle.
int skew_line_params(const vector3* p1, const vector3* d1, double angle1, const vector3* p2,
                     const vector3* d2, double angle2, double tol, double out[2]);
// Solutions in [0, 2 pi) of a sin t + b cos t = c: their count, or 3 when
// every t solves.
int solve_sin_cos(double a, double b, double c, double t[2]);
double sqrt_clamped(double x);  // a negative x above -1e-13 counts as 0
