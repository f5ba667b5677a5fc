#pragma once
// Area math: small dense linear algebra and least squares: Gram-Schmidt, Cholesky,
// weighted least squares over caller-defined basis functions, null spaces,
// minimum-norm solutions, an augmented system with a unit direction, the
// inverse of a plane affine map, and a tridiagonal system with two extra
// columns on a grid of right-hand sides. Scratch space is local for small
// sizes and from the base library otherwise, always released.
//
// Status: 0 success; 30 a zero pivot; 100 a singular plane map; i + 1 from
// cholesky_decompose when the pivot of row i is below 1e-18; the linear
// solver's 1 where stated.

#include "coretools/math/types.h"

// Modified Gram-Schmidt of vectors[first..count-1] against those before
// (taken as orthonormal already); kept vectors are packed to the front, their
// original indices appended to the int xarray *kept when given. Returns the
// number of orthonormal vectors.
int orthonormalize_vectors_tol(int n, int count, int first, double** vectors, double tol,
                               int** kept);
int orthonormalize_vectors(int n, int count, int first, double** vectors);  // tol 1e-9

// Both triangles of A receive R, A = R^T R.
int cholesky_decompose(int n, double* A);
int cholesky_solve(int n, const double* R, const double* b, double* x);  // x may be b
int cholesky_solve_system(int n, double* A, const double* b, double* x);

// Point r is the doubles at base + r stride 8 bytes; basis fills phi
// (nbasis values) and answers 0 to go on.
int least_squares_fit_basis(int npoints, const char* base, int stride, const double* y,
                            const double* w, int nbasis,
                            int (*basis)(void* user, const double* point, double* phi), void* user,
                            double* coef);
// k = n - rank vectors of n doubles into out (room for n vectors); A changes.
int null_space_basis(int m, int n, double* A, double* out);
// x (m) with A^T x = c of least length; A is m by n.
int min_norm_solution(int m, int n, const double* A, const double* c, double* x, double* length);
int augmented_direction_solve(int k, int n, const double* A, const double* b, double* g, double* y,
                              double* residual);
int transform2_invert(const transform2* t, transform2* out);
int bordered_tridiag_solve(int a, int count, int ncomp, double* off1, double* diag, double* off2,
                           double* first_col, double* last_col, int along_first, double* rhs);
