// Vector primitives: the edge values of each algorithm, aliasing of every
// component-wise operation, the overflow-safe length against libm and long
// double, and the orthonormal-rows report.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "coretools/math/vector.h"
#include "report_capture.h"

namespace {

// Checks the vector, matrix and 3D transform routines with hand-worked values, inputs on both
// sides of a threshold, and seeded random input. expect_vec compares three components; at its
// default tolerance of 0 it demands equal values, though -0 still equals 0 and a NaN fails.
// sample_transform supplies repeatable transforms for the algebra tests. The aliasing part is
// table driven: an AliasCase hides one operation behind a common three-pointer signature, and the
// Aliasing test runs it into a separate buffer first and then over its own inputs. The tests share
// no state, so they can run in any order.
void expect_vec(const vector3& v, double x, double y, double z, double tol = 0.0) {
    EXPECT_NEAR(v.x, x, tol);
    EXPECT_NEAR(v.y, y, tol);
    EXPECT_NEAR(v.z, z, tol);
}

TEST(VectorLength, ScaledLengthEdgeValues) {
    // Squaring 1e200 gives 1e400, beyond the largest double (about 1.8e308), so a plain sum of
    // squares would return infinity. Dividing the result by 1e200 brings it to the size of
    // sqrt(3), where 1e-15 is a few units of rounding.
    vector3 big{1e200, 1e200, 1e200};
    EXPECT_NEAR(vector3_length(&big) / 1e200, std::sqrt(3.0), 1e-15);
    // The opposite end: 1e-400 underflows to 0, so an unscaled length would come out as 0 instead
    // of 1e-200.
    vector3 tiny{1e-200, 0, 0};
    EXPECT_EQ(vector3_length(&tiny), 1e-200);
    vector3 zero{0, 0, 0};
    EXPECT_EQ(vector3_length(&zero), 0.0);
}

// Against libm hypot (two components) and a long double reference (three),
// from the denormal range to near the overflow threshold.
TEST(VectorLength, AgreesWithHypotAndLongDouble) {
    // The seed is fixed, so the engine yields the same stream on each run and a failure can be
    // repeated.
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> mant(0.5, 1.0);
    // Squares of components near 2^1000 overflow and those near 2^-1000 underflow, so these
    // exponents need scaling inside the length. The list stops at 1020 because sqrt(3) * 2^1020,
    // and four times that in the tolerance below, still fit under 2^1024.
    const int exps[] = {-1070, -1000, -300, -150, 0, 150, 300, 1000, 1020};
    for (int e : exps) {
        for (int k = 0; k < 200; ++k) {
            // y is scaled down by up to 6 binary orders and z by up to 2, so the components range
            // from similar size to a clear gap. At exponent -1070 the smallest y values round to
            // 0.
            double x = std::ldexp(mant(rng), e), y = std::ldexp(mant(rng), e - (k % 7));
            double z = std::ldexp(mant(rng), e - (k % 3));
            vector3 v2{x, y, 0};
            double want2 = std::hypot(x, y);
            // Multiplying by 4 is exact in binary, so the tolerance is four times the gap from
            // want2 to the next double and follows the size of the result.
            EXPECT_NEAR(vector3_length(&v2), want2, 4 * std::nextafter(want2, HUGE_VAL) - 4 * want2)
                << x << " " << y;
            long double lx = x, ly = y, lz = z;
            // Multiplying by 2^-e brings the components near 1 without rounding, so the squares in
            // the reference neither overflow nor vanish. The factor is a long double because
            // 2^1070, needed at e = -1070, is beyond a double.
            long double sc = std::ldexp(1.0L, -e);
            lx *= sc;
            ly *= sc;
            lz *= sc;
            long double ref = std::sqrt(lx * lx + ly * ly + lz * lz) / sc;
            // y is negated because its sign must not affect the length; ref was formed from the
            // positive value.
            vector3 v3{x, -y, z};
            double got = vector3_length(&v3);
            // The gap from the rounded reference to the next double is the unit of the error
            // bound. The difference itself is taken in long double, so rounding ref to a double
            // does not add to it.
            double ulp =
                std::nextafter(static_cast<double>(ref), HUGE_VAL) - static_cast<double>(ref);
            EXPECT_LE(std::fabs(static_cast<long double>(got) - ref), 4 * ulp) << e;
        }
    }
}

// The limit is inclusive: a length of 1e-9 is normalized, while 0.99e-9 is refused with status 3.
// out starts at 9 in each component, which shows that a refusal writes zeros instead of leaving
// the output alone.
TEST(VectorNormalize, ThresholdAtOneNano) {
    struct Case {
        double x;
        int status;
        double nx;
    } cases[] = {{1e-10, 3, 0.0}, {1e-9, 0, 1.0}, {0.99e-9, 3, 0.0}, {1.01e-9, 0, 1.0}};
    for (const Case& c : cases) {
        vector3 v{c.x, 0, 0}, out{9, 9, 9};
        EXPECT_EQ(vector3_normalize(&v, &out), c.status) << c.x;
        expect_vec(out, c.nx, 0, 0);
    }
}

// The picked component becomes 0 and the other two change places, one of them negated. For (3, 1,
// 2) the y component is picked and the result is (2, 0, -3), whose dot product with the input is 6
// + 0 - 6 = 0.
TEST(VectorPerpendicular, PicksSmallestComponentLastOnTies) {
    struct Case {
        vector3 v, want;
    } cases[] = {
        {{1, 1, 1}, {-1, 1, 0}},                            // three equal: z
        {{0, 0, 5}, {5, 0, 0}},                             // x and y equal: y
        {{3, 1, 2}, {2, 0, -3}},                            // y smallest
        {{1, 1 + 1e-10, 1 + 2e-10}, {-(1 + 1e-10), 1, 0}},  // equal within 1e-9 M: z
        {{1, 1 + 5e-9, 3}, {0, -3, 1 + 5e-9}},              // y beyond 3e-9 of x: x stays
        {{0, 0, 0}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        vector3 out;
        vector3_perpendicular(&c.v, &out);
        expect_vec(out, c.want.x, c.want.y, c.want.z);
        // The two remaining products have the same factors and opposite signs, so the sum is
        // expected to cancel exactly and no tolerance is given.
        EXPECT_EQ(vector3_dot(&out, &c.v), 0.0);
    }
}

TEST(VectorUnitNormal, SineThresholdAndOutputs) {
    // a and b enclose an angle with a sine of about 1e-5, which counts as parallel. out and sine
    // start at nonzero values to show that a refusal sets both to 0.
    vector3 a{1, 0, 0}, b{1, 1e-5, 0}, out{7, 7, 7};
    double sine = 5;
    EXPECT_EQ(vector3_unit_normal(&a, &b, &out, &sine), MATH_E_TOO_SHORT);
    expect_vec(out, 0, 0, 0);
    EXPECT_EQ(sine, 0.0);
    // A sine of about 1.01e-4 is accepted, so together with the case above the limit lies between
    // 1e-5 and 1.01e-4.
    vector3 c{1, 1.01e-4, 0};
    EXPECT_EQ(vector3_unit_normal(&a, &c, &out, &sine), 0);
    // d has length 2, yet the normal has length 1 and the sine is 1: neither depends on the
    // lengths of the inputs.
    vector3 d{0, 2, 0};
    EXPECT_EQ(vector3_unit_normal(&a, &d, &out, &sine), 0);
    expect_vec(out, 0, 0, 1);
    EXPECT_EQ(sine, 1.0);
    // An input that is itself too short gives the same status as a small angle, and the sine
    // pointer may be null.
    vector3 shortv{1e-10, 0, 0};
    EXPECT_EQ(vector3_unit_normal(&shortv, &d, &out, nullptr), MATH_E_TOO_SHORT);
}

// The answer is 1 for the same direction, -1 for the opposite one and 0 otherwise. Cases come in
// pairs around the limit: the cosine of (1, 0.05, 0) to the x axis is 1 / sqrt(1.0025) = 0.99875,
// above 0.996, and that of (1, 0.1, 0) is 0.995, below it.
TEST(VectorParallel, CosineThresholdsBothSides) {
    vector3 x{1, 0, 0};
    struct Case {
        vector3 b;
        double tol;
        int want;
    } cases[] = {
        {{1, 0.05, 0}, 0.996, 1},    // cosine 0.99875
        {{1, 0.1, 0}, 0.996, 0},     // cosine 0.995
        {{-1, 0.05, 0}, 0.996, -1},  // opposite
        {{-1, 0.1, 0}, 0.996, 0},    // opposite but too wide
        {{1, 0, 0}, 1.0, 0},         // strictly greater than tol
        {{1e-10, 0, 0}, 0.5, 0},     // squared length 1e-20 is not above 1e-18
        {{1.1e-9, 0, 0}, 0.5, 1},    // squared length 1.21e-18 is
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vector3_parallel_dir_tol(&x, &c.b, c.tol), c.want) << c.b.y;
    }
    // A null vector stands for a default direction. Two nulls therefore agree, and (0, 0, -3) is
    // opposite to the default, which fits the positive z axis.
    EXPECT_EQ(vector3_parallel_dir(nullptr, nullptr), 1);
    vector3 z{0, 0, -3};
    EXPECT_EQ(vector3_parallel_dir(nullptr, &z), -1);
}

TEST(VectorPerpendicularTest, CosineThresholdBothSides) {
    vector3 x{1, 0, 0};
    struct Case {
        vector3 b;
        // For these vectors the cosine is practically b.x, because b.y is 1. The accepted 0.0014
        // and the refused 0.00141 enclose the limit.
        int want;
    } cases[] = {{{0.001, 1, 0}, 1}, {{0.002, 1, 0}, 0}, {{0.0014, 1, 0}, 1}, {{0.00141, 1, 0}, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(vector3_is_perpendicular(&x, &c.b), c.want) << c.b.x;
    }
    // Zero vectors have no direction but count as perpendicular. The null case after it gives 1 as
    // well, since the default direction is at a right angle to x.
    vector3 zero{0, 0, 0};
    EXPECT_EQ(vector3_is_perpendicular(&zero, &zero), 1);
    EXPECT_EQ(vector3_is_perpendicular(nullptr, &x), 1);
}

TEST(VectorSetGet, NullHandling) {
    // A null output is accepted and the call then has nothing to write.
    vector3_set(1, 2, 3, nullptr);
    vector3 v;
    vector3_set(1, 2, 3, &v);
    double x = 0, z = 0;
    vector3_get(&v, &x, nullptr, &z);
    EXPECT_EQ(x, 1);
    EXPECT_EQ(z, 3);
    // With a null source the non-null outputs are set to 0, so the 1 and 3 stored just before must
    // disappear. The copies below follow the same rule and fill their target with zeros.
    vector3_get(nullptr, &x, nullptr, &z);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(z, 0);
    vector3 c{5, 5, 5};
    vector3_copy(nullptr, &c);
    expect_vec(c, 0, 0, 0);
    double n[3] = {1, 2, 3};
    vectorn_copy(3, nullptr, n);
    EXPECT_EQ(n[2], 0);
    // A count of 0 gives the empty sum, 0, whatever the arrays hold.
    EXPECT_EQ(vectorn_dot(0, n, n), 0.0);
}

// Fills a transform from the seed alone, so the same seed rebuilds the same values later for
// comparison. The linear part is neither orthonormal nor symmetric, so a swapped index or order
// shows up in the results.
transform3 sample_transform(double seed) {
    transform3 t;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            t.r[i][j] = std::sin(seed + 3 * i + j);
        }
        t.t[i] = std::cos(seed * (i + 2));
    }
    return t;
}

// compose(a, b) applies b first: the composed transform must send p where a sends b(p). The two
// ways round differently, hence the tolerance of 1e-14.
TEST(Transform3, ComposeAndApply) {
    transform3 a = sample_transform(1), b = sample_transform(2), ab;
    EXPECT_EQ(transform3_compose(&a, &b, &ab), 0);
    vector3 p{0.3, -1.2, 2.5}, pb, pab, direct;
    transform3_apply(&b, &p, &pb);
    transform3_apply(&a, &pb, &pab);
    transform3_apply(&ab, &p, &direct);
    expect_vec(direct, pab.x, pab.y, pab.z, 1e-14);

    // compose(a, b, a) with a translation gives the fresh-output result.
    transform3 inplace = a;
    // memcmp asks for the same bits as the result into a fresh output, so a compose that read an
    // entry it had already overwritten would fail here.
    transform3_compose(&inplace, &b, &inplace);
    EXPECT_EQ(std::memcmp(&inplace, &ab, sizeof ab), 0);
    inplace = b;
    transform3_compose(&a, &inplace, &inplace);
    EXPECT_EQ(std::memcmp(&inplace, &ab, sizeof ab), 0);

    transform3 out;
    // A null transform stands for the identity, on either side or on both.
    transform3_compose(nullptr, nullptr, &out);
    transform3 id;
    transform3_copy(nullptr, &id);
    EXPECT_EQ(std::memcmp(&out, &id, sizeof id), 0);
    transform3_compose(nullptr, &b, &out);
    EXPECT_EQ(std::memcmp(&out, &b, sizeof b), 0);
    transform3_compose(&a, nullptr, &a);  // nothing to copy onto itself
    // The expected value is rebuilt from seed 1, because a itself was the output of the call.
    EXPECT_EQ(a.t[0], sample_transform(1).t[0]);

    vector3 q;
    transform3_apply(nullptr, &p, &q);
    expect_vec(q, p.x, p.y, p.z);
    // A null vector is taken as zero, so the linear part maps it to zero.
    transform3_apply_linear(&a, nullptr, &q);
    expect_vec(q, 0, 0, 0);
}

TEST(Transform3, AxesAndNormalize) {
    transform3 t = sample_transform(3);
    vector3 x, y, z, o;
    transform3_get_axes(&t, &x, &y, &z, &o);
    // The axes are the columns of the matrix: the z component of the y axis sits in row 2, column
    // 1.
    EXPECT_EQ(y.z, t.r[2][1]);
    EXPECT_EQ(o.y, t.t[1]);
    transform3_get_axes(nullptr, &x, nullptr, &z, &o);
    expect_vec(x, 1, 0, 0);
    expect_vec(z, 0, 0, 1);
    expect_vec(o, 0, 0, 0);

    // The axes have lengths 2, 3 and 4, so normalizing leaves a single 1 or -1 in each column.
    vector3 nx{2, 0, 0}, ny{0, 0, 3}, nz{0, -4, 0};
    transform3_set_axes(&t, &nx, &ny, &nz, nullptr);
    // Read after the axes are set, so the later check concerns only what normalizing does to the
    // translation.
    double tx = t.t[0];
    EXPECT_EQ(transform3_normalize_axes(&t), 0);
    EXPECT_EQ(t.r[0][0], 1);
    EXPECT_EQ(t.r[2][1], 1);
    EXPECT_EQ(t.r[1][2], -1);
    EXPECT_EQ(t.t[0], tx);

    transform3 bad = t;
    // The x axis could be normalized but the z axis is too short. The matrix must keep its old
    // bits as a whole, so lengths have to be checked before anything is written.
    vector3 tiny{0, 1e-12, 0};
    transform3_set_axes(&bad, &nx, nullptr, &tiny, nullptr);
    transform3 before = bad;
    EXPECT_EQ(transform3_normalize_axes(&bad), MATH_E_TOO_SHORT);
    EXPECT_EQ(std::memcmp(&bad, &before, sizeof bad), 0);
}

TEST(MatrixMultiply, RowMajorProduct) {
    // Row 0 gives 1*1 + 2*0 + 3*(-1) = -2 and row 1 gives 4*1 + 5*0 + 6*(-1) = -2.
    const double A[6] = {1, 2, 3, 4, 5, 6};  // 2 by 3
    const double B[3] = {1, 0, -1};          // 3 by 1
    double C[2];
    matrix_multiply(2, 3, 1, A, B, C);
    EXPECT_EQ(C[0], -2);
    EXPECT_EQ(C[1], -2);
}

// ---------------------------------------------------------------------------
// Aliasing: each operation with its output equal to each of its inputs gives
// the result into a separate output.
// ---------------------------------------------------------------------------

struct AliasCase {
    const char* name;
    int inputs;  // how many vector inputs (1 or 2)
    // Runs the operation on in0, in1 into out.
    std::function<void(double* in0, double* in1, double* out)> run;
    int width;  // doubles per vector
};

// Found by the test framework through argument-dependent lookup, so a failing case is shown by its
// name and not as raw bytes.
void PrintTo(const AliasCase& c, std::ostream* os) { *os << c.name; }

class Aliasing : public ::testing::TestWithParam<AliasCase> {};

TEST_P(Aliasing, OutputMayBeAnyInput) {
    const AliasCase& c = GetParam();
    // Twelve doubles hold a transform, the widest operand in the table; shorter operations use the
    // front of the buffers.
    double u[12], v[12];
    for (int i = 0; i < 12; ++i) {
        // These values are exact in binary and mix signs and sizes: u starts 0.25, 0.75, 1.25,
        // 4.75 and v starts -2, -1.25, -3.5, 0.25.
        u[i] = 0.25 + 1.5 * i - (i % 3);
        v[i] = -2.0 + 0.75 * i * (i % 2 ? 1 : -1);
    }
    double want[12] = {0};
    double a0[12], a1[12];
    std::memcpy(a0, u, sizeof u);
    std::memcpy(a1, v, sizeof v);
    c.run(a0, a1, want);
    for (int which = 0; which < c.inputs; ++which) {
        // Both inputs are restored before each run, because the previous run wrote its output over
        // one of them.
        std::memcpy(a0, u, sizeof u);
        std::memcpy(a1, v, sizeof v);
        double* out = which == 0 ? a0 : a1;
        c.run(a0, a1, out);
        for (int i = 0; i < c.width; ++i) {
            EXPECT_EQ(out[i], want[i]) << c.name << " output = input " << which << " at " << i;
        }
    }
}

// These casts let one buffer of doubles serve as different operand types. They rely on the types
// being plain runs of doubles without padding.
#define V2(p) reinterpret_cast<vector2*>(p)
#define V3(p) reinterpret_cast<vector3*>(p)
#define T3(p) reinterpret_cast<transform3*>(p)
#define TF2(p) reinterpret_cast<transform2*>(p)

// Operations with one input ignore the second pointer, and the last number in an entry limits the
// comparison to the doubles the operation writes. The name also becomes the test suffix, so it
// must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Vector, Aliasing,
    ::testing::Values(
        AliasCase{"vector2_add", 2,
                  [](double* a, double* b, double* o) { vector2_add(V2(a), V2(b), V2(o)); }, 2},
        AliasCase{"vector2_add_r", 2,
                  [](double* a, double* b, double* o) { vector2_add_r(V2(a), V2(b), V2(o)); }, 2},
        AliasCase{"vector3_add", 2,
                  [](double* a, double* b, double* o) { vector3_add(V3(a), V3(b), V3(o)); }, 3},
        AliasCase{"vector3_add_r", 2,
                  [](double* a, double* b, double* o) { vector3_add_r(V3(a), V3(b), V3(o)); }, 3},
        AliasCase{"vectorn_add", 2,
                  [](double* a, double* b, double* o) { vectorn_add(7, a, b, o); }, 7},
        AliasCase{"vectorn_add_r", 2,
                  [](double* a, double* b, double* o) { vectorn_add_r(7, a, b, o); }, 7},
        AliasCase{"vector2_sub", 2,
                  [](double* a, double* b, double* o) { vector2_sub(V2(a), V2(b), V2(o)); }, 2},
        AliasCase{"vector2_sub_r", 2,
                  [](double* a, double* b, double* o) { vector2_sub_r(V2(a), V2(b), V2(o)); }, 2},
        AliasCase{"vector3_sub", 2,
                  [](double* a, double* b, double* o) { vector3_sub(V3(a), V3(b), V3(o)); }, 3},
        AliasCase{"vector3_sub_r", 2,
                  [](double* a, double* b, double* o) { vector3_sub_r(V3(a), V3(b), V3(o)); }, 3},
        AliasCase{"vectorn_sub", 2,
                  [](double* a, double* b, double* o) { vectorn_sub(7, a, b, o); }, 7},
        AliasCase{"vectorn_sub_r", 2,
                  [](double* a, double* b, double* o) { vectorn_sub_r(7, a, b, o); }, 7},
        AliasCase{"vector3_scale", 1,
                  [](double* a, double*, double* o) { vector3_scale(-1.5, V3(a), V3(o)); }, 3},
        AliasCase{"vector3_scale_r", 1,
                  [](double* a, double*, double* o) { vector3_scale_r(-1.5, V3(a), V3(o)); }, 3},
        AliasCase{"vectorn_scale", 1,
                  [](double* a, double*, double* o) { vectorn_scale(9, 3.0, a, o); }, 9},
        AliasCase{"vectorn_scale_r", 1,
                  [](double* a, double*, double* o) { vectorn_scale_r(9, 3.0, a, o); }, 9},
        AliasCase{
            "vector3_lincomb", 2,
            [](double* a, double* b, double* o) { vector3_lincomb(2, V3(a), -3, V3(b), V3(o)); },
            3},
        AliasCase{
            "vector3_lincomb_r", 2,
            [](double* a, double* b, double* o) { vector3_lincomb_r(2, V3(a), -3, V3(b), V3(o)); },
            3},
        AliasCase{"vectorn_lincomb", 2,
                  [](double* a, double* b, double* o) { vectorn_lincomb(5, 2, a, -3, b, o); }, 5},
        AliasCase{"vectorn_lincomb_r", 2,
                  [](double* a, double* b, double* o) { vectorn_lincomb_r(5, 2, a, -3, b, o); }, 5},
        AliasCase{"vector3_cross", 2,
                  [](double* a, double* b, double* o) { vector3_cross(V3(a), V3(b), V3(o)); }, 3},
        AliasCase{"vector3_cross_r", 2,
                  [](double* a, double* b, double* o) { vector3_cross_r(V3(a), V3(b), V3(o)); }, 3},
        AliasCase{"vector3_perpendicular", 1,
                  [](double* a, double*, double* o) { vector3_perpendicular(V3(a), V3(o)); }, 3},
        AliasCase{"vector3_normalize", 1,
                  [](double* a, double*, double* o) { vector3_normalize(V3(a), V3(o)); }, 3},
        // Transforms: in0 holds the transform (12 doubles), in1 the vector.
        AliasCase{
            "transform3_apply_linear", 2,
            [](double* a, double* b, double* o) { transform3_apply_linear(T3(a), V3(b), V3(o)); },
            3},
        AliasCase{"transform3_apply", 2,
                  [](double* a, double* b, double* o) { transform3_apply(T3(a), V3(b), V3(o)); },
                  3},
        AliasCase{"transform2_apply", 2,
                  [](double* a, double* b, double* o) { transform2_apply(TF2(a), V2(b), V2(o)); },
                  2},
        AliasCase{"transform3_compose", 2,
                  [](double* a, double* b, double* o) { transform3_compose(T3(a), T3(b), T3(o)); },
                  12}),
    [](const ::testing::TestParamInfo<AliasCase>& info) { return std::string(info.param.name); });

// The transform applications write a vector; with the output equal to the
// transform argument only the leading doubles change, which the table checks.

TEST(RowsCheckOrthonormal, ReportsLargestDeviationsAsSpelled) {
    ReportCapture capture(/*runMode=*/1);
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_EQ(rows_check_orthonormal(3, 3, identity), 0);
    EXPECT_EQ(capture.text(), "");
    // Row 1 has squared length 0.25 + 1 = 1.25, which is 0.25 away from 1, and its dot product
    // with row 0 is 0.5. The answer is still 0: the deviations appear only in the text.
    const double rows[4] = {1, 0, 0.5, 1};
    EXPECT_EQ(rows_check_orthonormal(2, 2, rows), 0);
    EXPECT_EQ(capture.text(),
              ":  Max diviation from 1 on the diagonal is 0.250000 at 1 (INFO MESSAGE)\n"
              ":  Max diviation from 0 off the diagonal is 0.500000 at (0,1) (INFO MESSAGE)\n");
}

// The same rows as above, so the run mode alone decides whether the text is written.
TEST(RowsCheckOrthonormal, SilentInNormalRunMode) {
    ReportCapture capture(/*runMode=*/0);
    const double rows[4] = {1, 0, 0.5, 1};
    EXPECT_EQ(rows_check_orthonormal(2, 2, rows), 0);
    EXPECT_EQ(capture.text(), "");
}

}  // namespace
