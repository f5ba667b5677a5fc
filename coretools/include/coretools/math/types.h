#pragma once
// Area math: the value types of the math library. Plain aggregates of doubles, laid out
// exactly as callers and stored data expect (checked below), so arrays of
// them can be read as consecutive doubles.
//
//   vector2      x, y
//   vector3      x, y, z; its first two members read as a vector2
//   transform3   R by rows (r00 r01 r02 r10 ... r22), then t; p maps to R p + t
//                (column vectors); column j of R is the frame's j-th axis
//   transform2   two rows (a b c); (x, y) maps to (a0 x + b0 y + c0, ...)
//   matrix3      nine doubles by rows
//   matrix4      sixteen doubles by rows; row vectors: [x y z 1] M
//   matrix4f     the same in single precision
//   outline      lower corner, then upper corner (an axis-aligned box)
//   rect2        xmin, ymin, xmax, ymax

#include "coretools/ctstatus.h"

#include <bit>
#include <cstdint>

struct vector2 {
    double x;
    double y;
};

struct vector3 {
    double x;
    double y;
    double z;
};

struct transform3 {
    double r[3][3];  // linear part by rows
    double t[3];     // translation (the frame's origin)
};

struct transform2 {
    double m[2][3];  // rows (a0 b0 c0) and (a1 b1 c1)
};

struct matrix3 {
    double m[3][3];
};

struct matrix4 {
    double m[4][4];
};

struct matrix4f {
    float m[4][4];
};

struct outline {
    double lo[3];
    double hi[3];
};

struct rect2 {
    double lo[2];
    double hi[2];
};

static_assert(sizeof(vector2) == 2 * sizeof(double));
static_assert(sizeof(vector3) == 3 * sizeof(double));
static_assert(sizeof(transform3) == 12 * sizeof(double));
static_assert(sizeof(transform2) == 6 * sizeof(double));
static_assert(sizeof(matrix3) == 9 * sizeof(double));
static_assert(sizeof(matrix4) == 16 * sizeof(double));
static_assert(sizeof(matrix4f) == 16 * sizeof(float));
static_assert(sizeof(outline) == 6 * sizeof(double));
static_assert(sizeof(rect2) == 4 * sizeof(double));

// The largest double below 1e9 (999999999.9999999): an unbounded ratio, and
// the corners of the empty outline.
inline constexpr double BIG_BOUND = std::bit_cast<double>(std::uint64_t{0x41CDCD64FFFFFFFF});
static_assert(BIG_BOUND < 1e9 && BIG_BOUND > 999999999.9999998);

// The component of a vector3 by axis number (0 x, 1 y, 2 z).
inline double vector3_axis(const vector3& v, int axis) {
    return axis == 0 ? v.x : (axis == 1 ? v.y : v.z);
}
inline void vector3_set_axis(vector3& v, int axis, double value) {
    (axis == 0 ? v.x : (axis == 1 ? v.y : v.z)) = value;
}

// The statuses of the math library: 0 success, else a number of one space
// that every area shares (a caller may pass on a callee's status). Each
// header says what a number means for its own functions; the names give the
// broad sense. The numbers are answered to callers outside: never renumber.
enum math_status : int {
    MATH_OK = CT_OK,
    MATH_E_DEGENERATE = CT_E_DEGENERATE,  // a singular linear system, or a degenerate segment
    MATH_E_TOO_SHORT =
        CT_E_TOO_SHORT,       // a vector too short to normalise, or too degenerate to invert
    MATH_E_NONE = CT_E_NONE,  // nothing found, no input or output, no unique solution
    MATH_E_SINGULAR =
        CT_E_SINGULAR,  // singular, rank-deficient, not unique, a derivative too small
    MATH_E_UNSUPPORTED = CT_E_UNSUPPORTED,    // an unsupported mode or description
    MATH_E_PARALLEL = CT_E_PARALLEL,          // parallel or degenerate directions
    MATH_E_TOO_FEW_ROWS = CT_E_TOO_FEW_ROWS,  // fewer rows than columns
    MATH_E_NOT_ALIGNED = CT_E_NOT_ALIGNED,    // two sets of points and directions cannot be aligned
    MATH_E_BAD_INPUT = CT_E_BAD_INPUT,  // a missing, zero or out-of-range argument; a breakdown
    MATH_E_FAILED = CT_E_NO_SOLUTION,  // a zero pivot, no solution, a root not bracketed, a failure
    MATH_E_NO_CONVERGENCE = CT_E_NO_CONVERGENCE,  // no convergence within the iteration limit
    MATH_E_DISJOINT = CT_E_DISJOINT,              // no intersection; intervals that do not join
    MATH_E_NO_DIRECTION = CT_E_NO_DIRECTION,      // a principal direction cannot be formed
    MATH_E_NO_CURVATURE = CT_E_NO_CURVATURE,      // no real principal curvatures
    MATH_E_INCONSISTENT =
        CT_E_INCONSISTENT,  // fewer equations than unknowns, a singular map, bad loops
    MATH_E_REFLECTION = CT_E_REFLECTION,        // the matrix is a reflection
    MATH_E_NEAR_PARALLEL = CT_E_NEAR_PARALLEL,  // two directions nearly parallel or too short
};
