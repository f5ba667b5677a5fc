// Outlines and plane boxes.
//
// Divisions, in order:
//   1. Building and changing
//   2. Tests
//   3. Moving and projecting
//
// The two report-once flags (one per transforming function) are
// process-wide and unguarded: at worst a report appears twice.

#include <cmath>
#include <initializer_list>

#include "coretools/math/matrix4.h"
#include "coretools/math/outline.h"
#include "math_internal.h"

// ===========================================================================
// 1. Building and changing
// ===========================================================================

int outline_init_empty(outline* o) {
    // The bounds start inverted on all three axes, so the first box or point merged in replaces
    // both, even when the caller leaves first at 0.
    for (int i = 0; i < 3; ++i) {
        o->lo[i] = BIG_BOUND;
        o->hi[i] = -BIG_BOUND;
    }
    return 0;
}

// A null src is allowed and stores outline{}; dst must be valid.
void outline_copy(const outline* src, outline* dst) { *dst = src ? *src : outline{}; }

void rect2_copy(const rect2* src, rect2* dst) { *dst = src ? *src : rect2{}; }

namespace {

// Grows the box lo..hi (n axes) to take in plo..phi, or becomes it when
// first is set.
void take_in(double* lo, double* hi, const double* plo, const double* phi, int n, int first) {
    // With first set, lo and hi are written without being read, so they may be uninitialised.
    // Otherwise a NaN in plo or phi fails its comparison and the old bound stays.
    for (int i = 0; i < n; ++i) {
        if (first) {
            lo[i] = plo[i];
            hi[i] = phi[i];
        } else {
            lo[i] = plo[i] < lo[i] ? plo[i] : lo[i];
            hi[i] = phi[i] > hi[i] ? phi[i] : hi[i];
        }
    }
}

}  // namespace

// A point goes in as a box of zero size, passed as both low and high corner: the range 0..2 with a
// point at 5 becomes 0..5.
void outline_add_point(outline* o, const vector3* p, int first) {
    const double v[3] = {p->x, p->y, p->z};
    take_in(o->lo, o->hi, v, v, 3, first);
}

void outline_add_outline(outline* o, const outline* other, int first) {
    // Working from a copy keeps the source fixed while o is written, so other may be o itself.
    const outline src = *other;
    take_in(o->lo, o->hi, src.lo, src.hi, 3, first);
}

void rect2_add_point_b(rect2* o, const double p[2], int first) {
    // The copy lets p point into o's own bounds.
    const double v[2] = {p[0], p[1]};
    take_in(o->lo, o->hi, v, v, 2, first);
}

void rect2_add_rect2_b(rect2* o, const rect2* other, int first) {
    const rect2 src = *other;
    take_in(o->lo, o->hi, src.lo, src.hi, 2, first);
}

// A negative d shrinks the box and can invert it: 0..1 with d = -1 becomes 1..0. The result is
// built in a local, so out may be src.
void outline_grow(const outline* src, double d, outline* out) {
    outline r;
    for (int i = 0; i < 3; ++i) {
        r.lo[i] = src->lo[i] - d;
        r.hi[i] = src->hi[i] + d;
    }
    *out = r;
}

namespace {

void scale_about_centre(double* lo, double* hi, int n, double f) {
    for (int i = 0; i < n; ++i) {
        // Each side moves by half of the change in width, which keeps the centre. For 2..6 and f =
        // 1.5, g is 0.25 * 4 = 1 and the result is 1..7. A factor of 0 collapses the box to its
        // centre, and a negative one swaps the sides.
        double g = (f - 1) / 2 * (hi[i] - lo[i]);
        lo[i] -= g;
        hi[i] += g;
    }
}

}  // namespace

int outline_scale(double f, const outline* src, outline* out) {
    outline r = *src;
    // A factor within 1e-9 of 1 copies the box bit for bit, with no rounding. The negated test
    // sends a NaN factor on to the scaling.
    if (!(std::fabs(f - 1) <= 1e-9)) {
        scale_about_centre(r.lo, r.hi, 3, f);
    }
    *out = r;
    return 0;
}

void rect2_scale(rect2* o, double f) { scale_about_centre(o->lo, o->hi, 2, f); }

// The result replaces a. The loop goes on after a disjoint axis, so all three axes are always
// written; a is then left inverted on that axis, as 0..2 with 3..5 gives 3..2. Boxes that merely
// touch leave zero width and return 0.
int outline_intersect(outline* a, const outline* b) {
    int status = 0;
    for (int i = 0; i < 3; ++i) {
        a->lo[i] = b->lo[i] > a->lo[i] ? b->lo[i] : a->lo[i];
        a->hi[i] = b->hi[i] < a->hi[i] ? b->hi[i] : a->hi[i];
        if (a->hi[i] < a->lo[i]) {
            status = MATH_E_INCONSISTENT;
        }
    }
    return status;
}

void outline_fix_inversion(outline* o, const char* name, int* flag) {
    // Reporting needs a flag that is both present and still set, and name is read only then. That
    // is why outline_fix can pass null for both and mend silently.
    if (flag && *flag) {
        dbg_err_order_debug(name, "incoming outline has an inversion");
        dbg_err_order_debug("", "outline[0]: %14.7g %14.7g %14.7g", o->lo[0], o->lo[1], o->lo[2]);
        dbg_err_order_debug("", "outline[1]: %14.7g %14.7g %14.7g", o->hi[0], o->hi[1], o->hi[2]);
        *flag = 0;
    }
    for (int i = 0; i < 3; ++i) {
        // Written as a negated >= so that an axis with a NaN bound is swapped too.
        if (!(o->hi[i] >= o->lo[i])) {
            double t = o->lo[i];
            o->lo[i] = o->hi[i];
            o->hi[i] = t;
        }
    }
}

void outline_fix(outline* o) { outline_fix_inversion(o, nullptr, nullptr); }

// ===========================================================================
// 2. Tests
// ===========================================================================

int outline_is_empty(const outline* o) {
    // One inverted axis is enough to count as empty, whereas pass_or_mend asks for all three. An
    // inversion of up to about 1e-9 is taken as rounding and the box as flat, not empty.
    for (int i = 0; i < 3; ++i) {
        if (o->lo[i] - 1e-9 > o->hi[i]) {
            return 1;
        }
    }
    return 0;
}

int outline_overlap(const outline* a, const outline* b) {
    for (int i = 0; i < 3; ++i) {
        // Shared faces count as overlap, and a NaN bound makes the answer 0.
        if (!(b->hi[i] >= a->lo[i] && b->lo[i] <= a->hi[i])) {
            return 0;
        }
    }
    return 1;
}

namespace {

int overlap_tol_axes(const outline* a, const outline* b, double tol, int axes) {
    for (int i = 0; i < axes; ++i) {
        // A gap of up to tol on an axis still passes: 0..1 and 1.05..2 with tol 0.1 overlap
        // because 1.1 >= 1.05. A negative tol demands that much real overlap.
        if (!(a->lo[i] - tol <= b->hi[i] && a->hi[i] + tol >= b->lo[i])) {
            return 0;
        }
    }
    return 1;
}

}  // namespace

int outline_overlap_tol(const outline* a, const outline* b, double tol) {
    return overlap_tol_axes(a, b, tol, 3);
}

int outline_overlap_xy_tol(const outline* a, const outline* b, double tol) {
    return overlap_tol_axes(a, b, tol, 2);
}

int rect2_overlap(const rect2* a, const rect2* b) {
    for (int i = 0; i < 2; ++i) {
        if (!(b->hi[i] >= a->lo[i] && a->hi[i] >= b->lo[i])) {
            return 0;
        }
    }
    return 1;
}

// The order matters: a is the inner box and b the outer one. Shared edges count as inside, and z
// is not looked at.
int outline_inside_xy(const outline* a, const outline* b) {
    for (int i = 0; i < 2; ++i) {
        if (!(b->lo[i] <= a->lo[i] && b->hi[i] >= a->hi[i])) {
            return 0;
        }
    }
    return 1;
}

// Here too b is the outer box; it is widened by tol on both sides of each axis before the
// comparison.
int outline_inside_tol(const outline* a, const outline* b, double tol) {
    for (int i = 0; i < 3; ++i) {
        if (!(b->lo[i] - tol <= a->lo[i] && b->hi[i] + tol >= a->hi[i])) {
            return 0;
        }
    }
    return 1;
}

// The comparison is exact, so bounds that differ by rounding are unequal, and a NaN bound is
// unequal even to itself.
int rect2_equal(const rect2* a, const rect2* b) {
    return (a->lo[0] == b->lo[0] && a->lo[1] == b->lo[1] && a->hi[0] == b->hi[0] &&
            a->hi[1] == b->hi[1])
               ? 1
               : 0;
}

// box holds n low bounds followed by n high bounds. The test compares the distance from the centre
// with the scaled half width: for 0..4 and f = 1.5 the limit is 3 from 2, so 5 is not outside but
// 5.1 is.
int point_outside_scaled_box(int n, const double* p, const double* box, double f) {
    for (int i = 0; i < n; ++i) {
        double lo = box[i], hi = box[n + i];
        if (std::fabs(p[i] - (lo + hi) / 2) > f * (hi - lo) / 2) {
            return 1;
        }
    }
    return 0;
}

namespace {

// Step 1 of both segment tests: the segment's extent per axis, and whether
// it misses the box on some axis already.
bool segment_extent(const double a[2], const double b[2], const rect2* box, double lo[2],
                    double hi[2]) {
    // lo and hi are complete only when the result is true, since a miss on the first axis returns
    // before the second is filled. Touching the box is not a miss.
    for (int i = 0; i < 2; ++i) {
        if (b[i] > a[i]) {
            lo[i] = a[i];
            hi[i] = b[i];
        } else {
            lo[i] = b[i];
            hi[i] = a[i];
        }
        if (box->lo[i] > hi[i] || lo[i] > box->hi[i]) {
            return false;
        }
    }
    return true;
}

int end_in_box(const double b[2], const rect2* box) {
    return (box->lo[0] <= b[0] && b[0] <= box->hi[0] && box->lo[1] <= b[1] && b[1] <= box->hi[1])
               ? 1
               : 0;
}

}  // namespace

int segment2_hits_rect2(const double a[2], const double b[2], const rect2* box) {
    double lo[2], hi[2];
    if (!segment_extent(a, b, box, lo, hi)) {
        return 0;
    }
    const double D[2] = {b[0] - a[0], b[1] - a[1]};
    for (int i = 0; i < 2; ++i) {
        int other = 1 - i;
        for (double v : {box->lo[i], box->hi[i]}) {
            // Only an edge line that the segment reaches on this axis is tried. The half-open
            // range also drops an axis along which the segment has no length.
            if (!(lo[i] <= v && v < hi[i])) {
                continue;
            }
            int sign[2];
            for (int e = 0; e < 2; ++e) {
                double q[2];
                q[i] = v;
                q[other] = e == 0 ? box->lo[other] : box->hi[other];
                // The sign of this cross product tells on which side of the segment's line the
                // edge corner q lies. Corners on different sides mean that the edge is crossed.
                // For a = (-1, 0.5), b = (2, 0.5) and the unit box, the left edge gives 1.5 and
                // -1.5, a hit.
                double s = D[1] * (q[0] - a[0]) - D[0] * (q[1] - a[1]);
                sign[e] = s > 0 ? 1 : -1;
            }
            if (sign[0] != sign[1]) {
                return 1;
            }
        }
    }
    // With no edge crossing found, b decides; this catches a segment lying wholly inside the box.
    return end_in_box(b, box);
}

int segment2_hits_rect2_param(const double a[2], const double b[2], const rect2* box) {
    double lo[2], hi[2];
    if (!segment_extent(a, b, box, lo, hi)) {
        return 0;
    }
    for (int i = 0; i < 2; ++i) {
        int other = 1 - i;
        for (double v : {box->lo[i], box->hi[i]}) {
            if (!(lo[i] <= v && v < hi[i])) {
                continue;
            }
            // The divisor cannot be zero, because lo[i] <= v < hi[i] implies that a[i] and b[i]
            // differ. For a = (0, 0), b = (4, 2) and v = 2 on the first axis, t is 0.5 and u is 1,
            // which is then checked against the edge's extent, ends included.
            double t = (v - a[i]) / (b[i] - a[i]);
            double u = a[other] + (b[other] - a[other]) * t;
            if (box->lo[other] <= u && u <= box->hi[other]) {
                return 1;
            }
        }
    }
    return end_in_box(b, box);
}

// ===========================================================================
// 3. Moving and projecting
// ===========================================================================

namespace {

// Steps 1 to 3 of the transforming functions: true when in passes through
// unchanged (no transform, or inverted on all three axes, as the empty
// outline is); a partly inverted in is mended in place and reported once.
bool pass_or_mend(bool noTransform, outline* in, const char* name, int* flag) {
    int inverted = 0;
    for (int i = 0; i < 3; ++i) {
        if (in->hi[i] < in->lo[i]) {
            ++inverted;
        }
    }
    // This must come before the mending: swapping the bounds of an empty outline would turn it
    // into a huge valid box.
    if (inverted == 3) {
        return true;
    }
    if (inverted > 0) {
        outline_fix_inversion(in, name, flag);
    }
    // The mending above also happens when there is no transform, so the caller's plain copy
    // receives the mended bounds.
    return noTransform;
}

// The exact box of the eight moved corners: per coefficient the corner that
// makes the sum smallest or largest; 18 products instead of 72. coef(i, j)
// gives the coefficient of input axis j in output axis i.
template <typename Coef>
outline affine_box(const outline& in, Coef coef, const double shift[3]) {
    outline r;
    for (int i = 0; i < 3; ++i) {
        double lo = 0.0, hi = 0.0;
        for (int j = 0; j < 3; ++j) {
            double c = coef(i, j);
            // A negative coefficient reverses the range, so the low sum takes the high bound: c =
            // -2 over 1..3 adds -6 to lo and -2 to hi. A zero coefficient is skipped, which keeps
            // an infinite bound from producing NaN.
            if (c > 0) {
                lo += c * in.lo[j];
                hi += c * in.hi[j];
            } else if (c < 0) {
                lo += c * in.hi[j];
                hi += c * in.lo[j];
            }
        }
        r.lo[i] = lo + shift[i];
        r.hi[i] = hi + shift[i];
    }
    return r;
}

template <typename M>
bool has_perspective(const M& m) {
    // The test is exact, and m[3][3] is not part of it: a matrix with only that entry changed
    // takes the affine path, where nothing is divided by it.
    return m.m[0][3] != 0 || m.m[1][3] != 0 || m.m[2][3] != 0;
}

// The box of a matrix's image of in: affine by coefficients, perspective by
// the eight corners with x and y divided (|w| below 1e-9 clamped, an exact 0
// to +1e-9) and z undivided. Sums in double precision for float matrices.
template <typename M>
outline matrix_box(const M& m, const outline& in) {
    if (!has_perspective(m)) {
        const double shift[3] = {m.m[3][0], m.m[3][1], m.m[3][2]};
        // The indices are swapped because these matrices multiply row vectors, with the
        // translation in row 3, while transform3 is read as r[output][input].
        return affine_box(
            in, [&m](int i, int j) { return static_cast<double>(m.m[j][i]); }, shift);
    }
    outline r{};
    for (int corner = 0; corner < 8; ++corner) {
        // The three bits of corner choose high or low per axis: corner 5 is high x, low y, high z.
        double x = (corner & 1) ? in.hi[0] : in.lo[0];
        double y = (corner & 2) ? in.hi[1] : in.lo[1];
        double z = (corner & 4) ? in.hi[2] : in.lo[2];
        double v[3];
        for (int c = 0; c < 3; ++c) {
            v[c] = x * static_cast<double>(m.m[0][c]) + y * static_cast<double>(m.m[1][c]) +
                   z * static_cast<double>(m.m[2][c]) + static_cast<double>(m.m[3][c]);
        }
        double w = x * static_cast<double>(m.m[0][3]) + y * static_cast<double>(m.m[1][3]) +
                   z * static_cast<double>(m.m[2][3]) + static_cast<double>(m.m[3][3]);
        if (std::fabs(w) < 1e-9) {
            w = w < 0 ? -1e-9 : 1e-9;  // an exact 0 becomes +1e-9
        }
        v[0] /= w;
        v[1] /= w;
        for (int c = 0; c < 3; ++c) {
            // Corner 0 seeds both bounds, so lo <= hi holds from then on and a later value can
            // pass at most one of them.
            if (corner == 0) {
                r.lo[c] = r.hi[c] = v[c];
            } else if (v[c] > r.hi[c]) {
                r.hi[c] = v[c];
            } else if (v[c] < r.lo[c]) {
                r.lo[c] = v[c];
            }
        }
    }
    return r;
}

int gTransformOutlineReport = 1;
int gOutlineXMatrix4Report = 1;

}  // namespace

// in is not const because a partly inverted box is mended in the caller's own copy. The result is
// complete before it is stored, so out may be in.
void transform_outline(const transform3* t, outline* in, outline* out) {
    if (pass_or_mend(t == nullptr, in, "transform_outline", &gTransformOutlineReport)) {
        *out = *in;
        return;
    }
    *out = affine_box(
        *in, [t](int i, int j) { return t->r[i][j]; }, t->t);
}

void outline_x_matrix4(const matrix4* m, outline* in, outline* out) {
    if (pass_or_mend(m == nullptr, in, "outline_x_matrix4", &gOutlineXMatrix4Report)) {
        *out = *in;
        return;
    }
    *out = matrix_box(*m, *in);
}

// Unlike the double version this one neither accepts a null matrix nor mends: an inverted in
// enters the arithmetic as it stands.
void outline_x_matrix4f(const matrix4f* m, const outline* in, outline* out) {
    *out = matrix_box(*m, *in);
}

int outline_silhouette(const matrix4* m, const outline* box, vector3 points[6], int* count) {
    *count = 0;
    for (int p = 0; p < 6; ++p) {
        points[p] = vector3{0, 0, 0};
    }
    // n counts the box axes that lie in the view plane, those with almost no depth; it decides
    // below which of the six points are redundant.
    int n = 0;
    int s[3];
    for (int k = 0; k < 3; ++k) {
        double depth = m->m[k][2];
        if (std::fabs(depth) < 1e-9) {
            ++n;
        }
        s[k] = depth < 0 ? 1 : 0;
    }
    // The walk below visits six corners and skips two opposite ones. Flipping the y choice makes
    // those two the corners of least and greatest depth, which do not belong to the silhouette.
    s[1] = 1 - s[1];
    auto corner = [box](int which, int axis) { return which ? box->hi[axis] : box->lo[axis]; };
    const double C[3] = {corner(s[0], 0), corner(s[1], 1), corner(s[2], 2)};
    double E[3][2];
    for (int k = 0; k < 3; ++k) {
        // The length is signed: it is negative when the walk starts at the high bound of this
        // axis.
        double len = corner(1 - s[k], k) - C[k];
        E[k][0] = len * m->m[k][0];
        E[k][1] = len * m->m[k][1];
    }
    double P[6][2];
    for (int c = 0; c < 2; ++c) {
        // Only the start corner gets the full transform with translation; the others follow by
        // adding edges 0, 1, 2 and then taking 0 and 1 away again. The fourth column is not used,
        // so there is no perspective divide.
        P[0][c] = C[0] * m->m[0][c] + C[1] * m->m[1][c] + C[2] * m->m[2][c] + m->m[3][c];
        P[1][c] = P[0][c] + E[0][c];
        P[2][c] = P[1][c] + E[1][c];
        P[3][c] = P[2][c] + E[2][c];
        P[4][c] = P[3][c] - E[0][c];
        P[5][c] = P[4][c] - E[1][c];
    }
    for (int p = 0; p < 6; ++p) {
        // For the identity matrix z is the axis looked along and its edge projects to nothing, so
        // points 2 and 5 repeat 3 and 0. Dropping them leaves the four corners of the rectangle.
        if (n == 2 && std::fabs(m->m[p % 3][2]) > 1e-9) {
            continue;  // seen straight along an axis: a rectangle
        }
        // The dropped points join the projected edges of the other two axes, which run along one
        // line in an orthogonal view, so they are not corners.
        if (n == 1 && std::fabs(m->m[(p + 1) % 3][2]) < 1e-9) {
            continue;  // one axis lies in the view plane
        }
        points[*count] = vector3{P[p][0], P[p][1], 0.0};
        ++*count;
    }
    return 0;
}
