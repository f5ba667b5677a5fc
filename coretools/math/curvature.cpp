// Curve and surface differential quantities.
//
// The switch "new_curv_vect" is looked up once per process; the function
// found (if any) is asked on every call.

#include <cmath>

#include "coretools/binding.h"
#include "coretools/math/curvature.h"
#include "coretools/math/planes.h"
#include "coretools/math/scalar.h"
#include "coretools/math/vector.h"
#include "math_internal.h"

namespace {

vector3 at(const double* v, int k) { return {v[3 * k], v[3 * k + 1], v[3 * k + 2]}; }

// c^2 Suu + 2 c s Suv + s^2 Svv
vector3 second_along(const double second[9], double c, double s) {
    vector3 r;
    // second holds three vectors in a row: Suu from 0, Suv from 3 and Svv from 6.
    for (int i = 0; i < 3; ++i) {
        vector3_set_axis(r, i,
                         c * c * second[i] + 2 * c * s * second[3 + i] + s * s * second[6 + i]);
    }
    return r;
}

// The tangent coordinates (c, s) of dir in the basis (U, V).
int tangent_coords(const double first[6], const vector3* dir, double cs[2]) {
    const vector3 uv[2] = {at(first, 0), at(first, 1)};
    return vector3_split_two(uv, dir, cs);
}

}  // namespace

int use_new_curv_vect() {
    static const kdx_func bound =
        kdx_is_bound("new_curv_vect") ? kdx_call("new_curv_vect") : nullptr;
    // Counts as on when no function is bound; a bound one turns it off by returning 0.
    return !bound || bound() != 0 ? 1 : 0;
}

// out is cleared before the inputs are read, so it must not be d1 or d2. On failure it stays zero.
int curve_curvature_vector(const vector3* d1, const vector3* d2, vector3* out) {
    *out = vector3{0, 0, 0};
    double l2 = dot(*d1, *d1);
    // The limits apply to the squared length, so they mean lengths of 1e-9 and 1e-4. The negated
    // form refuses NaN too.
    if (!(l2 >= (use_new_curv_vect() ? 1e-18 : 1e-8))) {
        return MATH_E_BAD_INPUT;
    }
    vector3 n, k;
    // (d1 x d2) x d1 is the part of d2 perpendicular to d1, times l2; dividing by l2 twice leaves
    // the curvature vector. With d1 = (2, 0, 0) and d2 = (0, 2, 0), k = (0, 8, 0) and out = (0,
    // 0.5, 0), a radius of 2.
    vector3_cross(d1, d2, &n);
    vector3_cross(&n, d1, &k);
    vector3_scale(1.0 / l2 / l2, &k, out);
    return 0;
}

int surface_principal_curvatures(const double first[6], const double second[9],
                                 const vector3* normal, double tol, double min_u, double min_v,
                                 double curv[2], int* distinct, double param_dirs[4],
                                 double dirs[6]) {
    vector3 U = at(first, 0), V = at(first, 1);
    // E, F, G measure the tangents and L, M, N the second derivatives along the normal, which must
    // be of unit length for true curvatures.
    double E = dot(U, U), F = dot(U, V), G = dot(V, V);
    double L = dot(at(second, 0), *normal), M = dot(at(second, 1), *normal),
           N = dot(at(second, 2), *normal);
    // F * F reaches E * G when U and V are parallel, and the quadratic would then lose its leading
    // term. Tangents shorter than min_u or min_v are refused here as well.
    if (E * G * 0.9999980400009604 < F * F || min_u * min_u > E || G < min_v * min_v) {
        return MATH_E_NEAR_PARALLEL;
    }
    double roots[2] = {0, 0};
    int kind = -1;
    // The roots k make the matrix (L - kE, M - kF; M - kF, N - kG) singular. With E = G = 1, F = M
    // = 0, L = 2 and N = 1 this is k^2 - 3k + 2 = 0, so k is 2 or 1.
    solve_quadratic_tol(E * G - F * F, -(E * N + G * L - 2 * F * M), L * N - M * M, tol, roots,
                        &kind);
    if (kind == 2) {
        *distinct = 1;
        // Ordered by signed value, not by magnitude.
        curv[0] = std::fmax(roots[0], roots[1]);
        curv[1] = std::fmin(roots[0], roots[1]);
    } else if (kind == 1) {
        *distinct = 0;
        // With equal curvatures no direction stands out, so param_dirs and dirs are left unwritten
        // although the status is 0.
        curv[0] = curv[1] = roots[0];
        return 0;
    } else {
        return MATH_E_NO_CURVATURE;
    }
    if (!param_dirs && !dirs) {
        return 0;
    }
    double du[2], dv[2];
    vector3 d[2];
    for (int i = 0; i < 2; ++i) {
        double k = curv[i], a = L - k * E, b = M - k * F;
        if (std::fabs(a) < 1e-9 && std::fabs(b) < 1e-9) {
            if (std::fabs(k) < 1e-9) {
                a = E, b = F;
            } else {
                // The first row vanished, so the second row of the same matrix supplies the
                // equation a du + b dv = 0.
                a = b, b = N - k * G;
            }
        }
        if (!(std::fabs(a) >= 1e-15 || std::fabs(b) >= 1e-15)) {
            return MATH_E_NO_DIRECTION;
        }
        // Dividing by the larger coefficient keeps the ratio within -1 to 1 and avoids a zero
        // divisor.
        if (std::fabs(b) > std::fabs(a)) {
            du[i] = 1, dv[i] = -a / b;
        } else {
            du[i] = -b / a, dv[i] = 1;
        }
        // This is the length of du U + dv V in space, so the directions come out as unit vectors.
        double len = std::sqrt(E * du[i] * du[i] + 2 * F * du[i] * dv[i] + G * dv[i] * dv[i]);
        du[i] /= len;
        dv[i] /= len;
        vector3_lincomb(du[i], &U, dv[i], &V, &d[i]);
    }
    vector3 c;
    vector3_cross(&d[0], &d[1], &c);
    // The second direction is flipped where needed so that the first, the second and the normal
    // form a right-handed set. Parameter and space forms must flip together.
    if (dot(c, *normal) < 0) {
        du[1] = -du[1], dv[1] = -dv[1];
        d[1] = vector3{-d[1].x, -d[1].y, -d[1].z};
    }
    if (param_dirs) {
        param_dirs[0] = du[0], param_dirs[1] = dv[0], param_dirs[2] = du[1], param_dirs[3] = dv[1];
    }
    if (dirs) {
        for (int i = 0; i < 2; ++i) {
            dirs[3 * i] = d[i].x, dirs[3 * i + 1] = d[i].y, dirs[3 * i + 2] = d[i].z;
        }
    }
    return 0;
}

int surface_second_deriv_along(const double first[6], const double second[9], const vector3* dir,
                               vector3* out) {
    // dir is normalised first, so its length has no effect on the result.
    vector3 t;
    int status = vector3_normalize(dir, &t);
    if (status != 0) {
        return status;
    }
    double cs[2];
    status = tangent_coords(first, &t, cs);
    if (status != 0) {
        return status;
    }
    *out = second_along(second, cs[0], cs[1]);
    return 0;
}

int surface_derivs_along_param_dir(const double first[6], const double second[9],
                                   const vector3* dir, vector3* out_dir, vector3* out_second) {
    double cs[2];
    int status = tangent_coords(first, dir, cs);
    if (status != 0) {
        return status;
    }
    // Here (c, s) has unit length in the parameter plane, not in space: coordinates (3, 4) become
    // (0.6, 0.8), and out_dir need not be a unit vector.
    double l = std::sqrt(cs[0] * cs[0] + cs[1] * cs[1]);
    if (!(l >= 1e-9)) {
        return MATH_E_TOO_SHORT;
    }
    double c = cs[0] / l, s = cs[1] / l;
    if (out_dir) {
        vector3 U = at(first, 0), V = at(first, 1);
        vector3_lincomb(c, &U, s, &V, out_dir);
    }
    if (out_second) {
        *out_second = second_along(second, c, s);
    }
    return 0;
}

int surface_map_tangent(const double first[6], const double pair[6], const vector3* dir,
                        vector3* out) {
    double cs[2];
    int status = tangent_coords(first, dir, cs);
    if (status != 0) {
        return status;
    }
    // The coordinates of dir in the first basis are reused in the second, so U goes to A and V to
    // B. dir is not normalised: 2 U + 3 V gives 2 A + 3 B.
    vector3 A = at(pair, 0), B = at(pair, 1);
    vector3_lincomb(cs[0], &A, cs[1], &B, out);
    return 0;
}
