// The math library beside the same operations written with Eigen's
// fixed-size types (outlines, 4 by 4 products) and beside reference LAPACK
// (the Newton solver's linear solve, goal: at most 1.5 times dgesv at every
// size), in one run; prints ns per call and the ratios.

#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <Eigen/Geometry>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "coretools/math/linsolve.h"
#include "coretools/math/matrix4.h"
#include "coretools/math/outline.h"
#include "coretools/math/types.h"
#include "ratio_reporter.h"

extern "C" void dgesv_(const int* n, const int* nrhs, double* a, const int* lda, int* ipiv,
                       double* b, const int* ldb, int* info);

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
// Outlines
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
// 4 by 4 products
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
// The linear solve of each Newton step (tolerance 1e-7) beside dgesv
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

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const auto& [name, ns] : reporter.times) {
        std::printf("ns/call %-34s %10.1f\n", name.c_str(), ns);
    }
    printRatio(reporter, "outline affine / Eigen", "BM_outline/affine", "BM_eigen_outline_affine");
    printRatio(reporter, "outline perspective / Eigen", "BM_outline/perspective",
               "BM_eigen_outline_perspective");
    printRatio(reporter, "multiply affine / Eigen", "BM_matrix4_multiply/affine",
               "BM_eigen_matrix4_multiply");
    printRatio(reporter, "multiply general / Eigen", "BM_matrix4_multiply/general",
               "BM_eigen_matrix4_multiply");
    for (int n : {3, 6, 12, 25}) {
        std::string size = std::to_string(n);
        printRatio(reporter, "solvelin_sys_tol / dgesv n=" + size + " (goal <= 1.5)",
                   "BM_solvelin_sys_tol/" + size, "BM_dgesv/" + size);
    }
    benchmark::Shutdown();
    return 0;
}
