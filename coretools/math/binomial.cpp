// Binomial coefficients and the safeguarded one-dimensional Newton iteration.
//
// The table of C(n, k) for n <= 30 is made once, on first use, through a
// function-local static (its initialisation is thread-safe); rows 31 to 2000
// continue Pascal's rule in a local buffer, so the values are bit for bit
// those of the two-way recursion C(n - 1, k) + C(n - 1, k - 1) without its
// exponential cost. Rows beyond 2000 (which the recursion could never reach)
// take the product formula, so a huge n costs min(k, n - k) steps at most.

#include <cmath>
#include <cstddef>

#include "btk/xar.h"
#include "coretools/math/onedim.h"
#include "coretools/math/poly.h"
#include "math_internal.h"

namespace {

constexpr int kTableRows = 30;
constexpr int kTableSize = 378;
// Rows up to here follow Pascal's rule exactly; beyond, the product formula.
constexpr int kPascalRows = 2000;

int table_index(int n, int k) { return (n - 4) * (n - 3) / 2 + k - 2; }

const double* binomial_table() {
    static const double* table = [] {
        double* t = static_cast<double*>(xar_alloc(kTableSize, sizeof(double), 2));
        if (t != nullptr && xar_resize(&t, kTableSize) == 0) {
            binomial_table_init(t);
        }
        return static_cast<const double*>(t);
    }();
    return table;
}

}  // namespace

void binomial_table_init(double* table) {
    for (int n = 4; n <= kTableRows; ++n) {
        for (int k = 2; k <= n - 2; ++k) {
            // C(n - 1, k - 1) + C(n - 1, k); the row ends of row n - 1 are
            // C(n - 1, 1) = C(n - 1, n - 2) = n - 1.
            double left = k - 1 == 1 ? n - 1 : table[table_index(n - 1, k - 1)];
            double right = k == n - 2 ? n - 1 : table[table_index(n - 1, k)];
            table[table_index(n, k)] = left + right;
        }
    }
}

double binomial_coeff(int n, int k) {
    if (k < 0 || n < 0 || n < k) {
        return 0;
    }
    if (k == 0 || k == n) {
        return 1;
    }
    if (k == 1 || n == k + 1) {
        return n;
    }
    if (n <= kTableRows) {
        const double* table = binomial_table();
        return table != nullptr ? table[table_index(n, k)] : 0;
    }
    // The rows are symmetric (a + b = b + a), so only entries 0 .. m matter.
    int m = k < n - k ? k : n - k;
    if (n > kPascalRows) {
        // Pascal's rule would cost n m additions: the product formula,
        // within a few ulps of it, ends at infinity once the value overflows.
        long double v = 1;
        for (int i = 1; i <= m && v < HUGE_VALL; ++i) {
            v = v * static_cast<long double>(n - m + i) / i;
        }
        return static_cast<double>(v);
    }
    ctmath::Scratch<double, 64> row(m + 1);
    double* r = row.get();
    if (r == nullptr) {
        return 0;
    }
    for (int j = 0; j <= m; ++j) {
        r[j] = binomial_coeff(kTableRows, j);
    }
    for (int i = kTableRows + 1; i <= n; ++i) {
        int top = m < i ? m : i;
        for (int j = top; j >= 1; --j) {
            // Row i from row i - 1, exactly as the recursion's leaves and
            // sums would give it.
            if (j == i) {
                r[j] = 1;
            } else if (j == 1 || j == i - 1) {
                r[j] = i;
            } else {
                r[j] = r[j] + r[j - 1];
            }
        }
        if (std::isinf(r[m])) {
            break;  // grows with i: infinite from here on
        }
    }
    return r[m];
}

// ===========================================================================
// Newton iteration
// ===========================================================================

int newton_1d_bracketed(newton_1d_fn fn, int user, double start, double* out, unsigned flags,
                        const double* low, const double* high) {
    double t = start;
    double lo = low != nullptr ? *low : start;
    double hi = high != nullptr ? *high : start;
    bool loKnown = low != nullptr;
    bool hiKnown = high != nullptr;
    double grow = 1e10;
    double offset = 0;
    double prevT = start;
    double prevStep = 0;
    for (int i = 0; i < 50; ++i) {
        bool late = i > 14;
        bool expanding = late && !(loKnown && hiKnown);
        if (expanding) {
            if (i % 2 == 1) {
                grow *= 1.4;
                offset += grow;
                t = start + offset;
            } else {
                t = start - offset;
            }
        }
        double f = 0, df = 0, tol = 0;
        int r = fn(t, user, i, &f, &df, &tol);
        if (r != 0 && r != 1) {
            return r;
        }
        if (f >= 0 && (!hiKnown || loKnown)) {
            hi = t;
            hiKnown = true;
        }
        if (f <= 0 && (!loKnown || hiKnown)) {
            lo = t;
            loKnown = true;
        }
        bool bracketed = loKnown && hiKnown;
        double step = 1e10;
        if (bracketed &&
            (std::fabs(f) > (hi - lo) * df || std::fabs(2 * f) > std::fabs(prevStep * df))) {
            if (!((flags & NEWTON_1D_KEEP_ACCEPTED) != 0 && r == 1)) {
                step = (hi - lo) * 0.5;
                t = lo + step;
            }
        } else if (std::fabs(df) > 1e-9) {
            step = f / df;
            if (!late && grow > std::fabs(step)) {
                grow = std::fabs(step);
            }
            if (r == 0 && i == 0 && tol < std::fabs(step)) {
                step *= 0.3;  // a careful first step
            }
            if (r == 0 || bracketed) {
                t -= step;
            }
        } else if (r == 0) {
            return MATH_E_SINGULAR;
        }
        bool still = t == prevT;
        if ((flags & NEWTON_1D_NO_STILL_STOP) != 0 && expanding) {
            still = false;
        }
        if (r == 1 || still || tol >= std::fabs(step)) {
            *out = t;
            return 0;
        }
        prevT = t;
        prevStep = step;
    }
    return MATH_E_NO_CONVERGENCE;
}

int newton_1d(newton_1d_fn fn, int user, double start, double* out, unsigned flags) {
    return newton_1d_bracketed(fn, user, start, out, flags, nullptr, nullptr);
}
