// Newton solvers and their step functions.
//
// Divisions, in order:
//   1. Steps
//   2. Square solvers
//   3. m by n and one-quadratic solvers
//
// Scratch stays on the stack for small systems (the Jacobian while
// max(m, n) n < 50 in the m by n solver, up to 10 unknowns in the retry
// solver, below 8 in the others) and comes from the base library above;
// every block is released on every exit.

#include <cmath>

#include "coretools/math/arrays.h"
#include "coretools/math/linsolve.h"
#include "coretools/math/lsq.h"
#include "coretools/math/newton.h"
#include "coretools/math/svd.h"
#include "coretools/math/vector.h"
#include "math_internal.h"

namespace {

using ctmath::Scratch;

// Tolerance for the linear solves of every solver below. A solve that fails at this tolerance is
// what sends the least-squares steps to their fallback and the retry solver to its second mode.
constexpr double kSolveTol = 1e-7;

// Destroys a least-squares object on scope exit.
struct ObjectGuard {
    // Stays null for a step kind that needs no such object. The guard owns the pointer, so copying
    // a guard would destroy one object twice.
    so_object* o = nullptr;
    ~ObjectGuard() { so_destroy(&o); }
};

}  // namespace

// ===========================================================================
// 1. Steps
// ===========================================================================

void normal_matrix_banded(int n, int m, const double* Jt, double* N) {
    // Each of the n rows of Jt holds m entries. The first pass records where the nonzeros of a row
    // begin and end, so that the second can limit each dot product to the overlap of two rows.
    Scratch<int, 1000> first(n, 0), last(n, 0);
    if (!first.get() || !last.get()) {
        return;
    }
    for (int i = 0; i < n; ++i) {
        const double* r = Jt + static_cast<long>(i) * m;
        // An f of -1 means no nonzero seen yet. A row of zeros ends up with the span 0 to 0, and
        // the nonzero test in the dot product then leaves its sums at 0.
        int f = -1, l = 0;
        for (int k = 0; k < m; ++k) {
            if (r[k] != 0) {
                f = f < 0 ? k : f;
                l = k;
            }
        }
        first.get()[i] = f < 0 ? 0 : f;
        last.get()[i] = l;
    }
    for (int i = 0; i < n; ++i) {
        const double* ri = Jt + static_cast<long>(i) * m;
        for (int j = i; j < n; ++j) {
            const double* rj = Jt + static_cast<long>(j) * m;
            // The overlap runs from the later start to the earlier end. Rows with nonzeros in 0..3
            // and 2..5 multiply only k = 2 and 3; disjoint rows give lo > hi, so the loop is
            // skipped and s stays 0.
            int lo = first.get()[i] > first.get()[j] ? first.get()[i] : first.get()[j];
            int hi = last.get()[i] < last.get()[j] ? last.get()[i] : last.get()[j];
            double s = 0;
            for (int k = lo; k <= hi; ++k) {
                if (ri[k] != 0 && rj[k] != 0) {
                    s += ri[k] * rj[k];
                }
            }
            // The product is symmetric, so only j >= i is computed and each sum is stored in both
            // halves.
            N[i * n + j] = N[j * n + i] = s;
        }
    }
}

// Solves J d = F directly when m equals n, and otherwise the normal equations (Jt J) d = Jt F. The
// work happens in N and d, so J and F keep their values and a caller can fall back to another
// method after a nonzero return.
int newton_mn_find_delta_normal(int m, int n, double* J, double* F, double* Jt, double* N,
                                double* d) {
    // With fewer equations than unknowns Jt J has rank at most m, below n, so the solve could not
    // succeed.
    if (m < n) {
        return MATH_E_INCONSISTENT;
    }
    if (m == n) {
        vectorn_copy(n * n, J, N);
        vectorn_copy(n, F, d);
    } else {
        matrix_transpose(m, n, J, Jt);
        normal_matrix_banded(n, m, Jt, N);
        matrix_multiply(n, m, 1, Jt, F, d);
    }
    return solvelin_sys_tol(n, N, d, kSolveTol);
}

// Tries the cheap solve first and decomposes J only if that fails. J must have room for max(m, n)
// rows of n, because the fallback pads it and then overwrites it with the left factor.
int newton_mn_find_delta_svd(int m, int n, double* J, double* F, double* w, double* V, double* Jt,
                             double* N, double* d, int* rank) {
    *rank = 0;
    if (newton_mn_find_delta_normal(m, n, J, F, Jt, N, d) == 0) {
        return 0;
    }
    // Zero rows make a wide system square without changing its solutions. For m = 2 and n = 3,
    // entries 6 to 8 are cleared; for m >= n the loop does nothing.
    int rows = m < n ? n : m;
    for (long k = static_cast<long>(m) * n; k < static_cast<long>(rows) * n; ++k) {
        J[k] = 0;
    }
    if (singular_value_decomposition(J, rows, n, w, V) != 0) {
        return MATH_E_FAILED;
    }
    double wmax = -1;
    for (int i = 0; i < n; ++i) {
        wmax = std::fabs(w[i]) > wmax ? std::fabs(w[i]) : wmax;
    }
    int dropped = 0;
    for (int i = 0; i < n; ++i) {
        // Inverts the singular values that matter and zeroes the rest, which keeps near-null
        // directions out of the step. Values 4, 2 and 1e-10 become 0.25, 0.5 and 0. If the largest
        // is 1e-9 or less, all are dropped and d comes out as zero.
        if (wmax > 1e-9 && std::fabs(w[i]) / wmax > 1e-9) {
            w[i] = 1 / w[i];
        } else {
            w[i] = 0;
            ++dropped;
        }
    }
    // A system with m < n has n - m zero singular values by its shape alone, so only further drops
    // count as a deficiency. With m = 2 and n = 3 one drop is normal and two set the flag.
    if (dropped > 0 && dropped > n - m) {
        *rank = 1;
    }
    // d = V diag(w) U^T F over the m equations.
    for (int j = 0; j < n; ++j) {
        // Here t is the entry (j, k) of the pseudoinverse. Stopping at m leaves the padding rows
        // out, so F needs no values for them.
        double sum = 0;
        for (int k = 0; k < m; ++k) {
            double t = 0;
            for (int l = 0; l < n; ++l) {
                t += V[j * n + l] * w[l] * J[k * n + l];
            }
            sum += t * F[k];
        }
        d[j] = sum;
    }
    return 0;
}

// Builds a basis from the rows of J that are independent enough and forms d as a combination of
// it. J and F are overwritten by the basis and its right sides, so the original system is gone
// afterwards.
int newton_mn_find_delta_orth(int m, int n, double* J, double* F, double* d, int* rank,
                              so_object* object) {
    *rank = 0;
    so_reset(object);
    const double tol = std::nextafter(1e-11, 1.0);
    int rejected = -1;
    for (int i = 0; i < m; ++i) {
        so_set_candidate(object, J + static_cast<long>(i) * n, F[i]);
        double s = so_candidate_norm_sq(object), r = so_residual_sq(object, 0);
        // A row is accepted only if what remains of it outside the current basis is large enough,
        // both relative to its own squared norm and absolutely. With s = 4, r must exceed about
        // 4e-11. Dropped rows do not influence d.
        if (tol * s < r && r > n * 1e-18) {
            so_incorporate_candidate_row(object, 0);
        } else if (rejected < 0) {
            rejected = i;
        }
    }
    int a = so_get_basis(object, J, F);
    // Rejected rows are normal once the basis spans all n unknowns, so a deficiency is reported
    // only below both limits. The value is the one-based index of the first rejected row, which
    // keeps row 0 distinct from "no deficiency".
    if (a < m && a < n) {
        *rank = rejected + 1;
    }
    for (int i = 0; i < n; ++i) {
        double sum = 0;
        for (int j = 0; j < a; ++j) {
            double q = J[j * n + i];
            if (q != 0 && F[j] != 0) {
                sum += q * F[j];
            }
        }
        d[i] = sum;
    }
    return 0;
}

// Uses the normal solve when it works. Otherwise the right side is first projected using the
// columns of J, with F as both input and output, and the minimum-norm solution is then taken from
// the orthogonalized rows.
int newton_mn_find_delta_fast_svd(int m, int n, double* J, double* F, double* Jt, double* N,
                                  double* d, int* rank, so_object* rows, so_object* columns) {
    *rank = 0;
    if (newton_mn_find_delta_normal(m, n, J, F, Jt, N, d) == 0) {
        return 0;
    }
    int c = so_project_on_columns(m, n, columns, J, Jt, F, F);
    int first = 0;
    int r = so_orthogonalize_rows(m, n, J, F, &first, rows);
    if (r < m && r < n) {
        *rank = first;
    }
    // The column and row passes should count the same rank. A mismatch is only reported for
    // debugging; the step is still computed from the rows.
    if (c != r) {
        dbg_err_info("newton_mn_find_delta_fast_svd()", "not stable");
    }
    so_min_norm_solution(rows, d);
    return 0;
}

// ===========================================================================
// 2. Square solvers
// ===========================================================================

int newton_solve_with_retry(int n, const double* x0, void* user, newton_fn fn, int* iterations,
                            double* x) {
    Scratch<double, 100> J(static_cast<long>(n) * n);
    Scratch<double, 10> f(n);
    if (n < 1 || !J.get() || !f.get()) {
        return MATH_E_FAILED;
    }
    vectorn_copy(n, x0, x);
    // The mode starts at 0 and moves to 1 at the first failed solve. It never goes back, so later
    // iterations evaluate in mode 1 from the start and a failure there ends the solve.
    int mode = 0;
    for (int k = 0; k < 30; ++k) {
        if (iterations) {
            *iterations = k;
        }
        int r = fn(x, user, mode, 0, k, f.get(), J.get());
        if (r != 0) {
            return r == 1 ? 0 : r;
        }
        if (solvelin_sys_tol(n, J.get(), f.get(), kSolveTol) != 0) {
            if (mode == 1) {
                return MATH_E_SINGULAR;
            }
            mode = 1;
            // The system must be evaluated again, both because the mode changed and because the
            // solver works in place on f.
            r = fn(x, user, mode, 0, k, f.get(), J.get());
            if (r != 0) {
                return r == 1 ? 0 : r;
            }
            if (solvelin_sys_tol(n, J.get(), f.get(), kSolveTol) != 0) {
                return MATH_E_SINGULAR;
            }
        }
        // The callback sees the step in f before x moves, and whatever it leaves in f is what gets
        // subtracted. The step is applied even when r ends the loop, so a converged x includes it.
        r = fn(x, user, mode, 1, k, f.get(), J.get());
        vectorn_sub(n, x, f.get(), x);
        if (r != 0) {
            return r == 1 ? 0 : r;
        }
    }
    return MATH_E_NO_CONVERGENCE;
}

// Here x is both the starting point and the result. The callback is asked twice per iteration:
// with 0 to fill f and J, then with 1 to judge the step now held in f.
int newton_solve_data(int n, newton_data_fn fn, void* user, int max_iterations, double* x) {
    if (max_iterations <= 0) {
        return MATH_E_NO_CONVERGENCE;
    }
    Scratch<double, 49> J(static_cast<long>(n) * n);
    Scratch<double, 7> f(n);
    if (n < 1 || !J.get() || !f.get()) {
        return MATH_E_FAILED;
    }
    int r = 0, k = 0;
    for (; k < max_iterations; ++k) {
        r = fn(x, f.get(), J.get(), 0, user);
        if (r != 0) {
            break;
        }
        if (solvelin_sys_tol(n, J.get(), f.get(), kSolveTol) != 0) {
            return MATH_E_SINGULAR;
        }
        r = fn(x, f.get(), J.get(), 1, user);
        vectorn_sub(n, x, f.get(), x);
        if (r != 0) {
            break;
        }
    }
    // A break leaves k below the limit, so convergence in the very last iteration is not mistaken
    // for running out.
    if (k == max_iterations) {
        return MATH_E_NO_CONVERGENCE;
    }
    // Any callback code other than 1 becomes MATH_E_FAILED here, whereas the retry solver passes
    // such codes through.
    return r == 1 ? MATH_OK : MATH_E_FAILED;
}

int newton_solve(int n, newton_data_fn fn, int max_iterations, double* x) {
    return newton_solve_data(n, fn, nullptr, max_iterations, x);
}

// ===========================================================================
// 3. m by n and one-quadratic solvers
// ===========================================================================

int newton_mn_solve(int m, int n, const double* x0, void* user, newton_mn_fn fn, int* iterations,
                    double* x, int step_kind) {
    if (m < 1 || n < 1 || step_kind < 0 || step_kind > 2) {
        return MATH_E_FAILED;
    }
    // J and F are sized for max(m, n) rows because the SVD step pads a wide system with zero rows
    // in place.
    int rows = m < n ? n : m;
    long big = static_cast<long>(rows) * n;
    Scratch<double, 49> J(big);
    Scratch<double, 7> F(rows), d(n), w(n);
    Scratch<double, 49> V(static_cast<long>(n) * n), N(big), Jt(big);
    if (!J.get() || !F.get() || !d.get() || !w.get() || !V.get() || !N.get() || !Jt.get()) {
        return MATH_E_FAILED;
    }
    int minmn = m < n ? m : n;
    ObjectGuard rowObject, columnObject;
    // Kind 1 needs neither object, kind 0 only the one for rows of length n, and kind 2 also the
    // one for columns of length m. Neither rows nor columns can have more than min(m, n)
    // independent members.
    if (step_kind != 1) {
        rowObject.o = so_construct(n, minmn, 1, 1, 1.0);
        if (!rowObject.o) {
            return MATH_E_FAILED;
        }
    }
    if (step_kind == 2) {
        columnObject.o = so_construct(m, minmn, 0, 1, 1.0);
        if (!columnObject.o) {
            return MATH_E_FAILED;
        }
    }
    vectorn_copy(n, x0, x);
    int k = 0, status = MATH_E_NO_CONVERGENCE;
    for (; k < 100; ++k) {
        int r = fn(x, user, 1, k, d.get(), F.get(), J.get(), 0);
        // A return of 1 from the evaluation call does not stop the loop; only the call after the
        // step can report convergence.
        if (r != 0 && r != 1) {
            status = r;
            break;
        }
        int rank = 0, s;
        if (step_kind == 1) {
            s = newton_mn_find_delta_svd(m, n, J.get(), F.get(), w.get(), V.get(), Jt.get(),
                                         N.get(), d.get(), &rank);
        } else if (step_kind == 0) {
            s = newton_mn_find_delta_orth(m, n, J.get(), F.get(), d.get(), &rank, rowObject.o);
        } else {
            s = newton_mn_find_delta_fast_svd(m, n, J.get(), F.get(), Jt.get(), N.get(), d.get(),
                                              &rank, rowObject.o, columnObject.o);
        }
        if (s != 0) {
            status = s;
            break;
        }
        // By now the step may have used F and J as work space, so the callback can rely only on x,
        // d and the rank flag.
        r = fn(x, user, 0, k, d.get(), F.get(), J.get(), rank);
        vectorn_sub(n, x, d.get(), x);
        if (r == 1) {
            // Status 10 means converged with a rank-deficient final step. The flag is reset in
            // each iteration, so earlier deficient steps do not matter.
            status = rank != 0 ? 10 : 0;
            break;
        }
        if (r != 0) {
            status = r;
            break;
        }
    }
    if (iterations) {
        *iterations = k;
    }
    return status;
}

// Kind 0 goes straight to the row basis; the other two kinds try the direct or normal solve first.
int newton_mn_solve_orth(int m, int n, const double* x0, void* user, newton_mn_fn fn,
                         int* iterations, double* x) {
    return newton_mn_solve(m, n, x0, user, fn, iterations, x, 0);
}

int newton_mn_solve_svd(int m, int n, const double* x0, void* user, newton_mn_fn fn,
                        int* iterations, double* x) {
    return newton_mn_solve(m, n, x0, user, fn, iterations, x, 1);
}

int newton_mn_solve_fast_svd(int m, int n, const double* x0, void* user, newton_mn_fn fn,
                             int* iterations, double* x) {
    return newton_mn_solve(m, n, x0, user, fn, iterations, x, 2);
}

int newton_quad_solve_flags(int n, const double* x0, void* user, newton_quad_fn fn, int* iterations,
                            double* x, int b, unsigned flags) {
    if (n < 1 || b < 0) {
        return MATH_E_FAILED;
    }
    long nn = static_cast<long>(n) * n;
    // H has room for b matrices of n by n, and for one element when b is 0 so that the allocation
    // is never empty.
    Scratch<double, 49> J(nn), V(nn), Jt(nn), N(nn), H(b * nn > 0 ? b * nn : 1);
    Scratch<double, 7> F(n), Fc(n), x2(n), w(n), d(n);
    if (!J.get() || !V.get() || !Jt.get() || !N.get() || !H.get() || !F.get() || !Fc.get() ||
        !x2.get() || !w.get() || !d.get()) {
        return MATH_E_FAILED;
    }
    vectorn_copy(n, x0, x);
    int counter = 0, status = MATH_E_NO_CONVERGENCE;
    int info[3] = {0, 0, -1};
    for (int k = 0; k < 100; ++k) {
        // Only this entry is reset in each iteration. A linear fallback clears info[0], and it
        // stays 0 until the callback sets it again, so the callback must mark the quadratic
        // equation anew.
        info[2] = -1;
        int r = fn(x, user, k, F.get(), J.get(), info, H.get(), 1, nullptr, 0);
        if (r != 0 && r != 1) {
            status = r;
            break;
        }
        int quad = 0, rank = 0;
        if (info[0] != 0) {
            int count = 0;
            // The quadratic solve works on a copy, leaving F intact for the linear step if it
            // finds no solution.
            vectorn_copy(n, F.get(), Fc.get());
            int s = solvequad_sys(n, J.get(), Fc.get(), kSolveTol, x2.get(), info, H.get(), &count,
                                  flags);
            if (s == MATH_E_UNSUPPORTED) {
                status = MATH_E_UNSUPPORTED;
                break;
            }
            rank = s == MATH_E_SINGULAR ? 1 : 0;
            quad = s == MATH_OK || s == MATH_E_SINGULAR ? count : 0;
            if (quad > 0) {
                vectorn_copy(n, Fc.get(), F.get());
            } else {
                info[0] = 0;
            }
        }
        if (info[0] == 0 && quad == 0) {
            vectorn_copy(n, F.get(), Fc.get());
            // The linear step writes rank afresh, replacing what a failed quadratic solve left
            // there.
            int s = newton_mn_find_delta_svd(n, n, J.get(), Fc.get(), w.get(), V.get(), Jt.get(),
                                             N.get(), d.get(), &rank);
            if (s != 0) {
                status = s;
                break;
            }
            vectorn_copy(n, d.get(), F.get());
            quad = 1;
        }
        // Both paths leave their step in F. With two quadratic solutions the callback also
        // receives the second, and can select it by storing it in F, since F is what is
        // subtracted.
        r = fn(x, user, k, F.get(), J.get(), info, H.get(), 0, quad == 2 ? x2.get() : nullptr,
               rank);
        vectorn_sub(n, x, F.get(), x);
        if (r == 1) {
            status = rank != 0 ? 10 : 0;
            break;
        }
        if (r != 0) {
            status = r;
            break;
        }
        // Counts only steps after which the loop goes on, so convergence on the first step reports
        // 0.
        ++counter;
    }
    if (iterations) {
        *iterations = counter;
    }
    return status;
}

int newton_quad_solve(int n, const double* x0, void* user, newton_quad_fn fn, int* iterations,
                      double* x, int b) {
    return newton_quad_solve_flags(n, x0, user, fn, iterations, x, b, 0);
}
