// Rounding dumps and array comparisons.

#include <cmath>

#include "btk/xar.h"
#include "coretools/math/dumps.h"
#include "coretools/math/equal.h"
#include "coretools/math/scalar.h"
#include "math_internal.h"

namespace {

// Beyond 4000 binary places every double scales to 0 or infinity anyway;
// the clamp keeps the exponent arithmetic within int.
int clamp_bits(int bits) { return bits > 4000 ? 4000 : (bits < -4000 ? -4000 : bits); }

}  // namespace

// Keeps the given number of significant bits. For x = 11 and 3 bits the mantissa 0.6875 scales to
// 5.5, rounds to 6 and returns 12. Halves go upwards, so -11 gives -10.
double round_mantissa_bits(double x, int bits, int print) {
    bits = clamp_bits(bits);
    int e = 0;
    double m = std::frexp(x, &e);
    double r = std::floor(std::ldexp(m, bits) + 0.5);
    if (print && std::fabs(x) > 1e-14) {
        spg_printf("@@r %10.13g %4d\n", r, bits - e);
    }
    return std::ldexp(r, e - bits);
}

// Rounds to a multiple of 2 to the power -bits, whatever the size of x: 0.3 with 2 bits becomes
// 0.25.
double round_fixed_bits(double x, int bits, int print) {
    bits = clamp_bits(bits);
    double r = std::floor(std::ldexp(x, bits) + 0.5);
    if (print) {
        spg_printf("@@r %10.13g\n", r);
    }
    return std::ldexp(r, -bits);
}

// A pair is compared only if both entries exceed 1e-13; other pairs, even 5 against -5, do not
// count as a difference.
int vectorn_equal_rel_pos(const double* a, const double* b, int n) {
    for (int i = 0; i < n; ++i) {
        if (a[i] > 1e-13 && b[i] > 1e-13 && !math_equal_rel(a[i], b[i])) {
            return 0;
        }
    }
    return 1;
}

int xarray_doubles_equal_tol(const double* a, const double* b, double tol) {
    if (a == nullptr || b == nullptr) {
        return a == b ? 1 : 0;
    }
    // Equal counts must be established first, since the comparison runs over a single n.
    int n = xar_count(a);
    if (n != xar_count(b)) {
        return 0;
    }
    return vectorn_equal_tol(a, b, n, tol);
}

int xarray_ints_equal(const int* a, const int* b) {
    if (a == nullptr || b == nullptr) {
        return a == b ? 1 : 0;
    }
    int n = xar_count(a);
    if (n != xar_count(b)) {
        return 0;
    }
    for (int i = 0; i < n; ++i) {
        if (a[i] != b[i]) {
            return 0;
        }
    }
    return 1;
}
