#pragma once
// Area math: rounding to a number of binary digits for dumps (optionally printing an
// "@@r" line), and equality tests of value arrays.

// x rounded to `bits` significant binary digits; with print set and
// |x| > 1e-14 prints "@@r <mantissa integer> <scale exponent>".
double round_mantissa_bits(double x, int bits, int print);
// x rounded to a multiple of 2^-bits (halves up); with print set prints
// "@@r <integer>".
double round_fixed_bits(double x, int bits, int print);
// 1 when every pair that is above 1e-13 on both sides is equal within
// math_equal_rel; other pairs are not compared.
int vectorn_equal_rel_pos(const double* a, const double* b, int n);
// Expandable arrays (null allowed): 1 when both are null or equal.
int xarray_doubles_equal_tol(const double* a, const double* b, double tol);
int xarray_ints_equal(const int* a, const int* b);
