// One-dimensional numerics: the Newton iteration, root scanning and
// refinement against known roots, feasible intervals, the sample refinement
// driver, extrapolation on sequences with known limits, Romberg integration
// against closed forms and gsl_integration_romberg in each tolerance mode,
// and three-point interpolation.
//
// Divisions, in order:
//   1. Newton iteration
//   2. Root scanning and refinement
//   3. Feasible intervals
//   4. Sample refinement driver
//   5. Extrapolation
//   6. Romberg integration
//   7. Interpolation

#include <gtest/gtest.h>

#include <gsl/gsl_integration.h>

#include <cmath>
#include <vector>

#include "btk/xar.h"
#include "coretools/math/onedim.h"
#include "math_testconst.h"

namespace {

using mathtest::kPi;

// ---------------------------------------------------------------------------
// 1. Newton iteration
// ---------------------------------------------------------------------------

struct NewtonCase {
    // The callback gets the point, an int these functions ignore and the iteration number. It
    // writes f, its derivative and a tolerance through the three pointers and returns a status;
    // the 77 that error_fn returns comes back unchanged from newton_1d.
    int (*fn)(double, int, int, double*, double*, double*);
    double start;
    int status;
    // Compared only when status is 0, so the rows that expect an error leave it at 0.
    double root;
};

// From the start 1 the Newton step -f/f' is 1/2, giving 1.5; the next gives 1.5 - 0.25/3 = 1.4167,
// already close to sqrt(2).
int sqrt2_fn(double t, int, int, double* f, double* df, double* tol) {
    *f = t * t - 2;
    *df = 2 * t;
    *tol = 1e-12;
    return 0;
}

// At the start 0 the value is 1 and the slope 0, so the step f/f' cannot be formed and the solver
// must report a singular derivative instead of dividing.
int flat_fn(double t, int, int, double* f, double* df, double* tol) {
    *f = 1 + t * t * t;  // f'(0) = 0
    *df = 3 * t * t;
    *tol = 1e-12;
    return 0;
}

// From 2 the value is -1 and the slope 10, so the first step lands on 2.1; there f = 0.061 and the
// next point is about 2.09457.
int cubic_fn(double t, int, int, double* f, double* df, double* tol) {
    *f = t * t * t - 2 * t - 5;
    *df = 3 * t * t - 2;
    *tol = 1e-13;
    return 0;
}

// The slope is a harmless 1, so the singular check does not hide the NaN. A comparison with NaN is
// false, and the solver must not take that for convergence.
int nan_fn(double, int, int, double* f, double* df, double* tol) {
    *f = std::nan("");
    *df = 1;
    *tol = 1e-12;
    return 0;
}

// With f and f' both 1 each Newton step is -1 and f never shrinks, so the run cannot converge
// before the callback sees iteration 2 and returns its error.
int error_fn(double, int, int iteration, double* f, double* df, double* tol) {
    *f = 1;
    *df = 1;
    *tol = 1e-12;
    return iteration == 2 ? 77 : 0;
}

// Points visited by poor_derivative_fn, in call order. It is global because the callback is a
// plain function pointer with no user argument, so a test has to clear it before each run.
std::vector<double> gSeen;

// f(t) = t - 1.5 with a derivative far too small: the bracket takes over.
int poor_derivative_fn(double t, int, int, double* f, double* df, double* tol) {
    // Recorded before anything else, so the list also holds the point at which the iteration
    // stops.
    gSeen.push_back(t);
    *f = t - 1.5;
    *df = 0.01;
    *tol = 1e-10;
    return std::fabs(*f) < 1e-11 ? 1 : 0;
}

TEST(Newton1d, Cases) {
    const NewtonCase cases[] = {
        {sqrt2_fn, 1, 0, std::sqrt(2.0)},
        {cubic_fn, 2, 0, 2.0945514815423265},  // Newton's own example
        {flat_fn, 0, MATH_E_SINGULAR, 0},
        {nan_fn, 1, MATH_E_NO_CONVERGENCE, 0},
        {error_fn, 1, 77, 0},
    };
    for (const NewtonCase& c : cases) {
        // A marker that no case has as its root, so an unwanted write on failure shows up below.
        double out = -99;
        EXPECT_EQ(newton_1d(c.fn, 0, c.start, &out, 0), c.status) << c.start;
        if (c.status == 0) {
            EXPECT_NEAR(out, c.root, 1e-11);
        } else {
            EXPECT_EQ(out, -99);  // written only on success
        }
    }
}

// The slope 0.01 makes each Newton step 100 times too long. From 0.2, f is -1.3 and the step is
// +130, landing at 130.2, far beyond the bracket [0, 2]. The same start is run with and without
// the bracket, so the second half shows that the bracket is what kept the points inside.
TEST(Newton1d, BracketBisects) {
    gSeen.clear();
    double lo = 0, hi = 2, out = 0;
    EXPECT_EQ(newton_1d_bracketed(poor_derivative_fn, 0, 0.2, &out, 0, &lo, &hi), 0);
    EXPECT_NEAR(out, 1.5, 1e-9);
    // Without a minimum number of points the range check below could pass on an empty or nearly
    // empty list.
    ASSERT_GT(gSeen.size(), 2u);
    for (double t : gSeen) {
        EXPECT_GE(t, 0);
        EXPECT_LE(t, 2);
    }
    // Without the bracket the poor derivative overshoots far outside it.
    gSeen.clear();
    // The status is ignored, because only the visited points matter here.
    newton_1d(poor_derivative_fn, 0, 0.2, &out, 0);
    bool outside = false;
    for (double t : gSeen) {
        outside = outside || t < 0 || t > 2;
    }
    EXPECT_TRUE(outside);
}

// ---------------------------------------------------------------------------
// 2. Root scanning and refinement
// ---------------------------------------------------------------------------

// f = sin, or cos(x) - x with user != null; accepts a step below 1e-13.
int sin_fn(double x, double* value, int evaluate, void* user, double step, int) {
    // A call with evaluate == 0 asks only whether the last step is small enough: 0 accepts it and
    // 1 asks for more. It leaves *value alone.
    if (evaluate == 0) {
        return std::fabs(step) < 1e-13 ? 0 : 1;
    }
    *value = user != nullptr ? std::cos(x) - x : std::sin(x);
    return 0;
}

// Never accepts a step, so with this callback the refinement has to finish by a rule of its own.
// Evaluation fails with 12 beyond x = 5, which lies past the root at 3.3.
int failing_fn(double x, double* value, int evaluate, void*, double, int) {
    if (evaluate == 0) {
        return 1;
    }
    *value = x - 3.3;
    // The value is written even when the status reports an error.
    return x > 5 ? 12 : 0;
}

// Scanning 0.5 to 10 in steps of 1 meets pi, 2 pi and 3 pi = 9.42. The direction is 1 where the
// function rises through zero and 0 where it falls: sine falls at pi, rises at 2 pi and falls
// again at 3 pi.
TEST(RootScan, SineRootsAndDirections) {
    double* roots = nullptr;
    int* dirs = nullptr;
    ASSERT_EQ(root_scan(sin_fn, nullptr, 0.5, 10, 1, &roots, &dirs), 0);
    // A shorter array has to stop the test here, since the loop below indexes three entries.
    ASSERT_EQ(xar_count(roots), 3);
    ASSERT_EQ(xar_count(dirs), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(roots[i], (i + 1) * kPi, 1e-12);
    }
    EXPECT_EQ(dirs[0], 0);
    EXPECT_EQ(dirs[1], 1);
    EXPECT_EQ(dirs[2], 0);
    // The scan allocates both arrays and the caller frees them. The next scan is given &roots
    // again, so it relies on this call leaving the pointer ready for reuse.
    xar_free(&roots);
    xar_free(&dirs);
    // A callback's error ends the scan with it; no grid scans nothing.
    EXPECT_EQ(root_scan(failing_fn, nullptr, 0, 10, 1, &roots, nullptr), 12);
    // The root between 3 and 4 was found before the scan reached the failing region, and it stays
    // in the array despite the error status.
    ASSERT_EQ(xar_count(roots), 1);
    EXPECT_NEAR(roots[0], 3.3, 1e-12);
    xar_free(&roots);
    // The range runs backwards for a positive step, and the next call has a NaN step. Both count
    // as success with no roots, not as errors.
    EXPECT_EQ(root_scan(sin_fn, nullptr, 10, 0.5, 1, &roots, nullptr), 0);
    EXPECT_EQ(root_scan(sin_fn, nullptr, 0.5, 10, std::nan(""), &roots, nullptr), 0);
    EXPECT_EQ(xar_count(roots), 0);
}

TEST(RootScan, RefineCases) {
    double root = 0;
    // sin_fn tests only whether the pointer is null, so the value 1 is never read; passing it
    // selects cos(x) - x.
    int marker = 1;
    EXPECT_EQ(root_refine(sin_fn, &root, 0, 1, &marker), 0);
    EXPECT_NEAR(root, 0.7390851332151607, 1e-12);  // the Dottie number
    // The ends may come in either order: sin(4) is negative and sin(2) positive, which still
    // encloses pi.
    EXPECT_EQ(root_refine(sin_fn, &root, 4, 2, nullptr), 0);
    EXPECT_NEAR(root, kPi, 1e-12);
    // Sine is positive at both 0.5 and 2, so there is no sign change to refine. The failure still
    // writes the root, which becomes the first end and no longer the pi of the previous call.
    EXPECT_EQ(root_refine(sin_fn, &root, 0.5, 2, nullptr), MATH_E_FAILED);
    EXPECT_EQ(root, 0.5);
    EXPECT_EQ(root_refine(sin_fn, &root, 0.5, 0, nullptr), 0);  // an end is the root
    // Exact equality holds because sin(0) is exactly 0, so the end is returned without any
    // refinement.
    EXPECT_EQ(root, 0);
    // The far end 6 is beyond 5, where the callback fails, and its status 12 takes the place of a
    // root.
    EXPECT_EQ(root_refine(failing_fn, &root, 0, 6, nullptr), 12);
}

// ---------------------------------------------------------------------------
// 3. Feasible intervals
// ---------------------------------------------------------------------------

int in_window(double x, void* user) {
    // The user pointer holds the lower and upper limit of a closed window, so points exactly on a
    // limit are feasible.
    const double* w = static_cast<const double*>(user);
    return x >= w[0] && x <= w[1] ? 1 : 0;
}

// Each row searches from a to b for the part inside the window w0..w1. Status 4 means that no
// feasible point was found, either because the window lies outside the range (2 to 3) or because
// it is too narrow to be hit (0.001 to 0.002). When a is above b, lo is the end nearer a, so the
// last row expects 0.7 and then 0.3.
TEST(Feasible, ExtentsByTable) {
    struct Case {
        double a, b, w0, w1;
        int status;
        double lo, hi;
    } cases[] = {
        {0, 1, 0.3, 0.7, 0, 0.3, 0.7}, {0, 1, -1, 0.4, 0, 0, 0.4},        {0, 1, 0.9, 2, 0, 0.9, 1},
        {0, 1, -5, 5, 0, 0, 1},        {0, 1, 0.52, 0.54, 0, 0.52, 0.54}, {0, 1, 2, 3, 4, 0, 0},
        {0, 1, 0.001, 0.002, 4, 0, 0}, {1, 0, 0.3, 0.7, 0, 0.7, 0.3},
    };
    for (const Case& c : cases) {
        double w[2] = {c.w0, c.w1}, lo = -9, hi = -9;
        ASSERT_EQ(feasible_interval_find(c.a, c.b, in_window, w, 1e-7, &lo, &hi), c.status) << c.w0;
        if (c.status == 0) {
            EXPECT_NEAR(lo, c.lo, 1e-5) << c.w0;
            EXPECT_NEAR(hi, c.hi, 1e-5) << c.w0;
            // Being near the limit is not enough: the returned ends must themselves be feasible,
            // so the search has to keep the inner side of each boundary.
            EXPECT_EQ(in_window(lo, w), 1);
            EXPECT_EQ(in_window(hi, w), 1);
        }
    }
}

// ---------------------------------------------------------------------------
// 4. Sample refinement driver
// ---------------------------------------------------------------------------

// Bisects towards the sign change of x - 0.3 until the interval is narrower
// than 1e-6; counts the calls.
struct Driver {
    // Shared by the four callbacks, which have no user argument to carry state; it is reset before
    // each run.
    int evaluated = 0, checked = 0, passes = 0;
} gDriver;

int drv_evaluate(int, double, double) {
    ++gDriver.evaluated;
    return 0;
}
// Fewer than two samples form no interval. The status 5 then stops the run before drv_choose is
// reached.
int drv_check(int, int, const double*, int ns, const double*, int) {
    ++gDriver.checked;
    return ns >= 2 ? 0 : 5;
}
// Gets two neighbouring samples and keeps the pair if it straddles 0.3 and is still wide enough.
// For 0, 0.5, 1 the products are -0.06 and 0.14, so only the first interval is kept.
int drv_collect(int, int, double s0, double s1, double, double, double** cand, double**) {
    if ((s0 - 0.3) * (s1 - 0.3) <= 0 && s1 - s0 > 1e-6) {
        double both[2] = {s0, s1};
        xar_append(cand, 2, both);
    }
    return 0;
}
// Turns one kept interval into the three samples of the next pass, its ends and its midpoint: 0
// and 0.5 give 0, 0.25, 0.5. Leaving next empty is what ends the refinement with success.
int drv_choose(int, int, const double*, int, const double*, int, const double* cand, const double*,
               double** next, double**) {
    // Counted before the test below, so the last pass, which chooses nothing, is included.
    ++gDriver.passes;
    if (xar_count(cand) == 2) {
        double three[3] = {cand[0], (cand[0] + cand[1]) / 2, cand[1]};
        xar_append(next, 3, three);
    }
    return 0;
}

TEST(RefineSamples, PassesUntilNothingIsChosen) {
    refine_callbacks cb{drv_evaluate, drv_check, drv_collect, drv_choose};
    const double s[] = {0, 0.5, 1};
    gDriver = Driver();
    // Pass p chooses an interval of 0.5 / 2^(p - 1) while that exceeds
    // 1e-6: pass 20 chooses nothing.
    EXPECT_EQ(refine_samples(0, 0, s, 3, nullptr, 0, &cb, -1), 0);
    // Pass 19 still sees a width of 0.5 / 2^18 = 1.9e-6, while pass 20 sees 9.5e-7 and collects
    // nothing.
    EXPECT_EQ(gDriver.passes, 20);
    EXPECT_EQ(gDriver.evaluated, 3 * 20);
    EXPECT_EQ(gDriver.checked, 20);
    gDriver = Driver();
    // The last argument limits the passes. Ten are too few for this interval, whereas the -1 above
    // let all twenty run.
    EXPECT_EQ(refine_samples(0, 0, s, 3, nullptr, 0, &cb, 10), MATH_E_NO_CONVERGENCE);
    EXPECT_EQ(gDriver.passes, 10);
    gDriver = Driver();
    // The pass limit happens to be 5 as well, but the status comes from drv_check, which sees a
    // single sample.
    EXPECT_EQ(refine_samples(0, 0, s, 1, nullptr, 0, &cb, 5), 5);  // check's status
    EXPECT_EQ(gDriver.passes, 0);
    // Two-dimensional form: every pair evaluated.
    gDriver = Driver();
    const double s2[] = {0, 1, 2, 3};
    double* next = nullptr;
    double* next2 = nullptr;
    EXPECT_EQ(refine_samples_pass(0, 0, s, 3, s2, 4, &cb, &next, &next2), 0);
    // Three samples in one direction times four in the other.
    EXPECT_EQ(gDriver.evaluated, 12);
    xar_free(&next);
    xar_free(&next2);
}

// ---------------------------------------------------------------------------
// 5. Extrapolation
// ---------------------------------------------------------------------------

// A(h) for a few sequences with known limits; accepts when the correction is
// below 1e-10 (the difference quotients lose digits to cancellation below).
struct Seq {
    int kind;
    // Counts evaluations only, because seq_fn returns from the acceptance query before it reaches
    // the increment.
    int calls = 0;
};

// Mode 1 asks whether the corrections are small enough, and both components must pass. Any other
// mode evaluates the sequence at step h.
int seq_fn(int mode, double h, void* user, double* value, double* correction, int) {
    Seq* s = static_cast<Seq*>(user);
    if (mode == 1) {
        return std::fabs(correction[0]) < 1e-10 && std::fabs(correction[1]) < 1e-10
                   ? 0
                   : EXTRAPOLATE_GO_ON;
    }
    ++s->calls;
    switch (s->kind) {
        case 0:  // forward difference of exp at 0: limit 1
            value[0] = (std::exp(h) - 1) / h;
            value[1] = (std::sin(1 + h) - std::sin(1)) / h;  // limit cos 1
            return 0;
        // A cubic in h, so extrapolation by polynomials can remove the error terms completely;
        // that is why the test holds it to 1e-12 and the difference quotients only to 1e-9.
        case 1:  // 1 + 3 h - 2 h^2 + h^3: limit 1
            value[0] = 1 + 3 * h - 2 * h * h + h * h * h;
            value[1] = 0;
            return 0;
        case 2:  // diverges
            value[0] = 1 / h;
            value[1] = 0;
            return 0;
        // Reached with kind 3: the status 9 has to come back from extrapolate_limit as it is.
        default:
            return 9;
    }
}

TEST(Extrapolate, KnownLimits) {
    double out[2];
    Seq a{0};
    EXPECT_EQ(extrapolate_limit(2, seq_fn, &a, 0.5, out), 0);
    EXPECT_NEAR(out[0], 1, 1e-9);
    EXPECT_NEAR(out[1], std::cos(1.0), 1e-9);
    Seq b{1};
    EXPECT_EQ(extrapolate_limit(2, seq_fn, &b, 0.25, out), 0);
    EXPECT_NEAR(out[0], 1, 1e-12);
    Seq c{2};
    EXPECT_EQ(extrapolate_limit(2, seq_fn, &c, 1, out), MATH_E_NO_CONVERGENCE);
    EXPECT_EQ(c.calls, 10);  // 1 + 4 levels, then the restart with m = 4
    Seq d{3};
    EXPECT_EQ(extrapolate_limit(2, seq_fn, &d, 1, out), 9);
    // Many components take the heap road.
    struct Wide {
        // A static member of a local struct gives the plain function pointer that the
        // extrapolation takes. Component i tends to exp(i * 0.01), and only the last one decides
        // acceptance, so only wide[39] is compared.
        static int fn(int mode, double h, void*, double* value, double* correction, int) {
            if (mode == 1) {
                return std::fabs(correction[39]) < 1e-10 ? 0 : EXTRAPOLATE_GO_ON;
            }
            for (int i = 0; i < 40; ++i) {
                value[i] = (std::exp(i * 0.01 + h) - std::exp(i * 0.01)) / h;
            }
            return 0;
        }
    };
    std::vector<double> wide(40);
    EXPECT_EQ(extrapolate_limit(40, Wide::fn, nullptr, 0.5, wide.data()), 0);
    EXPECT_NEAR(wide[39], std::exp(0.39), 1e-9);
}

// ---------------------------------------------------------------------------
// 6. Romberg integration
// ---------------------------------------------------------------------------

void integrands(double x, void*, double* out) {
    // The order must match exact[] in the test below, since gsl_fn and the comparisons select
    // components by index.
    out[0] = x * x;
    out[1] = std::exp(x);
    out[2] = std::sin(x);
    out[3] = 1 / (1 + x * x);
}

// GSL integrates one scalar function at a time, so the parameter points to the index of the
// component to return.
double gsl_fn(double x, void* p) {
    double out[4];
    integrands(x, nullptr, out);
    return out[*static_cast<int*>(p)];
}

TEST(Romberg, AgainstClosedFormsAndGsl) {
    const double a = 0.25, b = 1.75;
    const double exact[4] = {(b * b * b - a * a * a) / 3, std::exp(b) - std::exp(a),
                             std::cos(a) - std::cos(b), std::atan(b) - std::atan(a)};
    gsl_integration_romberg_workspace* w = gsl_integration_romberg_alloc(20);
    double ref[4];
    for (int i = 0; i < 4; ++i) {
        gsl_function F{gsl_fn, &i};
        size_t neval;
        // The absolute tolerance is 0, so only the relative 1e-12 counts.
        ASSERT_EQ(gsl_integration_romberg(&F, a, b, 0, 1e-12, ref + i, &neval, w), 0);
        // The reference is checked against the closed form first, so a later mismatch points to
        // romberg_integrate_panels.
        ASSERT_NEAR(ref[i], exact[i], 1e-11);
    }
    gsl_integration_romberg_free(w);
    struct ModeCase {
        int mode;
        // Modes 0 and 1 are given a single tolerance, the other entries being zero by
        // initialisation; modes 2 and 3 get one for each component.
        double tol[4];
        double accuracy;
    } modes[] = {{0, {1e-10}, 1e-9},
                 {1, {1e-10}, 1e-9},
                 {2, {1e-10, 1e-10, 1e-10, 1e-10}, 1e-9},
                 {3, {1e-10, 1e-10, 1e-10, 1e-10}, 1e-9}};
    for (const ModeCase& m : modes) {
        // The number of starting panels may change the work but not the result.
        for (int panels : {1, 3, 8}) {
            double out[4];
            ASSERT_EQ(
                romberg_integrate_panels(a, b, 4, m.tol, integrands, nullptr, out, m.mode, panels),
                0)
                << m.mode << " " << panels;
            for (int i = 0; i < 4; ++i) {
                EXPECT_NEAR(out[i], exact[i], m.accuracy) << m.mode << " " << i;
                EXPECT_NEAR(out[i], ref[i], m.accuracy) << m.mode << " " << i;
            }
        }
    }
}

void square(double x, void*, double* out) { out[0] = x * x; }
// The slope is infinite at 0, so halving the step gains little and the usual Romberg extrapolation
// works poorly. The integral over [-1, 1] is 2 * 2/3 = 4/3.
void kink(double x, void*, double* out) { out[0] = std::sqrt(std::fabs(x)); }
void nan_integrand(double, void*, double* out) { out[0] = std::nan(""); }

TEST(Romberg, PartsCasesAndStatuses) {
    double tol = 1e-8, out = -1;
    EXPECT_EQ(romberg_integrate(0, 1, 1, &tol, square, nullptr, &out, 2), 0);
    // Romberg is exact for a quadratic after one extrapolation, hence a check far tighter than the
    // requested 1e-8.
    EXPECT_NEAR(out, 1.0 / 3, 1e-14);
    std::vector<double> many(101, 1e-8), outs(101, -1);
    // 101 components are more than the function accepts, and it must refuse before writing any
    // output.
    EXPECT_EQ(romberg_integrate(0, 1, 101, many.data(), square, nullptr, outs.data(), 2),
              MATH_E_BAD_INPUT);
    EXPECT_EQ(outs[0], -1);
    EXPECT_EQ(romberg_integrate(0, 1, 1, &tol, square, nullptr, &out, 7), MATH_E_UNSUPPORTED);
    // An interval of zero length is valid and must store 0 over the earlier result.
    EXPECT_EQ(romberg_integrate(2, 2, 1, &tol, square, nullptr, &out, 2), 0);
    EXPECT_EQ(out, 0);
    // A tolerance no table of 13 rows can meet: no convergence, with the best estimate.
    double tight = 1e-16;
    EXPECT_EQ(romberg_integrate(-1, 1, 1, &tight, kink, nullptr, &out, 2), MATH_E_NO_CONVERGENCE);
    EXPECT_NEAR(out, 4.0 / 3, 1e-3);
    // A NaN estimate fails every comparison with the tolerance, so the run has to end as not
    // converged.
    EXPECT_EQ(romberg_integrate(0, 1, 1, &tol, nan_integrand, nullptr, &out, 0),
              MATH_E_NO_CONVERGENCE);
    // A zero tolerance in the absolute modes skips the component.
    double zero = 0;
    // The same integrand failed above with 1e-16, so success here comes from the skipped accuracy
    // test.
    EXPECT_EQ(romberg_integrate(-1, 1, 1, &zero, kink, nullptr, &out, 3), 0);
}

// ---------------------------------------------------------------------------
// 7. Interpolation
// ---------------------------------------------------------------------------

TEST(QuadInterp, ReproducesQuadratics) {
    // Component 0 is x^2 - 3x and component 1 is 2x^2 - 3x + 0.5. Three points fix a quadratic, so
    // value and slope must agree at any x, including -2 and 4 outside the unevenly spaced nodes.
    auto q = [](double x, int i) { return (i + 1) * x * x - 3 * x + 0.5 * i; };
    auto dq = [](double x, int i) { return 2 * (i + 1) * x - 3; };
    double y0[2], y1[2], y2[2];
    const double x0 = -1, x1 = 0.5, x2 = 2.25;
    for (int i = 0; i < 2; ++i) {
        y0[i] = q(x0, i);
        y1[i] = q(x1, i);
        y2[i] = q(x2, i);
    }
    for (double x : {-2.0, 0.0, 0.5, 1.3, 4.0}) {
        double v[2], d[2];
        quad_interp3(x0, x1, x2, 2, y0, y1, y2, x, v, d);
        for (int i = 0; i < 2; ++i) {
            EXPECT_NEAR(v[i], q(x, i), 1e-12);
            EXPECT_NEAR(d[i], dq(x, i), 1e-12);
        }
        // Either output may be null when it is not wanted; these two calls only have to return.
        quad_interp3(x0, x1, x2, 2, y0, y1, y2, x, nullptr, d);
        quad_interp3(x0, x1, x2, 2, y0, y1, y2, x, v, nullptr);
    }
}

}  // namespace
