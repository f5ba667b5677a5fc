// Small dense linear algebra and least squares.
//
// Divisions, in order:
//   1. Gram-Schmidt
//   2. Cholesky and weighted least squares
//   3. Null space, minimum norm, augmented direction
//   4. Plane map inverse
//   5. Bordered tridiagonal grid systems

#include <cmath>
#include <cstring>

#include "btk/mem.h"
#include "btk/xar.h"
#include "coretools/math/dense.h"
#include "coretools/math/determ.h"
#include "coretools/math/linsolve.h"
#include "coretools/math/scalar.h"
#include "coretools/math/vector.h"
#include "math_internal.h"

using ctmath::Scratch;

// ===========================================================================
// 1. Gram-Schmidt
// ===========================================================================

int orthonormalize_vectors_tol(int n, int count, int first, double** vectors, double tol,
                               int** kept) {
    // Slots 0 to first - 1 must already hold orthonormal vectors. r counts the finished ones, so
    // the return value includes those first vectors, not just the ones added here.
    int r = first;
    for (int q = first; q < count; ++q) {
        double* v = vectors[q];
        // Each dot product uses v as already reduced by the earlier k, not the original vector,
        // which keeps rounding from eroding orthogonality.
        for (int k = 0; k < r; ++k) {
            vectorn_lincomb(n, 1.0, v, -vectorn_dot(n, v, vectors[k]), vectors[k], v);
        }
        double len = vectorn_length(n, v);
        if (len > tol) {
            // r never passes q, so this slot is either v itself or one already dealt with. If
            // vector 1 depends on vector 0, vector 2 lands in slot 1 and kept receives 0 and 2.
            // Callers need kept to map slots back to their inputs.
            vectorn_scale(n, 1.0 / len, v, vectors[r]);
            if (kept) {
                xar_alloc_or_append(kept, 1, &q, sizeof(int), 8);
            }
            ++r;
        }
    }
    return r;
}

int orthonormalize_vectors(int n, int count, int first, double** vectors) {
    return orthonormalize_vectors_tol(n, count, first, vectors, 1e-9, nullptr);
}

// ===========================================================================
// 2. Cholesky and weighted least squares
// ===========================================================================

int cholesky_decompose(int n, double* A) {
    // Factors A as R transposed times R, in place and one row at a time. Only the upper triangle
    // of the input is read: the entries A[i * n + k] with k < i are mirrored values written by
    // earlier passes. For rows (4, 2) and (2, 5), R becomes (2, 1) and (0, 2), with the 1 also
    // stored below the diagonal.
    for (int i = 0; i < n; ++i) {
        for (int j = i; j < n; ++j) {
            double sum = A[i * n + j];
            for (int k = 0; k < i; ++k) {
                sum -= A[i * n + k] * A[k * n + j];
            }
            A[i * n + j] = sum;
        }
        // The pivot is tested before the square root. A failure returns its 1-based index, keeping
        // 0 for success, and leaves A partly factored.
        if (A[i * n + i] < 1e-18) {
            return i + 1;
        }
        A[i * n + i] = std::sqrt(A[i * n + i]);
        for (int j = i + 1; j < n; ++j) {
            A[i * n + j] /= A[i * n + i];
            // The mirror copy is what lets later rows, and the forward pass of cholesky_solve,
            // read the factor along a row.
            A[j * n + i] = A[i * n + j];
        }
    }
    return 0;
}

// Expects the array left by cholesky_decompose, with the factor in both triangles. x may be the
// same array as b, because b[i] is read before x[i] is written and is not needed again. With the
// factor (2, 1), (1, 2) and b = (8, 12), the forward pass gives (4, 4) and the backward pass (1,
// 2).
int cholesky_solve(int n, const double* R, const double* b, double* x) {
    for (int i = 0; i < n; ++i) {
        double sum = b[i];
        for (int j = 0; j < i; ++j) {
            sum -= R[i * n + j] * x[j];
        }
        x[i] = sum / R[i * n + i];
    }
    for (int i = n - 1; i >= 0; --i) {
        double sum = x[i];
        for (int j = i + 1; j < n; ++j) {
            sum -= R[i * n + j] * x[j];
        }
        x[i] = sum / R[i * n + i];
    }
    return 0;
}

// A is overwritten by its factor. If the factoring fails, x is not written and the 1-based pivot
// index is returned.
int cholesky_solve_system(int n, double* A, const double* b, double* x) {
    int status = cholesky_decompose(n, A);
    if (status == 0) {
        cholesky_solve(n, A, b, x);
    }
    return status;
}

// Builds the normal equations, the sum of w phi phi^T against the sum of w y phi, then solves them
// by Cholesky. The basis functions must be independent over the sample points or a pivot fails. In
// that case coef is left holding the right-hand side, not a fit.
int least_squares_fit_basis(int npoints, const char* base, int stride, const double* y,
                            const double* w, int nbasis,
                            int (*basis)(void* user, const double* point, double* phi), void* user,
                            double* coef) {
    Scratch<double, 400> normal(static_cast<long>(nbasis) * nbasis);
    Scratch<double, 20> phiStore(nbasis);
    double* N = normal.get();
    double* phi = phiStore.get();
    if (nbasis > 0 && (!N || !phi)) {
        return MATH_E_DEGENERATE;
    }
    for (int j = 0; j < nbasis; ++j) {
        coef[j] = 0.0;
    }
    for (int r = 0; r < npoints; ++r) {
        // stride counts doubles, not bytes: with stride 3, point 2 starts 48 bytes after base.
        const auto* point = reinterpret_cast<const double*>(
            base + static_cast<long>(r) * stride * static_cast<long>(sizeof(double)));
        // A nonzero status from the callback ends the fit at once and is passed on, with coef
        // holding only partial sums.
        int status = basis(user, point, phi);
        if (status != 0) {
            return status;
        }
        double wr = w ? w[r] : 1.0;
        for (int j = 0; j < nbasis; ++j) {
            coef[j] += w ? y[r] * phi[j] * wr : y[r] * phi[j];
            for (int k = j; k < nbasis; ++k) {
                N[j * nbasis + k] += w ? phi[j] * phi[k] * wr : phi[j] * phi[k];
            }
        }
    }
    for (int j = 0; j < nbasis; ++j) {
        for (int k = 0; k < j; ++k) {
            N[j * nbasis + k] = N[k * nbasis + j];
        }
    }
    // coef serves as both right-hand side and solution, which cholesky_solve allows.
    return cholesky_solve_system(nbasis, N, coef, coef);
}

// ===========================================================================
// 3. Null space, minimum norm, augmented direction
// ===========================================================================

int null_space_basis(int m, int n, double* A, double* out) {
    Scratch<double*, 20> table(m);
    Scratch<int, 20> pivotCol(m);
    double** row = table.get();
    int* pcol = pivotCol.get();
    if (m > 0 && (!row || !pcol)) {
        return 0;
    }
    // Rows are swapped through this pointer table, so the elimination changes the values in A but
    // does not move its rows.
    for (int i = 0; i < m; ++i) {
        row[i] = A + static_cast<long>(i) * n;
    }
    int r = 0;
    for (int c = 0; c < n && r < m; ++c) {
        int p = r;
        double best = std::fabs(row[r][c]);
        for (int i = r + 1; i < m; ++i) {
            if (std::fabs(row[i][c]) > best) {
                best = std::fabs(row[i][c]);
                p = i;
            }
        }
        // Written as a negated >= so that a NaN pivot also counts as too small. r stays put, and
        // the same row is tried on the next column.
        if (!(best >= 1e-9)) {
            continue;  // a free column
        }
        double* t = row[r];
        row[r] = row[p];
        row[p] = t;
        // The pivot is copied first because the loop below overwrites row[r][c] on its first pass.
        double piv = row[r][c];
        for (int j = c; j < n; ++j) {
            row[r][j] /= piv;
        }
        for (int i = r + 1; i < m; ++i) {
            double f = row[i][c];
            if (f == 0.0) {
                continue;
            }
            for (int j = c; j < n; ++j) {
                row[i][j] -= f * row[r][j];
            }
        }
        pcol[r] = c;
        ++r;
    }
    int k = 0;
    for (int f = 0; f < n; ++f) {
        bool pivot = false;
        for (int i = 0; i < r; ++i) {
            pivot = pivot || pcol[i] == f;
        }
        if (pivot) {
            continue;
        }
        // Each free column yields one vector: that variable is 1, the other free ones are 0, and
        // the pivot variables follow by back substitution from the last pivot up. The row (2, 4,
        // 6) scales to (1, 2, 3) and gives (-2, 1, 0) and (-3, 0, 1). The vectors are not
        // orthonormal, and out needs room for n minus rank rows of n.
        double* v = out + static_cast<long>(k) * n;
        for (int j = 0; j < n; ++j) {
            v[j] = 0.0;
        }
        v[f] = 1.0;
        for (int i = r - 1; i >= 0; --i) {
            double sum = 0.0;
            for (int j = pcol[i] + 1; j < n; ++j) {
                sum += row[i][j] * v[j];
            }
            v[pcol[i]] = -sum;
        }
        ++k;
    }
    return k;
}

// Finds the shortest x of length m with A^T x = c, where A has m rows and n columns: it solves
// (A^T A) y = c and sets x = A y. The columns of A must be independent. For A = (1, 1) as a column
// and c = 2, y is 1, x is (1, 1) and the length is the square root of 2.
int min_norm_solution(int m, int n, const double* A, const double* c, double* x, double* length) {
    Scratch<double, 400> normal(static_cast<long>(n) * n);
    Scratch<double, 20> ys(n);
    double* N = normal.get();
    double* y = ys.get();
    if (n > 0 && (!N || !y)) {
        return MATH_E_DEGENERATE;
    }
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            double sum = 0.0;
            for (int r = 0; r < m; ++r) {
                sum += A[r * n + i] * A[r * n + j];
            }
            N[i * n + j] = sum;
        }
        y[i] = c[i];
    }
    int status = solvelin_sys(n, N, y);
    if (status != 0) {
        return status;
    }
    matrix_multiply(m, n, 1, A, y, x);
    if (length) {
        *length = vectorn_length(m, x);
    }
    return 0;
}

int augmented_direction_solve(int k, int n, const double* A, const double* b, double* g, double* y,
                              double* residual) {
    // g is normalised in the caller's array. The test is on the squared length, so a g shorter
    // than about 3.2e-5 is left as it is.
    if (vectorn_dot(k, g, g) > 1e-9) {
        vectorn_scale(k, 1.0 / vectorn_length(k, g), g, g);
    }
    const int s = k + n;
    Scratch<double, 400> system(static_cast<long>(s) * s);
    Scratch<double, 20> rhsStore(s);
    double* M = system.get();
    double* rhs = rhsStore.get();
    if (s > 0 && (!M || !rhs)) {
        return MATH_E_DEGENERATE;
    }
    // The first n equations state A^T y = b. Their last n columns are not written here, so the
    // system depends on Scratch starting out zeroed.
    for (int r = 0; r < n; ++r) {
        for (int j = 0; j < k; ++j) {
            M[r * s + j] = A[j * n + r];
        }
        rhs[r] = b[r];
    }
    for (int i = 0; i < k; ++i) {
        double* row = M + static_cast<long>(n + i) * s;
        for (int j = 0; j < k; ++j) {
            row[j] = -g[j];
        }
        row[i] += 1.0;
        for (int j = 0; j < n; ++j) {
            row[k + j] = A[i * n + j];
        }
    }
    int status = solvelin_sys(s, M, rhs);
    if (status != 0) {
        return status;
    }
    // The unknowns are y followed by n multipliers; only the first k are handed back.
    for (int i = 0; i < k; ++i) {
        y[i] = rhs[i];
    }
    if (residual) {
        // For a unit g this is the length of the part of y perpendicular to g: y = (3, 4) and g =
        // (1, 0) give sqrt(25 - 9) = 4.
        double yg = vectorn_dot(k, y, g);
        *residual = std::sqrt(vectorn_dot(k, y, y) - yg * yg);
    }
    return 0;
}

// ===========================================================================
// 4. Plane map inverse
// ===========================================================================

int transform2_invert(const transform2* t, transform2* out) {
    if (!t) {
        axis_pair_copy(nullptr, reinterpret_cast<vector3*>(out));
        return 0;
    }
    // All six entries are copied out first, so out may be the same object as t.
    double a0 = t->m[0][0], b0 = t->m[0][1], c0 = t->m[0][2];
    double a1 = t->m[1][0], b1 = t->m[1][1], c1 = t->m[1][2];
    double det = a0 * b1 - b0 * a1;
    // The limit is absolute, not relative to scale: a uniform scale of 1e-5 has determinant 1e-10
    // and is refused. out is then left untouched.
    if (!(std::fabs(det) >= 1e-9)) {
        return MATH_E_INCONSISTENT;
    }
    // The new offset is the inverse linear part applied to the old offset, negated. Scale 2 with
    // offset (4, 6) inverts to scale 0.5 with offset (-2, -3).
    double i00 = b1 / det, i01 = -b0 / det, i10 = -a1 / det, i11 = a0 / det;
    *out = transform2{{{i00, i01, -(i00 * c0 + i01 * c1)}, {i10, i11, -(i10 * c0 + i11 * c1)}}};
    return 0;
}

// ===========================================================================
// 5. Bordered tridiagonal grid systems
// ===========================================================================

int bordered_tridiag_solve(int a, int count, int ncomp, double* off1, double* diag, double* off2,
                           double* first_col, double* last_col, int along_first, double* rhs) {
    // Row i couples to x[i-1] through off1[i] and to x[i+1] through off2[i]. Going by their use,
    // first_col and last_col hold the full coefficients of the first and last equations. These
    // arrays are all working storage and do not survive the call.
    const int e = along_first ? a : count;      // variables along the system
    const int lines = along_first ? count : a;  // systems side by side
    if (e < 1) {
        return 0;
    }
    auto row = [&](int line, int i) {
        long point =
            along_first ? static_cast<long>(a) * line + i : line + static_cast<long>(a) * i;
        return rhs + point * ncomp;
    };
    auto add_row = [&](int to, int from, double f) {
        for (int l = 0; l < lines; ++l) {
            double* dst = row(l, to);
            const double* src = row(l, from);
            for (int k = 0; k < ncomp; ++k) {
                dst[k] += f * src[k];
            }
        }
    };
    if (e > 2) {
        const int m = e - 2;
        Scratch<double, 64> work(5L * m);
        double* lo = work.get();
        if (!lo) {
            return MATH_E_FAILED;
        }
        double* di = lo + m;
        double* up = di + m;
        double* W = up + m;  // two right-hand sides of m, side by side per row
        // This is the transpose of the interior block, hence off2[i-1] below and off1[i+1] above
        // the diagonal. Its solutions are the multiples of the interior rows that cancel the
        // interior entries of the first and last equations.
        for (int i = 1; i <= m; ++i) {
            lo[i - 1] = i == 1 ? 0.0 : off2[i - 1];
            di[i - 1] = diag[i];
            up[i - 1] = i == m ? 0.0 : off1[i + 1];
            W[(i - 1) * 2] = -first_col[i];
            W[(i - 1) * 2 + 1] = -last_col[i];
        }
        // One group of m rows of two components.
        int status = tridiag_solve(m, 1, 2, lo, di, up, 1, 1, W);
        // Only the work copies have changed so far, so the caller's arrays are still intact on
        // this return.
        if (status != 0) {
            return status;
        }
        for (int i = 1; i <= m; ++i) {
            add_row(0, i, W[(i - 1) * 2]);
            add_row(e - 1, i, W[(i - 1) * 2 + 1]);
            first_col[i] = 0;
            last_col[i] = 0;
        }
        // Interior rows 1 and e-2 also reach x[0] and x[e-1], so adding them changes the corner
        // entries. What remains is a 2 by 2 system in those two unknowns.
        first_col[0] += off1[1] * W[0];
        last_col[0] += off1[1] * W[1];
        first_col[e - 1] += off2[e - 2] * W[(m - 1) * 2];
        last_col[e - 1] += off2[e - 2] * W[(m - 1) * 2 + 1];
    }
    // Adding the last equation to the first supplies a pivot without swapping rows; the right-hand
    // side must get the same addition.
    if (first_col[0] == 0) {
        add_row(0, e - 1, 1.0);
        first_col[0] += last_col[0];
        first_col[e - 1] += last_col[e - 1];
    }
    // A first column that is still zero is a zero pivot, whatever last_col
    // holds (step 4 would divide by it).
    if (first_col[0] == 0) {
        return MATH_E_FAILED;
    }
    if (last_col[0] != 0) {
        add_row(e - 1, 0, -last_col[0] / first_col[0]);
    }
    // This needs last_col[0] before it is cleared on the next line.
    last_col[e - 1] -= first_col[e - 1] * last_col[0] / first_col[0];
    last_col[0] = 0;
    off2[0] = 0;
    // Row 0 has no x[-1], so its off1 slot carries the wrapped coupling to x[e-1].
    off1[0] = first_col[e - 1];
    off2[e - 1] = 0;
    // The last row's coupling to x[e-2] is already in its Schur entries;
    // left in place the final solve would count it a second time.
    off1[e - 1] = 0;
    diag[0] = first_col[0];
    diag[e - 1] = last_col[e - 1];
    return tridiag_solve(a, count, ncomp, off1, diag, off2, along_first ? 1 : 0, 0, rhs);
}
