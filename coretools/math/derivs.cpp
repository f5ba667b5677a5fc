// Derivatives with respect to a parameter: inverses and compositions of
// transform3 values, normalised vectors and unit normals, curvature,
// cylindrical coordinates to Cartesian ones, and the first fundamental form.
// Stateless.

#include <cmath>

#include "coretools/math/derivs.h"
#include "coretools/math/determ.h"
#include "coretools/math/vector.h"
#include "coretools/math/xform.h"
#include "math_internal.h"

namespace {

matrix3 linear(const transform3& t) {
    matrix3 m;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            m.m[i][j] = t.r[i][j];
        }
    }
    return m;
}

// out must not be the same array as v, since v is read again after out[0] is written.
void apply(const matrix3& m, const double v[3], double out[3]) {
    for (int i = 0; i < 3; ++i) {
        out[i] = m.m[i][0] * v[0] + m.m[i][1] * v[1] + m.m[i][2] * v[2];
    }
}

// a := a + f b over the twelve doubles.
void add_scaled(transform3* a, double f, const transform3& b) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            a->r[i][j] += f * b.r[i][j];
        }
        a->t[i] += f * b.t[i];
    }
}

// Stands in for a derivative passed as null, meaning a constant transform. It must be all zeros:
// passing null on to transform3_linear_compose would mean the identity instead.
const transform3 kZero{};

}  // namespace

// Differentiates Ri R = I, where Ri is the inverse linear part: Ri' = -Ri R' Ri and Ri'' = (2 N N
// - Ri R'') Ri with N = Ri R'. In one dimension, R = 2, R' = 1 and R'' = 0 give 1/2, -1/4 and 1/4.
// ddinv is filled only when dinv is given too. The outputs must not overlap the inputs, which are
// read again after inv and dinv are written.
int transform3_invert_derivs(const transform3* T, const transform3* dT, const transform3* ddT,
                             transform3* inv, transform3* dinv, transform3* ddinv) {
    int st = transform3_invert(T, inv);
    if (st != 0 || dinv == nullptr) {
        return st;
    }
    const transform3& d1 = dT != nullptr ? *dT : kZero;
    matrix3 Ri = linear(*inv), R1 = linear(d1), N, NRi;
    matrix3_multiply(&Ri, &R1, &N);
    matrix3_multiply(&N, &Ri, &NRi);
    matrix3 dRi;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            dRi.m[i][j] = -NRi.m[i][j];
            dinv->r[i][j] = dRi.m[i][j];
        }
    }
    // The inverse offset is -Ri t, so the product rule gives -Ri' t - Ri t'.
    double a[3], b[3];
    apply(dRi, T->t, a);
    apply(Ri, d1.t, b);
    for (int i = 0; i < 3; ++i) {
        dinv->t[i] = -a[i] - b[i];
    }
    if (ddinv != nullptr) {
        const transform3& d2 = ddT != nullptr ? *ddT : kZero;
        matrix3 W, R2 = linear(d2), RiR2, V, ddRi;
        matrix3_multiply(&N, &N, &W);
        matrix3_multiply(&Ri, &R2, &RiR2);
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                V.m[i][j] = 2 * W.m[i][j] - RiR2.m[i][j];
            }
        }
        matrix3_multiply(&V, &Ri, &ddRi);
        double c[3];
        apply(ddRi, T->t, a);
        apply(dRi, d1.t, b);
        apply(Ri, d2.t, c);
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                ddinv->r[i][j] = ddRi.m[i][j];
            }
            // Second derivative of -Ri t; the cross term Ri' t' occurs twice.
            ddinv->t[i] = -a[i] - 2 * b[i] - c[i];
        }
    }
    return 0;
}

// Composes as usual but leaves out a's own offset: the result's offset is a's linear part applied
// to b's. The product rule needs this, because a's offset does not multiply anything in b and must
// not be added again.
void transform3_linear_compose(const transform3* a, const transform3* b, transform3* out) {
    if (a == nullptr) {
        transform3_copy(b, out);  // null b too: the identity
        return;
    }
    // Built in a local so that out may be a or b.
    transform3 r{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            r.r[i][j] = b == nullptr ? a->r[i][j]
                                     : a->r[i][0] * b->r[0][j] + a->r[i][1] * b->r[1][j] +
                                           a->r[i][2] * b->r[2][j];
        }
        r.t[i] =
            b == nullptr ? 0 : a->r[i][0] * b->t[0] + a->r[i][1] * b->t[1] + a->r[i][2] * b->t[2];
    }
    *out = r;
}

// Product rule for A B: A' B + A B', then A'' B + 2 A' B' + A B''. The terms with B
// undifferentiated use the full compose, which brings in the offset of A' or A''; the others use
// the linear one. ddAB is ignored unless dAB is given. Results are stored only after the inputs
// have been read, so outputs may reuse input objects.
void transform3_compose_derivs(const transform3* A, const transform3* dA, const transform3* ddA,
                               const transform3* B, const transform3* dB, const transform3* ddB,
                               transform3* AB, transform3* dAB, transform3* ddAB) {
    const transform3& a1 = dA != nullptr ? *dA : kZero;
    const transform3& b1 = dB != nullptr ? *dB : kZero;
    transform3 ab;
    transform3_compose(A, B, &ab);
    if (dAB != nullptr) {
        transform3 d, lin;
        transform3_compose(&a1, B, &d);
        transform3_linear_compose(A, &b1, &lin);
        add_scaled(&d, 1, lin);
        if (ddAB != nullptr) {
            const transform3& a2 = ddA != nullptr ? *ddA : kZero;
            const transform3& b2 = ddB != nullptr ? *ddB : kZero;
            transform3 dd, l2, l11;
            transform3_compose(&a2, B, &dd);
            transform3_linear_compose(A, &b2, &l2);
            transform3_linear_compose(&a1, &b1, &l11);
            add_scaled(&dd, 1, l2);
            add_scaled(&dd, 2, l11);
            *ddAB = dd;
        }
        *dAB = d;
    }
    *AB = ab;
}

// Derivative of v / |v|, that is dv / L - v (v . dv) / L^3, which removes the part of dv along v.
// For v = (2, 0, 0) and dv = (1, 3, 0), L is 2, f is 0.25 and the result is (0, 1.5, 0). A v
// shorter than 1e-9 leaves out unwritten.
int vector3_normalize_derivative(const vector3* v, const vector3* dv, vector3* out) {
    double L = vector3_length(v);
    if (!(L >= 1e-9)) {
        return MATH_E_TOO_SHORT;
    }
    double f = vector3_dot(v, dv) / (L * L * L);
    *out = vector3{dv->x / L - f * v->x, dv->y / L - f * v->y, dv->z / L - f * v->z};
    return 0;
}

// Differentiates a x b by the product rule, then applies the same quotient formula as
// vector3_normalize_derivative. a and b must not be parallel, because the length of their cross
// product is a divisor.
void unit_normal_derivative(const vector3* a, const vector3* b, const vector3* da,
                            const vector3* db, vector3* out) {
    vector3 n, t1, t2;
    vector3_cross(a, b, &n);
    vector3_cross(da, b, &t1);
    vector3_cross(a, db, &t2);
    vector3 dn{t1.x + t2.x, t1.y + t2.y, t1.z + t2.z};
    double L = vector3_length(&n);
    double f = vector3_dot(&dn, &n) / (L * L * L);
    *out = vector3{dn.x / L - f * n.x, dn.y / L - f * n.y, dn.z / L - f * n.z};
}

int vector3_curvature(const vector3* d1, const vector3* d2, const vector3* normal, double* k) {
    *k = 0;
    vector3 dd = *d2;
    // Projects d2 into the plane perpendicular to normal, which makes the result the curvature
    // within that plane. normal must have unit length for the subtraction to be exact.
    if (normal != nullptr) {
        double p = vector3_dot(&dd, normal);
        dd = vector3{dd.x - p * normal->x, dd.y - p * normal->y, dd.z - p * normal->z};
    }
    // q is a squared length, so the cutoff corresponds to a speed of about 3.2e-5. On that failure
    // k is already 0.
    double q = vector3_dot(d1, d1);
    if (!(q >= 1e-9)) {
        return MATH_E_FAILED;
    }
    double e = vector3_dot(d1, &dd);
    // w is q times the part of dd perpendicular to d1, so |w| / q^2 is the curvature. For a circle
    // of radius 2, d1 = (0, 2, 0) and d2 = (-2, 0, 0) give q = 4, |w| = 8 and 8 / 16 = 0.5.
    vector3 w{q * dd.x - e * d1->x, q * dd.y - e * d1->y, q * dd.z - e * d1->z};
    double kk = vector3_length(&w) / (q * q);
    if (normal != nullptr) {
        vector3 nd;
        vector3_cross(normal, d1, &nd);
        // The sign is positive when the curve bends towards normal x d1; without a normal the
        // result is unsigned.
        if (vector3_dot(&nd, &dd) < 0) {
            kk = -kk;
        }
    }
    *k = kk;
    return 0;
}

// Converts in place from (radius, angle in radians, z). z and its derivatives are the same in both
// systems and stay untouched. ddp is ignored when dp is null.
int cylindrical_to_cartesian(vector3* p, vector3* dp, vector3* ddp) {
    if (p == nullptr) {
        return MATH_E_BAD_INPUT;
    }
    double r = p->x, a = p->y;
    double c = std::cos(a), s = std::sin(a);
    double x = r * c, y = r * s;
    p->x = x;
    p->y = y;
    if (dp == nullptr) {
        return 0;
    }
    // The polar rates must be saved before dp is overwritten, since the second derivative needs a1
    // as well as the new x1 and y1.
    double r1 = dp->x, a1 = dp->y;
    double x1 = c * r1 - y * a1, y1 = s * r1 + x * a1;
    dp->x = x1;
    dp->y = y1;
    if (ddp != nullptr) {
        double r2 = ddp->x, a2 = ddp->y;
        // Reusing y1 folds in the cross term and the centripetal term together. At radius 2, angle
        // 0 and angular rate 3, y1 is 6 and this gives -3 * (12 - 6) = -18, the expected -r a1^2.
        ddp->x = c * r2 - a1 * (2 * y1 - x * a1) - y * a2;
        ddp->y = s * r2 + a1 * (2 * x1 + y * a1) + x * a2;
    }
    return 0;
}

// Maps cylindrical coordinates c(u, v) through frame and carries the partial derivatives along by
// the chain rule. Each output is computed only if it and the derivatives it depends on are given;
// otherwise it is left unwritten. point_u and point_v must not overlay du and dv, which the mixed
// derivative reads afterwards.
void cylinder_eval(const vector3* c, const vector3* du, const vector3* dv, const vector3* duv,
                   const transform3* frame, vector3* point, vector3* point_u, vector3* point_v,
                   vector3* point_uv) {
    vector3 X, Y, Z, O;
    transform3_get_axes(frame, &X, &Y, &Z, &O);
    double r = c->x, a = c->y, z = c->z;
    double ca = std::cos(a), sa = std::sin(a);
    double xc = r * ca, ys = r * sa;
    // fo weights the frame origin: 1 for a point, 0 for derivatives, which do not depend on where
    // the frame sits.
    auto combine = [&](double fx, double fy, double fz, double fo, vector3* out) {
        *out = vector3{fx * X.x + fy * Y.x + fz * Z.x + fo * O.x,
                       fx * X.y + fy * Y.y + fz * Z.y + fo * O.y,
                       fx * X.z + fy * Y.z + fz * Z.z + fo * O.z};
    };
    if (point != nullptr) {
        combine(xc, ys, z, 1, point);
    }
    if (point_u != nullptr && du != nullptr) {
        combine(du->x * ca - ys * du->y, du->x * sa + xc * du->y, du->z, 0, point_u);
    }
    if (point_v != nullptr && dv != nullptr) {
        combine(dv->x * ca - ys * dv->y, dv->x * sa + xc * dv->y, dv->z, 0, point_v);
    }
    if (point_uv != nullptr && du != nullptr && dv != nullptr && duv != nullptr) {
        double ru = du->x, au = du->y, rv = dv->x, av = dv->y, ruv = duv->x, auv = duv->y;
        // This is the u derivative of position differentiated again by v, so radius, sine and
        // cosine each contribute a term.
        combine(ruv * ca - ru * sa * av - (sa * rv + xc * av) * au - ys * auv,
                ruv * sa + ru * ca * av + (ca * rv - ys * av) * au + xc * auv, duv->z, 0, point_uv);
    }
}

// s holds the u tangent followed by the v tangent; x, y and z of out receive their products uu, uv
// and vv. The return value is the input pointer, not the result.
const double* fundamental_form(const double s[6], vector3* out) {
    const vector3 su{s[0], s[1], s[2]}, sv{s[3], s[4], s[5]};
    *out = vector3{vector3_dot(&su, &su), vector3_dot(&su, &sv), vector3_dot(&sv, &sv)};
    return s;
}

const double* fundamental_form_b(const double s[6], vector3* out) {
    return fundamental_form(s, out);
}

// Squared length of the tangent step d[0] su + d[1] sv. For su = (1, 0, 0) and sv = (1, 2, 0) the
// form is (1, 1, 5), and d = (1, 1) gives 1 + 2 + 5 = 8, matching |(2, 2, 0)|^2.
double fundamental_form_eval(const vector3* efg, const double d[2]) {
    return efg->x * d[0] * d[0] + 2 * efg->y * d[0] * d[1] + efg->z * d[1] * d[1];
}
