// The math library beside the same operations written with Eigen's
// fixed-size types (outlines, 4 by 4 products), beside reference LAPACK
// (the Newton solver's linear solve, goal: at most 1.5 times the faster of
// dgesv and a plain Gaussian elimination at every size, that one named; the
// singular value decomposition, goal: at most 1.5 times dgesvd at the sizes
// the Newton step gives it, with Eigen's JacobiSVD beside), whole
// m by n Newton solves, beside GSL (cubic and quartic roots: no goal, the
// closed forms and the companion-matrix solver differ in kind) and beside
// Eigen's AngleAxisd (rotations of points about an axis and a line, frames
// from xyz angles), and the triangulation of generated simple polygons of
// 100, 1,000 and 10,000 vertices (star-shaped with and without four holes,
// combs with every tip of a side on one level, stars with a grid of small
// holes; goal: the time grows at most 15 times from 1,000 to 10,000) beside
// a plain O(n^2) ear clipper on the stars without holes (no goal: it shows
// the growth with n), in one run; prints ns per call and the ratios. Each
// size triangulates 16 polygons of its shape in turn: one polygon repeated
// lets the branch predictor learn a 1,000-vertex run by heart (a row beside
// shows it), which no caller's stream of polygons allows.
//
// Divisions, in order:
//   1. Outlines
//   2. 4 by 4 products
//   3. The linear solve of each Newton step (tolerance 1e-7) beside dgesv
//   4. The singular value decomposition beside dgesvd and Eigen's JacobiSVD
//   5. Rotations
//   6. Triangulation of polygons

#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <gsl/gsl_poly.h>

#include <Eigen/Dense>
#include <Eigen/Geometry>
#include <Eigen/SVD>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "coretools/math/linsolve.h"
#include "coretools/math/matrix4.h"
#include "coretools/math/newton.h"
#include "coretools/math/outline.h"
#include "coretools/math/poly.h"
#include "coretools/math/rotation.h"
#include "coretools/math/svd.h"
#include "coretools/math/triangulate.h"
#include "coretools/math/types.h"
#include "coretools/memutil.h"
#include "ratio_reporter.h"

extern "C" void dgesv_(const int* n, const int* nrhs, double* a, const int* lda, int* ipiv,
                       double* b, const int* ldb, int* info);
extern "C" void dgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, double* a,
                        const int* lda, double* s, double* u, const int* ldu, double* vt,
                        const int* ldvt, double* work, const int* lwork, int* info);

namespace {

using RowMat4 = Eigen::Matrix<double, 4, 4, Eigen::RowMajor>;

// Sixteen random matrices, affine or with perspective terms, and boxes.
struct Inputs {
    std::vector<matrix4> mats;
    std::vector<outline> boxes;
    Inputs(bool perspective) {
        std::mt19937_64 rng(1);
        std::uniform_real_distribution<double> u(-1, 1);
        for (int k = 0; k < 16; ++k) {
            matrix4 m;
            for (auto& row : m.m) {
                for (double& e : row) {
                    e = u(rng);
                }
            }
            m.m[0][3] = perspective ? 0.1 * u(rng) : 0;
            m.m[1][3] = perspective ? 0.1 * u(rng) : 0;
            m.m[2][3] = perspective ? 0.1 * u(rng) : 0;
            m.m[3][3] = perspective ? 4 : 1;
            mats.push_back(m);
            double x = u(rng), y = u(rng), z = u(rng);
            boxes.push_back(outline{{x, y, z}, {x + 1, y + 0.5, z + 2}});
        }
    }
};

// ---------------------------------------------------------------------------
// 1. Outlines
// ---------------------------------------------------------------------------

void BM_outline(benchmark::State& state, bool perspective) {
    Inputs in(perspective);
    size_t k = 0;
    for (auto _ : state) {
        outline box = in.boxes[k & 15], out;
        outline_x_matrix4(&in.mats[k & 15], &box, &out);
        benchmark::DoNotOptimize(out);
        ++k;
    }
}
BENCHMARK_CAPTURE(BM_outline, affine, false);
BENCHMARK_CAPTURE(BM_outline, perspective, true);

void BM_eigen_outline_affine(benchmark::State& state) {
    Inputs in(false);
    std::vector<Eigen::Affine3d> xf;
    std::vector<Eigen::AlignedBox3d> boxes;
    for (int k = 0; k < 16; ++k) {
        // Row vectors [p 1] M are column vectors M^T [p; 1].
        RowMat4 m = Eigen::Map<const RowMat4>(&in.mats[k].m[0][0]);
        Eigen::Affine3d a;
        a.matrix() = m.transpose();
        xf.push_back(a);
        const outline& b = in.boxes[k];
        boxes.emplace_back(Eigen::Vector3d(b.lo[0], b.lo[1], b.lo[2]),
                           Eigen::Vector3d(b.hi[0], b.hi[1], b.hi[2]));
    }
    size_t k = 0;
    for (auto _ : state) {
        Eigen::AlignedBox3d out = boxes[k & 15].transformed(xf[k & 15]);
        benchmark::DoNotOptimize(out);
        ++k;
    }
}
BENCHMARK(BM_eigen_outline_affine);

// The eight corners through a 4 by 4 matrix with the same weight clamp and
// undivided depth.
void BM_eigen_outline_perspective(benchmark::State& state) {
    Inputs in(true);
    std::vector<RowMat4> mats;
    for (const matrix4& m : in.mats) {
        mats.push_back(Eigen::Map<const RowMat4>(&m.m[0][0]));
    }
    size_t k = 0;
    for (auto _ : state) {
        const RowMat4& m = mats[k & 15];
        const outline& b = in.boxes[k & 15];
        Eigen::Vector3d lo, hi;
        for (int c = 0; c < 8; ++c) {
            Eigen::RowVector4d p((c & 1) ? b.hi[0] : b.lo[0], (c & 2) ? b.hi[1] : b.lo[1],
                                 (c & 4) ? b.hi[2] : b.lo[2], 1.0);
            Eigen::RowVector4d q = p * m;
            double w = std::abs(q[3]) < 1e-9 ? (q[3] < 0 ? -1e-9 : 1e-9) : q[3];
            Eigen::Vector3d v(q[0] / w, q[1] / w, q[2]);
            if (c == 0) {
                lo = hi = v;
            } else {
                lo = lo.cwiseMin(v);
                hi = hi.cwiseMax(v);
            }
        }
        benchmark::DoNotOptimize(lo);
        benchmark::DoNotOptimize(hi);
        ++k;
    }
}
BENCHMARK(BM_eigen_outline_perspective);

// ---------------------------------------------------------------------------
// 2. 4 by 4 products
// ---------------------------------------------------------------------------

void BM_matrix4_multiply(benchmark::State& state, bool perspective) {
    Inputs in(perspective);
    size_t k = 0;
    for (auto _ : state) {
        matrix4 out;
        matrix4_multiply(&in.mats[k & 15], &in.mats[(k + 1) & 15], &out);
        benchmark::DoNotOptimize(out);
        ++k;
    }
}
BENCHMARK_CAPTURE(BM_matrix4_multiply, affine, false);
BENCHMARK_CAPTURE(BM_matrix4_multiply, general, true);

void BM_eigen_matrix4_multiply(benchmark::State& state) {
    Inputs in(true);
    std::vector<RowMat4> mats;
    for (const matrix4& m : in.mats) {
        mats.push_back(Eigen::Map<const RowMat4>(&m.m[0][0]));
    }
    size_t k = 0;
    for (auto _ : state) {
        RowMat4 out = mats[k & 15] * mats[(k + 1) & 15];
        benchmark::DoNotOptimize(out);
        ++k;
    }
}
BENCHMARK(BM_eigen_matrix4_multiply);

// ---------------------------------------------------------------------------
// 3. The linear solve of each Newton step (tolerance 1e-7) beside dgesv
// ---------------------------------------------------------------------------

// A batch of copies of one well-conditioned system, refilled outside the
// timed region whenever the solves have used it up.
struct SolveBatch {
    static constexpr int kCopies = 256;
    int n;
    std::vector<double> a, b, work, rhs;
    int next = kCopies;
    explicit SolveBatch(int size) : n(size), a(size * size), b(size) {
        std::mt19937_64 rng(5);
        std::uniform_real_distribution<double> u(-1, 1);
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) {
                a[i * n + j] = u(rng) + (i == j ? n : 0);
            }
            b[i] = u(rng);
        }
    }
    // Copies (the matrix transposed when LAPACK's column order is asked).
    void refill(bool columnMajor) {
        work.resize(static_cast<size_t>(kCopies) * n * n);
        rhs.resize(static_cast<size_t>(kCopies) * n);
        for (int c = 0; c < kCopies; ++c) {
            for (int i = 0; i < n; ++i) {
                for (int j = 0; j < n; ++j) {
                    work[(static_cast<size_t>(c) * n + i) * n + j] =
                        columnMajor ? a[j * n + i] : a[i * n + j];
                }
                rhs[static_cast<size_t>(c) * n + i] = b[i];
            }
        }
        next = 0;
    }
};

void BM_solvelin_sys_tol(benchmark::State& state) {
    SolveBatch batch(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        if (batch.next == SolveBatch::kCopies) {
            state.PauseTiming();
            batch.refill(false);
            state.ResumeTiming();
        }
        size_t c = static_cast<size_t>(batch.next++);
        int status = solvelin_sys_tol(batch.n, &batch.work[c * batch.n * batch.n],
                                      &batch.rhs[c * batch.n], 1e-7);
        benchmark::DoNotOptimize(status);
    }
}
BENCHMARK(BM_solvelin_sys_tol)->Arg(3)->Arg(6)->Arg(12)->Arg(25);

void BM_dgesv(benchmark::State& state) {
    SolveBatch batch(static_cast<int>(state.range(0)));
    std::vector<int> ipiv(batch.n);
    const int nrhs = 1;
    for (auto _ : state) {
        if (batch.next == SolveBatch::kCopies) {
            state.PauseTiming();
            batch.refill(true);
            state.ResumeTiming();
        }
        size_t c = static_cast<size_t>(batch.next++);
        int info = 0;
        dgesv_(&batch.n, &nrhs, &batch.work[c * batch.n * batch.n], &batch.n, ipiv.data(),
               &batch.rhs[c * batch.n], &batch.n, &info);
        benchmark::DoNotOptimize(info);
    }
}
BENCHMARK(BM_dgesv)->Arg(3)->Arg(6)->Arg(12)->Arg(25);

// A plain Gaussian elimination with partial pivoting of the same systems:
// at these sizes a call into LAPACK costs more than the arithmetic, so the
// fair floor is whichever of the two is faster.
int gaussPlain(int n, double* a, double* b) {
    for (int k = 0; k < n; ++k) {
        int p = k;
        for (int i = k + 1; i < n; ++i)
            if (std::fabs(a[i * n + k]) > std::fabs(a[p * n + k]))
                p = i;
        if (a[p * n + k] == 0)
            return 1;
        if (p != k) {
            for (int j = 0; j < n; ++j)
                std::swap(a[k * n + j], a[p * n + j]);
            std::swap(b[k], b[p]);
        }
        const double inv = 1.0 / a[k * n + k];
        for (int i = k + 1; i < n; ++i) {
            const double f = a[i * n + k] * inv;
            for (int j = k + 1; j < n; ++j)
                a[i * n + j] -= f * a[k * n + j];
            b[i] -= f * b[k];
        }
    }
    for (int i = n - 1; i >= 0; --i) {
        double sum = b[i];
        for (int j = i + 1; j < n; ++j)
            sum -= a[i * n + j] * b[j];
        b[i] = sum / a[i * n + i];
    }
    return 0;
}

void BM_gauss_plain(benchmark::State& state) {
    SolveBatch batch(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        if (batch.next == SolveBatch::kCopies) {
            state.PauseTiming();
            batch.refill(false);
            state.ResumeTiming();
        }
        size_t c = static_cast<size_t>(batch.next++);
        int status =
            gaussPlain(batch.n, &batch.work[c * batch.n * batch.n], &batch.rhs[c * batch.n]);
        benchmark::DoNotOptimize(status);
    }
}
BENCHMARK(BM_gauss_plain)->Arg(3)->Arg(6)->Arg(12)->Arg(25);

// ---------------------------------------------------------------------------
// 4. The singular value decomposition beside dgesvd and Eigen's JacobiSVD
// ---------------------------------------------------------------------------

// Copies of one random m by n matrix (row-major for ours, column-major for
// LAPACK), made outside the timed region since both overwrite their input.
struct SvdBatch {
    int m, n, copies, next;
    std::vector<double> a, work;
    SvdBatch(int rows, int cols) : m(rows), n(cols), a(static_cast<size_t>(rows) * cols) {
        copies = std::max(4, 65536 / (m * n));
        next = copies;
        std::mt19937_64 rng(9);
        std::uniform_real_distribution<double> u(-1, 1);
        for (double& x : a) {
            x = u(rng);
        }
    }
    void refill(bool columnMajor) {
        work.resize(static_cast<size_t>(copies) * m * n);
        for (int c = 0; c < copies; ++c) {
            for (int i = 0; i < m; ++i) {
                for (int j = 0; j < n; ++j) {
                    size_t at = static_cast<size_t>(c) * m * n +
                                (columnMajor ? static_cast<size_t>(j) * m + i
                                             : static_cast<size_t>(i) * n + j);
                    work[at] = a[static_cast<size_t>(i) * n + j];
                }
            }
        }
        next = 0;
    }
    double* take(benchmark::State& state, bool columnMajor) {
        if (next == copies) {
            state.PauseTiming();
            refill(columnMajor);
            state.ResumeTiming();
        }
        return &work[static_cast<size_t>(next++) * m * n];
    }
};

void BM_svd(benchmark::State& state) {
    SvdBatch batch(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::vector<double> w(batch.n), v(static_cast<size_t>(batch.n) * batch.n);
    for (auto _ : state) {
        int status = singular_value_decomposition(batch.take(state, false), batch.m, batch.n,
                                                  w.data(), v.data());
        benchmark::DoNotOptimize(status);
    }
}

// JOBU 'O' (U over A, as ours) and JOBVT 'A'; the work area sized once.
void BM_dgesvd(benchmark::State& state) {
    SvdBatch batch(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    int m = batch.m, n = batch.n, lwork = -1, info = 0, one = 1;
    std::vector<double> s(n), vt(static_cast<size_t>(n) * n);
    double query = 0, u = 0;
    std::vector<double> probe(batch.a);
    dgesvd_("O", "A", &m, &n, probe.data(), &m, s.data(), &u, &one, vt.data(), &n, &query, &lwork,
            &info);
    lwork = static_cast<int>(query);
    std::vector<double> work(lwork);
    for (auto _ : state) {
        dgesvd_("O", "A", &m, &n, batch.take(state, true), &m, s.data(), &u, &one, vt.data(), &n,
                work.data(), &lwork, &info);
        benchmark::DoNotOptimize(info);
    }
}

void BM_eigen_jacobi_svd(benchmark::State& state) {
    SvdBatch batch(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    Eigen::MatrixXd a =
        Eigen::Map<Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>(
            batch.a.data(), batch.m, batch.n);
    for (auto _ : state) {
        Eigen::JacobiSVD<Eigen::MatrixXd> svd(a, Eigen::ComputeThinU | Eigen::ComputeThinV);
        benchmark::DoNotOptimize(svd.singularValues().data());
    }
}

const std::vector<std::pair<int, int>> kSvdShapes = {{2, 2}, {3, 3}, {4, 4},   {6, 6},
                                                     {8, 6}, {7, 7}, {25, 25}, {100, 50}};

void svd_shapes(benchmark::internal::Benchmark* b) {
    for (const auto& [m, n] : kSvdShapes) {
        b->Args({m, n});
    }
}
BENCHMARK(BM_svd)->Apply(svd_shapes);
BENCHMARK(BM_dgesvd)->Apply(svd_shapes);
BENCHMARK(BM_eigen_jacobi_svd)->Apply(svd_shapes);

// One whole m by n Newton solve: a circle, the line y = x and the line
// x + y = sqrt(2) meeting in one point, from the same start.
int three_curves(double* x, void*, int evaluate, int, double* delta, double* f, double* J, int) {
    if (!evaluate) {
        return delta[0] * delta[0] + delta[1] * delta[1] < 1e-28 ? 1 : 0;
    }
    f[0] = x[0] * x[0] + x[1] * x[1] - 1, J[0] = 2 * x[0], J[1] = 2 * x[1];
    f[1] = x[1] - x[0], J[2] = -1, J[3] = 1;
    f[2] = x[0] + x[1] - std::sqrt(2.0), J[4] = 1, J[5] = 1;
    return 0;
}

void BM_newton_mn_solve(benchmark::State& state) {
    const double x0[2] = {1, 0.2};
    double x[2];
    int it = 0;
    for (auto _ : state) {
        int status = newton_mn_solve(3, 2, x0, nullptr, three_curves, &it, x,
                                     static_cast<int>(state.range(0)));
        benchmark::DoNotOptimize(status);
    }
}
BENCHMARK(BM_newton_mn_solve)->Arg(1)->Arg(0);
// Cubic and quartic roots
// ---------------------------------------------------------------------------

// 64 monic cubics and quartics with mixed root patterns (three real or one
// real, four, two or no real roots), descending coefficients.
struct PolyInputs {
    std::vector<std::array<double, 4>> cubics;
    std::vector<std::array<double, 5>> quartics;
    PolyInputs() {
        std::mt19937_64 rng(9);
        std::uniform_real_distribution<double> u(-3, 3);
        for (int k = 0; k < 64; ++k) {
            double a = u(rng), b = u(rng), c = u(rng), d = u(rng);
            if (k % 2 == 0) {  // (x - a)(x - b)(x - c)
                cubics.push_back({1, -(a + b + c), a * b + b * c + a * c, -a * b * c});
            } else {  // (x - a)(x^2 + b x + c^2 + 1)
                double q = c * c + 1;
                cubics.push_back({1, b - a, q - a * b, -a * q});
            }
            // (x^2 + p1 x + q1)(x^2 + p2 x + q2)
            double p1 = a, q1 = k % 3 == 0 ? b * b + 0.5 : -b * b;
            double p2 = c, q2 = k % 3 == 2 ? d * d + 0.5 : -d * d;
            quartics.push_back({1, p1 + p2, q1 + q2 + p1 * p2, p1 * q2 + p2 * q1, q1 * q2});
        }
    }
};

void BM_solve_poly_3(benchmark::State& state) {
    PolyInputs in;
    size_t k = 0;
    double r[3];
    for (auto _ : state) {
        int kind = solve_poly_3(in.cubics[k++ & 63].data(), r);
        benchmark::DoNotOptimize(kind);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_solve_poly_3);

void BM_gsl_poly_solve_cubic(benchmark::State& state) {
    PolyInputs in;
    size_t k = 0;
    double r[3];
    for (auto _ : state) {
        const auto& c = in.cubics[k++ & 63];
        int n = gsl_poly_solve_cubic(c[1], c[2], c[3], &r[0], &r[1], &r[2]);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_gsl_poly_solve_cubic);

// solve_poly_4_any may shift its coefficients: each call gets a fresh copy,
// made outside the timed region in batches.
void BM_solve_poly_4_any(benchmark::State& state) {
    PolyInputs in;
    std::vector<std::array<double, 5>> copies = in.quartics;
    size_t k = 0;
    double r[4];
    for (auto _ : state) {
        if (k == copies.size()) {
            state.PauseTiming();
            copies = in.quartics;
            k = 0;
            state.ResumeTiming();
        }
        int n = solve_poly_4_any(copies[k++].data(), r);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_solve_poly_4_any);

void BM_gsl_poly_complex_solve_4(benchmark::State& state) {
    PolyInputs in;
    std::vector<std::array<double, 5>> asc;
    for (const auto& q : in.quartics) {
        asc.push_back({q[4], q[3], q[2], q[1], q[0]});
    }
    gsl_poly_complex_workspace* w = gsl_poly_complex_workspace_alloc(5);
    size_t k = 0;
    double z[8];
    for (auto _ : state) {
        int s = gsl_poly_complex_solve(asc[k++ & 63].data(), 5, w, z);
        benchmark::DoNotOptimize(s);
        benchmark::DoNotOptimize(z);
    }
    gsl_poly_complex_workspace_free(w);
}
BENCHMARK(BM_gsl_poly_complex_solve_4);

// ---------------------------------------------------------------------------
// 5. Rotations
// ---------------------------------------------------------------------------

// 64 axes (not unit), angles, points and centres; the same inputs for both.
struct RotationInputs {
    std::vector<vector3> axes, points, centres, angles3;
    std::vector<double> angles;
    RotationInputs() {
        std::mt19937_64 rng(21);
        std::uniform_real_distribution<double> u(-2, 2);
        for (int k = 0; k < 64; ++k) {
            axes.push_back({u(rng), u(rng), u(rng)});
            points.push_back({u(rng), u(rng), u(rng)});
            centres.push_back({u(rng), u(rng), u(rng)});
            angles3.push_back({u(rng), u(rng), u(rng)});
            angles.push_back(u(rng));
        }
    }
};

Eigen::Vector3d ev(const vector3& v) { return Eigen::Vector3d(v.x, v.y, v.z); }

void BM_vector3_rotate_about_axis(benchmark::State& state) {
    RotationInputs in;
    size_t k = 0;
    vector3 out;
    for (auto _ : state) {
        size_t i = k++ & 63;
        vector3_rotate_about_axis(in.angles[i], &in.axes[i], &in.points[i], &out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_vector3_rotate_about_axis);

void BM_eigen_rotate_about_axis(benchmark::State& state) {
    RotationInputs in;
    size_t k = 0;
    for (auto _ : state) {
        size_t i = k++ & 63;
        Eigen::Vector3d out =
            Eigen::AngleAxisd(in.angles[i], ev(in.axes[i]).normalized()) * ev(in.points[i]);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_eigen_rotate_about_axis);

void BM_point_rotate_about_line(benchmark::State& state) {
    RotationInputs in;
    size_t k = 0;
    vector3 out;
    for (auto _ : state) {
        size_t i = k++ & 63;
        point_rotate_about_line(&in.centres[i], &in.axes[i], in.angles[i], &in.points[i], &out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_point_rotate_about_line);

void BM_eigen_rotate_about_line(benchmark::State& state) {
    RotationInputs in;
    size_t k = 0;
    for (auto _ : state) {
        size_t i = k++ & 63;
        Eigen::Vector3d c = ev(in.centres[i]);
        Eigen::Vector3d out = c + Eigen::AngleAxisd(in.angles[i], ev(in.axes[i]).normalized()) *
                                      (ev(in.points[i]) - c);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_eigen_rotate_about_line);

void BM_angles_xyz_to_rotation(benchmark::State& state) {
    RotationInputs in;
    size_t k = 0;
    double m[9];
    for (auto _ : state) {
        angles_xyz_to_rotation(&in.angles3[k++ & 63], m);
        benchmark::DoNotOptimize(m);
    }
}
BENCHMARK(BM_angles_xyz_to_rotation);

void BM_eigen_angles_xyz(benchmark::State& state) {
    RotationInputs in;
    size_t k = 0;
    for (auto _ : state) {
        const vector3& a = in.angles3[k++ & 63];
        Eigen::Matrix3d m = (Eigen::AngleAxisd(a.x, Eigen::Vector3d::UnitX()) *
                             Eigen::AngleAxisd(a.y, Eigen::Vector3d::UnitY()) *
                             Eigen::AngleAxisd(a.z, Eigen::Vector3d::UnitZ()))
                                .toRotationMatrix();
        benchmark::DoNotOptimize(m);
    }
}
BENCHMARK(BM_eigen_angles_xyz);

// ---------------------------------------------------------------------------
// 6. Triangulation of polygons
// ---------------------------------------------------------------------------

// Loops in the (u, v) plane: a clockwise outer loop about the origin whose
// jittered angles keep it star-shaped and simple, and with holes four
// counter-clockwise loops of n / 20 vertices each inside it.
struct PolygonSet {
    std::vector<std::vector<std::array<double, 2>>> loops;
    int vertices = 0;
};

std::vector<std::array<double, 2>> starLoop(std::mt19937& rng, int n, double cu, double cv,
                                            double r0, double r1, bool clockwise) {
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<std::array<double, 2>> loop;
    for (int i = 0; i < n; ++i) {
        double a = 2 * M_PI * (i + 0.8 * unit(rng)) / n, r = r0 + (r1 - r0) * unit(rng);
        loop.push_back({cu + r * std::cos(a), cv + r * std::sin(a)});
    }
    if (clockwise) {
        std::reverse(loop.begin(), loop.end());
    }
    return loop;
}

// The shapes beside the star: a comb (a bar with n / 8 teeth up and as many
// down, every tip and gap of a side on one level), and a star with a square
// grid of k by k star holes of 16 vertices each, half the vertices in holes.
enum class Shape { star, starHoles, comb, holed };

PolygonSet makeComb(int n) {
    PolygonSet set;
    std::vector<std::array<double, 2>> p;
    const int teeth = n / 8 > 0 ? n / 8 : 1;
    for (int k = 0; k < teeth; ++k) {
        p.push_back({2.0 * k, 2});
        p.push_back({2.0 * k + 1, 2});
        if (k + 1 < teeth) {
            p.push_back({2.0 * k + 1, 1});
            p.push_back({2.0 * k + 2, 1});
        }
    }
    for (int k = teeth - 1; k >= 0; --k) {
        p.push_back({2.0 * k + 1, -2});
        p.push_back({2.0 * k, -2});
        if (k > 0) {
            p.push_back({2.0 * k, -1});
            p.push_back({2.0 * k - 1, -1});
        }
    }
    set.vertices = static_cast<int>(p.size());
    set.loops.push_back(std::move(p));
    return set;
}

// Seeds apart for the polygons of one size and shape.
constexpr unsigned kSeedStep = 1000003;

PolygonSet makeHoled(int n, unsigned variant) {
    std::mt19937 rng(static_cast<unsigned>(n) * 2 + 7 + variant * kSeedStep);
    const int k = static_cast<int>(std::sqrt(n / 32.0));
    PolygonSet set;
    set.loops.push_back(starLoop(rng, n - 16 * k * k, 0, 0, 5, 10, true));
    const double spacing = 5.0 / k;
    for (int i = 0; i < k; ++i) {
        for (int j = 0; j < k; ++j) {
            set.loops.push_back(starLoop(rng, 16, -2.5 + (i + 0.5) * spacing,
                                         -2.5 + (j + 0.5) * spacing, 0.2 * spacing, 0.4 * spacing,
                                         false));
        }
    }
    set.vertices = n;
    return set;
}

PolygonSet makePolygon(int n, bool holes, unsigned variant = 0) {
    std::mt19937 rng(static_cast<unsigned>(n) * 2 + (holes ? 1 : 0) + variant * kSeedStep);
    PolygonSet set;
    int each = holes ? n / 20 : 0;
    set.loops.push_back(starLoop(rng, n - 4 * each, 0, 0, 5, 10, true));
    for (int h = 0; h < 4 && holes; ++h) {
        double a = M_PI / 2 * h + 0.3;
        set.loops.push_back(
            starLoop(rng, each, 2.5 * std::cos(a), 2.5 * std::sin(a), 0.5, 1, false));
    }
    set.vertices = n;
    return set;
}

// The nodes and points the triangulation consumes, rebuilt before each run.
struct TriInput {
    std::vector<std::array<double, 3>> points;
    std::vector<tri_node> nodes;
    std::vector<tri_loop> loops;
    tri_loop* first = nullptr;

    explicit TriInput(const PolygonSet& set)
        : points(static_cast<size_t>(set.vertices)), nodes(points.size()), loops(set.loops.size()) {
        rebuild(set);
    }
    void rebuild(const PolygonSet& set) {
        size_t at = 0;
        for (size_t l = 0; l < set.loops.size(); ++l) {
            const auto& loop = set.loops[l];
            size_t n = loop.size();
            for (size_t i = 0; i < n; ++i) {
                points[at + i] = {0, loop[i][0], loop[i][1]};
                nodes[at + i] = {0, points[at + i].data(), &nodes[at + (i + 1) % n],
                                 &nodes[at + (i + n - 1) % n], 0};
            }
            loops[l] = {&nodes[at], l + 1 < loops.size() ? &loops[l + 1] : nullptr};
            at += n;
        }
        first = &loops[0];
    }
};

void countTriangle(tri_node*, void* a, void*) { ++*static_cast<long*>(a); }

// The comb is regular: its variants are one polygon.
PolygonSet makeShape(Shape shape, int n, unsigned variant) {
    switch (shape) {
        case Shape::comb:
            return makeComb(n);
        case Shape::holed:
            return makeHoled(n, variant);
        default:
            return makePolygon(n, shape == Shape::starHoles, variant);
    }
}

// Polygons triangulated in turn by the rows with a goal.
constexpr unsigned kTriInputs = 16;

void triangulateInTurn(benchmark::State& state, Shape shape, unsigned inputs) {
    std::vector<PolygonSet> sets;
    std::vector<TriInput> prepared;
    for (unsigned k = 0; k < inputs; ++k)
        sets.push_back(makeShape(shape, static_cast<int>(state.range(0)), k));
    prepared.reserve(inputs);  // the nodes point into each other
    for (const PolygonSet& set : sets)
        prepared.emplace_back(set);
    long triangles = 0;
    unsigned turn = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const unsigned k = turn++ % inputs;
        TriInput& input = prepared[k];
        input.rebuild(sets[k]);
        state.ResumeTiming();
        if (tri_triangulate(&input.first, countTriangle, &triangles, nullptr) != 0) {
            state.SkipWithError("tri_triangulate failed");
            break;
        }
    }
    state.counters["triangles/s"] =
        benchmark::Counter(static_cast<double>(triangles), benchmark::Counter::kIsRate);
}

void BM_tri_triangulate(benchmark::State& state, Shape shape) {
    triangulateInTurn(state, shape, kTriInputs);
}

// One star repeated, for the effect the rows above avoid (no goal).
void BM_tri_triangulate_one_input(benchmark::State& state) {
    triangulateInTurn(state, Shape::star, 1);
}
BENCHMARK(BM_tri_triangulate_one_input)->Arg(1000)->Arg(10000);

BENCHMARK_CAPTURE(BM_tri_triangulate, plain, Shape::star)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK_CAPTURE(BM_tri_triangulate, holes, Shape::starHoles)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK_CAPTURE(BM_tri_triangulate, comb, Shape::comb)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK_CAPTURE(BM_tri_triangulate, holed, Shape::holed)->Arg(100)->Arg(1000)->Arg(10000);

// A plain ear clipper on one clockwise loop: walk the remaining vertices
// from the last ear; a convex vertex is an ear when no reflex vertex lies in
// its triangle.
long earClip(const std::vector<std::array<double, 2>>& p, std::vector<int>& next,
             std::vector<int>& prev) {
    const int n = static_cast<int>(p.size());
    for (int i = 0; i < n; ++i) {
        next[i] = (i + 1) % n;
        prev[i] = (i + n - 1) % n;
    }
    auto cross = [&](int a, int b, int c) {
        return (p[b][0] - p[a][0]) * (p[c][1] - p[b][1]) -
               (p[b][1] - p[a][1]) * (p[c][0] - p[b][0]);
    };
    auto inside = [&](int a, int b, int c, int q) {  // clockwise a b c
        return cross(a, b, q) <= 0 && cross(b, c, q) <= 0 && cross(c, a, q) <= 0;
    };
    long triangles = 0;
    int left = n, v = 0, misses = 0;
    while (left > 3 && misses <= left) {
        int a = prev[v], c = next[v];
        bool ear = cross(a, v, c) < 0;
        for (int q = next[c]; ear && q != a; q = next[q]) {
            ear = !(cross(prev[q], q, next[q]) >= 0 && inside(a, v, c, q));
        }
        if (ear) {
            next[a] = c;
            prev[c] = a;
            ++triangles;
            --left;
            misses = 0;
            v = a;
        } else {
            ++misses;
            v = c;
        }
    }
    return triangles + 1;
}

void BM_ear_clip(benchmark::State& state) {
    std::vector<PolygonSet> sets;
    for (unsigned k = 0; k < kTriInputs; ++k)
        sets.push_back(makePolygon(static_cast<int>(state.range(0)), false, k));
    std::vector<int> next(static_cast<size_t>(sets[0].vertices)), prev(next.size());
    long triangles = 0;
    unsigned turn = 0;
    for (auto _ : state) {
        triangles += earClip(sets[turn++ % kTriInputs].loops[0], next, prev);
    }
    state.counters["triangles/s"] =
        benchmark::Counter(static_cast<double>(triangles), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ear_clip)->Arg(100)->Arg(1000)->Arg(10000);

}  // namespace

int main(int argc, char** argv) {
    initInterleaved(argc, argv);
    w_zone_thread_start();  // the triangulation's work area
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const auto& [name, ns] : reporter.times) {
        std::printf("ns/call %-34s %10.1f\n", name.c_str(), ns);
    }
    // One thread's work: judged by CPU time.
    auto row = [&](const std::string& label, const std::string& ours, const char* comparator,
                   const std::string& theirs, Goal goal) {
        printRow(reporter, label, ours, comparator, theirs, goal, Clock::kCpu);
    };
    printRowsHeader();
    row("outline affine / Eigen", "BM_outline/affine", "Eigen", "BM_eigen_outline_affine",
        Goal::none());
    row("outline perspective / Eigen", "BM_outline/perspective", "Eigen",
        "BM_eigen_outline_perspective", Goal::none());
    row("multiply affine / Eigen", "BM_matrix4_multiply/affine", "Eigen",
        "BM_eigen_matrix4_multiply", Goal::none());
    row("multiply general / Eigen", "BM_matrix4_multiply/general", "Eigen",
        "BM_eigen_matrix4_multiply", Goal::none());
    for (int n : {3, 6, 12, 25}) {
        // The goal is against the faster of reference LAPACK and the plain
        // elimination, repetition by repetition; the faster by median is named.
        const std::string size = std::to_string(n);
        auto ours = reporter.cpuRuns.find("BM_solvelin_sys_tol/" + size);
        auto lapack = reporter.cpuRuns.find("BM_dgesv/" + size);
        auto plain = reporter.cpuRuns.find("BM_gauss_plain/" + size);
        if (ours == reporter.cpuRuns.end() || lapack == reporter.cpuRuns.end() ||
            plain == reporter.cpuRuns.end())
            continue;
        std::vector<double> best;
        for (std::size_t i = 0; i < lapack->second.size() && i < plain->second.size(); ++i)
            best.push_back(std::min(lapack->second[i], plain->second[i]));
        const bool lapackBest = spreadOf(lapack->second).median <= spreadOf(plain->second).median;
        printJudged("solvelin_sys_tol n=" + size + " / faster of dgesv, Gauss",
                    formatNs(spreadOf(ours->second).median), lapackBest ? "dgesv" : "plain Gauss",
                    formatNs(spreadOf(best).median), pairedRatios(ours->second, best),
                    Goal::atMost(1.5));
    }
    for (const auto& [m, n] : kSvdShapes) {
        std::string shape = std::to_string(m) + "/" + std::to_string(n);
        // The goal holds at the sizes the Newton step gives; larger ones show
        // the scale.
        const bool newton = m * n <= 64;
        row("svd / dgesvd " + shape, "BM_svd/" + shape, "dgesvd", "BM_dgesvd/" + shape,
            newton ? Goal::atMost(1.5) : Goal::none());
        row("svd / Eigen JacobiSVD " + shape, "BM_svd/" + shape, "JacobiSVD",
            "BM_eigen_jacobi_svd/" + shape, Goal::none());
    }
    row("newton_mn_solve kind 1 / kind 0", "BM_newton_mn_solve/1", "kind 0", "BM_newton_mn_solve/0",
        Goal::none());
    Dl_info where{};
    if (dladdr(reinterpret_cast<void*>(&dgesvd_), &where) && where.dli_fname) {
        std::printf("dgesvd_ answered by %s\n", where.dli_fname);
    }
    if (dladdr(reinterpret_cast<void*>(&dgesv_), &where) && where.dli_fname) {
        std::printf("dgesv_ answered by %s\n", where.dli_fname);
    }
    row("solve_poly_3 / gsl_poly_solve_cubic", "BM_solve_poly_3", "GSL", "BM_gsl_poly_solve_cubic",
        Goal::none());
    row("solve_poly_4_any / gsl_poly_complex_solve", "BM_solve_poly_4_any", "GSL",
        "BM_gsl_poly_complex_solve_4", Goal::none());
    row("vector3_rotate_about_axis / Eigen", "BM_vector3_rotate_about_axis", "Eigen",
        "BM_eigen_rotate_about_axis", Goal::none());
    row("point_rotate_about_line / Eigen", "BM_point_rotate_about_line", "Eigen",
        "BM_eigen_rotate_about_line", Goal::none());
    row("angles_xyz_to_rotation / Eigen", "BM_angles_xyz_to_rotation", "Eigen",
        "BM_eigen_angles_xyz", Goal::none());
    for (int n : {100, 1000, 10000}) {
        std::string size = std::to_string(n);
        row("tri_triangulate / ear clipper n=" + size, "BM_tri_triangulate/plain/" + size,
            "ear clipper", "BM_ear_clip/" + size, Goal::none());
    }
    for (const char* size : {"1000", "10000"}) {
        row(std::string("tri star ") + size + ": one input repeated / 16 in turn",
            std::string("BM_tri_triangulate_one_input/") + size, "16 in turn",
            std::string("BM_tri_triangulate/plain/") + size, Goal::none());
    }
    for (const char* shape : {"plain", "holes", "comb", "holed"}) {
        const std::string name = std::string("BM_tri_triangulate/") + shape + "/";
        row(std::string("tri_triangulate ") + shape + " 10000 / 1000", name + "10000", "n=1000",
            name + "1000", Goal::atMost(15));
    }
    benchmark::Shutdown();
    return 0;
}
