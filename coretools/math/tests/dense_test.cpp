// Small dense linear algebra: Gram-Schmidt, Cholesky against dpotrf/dpotrs,
// weighted least squares against dgelsd and gsl_multifit_wlinear, null
// spaces against the rank from dgesvd, minimum-norm solutions, the plane
// inverse and the bordered grid system against a dense solve.
//
// Divisions, in order:
//   1. Gram-Schmidt and Cholesky
//   2. Least squares, null spaces and minimum-norm solutions
//   3. Two-dimensional inverses and bordered tridiagonal systems

#include <gtest/gtest.h>

#include <gsl/gsl_multifit.h>

#include <cmath>
#include <random>
#include <vector>

#include "btk/xar.h"
#include "coretools/math/dense.h"
#include "coretools/math/vector.h"
#include "lapack_oracle.h"

namespace {

// ===========================================================================
// 1. Gram-Schmidt and Cholesky
// ===========================================================================

TEST(GramSchmidt, KeepsIndependentVectors) {
    // The second vector is twice the first, so nothing is left of it once the first is projected
    // out. Only inputs 0 and 2 survive.
    double v[3][3] = {{1, 0, 0}, {2, 0, 0}, {0, 1, 0}};
    double* vs[3] = {v[0], v[1], v[2]};
    int* kept = nullptr;
    EXPECT_EQ(orthonormalize_vectors_tol(3, 3, 0, vs, 1e-9, &kept), 2);
    ASSERT_EQ(xar_count(kept), 2);
    // kept holds positions in the input, while the vectors themselves have moved: input 2 is now
    // in row 1.
    EXPECT_EQ(kept[0], 0);
    EXPECT_EQ(kept[1], 2);
    EXPECT_EQ(v[1][1], 1);  // packed to the front
    xar_free(&kept);

    std::mt19937_64 rng(73);
    std::uniform_real_distribution<double> u(-1, 1);
    const int n = 6, count = 6;
    std::vector<double> store(n * count);
    for (double& x : store) {
        x = u(rng);
    }
    // The vectors are overwritten in place, so the rank is taken from an untouched copy.
    std::vector<double> copy = store;
    std::vector<double*> ptr(count);
    for (int i = 0; i < count; ++i) {
        ptr[i] = &store[i * n];
    }
    EXPECT_EQ(orthonormalize_vectors(n, count, 0, ptr.data()),
              oracle::rank(count, n, copy.data(), 1e-9));
    // The products of all pairs must form the identity. The loops cover all six vectors, so this
    // needs input of full rank, which the fixed seed keeps the same from run to run.
    for (int i = 0; i < count; ++i) {
        for (int j = 0; j < count; ++j) {
            EXPECT_NEAR(vectorn_dot(n, ptr[i], ptr[j]), i == j ? 1 : 0, 1e-12);
        }
    }
}

TEST(Cholesky, AgainstDpotrfAndDpotrs) {
    std::mt19937_64 rng(79);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int n : {1, 2, 5, 9, 20}) {
        std::vector<double> B(n * n), A(n * n, 0.0), b(n);
        for (double& x : B) {
            x = u(rng);
        }
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) {
                for (int k = 0; k < n; ++k) {
                    // Accumulates B^T B, which is symmetric and never has a negative eigenvalue.
                    A[i * n + j] += B[k * n + i] * B[k * n + j];
                }
            }
            // Raises each eigenvalue by 1, so A is positive definite even if B is nearly singular
            // and both factorisations must succeed.
            A[i * n + i] += 1;
            b[i] = u(rng);
        }
        // The factor replaces its input, and A is needed again for dpotrf and for the combined
        // solver.
        std::vector<double> R = A;
        ASSERT_EQ(cholesky_decompose(n, R.data()), 0);
        std::vector<double> lf = oracle::column_major(n, n, A.data());
        int info = 0, nrhs = 1;
        dpotrf_("U", &n, lf.data(), &n, &info);
        ASSERT_EQ(info, 0);
        for (int i = 0; i < n; ++i) {
            for (int j = i; j < n; ++j) {
                // LAPACK stores by columns, so its element (i, j) is at j * n + i. dpotrf with "U"
                // leaves the lower triangle alone, so only the upper half is compared; the
                // mirrored half is checked against R itself.
                EXPECT_NEAR(R[i * n + j], lf[j * n + i], 1e-12);  // upper factor
                EXPECT_EQ(R[j * n + i], R[i * n + j]);            // mirrored
            }
        }
        std::vector<double> x = b, want = b;
        // Passing x for both the right side and the result checks that the solver never reads an
        // entry of b that it has already overwritten.
        cholesky_solve(n, R.data(), x.data(), x.data());  // x may be b
        dpotrs_("U", &n, &nrhs, lf.data(), &n, want.data(), &n, &info);
        for (int i = 0; i < n; ++i) {
            EXPECT_NEAR(x[i], want[i], 1e-11);
        }
        std::vector<double> A2 = A, x2(n);
        EXPECT_EQ(cholesky_solve_system(n, A2.data(), b.data(), x2.data()), 0);
        EXPECT_NEAR(x2[0], want[0], 1e-11);
    }
    // The status is the number of the failing pivot, counted from 1. This matrix starts with a
    // zero pivot, hence 1. For the matrix of ones the first pivot is fine and the second is 1 - 1
    // * 1 = 0, hence 2.
    double z[4] = {0, 1, 1, 2};
    EXPECT_EQ(cholesky_decompose(2, z), 1);
    double s[4] = {1, 1, 1, 1};
    EXPECT_EQ(cholesky_decompose(2, s), 2);
}

// ===========================================================================
// 2. Least squares, null spaces and minimum-norm solutions
// ===========================================================================

struct Poly {
    // The highest power, so the basis has degree + 1 functions and phi needs that many entries.
    int degree;
};

// Fills phi with powers by a running product: at x = 2 with degree 3 it writes 1, 2, 4, 8. It
// reads only the first double of the point, and its 0 tells the fit to go on.
int poly_basis(void* user, const double* point, double* phi) {
    int d = static_cast<Poly*>(user)->degree;
    double p = 1;
    for (int j = 0; j <= d; ++j) {
        phi[j] = p;
        p *= point[0];
    }
    return 0;
}

// The 7 is arbitrary; the fit has to stop and hand back this very status.
int failing_basis(void*, const double*, double*) { return 7; }

TEST(LeastSquares, AgainstDgelsdAndGslWeighted) {
    std::mt19937_64 rng(83);
    std::uniform_real_distribution<double> u(-1, 1);
    // Degree 21 means 22 basis functions and is checked only for a successful status.
    for (int degree : {1, 3, 5, 21}) {
        const int nb = degree + 1, np = 60;
        // Points with a stride of three doubles: x, and two that are skipped.
        std::vector<double> pts(np * 3), y(np), w(np);
        for (int r = 0; r < np; ++r) {
            pts[r * 3] = -1 + 2.0 * r / (np - 1);
            // A reader that ignored the stride would pick up this 99 as an abscissa and spoil the
            // fit.
            pts[r * 3 + 1] = 99;
            y[r] = std::sin(2 * pts[r * 3]) + 0.01 * u(rng);
            // Weights stay between 0.5 and 1.5, so no point drops out of the weighted fit.
            w[r] = 0.5 + std::fabs(u(rng));
        }
        Poly poly{degree};
        std::vector<double> coef(nb), wcoef(nb);
        // The pointer is passed as char, but the stride of 3 counts doubles, not bytes. Null
        // weights ask for the unweighted fit.
        ASSERT_EQ(least_squares_fit_basis(np, reinterpret_cast<const char*>(pts.data()), 3,
                                          y.data(), nullptr, nb, poly_basis, &poly, coef.data()),
                  0);
        ASSERT_EQ(least_squares_fit_basis(np, reinterpret_cast<const char*>(pts.data()), 3,
                                          y.data(), w.data(), nb, poly_basis, &poly, wcoef.data()),
                  0);
        if (degree > 5) {
            continue;  // the normal equations of degree 21 are too ill-conditioned to compare
        }
        // Unweighted: dgelsd on the design matrix.
        std::vector<double> X(np * nb);
        // The design matrix is built with the same callback, one row per point, so the references
        // solve for the same coefficients in the same order.
        for (int r = 0; r < np; ++r) {
            poly_basis(&poly, &pts[r * 3], &X[r * nb]);
        }
        // dgelsd destroys its matrix and overwrites the right side with the solution, so it works
        // on copies; the first nb entries of bb are the coefficients afterwards. X and y stay
        // intact for GSL.
        std::vector<double> a = oracle::column_major(np, nb, X.data()), bb = y, sv(nb);
        // lwork = -1 makes the first call a size query: it only stores the wanted workspace size
        // in query, and the second call does the solving.
        int m = np, n = nb, nrhs = 1, rank = 0, info = 0, lwork = -1;
        // A negative rcond lets dgelsd judge the rank by machine precision.
        double rcond = -1, query = 0;
        std::vector<int> iwork(64 * nb);
        dgelsd_(&m, &n, &nrhs, a.data(), &m, bb.data(), &m, sv.data(), &rcond, &rank, &query,
                &lwork, iwork.data(), &info);
        lwork = static_cast<int>(query);
        std::vector<double> work(lwork);
        dgelsd_(&m, &n, &nrhs, a.data(), &m, bb.data(), &m, sv.data(), &rcond, &rank, work.data(),
                &lwork, iwork.data(), &info);
        ASSERT_EQ(info, 0);
        for (int j = 0; j < nb; ++j) {
            EXPECT_NEAR(coef[j], bb[j], 1e-9) << degree << " " << j;
        }
        // Weighted: GSL.
        gsl_matrix* gx = gsl_matrix_alloc(np, nb);
        gsl_vector* gw = gsl_vector_alloc(np);
        gsl_vector* gy = gsl_vector_alloc(np);
        gsl_vector* gc = gsl_vector_alloc(nb);
        gsl_matrix* cov = gsl_matrix_alloc(nb, nb);
        for (int r = 0; r < np; ++r) {
            for (int j = 0; j < nb; ++j) {
                gsl_matrix_set(gx, r, j, X[r * nb + j]);
            }
            gsl_vector_set(gw, r, w[r]);
            gsl_vector_set(gy, r, y[r]);
        }
        double chisq = 0;
        gsl_multifit_linear_workspace* ws = gsl_multifit_linear_alloc(np, nb);
        ASSERT_EQ(gsl_multifit_wlinear(gx, gw, gy, gc, cov, &chisq, ws), 0);
        for (int j = 0; j < nb; ++j) {
            EXPECT_NEAR(wcoef[j], gsl_vector_get(gc, j), 1e-9) << degree << " " << j;
        }
        gsl_multifit_linear_free(ws);
        gsl_matrix_free(gx);
        gsl_matrix_free(cov);
        gsl_vector_free(gw);
        gsl_vector_free(gy);
        gsl_vector_free(gc);
    }
    double c[2];
    const double one[1] = {0};
    EXPECT_EQ(least_squares_fit_basis(1, reinterpret_cast<const char*>(one), 1, one, nullptr, 2,
                                      failing_basis, nullptr, c),
              7);
}

TEST(NullSpace, DimensionFromRankAndAvNearZero) {
    // The single equation x + y = 0 leaves y and z free. Each basis vector sets one free variable
    // to 1 and the others to 0, giving (-1, 1, 0) and (0, 0, 1), stored one after the other and
    // not normalised.
    double a[3] = {1, 1, 0}, out[9];
    EXPECT_EQ(null_space_basis(1, 3, a, out), 2);
    EXPECT_EQ(out[0], -1);
    EXPECT_EQ(out[1], 1);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(out[4], 0);
    EXPECT_EQ(out[5], 1);

    std::mt19937_64 rng(89);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int m : {2, 4, 7, 21, 25}) {
        for (int n : {3, 5, 8}) {
            // Rank at most min(m, n, 3): products of thin factors.
            int inner = 3;
            std::vector<double> L(m * inner), Rt(inner * n), A(m * n, 0.0);
            for (double& x : L) {
                x = u(rng);
            }
            for (double& x : Rt) {
                x = u(rng);
            }
            // The inner size 3 caps the rank: a 4 by 5 product has rank 3 and a null space of
            // dimension 2, while one with n = 3 and m of 4 or more normally has none.
            matrix_multiply(m, inner, n, L.data(), Rt.data(), A.data());
            int rank = oracle::rank(m, n, A.data(), 1e-9);
            // The routine takes a writable matrix, so it gets a copy and A is kept for the check
            // below. n * n entries hold even the largest null space, n vectors of length n.
            std::vector<double> work = A, basis(n * n);
            int k = null_space_basis(m, n, work.data(), basis.data());
            EXPECT_EQ(k, n - rank) << m << " " << n;
            for (int v = 0; v < k; ++v) {
                std::vector<double> av(m);
                // Each basis vector is n consecutive doubles, multiplied here as an n by 1 matrix.
                matrix_multiply(m, n, 1, A.data(), &basis[v * n], av.data());
                for (double x : av) {
                    EXPECT_NEAR(x, 0, 1e-10);
                }
            }
        }
    }
}

TEST(MinNormAndAugmented, Solutions) {
    // A^T x = c with A 3 by 2: the least-length x against the pseudo-inverse
    // (dgelsd on the under-determined A^T).
    const double A[6] = {1, 0, 0, 1, 1, 1}, c[2] = {1, 2};
    double x[3], len = 0;
    // The equations are x0 + x2 = 1 and x1 + x2 = 2. Writing x = A y gives A^T A y = c with A^T A
    // = [2 1; 1 2], so y = (0, 1), x = (0, 1, 1) and the length is sqrt(2).
    EXPECT_EQ(min_norm_solution(3, 2, A, c, x, &len), 0);
    std::vector<double> at =
        oracle::column_major(2, 3, std::vector<double>{1, 0, 1, 0, 1, 1}.data());
    // There are two equations but three unknowns. dgelsd returns the solution in b, so b and its
    // leading dimension need room for three entries.
    std::vector<double> b{1, 2, 0}, sv(2);
    std::vector<int> iwork(256);
    int m = 2, n = 3, nrhs = 1, ldb = 3, rank = 0, info = 0, lwork = -1;
    double rcond = -1, query = 0;
    dgelsd_(&m, &n, &nrhs, at.data(), &m, b.data(), &ldb, sv.data(), &rcond, &rank, &query, &lwork,
            iwork.data(), &info);
    lwork = static_cast<int>(query);
    std::vector<double> work(lwork);
    dgelsd_(&m, &n, &nrhs, at.data(), &m, b.data(), &ldb, sv.data(), &rcond, &rank, work.data(),
            &lwork, iwork.data(), &info);
    ASSERT_EQ(info, 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(x[i], b[i], 1e-12);
    }
    EXPECT_NEAR(len, std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]), 1e-12);
    // The two columns are equal, so A^T A = [2 2; 2 2] has no inverse. The null length pointer
    // shows that this output is optional.
    const double singular[4] = {1, 1, 1, 1};
    EXPECT_EQ(min_norm_solution(2, 2, singular, c, x, nullptr), MATH_E_DEGENERATE);

    // Above the local scratch (n = 21): A^T x = c holds and x lies in the
    // column space of A (x = A y), which makes it the shortest solution.
    std::mt19937_64 rng(109);
    std::uniform_real_distribution<double> u(-1, 1);
    const int bigRows = 30, bigCols = 21;
    std::vector<double> big(bigRows * bigCols), bc(bigCols), bx(bigRows);
    for (double& v : big) {
        v = u(rng);
    }
    for (double& v : bc) {
        v = u(rng);
    }
    ASSERT_EQ(min_norm_solution(bigRows, bigCols, big.data(), bc.data(), bx.data(), nullptr), 0);
    for (int j = 0; j < bigCols; ++j) {
        double atx = 0;
        for (int r = 0; r < bigRows; ++r) {
            // big is stored by rows, so running r with j fixed walks down column j, which is row j
            // of A^T.
            atx += big[r * bigCols + j] * bx[r];
        }
        EXPECT_NEAR(atx, bc[j], 1e-10);
    }

    // The augmented system with k = n = 2 (rows A^T y = b above, so y is
    // A^-T b), g normalised in place.
    const double Ak[4] = {1, 2, 0, 1};
    const double bn[2] = {1, 0};
    double g[2] = {3, 4}, y[2] = {0, 0}, residual = -1;
    // A^T y = b reads y0 = 1 and 2 * y0 + y1 = 0, so y = (1, -2). g has length 5 and becomes (0.6,
    // 0.8).
    EXPECT_EQ(augmented_direction_solve(2, 2, Ak, bn, g, y, &residual), 0);
    EXPECT_DOUBLE_EQ(g[0], 0.6);
    EXPECT_DOUBLE_EQ(g[1], 0.8);
    EXPECT_NEAR(y[0], 1, 1e-15);
    EXPECT_NEAR(y[1], -2, 1e-15);
    // The residual is the length of the part of y perpendicular to g. Here y . g = 0.6 - 1.6 = -1
    // and y . y = 5, so it is sqrt(5 - 1) = 2.
    double yg = y[0] * 0.6 + y[1] * 0.8;
    EXPECT_NEAR(residual, std::sqrt(5 - yg * yg), 1e-12);
    // More rows than unknowns in the upper block: singular, the solver's 1.
    const double wide[6] = {1, 2, 0, 0, 1, 1};
    const double b3[3] = {1, 0, 2};
    EXPECT_EQ(augmented_direction_solve(2, 3, wide, b3, g, y, nullptr), MATH_E_DEGENERATE);

    // k = n = 11: a system of 22 from the heap; y solves A^T y = b.
    const int kk = 11;
    std::vector<double> Ab(kk * kk), bb(kk), gb(kk, 1.0), yb(kk);
    for (int i = 0; i < kk; ++i) {
        for (int j = 0; j < kk; ++j) {
            // The added terms run through 0 to 0.4. Ten neighbours in a row sum to 2.0 and the
            // eleventh adds at most 0.4, so the diagonal of at least 3 outweighs the rest of its
            // row and the matrix cannot be singular.
            Ab[i * kk + j] = (i == j ? 3.0 : 0.0) + 0.1 * ((i * 7 + j * 3) % 5);
        }
        bb[i] = i + 1;
    }
    ASSERT_EQ(
        augmented_direction_solve(kk, kk, Ab.data(), bb.data(), gb.data(), yb.data(), nullptr), 0);
    for (int r = 0; r < kk; ++r) {
        double aty = 0;
        for (int j = 0; j < kk; ++j) {
            // The indices are swapped against the storage order because row r of A^T is column r
            // of Ab.
            aty += Ab[j * kk + r] * yb[j];
        }
        EXPECT_NEAR(aty, bb[r], 1e-10);
    }
}

// ===========================================================================
// 3. Two-dimensional inverses and bordered tridiagonal systems
// ===========================================================================

TEST(Transform2Invert, InverseAndSingular) {
    // The third column is the translation. The determinant of the left part is 2 * 1 - 1 * (-1) =
    // 3, so applying t and then inv must bring p back.
    transform2 t{{{2, 1, 3}, {-1, 1, 0.5}}}, inv, prod;
    EXPECT_EQ(transform2_invert(&t, &inv), 0);
    vector2 p{0.7, -1.3}, q, back;
    transform2_apply(&t, &p, &q);
    transform2_apply(&inv, &q, &back);
    EXPECT_NEAR(back.x, p.x, 1e-15);
    EXPECT_NEAR(back.y, p.y, 1e-15);
    // A null transform stands for the identity, whose inverse is the identity.
    EXPECT_EQ(transform2_invert(nullptr, &prod), 0);
    EXPECT_EQ(prod.m[0][0], 1);
    EXPECT_EQ(prod.m[1][1], 1);
    EXPECT_EQ(prod.m[0][2], 0);
    // The determinant is 1e-10. Such a map has an inverse in exact arithmetic, but the function
    // refuses it as too close to singular.
    transform2 tiny{{{1e-5, 0, 0}, {0, 1e-5, 0}}};
    EXPECT_EQ(transform2_invert(&tiny, &inv), MATH_E_INCONSISTENT);
    // Comparisons with NaN are false, so a check of the form "determinant below limit" would let
    // this through. Keep the test written so that NaN is refused.
    transform2 nan{{{std::nan(""), 0, 0}, {0, 1, 0}}};
    EXPECT_EQ(transform2_invert(&nan, &inv), MATH_E_INCONSISTENT);
}

TEST(BorderedTridiag, SymmetricSystemAgainstDenseSolve) {
    // Symmetric periodic system (x0 couples to x[e-1] both ways) on a grid
    // of lines, each solved densely with dgesv.
    std::mt19937_64 rng(97);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int e : {4, 5, 9, 17}) {  // 17: the interior system's scratch from the heap
        // The unknowns of one system are neighbours in storage when along is 1, and a apart when
        // it is 0.
        for (int along : {1, 0}) {
            const int lines = 3, ncomp = 2;
            // a is the extent of the index that varies fastest: the system size when solving along
            // it, otherwise the number of lines.
            const int a = along ? e : lines, count = along ? lines : e;
            std::vector<double> off(e), diag(e);  // off[i]: coupling of i and i + 1
            for (int i = 0; i < e; ++i) {
                off[i] = u(rng);
                // Diagonals lie between 3 and 5 while a row's two couplings sum to at most 2 in
                // size, so every system is diagonally dominant and solvable.
                diag[i] = 4 + u(rng);
            }
            double wrap = u(rng);  // x0 with x[e-1]
            // off1[i + 1] is the coefficient of x[i+1] in row i; off2[i - 1]
            // that of x[i-1]: symmetric, both hold the coupling of the pair.
            std::vector<double> off1(e, 0.0), off2(e, 0.0), first(e, 0.0), last(e, 0.0);
            for (int i = 0; i + 1 < e; ++i) {
                // Both arrays are indexed by the column of the coefficient, not by its row: off[0]
                // couples x0 and x1 and is stored as off1[1] for row 0 and as off2[0] for row 1.
                off1[i + 1] = off[i];
                off2[i] = off[i];
            }
            // The end variables' couplings: in the first and last columns.
            first[e - 1] = wrap;
            last[0] = wrap;
            first[1] = off[0];
            last[e - 2] = off[e - 2];
            // For e = 4 the columns end up as first = {diag[0], off[0], 0, wrap} and last = {wrap,
            // 0, off[2], diag[3]}, indexed by row.
            first[0] = diag[0];
            last[e - 1] = diag[e - 1];
            // Rows 0 and e-1 carry their diagonals in the first and last columns.
            std::vector<double> d2 = diag;
            std::vector<double> dense(e * e, 0.0);
            for (int i = 0; i < e; ++i) {
                dense[i * e + i] = diag[i];
                if (i + 1 < e) {
                    dense[i * e + i + 1] = off[i];
                    dense[(i + 1) * e + i] = off[i];
                }
            }
            // With e at least 4 the corners lie outside the three diagonals, so these additions
            // meet zeros.
            dense[0 * e + e - 1] += wrap;
            dense[(e - 1) * e + 0] += wrap;
            // The end diagonals are already in first and last, so they are cleared here and passed
            // only once.
            d2[0] = 0;
            d2[e - 1] = 0;
            std::vector<double> rhs(a * count * ncomp);
            for (double& v : rhs) {
                v = u(rng);
            }
            // The solver replaces the right sides by the solutions, and the dense reference still
            // needs the originals.
            std::vector<double> orig = rhs;
            int status =
                bordered_tridiag_solve(a, count, ncomp, off1.data(), d2.data(), off2.data(),
                                       first.data(), last.data(), along, rhs.data());
            ASSERT_EQ(status, 0);
            for (int l = 0; l < lines; ++l) {
                for (int k = 0; k < ncomp; ++k) {
                    // Maps unknown i of the current line and component to its place in rhs, with
                    // the component varying fastest. With e = 4 and along = 0, a is 3, so l = 1, i
                    // = 2, k = 1 gives point 1 + 3 * 2 = 7 and entry 7 * 2 + 1 = 15.
                    auto at = [&](int i) {
                        long p =
                            along ? static_cast<long>(a) * l + i : l + static_cast<long>(a) * i;
                        return p * ncomp + k;
                    };
                    std::vector<double> b(e), x;
                    for (int i = 0; i < e; ++i) {
                        b[i] = orig[at(i)];
                    }
                    // The same matrix serves every line and component, which relies on the oracle
                    // leaving it unchanged.
                    ASSERT_EQ(oracle::gesv(e, dense.data(), b.data(), x), 0);
                    for (int i = 0; i < e; ++i) {
                        EXPECT_NEAR(rhs[at(i)], x[i], 1e-10) << e << " " << along << " " << i;
                    }
                }
            }
        }
    }
}

TEST(BorderedTridiag, ZeroFirstColumnIsAZeroPivot) {
    // The coefficients of x0 are taken from first, which is all zero, so nothing determines x0.
    // The 1 in diag[0] does not rescue the system, which must end with a failure status.
    std::vector<double> off1(4, 0.0), diag(4, 1.0), off2(4, 0.0), first(4, 0.0), last(4, 0.0),
        rhs(4, 1.0);
    EXPECT_EQ(bordered_tridiag_solve(4, 1, 1, off1.data(), diag.data(), off2.data(), first.data(),
                                     last.data(), 1, rhs.data()),
              MATH_E_FAILED);
}

}  // namespace
