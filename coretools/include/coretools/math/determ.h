#pragma once
// Area math: determinants, eigenvectors and small solvers: masked cofactor
// determinants, the pivot column by the largest minor, positive
// definiteness, the singularity test of a 3 by 3 matrix, the Jacobi eigen
// decomposition of a symmetric 3 by 3 matrix, tridiagonal systems with many
// right-hand sides, cubic Lagrange interpolation and the 3 by 3 products.
//
// Masks: n ints; 1 marks a row or column that takes part. Status: 0
// success; 10 no usable pivot; 30 a zero pivot; 33 no convergence.
//
// Tridiagonal right-hand sides: M groups of N rows of n doubles. With the
// layout flag set, group g, row r, component k is at g (N n) + r n + k;
// clear, at r (M n) + g n + k. Row i reads
// lower[i] x[i-1] + diag[i] x[i] + upper[i] x[i+1] = rhs[i]; the bordered
// variant (plain = 0) adds lower[0] x[N-1] to row 0 and upper[N-1] x[1] to
// row N-1.

#include "btk/xar.h"
#include "coretools/math/types.h"

// The determinant of the marked sub-matrix (null masks mark everything); a
// cofactor expansion, factorial in the size: for the small matrices its
// callers pass. The masks are restored on return.
double determ_fcn(int n, const double* a, int* rows, int* cols);
double determinant(int n, const double* a);
int determ_pivot_column(int n, const double* a, int row, int* column, double tol);
int matrix_is_positive_definite(const double* a, int n, double threshold);
int matrix3_is_singular(matrix3* m);  // orthonormalises the rows of m in place
// a is destroyed; values unsorted, column p of vectors belongs to values[p].
int matrix3_eigen_jacobi(matrix3* a, double values[3], matrix3* vectors);
void matrix3_eigen_mend_degenerate(const double values[3], matrix3* vectors);
void jacobi_rotate(matrix3* m, int i, int j, int k, int l, double s, double tau);

int tridiag_solve(int count_a, int count_b, int n, double* lower, double* diag, double* upper,
                  int by_groups, int plain, double* rhs);
// The same with the right-hand sides in a chunked array whose items are the
// n doubles of one row of one group; 92 when it does not hold them all.
int tridiag_solve_xar(int count_a, int count_b, int n, double* lower, double* diag, double* upper,
                      int by_groups, int plain, har rhs);
void lagrange_cubic(const double knots[4], int n, const double* points, double t, double* value,
                    double* deriv);

void matrix3_multiply(const matrix3* a, const matrix3* b, matrix3* out);          // a b
void matrix3_multiply_or_copy(const matrix3* a, const matrix3* b, matrix3* out);  // b a
void matrix3_assign(const matrix3* src, matrix3* dst);  // null src: identity
void matrix3_scale(const matrix3* m, double f, matrix3* out);
void matrix3_apply(const matrix3* m, const vector3* v, vector3* out);
void matrix3_apply_transposed(const matrix3* m, const vector3* v, vector3* out);
void matrix3_apply_plain(const matrix3* m, const vector3* v, vector3* out);
