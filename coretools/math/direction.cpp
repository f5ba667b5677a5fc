// Angles and direction tests.
//
// Divisions, in order:
//   1. Parallel and perpendicular tests
//   2. Angles
//   3. Sectors and transversality
//   4. Trigonometric equations and clamped inverses

#include <cmath>

#include "coretools/math/direction.h"
#include "coretools/math/vector.h"
#include "math_internal.h"

using ctmath::kPi;
using ctmath::kTwoPi;

namespace {

// Stands in for a null direction in isvecpar and vector3_is_perpendicular_tol.
const vector3 kZAxis{0, 0, 1};

// a - (a . n) n
vector3 project_to_plane(const vector3* a, const vector3* n) {
    // n must have unit length, as nothing divides by n . n: for a = (1, 0, 1) and n = (0, 0, 2)
    // the result is (1, 0, -3), which is not in the plane.
    vector3 out;
    vector3_lincomb(1.0, a, -vector3_dot(a, n), n, &out);
    return out;
}

}  // namespace

// ===========================================================================
// 1. Parallel and perpendicular tests
// ===========================================================================

int isvecpar(const vector3* a, const vector3* b) {
    if (!a) {
        a = &kZAxis;
    }
    if (!b) {
        b = &kZAxis;
    }
    // Returns 1 for the same direction, -1 for opposite ones and 0 otherwise. The cosine limit
    // corresponds to about 0.0014 radians. Both vectors must be longer than 1e-9; a shorter one
    // gives 0, with a message if the product of the squared lengths is not zero.
    double sa = vector3_dot(a, a), sb = vector3_dot(b, b);
    double p = sa * sb, d = vector3_dot(a, b);
    if (sa > 1e-18 && sb > 1e-18) {
        double cosine = d / std::sqrt(p);
        if (cosine > 0.99999902) {
            return 1;
        }
        if (cosine < -0.99999902) {
            return -1;
        }
        return 0;
    }
    if (p != 0.0) {
        dbg_err_info("isvecpar", "non-zero vector");
    }
    return 0;
}

// A vector along n has no projection left, so the answer is then 0.
int isvecpar_in_plane(const vector3* a, const vector3* b, const vector3* n) {
    vector3 pa = project_to_plane(a, n), pb = project_to_plane(b, n);
    return isvecpar(&pa, &pb);
}

int vector3_parallel_dir_in_plane(const vector3* a, const vector3* b, const vector3* n) {
    vector3 pa = project_to_plane(a, n), pb = project_to_plane(b, n);
    return vector3_parallel_dir(&pa, &pb);
}

// The cross product is not divided by the lengths, so the limit means 0.0014 radians only for unit
// vectors. Opposite directions count as parallel, and so does a zero vector.
int vector3_is_parallel_cross(const vector3* a, const vector3* b) {
    vector3 c;
    vector3_cross(a, b, &c);
    return vector3_dot(&c, &c) < 1.96e-6 ? 1 : 0;
}

int vector3_is_perpendicular_tol(const vector3* a, const vector3* b, double tol) {
    if (!a) {
        a = &kZAxis;
    }
    if (!b) {
        b = &kZAxis;
    }
    double d = vector3_dot(a, b);
    // Compares the squared cosine with tol squared, multiplied out to avoid a root and a division.
    // A zero vector therefore counts as perpendicular to anything.
    return tol * tol * vector3_dot(a, a) * vector3_dot(b, b) >= d * d ? 1 : 0;
}

// The tolerance is the sine of the deviation from a right angle, so about 5.1 degrees are allowed.
int vector3_is_perpendicular_loose(const vector3* a, const vector3* b) {
    return vector3_is_perpendicular_tol(a, b, 0.0894725602045);
}

// ===========================================================================
// 2. Angles
// ===========================================================================

double true_angle_between_vectors(const vector3* a, const vector3* b) {
    // The arctangent of cross length and dot product needs no unit vectors and stays accurate near
    // 0 and pi, where an arccosine loses digits. The result lies between 0 and pi.
    vector3 c;
    vector3_cross(a, b, &c);
    double y = std::sqrt(vector3_dot(&c, &c));
    double x = vector3_dot(a, b);
    if (std::fabs(y) < 1e-20 && std::fabs(x) < 1e-20) {
        dbg_err_order_debug("true_angle_between_vectors",
                            "one or both vectors are 0; returning 0.0");
        return 0.0;
    }
    return std::fabs(std::atan2(y, x));
}

// Angle from a to b, counterclockwise about axis, between 0 and two pi; without an axis it stays
// within 0 to pi. About the z axis, from x to -y, the cross product points down, so s = -1 and the
// arctangent -pi/2 becomes 3 pi/2.
double vector3_angle_about(const vector3* axis, const vector3* a, const vector3* b) {
    vector3 n;
    vector3_cross(a, b, &n);
    double s = vector3_length(&n);
    if (axis && vector3_dot(axis, &n) <= 0) {
        s = -s;
    }
    double t = std::atan2(s, vector3_dot(a, b));
    if (t < 0) {
        t += kTwoPi;
    }
    return t;
}

// Returns 1 for equal angles, -1 for supplementary ones and 0 otherwise. If both pairs are
// parallel, the product of their signs gives the same answer, as the angles are 0 or pi. Two right
// angles meet both tests below, and the equality test comes first, so they give 1.
int vector_pairs_same_angle(const vector3* a, const vector3* b, const vector3* c,
                            const vector3* d) {
    int p = isvecpar(a, b), q = isvecpar(c, d);
    if (p != 0 && q != 0) {
        return p * q;
    }
    if (p != 0 || q != 0) {
        return 0;
    }
    vector3 ab, cd;
    vector3_cross(a, b, &ab);
    vector3_cross(c, d, &cd);
    double alpha = vector3_angle_about(&ab, a, b);
    double beta = vector3_angle_about(&cd, c, d);
    if (std::fabs(alpha - beta) < 0.0014) {
        return 1;
    }
    // Supplementary only when the sum is near pi from either side; any sum
    // past pi is not.
    if (std::fabs(kPi - (alpha + beta)) < 0.0014) {
        return -1;
    }
    return 0;
}

// ===========================================================================
// 3. Sectors and transversality
// ===========================================================================

namespace {

// alpha, beta and gamma are the signed cross products a x d, b x d and a x b. A sector of up to
// half a turn needs d past a and also before b; a wider one needs only one of these. For a = (1,
// 0), b = (0, 1), d = (1, 1) they are 1, -1, 1 and the answer is 1; with a and b swapped it is 0.
int sector_answer(double alpha, double beta, double gamma) {
    if (gamma >= 0) {
        return (alpha >= 0 && beta <= 0) ? 1 : 0;
    }
    return (alpha >= 0 || beta <= 0) ? 1 : 0;
}

}  // namespace

int vector3_in_sector(const vector3* a, const vector3* b, const vector3* d, const vector3* n) {
    // For unit vectors this accepts d within about 5.1 degrees of either border, whichever side it
    // lies on.
    if (vector3_dot(a, d) > 0.996 || vector3_dot(b, d) > 0.996) {
        return 1;
    }
    vector3 ad, bd, ab;
    vector3_cross(a, d, &ad);
    vector3_cross(b, d, &bd);
    vector3_cross(a, b, &ab);
    double alpha = vector3_dot(&ad, n), beta = vector3_dot(&bd, n), gamma = vector3_dot(&ab, n);
    // With a and b in line the sign of gamma is only noise. Equal directions enclose no sector;
    // opposite ones enclose a half turn, which a positive gamma selects.
    if (std::fabs(gamma) < 1e-9) {
        if (vector3_dot(a, b) > 0) {
            return 0;
        }
        gamma = 1.0;
    }
    return sector_answer(alpha, beta, gamma);
}

// Plane version of vector3_in_sector. tol is compared with raw cross products, so its meaning
// scales with the vector lengths.
int vector2_in_sector(const vector2* a, const vector2* b, const vector2* d, double tol) {
    double alpha = a->x * d->y - a->y * d->x;
    double beta = b->x * d->y - b->y * d->x;
    if ((std::fabs(alpha) < tol && vector2_dot(a, d) > 0) ||
        (std::fabs(beta) < tol && vector2_dot(b, d) > 0)) {
        return 1;
    }
    double gamma = a->x * b->y - a->y * b->x;
    if (std::fabs(gamma) < 2 * tol) {
        if (vector2_dot(a, b) > 0) {
            return 0;
        }
        gamma = tol;
    }
    return sector_answer(alpha, beta, gamma);
}

// Vectors in line give 1, so callers cannot tell them from a left turn.
int vector2_turn(const vector2* a, const vector2* b) {
    return a->x * b->y - a->y * b->x >= 0 ? 1 : -1;
}

// Tests raw dot products, so tol is the sine of the angle to the plane only for unit vectors. An
// empty list gives 1.
int vectors_all_transverse(const vector3* v, int count, const vector3* n, double tol) {
    for (int i = 0; i < count; ++i) {
        if (std::fabs(vector3_dot(&v[i], n)) < tol) {
            return 0;
        }
    }
    return 1;
}

// ===========================================================================
// 4. Trigonometric equations and clamped inverses
// ===========================================================================

namespace {

// One turn is enough for solve_cos_sin, whose raw angles lie between -3 pi/2 and 5 pi/2.
double wrap_once(double t) {
    if (t > kPi) {
        return t - kTwoPi;
    }
    if (t < -kPi) {
        return t + kTwoPi;
    }
    return t;
}

// Only an excess below 1e-13, typical of round-off, is pulled back. Larger values pass through, so
// the inverse functions still return NaN for them.
double clamp_near_unit(double x) {
    if (x > 1 && x < 1 + 1e-13) {
        return 1.0;
    }
    if (x < -1 && x > -1 - 1e-13) {
        return -1.0;
    }
    return x;
}

}  // namespace

// Solves a cos t + b sin t + c = 0 by rewriting it as sin(t + psi) = s. For a = 1, b = 0, c = 0,
// psi is pi/2 and the angles are -pi/2 and pi/2. Zero a and b give 0 solutions whatever c is.
int solve_cos_sin(double a, double b, double c, double angles[2]) {
    if (a == 0 && b == 0) {
        return 0;
    }
    double psi = std::atan2(a, b);
    double s = -c / std::sqrt(a * a + b * b);
    // A NaN s (NaN coefficients, or infinite a and b) has no solution either.
    if (!(s >= -1 && s <= 1)) {
        return 0;
    }
    double t1 = wrap_once(std::asin(s) - psi);
    double t2 = wrap_once(kPi - std::asin(s) - psi);
    angles[0] = t1;
    angles[1] = t2;
    // The comparison is exact, so a double root split by round-off is reported as two angles.
    return t2 != t1 ? 2 : 1;
}

double acos_clamped(double x) { return std::acos(clamp_near_unit(x)); }

double asin_clamped(double x) { return std::asin(clamp_near_unit(x)); }

// The special cases return exact degrees near 1, 0 and -1. The arccosine is steep at the ends: 1 -
// 5e-14 would otherwise give about 0.000018 degrees.
double acos_degrees(double x) {
    if (std::fabs(x - 1) < 1e-13) {
        return 0.0;
    }
    if (std::fabs(x) < 1e-13) {
        return 90.0;
    }
    if (std::fabs(x + 1) < 1e-13) {
        return 180.0;
    }
    return acos_clamped(x) * 180.0 / kPi;
}
