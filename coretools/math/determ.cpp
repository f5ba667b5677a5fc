// Determinants, eigenvectors and small solvers.
//
// Divisions, in order:
//   1. Masked determinants, pivot column, definiteness, singularity
//   2. Jacobi eigen decomposition of a symmetric 3 by 3 matrix
//   3. Tridiagonal systems
//   4. Cubic Lagrange interpolation
//   5. 3 by 3 products and applications

#include <cmath>
#include <cstring>

#include "btk/mem.h"
#include "coretools/math/dense.h"
#include "coretools/math/determ.h"
#include "coretools/math/vector.h"
#include "math_internal.h"

// ===========================================================================
// 1. Masked determinants, pivot column, definiteness, singularity
// ===========================================================================

namespace {

// Masks of n ints: local below 8 entries, else from the base library.
using Mask = ctmath::Scratch<int, 7>;

// Returns the first index at or after from with a nonzero mask entry, or -1 if none is left.
// Restarting one past the last hit yields the marked indices in ascending order.
int next_marked(int n, const int* mask, int from) {
    for (int i = from; i < n; ++i) {
        if (mask[i] != 0) {
            return i;
        }
    }
    return -1;
}

// Determinant of the submatrix picked out by the marked rows and columns of the row-major matrix
// a, expanded recursively along its first marked row. The masks should hold 0 and 1, with as many
// marked rows as columns. Entries are cleared during the recursion and set back to 1 afterwards,
// so a mask must not be shared with a concurrent call. The cost grows factorially with the number
// of marked columns.
double determ_masked(int n, const double* a, int* rows, int* cols) {
    int c = 0;
    for (int j = 0; j < n; ++j) {
        if (cols[j] == 1) {
            ++c;
        }
    }
    if (c == 1) {
        int l = -1, s = -1;
        for (int j = 0; j < n && l < 0; ++j) {
            if (cols[j] == 1) {
                l = j;
            }
        }
        for (int i = 0; i < n && s < 0; ++i) {
            if (rows[i] == 1) {
                s = i;
            }
        }
        return s < 0 ? 1.0 : a[s * n + l];
    }
    if (c == 2) {
        int r1 = next_marked(n, rows, 0), c1 = next_marked(n, cols, 0);
        int r2 = r1 < 0 ? -1 : next_marked(n, rows, r1 + 1);
        int c2 = c1 < 0 ? -1 : next_marked(n, cols, c1 + 1);
        if (r2 >= 0 && c2 >= 0) {
            // Marked indices need not be adjacent: with n = 3, rows 0 and 2 and columns 1 and 2,
            // this is a[1] * a[8] - a[2] * a[7].
            return a[r1 * n + c1] * a[r2 * n + c2] - a[r1 * n + c2] * a[r2 * n + c1];
        }
        if (get_run_mode() != 0) {
            spg_printf(" determ_fcn error: bad lines or rows index\n.");
        }
        return 1.0;
    }
    int r = c == 0 ? -1 : next_marked(n, rows, 0);
    if (r < 0) {
        return 1.0;
    }
    rows[r] = 0;
    double sign = 1.0, sum = 0.0;
    for (int j = 0; j < n; ++j) {
        if (cols[j] == 0) {
            continue;
        }
        cols[j] = 0;
        sum += sign * a[r * n + j] * determ_masked(n, a, rows, cols);
        // The sign flips only for marked columns, so it follows the position inside the submatrix
        // and not the index j: marked columns 0, 2 and 3 get plus, minus, plus.
        sign = -sign;
        cols[j] = 1;
    }
    rows[r] = 1;
    return sum;
}

}  // namespace

// A null mask selects every row or column through a local mask filled with 1. Masks from the
// caller are passed on directly and change while the expansion runs.
double determ_fcn(int n, const double* a, int* rows, int* cols) {
    Mask allRows(rows ? 0 : n, 1), allCols(cols ? 0 : n, 1);
    if ((!rows && !allRows.get()) || (!cols && !allCols.get())) {
        return 1.0;  // no memory for the masks (already reported)
    }
    return determ_masked(n, a, rows ? rows : allRows.get(), cols ? cols : allCols.get());
}

double determinant(int n, const double* a) { return determ_fcn(n, a, nullptr, nullptr); }

// Finds the column whose removal, together with the given row, leaves the largest minor in
// absolute value. For the entries 1, 2, 3, 4 and row 0 the minors are 4 and 3, so column 0 wins;
// ties keep the lower index. The column is also stored when the result is 10, a best minor below
// tol, but not on MATH_E_SINGULAR.
int determ_pivot_column(int n, const double* a, int row, int* column, double tol) {
    // A single entry leaves no minor to compare, so the entry itself must exceed tol, and row is
    // not looked at.
    if (n == 1) {
        if (tol < std::fabs(a[0])) {
            *column = 0;
            return 0;
        }
        return MATH_E_SINGULAR;
    }
    Mask rows(n, 1), cols(n, 1);
    if (!rows.get() || !cols.get() || row < 0 || row >= n) {
        return MATH_E_SINGULAR;
    }
    rows.get()[row] = 0;
    int best = 0;
    double bestMinor = 0.0;
    for (int i = 0; i < n; ++i) {
        cols.get()[i] = 0;
        double m = std::fabs(determ_masked(n, a, rows.get(), cols.get()));
        cols.get()[i] = 1;
        if (i == 0 || m > bestMinor) {
            best = i;
            bestMinor = m;
        }
    }
    *column = best;
    return bestMinor >= tol ? 0 : 10;
}

// Applies Sylvester's criterion to the symmetric part of a: the leading principal minors of order
// 1 to n must reach the threshold. The answer is also 0 when memory for the copy or the masks
// cannot be had, so 0 alone does not prove the matrix indefinite.
int matrix_is_positive_definite(const double* a, int n, double threshold) {
    auto* s = static_cast<double*>(getmem(sizeof(double) * static_cast<size_t>(n) * n));
    if (!s) {
        return 0;
    }
    double trace = 0.0;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            // The quadratic form depends only on the symmetric part. Entries 1, 2, 0, 1 become 1,
            // 1, 1, 1, which lowers the determinant from 1 to 0.
            s[i * n + j] = (a[i * n + j] + a[j * n + i]) / 2;
        }
        trace += s[i * n + i];
    }
    int answer = 1;
    // A positive definite matrix has a positive trace, so this cheap test can settle the answer
    // before any minor is expanded.
    if (threshold >= trace) {
        answer = 0;
    } else {
        // Separate row and column masks: the expansion clears a row and a
        // column independently, which one shared array cannot hold.
        Mask rows(n, 0), cols(n, 0);
        answer = rows.get() && cols.get() ? 1 : 0;
        for (int r = 0; r < n && answer; ++r) {
            // Marking one more row and column grows the leading block, so pass r tests the minor
            // of order r + 1. A minor equal to the threshold passes.
            rows.get()[r] = 1;
            cols.get()[r] = 1;
            if (threshold > determ_masked(n, s, rows.get(), cols.get())) {
                answer = 0;
            }
        }
    }
    rlsmem(s);
    return answer;
}

int matrix3_is_singular(matrix3* m) {
    // The pointers lead straight into m, so whatever orthonormalize_vectors stores through them
    // changes the caller's matrix.
    double* rows[3] = {m->m[0], m->m[1], m->m[2]};
    return orthonormalize_vectors(3, 3, 0, rows) != 3 ? 1 : 0;
}

// ===========================================================================
// 2. Jacobi eigen decomposition of a symmetric 3 by 3 matrix
// ===========================================================================

void jacobi_rotate(matrix3* m, int i, int j, int k, int l, double s, double tau) {
    // Both old entries are read first because both results need them. As s * tau = 1 - c, the
    // results equal c * g - s * h and s * g + c * h, written as corrections to the old values to
    // limit round-off at small angles.
    double g = m->m[i][j], h = m->m[k][l];
    m->m[i][j] = g - s * (h + g * tau);
    m->m[k][l] = h + s * (g - h * tau);
}

namespace {

// Normalises the three columns, as transform3_normalize_axes does for the
// linear part of a transform (the translation is not part of a matrix3).
void normalize_columns(matrix3* v) {
    // The unit columns are collected first, so v stays unchanged, not half scaled, when one column
    // cannot be normalised.
    vector3 cols[3];
    for (int j = 0; j < 3; ++j) {
        vector3 c{v->m[0][j], v->m[1][j], v->m[2][j]};
        if (vector3_normalize(&c, &cols[j]) != 0) {
            return;
        }
    }
    for (int j = 0; j < 3; ++j) {
        v->m[0][j] = cols[j].x;
        v->m[1][j] = cols[j].y;
        v->m[2][j] = cols[j].z;
    }
}

}  // namespace

// Runs Jacobi sweeps that rotate the off-diagonal entries towards zero. Only the diagonal and
// upper triangle of a are read, and the upper triangle is overwritten. On success values[j]
// belongs to column j of vectors, in no sorted order; after 50 sweeps the latest estimates remain
// and MATH_E_NO_CONVERGENCE is returned.
int matrix3_eigen_jacobi(matrix3* a, double values[3], matrix3* vectors) {
    // b holds the eigenvalues as they stood at the start of a sweep and z sums the changes made
    // during it. Adding them once per sweep keeps the round-off of many small updates from piling
    // up.
    double b[3], z[3] = {0, 0, 0};
    for (int p = 0; p < 3; ++p) {
        values[p] = b[p] = a->m[p][p];
    }
    matrix3_assign(nullptr, vectors);
    for (int k = 0; k < 50; ++k) {
        double sm = std::fabs(a->m[0][1]) + std::fabs(a->m[0][2]) + std::fabs(a->m[1][2]);
        if (sm < 1e-30) {
            return 0;
        }
        // The first four sweeps pass over entries that are small against the off-diagonal sum, so
        // the large ones go first; later sweeps take any nonzero entry.
        double tresh = k <= 3 ? 0.02 * sm : 0.0;
        for (int p = 0; p < 2; ++p) {
            for (int q = p + 1; q < 3; ++q) {
                double apq = a->m[p][q];
                double g = 100 * std::fabs(apq);
                if (k >= 5 && std::fabs(values[p]) + g == std::fabs(values[p]) &&
                    std::fabs(values[q]) + g == std::fabs(values[q])) {
                    a->m[p][q] = 0;
                    continue;
                }
                // The negated test also skips NaN, and at threshold 0 it skips zero entries, so
                // the division by apq below cannot meet a zero.
                if (!(std::fabs(apq) > tresh)) {
                    continue;
                }
                double h = values[q] - values[p], t;
                // When g vanishes in the rounding of h, apq / h is accurate enough and avoids
                // squaring a huge theta.
                if (std::fabs(h) + g == std::fabs(h)) {
                    t = apq / h;
                } else {
                    // Here t is the smaller root of t * t + 2 * theta * t - 1 = 0, which limits
                    // the turn to 45 degrees. Diagonal values 2 and 2 with apq = 1 give theta 0
                    // and t 1, and the values become 1 and 3.
                    double theta = 0.5 * h / apq;
                    // Without this, round-off in the sign of a near-zero theta could flip the turn
                    // between plus and minus 45 degrees.
                    if (std::fabs(theta) < 1e-14) {
                        theta = 0;
                    }
                    t = 1 / (std::fabs(theta) + std::sqrt(theta * theta + 1));
                    if (theta < 0) {
                        t = -t;
                    }
                }
                double c = 1 / std::sqrt(t * t + 1), s = t * c, tau = s / (1 + c);
                h = t * apq;
                z[p] -= h;
                z[q] += h;
                values[p] -= h;
                values[q] += h;
                a->m[p][q] = 0;
                // The three loops split the remaining index j by its position so that the row
                // index stays below the column index and only the upper triangle is touched. The
                // matrix of vectors is not symmetric, so its columns p and q are rotated in full.
                for (int j = 0; j < p; ++j) {
                    jacobi_rotate(a, j, p, j, q, s, tau);
                }
                for (int j = p + 1; j < q; ++j) {
                    jacobi_rotate(a, p, j, j, q, s, tau);
                }
                for (int j = q + 1; j < 3; ++j) {
                    jacobi_rotate(a, p, j, q, j, s, tau);
                }
                for (int j = 0; j < 3; ++j) {
                    jacobi_rotate(vectors, j, p, j, q, s, tau);
                }
            }
        }
        for (int p = 0; p < 3; ++p) {
            b[p] += z[p];
            values[p] = b[p];
            z[p] = 0;
        }
    }
    normalize_columns(vectors);
    return MATH_E_NO_CONVERGENCE;
}

// Where two eigenvalues coincide, their vectors are not unique, so both are rebuilt from the third
// one. Three equal values give the identity, and three separate values leave the vectors alone.
// The limit 1e-30 is absolute.
void matrix3_eigen_mend_degenerate(const double values[3], matrix3* vectors) {
    int imax = 0, imin = 0;
    for (int i = 1; i < 3; ++i) {
        if (values[i] < values[imin]) {
            imin = i;
        } else if (values[i] > values[imax]) {
            imax = i;
        }
    }
    // imax = imin also for NaN values, where no middle index exists.
    if (imax == imin || values[imax] - values[imin] < 1e-30) {
        matrix3_assign(nullptr, vectors);
        return;
    }
    // The three indices add up to 3, so imax = 2 and imin = 0 leave 1.
    int imid = 3 - imax - imin;
    auto column = [vectors](int j) {
        return vector3{vectors->m[0][j], vectors->m[1][j], vectors->m[2][j]};
    };
    auto set_column = [vectors](int j, const vector3& v) {
        vectors->m[0][j] = v.x;
        vectors->m[1][j] = v.y;
        vectors->m[2][j] = v.z;
    };
    int lo = imax < imin ? imax : imin, hi = imax < imin ? imin : imax;
    int keep, rebuild;
    // For the values 5, 5, 1 the indices are imax 0, imid 1 and imin 2: column 2 is kept, column 0
    // rebuilt, and column 1 follows from the cross product.
    if (values[imax] - values[imid] < 1e-30) {
        keep = imin;
        rebuild = imax;
    } else if (values[imid] - values[imin] < 1e-30) {
        keep = imax;
        rebuild = imin;
    } else {
        return;
    }
    vector3 kept = column(keep), perp, mid;
    vector3_perpendicular(&kept, &perp);
    // This must be stored before columns lo and hi are read, since one of them is the rebuilt
    // column.
    set_column(rebuild, perp);
    vector3 clo = column(lo), chi = column(hi);
    vector3_cross(&clo, &chi, &mid);
    set_column(imid, mid);
}

// ===========================================================================
// 3. Tridiagonal systems
// ===========================================================================

namespace {

// The elimination of both variants over an accessor row(g, j) that answers
// the n doubles of row j of group g.
template <typename Row>
int tridiag_eliminate(int N, int M, int n, double* lower, double* diag, double* upper, int plain,
                      Row row) {
    // Solves in place: the coefficients are overwritten and the solution replaces the right-hand
    // sides. Row j holds lower[j], diag[j] and upper[j] for unknowns j - 1, j and j + 1. In plain
    // mode, diag 2, 2 with lower[1] = upper[0] = 1 and right side 3, 3 gives upper[0] = 0.5 and
    // diag[1] = 1.5, then the solution 1, 1.
    if (N < 1) {
        return 0;
    }
    auto each = [&](auto fn) {
        for (int g = 0; g < M; ++g) {
            for (int k = 0; k < n; ++k) {
                fn(g, k);
            }
        }
    };
    if (!plain && N == 2) {
        // Both extra coefficients fall on row neighbours: a plain 2 by 2.
        upper[0] += lower[0];
        lower[0] = 0;
        diag[1] += upper[1];
        upper[1] = 0;
        plain = 1;
    }
    if (!plain && N < 2) {
        plain = 1;
    }
    for (int j = 0; j + 1 < N; ++j) {
        // Rows are not exchanged, so a zero pivot ends the solve. Rows already eliminated stay
        // changed, and a retry needs fresh input.
        if (diag[j] == 0) {
            return MATH_E_FAILED;
        }
        upper[j] /= diag[j];
        if (!plain) {
            lower[j] /= diag[j];
        }
        // This has to run while lower[j + 1] still holds the original coefficient, which the
        // non-plain path replaces below.
        each([&](int g, int k) {
            double* rj = row(g, j);
            rj[k] /= diag[j];
            row(g, j + 1)[k] -= rj[k] * lower[j + 1];
        });
        diag[j + 1] -= upper[j] * lower[j + 1];
        if (plain) {
            continue;
        }
        lower[j + 1] = -lower[j] * lower[j + 1];  // now the entry in column N-1
        // Row N - 2 has column N - 1 as its direct neighbour, so both entries for that column are
        // joined in upper. Clearing lower keeps the back substitution from subtracting it twice.
        if (N == j + 3) {
            upper[N - 2] += lower[N - 2];
            lower[N - 2] = 0;
        }
        if (j > 0 && N != j + 2) {
            // Eliminate the last row's entry in column j.
            diag[N - 1] -= lower[j] * upper[N - 1];
            each([&](int g, int k) { row(g, N - 1)[k] -= row(g, j)[k] * upper[N - 1]; });
            upper[N - 1] = -upper[j] * upper[N - 1];  // now in column j + 1
            if (N == j + 3) {
                lower[N - 1] += upper[N - 1];
                upper[N - 1] = 0;
            }
        }
    }
    // The loop above checks only the first N - 1 pivots. The last one matters only if there is a
    // right-hand side to divide.
    if (M > 0 && n > 0 && diag[N - 1] == 0) {
        return MATH_E_FAILED;
    }
    each([&](int g, int k) { row(g, N - 1)[k] /= diag[N - 1]; });
    for (int j = N - 2; j >= 0; --j) {
        each([&](int g, int k) {
            double* rj = row(g, j);
            rj[k] -= row(g, j + 1)[k] * upper[j];
            if (!plain) {
                rj[k] -= row(g, N - 1)[k] * lower[j];
            }
        });
    }
    return 0;
}

}  // namespace

// In both modes rhs is count_b runs of count_a items of n doubles. by_groups solves along each
// run, otherwise across the runs. With count_a = 3, count_b = 2 and n = 1, group 1 row 2 is rhs[5]
// in the first mode, and group 1 row 1 is rhs[4] in the second.
int tridiag_solve(int count_a, int count_b, int n, double* lower, double* diag, double* upper,
                  int by_groups, int plain, double* rhs) {
    int N = by_groups ? count_a : count_b;
    int M = by_groups ? count_b : count_a;
    if (by_groups) {
        return tridiag_eliminate(N, M, n, lower, diag, upper, plain,
                                 [=](int g, int r) { return rhs + g * (N * n) + r * n; });
    }
    return tridiag_eliminate(N, M, n, lower, diag, upper, plain,
                             [=](int g, int r) { return rhs + r * (M * n) + g * n; });
}

int tridiag_solve_xar(int count_a, int count_b, int n, double* lower, double* diag, double* upper,
                      int by_groups, int plain, har rhs) {
    int N = by_groups ? count_a : count_b;
    int M = by_groups ? count_b : count_a;
    int elemSize = 0, step = 0;
    // Every item the elimination touches must be there and hold n doubles
    // (the chunks report the item size, the outer array the step).
    if (N > 0 && M > 0 && n > 0) {
        // Checked before the elimination starts, so a refused call leaves coefficients and
        // right-hand sides unchanged. With an empty dimension the checks are skipped and step
        // stays 0, which is harmless because no item is then fetched.
        if (!rhs || har_total(rhs) < N * M ||
            xar_params(rhs, nullptr, nullptr, &step, nullptr) != 0 || step < 1 ||
            xar_params(rhs[0], &elemSize, nullptr, nullptr, nullptr) != 0 ||
            elemSize < n * static_cast<int>(sizeof(double))) {
            return CT_E_INVALID;
        }
    }
    // Splits a flat item index into chunk and place within the chunk: with step 4, item 6 is entry
    // 2 of chunk 1.
    auto item = [&rhs, step](int i) {
        return static_cast<double*>(har_access(&rhs, i / step, i % step, 0));
    };
    if (by_groups) {
        return tridiag_eliminate(N, M, n, lower, diag, upper, plain,
                                 [=](int g, int r) { return item(g * N + r); });
    }
    return tridiag_eliminate(N, M, n, lower, diag, upper, plain,
                             [=](int g, int r) { return item(r * M + g); });
}

// ===========================================================================
// 4. Cubic Lagrange interpolation
// ===========================================================================

void lagrange_cubic(const double knots[4], int n, const double* points, double t, double* value,
                    double* deriv) {
    // The weights depend only on the knots and t, so they are computed once and reused for the n
    // coordinates. Knots 0, 1, 2, 3 and t = 1.5 give the weights -0.0625, 0.5625, 0.5625, -0.0625.
    // points holds four consecutive groups of n doubles; value and deriv may each be null.
    double w[4], L[4], D[4];
    for (int i = 0; i < 4; ++i) {
        w[i] = t - knots[i];
    }
    for (int i = 0; i < 4; ++i) {
        double den = 1.0, prod = 1.0;
        int other[3], m = 0;
        for (int j = 0; j < 4; ++j) {
            if (j != i) {
                den *= knots[i] - knots[j];
                prod *= w[j];
                other[m++] = j;
            }
        }
        // Coinciding knots make the product zero; the substitute keeps the division from being one
        // by zero.
        if (std::fabs(den) <= 1e-20) {
            den = 1e-20;
        }
        L[i] = prod / den;
        // By the product rule, the derivative of a product of three linear factors is the sum of
        // its pairwise products.
        D[i] = (w[other[0]] * w[other[1]] + w[other[0]] * w[other[2]] + w[other[1]] * w[other[2]]) /
               den;
    }
    for (int k = 0; k < n; ++k) {
        double v = 0.0, d = 0.0;
        for (int i = 0; i < 4; ++i) {
            v += L[i] * points[i * n + k];
            d += D[i] * points[i * n + k];
        }
        if (value) {
            value[k] = v;
        }
        if (deriv) {
            deriv[k] = d;
        }
    }
}

// ===========================================================================
// 5. 3 by 3 products and applications
// ===========================================================================

namespace {
const matrix3 kIdentity3x3{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

// Returning the result by value lets callers store it over one of the factors.
matrix3 product(const matrix3& a, const matrix3& b) {
    matrix3 r;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j];
        }
    }
    return r;
}
}  // namespace

void matrix3_multiply(const matrix3* a, const matrix3* b, matrix3* out) {
    // Both null: the nine entries of the identity (a matrix3 holds no
    // translation to write).
    if (!a || !b) {
        const matrix3* other = a ? a : b;
        *out = other ? *other : kIdentity3x3;
        return;
    }
    *out = product(*a, *b);
}

void matrix3_multiply_or_copy(const matrix3* a, const matrix3* b, matrix3* out) {
    if (!a || !b) {
        const matrix3* other = a ? a : b;
        matrix3_assign(other, out);
        return;
    }
    // The factors are swapped against matrix3_multiply: applied to a column vector, the result
    // performs a first and then b.
    matrix3 r = product(*b, *a);
    matrix3_assign(&r, out);
}

// A null source means the identity, which the eigen routines use to reset their vectors.
void matrix3_assign(const matrix3* src, matrix3* dst) { *dst = src ? *src : kIdentity3x3; }

void matrix3_scale(const matrix3* m, double f, matrix3* out) {
    const matrix3& src = m ? *m : kIdentity3x3;
    matrix3 r;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            r.m[i][j] = f * src.m[i][j];
        }
    }
    *out = r;
}

// The copy of v allows out to be the same vector. m must not be null here; matrix3_apply handles
// that case.
void matrix3_apply_plain(const matrix3* m, const vector3* v, vector3* out) {
    vector3 w = *v;
    *out = vector3{m->m[0][0] * w.x + m->m[0][1] * w.y + m->m[0][2] * w.z,
                   m->m[1][0] * w.x + m->m[1][1] * w.y + m->m[1][2] * w.z,
                   m->m[2][0] * w.x + m->m[2][1] * w.y + m->m[2][2] * w.z};
}

void matrix3_apply(const matrix3* m, const vector3* v, vector3* out) {
    if (!m) {
        *out = *v;
        return;
    }
    matrix3_apply_plain(m, v, out);
}

// For a pure rotation the transpose is the inverse, so this undoes matrix3_apply.
void matrix3_apply_transposed(const matrix3* m, const vector3* v, vector3* out) {
    if (!m) {
        *out = *v;
        return;
    }
    vector3 w = *v;
    *out = vector3{m->m[0][0] * w.x + m->m[1][0] * w.y + m->m[2][0] * w.z,
                   m->m[0][1] * w.x + m->m[1][1] * w.y + m->m[2][1] * w.z,
                   m->m[0][2] * w.x + m->m[1][2] * w.y + m->m[2][2] * w.z};
}
