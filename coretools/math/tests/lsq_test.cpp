// Least-squares solver object: minimum-norm solutions against LAPACK
// dgelsd, equal rows giving rank 1, the row limit's report, groups, moving
// the row index, and projections.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "coretools/math/lsq.h"
#include "lapack_oracle.h"
#include "report_capture.h"

namespace {

// Each shape has no more rows than columns, so random rows are independent and the system has
// exact solutions; the solver must pick the shortest one, which is also what the LAPACK oracle
// returns.
TEST(LeastSquares, MinimumNormAgainstLapack) {
    std::mt19937_64 gen(161);
    std::uniform_real_distribution<double> u(-1, 1);
    const int shapes[][2] = {{1, 3}, {2, 3}, {3, 3}, {2, 6}, {4, 7}};
    for (const auto& sh : shapes) {
        int m = sh[0], n = sh[1];
        std::vector<double> a(m * n), b(m), x(n);
        for (double& v : a) {
            v = u(gen);
        }
        for (double& v : b) {
            v = u(gen);
        }
        so_object* o = so_construct(n, m, 1, 1, 1.0);
        ASSERT_NE(o, nullptr);
        int first = -1;
        // The answer is the number of rows kept, here all m. The value left in first is 0 when no
        // row was found dependent; otherwise it is a position counted from 1.
        EXPECT_EQ(so_orthogonalize_rows(m, n, a.data(), b.data(), &first, o), m);
        EXPECT_EQ(first, 0);
        EXPECT_EQ(so_min_norm_solution(o, x.data()), 0);
        std::vector<double> ref = oracle::min_norm(m, n, a.data(), b.data());
        for (int i = 0; i < n; ++i) {
            EXPECT_NEAR(x[i], ref[i], 1e-12) << m << "x" << n << " " << i;
        }
        // The basis is orthonormal and its count is the rank.
        std::vector<double> q(m * n), vals(m);
        EXPECT_EQ(so_get_basis(o, q.data(), vals.data()), m);
        for (int p = 0; p < m; ++p) {
            for (int r = 0; r < m; ++r) {
                double d = 0;
                for (int i = 0; i < n; ++i) {
                    // Basis vectors lie one after another, n values each, so this sums the dot
                    // product of vectors p and r; the result must be 1 on the diagonal and 0
                    // elsewhere.
                    d += q[p * n + i] * q[r * n + i];
                }
                EXPECT_NEAR(d, p == r ? 1 : 0, 1e-13);
            }
        }
        // Destroying takes the pointer's address and sets it to null.
        so_destroy(&o);
        EXPECT_EQ(o, nullptr);
    }
}

TEST(LeastSquares, EqualRowsAndTheRowLimit) {
    // The second equation repeats the first, right-hand side included, so it adds nothing and only
    // one row is kept.
    const double rows[6] = {1, 2, 3, 1, 2, 3}, vals[2] = {1, 1};
    so_object* o = so_construct(3, 2, 1, 1, 1.0);
    int first = -1;
    EXPECT_EQ(so_orthogonalize_rows(2, 3, rows, vals, &first, o), 1);
    EXPECT_EQ(first, 2);
    so_destroy(&o);

    ReportCapture cap(/*runMode=*/1);
    // Five rows are asked for in three dimensions, but at most three can be independent, so
    // max_rows is cut to 3.
    o = so_construct(3, 5, 0, 1, 1.0);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->max_rows, 3);
    for (int i = 0; i < 3; ++i) {
        so_set_unit_candidate(o, i, 0);
        // The answer is the number of rows held, while o->row is the index of the last one: after
        // three unit rows the count is 3 and the index 2.
        EXPECT_EQ(so_incorporate_candidate_row(o, 0), i + 1);
    }
    const double extra[3] = {1, 1, 1};
    so_set_candidate(o, extra, 0);
    EXPECT_NEAR(so_residual_sq(o, 0), 0.0, 1e-15);
    // The basis already fills the space, so a fourth row is refused with -1, a report is made and
    // the row index stays at 2.
    EXPECT_EQ(so_incorporate_candidate_row(o, 0), -1);
    EXPECT_NE(cap.text().find("preventing memory override"), std::string::npos);
    EXPECT_EQ(o->row, 2);
    // Moving the row index back undoes incorporations.
    EXPECT_EQ(so_pop_row(o), 2);
    double basis[9];
    EXPECT_EQ(so_get_basis(o, basis, nullptr), 2);
    // Popping only moved the index, so pushing brings the third vector back without a new
    // candidate. These calls answer the index held before the move, hence 1 here.
    EXPECT_EQ(so_push_row(o), 1);
    EXPECT_EQ(so_get_basis(o, basis, nullptr), 3);
    // An index past the end is held at the last row, 2, and the answer is again the earlier index.
    // Setting -1 empties the object, and popping it then stays at -1.
    EXPECT_EQ(so_set_row(o, 7), 2);
    EXPECT_EQ(o->row, 2);
    EXPECT_EQ(so_set_row(o, -1), 2);
    EXPECT_EQ(so_pop_row(o), -1);
    EXPECT_EQ(o->row, -1);
    so_destroy(&o);
}

TEST(LeastSquares, GroupsDropsAndProjections) {
    {
        ReportCapture cap(/*runMode=*/1, /*diagnostics=*/true);
        EXPECT_EQ(so_construct(3, 3, 0, 0, 1.0), nullptr);
        EXPECT_NE(cap.text().find("unreasonable number of groups"), std::string::npos);
        // Without clearing, the text reported for zero groups would satisfy the next search. Zero
        // groups gives no object, while 1001 groups is reported but still built.
        btkClearDebugOutput();
        so_object* big = so_construct(2, 2, 0, 1001, 1.0);
        EXPECT_NE(big, nullptr);
        EXPECT_NE(cap.text().find("unreasonable number of groups"), std::string::npos);
        so_destroy(&big);
    }
    so_object* o = so_construct(3, 3, 1, 2, 1.0);
    const double r0[3] = {1, 0, 0}, r1[3] = {1, 1, 0};
    so_set_candidate(o, r0, 2);
    EXPECT_EQ(so_incorporate_candidate_row(o, 1), 1);  // group 0 only
    // Counts are stored per row, one entry for each group: with two groups, row 1 has its counts
    // at indices 2 and 3.
    EXPECT_EQ(o->counts[0], 1);
    EXPECT_EQ(o->counts[1], 0);
    so_set_candidate(o, r1, 3);
    // Group 0 holds (1,0,0), which leaves (0,1,0) of r1 with squared length 1; the empty group 1
    // removes nothing from 1 + 1 = 2.
    EXPECT_NEAR(so_residual_sq(o, 0), 1, 1e-15);
    EXPECT_NEAR(so_residual_sq(o, 1), 2, 1e-15);  // group 1 is still empty
    EXPECT_EQ(so_incorporate_candidate_row(o, 0), 2);
    EXPECT_EQ(o->counts[2], 2);
    EXPECT_EQ(o->counts[3], 1);
    // Group 1 holds r1 alone, normalised.
    const double* g1 = o->basis + (1 * o->max_rows + 0) * 3;
    EXPECT_NEAR(g1[0], std::sqrt(0.5), 1e-15);
    EXPECT_NEAR(g1[1], std::sqrt(0.5), 1e-15);
    double x[3];
    so_min_norm_solution(o, x);
    EXPECT_NEAR(x[0], 2, 1e-15);  // x0 = 2, x0 + x1 = 3
    EXPECT_NEAR(x[1], 1, 1e-15);
    EXPECT_EQ(x[2], 0.0);

    const double v[3] = {4, 5, 6};
    double out[3];
    // Group 0 spans the x-y plane, so the projection drops z and the answer is the number of basis
    // vectors used.
    EXPECT_EQ(so_project(o, v, out), 2);
    EXPECT_NEAR(out[0], 4, 1e-15);
    EXPECT_NEAR(out[1], 5, 1e-15);
    EXPECT_EQ(out[2], 0.0);

    const double tiny[3] = {3, 4, 0};
    so_set_candidate(o, tiny, 0);
    // Starts at a value neither search gives, so the -1 is seen to be written. It means that 25
    // was below the limit of 30 before any row was removed.
    int drop = 7;
    EXPECT_EQ(so_find_residual_drop(o, 0, 30, &drop), 1);
    EXPECT_EQ(drop, -1);
    EXPECT_EQ(so_find_residual_drop(o, 0, 10, &drop), 1);
    EXPECT_EQ(drop, 1);  // 25 - 9 = 16 is not below 10; 16 - 16 is
    so_destroy(&o);

    // A significant-component threshold: 1e-12 beside order 1 is left out.
    so_object* p = so_construct(3, 3, 0, 1, 1.0);
    const double mixed[3] = {1, 1e-12, 1};
    so_set_candidate(p, mixed, 0);
    EXPECT_EQ(p->nonzero_count, 2);
    so_destroy(&p);

    // Columns: the projection of v onto the span of a's columns.
    const double a[6] = {1, 0, 0, 1, 0, 0};  // 3 by 2
    const double w[3] = {1, 2, 3};
    double scratch[6], proj[3];
    // The columns are treated as rows of length 3, so the object has dimension 3 and room for two.
    // They are the x and y unit vectors, which takes (1,2,3) to (1,2,0).
    so_object* cols = so_construct(3, 2, 0, 1, 1.0);
    EXPECT_EQ(so_project_on_columns(3, 2, cols, a, scratch, w, proj), 2);
    EXPECT_NEAR(proj[0], 1, 1e-15);
    EXPECT_NEAR(proj[1], 2, 1e-15);
    EXPECT_EQ(proj[2], 0.0);
    so_destroy(&cols);
}

}  // namespace
