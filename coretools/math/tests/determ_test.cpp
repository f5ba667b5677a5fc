// Determinants, eigenvectors and small solvers: masked determinants and
// pivot columns, definiteness, Jacobi eigen against dsyev, both tridiagonal
// variants against dense systems solved with dgesv (and GSL), Lagrange
// interpolation, the 3 by 3 products.
//
// Divisions, in order:
//   1. Determinants, pivot columns, definiteness and singular matrices
//   2. Jacobi eigenvectors
//   3. Tridiagonal systems
//   4. Lagrange cubics and matrix products

#include <gtest/gtest.h>

#include <gsl/gsl_linalg.h>
#include <gsl/gsl_vector.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "btk/mem.h"
#include "btk/xar.h"
#include "coretools/math/determ.h"
#include "coretools/math/vector.h"
#include "lapack_oracle.h"
#include "report_capture.h"

// ===========================================================================
// 1. Determinants, pivot columns, definiteness and singular matrices
// ===========================================================================

namespace {

// Checks the small dense-matrix routines against hand-worked values, against LAPACK or GSL, and
// against properties that a right answer must have, such as orthonormal rows. Random inputs come
// from generators with fixed seeds, so a failing case comes back on the next run. Two helpers are
// shared by later tests: one multiplies eigenvectors back through the matrix, the other writes a
// tridiagonal system out as a full matrix. Some routines put their result on top of their input,
// so a test that needs the original afterwards takes a copy before the call.
TEST(Determinant, SmallCasesAndMasks) {
    const double id3[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_EQ(determinant(3, id3), 1);
    const double m2[4] = {1, 2, 3, 4};
    EXPECT_EQ(determinant(2, m2), -2);
    const double m1[1] = {5};
    EXPECT_EQ(determinant(1, m1), 5);
    int none[2] = {0, 0}, all[2] = {1, 1};
    // Two rows but no columns are picked, and the result is 1, the value of an empty product.
    EXPECT_EQ(determ_fcn(2, m2, all, none), 1);
    // Against dgesv's LU (the product of the pivots with the exchange signs)
    // on random matrices up to 7 by 7, and with masks picking a sub-matrix.
    std::mt19937_64 rng(41);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int n = 1; n <= 7; ++n) {
        std::vector<double> a(n * n);
        for (double& v : a) {
            v = u(rng);
        }
        // LAPACK stores matrices by column, so the row-major input is reordered first. The ones in
        // b are there because dgesv needs a right-hand side; only the factors left in lu are used.
        std::vector<double> lu = oracle::column_major(n, n, a.data()), b(n, 1.0);
        std::vector<int> ipiv(n);
        int nrhs = 1, info = 0;
        dgesv_(&n, &nrhs, lu.data(), &n, ipiv.data(), b.data(), &n, &info);
        double want = 1;
        for (int i = 0; i < n; ++i) {
            // LAPACK counts pivot rows from 1, so ipiv[i] == i + 1 means that row i stayed in
            // place. Any other value is one row exchange, which flips the sign of the determinant.
            want *= lu[i * n + i] * (ipiv[i] != i + 1 ? -1 : 1);
        }
        EXPECT_NEAR(determinant(n, a.data()), want, 1e-12) << n;
        if (n >= 3) {
            // Leave out row 1 and column n-1: the determinant of the rest.
            std::vector<int> rows(n, 1), cols(n, 1);
            rows[1] = 0;
            cols[n - 1] = 0;
            std::vector<double> sub;
            // For n = 3 this keeps rows 0 and 2 and columns 0 and 1, so sub becomes a[0], a[1],
            // a[6], a[7]: a row-major 2 by 2 matrix that needs no masks.
            for (int i = 0; i < n; ++i) {
                for (int j = 0; j < n; ++j) {
                    if (rows[i] && cols[j]) {
                        sub.push_back(a[i * n + j]);
                    }
                }
            }
            EXPECT_NEAR(determ_fcn(n, a.data(), rows.data(), cols.data()),
                        determinant(n - 1, sub.data()), 1e-12);
            EXPECT_EQ(rows[1], 0);  // masks restored
            EXPECT_EQ(cols[0], 1);
        }
    }
    // Eight and more: the masks come from the heap (ASan checks the release).
    std::vector<double> d8(64, 0.0);
    for (int i = 0; i < 8; ++i) {
        // The diagonal 1 to 8 multiplies to 8! = 40320. The factors are whole numbers, so an exact
        // comparison holds.
        d8[i * 8 + i] = i + 1;
    }
    EXPECT_EQ(determinant(8, d8.data()), 40320);
}

// One row against two columns does not give a square matrix. The result is 1 in both run modes;
// the run mode decides only whether the message is written.
TEST(Determinant, InconsistentMasksReportInNonNormalRunMode) {
    const double m3[9] = {1, 2, 3, 4, 5, 6, 7, 8, 10};
    int rows[3] = {1, 0, 0}, cols[3] = {1, 1, 0};
    {
        ReportCapture capture(/*runMode=*/1);
        EXPECT_EQ(determ_fcn(3, m3, rows, cols), 1);
        EXPECT_EQ(capture.text(), " determ_fcn error: bad lines or rows index\n.");
    }
    {
        ReportCapture capture(/*runMode=*/0);
        EXPECT_EQ(determ_fcn(3, m3, rows, cols), 1);
        EXPECT_EQ(capture.text(), "");
    }
}

// The candidate for a column is the minor left after dropping the given row and that column. The
// largest absolute minor wins, and it must also exceed the tolerance.
TEST(DetermPivotColumn, LargestMinorAndTolerance) {
    const double m[4] = {1, 2, 3, 4};
    int column = -1;
    EXPECT_EQ(determ_pivot_column(2, m, 0, &column, 1e-9), 0);
    EXPECT_EQ(column, 0);  // |4| against |3|
    // The best minor, 4, does not reach the tolerance of 5, so the matrix counts as singular for
    // this row.
    EXPECT_EQ(determ_pivot_column(2, m, 0, &column, 5), MATH_E_SINGULAR);
    EXPECT_EQ(column, 0);
    EXPECT_EQ(determ_pivot_column(2, m, 1, &column, 1e-9), 0);
    EXPECT_EQ(column, 0);  // |2| against |1|
    const double one[1] = {0.5};
    column = -1;
    // A single entry is measured by its own value, not by its empty minor, which would be 1. It
    // passes at 0.4 and fails at 0.5, so the value must be strictly above the tolerance.
    EXPECT_EQ(determ_pivot_column(1, one, 0, &column, 0.4), 0);
    EXPECT_EQ(column, 0);
    EXPECT_EQ(determ_pivot_column(1, one, 0, &column, 0.5), MATH_E_SINGULAR);
    // Eight rows (the masks come from the heap): the column whose minor
    // without row 3 is largest, against LU determinants from dgesv.
    std::mt19937_64 rng(59);
    std::uniform_real_distribution<double> u(-1, 1);
    const int n8 = 8;
    std::vector<double> a8(n8 * n8);
    for (double& v : a8) {
        v = u(rng);
    }
    int want = -1;
    // Starting below zero lets column 0 be taken whatever its minor is. The strict comparison
    // further down then keeps the first of equal columns, the same tie rule the routine follows.
    double best = -1;
    for (int c = 0; c < n8; ++c) {
        std::vector<double> minor;
        for (int i = 0; i < n8; ++i) {
            for (int j = 0; j < n8; ++j) {
                if (i != 3 && j != c) {
                    minor.push_back(a8[i * n8 + j]);
                }
            }
        }
        int m = n8 - 1, nrhs = 1, info = 0;
        std::vector<double> lu = oracle::column_major(m, m, minor.data()), b(m, 0.0);
        std::vector<int> ipiv(m);
        dgesv_(&m, &nrhs, lu.data(), &m, ipiv.data(), b.data(), &m, &info);
        double det = 1;
        for (int i = 0; i < m; ++i) {
            // The signs of the row exchanges can be left out here, because only absolute values
            // are compared.
            det *= lu[i * m + i];
        }
        if (std::fabs(det) > best) {
            best = std::fabs(det);
            want = c;
        }
    }
    EXPECT_EQ(determ_pivot_column(n8, a8.data(), 3, &column, 1e-9), 0);
    EXPECT_EQ(column, want);
    // Ties: the first column stays.
    const double tie[4] = {1, 1, 1, 1};
    // Both minors are 1, and 1 is strictly above the tolerance of 0, so the tie is settled by
    // column order alone.
    EXPECT_EQ(determ_pivot_column(2, tie, 0, &column, 0), 0);
    EXPECT_EQ(column, 0);
}

// A matrix passes when its leading minors exceed the tolerance. For indef they are 1 and 1 - 4 =
// -3. For skew the first is 0, which fails although the full determinant is 1.
TEST(PositiveDefinite, MinorsAndTrace) {
    const double id[4] = {1, 0, 0, 1}, indef[4] = {1, 2, 2, 1}, skew[4] = {0, 1, -1, 0};
    EXPECT_EQ(matrix_is_positive_definite(id, 2, 0.5), 1);
    EXPECT_EQ(matrix_is_positive_definite(indef, 2, 0.5), 0);
    EXPECT_EQ(matrix_is_positive_definite(skew, 2, 0.5), 0);
    // Three by three and larger need separate row and column masks.
    const double lap[9] = {2, -1, 0, -1, 2, -1, 0, -1, 2};  // minors 2, 3, 4
    EXPECT_EQ(matrix_is_positive_definite(lap, 3, 0.5), 1);
    EXPECT_EQ(matrix_is_positive_definite(lap, 3, 2.5), 0);  // the first minor, 2, is below
    // The leading minors are 2, 3 and -8, so only the full 3 by 3 determinant shows that this
    // matrix is not positive definite.
    const double notpd[9] = {2, -1, 0, -1, 2, -1, 0, -1, -2};
    EXPECT_EQ(matrix_is_positive_definite(notpd, 3, 0.0), 0);
    std::vector<double> big(81, 0.0);
    for (int i = 0; i < 9; ++i) {
        // The leading minors double from 2 up to 512, all above 0.5.
        big[i * 9 + i] = 2;
    }
    EXPECT_EQ(matrix_is_positive_definite(big.data(), 9, 0.5), 1);
}

// In s the second row is twice the first. The determinant of r is -24 + 40 - 15 = 1. The check
// works in place and leaves other values in its argument, so a caller that still needs the matrix
// must pass a copy.
TEST(Matrix3Singular, RankBelowThree) {
    matrix3 s{{{1, 2, 3}, {2, 4, 6}, {0, 1, 0}}};
    EXPECT_EQ(matrix3_is_singular(&s), 1);
    matrix3 r{{{1, 2, 3}, {0, 1, 4}, {5, 6, 0}}};
    EXPECT_EQ(matrix3_is_singular(&r), 0);
    // The rows are now orthonormal.
    const double* rows = &r.m[0][0];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            double d = rows[3 * i] * rows[3 * j] + rows[3 * i + 1] * rows[3 * j + 1] +
                       rows[3 * i + 2] * rows[3 * j + 2];
            EXPECT_NEAR(d, i == j ? 1 : 0, 1e-13);
        }
    }
}

// The eigenvectors are the columns of v, and column p belongs to values[p]. Pass the matrix as it
// was before the solver ran. The length check matters because a zero column would satisfy the
// three product checks for any eigenvalue.
void expect_eigenpairs(const matrix3& a, const double values[3], const matrix3& v) {
    for (int p = 0; p < 3; ++p) {
        vector3 col{v.m[0][p], v.m[1][p], v.m[2][p]}, av;
        matrix3_apply(&a, &col, &av);
        EXPECT_NEAR(av.x, values[p] * col.x, 1e-12);
        EXPECT_NEAR(av.y, values[p] * col.y, 1e-12);
        EXPECT_NEAR(av.z, values[p] * col.z, 1e-12);
        EXPECT_NEAR(vector3_length(&col), 1, 1e-12);
    }
}

// ===========================================================================
// 2. Jacobi eigenvectors
// ===========================================================================

TEST(JacobiEigen, SpecifiedCasesAndDsyev) {
    // The input is already diagonal, so the values come back in diagonal order, 3, 1, 2, with the
    // identity as vectors. Callers must not expect sorted eigenvalues.
    matrix3 d{{{3, 0, 0}, {0, 1, 0}, {0, 0, 2}}}, v;
    double values[3];
    EXPECT_EQ(matrix3_eigen_jacobi(&d, values, &v), 0);
    EXPECT_EQ(values[0], 3);
    EXPECT_EQ(values[1], 1);
    EXPECT_EQ(values[2], 2);
    EXPECT_EQ(v.m[0][0], 1);
    EXPECT_EQ(v.m[0][1], 0);

    // The upper 2 by 2 block has the eigenvalues 2 - 1 = 1 and 2 + 1 = 3, and the last diagonal
    // entry repeats the 1. The copy in keep is what the pairs are checked against.
    matrix3 a{{{2, 1, 0}, {1, 2, 0}, {0, 0, 1}}}, keep = a;
    EXPECT_EQ(matrix3_eigen_jacobi(&a, values, &v), 0);
    EXPECT_DOUBLE_EQ(values[0], 1);
    EXPECT_DOUBLE_EQ(values[1], 3);
    EXPECT_DOUBLE_EQ(values[2], 1);
    expect_eigenpairs(keep, values, v);

    std::mt19937_64 rng(43);
    std::uniform_real_distribution<double> u(-5, 5);
    for (int k = 0; k < 200; ++k) {
        matrix3 s;
        for (int i = 0; i < 3; ++i) {
            for (int j = i; j < 3; ++j) {
                // Both halves get the same number, since the solver and dsyev expect a symmetric
                // matrix.
                s.m[i][j] = s.m[j][i] = u(rng);
            }
        }
        if (k % 10 == 0) {
            // Repeated eigenvalues: R diag(2, 2, 5) R^T for a rotation R.
            matrix3 q{{{0.6, 0.8, 0}, {-0.8, 0.6, 0}, {0, 0, 1}}};
            matrix3 r{{{1, 0, 0}, {0, 0.6, -0.8}, {0, 0.8, 0.6}}};
            matrix3 rot, rt, diag{{{2, 0, 0}, {0, 2, 0}, {0, 0, 5}}}, t1;
            matrix3_multiply(&q, &r, &rot);
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j) {
                    rt.m[i][j] = rot.m[j][i];
                }
            }
            matrix3_multiply(&rot, &diag, &t1);
            matrix3_multiply(&t1, &rt, &s);
        }
        matrix3 work = s;
        EXPECT_EQ(matrix3_eigen_jacobi(&work, values, &v), 0);
        expect_eigenpairs(s, values, v);
        // dsyev overwrites its matrix, so it gets a copy. "N" asks for eigenvalues alone, which
        // arrive in ascending order in w; that is why the Jacobi values are sorted before the
        // comparison. The 64 doubles of workspace exceed the required 3n - 1 = 8.
        std::vector<double> col = oracle::column_major(3, 3, &s.m[0][0]), w(3), lw(64);
        int n = 3, lwork = 64, info = 0;
        dsyev_("N", "U", &n, col.data(), &n, w.data(), lw.data(), &lwork, &info);
        ASSERT_EQ(info, 0);
        std::vector<double> got(values, values + 3);
        std::sort(got.begin(), got.end());
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(got[i], w[i], 1e-12) << k;
        }
    }
}

// Comparisons with NaN are false, so a test for small off-diagonal entries cannot succeed. The
// solver has to stop and return its error code instead of looping on.
TEST(JacobiEigen, NoConvergenceOnNaN) {
    matrix3 a{{{1, std::nan(""), 0}, {0, 1, 0}, {0, 0, 1}}}, v;
    double values[3];
    EXPECT_EQ(matrix3_eigen_jacobi(&a, values, &v), MATH_E_NO_CONVERGENCE);
}

// With three equal eigenvalues any orthonormal basis is a valid set of eigenvectors, and the
// identity replaces whatever was there.
TEST(JacobiEigen, MendDegenerate) {
    matrix3 v{{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}};
    const double same[3] = {1, 1, 1};
    matrix3_eigen_mend_degenerate(same, &v);
    EXPECT_EQ(v.m[0][0], 1);
    EXPECT_EQ(v.m[0][1], 0);
    // (2, 2, 1): the column of 1 (index 2) stays, the others become
    // perpendicular to it.
    matrix3 w{{{1, 0.3, 0}, {0, 0.2, 0}, {0, 0.1, 1}}};
    const double two[3] = {2, 2, 1};
    // Column 1 starts as (0.3, 0.2, 0.1), whose dot product with column 2 is 0.1, so the call has
    // to change it to reach the exact zero asked for below.
    matrix3_eigen_mend_degenerate(two, &w);
    vector3 c0{w.m[0][0], w.m[1][0], w.m[2][0]}, c1{w.m[0][1], w.m[1][1], w.m[2][1]},
        c2{w.m[0][2], w.m[1][2], w.m[2][2]};
    EXPECT_EQ(c2.z, 1);
    EXPECT_EQ(vector3_dot(&c0, &c2), 0);
    EXPECT_EQ(vector3_dot(&c1, &c2), 0);
    EXPECT_GT(vector3_length(&c0), 0);
    EXPECT_GT(vector3_length(&c1), 0);
    const double nans[3] = {std::nan(""), std::nan(""), 1};
    matrix3_eigen_mend_degenerate(nans, &w);  // defined: the identity
    EXPECT_EQ(w.m[1][1], 1);
}

// A dense row-major matrix of the tridiagonal system as the solver defines
// it (bordered: lower[0] at column N-1 of row 0, upper[N-1] at column 1 of
// row N-1).
std::vector<double> dense_tridiag(int N, const std::vector<double>& lower,
                                  const std::vector<double>& diag, const std::vector<double>& upper,
                                  bool plain) {
    std::vector<double> a(N * N, 0.0);
    for (int i = 0; i < N; ++i) {
        // Entries are added, not assigned, because two coefficients can share a cell: in the
        // bordered form with N = 2, lower[0] lands on upper[0].
        a[i * N + i] += diag[i];
        if (i > 0) {
            a[i * N + i - 1] += lower[i];
        }
        if (i + 1 < N) {
            a[i * N + i + 1] += upper[i];
        }
    }
    if (!plain) {
        a[0 * N + N - 1] += lower[0];
        // With N = 3, column 1 of the last row already holds lower[2], and upper[2] takes no part
        // in the system.
        if (N > 3) {
            a[(N - 1) * N + 1] += upper[N - 1];
        }
    }
    return a;
}

// ===========================================================================
// 3. Tridiagonal systems
// ===========================================================================

TEST(Tridiag, SpecifiedCases) {
    // The expected solution is all ones, so each right-hand side is a row sum: 2 + 1, 1 + 2 + 1
    // and 1 + 2.
    std::vector<double> lo{0, 1, 1}, di{2, 2, 2}, up{1, 1, 0}, rhs{3, 4, 3};
    EXPECT_EQ(tridiag_solve(3, 1, 1, lo.data(), di.data(), up.data(), 1, 1, rhs.data()), 0);
    for (double x : rhs) {
        EXPECT_NEAR(x, 1, 1e-15);
    }
    // In the bordered form row 0 also has lower[0] in column 3 and row 3 has upper[3] in column 1,
    // so the four rows all sum to 6.
    std::vector<double> lo4{1, 1, 1, 1}, di4{4, 4, 4, 4}, up4{1, 1, 1, 1}, r4{6, 6, 6, 6};
    EXPECT_EQ(tridiag_solve(4, 1, 1, lo4.data(), di4.data(), up4.data(), 1, 0, r4.data()), 0);
    for (double x : r4) {
        EXPECT_NEAR(x, 1, 1e-15);
    }
    // The arrays are filled again so that this solve does not depend on what the last one left in
    // them. Without the border the end rows sum to 4 + 1 = 5.
    lo4 = {1, 1, 1, 1};
    di4 = {4, 4, 4, 4};
    up4 = {1, 1, 1, 1};
    r4 = {5, 6, 6, 5};
    EXPECT_EQ(tridiag_solve(4, 1, 1, lo4.data(), di4.data(), up4.data(), 1, 1, r4.data()), 0);
    for (double x : r4) {
        EXPECT_NEAR(x, 1, 1e-15);
    }
    // The elimination divides by the first diagonal entry and does not exchange rows, so a zero
    // there ends in MATH_E_FAILED.
    std::vector<double> z{0, 2, 2};
    EXPECT_EQ(tridiag_solve(3, 1, 1, lo.data(), z.data(), up.data(), 1, 1, rhs.data()),
              MATH_E_FAILED);
}

TEST(Tridiag, BothVariantsAgainstDenseAndGsl) {
    std::mt19937_64 rng(47);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int N : {2, 3, 4, 5, 8, 13}) {
        for (int plain : {1, 0}) {
            for (int byGroups : {1, 0}) {
                const int M = 3, n = 2;
                std::vector<double> lo(N), di(N), up(N);
                for (int i = 0; i < N; ++i) {
                    lo[i] = u(rng);
                    up[i] = u(rng);
                    // The diagonal stays at 3 or more while the two neighbours add up to at most
                    // 2, which keeps the pivots away from zero without row exchanges.
                    di[i] = 4 + u(rng);  // diagonally dominant
                }
                std::vector<double> dense = dense_tridiag(N, lo, di, up, plain);
                // dense_tridiag leaves out upper[N-1] for small N, so both terms are added by
                // hand: dense[1] is row 0, column 1, and dense[3] is the last diagonal cell.
                if (!plain && N == 2) {
                    // Both extra coefficients fall on the neighbours.
                    dense = dense_tridiag(N, lo, di, up, true);
                    dense[1] += lo[0];
                    dense[3] += up[1];
                }
                std::vector<double> rhs(N * M * n);
                for (double& v : rhs) {
                    v = u(rng);
                }
                std::vector<double> orig = rhs;
                // The solver gets copies, so that lo, di and up still describe the original system
                // when GSL needs them below.
                std::vector<double> l2 = lo, d2 = di, u2 = up;
                ASSERT_EQ(tridiag_solve(byGroups ? N : M, byGroups ? M : N, n, l2.data(), d2.data(),
                                        u2.data(), byGroups, plain, rhs.data()),
                          0);
                for (int g = 0; g < M; ++g) {
                    for (int k = 0; k < n; ++k) {
                        // Maps unknown r of group g, component k, to its place in the flat array.
                        // With N = 4, M = 3, n = 2 and r = 2, g = 1, k = 1, the index is 8 + 4 + 1
                        // = 13 by groups and 12 + 2 + 1 = 15 otherwise.
                        auto at = [&](int r) {
                            return byGroups ? g * (N * n) + r * n + k : r * (M * n) + g * n + k;
                        };
                        std::vector<double> b(N), x;
                        for (int r = 0; r < N; ++r) {
                            b[r] = orig[at(r)];
                        }
                        ASSERT_EQ(oracle::gesv(N, dense.data(), b.data(), x), 0);
                        for (int r = 0; r < N; ++r) {
                            EXPECT_NEAR(rhs[at(r)], x[r], 1e-12)
                                << "N " << N << " plain " << plain << " row " << r;
                        }
                        // The GSL solver takes a purely tridiagonal matrix, so it can serve as a
                        // second reference only without the border.
                        if (plain) {
                            gsl_vector* gd = gsl_vector_alloc(N);
                            gsl_vector* ge = gsl_vector_alloc(N - 1);
                            gsl_vector* gf = gsl_vector_alloc(N - 1);
                            gsl_vector* gb = gsl_vector_alloc(N);
                            gsl_vector* gx = gsl_vector_alloc(N);
                            for (int r = 0; r < N; ++r) {
                                gsl_vector_set(gd, r, di[r]);
                                gsl_vector_set(gb, r, b[r]);
                                if (r + 1 < N) {
                                    gsl_vector_set(ge, r, up[r]);
                                    // lo[i] belongs to row i, but GSL's subdiagonal starts at row
                                    // 1, hence the shift by one.
                                    gsl_vector_set(gf, r, lo[r + 1]);
                                }
                            }
                            ASSERT_EQ(gsl_linalg_solve_tridiag(gd, ge, gf, gb, gx), 0);
                            for (int r = 0; r < N; ++r) {
                                EXPECT_NEAR(rhs[at(r)], gsl_vector_get(gx, r), 1e-12);
                            }
                            for (gsl_vector* v : {gd, ge, gf, gb, gx}) {
                                gsl_vector_free(v);
                            }
                        }
                    }
                }
            }
        }
    }
}

TEST(Tridiag, ChunkedRightHandSidesMatchTheFlatOnes) {
    std::mt19937_64 rng(53);
    std::uniform_real_distribution<double> u(-1, 1);
    const int N = 6, M = 4, n = 3;
    for (int plain : {1, 0}) {
        for (int byGroups : {1, 0}) {
            std::vector<double> lo(N), di(N), up(N), flat(N * M * n);
            for (int i = 0; i < N; ++i) {
                lo[i] = u(rng);
                up[i] = u(rng);
                di[i] = 3 + u(rng);
            }
            for (double& v : flat) {
                v = u(rng);
            }
            har h = har_alloc(N * M, n * sizeof(double), 5);
            ASSERT_NE(h, nullptr);
            for (int i = 0; i < N * M; ++i) {
                // Item i holds the n doubles that start at flat[i * n], so both forms begin with
                // the same right-hand sides.
                std::memcpy(har_access(&h, 0, i, 1), &flat[i * n], n * sizeof(double));
            }
            // Copied before the flat solve, since the second solver must start from the same
            // coefficients.
            std::vector<double> l2 = lo, d2 = di, u2 = up;
            int ca = byGroups ? N : M, cb = byGroups ? M : N;
            ASSERT_EQ(tridiag_solve(ca, cb, n, lo.data(), di.data(), up.data(), byGroups, plain,
                                    flat.data()),
                      0);
            ASSERT_EQ(
                tridiag_solve_xar(ca, cb, n, l2.data(), d2.data(), u2.data(), byGroups, plain, h),
                0);
            for (int i = 0; i < N * M; ++i) {
                const double* item = static_cast<const double*>(har_access(&h, 0, i, 1));
                for (int k = 0; k < n; ++k) {
                    // An exact match is asked for, so both variants must do the same arithmetic in
                    // the same order; reordering one alone can break this.
                    EXPECT_EQ(item[k], flat[i * n + k]) << i;
                }
            }
            // Too few items: refused before any access.
            har small = har_alloc(N * M - 1, n * sizeof(double), 5);
            // Only 23 of the 24 items are present. The coefficients have already been through a
            // solve, which does not matter because the item count is checked first.
            EXPECT_EQ(tridiag_solve_xar(ca, cb, n, l2.data(), d2.data(), u2.data(), byGroups, plain,
                                        small),
                      92);
            har_free(&small);
            har_free(&h);
        }
    }
}

// ===========================================================================
// 4. Lagrange cubics and matrix products
// ===========================================================================

TEST(LagrangeCubic, InterpolatesACubicExactly) {
    // The points are the cubes of the knots, and four points fix a cubic, so at 1.5 the value is
    // 1.5^3 = 3.375 and the slope 3 * 1.5^2 = 6.75.
    const double knots[4] = {0, 1, 2, 3}, points[4] = {0, 1, 8, 27};
    double value = 0, deriv = 0;
    lagrange_cubic(knots, 1, points, 1.5, &value, &deriv);
    EXPECT_DOUBLE_EQ(value, 3.375);
    EXPECT_DOUBLE_EQ(deriv, 6.75);
    // Two components, one output only; coincident knots do not divide by 0.
    const double pts2[8] = {0, 1, 1, 1, 8, 1, 27, 1};
    double v2[2];
    lagrange_cubic(knots, 2, pts2, 2.0, v2, nullptr);
    EXPECT_DOUBLE_EQ(v2[0], 8);
    EXPECT_DOUBLE_EQ(v2[1], 1);
    const double same[4] = {1, 1, 1, 1};
    lagrange_cubic(same, 1, points, 0.5, &value, &deriv);
    EXPECT_TRUE(std::isfinite(value));
}

// A null operand stands for the identity in these functions: a product then copies the other
// operand.
TEST(Matrix3Products, NullOperandsAndAliasing) {
    matrix3 a{{{1, 2, 3}, {4, 5, 6}, {7, 8, 10}}}, b{{{0, 1, 0}, {-1, 0, 0}, {0, 0, 2}}}, out;
    matrix3_multiply(&a, &b, &out);
    // Row (1, 2, 3) of a times column (0, -1, 0) of b gives -2, which confirms the order a b.
    EXPECT_EQ(out.m[0][0], -2);
    EXPECT_EQ(out.m[2][2], 20);
    matrix3_multiply_or_copy(&a, &b, &out);  // b a
    EXPECT_EQ(out.m[0][0], 4);
    matrix3 alias = a;
    // The output is also the first operand, so entries must not be overwritten while they are
    // still needed. The result has to equal b a from the call before.
    matrix3_multiply_or_copy(&alias, &b, &alias);
    EXPECT_EQ(std::memcmp(&alias, &out, sizeof out), 0);
    matrix3_multiply_or_copy(nullptr, &b, &out);
    EXPECT_EQ(std::memcmp(&b, &out, sizeof out), 0);
    matrix3_multiply_or_copy(&a, nullptr, &out);
    EXPECT_EQ(std::memcmp(&a, &out, sizeof out), 0);

    // Both null: the nine entries of the identity, nothing past them.
    struct Guarded {
        matrix3 m;
        double after[3];
    } g;
    g.after[0] = g.after[1] = g.after[2] = 42;
    matrix3_multiply(nullptr, nullptr, &g.m);
    EXPECT_EQ(g.m.m[2][2], 1);
    EXPECT_EQ(g.m.m[0][1], 0);
    EXPECT_EQ(g.after[0], 42);
    EXPECT_EQ(g.after[2], 42);

    matrix3 s;
    matrix3_scale(nullptr, 3, &s);
    EXPECT_EQ(s.m[1][1], 3);
    EXPECT_EQ(s.m[0][1], 0);
    vector3 v{1, 1, 1}, r;
    // The rows of b give (1, -1, 2) for a vector of ones, while its columns give (-1, 1, 2). The
    // opposite signs tell the plain and transposed products apart.
    matrix3_apply(&b, &v, &r);
    EXPECT_EQ(r.x, 1);
    EXPECT_EQ(r.y, -1);
    matrix3_apply_transposed(&b, &v, &r);
    EXPECT_EQ(r.x, -1);
    EXPECT_EQ(r.y, 1);
    matrix3_apply(nullptr, &v, &r);
    EXPECT_EQ(r.z, 1);
    // Input and output are the same vector here.
    matrix3_apply_plain(&b, &v, &v);
    EXPECT_EQ(v.z, 2);
    matrix3_assign(nullptr, &s);
    EXPECT_EQ(s.m[2][2], 1);
}

}  // namespace
