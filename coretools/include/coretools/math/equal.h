#pragma once
// Area math: tolerant comparisons of doubles. The relative tolerance of math_equal_rel
// and math_equal_rel_tol is measured against the first argument only, so the
// comparison is not symmetric; values within 1e-30 of zero all count as equal.

int math_equal_rel(double x, double y);  // relative 1e-12
int math_equal_rel_tol(double x, double y, double rel);
int math_equal_abs_or_scaled(double x, double y, double rel, double scale, double abs);
int math_in_range_tol(double v, double lo, double hi);  // lo < v < hi, or equal to an end
