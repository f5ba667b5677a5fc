// Newton solvers: a circle meeting a line by every solver, two identical
// equations, the iteration limit, a callback's own status, and the steps of
// kinds 0, 1 and 2 against LAPACK dgelsd's minimum-norm solution on
// consistent (square, under- and over-determined, rank-deficient) and,
// for kinds 1 and 2, inconsistent systems.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "coretools/math/lsq.h"
#include "coretools/math/newton.h"
#include "lapack_oracle.h"
#include "report_capture.h"

namespace {

// x^2 + y^2 = 1 and y = x (twice with `twice`); stops when |d| < 1e-14.
struct Circle {
    // Repeating the circle equation makes the two Jacobian rows equal, so its rank is 1 at every
    // point other than the origin.
    bool twice = false;
    int status = 0;  // answered at evaluation when non-zero
    // Counts evaluation calls only, not convergence checks, so tests can tell whether a solver
    // evaluated at all.
    int evaluations = 0;
};

void circle_eval(const double* x, const Circle& c, double* f, double* J) {
    // J is stored by rows, two derivatives per equation. At the start (1, 0.2) the circle gives
    // f[0] = 0.04 and the line gives f[1] = -0.8.
    f[0] = x[0] * x[0] + x[1] * x[1] - 1;
    J[0] = 2 * x[0], J[1] = 2 * x[1];
    if (c.twice) {
        f[1] = f[0], J[2] = J[0], J[3] = J[1];
    } else {
        f[1] = x[1] - x[0], J[2] = -1, J[3] = 1;
    }
}

bool small(const double* d, int n) {
    double s = 0;
    for (int i = 0; i < n; ++i) {
        s += d[i] * d[i];
    }
    // Compares squared lengths, so 1e-28 stands for a step shorter than 1e-14 and no root is
    // needed.
    return s < 1e-28;
}

int retry_fn(double* x, void* user, int, int phase, int, double* f, double* J) {
    Circle& c = *static_cast<Circle*>(user);
    // Phase 0 asks for values and derivatives. In any other phase f holds the step, and the answer
    // 1 stops the iteration while 0 lets it go on.
    if (phase == 0) {
        ++c.evaluations;
        circle_eval(x, c, f, J);
        return c.status;
    }
    return small(f, 2) ? 1 : 0;
}

int data_fn(double* x, double* f, double* J, int phase, void* user) {
    // Same callback with the arguments in another order; the two unused integers are passed as 0.
    return retry_fn(x, user, 0, phase, 0, f, J);
}

int mn_fn(double* x, void* user, int evaluate, int, double* delta, double* f, double* J, int) {
    Circle& c = *static_cast<Circle*>(user);
    if (evaluate) {
        ++c.evaluations;
        circle_eval(x, c, f, J);
        return c.status;
    }
    // This solver passes the step in its own array, so f is not read for the convergence check.
    return small(delta, 2) ? 1 : 0;
}

int quad_fn(double* x, void* user, int, double* f, double* J, int* info, double* H, int evaluate,
            double*, int) {
    Circle& c = *static_cast<Circle*>(user);
    if (!evaluate) {
        // Here too the step arrives in f, and the solver asks for the check by passing evaluate as
        // 0.
        return small(f, 2) ? 1 : 0;
    }
    ++c.evaluations;
    circle_eval(x, c, f, J);
    // The circle is the quadratic row. The step d solves J d + d^T Q d = f
    // on it (f(x - d) = 0), so Q is minus half its second derivatives.
    info[0] = 1;
    info[1] = 0;
    for (int i = 0; i < 4; ++i) {
        // Indices 0 and 3 are the diagonal. Since f(x - d) = f - J d + |d|^2, setting it to 0
        // gives J d - |d|^2 = f, so Q is minus the identity.
        H[i] = i % 3 == 0 ? -1 : 0;
    }
    return c.status;
}

TEST(Newton, CircleMeetsLineByEverySolver) {
    // The start lies nearer to the root (r, r) than to (-r, -r), so every solver is expected to
    // reach the positive one.
    const double x0[2] = {1, 0.2};
    const double r = std::sqrt(0.5);
    double x[2];
    int it = -1;
    Circle c;
    EXPECT_EQ(newton_solve_with_retry(2, x0, &c, retry_fn, &it, x), 0);
    EXPECT_NEAR(x[0], r, 1e-14);
    EXPECT_NEAR(x[1], r, 1e-14);
    // This solver takes its start from x and writes the result over it, so the start must be
    // loaded again; the others take x0 separately.
    x[0] = x0[0], x[1] = x0[1];
    EXPECT_EQ(newton_solve_data(2, data_fn, &c, 50, x), 0);
    EXPECT_NEAR(x[0], r, 1e-14);
    for (int kind = 0; kind < 3; ++kind) {
        // A fresh object for each kind keeps the callback state of one solve out of the next.
        Circle k;
        EXPECT_EQ(newton_mn_solve(2, 2, x0, &k, mn_fn, &it, x, kind), 0) << kind;
        EXPECT_NEAR(x[0], r, 1e-14) << kind;
        EXPECT_NEAR(x[1], r, 1e-14) << kind;
        EXPECT_LT(it, 20);
    }
    Circle q;
    EXPECT_EQ(newton_quad_solve(2, x0, &q, quad_fn, &it, x, 1), 0);
    EXPECT_NEAR(x[0], r, 1e-14);
    EXPECT_NEAR(x[1], r, 1e-14);
    EXPECT_LE(it, 2);  // the quadratic step lands on the root
}

TEST(Newton, SingularLimitAndCallbackStatuses) {
    const double x0[2] = {1, 0.2};
    double x[2];
    int it;
    Circle twice;
    twice.twice = true;
    // Two equal rows leave the square system without a unique step, so both square solvers give up
    // with the singular status.
    EXPECT_EQ(newton_solve_with_retry(2, x0, &twice, retry_fn, &it, x), MATH_E_SINGULAR);
    x[0] = 1, x[1] = 0.2;
    EXPECT_EQ(newton_solve_data(2, data_fn, &twice, 10, x), MATH_E_SINGULAR);
    // Kind 1 drops one singular value of two identical equations: rank 1,
    // and the converged solve answers 10.
    EXPECT_EQ(newton_mn_solve_svd(2, 2, x0, &twice, mn_fn, &it, x), MATH_E_SINGULAR);
    // The rank is reported, yet the solution is still usable: the minimum-norm steps have reached
    // some point on the circle.
    EXPECT_NEAR(x[0] * x[0] + x[1] * x[1], 1, 1e-12);
    EXPECT_EQ(newton_mn_solve_orth(2, 2, x0, &twice, mn_fn, &it, x), MATH_E_SINGULAR);
    EXPECT_EQ(newton_mn_solve_fast_svd(2, 2, x0, &twice, mn_fn, &it, x), MATH_E_SINGULAR);

    Circle none;
    x[0] = 1, x[1] = 0.2;
    // A limit of 0 ends before the first evaluation, and a limit of 1 is too few for convergence;
    // both answer no convergence.
    EXPECT_EQ(newton_solve_data(2, data_fn, &none, 0, x), MATH_E_NO_CONVERGENCE);
    EXPECT_EQ(none.evaluations, 0);
    EXPECT_EQ(newton_solve_data(2, data_fn, &none, 1, x), MATH_E_NO_CONVERGENCE);

    Circle own;
    own.status = 77;
    // A status other than 0 or 1 from the callback ends the solve. Most solvers hand 77 back as it
    // is, while newton_solve_data turns it into its general failure status.
    EXPECT_EQ(newton_solve_with_retry(2, x0, &own, retry_fn, &it, x), 77);
    EXPECT_EQ(newton_solve_data(2, data_fn, &own, 10, x), MATH_E_FAILED);
    EXPECT_EQ(newton_mn_solve(2, 2, x0, &own, mn_fn, &it, x, 1), 77);
    EXPECT_EQ(newton_quad_solve(2, x0, &own, quad_fn, &it, x, 1), 77);
    Circle first;
    first.status = 1;  // converged at the first evaluation
    EXPECT_EQ(newton_solve_with_retry(2, x0, &first, retry_fn, &it, x), 0);
    // Converging at the first evaluation means no step was applied, so the start comes back
    // exactly.
    EXPECT_EQ(x[0], x0[0]);
    // The m by n solver still computes and offers a step after an
    // evaluation answering 1; the step's own answer decides.
    Circle once;
    once.status = 1;
    EXPECT_EQ(newton_mn_solve(2, 2, x0, &once, mn_fn, &it, x, 1), 0);
    EXPECT_NEAR(x[0], std::sqrt(0.5), 1e-14);
    // More than one evaluation proves that the 1 answered at the first did not end the solve.
    EXPECT_GT(once.evaluations, 1);
}

// Never converges: x^2 + 1 = 0.
int hopeless(double* x, void*, int evaluate, int, double*, double* f, double* J, int) {
    if (evaluate) {
        // For real x this is at least 1, so no root exists; the callback answers 0 each time and
        // leaves stopping to the solver's own limit.
        f[0] = x[0] * x[0] + 1;
        J[0] = 2 * x[0];
    }
    return 0;
}

int bad_quad(double* x, void*, int, double* f, double* J, int* info, double*, int evaluate, double*,
             int) {
    if (evaluate) {
        f[0] = x[0], J[0] = 1;
        // The equation is plain and solvable, so the failure can only come from the count of
        // quadratic equations.
        info[0] = 2;  // two quadratic equations: unsupported
    }
    return 0;
}

TEST(Newton, IterationLimitAndBadSecondOrderInformation) {
    const double x0[1] = {0.5};
    double x[1];
    int it = -1;
    EXPECT_EQ(newton_mn_solve(1, 1, x0, nullptr, hopeless, &it, x, 1), MATH_E_NO_CONVERGENCE);
    // The iteration count is written on failure as well, and shows the built-in limit of 100.
    EXPECT_EQ(it, 100);
    EXPECT_EQ(newton_quad_solve(1, x0, nullptr, bad_quad, &it, x, 1), MATH_E_UNSUPPORTED);
}

// A random m by n matrix of rank r.
std::vector<double> random_rank(std::mt19937_64& gen, int m, int n, int r) {
    std::uniform_real_distribution<double> u(-1, 1);
    // A product of an m by r and an r by n random factor has rank at most r, and for random
    // entries exactly r in practice.
    std::vector<double> b(m * r), c(r * n), a(m * n, 0.0);
    for (double& v : b) {
        v = u(gen);
    }
    for (double& v : c) {
        v = u(gen);
    }
    for (int i = 0; i < m; ++i) {
        for (int j = 0; j < n; ++j) {
            for (int k = 0; k < r; ++k) {
                a[i * n + j] += b[i * r + k] * c[k * n + j];
            }
        }
    }
    return a;
}

TEST(Newton, StepsAgainstLapackMinimumNorm) {
    // Held for the whole test, so that reports are captured while the rank-deficient cases run.
    ReportCapture quiet(/*runMode=*/0);
    std::mt19937_64 gen(141);
    std::uniform_real_distribution<double> u(-1, 1);
    // Rows, columns and rank. The list covers square, wide and tall systems of full rank, then
    // deficient ones such as 3 by 3 of rank 2.
    struct Shape {
        int m, n, r;
    } shapes[] = {{2, 2, 2}, {3, 3, 3}, {2, 4, 2}, {3, 5, 3}, {5, 3, 3},
                  {6, 2, 2}, {3, 3, 2}, {4, 3, 2}, {2, 4, 1}, {5, 5, 3}};
    for (const Shape& s : shapes) {
        for (int consistent = 1; consistent >= 0; --consistent) {
            std::vector<double> a = random_rank(gen, s.m, s.n, s.r), f(s.m);
            if (consistent) {
                std::vector<double> x(s.n);
                for (double& v : x) {
                    v = u(gen);
                }
                for (int i = 0; i < s.m; ++i) {
                    f[i] = 0;
                    for (int j = 0; j < s.n; ++j) {
                        // Building f as a times a random x guarantees a solution, though x itself
                        // need not be the shortest, so the result is compared with LAPACK and not
                        // with x.
                        f[i] += a[i * s.n + j] * x[j];
                    }
                }
            } else {
                for (double& v : f) {
                    v = u(gen);
                }
                if (s.r == s.m) {
                    continue;  // full row rank: always consistent
                }
            }
            // Where no exact solution exists, this is the shortest of the least-squares solutions,
            // so one reference serves both kinds of system.
            std::vector<double> ref = oracle::min_norm(s.m, s.n, a.data(), f.data());
            int big = std::max(s.m, s.n);
            for (int kind = 0; kind < 3; ++kind) {
                if (kind == 0 && !consistent) {
                    continue;  // it solves its accepted rows only
                }
                SCOPED_TRACE(::testing::Message()
                             << s.m << "x" << s.n << " rank " << s.r << " kind " << kind
                             << " consistent " << consistent);
                // J and F get max(m, n) rows with the spare ones zero, so wide systems have room
                // too. They are fresh copies for each kind, as the routines take them writable.
                std::vector<double> J(big * s.n, 0.0), F(big, 0.0), d(s.n), w(s.n), V(s.n * s.n),
                    Jt(big * s.n), N(big * s.n);
                std::copy(a.begin(), a.end(), J.begin());
                std::copy(f.begin(), f.end(), F.begin());
                int rank = -1, st;
                // The row object works in n dimensions and the column object in m; neither needs
                // more than min(m, n) vectors, the largest possible rank.
                so_object* rows = so_construct(s.n, std::min(s.m, s.n), 1, 1, 1.0);
                so_object* cols = so_construct(s.m, std::min(s.m, s.n), 0, 1, 1.0);
                if (kind == 1) {
                    st = newton_mn_find_delta_svd(s.m, s.n, J.data(), F.data(), w.data(), V.data(),
                                                  Jt.data(), N.data(), d.data(), &rank);
                } else if (kind == 0) {
                    st = newton_mn_find_delta_orth(s.m, s.n, J.data(), F.data(), d.data(), &rank,
                                                   rows);
                } else {
                    st = newton_mn_find_delta_fast_svd(s.m, s.n, J.data(), F.data(), Jt.data(),
                                                       N.data(), d.data(), &rank, rows, cols);
                }
                so_destroy(&rows);
                so_destroy(&cols);
                ASSERT_EQ(st, 0);
                for (int i = 0; i < s.n; ++i) {
                    EXPECT_NEAR(d[i], ref[i], 1e-8) << i;
                }
                bool deficient = s.r < std::min(s.m, s.n);
                // The value called rank is used as a deficiency flag here: 2 by 4 of rank 2 must
                // give 0, while 2 by 4 of rank 1 must give something else.
                EXPECT_EQ(rank != 0, deficient);
            }
        }
    }
}

TEST(Newton, NormalEquationsAndBandedProduct) {
    // J^T J of a banded Jacobian against the plain product.
    const int m = 6, n = 4;
    // The fourth row (7,0,0,8) has non-zeros at both ends and the fifth is all zero, so the band
    // is not a simple diagonal strip. Element (0,3) of the product is 7 * 8 = 56.
    double J[m * n] = {1, 2, 0, 0, 0, 3, 4, 0, 0, 0, 5, 6, 7, 0, 0, 8, 0, 0, 0, 0, 0, 9, 1, 0};
    double Jt[n * m], N[n * n];
    for (int i = 0; i < m; ++i) {
        for (int j = 0; j < n; ++j) {
            // The product routine takes the transpose, so each row of Jt is one column of J.
            Jt[j * m + i] = J[i * n + j];
        }
    }
    normal_matrix_banded(n, m, Jt, N);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            double s = 0;
            for (int k = 0; k < m; ++k) {
                s += J[k * n + i] * J[k * n + j];
            }
            // Small integers are exact in double, so the results are compared for equality,
            // whatever the order of summation.
            EXPECT_EQ(N[i * n + j], s);
        }
    }
    double F[2] = {1, 2}, d[4], scratch[16];
    // Two equations in four unknowns give a 4 by 4 J^T J of rank at most 2, which cannot determine
    // a step, so the routine refuses the shape.
    EXPECT_EQ(newton_mn_find_delta_normal(2, 4, J, F, scratch, scratch, d), MATH_E_INCONSISTENT);
}

}  // namespace
