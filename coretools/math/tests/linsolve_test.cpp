// Linear and quadratic systems: elimination against dgesv below and above
// the heap limit, the pivot threshold on both sides, the determinant sign;
// the quadratic system on the specified and on generated systems; the
// skew-line conditions; a sin t + b cos t = c and the forgiving root.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "coretools/math/linsolve.h"
#include "coretools/math/vector.h"
#include "lapack_oracle.h"
#include "math_testconst.h"
#include "report_capture.h"

namespace {

using mathtest::kPi;

// Diagonal entries lie within 1 of n, while the other n - 1 entries of a row are at most 1 in size
// each. Such diagonally dominant rows keep the rounding error small, which the 1e-13 comparison
// with LAPACK relies on.
std::vector<double> well_conditioned(std::mt19937_64& rng, int n) {
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<double> a(n * n);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            a[i * n + j] = u(rng) + (i == j ? n : 0);
        }
    }
    return a;
}

TEST(Solvelin, AgainstDgesvBelowAndAboveTheHeapLimit) {
    std::mt19937_64 rng(61);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int n : {1, 2, 3, 6, 12, 25, 26, 40}) {
        for (int k = 0; k < 10; ++k) {
            std::vector<double> a = well_conditioned(rng, n), b(3 * n);
            // Some rows sparse: the skipped zero products must not matter.
            if (n > 3 && k % 2) {
                // The first zero is a multiplier in the very first elimination step, the second
                // sits in the last column. With n = 3 the second would fall on the diagonal and
                // spoil the conditioning, hence the n > 3 above.
                a[1 * n + 0] = 0;
                a[2 * n + n - 1] = 0;
            }
            for (double& v : b) {
                v = u(rng);
            }
            // The solver overwrites both the matrix and the right-hand sides with its results, so
            // it gets copies and LAPACK is given the untouched a and b.
            std::vector<double> work = a, sol = b;
            int sign = 5;
            ASSERT_EQ(solvelin_sys_multi_det(n, 3, work.data(), sol.data(), 1e-7, &sign), 0);
            EXPECT_TRUE(sign == 1 || sign == -1);
            for (int r = 0; r < 3; ++r) {
                std::vector<double> x;
                // Right-hand sides are stored one after another, n values each, so number r starts
                // at r * n, and its solution comes back in the same place.
                ASSERT_EQ(oracle::gesv(n, a.data(), &b[r * n], x), 0);
                for (int i = 0; i < n; ++i) {
                    EXPECT_NEAR(sol[r * n + i], x[i], 1e-13) << n << " " << i;
                }
            }
        }
    }
}

TEST(Solvelin, SwapsDeterminantSignAndPivotThreshold) {
    double a[4] = {0, 1, 1, 0}, b[2] = {2, 3};
    EXPECT_EQ(solvelin_sys(2, a, b), 0);
    EXPECT_EQ(b[0], 3);
    EXPECT_EQ(b[1], 2);
    // The first call used up its arrays, so the same system is set up again. One row swap with
    // positive pivots gives the sign -1.
    double a2[4] = {0, 1, 1, 0}, b2[2] = {2, 3};
    int sign = 0;
    EXPECT_EQ(solvelin_sys_det(2, a2, b2, 1e-4, &sign), 0);
    EXPECT_EQ(sign, -1);
    double a3[4] = {-2, 0, 0, 3}, b3[2] = {1, 1};
    EXPECT_EQ(solvelin_sys_det(2, a3, b3, 1e-4, &sign), 0);
    EXPECT_EQ(sign, -1);  // det -6

    // A pivot must be strictly larger in size than the tolerance: exactly 1e-4 fails and 1.0001e-4
    // passes, with either sign. The other entry in the column is 0, so no row swap can rescue a
    // small pivot.
    struct Case {
        double pivot;
        int status;
    } cases[] = {{1e-4, 1}, {1.0001e-4, 0}, {-1e-4, 1}, {-1.0001e-4, 0}, {0, 1}};
    for (const Case& c : cases) {
        double m[4] = {c.pivot, 0, 0, 1}, r[2] = {1, 1};
        int s = 7;
        EXPECT_EQ(solvelin_sys_det(2, m, r, 1e-4, &s), c.status) << c.pivot;
        // A failed solve sets the sign to 0, and a successful one gives the sign of the
        // determinant, here that of the pivot since the other diagonal entry is 1.
        EXPECT_EQ(s, c.status ? 0 : (c.pivot > 0 ? 1 : -1));
        double m2[4] = {c.pivot, 0, 0, 1}, r2[2] = {1, 1};
        // This call takes no tolerance, so the same statuses pin its built-in threshold between
        // the two tried values.
        EXPECT_EQ(solvelin_sys(2, m2, r2), c.status);
    }
    // The second pivot too, after elimination.
    double m[4] = {1, 1, 1, 1 + 1e-4}, r[2] = {1, 1};
    // Eliminating the first column leaves 1 + 1e-4 - 1, which in doubles comes out just under
    // 1e-4, so the second pivot is refused.
    EXPECT_EQ(solvelin_sys_tol(2, m, r, 1e-4), 1);
    // An empty system succeeds. The arrays have one element only because C++ has no arrays of
    // length zero.
    double n0[1] = {0}, r0[1] = {0};
    EXPECT_EQ(solvelin_sys_tol(0, n0, r0, 1e-4), 0);
}

TEST(Solvelin, NonFiniteEntriesGiveAStatusOrNaN) {
    const double bad[] = {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e308, 4.9e-324};
    for (double v : bad) {
        for (int pos = 0; pos < 9; ++pos) {
            double a[9] = {2, 1, 0, 1, 3, 1, 0, 1, 4}, b[3] = {1, 2, 3};
            a[pos] = v;
            int status = solvelin_sys(3, a, b);
            // Which status comes back depends on where the odd value sits, so the test asks only
            // that the call returns one of the two.
            EXPECT_TRUE(status == 0 || status == 1);
        }
    }
    // Pivots are judged on the matrix alone, so a NaN on the right-hand side still gives status 0
    // and passes through to the solution.
    double a[4] = {1, 0, 0, 1}, b[2] = {std::nan(""), 1};
    EXPECT_EQ(solvelin_sys(2, a, b), 0);
    EXPECT_TRUE(std::isnan(b[0]));
}

// The elimination as it ran one element at a time: the reference the
// faster row operations must match bit for bit (zeros keep their sign, a
// zero pivot-row entry leaves the target alone).
int scalarReference(int n, int nrhs, double* A, double* B, double tol, int* det) {
    // Row swaps exchange these pointers and leave the matrix storage in place, whereas the
    // right-hand sides are really swapped. sameAsReference compares the matrix bytes too, so that
    // difference is part of what must match.
    std::vector<double*> row(n);
    for (int i = 0; i < n; ++i) {
        row[i] = A + i * n;
    }
    int sign = 1;
    for (int i = 0; i < n; ++i) {
        int p = i;
        double best = std::fabs(row[i][i]);
        for (int r = i + 1; r < n; ++r) {
            // On a tie the earlier row stays the pivot. Using >= here would pick other rows and
            // change the resulting bits.
            if (std::fabs(row[r][i]) > best) {
                best = std::fabs(row[r][i]);
                p = r;
            }
        }
        // Written as a negation so that a NaN pivot is refused as well. The arrays are left half
        // eliminated in that case.
        if (!(best > tol)) {
            *det = 0;
            return 1;
        }
        if (p != i) {
            std::swap(row[i], row[p]);
            for (int k = 0; k < nrhs; ++k) {
                std::swap(B[k * n + i], B[k * n + p]);
            }
            sign = -sign;
        }
        double* piv = row[i];
        // The determinant is the product of the pivots, negated once per swap, so its sign follows
        // from counting swaps and negative pivots without ever forming the product, which could
        // overflow.
        if (piv[i] < 0) {
            sign = -sign;
        }
        double inv = 1.0 / piv[i];
        for (int j = i; j < n; ++j) {
            // Multiplying a zero by a negative inverse would flip its sign bit, so zeros in the
            // pivot row are passed over. The right-hand sides below have no such test, and their
            // zeros can change sign.
            if (piv[j] != 0.0) {
                piv[j] *= inv;
            }
        }
        for (int k = 0; k < nrhs; ++k) {
            B[k * n + i] *= inv;
        }
        for (int l = i + 1; l < n; ++l) {
            double f = row[l][i];
            if (f == 0.0) {
                continue;
            }
            // Starting at i + 1 leaves the entry below the pivot as it was instead of setting it
            // to zero. That leftover value is among the bytes compared later.
            for (int j = i + 1; j < n; ++j) {
                // Subtracting a zero product is not always harmless: with f = -1 and a pivot-row
                // entry of 0.0 the product is -0.0, and -0.0 minus -0.0 gives +0.0, turning a
                // negative zero in the target into a positive one.
                if (piv[j] != 0.0) {
                    row[l][j] -= f * piv[j];
                }
            }
            for (int k = 0; k < nrhs; ++k) {
                if (B[k * n + i] != 0.0) {
                    B[k * n + l] -= f * B[k * n + i];
                }
            }
        }
    }
    // Back substitution goes upwards from the second-last row, as the last unknown is already
    // final. The pivot rows were scaled by their inverse pivots, so no division is needed here.
    for (int s = n - 2; s >= 0; --s) {
        for (int j = s + 1; j < n; ++j) {
            double a = row[s][j];
            for (int k = 0; a != 0.0 && k < nrhs; ++k) {
                if (B[k * n + j] != 0.0) {
                    B[k * n + s] -= a * B[k * n + j];
                }
            }
        }
    }
    *det = sign;
    return 0;
}

// Solves a copy of the system both ways and compares status, sign and every
// byte of both arrays; answers whether a solution was compared.
bool sameAsReference(int n, int nrhs, std::vector<double> a, std::vector<double> b) {
    std::vector<double> a2 = a, b2 = b;
    int det = 9, det2 = 9;
    // A single right-hand side goes through the one-column function and more through the
    // multi-column one, so both are held to the same reference.
    int status = nrhs == 1 ? solvelin_sys_det(n, a.data(), b.data(), 1e-12, &det)
                           : solvelin_sys_multi_det(n, nrhs, a.data(), b.data(), 1e-12, &det);
    int want = scalarReference(n, nrhs, a2.data(), b2.data(), 1e-12, &det2);
    EXPECT_EQ(status != 0, want != 0);
    EXPECT_EQ(det, det2);
    // After a refused pivot the contents of the arrays are not compared, only the status and the
    // sign, which the reference sets to 0.
    if (status != 0 || want != 0) {
        return false;
    }
    // Bytes are compared because == treats 0.0 and -0.0 as equal and would hide the very
    // differences looked for.
    EXPECT_EQ(std::memcmp(a.data(), a2.data(), a.size() * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(b.data(), b2.data(), b.size() * sizeof(double)), 0);
    return true;
}

TEST(Solvelin, SameBitsAsTheElementwiseElimination) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-1, 1);
    int compared = 0;
    for (int round = 0; round < 400; ++round) {
        // The sizes repeat every 25 rounds and the column counts every 3, so 75 rounds cover each
        // pairing and 400 rounds go through them all at least five times.
        int n = 1 + round % 25, nrhs = 1 + round % 3;
        std::vector<double> a(n * n), b(n * nrhs);
        for (double& x : a) {
            int kind = static_cast<int>(rng() % 8);  // zeros of both signs often
            x = kind == 0 ? 0.0 : kind == 1 ? -0.0 : u(rng);
        }
        for (double& x : b) {
            x = rng() % 5 == 0 ? -0.0 : u(rng);
        }
        SCOPED_TRACE(round);
        compared += sameAsReference(n, nrhs, a, b);
        // Stops at the first round that differs, as later rounds would only bury it in output.
        ASSERT_FALSE(HasFailure());
    }
    // Rounds refused as singular add nothing to the count, so this makes sure enough full
    // solutions were compared.
    EXPECT_GT(compared, 100);
}

// The smallest sizes are unrolled: drawn from a few values, zeros of both
// signs meet in every position, where a skipped or extra subtraction of a
// zero shows in a sign bit.
TEST(Solvelin, SmallSystemsKeepTheEliminationsZeroSigns) {
    const double palette[] = {0.0, -0.0, 1.0, -1.0, 0.5, -2.0, 3.0};
    std::mt19937 rng(5);
    int compared = 0;
    for (int round = 0; round < 6000; ++round) {
        int n = 2 + round % 3;
        std::vector<double> a(n * n), b(n);
        for (double& x : a) {
            x = palette[rng() % 7];
        }
        for (double& x : b) {
            // Right-hand sides use only the first four values, 0, -0, 1 and -1, so about half of
            // them are zeros.
            x = palette[rng() % 4];
        }
        SCOPED_TRACE(round);
        compared += sameAsReference(n, 1, a, b);
        ASSERT_FALSE(HasFailure());
    }
    EXPECT_GT(compared, 1000);
}

TEST(Solvequad, SpecifiedExample) {
    // Row 0 says x0 - x1 = 0 and row 1, with Q added, x0^2 + x1^2 = 2, so the solutions are (-1,
    // -1) and (1, 1). The first replaces b and the second goes to x2.
    const double A[4] = {1, -1, 0, 0}, Q[4] = {1, 0, 0, 1};
    double b[2] = {0, 2}, x2[2] = {9, 9};
    int desc[3] = {1, 1, -1}, count = 0;
    EXPECT_EQ(solvequad_sys_default(2, A, b, 1e-9, x2, desc, Q, &count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_DOUBLE_EQ(b[0], -1);
    EXPECT_DOUBLE_EQ(b[1], -1);
    EXPECT_DOUBLE_EQ(x2[0], 1);
    EXPECT_DOUBLE_EQ(x2[1], 1);

    // No real intersection: the vertex, one solution, status 0.
    double b2[2] = {0, -2};
    int desc2[3] = {1, 1, -1};
    EXPECT_EQ(solvequad_sys_default(2, A, b2, 1e-9, x2, desc2, Q, &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_NEAR(b2[0], 0, 1e-15);

    // Two kinds of descriptor are refused: a first entry of 2, and a quadratic row number of 5 in
    // a system of two rows.
    int bad[3] = {2, 1, -1};
    EXPECT_EQ(solvequad_sys_default(2, A, b, 1e-9, x2, bad, Q, &count), MATH_E_UNSUPPORTED);
    int outside[3] = {1, 5, -1};
    EXPECT_EQ(solvequad_sys_default(2, A, b, 1e-9, x2, outside, Q, &count), MATH_E_UNSUPPORTED);
}

TEST(Solvequad, GeneratedSystemsWithKnownSolutions) {
    std::mt19937_64 rng(67);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int n : {2, 3, 5, 7, 8, 10}) {
        for (int k = 0; k < 20; ++k) {
            // A sphere |x - m|^2 = r^2 written as x^T x - 2 m . x = r^2 - m^2
            // through a known point s, and n - 1 random planes through s.
            std::vector<double> s(n), m(n), A(n * n), Q(n * n, 0.0), b(n), x2(n);
            for (int i = 0; i < n; ++i) {
                s[i] = u(rng);
                m[i] = u(rng);
                Q[i * n + i] = 1;
            }
            // The quadratic row moves with k, and 20 rounds are enough to put it in every position
            // even for n = 10.
            int g = k % n;
            double r2 = 0, mm = 0;
            for (int i = 0; i < n; ++i) {
                r2 += (s[i] - m[i]) * (s[i] - m[i]);
                mm += m[i] * m[i];
            }
            for (int i = 0; i < n; ++i) {
                double dot = 0;
                for (int j = 0; j < n; ++j) {
                    // The planes get an extra 2 on their diagonal entries to make nearly dependent
                    // rows less likely. Row g holds just the linear part -2m of the sphere, its
                    // squares come from Q.
                    A[i * n + j] = i == g ? -2 * m[j] : u(rng) + (i == j ? 2 : 0);
                    dot += A[i * n + j] * s[j];
                }
                b[i] = i == g ? r2 - mm : dot;
            }
            // On every third round the last entry repeats the quadratic row's number, as k % n is
            // g; otherwise it is -1.
            int desc[3] = {1, g, k % 3 == 0 ? (k % n) : -1}, count = 0;
            int status =
                solvequad_sys(n, A.data(), b.data(), 1e-12, x2.data(), desc, Q.data(), &count, 0);
            ASSERT_EQ(status, 0) << n << " " << k;
            ASSERT_GE(count, 1);
            // One of the solutions is s; each satisfies every row.
            auto residual = [&](const std::vector<double>& x) {
                double worst = 0;
                for (int i = 0; i < n; ++i) {
                    double lhs = 0;
                    for (int j = 0; j < n; ++j) {
                        lhs += A[i * n + j] * x[j];
                    }
                    if (i == g) {
                        for (int j = 0; j < n; ++j) {
                            lhs += x[j] * x[j];
                        }
                    }
                    // The right side is worked out again from s because the solver has replaced b
                    // with a solution.
                    double rhs = i == g ? r2 - mm : 0;
                    if (i != g) {
                        for (int j = 0; j < n; ++j) {
                            rhs += A[i * n + j] * s[j];
                        }
                    }
                    worst = std::max(worst, std::fabs(lhs - rhs));
                }
                return worst;
            };
            EXPECT_LT(residual(b), 1e-9);
            if (count == 2) {
                EXPECT_LT(residual(x2), 1e-9);
            }
            double d1 = 0, d2 = 0;
            for (int i = 0; i < n; ++i) {
                d1 += (b[i] - s[i]) * (b[i] - s[i]);
                d2 += (x2[i] - s[i]) * (x2[i] - s[i]);
            }
            // These are squared distances, so 1e-16 allows 1e-8 in length. x2 is taken into
            // account only when two solutions were reported.
            EXPECT_LT(std::min(d1, count == 2 ? d2 : d1), 1e-16) << n << " " << k;
        }
    }
}

TEST(Solvequad, ShorterFirstAndNearlyDoubleRoot) {
    // x1 = 0 (linear row), x0^2 + 11 x0 + 10 = 0 (quadratic row): -10 comes
    // first from the formula, -1 with flag 2 (ten times shorter squared).
    const double A[4] = {11, 0, 0, 1}, Q[4] = {1, 0, 0, 0};
    for (unsigned flags : {0u, 2u}) {
        double b[2] = {-10, 0}, x2[2];
        int desc[3] = {1, 0, -1}, count = 0;
        EXPECT_EQ(solvequad_sys(2, A, b, 1e-9, x2, desc, Q, &count, flags), 0);
        EXPECT_EQ(count, 2);
        EXPECT_DOUBLE_EQ(b[0], flags ? -1 : -10);
        EXPECT_DOUBLE_EQ(x2[0], flags ? -10 : -1);
    }
    // (x0 - 1)^2 = 1e-8 with tol 1e-5: D lies between tol^2 and tol |B|, so
    // flag 1 counts the nearly double root once.
    const double A2[4] = {-2, 0, 0, 1};
    for (unsigned flags : {0u, 1u}) {
        // The equation is x0^2 - 2 x0 + 1 - 1e-8 = 0 with D = 4e-8, between tol^2 = 1e-10 and tol
        // |B| = 2e-5. The roots are 1 - 1e-4 and 1 + 1e-4, and counted as one they give the
        // vertex, 1.
        double c[2] = {-1 + 1e-8, 0}, x2[2];
        int desc[3] = {1, 0, -1}, count = 0;
        EXPECT_EQ(solvequad_sys(2, A2, c, 1e-5, x2, desc, Q, &count, flags), 0);
        EXPECT_EQ(count, flags ? 1 : 2);
        EXPECT_NEAR(c[0], flags ? 1.0 : 1.0 - 1e-4, 1e-9);
    }
}

TEST(SkewLineParams, CommonPerpendicularAndAngles) {
    // The second line runs along y one unit above the x axis, so the common perpendicular joins
    // the two start points and both parameters are 0.
    vector3 p1{0, 0, 0}, d1{1, 0, 0}, p2{0, 0, 1}, d2{0, 1, 0};
    double out[2] = {9, 9};
    EXPECT_EQ(skew_line_params(&p1, &d1, kPi / 2, &p2, &d2, kPi / 2, 1e-9, out), 0);
    EXPECT_NEAR(out[0], 0, 1e-12);
    EXPECT_NEAR(out[1], 0, 1e-12);
    // Generated: pick s and t, angles from the connecting vector; the
    // solver must give back parameters meeting both angle conditions.
    std::mt19937_64 rng(71);
    std::uniform_real_distribution<double> u(-1, 1);
    int solved = 0;
    for (int k = 0; k < 200; ++k) {
        vector3 q1{u(rng), u(rng), u(rng)}, e1{u(rng), u(rng), u(rng)};
        vector3 q2{u(rng), u(rng), u(rng) + 2}, e2{u(rng), u(rng), u(rng)};
        vector3 n1, n2;
        // The solver is handed e1 and e2 as they are, but its parameters are lengths along the
        // unit directions, so the checks below step along n1 and n2.
        vector3_normalize(&e1, &n1);
        vector3_normalize(&e2, &n2);
        double s = u(rng), t = u(rng);
        vector3 a, b, D;
        vector3_lincomb(1, &q1, s, &n1, &a);
        vector3_lincomb(1, &q2, t, &n2, &b);
        vector3_sub(&b, &a, &D);
        double L = vector3_length(&D);
        // The first angle is measured against the vector from b back to a, hence the minus sign,
        // and the second against the one from a to b. The checks on the result must use the same
        // signs.
        double c1 = -vector3_dot(&n1, &D) / L, c2 = vector3_dot(&n2, &D) / L;
        if (std::fabs(c1) < 0.002 || std::fabs(c2) < 0.002) {
            continue;  // within 0.08 degrees of a right angle counts as one
        }
        double res[2];
        if (skew_line_params(&q1, &e1, std::acos(c1), &q2, &e2, std::acos(c2), 1e-12, res) != 0) {
            continue;
        }
        ++solved;
        vector3 ra, rb, RD;
        vector3_lincomb(1, &q1, res[0], &n1, &ra);
        vector3_lincomb(1, &q2, res[1], &n2, &rb);
        vector3_sub(&rb, &ra, &RD);
        double RL = vector3_length(&RD);
        // Other parameters than the chosen s and t may satisfy both angles, so the conditions are
        // tested rather than the values. Multiplying by RL avoids dividing by a short connecting
        // vector.
        EXPECT_NEAR(-vector3_dot(&n1, &RD), RL * c1, 1e-7) << k;
        EXPECT_NEAR(vector3_dot(&n2, &RD), RL * c2, 1e-7) << k;
    }
    EXPECT_GT(solved, 150);
    // Both conditions degenerate: 30 with the message in a non-normal run.
    ReportCapture capture(/*runMode=*/1);
    vector3 x{1, 0, 0};
    EXPECT_EQ(skew_line_params(&p1, &x, 0.0, &p2, &x, kPi, 1e-9, out), MATH_E_FAILED);
    EXPECT_EQ(capture.text(), "Error in skew_line_params().\n");
}

TEST(SolveSinCos, Table) {
    double t[2] = {9, 9};
    // The arguments are a, b and c of a sin t + b cos t = c, and the result is the number of
    // roots. For 0 = 0, where every t fits, it is 3.
    EXPECT_EQ(solve_sin_cos(0, 1, 1, t), 1);
    EXPECT_NEAR(t[0], 0, 1e-15);
    EXPECT_EQ(solve_sin_cos(1, 0, 0, t), 2);
    EXPECT_NEAR(t[0], 0, 1e-15);
    EXPECT_NEAR(t[1], kPi, 1e-15);
    EXPECT_EQ(solve_sin_cos(0, 0, 0, t), 3);
    EXPECT_EQ(solve_sin_cos(1, 0, 2, t), 0);
    EXPECT_EQ(solve_sin_cos(1e-5, 0, 0.5, t), 0);  // a^2 + b^2 below 1e-9
    for (double a : {-2.0, 0.5, 3.0}) {
        for (double b : {-1.0, 0.25, 2.0}) {
            for (double c : {-1.5, 0.0, 0.7}) {
                int k = solve_sin_cos(a, b, c, t);
                // Since a is never zero here, the answer 3 cannot be right, and stopping on it
                // keeps the loop within the two elements of t. No root at all is allowed, as when
                // c is -1.5 with a = 0.5 and b = 0.25.
                ASSERT_LE(k, 2);
                for (int i = 0; i < k; ++i) {
                    EXPECT_NEAR(a * std::sin(t[i]) + b * std::cos(t[i]), c, 1e-12);
                    EXPECT_GE(t[i], 0);
                    EXPECT_LT(t[i], 2 * kPi);
                }
            }
        }
    }
    // Slightly negative arguments, as rounding leaves them, count as zero, while -1e-12 is already
    // treated as really negative and gives NaN.
    EXPECT_EQ(sqrt_clamped(-1e-14), 0);
    EXPECT_TRUE(std::isnan(sqrt_clamped(-1e-12)));
    EXPECT_EQ(sqrt_clamped(4), 2);
}

}  // namespace
