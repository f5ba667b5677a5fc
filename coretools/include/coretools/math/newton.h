#pragma once
// Area math: newton solvers for F(x) = 0 driven by callbacks: the callback evaluates F
// and the Jacobian J (m rows of n, row-major) at x, and is offered each step
// d (which it may change) before x := x - d. Callback results: 0 go on, 1
// converged (stop after this step), anything else stop with that value.
//
// Status: 0 converged; 10 singular or rank-deficient (see each solver); 13
// the second-order information does not name exactly one quadratic
// equation; 30 failure (decomposition, or a callback stop in
// newton_solve_data); 33 iteration limit; 100 fewer equations than unknowns
// for the normal equations; any other callback value passed through.

#include "coretools/math/types.h"

struct so_object;

using newton_fn = int (*)(double* x, void* user, int mode, int phase, int iteration, double* f,
                          double* jacobian);
using newton_data_fn = int (*)(double* x, double* f, double* jacobian, int phase, void* user);
using newton_mn_fn = int (*)(double* x, void* user, int evaluate, int iteration, double* delta,
                             double* f, double* jacobian, int rank_flag);
using newton_quad_fn = int (*)(double* x, void* user, int iteration, double* f, double* jacobian,
                               int* info, double* hessians, int evaluate, double* second_solution,
                               int rank_flag);

// n by n, 30 iterations; on a singular Jacobian the equations are asked for
// once more with mode 1.
int newton_solve_with_retry(int n, const double* x0, void* user, newton_fn fn, int* iterations,
                            double* x);
int newton_solve_data(int n, newton_data_fn fn, void* user, int max_iterations, double* x);
int newton_solve(int n, newton_data_fn fn, int max_iterations, double* x);
// m equations, n unknowns, 100 iterations; step_kind 0 orthogonalised rows,
// 1 normal equations or decomposition, 2 row and column ranks.
int newton_mn_solve(int m, int n, const double* x0, void* user, newton_mn_fn fn, int* iterations,
                    double* x, int step_kind);
int newton_mn_solve_orth(int m, int n, const double* x0, void* user, newton_mn_fn fn,
                         int* iterations, double* x);
int newton_mn_solve_svd(int m, int n, const double* x0, void* user, newton_mn_fn fn,
                        int* iterations, double* x);
int newton_mn_solve_fast_svd(int m, int n, const double* x0, void* user, newton_mn_fn fn,
                             int* iterations, double* x);
// n by n, 100 iterations; b blocks of n by n second derivatives.
int newton_quad_solve_flags(int n, const double* x0, void* user, newton_quad_fn fn, int* iterations,
                            double* x, int b, unsigned flags);
int newton_quad_solve(int n, const double* x0, void* user, newton_quad_fn fn, int* iterations,
                      double* x, int b);

// The steps. J and F may be overwritten. Jt: n by m scratch; N: n by n
// scratch (max(m, n) by n for J in the decomposition step).
int newton_mn_find_delta_normal(int m, int n, double* J, double* F, double* Jt, double* N,
                                double* d);
void normal_matrix_banded(int n, int m, const double* Jt, double* N);
// J must hold max(m, n) rows.
int newton_mn_find_delta_svd(int m, int n, double* J, double* F, double* w, double* V, double* Jt,
                             double* N, double* d, int* rank);
int newton_mn_find_delta_orth(int m, int n, double* J, double* F, double* d, int* rank,
                              so_object* object);
int newton_mn_find_delta_fast_svd(int m, int n, double* J, double* F, double* Jt, double* N,
                                  double* d, int* rank, so_object* rows, so_object* columns);
