// Singular value decomposition: U diag(w) V^T rebuilds the matrix (after
// the clean-up of entries below 1e-12 of the largest), U and V have
// orthonormal columns, w >= 0 and equals LAPACK dgesvd's singular values as
// a set, over random, rank-deficient and badly scaled matrices of several
// shapes; the unsorted order; m < n; both switches off in a child process.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "coretools/binding.h"
#include "coretools/math/svd.h"
#include "lapack_oracle.h"

namespace {

using Mat = std::vector<double>;

Mat cleaned(const Mat& a) {
    double amax = 1e-13;
    for (double x : a) {
        amax = std::max(amax, std::fabs(x));
    }
    Mat c = a;
    for (double& x : c) {
        if (std::fabs(x) / amax < 1e-12) {
            x = 0;
        }
    }
    return c;
}

// Checks one decomposition of a (m by n) against the oracle; false on the
// first failure (reported through gtest).
void check(const Mat& a, int m, int n) {
    Mat u = a, w(n), v(static_cast<size_t>(n) * n);
    ASSERT_EQ(singular_value_decomposition(u.data(), m, n, w.data(), v.data()), 0);
    Mat c = cleaned(a);
    double scale = 0;
    for (double x : c) {
        scale = std::max(scale, std::fabs(x));
    }
    for (int i = 0; i < m; ++i) {
        for (int j = 0; j < n; ++j) {
            double s = 0;
            for (int k = 0; k < n; ++k) {
                s += u[i * n + k] * w[k] * v[j * n + k];
            }
            ASSERT_NEAR(s, c[i * n + j], 1e-13 * (m + n) * (scale + 1e-300)) << i << " " << j;
        }
    }
    for (int p = 0; p < n; ++p) {
        EXPECT_GE(w[p], 0.0);
        for (int q = 0; q < n; ++q) {
            double uu = 0, vv = 0;
            for (int i = 0; i < m; ++i) {
                uu += u[i * n + p] * u[i * n + q];
            }
            for (int i = 0; i < n; ++i) {
                vv += v[i * n + p] * v[i * n + q];
            }
            EXPECT_NEAR(vv, p == q ? 1.0 : 0.0, 1e-13 * n);
            // Columns of U for zero singular values are zero.
            if (w[p] > 0 && w[q] > 0) {
                EXPECT_NEAR(uu, p == q ? 1.0 : 0.0, 1e-12 * m);
            }
        }
    }
    std::vector<double> ref = oracle::singular_values(m, n, c.data());
    Mat sorted = w;
    std::sort(sorted.begin(), sorted.end(), std::greater<double>());
    for (int i = 0; i < n; ++i) {
        EXPECT_NEAR(sorted[i], ref[i], 1e-13 * (m + n) * ref[0]) << i;
    }
}

TEST(Svd, AgainstLapackOnRandomMatrices) {
    std::mt19937_64 gen(102);
    std::uniform_real_distribution<double> u(-1, 1);
    const int shapes[][2] = {{1, 1}, {2, 2},  {3, 2},   {4, 4},   {6, 6},   {8, 6},
                             {7, 7}, {12, 5}, {25, 25}, {40, 13}, {100, 50}};
    for (const auto& sh : shapes) {
        int m = sh[0], n = sh[1];
        for (int kind = 0; kind < 4; ++kind) {
            SCOPED_TRACE(::testing::Message() << m << "x" << n << " kind " << kind);
            Mat a(static_cast<size_t>(m) * n);
            for (double& x : a) {
                x = u(gen);
            }
            if (kind == 1 && n > 1) {
                // Rank about n / 2: a product of m by r and r by n.
                int r = std::max(1, n / 2);
                Mat b(static_cast<size_t>(m) * r), c(static_cast<size_t>(r) * n);
                for (double& x : b) {
                    x = u(gen);
                }
                for (double& x : c) {
                    x = u(gen);
                }
                for (int i = 0; i < m; ++i) {
                    for (int j = 0; j < n; ++j) {
                        double s = 0;
                        for (int k = 0; k < r; ++k) {
                            s += b[i * r + k] * c[k * n + j];
                        }
                        a[i * n + j] = s;
                    }
                }
            } else if (kind == 2) {
                // Rows and columns scaled over twelve decades.
                for (int i = 0; i < m; ++i) {
                    for (int j = 0; j < n; ++j) {
                        a[i * n + j] *= std::pow(10.0, -6 + 12.0 * ((i + 2 * j) % 7) / 6);
                    }
                }
            } else if (kind == 3) {
                // Entries below the clean-up threshold beside large ones.
                for (int i = 0; i < m * n; i += 3) {
                    a[i] *= 1e-14;
                }
                a[0] = 1e3;
            }
            check(a, m, n);
        }
    }
}

TEST(Svd, UnsortedOrderAndDegenerateShapes) {
    // A diagonal matrix keeps its diagonal's order.
    Mat a = {1, 0, 0, 0, 3, 0, 0, 0, -2}, w(3), v(9);
    ASSERT_EQ(singular_value_decomposition(a.data(), 3, 3, w.data(), v.data()), 0);
    EXPECT_DOUBLE_EQ(w[0], 1.0);
    EXPECT_DOUBLE_EQ(w[1], 3.0);
    EXPECT_DOUBLE_EQ(w[2], 2.0);
    // m < n: nothing changes.
    Mat b = {1, 2, 3, 4, 5, 6}, keep = b, w2 = {7, 7, 7}, v2(9, 7.0);
    EXPECT_EQ(singular_value_decomposition(b.data(), 2, 3, w2.data(), v2.data()),
              MATH_E_TOO_FEW_ROWS);
    EXPECT_EQ(b, keep);
    EXPECT_EQ(w2[0], 7.0);
    EXPECT_EQ(v2[0], 7.0);
    // The zero matrix.
    Mat z(6, 0.0), w3(2), v3(4);
    ASSERT_EQ(singular_value_decomposition(z.data(), 3, 2, w3.data(), v3.data()), 0);
    EXPECT_EQ(w3[0], 0.0);
    EXPECT_EQ(w3[1], 0.0);
    // NaN ends the iteration with a failure status.
    Mat bad = {1, NAN, 0, 1}, w4(2), v4(4);
    int s = singular_value_decomposition(bad.data(), 2, 2, w4.data(), v4.data());
    EXPECT_TRUE(s == 26 || s == 33) << s;
}

intptr_t answer_zero(...) { return 0; }

void child_with_switches_off() {
    kdx_bind("should_stabilize_sign", answer_zero);
    kdx_bind("should_zero_out", answer_zero);
    bool ok = should_stabilize_sign() == 0 && should_zero_out() == 0;
    std::mt19937_64 gen(7);
    std::uniform_real_distribution<double> u(-1, 1);
    Mat a(30);
    for (double& x : a) {
        x = u(gen);
    }
    a[0] = -1e-13;  // a sign the damped rule would have taken as positive
    Mat c = cleaned(a), w(5), v(25), uu = a;
    ok = ok && singular_value_decomposition(uu.data(), 6, 5, w.data(), v.data()) == 0;
    double err = 0;
    for (int i = 0; i < 6; ++i) {
        for (int j = 0; j < 5; ++j) {
            double s = 0;
            for (int k = 0; k < 5; ++k) {
                s += uu[i * 5 + k] * w[k] * v[j * 5 + k];
            }
            err = std::max(err, std::fabs(s - c[i * 5 + j]));
        }
    }
    std::exit(ok && err < 1e-13 ? 0 : 1);
}

TEST(Svd, SwitchesOnByDefault) {
    EXPECT_EQ(should_stabilize_sign(), 1);
    EXPECT_EQ(should_zero_out(), 1);
}

// The child runs this test alone, so the switches are first asked there.
TEST(Svd, SwitchesOffInAChild) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(child_with_switches_off(), testing::ExitedWithCode(0), "");
}

}  // namespace
