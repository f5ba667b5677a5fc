#pragma once
// Shared by the math library's sources: the core's reporters and the
// constants the algorithms name.

#include <cmath>

#include "btk/mem.h"
#include "coretools/math/types.h"
#include "coretools/math/vector.h"
#include "coretools/report.h"
#include "coretools/runmode.h"
#include "coretools/scratch.h"
#include "coretools/spg.h"

// NaN and values outside the int range give INT_MIN, as the processor's own
// conversion does; the plain C++ conversion would be undefined.
int ctmath_double_to_int(double x);

namespace ctmath {

// How many of a and b lie within lim of zero (0, 1 or 2): the first step of
// every tolerant equality test.
inline int small_count(double a, double b, double lim) {
    return (std::fabs(a) <= lim ? 1 : 0) + (std::fabs(b) <= lim ? 1 : 0);
}

// The core's scratch buffer: `count` entries set to `fill`, local up to
// `Local` entries, else from the base library (coretools/scratch.h).
template <typename T, int Local>
using Scratch = coretools::Scratch<T, Local>;

inline constexpr double kPi = 3.141592653589793;
inline constexpr double kTwoPi = 6.283185307179586;
}  // namespace ctmath

// Three-vector arithmetic by value, for the geometric sources.
inline vector3 sub(const vector3& a, const vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline double dot(const vector3& a, const vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline vector3 axpy(const vector3& p, double t, const vector3& d) {
    return {p.x + t * d.x, p.y + t * d.y, p.z + t * d.z};
}
inline vector3 cross(const vector3& a, const vector3& b) {
    vector3 r;
    vector3_cross(&a, &b, &r);
    return r;
}

inline const matrix4 kIdentity4{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
