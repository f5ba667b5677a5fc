// Cylindrical coordinates (r, theta, z) relative to a frame: points, finite
// differences and derivatives both ways. A null frame is the identity.
// Stateless.

#include <cmath>

#include "coretools/math/cylinder.h"
#include "coretools/math/periodic.h"
#include "coretools/math/poly.h"
#include "coretools/math/vector.h"
#include "math_internal.h"

using ctmath::kTwoPi;

namespace {

// At or below this radius the angle is treated as undefined, since computing its rate would divide
// by almost zero.
constexpr double kOnAxis = 1e-9;

struct Frame {
    vector3 X, Y, Z, O;
    explicit Frame(const transform3* f) { transform3_get_axes(f, &X, &Y, &Z, &O); }
    // a X + b Y + c Z + o O
    void combine(double a, double b, double c, double o, double out[3]) const {
        // o is 1 for points and 0 for derivatives, which must not pick up the origin.
        out[0] = a * X.x + b * Y.x + c * Z.x + o * O.x;
        out[1] = a * X.y + b * Y.y + c * Z.y + o * O.y;
        out[2] = a * X.z + b * Y.z + c * Z.z + o * O.z;
    }
};

void point_of(const Frame& fr, const double cyl[3], double out[3]) {
    double theta = cyl[1];
    // Large angles go through adjust_angle_near before the cosine and sine; the negated test sends
    // NaN there too.
    if (!(theta > -314.159 && theta < 314.159)) {
        adjust_angle_near(0, &theta);
    }
    fr.combine(cyl[0] * std::cos(theta), cyl[0] * std::sin(theta), cyl[2], 1, out);
}

void cyl_of(const Frame& fr, const double p[3], double out[3]) {
    vector3 d{p[0] - fr.O.x, p[1] - fr.O.y, p[2] - fr.O.z};
    // Dot products undo Frame::combine only if the axes are perpendicular unit vectors.
    double a = vector3_dot(&fr.X, &d), b = vector3_dot(&fr.Y, &d);
    out[0] = std::sqrt(a * a + b * b);
    // The angle lies in -pi to pi. There is no axis check here, unlike in point_to_cyl_simple.
    out[1] = std::atan2(b, a);
    out[2] = vector3_dot(&fr.Z, &d);
}

void apply_linear(const transform3* f, const double v[3], double out[3]) {
    // For derivatives, which take no translation. v is copied first, so v and out may be the same
    // array.
    vector3 in{v[0], v[1], v[2]}, o;
    if (f != nullptr) {
        transform3_apply_linear(f, &in, &o);
    } else {
        o = in;
    }
    out[0] = o.x;
    out[1] = o.y;
    out[2] = o.z;
}

}  // namespace

void cyl_to_point(const transform3* f, const double cyl[3], const double cyl_delta[3],
                  double out[3], double out_delta[3]) {
    if (cyl == nullptr) {
        return;
    }
    Frame fr(f);
    // The base point is needed for the difference even when out is null.
    double base[3];
    point_of(fr, cyl, base);
    if (out != nullptr) {
        for (int i = 0; i < 3; ++i) {
            out[i] = base[i];
        }
    }
    if (cyl_delta != nullptr && out_delta != nullptr) {
        // The change is the difference of two full conversions, not a linear estimate. With a null
        // frame, (1, 0, 0) turned by pi/2 gives about (-1, 1, 0). cyl is read again here after out
        // was written, so the two must not share storage.
        double moved[3] = {cyl[0] + cyl_delta[0], cyl[1] + cyl_delta[1], cyl[2] + cyl_delta[2]};
        double q[3];
        point_of(fr, moved, q);
        for (int i = 0; i < 3; ++i) {
            out_delta[i] = q[i] - base[i];
        }
    }
}

void point_to_cyl(const transform3* f, const double p[3], const double p_delta[3], double out[3],
                  double out_delta[3]) {
    if (p == nullptr) {
        return;
    }
    Frame fr(f);
    double base[3];
    cyl_of(fr, p, base);
    if (out != nullptr) {
        for (int i = 0; i < 3; ++i) {
            out[i] = base[i];
        }
    }
    if (p_delta != nullptr && out_delta != nullptr) {
        // p is read again after out was written, so they must not overlap. A move across the
        // negative X axis shows up as nearly a full turn: from 3.1 to -3.1 the angle change is
        // -6.2.
        double moved[3] = {p[0] + p_delta[0], p[1] + p_delta[1], p[2] + p_delta[2]}, q[3];
        cyl_of(fr, moved, q);
        for (int i = 0; i < 3; ++i) {
            out_delta[i] = q[i] - base[i];  // the angle is not wrapped
        }
    }
}

void cyl_to_point_axes(const transform3* f, const double cyl[3], double out[3]) {
    // Unlike cyl_to_point, this neither reduces a large angle nor accepts a null cyl.
    Frame fr(f);
    fr.combine(cyl[0] * std::cos(cyl[1]), cyl[0] * std::sin(cyl[1]), cyl[2], 1, out);
}

void cyl_curve_to_point(const transform3* f, const double cyl[3], const double cyl_d1[3],
                        const double cyl_d2[3], double out[3], double out_d1[3], double out_d2[3]) {
    // The outputs build on each other: without out nothing is computed, and second derivatives
    // need cyl_d1 as well as cyl_d2. Outputs that can't be formed are left unwritten.
    if (out == nullptr) {
        return;
    }
    Frame fr(f);
    double r = cyl[0], c = std::cos(cyl[1]), s = std::sin(cyl[1]);
    fr.combine(r * c, r * s, cyl[2], 1, out);
    if (cyl_d1 == nullptr || (out_d1 == nullptr && out_d2 == nullptr)) {
        return;
    }
    double r1 = cyl_d1[0], t1 = cyl_d1[1];
    // Product rule on r cos and r sin, in frame coordinates.
    double x1 = r1 * c - t1 * r * s, y1 = r1 * s + t1 * r * c;
    if (out_d1 != nullptr) {
        fr.combine(x1, y1, cyl_d1[2], 0, out_d1);
    }
    if (out_d2 == nullptr || cyl_d2 == nullptr) {
        return;
    }
    double r2 = cyl_d2[0], t2 = cyl_d2[1];
    // Reusing y1 and x1 folds in the mixed terms: 2 y1 - t1 r c equals 2 r1 s + t1 r c. For r = 2,
    // angle 0 and a constant t1 = 3, y1 = 6 and x2 = -3 * (12 - 6) = -18, which is -r t1^2.
    double x2 = r2 * c - t1 * (2 * y1 - t1 * r * c) - r * s * t2;
    double y2 = r2 * s + t1 * (2 * x1 + t1 * r * s) + r * c * t2;
    fr.combine(x2, y2, cyl_d2[2], 0, out_d2);
}

void point_to_cyl_simple(const transform3* f, const double p[3], double out[3]) {
    // f is applied to the point itself here, whereas point_to_cyl takes axes and an origin from f
    // and projects onto them.
    vector3 in{p[0], p[1], p[2]}, q;
    if (f != nullptr) {
        transform3_apply(f, &in, &q);
    } else {
        q = in;
    }
    double r = std::sqrt(q.x * q.x + q.y * q.y);
    out[0] = r;
    // Close to the axis the angle is set to 0 instead of following rounding noise.
    out[1] = r > kOnAxis ? std::atan2(q.y, q.x) : 0;
    out[2] = q.z;
}

// ===========================================================================
// Derivatives
// ===========================================================================

void cart_to_cyl_derivs(const double P[3], const double D1[3], const double D2[3],
                        const double D12[3], int estimate1, int estimate2, double C[3],
                        int keep_turn, int use_given, double C1[3], int keep_angle1, int skip1,
                        double C2[3], int keep_angle2, int skip2, double C12[3], int keep_angle12) {
    // The position comes from P, or from C when use_given is set or when P is missing and
    // keep_turn is set. With neither source everything stays 0.
    double r = 0, theta = 0, z = 0, x = 0, y = 0;
    if (P != nullptr && !use_given) {
        x = P[0];
        y = P[1];
        r = std::sqrt(x * x + y * y);
        z = P[2];
        if (r > kOnAxis) {
            theta = std::atan2(y, x);
            // With an incoming angle of 6.5 and atan2 giving 0.2, the quotient is about -1.003 and
            // rounds to -1, so theta becomes about 6.483.
            if (keep_turn && C != nullptr) {
                // The turn of the angle nearest the incoming one.
                theta -= kTwoPi * nearest_int((theta - C[1]) / kTwoPi);
            }
        } else {
            // On the axis the position says nothing about the angle, so the incoming one is kept
            // if asked for.
            theta = keep_turn && C != nullptr ? C[1] : 0;
        }
    } else if ((use_given || keep_turn) && C != nullptr) {
        r = C[0];
        theta = C[1];
        z = C[2];
        // x and y are rebuilt from C so that they agree with r and theta in the mixed terms below.
        x = r * std::cos(theta);
        y = r * std::sin(theta);
    }
    if (C != nullptr) {
        C[0] = r;
        C[1] = theta;
        C[2] = z;
    }
    if (C1 == nullptr && C2 == nullptr && C12 == nullptr) {
        return;
    }
    double c = std::cos(theta), s = std::sin(theta);
    // Both sets of rates are kept here because the mixed derivative needs them even when C1 or C2
    // is null.
    double res[2][3] = {{0, 0, 0}, {0, 0, 0}};
    for (int k = 0; k < 2; ++k) {
        const double* Dk = k == 0 ? D1 : D2;
        // E is the derivative in the other parameter, used only for the estimate on the axis.
        const double* E = k == 0 ? D2 : D1;
        double* Ck = k == 0 ? C1 : C2;
        int estimate = k == 0 ? estimate1 : estimate2;
        int keep = k == 0 ? keep_angle1 : keep_angle2;
        int skip = k == 0 ? skip1 : skip2;
        if (Ck == nullptr && C12 == nullptr) {
            continue;
        }
        double* out = res[k];
        if (Dk != nullptr && skip == 0) {
            // The derivative is split into a radial part and a tangential part; the latter divided
            // by r is the angle rate. At r = 2 and theta = 0, (3, 4, 0) gives a radial rate of 3
            // and an angle rate of 2.
            out[0] = c * Dk[0] + s * Dk[1];
            out[2] = Dk[2];
            if (r > kOnAxis) {
                out[1] = (Dk[1] * c - Dk[0] * s) / r;
            } else if (keep == 1 && Ck != nullptr) {
                out[1] = Ck[1];
            } else if (estimate && D12 != nullptr && E != nullptr &&
                       std::fabs(E[0] * Dk[1] - E[1] * Dk[0]) < 1e-9 &&
                       std::fabs(c * E[0] + s * E[1]) > 1e-9) {
                // On the axis the tangential part and r both tend to 0, so their quotient is
                // replaced by the quotient of their rates along the other parameter. That needs
                // the two derivatives to be parallel and the other one to leave the axis.
                out[1] = (D12[1] * c - D12[0] * s) / (c * E[0] + s * E[1]);
            } else {
                out[1] = 0;
            }
        } else if ((skip == 1 || keep == 1) && Ck != nullptr) {
            // The caller's rates pass through unchanged, and also feed the mixed derivative below.
            out[0] = Ck[0];
            out[1] = Ck[1];
            out[2] = Ck[2];
        }
        if (Ck != nullptr) {
            Ck[0] = out[0];
            Ck[1] = out[1];
            Ck[2] = out[2];
        }
    }
    if (C12 == nullptr) {
        return;
    }
    if (D1 == nullptr || D2 == nullptr || D12 == nullptr) {
        C12[0] = C12[1] = C12[2] = 0;  // what it needs is missing
        return;
    }
    double r1 = res[0][0], r2 = res[1][0], t2 = res[1][1];
    double r12;
    if (r > kOnAxis) {
        // B is the second parameter's derivative of x * D1[0] + y * D1[1]. As r1 is that sum over
        // r, the quotient rule gives r12.
        double B = D2[0] * D1[0] + x * D12[0] + D2[1] * D1[1] + y * D12[1];
        r12 = (r * B - r2 * (x * D1[0] + y * D1[1])) / (r * r);
    } else if (std::fabs(s) < std::fabs(c)) {
        // On the axis r1 = D1[0] / c = D1[1] / s, and the quotient rule is applied to one of
        // these. The branch picks the larger of cosine and sine as divisor, which can't be near
        // zero.
        r12 = (D12[0] * c + D1[0] * s * t2) / (c * c);
    } else {
        r12 = (D12[1] * s - D1[1] * c * t2) / (s * s);
    }
    double t12;
    if (r > kOnAxis) {
        if (std::fabs(s) < std::fabs(c)) {
            // The angle rate solved from the y equation, (D1[1] - s r1) / (r c), is differentiated
            // with the quotient rule. The other branch does the same with the x equation, (c r1 -
            // D1[0]) / (r s), where the sine is larger.
            t12 = ((D12[1] - c * t2 * r1 - s * r12) * r * c -
                   (D1[1] - s * r1) * (r2 * c - r * s * t2)) /
                  (r * r * c * c);
        } else {
            t12 = ((c * r12 - s * t2 * r1 - D12[0]) * r * s -
                   (c * r1 - D1[0]) * (r2 * s + r * c * t2)) /
                  (r * r * s * s);
        }
    } else {
        // No estimate is made on the axis: the incoming value is kept or 0 is used.
        t12 = keep_angle12 == 1 ? C12[1] : 0;
    }
    C12[0] = r12;
    C12[1] = t12;
    C12[2] = D12[2];
}

void point_to_cyl_derivs_est(const double p[3], const double d1[3], const double d2[3],
                             const double d12[3], int estimate1, int estimate2, const transform3* f,
                             double theta, double out_cyl[3], double out_d1[3], double out_d2[3],
                             double out_d12[3]) {
    if (p == nullptr) {
        return;
    }
    vector3 in{p[0], p[1], p[2]}, q;
    if (f != nullptr) {
        transform3_apply(f, &in, &q);
    } else {
        q = in;
    }
    double Q[3] = {q.x, q.y, q.z}, e1[3], e2[3], e12[3];
    // A missing derivative leaves its local array unset, so the call below must pass null for it.
    if (d1 != nullptr) {
        apply_linear(f, d1, e1);
    }
    if (d2 != nullptr) {
        apply_linear(f, d2, e2);
    }
    if (d12 != nullptr) {
        apply_linear(f, d12, e12);
    }
    // The rates are taken at the given angle (use-given on): on the axis the
    // caller's angle is the only one there is.
    double cyl[3] = {std::sqrt(q.x * q.x + q.y * q.y), theta, q.z};
    // With use_given set, Q is not read for the position: x and y are rebuilt from the radius and
    // theta. out_cyl therefore returns the caller's angle unchanged, even if the point lies at
    // another one.
    cart_to_cyl_derivs(Q, d1 ? e1 : nullptr, d2 ? e2 : nullptr, d12 ? e12 : nullptr, estimate1,
                       estimate2, cyl, 0, 1, out_d1, 0, 0, out_d2, 0, 0, out_d12, 0);
    if (out_cyl != nullptr) {
        out_cyl[0] = cyl[0];
        out_cyl[1] = cyl[1];
        out_cyl[2] = cyl[2];
    }
}

void point_to_cyl_derivs_at_angle(const double p[3], const double d1[3], const double d2[3],
                                  const double d12[3], const transform3* f, double theta, int, int,
                                  int, int, double out_cyl[3], double out_d1[3], double out_d2[3],
                                  double out_d12[3]) {
    // The four unnamed int arguments have no effect, and both estimates are off, so angle rates on
    // the axis come out as 0.
    point_to_cyl_derivs_est(p, d1, d2, d12, 0, 0, f, theta, out_cyl, out_d1, out_d2, out_d12);
}
