// Polynomials: binomials against exact integers, gsl_sf_choose and the plain
// recursion; the general root finder against gsl_poly_complex_solve up to
// degree 36; cubics and quartics against gsl_poly_solve_cubic and
// gsl_poly_complex_solve over generated polynomials with known roots, with a
// residual check at every reported root; the documented cases; shifts against
// direct evaluation; the self-test run modes with their reports; the console
// drivers in a child process reading a prepared standard input.
//
// Divisions, in order:
//   1. Oracles
//   2. Binomials
//   3. The general root finder
//   4. Shifts
//   5. Cubics
//   6. Quartics
//   7. Scalars and intervals
//   8. Console drivers

#include <gtest/gtest.h>

#include <gsl/gsl_poly.h>
#include <gsl/gsl_sf_gamma.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "coretools/math/poly.h"
#include "coretools/spg.h"
#include "report_capture.h"

namespace {

// ---------------------------------------------------------------------------
// 1. Oracles
// ---------------------------------------------------------------------------

struct Root {
    double re, im;
};

// All roots of the ascending coefficients by GSL's companion-matrix solver.
std::vector<Root> gsl_roots(const std::vector<double>& asc) {
    size_t n = asc.size();
    std::vector<double> z(2 * (n - 1));
    gsl_poly_complex_workspace* w = gsl_poly_complex_workspace_alloc(n);
    int s = gsl_poly_complex_solve(asc.data(), n, w, z.data());
    gsl_poly_complex_workspace_free(w);
    EXPECT_EQ(s, 0);
    std::vector<Root> out;
    for (size_t i = 0; i + 1 < n; ++i) {
        out.push_back({z[2 * i], z[2 * i + 1]});
    }
    return out;
}

std::vector<double> real_parts(const std::vector<Root>& roots, double imTol) {
    std::vector<double> out;
    for (const Root& r : roots) {
        if (std::fabs(r.im) <= imTol) {
            out.push_back(r.re);
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Ascending coefficients of prod (x - r_i) times lead.
std::vector<double> from_roots(const std::vector<double>& roots, double lead) {
    std::vector<double> c{lead};
    for (double r : roots) {
        std::vector<double> next(c.size() + 1, 0.0);
        for (size_t i = 0; i < c.size(); ++i) {
            next[i + 1] += c[i];
            next[i] -= r * c[i];
        }
        c = next;
    }
    return c;
}

std::vector<double> descending(const std::vector<double>& asc) {
    return std::vector<double>(asc.rbegin(), asc.rend());
}

// |p(x)| against the size of its terms: 0 for an exact root.
double relative_residual(const std::vector<double>& asc, double x) {
    double v = 0, scale = 0, p = 1;
    for (double c : asc) {
        v += c * p;
        scale += std::fabs(c * p);
        p *= x;
    }
    return scale > 0 ? std::fabs(v) / scale : std::fabs(v);
}

// Every root of a is within tol of a distinct root of b (same size).
bool same_root_sets(std::vector<Root> a, std::vector<Root> b, double tol) {
    if (a.size() != b.size()) {
        return false;
    }
    for (const Root& r : a) {
        auto best = b.end();
        double bestD = HUGE_VAL;
        for (auto it = b.begin(); it != b.end(); ++it) {
            double d = std::hypot(it->re - r.re, it->im - r.im);
            if (d < bestD) {
                bestD = d;
                best = it;
            }
        }
        if (best == b.end() || bestD > tol * std::max(1.0, std::hypot(r.re, r.im))) {
            return false;
        }
        b.erase(best);
    }
    return true;
}

// ---------------------------------------------------------------------------
// 2. Binomials
// ---------------------------------------------------------------------------

double plain_recursion(int n, int k) {
    if (n < k) {
        return 0;
    }
    if (k == 0 || k == n) {
        return 1;
    }
    if (k == 1 || n == k + 1) {
        return n;
    }
    if (n > 30) {
        return plain_recursion(n - 1, k) + plain_recursion(n - 1, k - 1);
    }
    return binomial_coeff(n, k);
}

TEST(Binomial, ExactBelowTwoToThe53) {
    // Exact Pascal rows in 128-bit integers.
    std::vector<unsigned __int128> row{1};
    for (int n = 0; n <= 70; ++n) {
        for (int k = 0; k <= n; ++k) {
            unsigned __int128 exact = row[k];
            if (exact < (static_cast<unsigned __int128>(1) << 53)) {
                EXPECT_EQ(binomial_coeff(n, k), static_cast<double>(exact)) << n << " " << k;
                EXPECT_NEAR(binomial_coeff(n, k), gsl_sf_choose(n, k),
                            1e-14 * static_cast<double>(exact))
                    << n << " " << k;
            }
        }
        std::vector<unsigned __int128> next(row.size() + 1, 0);
        for (size_t i = 0; i < row.size(); ++i) {
            next[i] += row[i];
            next[i + 1] += row[i];
        }
        row = next;
    }
}

TEST(Binomial, AboveTheTableEqualsThePlainRecursion) {
    for (int n = 31; n <= 45; ++n) {
        for (int k = 0; k <= n; ++k) {
            double mine = binomial_coeff(n, k);
            double ref = plain_recursion(n, k);
            EXPECT_EQ(std::memcmp(&mine, &ref, sizeof mine), 0) << n << " " << k;
        }
    }
}

TEST(Binomial, EdgesAndOutOfRange) {
    struct Case {
        int n, k;
        double want;
    } cases[] = {
        {5, 2, 10},     {3, 5, 0},   {30, 15, 155117520}, {32, 16, 601080390},   {5, -1, 0},
        {-3, 2, 0},     {-3, -5, 0}, {0, 0, 1},           {10, 10, 1},           {10, 1, 10},
        {10, 9, 10},    {4, 2, 6},   {30, 2, 435},        {INT_MAX, INT_MAX, 1}, {INT_MIN, 0, 0},
        {1, INT_MIN, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(binomial_coeff(c.n, c.k), c.want) << c.n << " " << c.k;
    }
    // The table's layout: C(n, k) at (n - 4)(n - 3) / 2 + k - 2.
    std::vector<double> table(378);
    binomial_table_init(table.data());
    EXPECT_EQ(table[0], 6);                                     // C(4, 2)
    EXPECT_EQ(table[(30 - 4) * (30 - 3) / 2 + 13], 155117520);  // C(30, 15)
    EXPECT_EQ(table[377], 435);                                 // C(30, 28)
    // Far beyond 2^53 the values overflow to infinity, and stay finite
    // where the true value is.
    EXPECT_TRUE(std::isinf(binomial_coeff(1100, 550)));
    EXPECT_NEAR(binomial_coeff(1000, 3), 166167000, 1);
    // Beyond row 2000 the product formula: exact where the products are.
    EXPECT_EQ(binomial_coeff(3000, 2), 4498500);
    EXPECT_EQ(binomial_coeff(100000, 3), 166661666700000.0);
    EXPECT_TRUE(std::isinf(binomial_coeff(INT_MAX, INT_MAX / 2)));
}

// ---------------------------------------------------------------------------
// 3. The general root finder
// ---------------------------------------------------------------------------

TEST(PolyRoots, AgainstGslUpToDegree36) {
    std::mt19937_64 rng(7);
    std::normal_distribution<double> g(0, 1);
    for (int n = 1; n <= 36; ++n) {
        for (int rep = 0; rep < 3; ++rep) {
            std::vector<double> c(n + 1);
            for (double& v : c) {
                v = g(rng);
            }
            std::vector<double> keep = c, work(n + 1), re(n), im(n);
            ASSERT_EQ(poly_root_cmplx(c.data(), work.data(), n, re.data(), im.data()), 0) << n;
            EXPECT_EQ(c, keep) << "c must be unchanged, degree " << n;
            std::vector<Root> mine;
            for (int i = 0; i < n; ++i) {
                mine.push_back({re[i], im[i]});
            }
            EXPECT_TRUE(same_root_sets(mine, gsl_roots(c), 1e-6)) << "degree " << n;
            // Conjugates follow their root.
            for (int i = 0; i < n; ++i) {
                if (im[i] != 0) {
                    ASSERT_LT(i + 1, n);
                    EXPECT_EQ(re[i + 1], re[i]);
                    EXPECT_EQ(im[i + 1], -im[i]);
                    ++i;
                }
            }
        }
    }
}

TEST(PolyRoots, PartsCasesAndStatuses) {
    double work[40], re[40], im[40];
    double c1[] = {1, 0, 1};  // t^2 + 1
    ASSERT_EQ(poly_root_cmplx(c1, work, 2, re, im), 0);
    EXPECT_NEAR(re[0], 0, 1e-12);
    EXPECT_NEAR(std::fabs(im[0]), 1, 1e-12);
    EXPECT_EQ(im[1], -im[0]);
    double c2[] = {2, -3, 1};
    ASSERT_EQ(poly_root_cmplx(c2, work, 2, re, im), 0);
    std::vector<double> got{re[0], re[1]};
    std::sort(got.begin(), got.end());
    EXPECT_NEAR(got[0], 1, 1e-12);
    EXPECT_NEAR(got[1], 2, 1e-12);
    EXPECT_EQ(im[0], 0);
    EXPECT_EQ(im[1], 0);
    double c3[] = {0, 0, 0, 1};  // t^3: three zeros without Newton steps
    ASSERT_EQ(poly_root_cmplx(c3, work, 3, re, im), 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(re[i], 0);
        EXPECT_EQ(im[i], 0);
    }
    double c4[] = {1, 2, 0};
    re[0] = 42;
    EXPECT_EQ(poly_root_cmplx(c4, work, 2, re, im), POLY_E_LEADING_ZERO);
    EXPECT_EQ(re[0], 42);
    double c5[] = {1};
    EXPECT_EQ(poly_root_cmplx(c5, work, 0, re, im), POLY_E_DEGREE_LOW);
    std::vector<double> c6(38, 1.0);
    EXPECT_EQ(poly_root_cmplx(c6.data(), work, 37, re, im), POLY_E_DEGREE_HIGH);
    // Non-finite coefficients: no convergence from any start, no hang.
    double c7[] = {std::nan(""), 1, 1};
    EXPECT_EQ(poly_root_cmplx(c7, work, 2, re, im), POLY_E_NO_CONVERGENCE);
    double c8[] = {1, HUGE_VAL, 1};
    EXPECT_EQ(poly_root_cmplx(c8, work, 2, re, im), POLY_E_NO_CONVERGENCE);
}

// A polynomial with one root of multiplicity `mult` (a real root, or for
// degrees from 2 mult a conjugate pair repeated), perhaps a second double
// root, and simple roots filling the degree (4 to 8): real roots on a 0.01
// grid in [-1, 1], pairs with imaginary parts in [0.1, 1], every two
// distinct roots at least 0.03 apart. asc holds the nearest doubles of the
// product's coefficients.
struct RepeatedCase {
    std::vector<double> asc;
    std::vector<Root> roots;
};

RepeatedCase repeated_roots_case(std::mt19937_64& rng, int mult) {
    std::uniform_int_distribution<int> degree(4, 8), grid(-100, 100), imag(10, 100), coin(0, 3);
    const int n = degree(rng);
    std::vector<Root> distinct;
    std::vector<int> times;
    int left = n;
    auto separate = [&](const Root& r) {
        for (const Root& s : distinct) {
            if (std::hypot(s.re - r.re, std::fabs(s.im) - std::fabs(r.im)) < 0.03 - 1e-12) {
                return false;
            }
        }
        return true;
    };
    // place(k, pair): one more distinct root (a pair when asked and room is left) k times.
    auto place = [&](int k, bool pair) {
        for (;;) {
            Root r{grid(rng) / 100.0, pair ? imag(rng) / 100.0 : 0.0};
            if (separate(r)) {
                distinct.push_back(r);
                times.push_back(k);
                left -= pair ? 2 * k : k;
                return;
            }
        }
    };
    place(mult, 2 * mult <= n && coin(rng) == 0);
    if (left >= 2 && coin(rng) == 0) {
        place(2, false);
    }
    while (left > 0) {
        place(1, left >= 2 && coin(rng) == 0);
    }
    RepeatedCase c;
    c.asc = {1.0};
    auto times_factor = [&](const std::vector<double>& f) {
        std::vector<double> next(c.asc.size() + f.size() - 1, 0.0);
        for (size_t i = 0; i < c.asc.size(); ++i) {
            for (size_t j = 0; j < f.size(); ++j) {
                next[i + j] += c.asc[i] * f[j];
            }
        }
        c.asc = next;
    };
    for (size_t i = 0; i < distinct.size(); ++i) {
        const Root& r = distinct[i];
        for (int k = 0; k < times[i]; ++k) {
            if (r.im != 0) {
                times_factor({r.re * r.re + r.im * r.im, -2 * r.re, 1});
                c.roots.push_back(r);
                c.roots.push_back({r.re, -r.im});
            } else {
                times_factor({-r.re, 1});
                c.roots.push_back(r);
            }
        }
    }
    return c;
}

// The roots poly_roots_tol reports (tolerance 1e-10), and its status.
int roots_of(std::vector<double> asc, std::vector<Root>* out) {
    const int n = static_cast<int>(asc.size()) - 1;
    std::vector<double> work(n + 1), re(n), im(n);
    const int status = poly_roots_tol(asc.data(), work.data(), n, re.data(), im.data(), 1e-10);
    out->clear();
    for (int i = 0; i < n; ++i) {
        out->push_back({re[i], im[i]});
    }
    return status;
}

// Of `count` cases with a root of multiplicity mult: how many come back with
// status 0 and a root set unlike GSL's within tol x max(1, |z|), and how
// many without convergence.
struct WrongSets {
    int wrong = 0;
    int unconverged = 0;
};

WrongSets wrong_root_sets(int mult, int count, double tol, uint64_t seed) {
    std::mt19937_64 rng(seed);
    WrongSets out;
    for (int i = 0; i < count; ++i) {
        const RepeatedCase c = repeated_roots_case(rng, mult);
        std::vector<Root> mine;
        const int status = roots_of(c.asc, &mine);
        if (status != 0) {
            ++out.unconverged;
        } else if (!same_root_sets(mine, gsl_roots(c.asc), tol)) {
            ++out.wrong;
        }
    }
    return out;
}

TEST(PolyRoots, RepeatedRootsAgainstGsl) {
    std::mt19937_64 rng(17);
    for (int mult : {2, 3}) {
        const double tol = mult == 2 ? 1e-5 : 1e-3;
        for (int i = 0; i < (mult == 2 ? 300 : 100); ++i) {
            const RepeatedCase c = repeated_roots_case(rng, mult);
            // The oracle's own answer is near the true roots.
            ASSERT_TRUE(same_root_sets(gsl_roots(c.asc), c.roots, tol)) << "case " << i;
            std::vector<Root> mine;
            const int status = roots_of(c.asc, &mine);
            // No convergence is an answer; a root set with status 0 must be right.
            ASSERT_TRUE(status == 0 || status == POLY_E_NO_CONVERGENCE) << "case " << i;
            if (status == 0) {
                EXPECT_TRUE(same_root_sets(mine, gsl_roots(c.asc), tol))
                    << "multiplicity " << mult << ", case " << i;
            }
        }
    }
    // Polishing once jumped from a root to a neighbour already deflated out:
    // (x - 0.35)^2 (x - 0.8)^2 and (x - 0.86)^2 (x - 0.83), their products
    // taken in doubles.
    for (const std::vector<double>& roots :
         {std::vector<double>{0.35, 0.35, 0.8, 0.8}, std::vector<double>{0.86, 0.86, 0.83}}) {
        const std::vector<double> asc = from_roots(roots, 1);
        std::vector<Root> mine, want;
        for (double r : roots) {
            want.push_back({r, 0});
        }
        ASSERT_EQ(roots_of(asc, &mine), 0);
        EXPECT_TRUE(same_root_sets(mine, want, 1e-5)) << "degree " << roots.size();
        EXPECT_TRUE(same_root_sets(mine, gsl_roots(asc), 1e-5)) << "degree " << roots.size();
    }
}

// The share of wrong root sets over a few thousand cases, printed (not run
// by CI: --gtest_also_run_disabled_tests); under one in a hundred.
TEST(PolyRoots, DISABLED_RepeatedRootsShareOfWrongSets) {
    const int count = 4000;
    for (int mult : {2, 3}) {
        const WrongSets w =
            wrong_root_sets(mult, count, mult == 2 ? 1e-5 : 1e-3, mult == 2 ? 101 : 202);
        std::printf("multiplicity %d: %d of %d root sets wrong, %d without convergence\n", mult,
                    w.wrong, count, w.unconverged);
        EXPECT_LT(w.wrong * 100, count) << "multiplicity " << mult;
    }
}

TEST(PolyRoots, EvalComplexAgainstDirectSum) {
    // p(z) = 2 z^3 - z + 5 at z = 1 + 2i: p = -18 - 6i (by hand: z^3 = -11
    // - 2i), p' = 6 z^2 - 1 = -19 + 24i.
    const double b[] = {2, 0, -1, 5};
    double rp, ip, rd, nid;
    poly_eval_complex(1, 2, 3, b, &rp, &ip, &rd, &nid);
    EXPECT_DOUBLE_EQ(rp, -18);
    EXPECT_DOUBLE_EQ(ip, -6);
    EXPECT_DOUBLE_EQ(rd, -19);
    EXPECT_DOUBLE_EQ(nid, -24);
    EXPECT_EQ(poly_eval(2, std::vector<double>{1, -3, 2}.data(), 1.0), 0);
}

// ---------------------------------------------------------------------------
// 4. Shifts
// ---------------------------------------------------------------------------

TEST(PolyShift, AgainstDirectEvaluation) {
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> u(-2, 2);
    for (int n = 0; n <= 8; ++n) {
        std::vector<double> c(n + 1), out(n + 1);
        for (double& v : c) {
            v = u(rng);
        }
        double s = u(rng);
        poly_shift(c.data(), n, s, out.data());
        for (double t : {-1.5, 0.0, 0.3, 1.7}) {
            double want = 0, got = 0, p = 1, q = 1;
            for (int i = 0; i <= n; ++i) {
                want += c[i] * p;
                got += out[i] * q;
                p *= t + s;
                q *= t;
            }
            EXPECT_NEAR(got, want, 1e-12 * (1 + std::fabs(want))) << n;
        }
        std::vector<double> alias = c;
        poly_shift(alias.data(), n, s, alias.data());
        EXPECT_EQ(alias, out);
        poly_shift(c.data(), n, 1e-10, out.data());
        EXPECT_EQ(out, c);
    }
    // P(s, t) = 1 + 2 s + 3 t + 4 s t + 5 s^2 t, rows by powers of s.
    const double grid[] = {1, 3, 2, 4, 0, 5};
    double shifted[6];
    poly_shift_2d(grid, 3, 2, 0.5, -1.25, shifted);
    for (double s : {-1.0, 0.2, 2.0}) {
        for (double t : {-0.5, 0.7}) {
            auto P = [&](const double* g, double x, double y) {
                double v = 0;
                for (int i = 0; i < 3; ++i) {
                    for (int j = 0; j < 2; ++j) {
                        v += g[i * 2 + j] * std::pow(x, i) * std::pow(y, j);
                    }
                }
                return v;
            };
            EXPECT_NEAR(P(shifted, s, t), P(grid, s + 0.5, t - 1.25), 1e-12);
        }
    }
}

// ---------------------------------------------------------------------------
// 5. Cubics
// ---------------------------------------------------------------------------

struct CubicCase {
    std::vector<double> roots;  // real roots, or one real root and (re, im) of a pair
    bool pair;
    double rootTol;  // how near each reported root must be to a true one
    double residTol = 1e-9;
};

std::vector<CubicCase> cubic_cases() {
    std::vector<CubicCase> cases;
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> u(-5, 5);
    for (int i = 0; i < 40; ++i) {
        cases.push_back({{u(rng), u(rng), u(rng)}, false, 1e-7});                  // simple
        cases.push_back({{u(rng), u(rng), 0.1 + std::fabs(u(rng))}, true, 1e-7});  // pair
    }
    for (double r : {-3.0, -0.5, 0.0, 1.0, 2.5}) {
        cases.push_back({{r, r, r + 1.5}, false, 1e-4});  // double
        cases.push_back({{r, r, r}, false, 1e-3});        // triple
    }
    // Widely spread: the iteration's deflation loses digits of the small
    // root (the quadratic's constant term cancels).
    cases.push_back({{1e-3, 1.0, 1e3}, false, 1e-7, 1e-7});
    cases.push_back({{-2e2, 1e-2, 3.0}, false, 1e-7, 1e-7});
    return cases;
}

std::vector<double> cubic_from_case(const CubicCase& c) {
    if (!c.pair) {
        return from_roots(c.roots, 1);
    }
    // (x - r)(x^2 - 2 a x + a^2 + b^2)
    double r = c.roots[0], a = c.roots[1], b = c.roots[2];
    std::vector<double> q{a * a + b * b, -2 * a, 1};
    return {-r * q[0], q[0] - r * q[1], q[1] - r, 1};
}

void check_cubic(const char* name, int (*solve)(const double[4], double[3]), const CubicCase& c) {
    std::vector<double> asc = cubic_from_case(c);
    for (double lead : {1.0, -2.5}) {
        std::vector<double> desc = descending(asc);
        for (double& v : desc) {
            v *= lead;
        }
        double r[3];
        int kind = solve(desc.data(), r);
        ASSERT_TRUE(kind == 0 || kind == 1) << name;
        std::vector<double> reals =
            kind == 0 ? std::vector<double>{r[0], r[1], r[2]} : std::vector<double>{r[0]};
        for (double x : reals) {
            EXPECT_LT(relative_residual(asc, x), c.residTol) << name << " root " << x;
            double nearest = HUGE_VAL;
            for (double t : c.pair ? std::vector<double>{c.roots[0]} : c.roots) {
                nearest = std::min(nearest, std::fabs(x - t) / std::max(1.0, std::fabs(t)));
            }
            EXPECT_LT(nearest, c.rootTol) << name << " root " << x;
        }
        double g[3];
        int ng = gsl_poly_solve_cubic(asc[2], asc[1], asc[0], &g[0], &g[1], &g[2]);
        if (c.rootTol <= 1e-7) {
            // Simple roots: the same kind and the same set as GSL's.
            EXPECT_EQ(kind == 0 ? 3 : 1, ng) << name;
            if (kind == 0 && ng == 3) {
                std::sort(reals.begin(), reals.end());
                for (int i = 0; i < 3; ++i) {
                    EXPECT_NEAR(reals[i], g[i], 1e-7 * std::max(1.0, std::fabs(g[i]))) << name;
                }
            } else if (kind == 1 && ng == 1) {
                EXPECT_NEAR(r[0], g[0], 1e-7 * std::max(1.0, std::fabs(g[0]))) << name;
                std::vector<Root> all = gsl_roots(asc);
                std::vector<Root> mine{{r[0], 0}, {r[1], r[2]}, {r[1], -r[2]}};
                EXPECT_TRUE(same_root_sets(mine, all, 1e-7)) << name;
            }
        }
    }
}

TEST(Cubic, GeneratedAgainstGsl) {
    for (const CubicCase& c : cubic_cases()) {
        check_cubic("solve_poly_3", solve_poly_3, c);
        check_cubic("solve_poly_3_analytic", solve_poly_3_analytic, c);
    }
}

TEST(Cubic, PartsCases) {
    double r[3];
    const double a1[] = {1, -6, 11, -6};
    ASSERT_EQ(solve_poly_3_analytic(a1, r), 0);
    EXPECT_NEAR(r[0], 1, 1e-12);
    EXPECT_NEAR(r[1], 2, 1e-12);
    EXPECT_NEAR(r[2], 3, 1e-12);
    const double a2[] = {1, 0, 0, -8};
    ASSERT_EQ(solve_poly_3_analytic(a2, r), 1);
    EXPECT_NEAR(r[0], 2, 1e-12);
    EXPECT_NEAR(r[1], -1, 1e-12);
    EXPECT_NEAR(r[2], 1.7320508, 1e-7);
    const double a3[] = {1, -3, 3, -1};
    ASSERT_EQ(solve_poly_3_analytic(a3, r), 0);
    EXPECT_NEAR(r[0], 1, 1e-12);
    EXPECT_NEAR(r[2], 1, 1e-12);
    const double a4[] = {1e-10, 1, 1, 1};
    EXPECT_EQ(solve_poly_3_analytic(a4, r), 2);
    EXPECT_EQ(solve_poly_3(a4, r), 2);

    ASSERT_EQ(solve_poly_3(a1, r), 0);
    EXPECT_EQ(r[0], 3);  // hit exactly by the iteration
    EXPECT_NEAR(r[1], 2, 1e-12);
    EXPECT_NEAR(r[2], 1, 1e-12);
    const double b2[] = {1, 0, 1, 0};
    ASSERT_EQ(solve_poly_3(b2, r), 1);
    EXPECT_NEAR(r[0], 0, 1e-12);
    EXPECT_NEAR(r[1], 0, 1e-12);
    EXPECT_NEAR(r[2], 1, 1e-12);
    ASSERT_EQ(solve_poly_3(a2, r), 1);
    EXPECT_NEAR(r[0], 2, 1e-12);
}

TEST(Cubic, FailedIterationFallsBackToTheClosedForm) {
    // NaN coefficients find no bracket: reported (when diagnostics are on),
    // and the answer is the closed form's, never a deflation by a root the
    // iteration did not compute.
    ReportCapture cap(1, /*diagnostics=*/true);
    const double c[] = {1, std::nan(""), 0, 1};
    double r[3] = {7, 7, 7}, ra[3] = {8, 8, 8};
    int kind = solve_poly_3(c, r);
    int ka = solve_poly_3_analytic(c, ra);
    EXPECT_EQ(kind, ka);
    EXPECT_NE(cap.text().find("can not find bounds for root"), std::string::npos) << cap.text();
}

// ---------------------------------------------------------------------------
// 6. Quartics
// ---------------------------------------------------------------------------

TEST(Quartic, GeneratedAgainstGsl) {
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> u(-4, 4);
    for (int i = 0; i < 60; ++i) {
        std::vector<double> asc;
        int wantReal;
        switch (i % 3) {
            case 0:  // four simple real roots
                asc = from_roots({u(rng), u(rng), u(rng), u(rng)}, 1);
                wantReal = 4;
                break;
            case 1: {  // two real roots and a pair
                double a = u(rng), b = 0.2 + std::fabs(u(rng));
                std::vector<double> q = from_roots({u(rng), u(rng)}, 1);
                std::vector<double> p{a * a + b * b, -2 * a, 1};
                asc.assign(5, 0);
                for (int j = 0; j < 3; ++j)
                    for (int k = 0; k < 3; ++k)
                        asc[j + k] += q[j] * p[k];
                wantReal = 2;
                break;
            }
            default: {  // two pairs: no real root
                double a = u(rng), b = 0.2 + std::fabs(u(rng)), c = u(rng),
                       d = 0.2 + std::fabs(u(rng));
                std::vector<double> p{a * a + b * b, -2 * a, 1}, q{c * c + d * d, -2 * c, 1};
                asc.assign(5, 0);
                for (int j = 0; j < 3; ++j)
                    for (int k = 0; k < 3; ++k)
                        asc[j + k] += q[j] * p[k];
                wantReal = 0;
                break;
            }
        }
        std::vector<double> want = real_parts(gsl_roots(asc), 1e-7);
        ASSERT_EQ(static_cast<int>(want.size()), wantReal);
        std::vector<double> desc = descending(asc);
        double r[4];
        int n = solve_poly_4_analytic(desc.data(), r);
        ASSERT_EQ(n, wantReal) << i;
        std::vector<double> got(r, r + n);
        std::sort(got.begin(), got.end());
        for (int k = 0; k < n; ++k) {
            EXPECT_NEAR(got[k], want[k], 1e-7 * std::max(1.0, std::fabs(want[k]))) << i;
            EXPECT_LT(relative_residual(asc, got[k]), 1e-9) << i;
        }
        EXPECT_EQ(solve_poly_4_any(desc.data(), r), wantReal);
        std::vector<double> p = asc;
        n = slove_n_test_poly_4_real(p.data(), 1e-7, r);
        EXPECT_EQ(p, asc);
        ASSERT_EQ(n, wantReal) << i;
        got.assign(r, r + n);
        std::sort(got.begin(), got.end());
        for (int k = 0; k < n; ++k) {
            EXPECT_NEAR(got[k], want[k], 1e-7 * std::max(1.0, std::fabs(want[k]))) << i;
        }
    }
}

TEST(Quartic, PartsCasesAndNoRealRoots) {
    double r[4];
    const double a1[] = {1, -10, 35, -50, 24};
    ASSERT_EQ(solve_poly_4_analytic(a1, r), 4);
    EXPECT_NEAR(r[0], 4, 1e-9);
    EXPECT_NEAR(r[1], 1, 1e-9);
    EXPECT_NEAR(r[2], 2, 1e-9);
    EXPECT_NEAR(r[3], 3, 1e-9);
    const double a2[] = {1, 0, 0, 0, -1};
    ASSERT_EQ(solve_poly_4_analytic(a2, r), 2);
    EXPECT_NEAR(std::max(r[0], r[1]), 1, 1e-12);
    EXPECT_NEAR(std::min(r[0], r[1]), -1, 1e-12);
    const double a3[] = {1e-11, 1, 1, 1, 1};
    EXPECT_EQ(solve_poly_4_analytic(a3, r), -1);
    // Quartics without a real root answer 0 (no vertex presented as root).
    const std::vector<std::vector<double>> none = {
        {1, 0, 0, 0, 1}, {1, 0, 5, 0, 4}, {1, 0, 3, 6, 10}, {1, 2, 3, 4, 5}, {2, 0, 0, 0, 7}};
    for (const auto& c : none) {
        std::vector<double> cc = c;
        EXPECT_EQ(solve_poly_4_analytic(cc.data(), r), 0) << c[2] << " " << c[4];
        EXPECT_EQ(solve_poly_4_any(cc.data(), r), 0);
    }
    // Near-biquadratic quartics with real roots: x^4 - 5x^2 + 4 (1, 2 and
    // negatives), x^4 - 2x^2 + 1 (double roots at +-1), x^4 - 3x^2 (0, 0,
    // +-sqrt 3).
    struct Bi {
        double c[5];
        std::vector<double> roots;
    } bis[] = {{{1, 0, -5, 0, 4}, {-2, -1, 1, 2}},
               {{1, 0, -2, 0, 1}, {-1, -1, 1, 1}},
               {{1, 0, -3, 0, 0}, {-std::sqrt(3.0), 0, 0, std::sqrt(3.0)}}};
    for (const Bi& b : bis) {
        int n = solve_poly_4_analytic(b.c, r);
        ASSERT_EQ(n, 4);
        std::vector<double> got(r, r + 4);
        std::sort(got.begin(), got.end());
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(got[k], b.roots[k], 1e-7);
        }
    }
    // Fallback chain; the caller's coefficients are shifted.
    double c4[] = {0, 0, 1, -3, 2};
    ASSERT_EQ(solve_poly_4_any(c4, r), 2);
    EXPECT_EQ(std::min(r[0], r[1]), 1);
    EXPECT_EQ(std::max(r[0], r[1]), 2);
    EXPECT_EQ(c4[0], 0);
    EXPECT_EQ(c4[1], 1);
    EXPECT_EQ(c4[4], 0);
    double c5[] = {0, 1, -6, 11, -6};
    EXPECT_EQ(solve_poly_4_any(c5, r), 3);
    double c6[] = {0, 1, 0, 0, -8};
    EXPECT_EQ(solve_poly_4_any(c6, r), 1);
    EXPECT_NEAR(r[0], 2, 1e-12);
    double c7[] = {0, 0, 0, 0, 0};
    EXPECT_EQ(solve_poly_4_any(c7, r), -1);
    double c8[] = {0, 0, 1, 0, 1};
    EXPECT_EQ(solve_poly_4_any(c8, r), 0);
    double c9[] = {0, 0, 0, 2, -1};
    EXPECT_EQ(solve_poly_4_any(c9, r), 1);
    EXPECT_EQ(r[0], 0.5);
}

TEST(Quartic, ComplexSqrtCases) {
    struct Case {
        double z[2], want[2];
    } cases[] = {{{0, 2}, {1, 1}},    {{-4, 0}, {0, 2}},    {{1e-10, -1e-10}, {0, 0}},
                 {{4, 0}, {2, 0}},    {{-4, -0.0}, {0, 2}}, {{3, 4}, {2, 1}},
                 {{-3, -4}, {1, -2}}, {{0, -2}, {1, -1}}};
    for (const Case& c : cases) {
        double out[2];
        EXPECT_EQ(complex_sqrt(c.z, out), 0);
        EXPECT_NEAR(out[0], c.want[0], 1e-12) << c.z[0] << " " << c.z[1];
        EXPECT_NEAR(out[1], c.want[1], 1e-12) << c.z[0] << " " << c.z[1];
    }
}

TEST(Quartic, SelfTestRunModes) {
    double p[5] = {24, -50, 35, -10, 1};  // roots 1, 2, 3, 4 (ascending order)
    double r[4];
    {
        ReportCapture cap(26254, true);
        EXPECT_EQ(slove_n_test_poly_4_real(p, 1e-7, r), 4);
        EXPECT_NEAR(r[0], 4, 1e-9);  // the closed form's order
        EXPECT_EQ(p[0], 24);
        EXPECT_EQ(cap.text(), "");
    }
    {
        // Both roads agree: nothing printed.
        ReportCapture cap(83784, true);
        EXPECT_EQ(slove_n_test_poly_4_real(p, 1e-7, r), 4);
        EXPECT_EQ(cap.text(), "");
        // tol 0 keeps no root of the complex finder: the table is printed.
        cap.clear();
        EXPECT_EQ(slove_n_test_poly_4_real(p, 0, r), 0);
        std::string t = cap.text();
        EXPECT_NE(t.find(ReportCapture::expectedOrderDebug("slove_n_test_poly_4_real",
                                                           "different number of roots")),
                  std::string::npos)
            << t;
        EXPECT_NE(t.find("...................ANAL.................NEWTON\n"), std::string::npos);
        EXPECT_NE(t.find("root # 1 :                1   ................\n"), std::string::npos)
            << t;
        EXPECT_NE(t.find("   ................\n"), std::string::npos) << t;
        EXPECT_EQ(t.find("more accurate"), std::string::npos);
    }
    {
        // The stop count: printed when the counter reaches it.
        ReportCapture cap(26254, true);
        slove_n_test_poly_4_set_stop_count(-1);
        slove_n_test_poly_4_real(p, 1e-7, r);
        EXPECT_EQ(cap.text().find("Stop-count"), std::string::npos);
        // The counter is process-wide and this program calls it far fewer
        // than 3000 times before: the stop count is met once on the way.
        slove_n_test_poly_4_set_stop_count(3000);
        int seen = 0;
        for (int k = 0; k < 3000; ++k) {
            cap.clear();
            slove_n_test_poly_4_real(p, 1e-7, r);
            seen += cap.text() == "Stop-count encountered\n" ? 1 : 0;
        }
        EXPECT_EQ(seen, 1);
        EXPECT_EQ(slove_n_test_poly_4_set_stop_count(-1), 3000);
    }
    {
        // Normal mode: the complex finder, nothing printed.
        ReportCapture cap(0);
        EXPECT_EQ(slove_n_test_poly_4_real(p, 1e-7, r), 4);
        EXPECT_EQ(cap.text(), "");
    }
}

TEST(Quartic, SelfTestReportsResidualsForDifferentRoots) {
    // A double root: the closed form and the complex finder agree on the
    // count but not to 1e-9 (the finder's double root is only good to about
    // the square root of its step tolerance).
    double p[5] = {1, -4, 6, -4, 1};  // (x - 1)^4
    double r[4];
    ReportCapture cap(83784, true);
    int n = slove_n_test_poly_4_real(p, 1e-2, r);
    std::string t = cap.text();
    if (t.find("different roots") != std::string::npos) {
        EXPECT_NE(t.find("For root 1 "), std::string::npos) << t;
        EXPECT_NE(t.find(" root is more accurate: anal resid - "), std::string::npos) << t;
    } else {
        EXPECT_NE(t.find("different number of roots"), std::string::npos) << t << n;
    }
}

// ---------------------------------------------------------------------------
// 7. Scalars and intervals
// ---------------------------------------------------------------------------

TEST(Scalars, PowersRoundingAndIntervals) {
    EXPECT_EQ(power_int(2, -3), 0.125);
    EXPECT_EQ(power_int(3.5, 0), 1);
    EXPECT_EQ(power_int(-2, 5), -32);
    EXPECT_EQ(power_int(2, INT_MIN), 0);  // 2^-2147483648 underflows, no overflow of -k
    EXPECT_EQ(power_int(1, INT_MIN), 1);
    EXPECT_EQ(power_int(0.5, INT_MIN), HUGE_VAL);
    for (int k = -20; k <= 20; ++k) {
        EXPECT_DOUBLE_EQ(power_int(1.1, k), std::pow(1.1, k)) << k;
    }
    struct R {
        double x;
        int want;
    } rounds[] = {{0.5, 1},
                  {-0.5, 0},
                  {2.4999, 2},
                  {-2.5, -2},
                  {1e10, INT_MIN},
                  {-3e9, INT_MIN},
                  {std::nan(""), INT_MIN},
                  {HUGE_VAL, INT_MIN},
                  {2147483646.6, 2147483647}};
    for (const R& c : rounds) {
        EXPECT_EQ(nearest_int(c.x), c.want) << c.x;
    }
    EXPECT_EQ(is_integral(3.0000000000001), 1);
    EXPECT_EQ(is_integral(0.5), 0);
    EXPECT_EQ(is_integral(1e-13), 1);
    EXPECT_EQ(is_integral(std::nan("")), 0);

    struct J {
        double p[2], q[2];
        int want;
        double out[2];
    } joins[] = {
        {{0, 1}, {1, 2}, 0, {0, 2}}, {{0, 1}, {0.5, 2}, 41, {}},          {{0, 1}, {3, 4}, 41, {}},
        {{1, 2}, {0, 1}, 0, {0, 2}}, {{0, 1}, {1 + 5e-10, 2}, 0, {0, 2}}, {{0, 1}, {0, 1}, 41, {}},
        {{0, 0}, {0, 0}, 0, {0, 0}}};
    for (const J& j : joins) {
        double out[2] = {-7, -7};
        ASSERT_EQ(interval_join(j.p, j.q, out), j.want) << j.p[0] << " " << j.q[0];
        if (j.want == 0) {
            EXPECT_EQ(out[0], j.out[0]);
            EXPECT_EQ(out[1], j.out[1]);
        }
        EXPECT_EQ(interval_join(j.p, j.q, nullptr), j.want);
    }
    double p[2] = {1, 0}, q[2] = {2, 1}, out[2];
    ASSERT_EQ(interval_join_unordered(p, q, out, 1e-9), 0);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[1], 0);
    double p2[2] = {0, 1};
    ASSERT_EQ(interval_join_unordered(p2, q, out, 1e-9), 0);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 2);

    vector2 a{1, 2}, b{3, -4}, m;
    vector2_midpoint(&a, &b, &m);
    EXPECT_EQ(m.x, 2);
    EXPECT_EQ(m.y, -1);
    double stored = -2;
    EXPECT_EQ(keep_larger_magnitude(&stored, 1.5), 0);
    EXPECT_EQ(keep_larger_magnitude(&stored, -3), 1);
    EXPECT_EQ(stored, -3);
    vector3 v{3, 4, 12};
    EXPECT_EQ(vector3_length_or_one(&v), 13);
    EXPECT_EQ(vector3_length_or_one(nullptr), 1);
    double s, c;
    angle_sin_cos(0.3, &s, &c);
    EXPECT_EQ(s, std::sin(0.3));
    EXPECT_EQ(c, std::cos(0.3));
    sinh_cosh(0.7, &s, &c);
    EXPECT_NEAR(s, std::sinh(0.7), 1e-15);
    EXPECT_NEAR(c, std::cosh(0.7), 1e-15);
    EXPECT_NEAR(asinh_of(1.3), std::asinh(1.3), 1e-15);
    EXPECT_NEAR(acosh_of(1.3), std::acosh(1.3), 1e-15);
    EXPECT_EQ(acosh_of(0.5), std::log(0.5));
}

// ---------------------------------------------------------------------------
// 8. Console drivers
// ---------------------------------------------------------------------------

// Runs driver in a child whose standard input is `input` and whose output
// goes to a file; answers that output.
std::string run_driver(int (*driver)(), const std::string& input) {
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("poly_console_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::string in = (dir / "in.txt").string(), out = (dir / "out.txt").string();
    std::ofstream(in) << input;
    std::filesystem::remove(out);
    EXPECT_EXIT(
        {
            if (!std::freopen(in.c_str(), "r", stdin)) {
                std::_Exit(3);
            }
            spg_redirect_stdout(out.c_str());
            alarm(5);
            driver();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    std::ifstream f(out);
    std::stringstream ss;
    ss << f.rdbuf();
    std::filesystem::remove_all(dir);
    return ss.str();
}

TEST(Console, CubicDriver) {
    std::string out = run_driver(test_poly_3_console, "1\n1 -6 11 -6\n1 1 0 0 -8\n1 0 1 1 1\n0\n");
    EXPECT_EQ(out,
              "Continue? : Input coefficients (4 numbers) : "
              "x1 =                1\nx2 =                2\nx3 =                3\n\n"
              "Continue? : Input coefficients (4 numbers) : "
              "x1 =                2\nx2 =               -1 + i *       1.73205081\n"
              "x3 =               -1 + i *      -1.73205081\n\n"
              "Continue? : Input coefficients (4 numbers) : This is not a qubic euation\n\n"
              "Continue? : ");
}

TEST(Console, QuarticDriver) {
    std::string out = run_driver(test_poly_4_console, "1 1 0 0 0 -1\n1 1 0 0 0 1\n1 0 0 1 1 1\n0");
    EXPECT_EQ(out,
              "Continue? : Input coefficients (5 numbers) : "
              "x1 =                1\nx2 =               -1\n\n"
              "Residual for root 1 is:  -4.4408921e-016\n\n"
              "Residual for root 2 is:  -4.4408921e-016\n\n"
              "Continue? : Input coefficients (5 numbers) : No real roots\n\n"
              "Continue? : Input coefficients (5 numbers) : This is not a 4th-order euation\n\n"
              "Continue? : ");
}

TEST(Console, EndOfInputAndTextStopTheDialogue) {
    // End of input at the question, in the middle of the coefficients, and
    // text where a number belongs: each ends the driver (no endless loop).
    EXPECT_EQ(run_driver(test_poly_3_console, ""), "Continue? : ");
    EXPECT_EQ(run_driver(test_poly_3_console, "1\n1 2"),
              "Continue? : Input coefficients (4 numbers) : ");
    EXPECT_EQ(run_driver(test_poly_4_console, "yes\n"), "Continue? : ");
    EXPECT_EQ(run_driver(test_poly_4_console, "1\n1 x 3 4 5\n"),
              "Continue? : Input coefficients (5 numbers) : ");
}

}  // namespace
