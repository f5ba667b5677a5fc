#pragma once
// Area math: singular value decomposition of an m by n matrix (m >= n) in place:
// A = U diag(w) V^T by Householder bidiagonalisation and implicitly shifted
// QR sweeps (Golub-Reinsch), with a relative clean-up of entries below 1e-12
// of the largest, a damped reflection sign and a guard against a zero
// rotation norm.
//
// a (row-major) receives U (m by n, orthonormal columns); w the n singular
// values, all >= 0 on success, in the order the diagonalisation leaves them
// (not sorted); v (n by n, row-major) V itself: column j belongs to w[j].
// Status: 0; 24 m < n (nothing touched); 26 the iteration broke down; 33 a
// value did not converge in 30 passes.
//
// Two switches, each on unless a function bound under its name answers 0
// (looked up once per process): "should_stabilize_sign" (the sign
// threshold 1e-12, else 0) and "should_zero_out" (tiny entries dropped
// during the reflections).

#include "coretools/math/types.h"

int singular_value_decomposition(double* a, int m, int n, double* w, double* v);
int should_stabilize_sign();
int should_zero_out();
