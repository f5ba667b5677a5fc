// Singular value decomposition (Golub-Reinsch).
//
// The work array (the bidiagonal form's superdiagonal) lives on the stack up
// to 32 columns. The two switches are looked up once; a concurrent first
// lookup stores the same values.

#include <cmath>

#include "coretools/binding.h"
#include "coretools/math/scalar.h"
#include "coretools/math/svd.h"
#include "math_internal.h"

namespace {

// An unbound switch counts as on. Only the lookup is kept: on() asks the bound function anew at
// each call, so its answer may differ from one decomposition to the next.
struct Switch {
    kdx_func bound;
    explicit Switch(const char* name) : bound(kdx_is_bound(name) ? kdx_call(name) : nullptr) {}
    int on() const { return !bound || bound() != 0 ? 1 : 0; }
};

// The magnitude of g with the sign of f, zero counting as positive. Adding it to f makes the
// magnitudes add, so the divisor in the shift formula below cannot cancel to 0.
double sign_of_second(double g, double f) { return f >= 0 ? std::fabs(g) : -std::fabs(g); }

// Columns p and q of the rows by cols matrix x turned by (c, s).
void rotate_columns(double* x, int rows, int cols, int p, int q, double c, double s) {
    for (int j = 0; j < rows; ++j) {
        // Both old values are read before either column is written. With c = 0 and s = 1 the pair
        // (1, 0) becomes (0, -1).
        double y = x[j * cols + p], z = x[j * cols + q];
        x[j * cols + p] = y * c + z * s;
        x[j * cols + q] = z * c - y * s;
    }
}

}  // namespace

int should_stabilize_sign() {
    static const Switch s("should_stabilize_sign");
    return s.on();
}

int should_zero_out() {
    static const Switch s("should_zero_out");
    return s.on();
}

// Factors the m by n matrix a, stored by rows, as U W V^T. U replaces a, the diagonal of W goes to
// w, and v receives V itself, not its transpose. The values in w are not sorted. On an error
// raised after the work has begun, a, w and v hold partial results, so a caller who still needs
// the matrix must keep a copy.
int singular_value_decomposition(double* a, int m, int n, double* w, double* v) {
    if (m < n) {
        return MATH_E_TOO_FEW_ROWS;
    }
    if (n < 1) {
        return 0;
    }
    // With the switch on, a pivot between -1e-12 and 0 is treated as positive, so rounding noise
    // around zero does not change the signs of the singular vectors.
    const double eps = should_stabilize_sign() ? 1e-12 : 0.0;
    const bool zeroOut = should_zero_out() != 0;
    ctmath::Scratch<double, 32> work(n);
    double* e = work.get();
    if (!e) {
        return MATH_E_BAD_INPUT;
    }
    auto A = [a, n](int i, int j) -> double& { return a[i * n + j]; };
    auto V = [v, n](int i, int j) -> double& { return v[i * n + j]; };

    // 1. Entries below 1e-12 of the largest become 0.
    double amax = 1e-13;
    // amax starts above 0, so an all-zero matrix does not cause a division by zero below.
    for (long k = 0; k < static_cast<long>(m) * n; ++k) {
        amax = std::fabs(a[k]) > amax ? std::fabs(a[k]) : amax;
    }
    for (long k = 0; k < static_cast<long>(m) * n; ++k) {
        if (std::fabs(a[k]) / amax < 1e-12) {
            a[k] = 0;
        }
    }
    // Adds |x| to scale, or drops x when it is tiny against the matrix.
    auto take = [zeroOut, amax](double& x, double& scale) {
        // Earlier reflections can leave new tiny residues after the first cleaning, so each column
        // and row is tested again when its turn comes.
        if (zeroOut && x != 0 && std::fabs(x) / amax < 1e-12) {
            x = 0;
        } else {
            scale += std::fabs(x);
        }
    };

    // 2. Householder reduction to bidiagonal form.
    double g = 0, scale = 0, anorm = 0, s, f, h;
    for (int i = 0; i < n; ++i) {
        int l = i + 1;
        // scale and g still hold the row step of the previous pass, so e[i] is the entry above the
        // diagonal in column i. On the first pass both are 0, so e[0] is 0, and the split search
        // in step 5 depends on that.
        e[i] = scale * g;
        g = s = scale = 0;
        for (int k = i; k < m; ++k) {
            take(A(k, i), scale);
        }
        if (scale > 0) {
            for (int k = i; k < m; ++k) {
                // Dividing by the sum of magnitudes keeps the squares in range; the factor is put
                // back afterwards.
                A(k, i) /= scale;
                s += A(k, i) * A(k, i);
            }
            f = A(i, i);
            // g takes the sign opposite to f, so f - g does not cancel. For a column (3, 4), scale
            // is 7, f = 3/7 and g = -5/7, making w[i] = -5. Negative values are put right in step
            // 5.
            g = f < -eps ? std::sqrt(s) : -std::sqrt(s);
            // h is minus half the squared length of the reflection vector, which is why f below is
            // added and not subtracted.
            h = f * g - s;
            A(i, i) = f - g;
            for (int j = l; j < n; ++j) {
                double sum = 0;
                for (int k = i; k < m; ++k) {
                    sum += A(k, i) * A(k, j);
                }
                f = sum / h;
                for (int k = i; k < m; ++k) {
                    A(k, j) += f * A(k, i);
                }
            }
            for (int k = i; k < m; ++k) {
                // The reflection vector stays in the column, where step 4 needs it to build U.
                A(k, i) *= scale;
            }
        }
        w[i] = scale * g;
        g = s = scale = 0;
        if (i != n - 1) {
            for (int k = l; k < n; ++k) {
                take(A(i, k), scale);
            }
            if (scale != 0) {
                for (int k = l; k < n; ++k) {
                    A(i, k) /= scale;
                    s += A(i, k) * A(i, k);
                }
                f = A(i, l);
                g = f < -eps ? std::sqrt(s) : -std::sqrt(s);
                h = f * g - s;
                A(i, l) = f - g;
                for (int k = l; k < n; ++k) {
                    // The part of e not yet filled serves as scratch space for the scaled row.
                    // Later passes overwrite each of these entries with its final value.
                    e[k] = A(i, k) / h;
                }
                for (int j = l; j < m; ++j) {
                    double sum = 0;
                    for (int k = l; k < n; ++k) {
                        sum += A(j, k) * A(i, k);
                    }
                    for (int k = l; k < n; ++k) {
                        A(j, k) += sum * e[k];
                    }
                }
                for (int k = l; k < n; ++k) {
                    A(i, k) *= scale;
                }
            }
        }
        // The largest |w| + |e| serves as the yardstick in step 5: a value that does not change
        // anorm when added to it counts as zero.
        anorm = std::fmax(anorm, std::fabs(w[i]) + std::fabs(e[i]));
    }

    // 3. Right-hand transformations into v.
    for (int i = n - 1; i >= 0; --i) {
        if (i < n - 1) {
            int l = i + 1;
            // Going from the last column back, each reflection acts only on the block already
            // built to its lower right. A zero e[l] means there was no reflection in this row.
            g = e[l];
            if (g != 0) {
                for (int j = l; j < n; ++j) {
                    V(j, i) = (A(i, j) / A(i, l)) / g;  // double division avoids underflow
                }
                for (int j = l; j < n; ++j) {
                    double sum = 0;
                    for (int k = l; k < n; ++k) {
                        sum += A(i, k) * V(k, j);
                    }
                    for (int k = l; k < n; ++k) {
                        V(k, j) += sum * V(k, i);
                    }
                }
            }
            for (int j = l; j < n; ++j) {
                V(i, j) = V(j, i) = 0;
            }
        }
        V(i, i) = 1;
    }

    // 4. Left-hand transformations into a.
    for (int i = n - 1; i >= 0; --i) {
        int l = i + 1;
        g = w[i];
        for (int j = l; j < n; ++j) {
            // Until here this part of the row held the reflection vectors used by step 3, so step
            // 4 must not run before it.
            A(i, j) = 0;
        }
        if (g != 0) {
            g = 1 / g;
            for (int j = l; j < n; ++j) {
                double sum = 0;
                for (int k = l; k < m; ++k) {
                    sum += A(k, i) * A(k, j);
                }
                f = (sum / A(i, i)) * g;
                for (int k = i; k < m; ++k) {
                    A(k, j) += f * A(k, i);
                }
            }
            for (int j = i; j < m; ++j) {
                A(j, i) *= g;
            }
        } else {
            // A zero w[i] leaves no reflection to apply, and the column becomes a unit vector once
            // 1 is added to the diagonal.
            for (int j = i; j < m; ++j) {
                A(j, i) = 0;
            }
        }
        A(i, i) += 1;
    }

    // 5. Diagonalisation of the bidiagonal form.
    for (int k = n - 1; k >= 0; --k) {
        for (int its = 1; its <= 30; ++its) {
            int l = k;
            bool cancel = true, split = false;
            for (; l >= 0; --l) {
                // Looks upward for a negligible e[l], which cuts off the block l..k. Since e[0] is
                // 0, the search ends at l = 0 at the latest, unless the numbers have become NaN,
                // and then no split is found.
                if (std::fabs(e[l]) + anorm == anorm) {
                    cancel = false;
                    split = true;
                    break;
                }
                // A negligible w[l - 1] also splits the matrix, but e[l] must first be rotated
                // away, so cancel stays true. The test l > 0 guards the index.
                if (l > 0 && std::fabs(w[l - 1]) + anorm == anorm) {
                    split = true;
                    break;
                }
            }
            if (!split) {
                return MATH_E_BAD_INPUT;
            }
            if (cancel) {
                int nm = l - 1;
                // With c = 0 and s = 1 the first pass moves e[l] entirely into f and clears it.
                // The rotations then push f along the row; they act from the left, so only a is
                // turned and v is not.
                double c = 0;
                s = 1;
                for (int i = l; i <= k; ++i) {
                    f = s * e[i];
                    e[i] = c * e[i];
                    if (std::fabs(f) + anorm == anorm) {
                        continue;
                    }
                    g = w[i];
                    h = hypot_safe(f, g);
                    w[i] = h;
                    c = g / h;
                    s = -f / h;
                    rotate_columns(a, m, n, nm, i, c, s);
                }
            }
            double z = w[k];
            // The block has shrunk to one value, which has converged. Negating w[k] together with
            // its column of v leaves the product unchanged and makes the singular value
            // nonnegative.
            if (l == k) {
                if (z < 0) {
                    w[k] = -z;
                    for (int j = 0; j < n; ++j) {
                        V(j, k) = -V(j, k);
                    }
                }
                break;
            }
            // Tested after the convergence check, so each value gets at most 29 sweeps and the
            // thirtieth pass only looks at the outcome.
            if (its == 30) {
                return MATH_E_NO_CONVERGENCE;
            }
            double x = w[l], y = w[k - 1];
            g = e[k - 1];
            h = e[k];
            // Both products are divisors in the shift formula that follows.
            if (h * y == 0 || x == 0) {
                return MATH_E_BAD_INPUT;
            }
            // The shift comes from the lower right 2 by 2 part of the block and speeds up the
            // convergence of w[k].
            f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2.0 * h * y);
            g = hypot_safe(f, 1.0);
            f = ((x - z) * (x + z) + h * ((y / (f + sign_of_second(g, f))) - h)) / x;
            double c = 1;
            s = 1;
            // Each turn has two rotations: the first acts on columns j and i of v, the second on
            // the same columns of a. Together they move the unwanted entry down the block until it
            // leaves at k.
            for (int j = l; j < k; ++j) {
                int i = j + 1;
                g = e[i];
                y = w[i];
                h = s * g;
                g = c * g;
                z = hypot_safe(f, h);
                e[j] = z;
                if (z == 0) {
                    c = 1;
                    s = 0;
                    if (get_run_mode() != 0) {
                        spg_printf("singular_value_decomposition: z is 0.\n");
                    }
                } else {
                    c = f / z;
                    s = h / z;
                }
                f = x * c + g * s;
                g = g * c - x * s;
                h = y * s;
                y *= c;
                rotate_columns(v, n, n, j, i, c, s);
                z = hypot_safe(f, h);
                w[j] = z;
                // When z is 0 the previous c and s stay in force, which avoids dividing by it.
                if (z != 0) {
                    c = f / z;
                    s = h / z;
                }
                f = c * g + s * y;
                x = c * y - s * g;
                rotate_columns(a, m, n, j, i, c, s);
            }
            // The first turn of the loop wrote its z into e[l], which lies outside the block and
            // must be 0 for the next split search.
            e[l] = 0;
            e[k] = f;
            w[k] = x;
        }
    }
    // Entries near the largest double overflow the sums of squares: a
    // breakdown, not a result.
    for (int i = 0; i < n; ++i) {
        if (!std::isfinite(w[i])) {
            return MATH_E_BAD_INPUT;
        }
    }
    return 0;
}
