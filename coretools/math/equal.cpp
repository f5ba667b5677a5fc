// Tolerant comparisons of doubles (also called by the text services).

#include <cmath>

#include "coretools/math/equal.h"
#include "math_internal.h"

// Values counted as small at 1e-30 are settled first: two are equal, one is not. Otherwise the
// limit scales with x alone, so swapping the arguments can change a borderline answer.
int math_equal_rel_tol(double x, double y, double rel) {
    int small = ctmath::small_count(x, y, 1e-30);
    if (small != 0) {
        return small == 2 ? 1 : 0;
    }
    return std::fabs(x - y) <= rel * std::fabs(x) ? 1 : 0;
}

int math_equal_rel(double x, double y) { return math_equal_rel_tol(x, y, 1e-12); }

int math_equal_abs_or_scaled(double x, double y, double rel, double scale, double abs) {
    int small = ctmath::small_count(x, y, abs);
    if (small != 0) {
        return small == 2 ? 1 : 0;
    }
    double d = std::fabs(x - y);
    return (d <= abs || d <= rel * scale) ? 1 : 0;
}

// A value just outside still counts if it matches an end within relative 1e-12.
int math_in_range_tol(double v, double lo, double hi) {
    if (lo < v && v < hi) {
        return 1;
    }
    return (math_equal_rel(v, lo) || math_equal_rel(v, hi)) ? 1 : 0;
}
