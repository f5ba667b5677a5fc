// Vector, line and frame tests by table; frame angles turned back into the
// frame with an independent rotation; circle tangents checked for touching
// and perpendicular radii, and their counts by table.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "coretools/math/types.h"

#include "coretools/math/tangents.h"
#include "coretools/math/vectests.h"
#include "coretools/math/xform.h"

namespace {

// Checks vector, line, frame and circle-tangent routines against fixed tables and against geometry
// worked out here. The frame test builds random frames with turn, asks the library for three
// angles, and applies them with that same turn, so the library's own rotation code plays no part
// in the check. The tangent tests measure each returned touching point against the radius and the
// tangent line, using dot, sub and len. Random input comes from a fixed seed, and no state passes
// from one test to another.
TEST(VectorTests, ByTable) {
    // Chosen for sign and ties: a is decided by magnitude, since -3 beats 2, while equal
    // magnitudes go to the later axis, so (2, 2, 1) gives 1 and both (1, 1, 1) and the zero vector
    // give 2.
    const double a[3] = {1, -3, 2}, b[3] = {2, 2, 1}, c[3] = {1, 1, 1}, d[3] = {-5, 1, 1},
                 z[3] = {0, 0, 0};
    EXPECT_EQ(vector3_dominant_axis(a), 1);
    EXPECT_EQ(vector3_dominant_axis(b), 1);
    EXPECT_EQ(vector3_dominant_axis(c), 2);
    EXPECT_EQ(vector3_dominant_axis(d), 0);
    EXPECT_EQ(vector3_dominant_axis(z), 2);

    struct Case {
        vector3 u, v;
        int orth, orthNonzero, parallel, codirectional;
    };
    // Rows come in pairs on either side of a tolerance. A dot product of 1e-8 is no longer
    // orthogonal but 3e-10 still is; a sideways part of 1e-4 breaks parallelism but 1e-5 does not.
    // A zero vector counts as orthogonal yet fails the nonzero variant, and so does one of length
    // 1e-10.
    const Case cases[] = {
        {{1, 0, 0}, {0, 0, 0}, 1, 0, 0, 0},    {{1, 0, 0}, {0, 1, 0}, 1, 1, 0, 0},
        {{1, 1e-8, 0}, {0, 1, 0}, 0, 0, 0, 0}, {{1, 1e-10, 0}, {0, 3, 0}, 1, 1, 0, 0},
        {{1, 0, 0}, {-2, 0, 0}, 0, 0, 1, 0},   {{1, 0, 0}, {3, 0, 0}, 0, 0, 1, 1},
        {{1, 1e-4, 0}, {1, 0, 0}, 0, 0, 0, 0}, {{1, 1e-5, 0}, {-1, 0, 0}, 0, 0, 1, 0},
        {{1, 1e-5, 0}, {1, 0, 0}, 0, 0, 1, 1}, {{0, 0, 1e-10}, {0, 1, 0}, 1, 0, 0, 0},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(vector3_is_orthogonal(&k.u, &k.v), k.orth) << k.u.x << " " << k.u.y;
        EXPECT_EQ(vector3_is_orthogonal_nonzero(&k.u, &k.v), k.orthNonzero) << k.u.y;
        EXPECT_EQ(vector3_is_parallel_tight(&k.u, &k.v), k.parallel) << k.u.y << " " << k.v.x;
        EXPECT_EQ(vector3_is_codirectional(&k.u, &k.v), k.codirectional) << k.u.y << " " << k.v.x;
    }
}

TEST(VectorTests, LengthsNearestAndProjections) {
    // Segments of length 5 and 12, so 17 in total; a single point has no segment and gives 0.
    const double path[3][3] = {{0, 0, 0}, {3, 4, 0}, {3, 4, 12}};
    EXPECT_DOUBLE_EQ(polyline_length(path, 3), 17);
    EXPECT_EQ(polyline_length(path, 1), 0);

    const vector3 pts[4] = {{5, 0, 0}, {0, 2, 0}, {-2, 0, 0}, {0, 0, 3}};
    const vector3 origin{0, 0, 0}, near{0, 1.9, 0};
    EXPECT_EQ(nearest_point_index(&origin, pts, 4), 1);  // 1 and 2 tie: the first
    EXPECT_EQ(nearest_point_index(&near, pts, 4), 1);
    // An empty set has no nearest point, which is reported as -1.
    EXPECT_EQ(nearest_point_index(&origin, pts, 0), -1);

    const vector3 p{1, 2, 3}, n{0, 0, 1}, o{0, 0, -1};
    vector3 out;
    point_project_plane(&p, &n, &o, &out);
    EXPECT_DOUBLE_EQ(out.x, 1);
    EXPECT_DOUBLE_EQ(out.y, 2);
    EXPECT_DOUBLE_EQ(out.z, -1);

    // A frame at (1, 2, 3) turned 90 degrees about z: its x-y plane is z = 3.
    transform3 f{{{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}, {1, 2, 3}};
    // Less the origin this is (3, 4, 7). The frame's axes are the matrix columns, x = (0, 1, 0)
    // and y = (-1, 0, 0), so the local coordinates are 4 and -3; reading rows as axes would give
    // -4 and 3.
    const vector3 q{4, 6, 10};
    vector3 world, local;
    point_project_frame_xy(&q, &f, &world, &local);
    EXPECT_NEAR(world.x, 4, 1e-12);
    EXPECT_NEAR(world.y, 6, 1e-12);
    EXPECT_NEAR(world.z, 3, 1e-12);
    EXPECT_NEAR(local.x, 4, 1e-12);  // (4, 6) - (1, 2) = (3, 4) seen turned back
    EXPECT_NEAR(local.y, -3, 1e-12);
    EXPECT_NEAR(local.z, 0, 1e-12);
    // Both outputs are optional: the call only has to return when neither is wanted.
    point_project_frame_xy(&q, &f, nullptr, nullptr);
}

TEST(LineTests, CoincideAndCoplanarByTable) {
    struct Case {
        vector3 p1, d1, p2, d2;
        int coincide, coplanar;
    };
    // The 5 in x runs along the first line and so does not separate the two. Sideways, 0.00005
    // still coincides and 0.0002 does not, and a reversed or longer direction makes no difference.
    // The coplanar column depends on the 1e-3 passed below.
    const Case cases[] = {
        {{0, 0, 0}, {1, 0, 0}, {5, 0.00005, 0}, {1, 0, 0}, 1, 1},
        {{0, 0, 0}, {1, 0, 0}, {5, 0.0002, 0}, {-3, 0, 0}, 0, 1},
        {{0, 0, 0}, {1, 0, 0}, {5, 0, 0}, {-3, 0, 0}, 1, 1},
        {{0, 0, 0}, {1, 0, 0}, {0, 0, 0}, {0, 1, 0}, 0, 1},     // crossing
        {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 0}, 0, 0},     // skew, 1 apart
        {{0, 0, 0}, {1, 0, 0}, {0, 0, 1e-4}, {0, 1, 0}, 0, 1},  // skew within tol
    };
    for (const Case& k : cases) {
        EXPECT_EQ(lines_coincide(&k.p1, &k.d1, &k.p2, &k.d2), k.coincide) << k.p2.y << k.p2.z;
        EXPECT_EQ(lines_coplanar(&k.p1, &k.d1, &k.p2, &k.d2, 1e-3), k.coplanar) << k.p2.z;
    }
}

TEST(AngleTests, SignedAngleAbout) {
    const vector3 zAxis{0, 0, 1}, x{1, 0, 0}, y{0, 1, 0}, mx{-1, 0, 0};
    EXPECT_NEAR(signed_angle_about(&zAxis, &x, &y), M_PI / 2, 1e-12);
    EXPECT_NEAR(signed_angle_about(&zAxis, &y, &x), -M_PI / 2, 1e-12);
    // Half a turn may come out as pi or -pi, so only the magnitude is checked.
    EXPECT_NEAR(std::fabs(signed_angle_about(&zAxis, &x, &mx)), M_PI, 1e-12);
    EXPECT_NEAR(signed_angle_about(&zAxis, &x, &x), 0, 1e-12);
}

// Rodrigues' rotation, written here apart from the library's.
vector3 turn(const vector3& v, const vector3& k, double a) {
    // The axis k must have unit length, or the result is scaled as well as turned. kx is the cross
    // product k x v, which makes positive angles counter-clockwise seen from the tip of k.
    double c = std::cos(a), s = std::sin(a), d = k.x * v.x + k.y * v.y + k.z * v.z;
    vector3 kx{k.y * v.z - k.z * v.y, k.z * v.x - k.x * v.z, k.x * v.y - k.y * v.x};
    return {v.x * c + kx.x * s + k.x * d * (1 - c), v.y * c + kx.y * s + k.y * d * (1 - c),
            v.z * c + kx.z * s + k.z * d * (1 - c)};
}

// A random right-handed frame as a 3 by 3 matrix whose columns are its axes.
void randomFrame(std::mt19937& rng, double m[9]) {
    std::normal_distribution<double> g;
    vector3 axis{g(rng), g(rng), g(rng)};
    double l = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
    // turn needs a unit axis. Rotating the three unit vectors by one and the same rotation keeps
    // them perpendicular and right-handed.
    axis = {axis.x / l, axis.y / l, axis.z / l};
    double a = std::uniform_real_distribution<double>(-M_PI, M_PI)(rng);
    const vector3 e[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int c = 0; c < 3; ++c) {
        vector3 col = turn(e[c], axis, a);
        m[c] = col.x;
        m[3 + c] = col.y;
        m[6 + c] = col.z;
    }
}

TEST(FrameEulerAngles, TurnFrameBackIntoTheOther) {
    std::mt19937 rng(3);
    // The six orders in which three different axes can follow one another.
    const int orders[6][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {0, 2, 1}, {1, 0, 2}, {2, 1, 0}};
    for (int round = 0; round < 100; ++round) {
        double p[9], q[9];
        randomFrame(rng, p);
        randomFrame(rng, q);
        for (const auto& order : orders) {
            double angles[3];
            frame_euler_angles(p, q, order, angles);
            vector3 axes[3];
            for (int c = 0; c < 3; ++c) {
                // Start from the axes of p, taken from its columns; after the three turns they
                // must match the columns of q.
                axes[c] = {p[c], p[3 + c], p[6 + c]};
            }
            for (int step = 0; step < 3; ++step) {
                // Each turn is about an axis as the earlier turns left it, and angles is indexed
                // by step, not by axis: for order {2, 0, 1}, angles[1] goes with the already
                // turned x axis. This has to be a copy, because the loop below overwrites the
                // axes, including this one.
                vector3 about = axes[order[step]];
                for (vector3& v : axes) {
                    v = turn(v, about, angles[step]);
                }
            }
            for (int c = 0; c < 3; ++c) {
                EXPECT_NEAR(axes[c].x, q[c], 1e-9) << round << " order " << order[0] << order[1];
                EXPECT_NEAR(axes[c].y, q[3 + c], 1e-9);
                EXPECT_NEAR(axes[c].z, q[6 + c], 1e-9);
            }
        }
    }
    const double eye[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const int order[3] = {0, 1, 2};
    // Filled with 9 so that an angle left unwritten would show; equal frames must give exact
    // zeros.
    double angles[3] = {9, 9, 9};
    frame_euler_angles(eye, eye, order, angles);
    EXPECT_EQ(angles[0], 0);
    EXPECT_EQ(angles[1], 0);
    EXPECT_EQ(angles[2], 0);
}

double dot(const vector3& a, const vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
vector3 sub(const vector3& a, const vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double len(const vector3& a) { return std::sqrt(dot(a, a)); }

TEST(CircleTangents, FromAPoint) {
    const vector3 axis{0, 0, 1}, p{2, 0, 0};
    vector3 centre{0, 0, 5}, out[2];  // moved into the point's plane
    // A fatal check, because the loop below reads both points. The call also changes centre,
    // sliding it along the axis from z = 5 to z = 0.
    ASSERT_EQ(point_circle_tangents(&p, &centre, &axis, 1, 1e-9, out), 2);
    EXPECT_NEAR(centre.z, 0, 1e-15);
    for (const vector3& t : out) {
        vector3 radius = sub(t, centre);
        EXPECT_NEAR(len(radius), 1, 1e-12);
        EXPECT_NEAR(dot(radius, sub(t, p)), 0, 1e-12);
        // With radius 1 and p at distance 2, the dot product over 2 is the cosine of the angle at
        // the centre: 1/2, hence 60 degrees.
        EXPECT_NEAR(std::acos(dot(radius, p) / 2), M_PI / 3, 1e-12);  // 60 degrees
    }
    EXPECT_NEAR(out[0].y, -out[1].y, 1e-12);

    vector3 c{0, 0, 0};
    // 1e-12 off the circle is within the 1e-9 tolerance, so there is one tangent and its touching
    // point is the given point itself, unchanged.
    const vector3 on{1 + 1e-12, 0, 0}, inside{0.5, 0, 0};
    ASSERT_EQ(point_circle_tangents(&on, &c, &axis, 1, 1e-9, out), 1);
    EXPECT_EQ(out[0].x, on.x);
    EXPECT_EQ(point_circle_tangents(&inside, &c, &axis, 1, 1e-9, out), 0);
    // The same outside point gives no tangents once the tolerance is as large as the radius.
    EXPECT_EQ(point_circle_tangents(&p, &c, &axis, 1, 1, out), 0);
}

TEST(CircleTangents, BetweenTwoCirclesByTable) {
    struct Case {
        double r1, r2, distance;
        int count;
    };
    // The count follows from the distance d: 4 beyond r1 + r2, 3 at the sum, 2 between |r1 - r2|
    // and the sum, 1 at the difference, 0 when nested. For radii 3 and 1, d = 2.5 lies between 2
    // and 4, giving 2. Identical circles and a zero radius also give 0.
    const Case cases[] = {
        {1, 1, 3, 4}, {1, 1, 2, 3},   {1, 1, 1, 2}, {2, 1, 1, 1}, {1, 2, 1, 1},
        {1, 1, 0, 0}, {2, 1, 0.5, 0}, {1, 0, 3, 0}, {1, 3, 5, 4}, {3, 1, 2.5, 2},
    };
    // A plane turned off the axes, so every coordinate takes part.
    const vector3 axis{1 / std::sqrt(3.0), 1 / std::sqrt(3.0), 1 / std::sqrt(3.0)};
    // Unit length and perpendicular to axis, so k.distance is the true in-plane distance; the 0.7
    // along axis below must be taken out by the call.
    const vector3 along{1 / std::sqrt(2.0), -1 / std::sqrt(2.0), 0};
    for (const Case& k : cases) {
        const vector3 c1{1, 2, 3};
        vector3 c2{c1.x + k.distance * along.x + 0.7 * axis.x,
                   c1.y + k.distance * along.y + 0.7 * axis.y,
                   c1.z + k.distance * along.z + 0.7 * axis.z};
        vector3 o1[4], o2[4];
        int n = circle_circle_tangents(&c1, &axis, k.r1, &c2, &axis, k.r2, o1, o2);
        ASSERT_EQ(n, k.count) << k.r1 << " " << k.r2 << " " << k.distance;
        EXPECT_NEAR(dot(sub(c2, c1), axis), 0, 1e-12);  // c2 moved into the plane
        for (int t = 0; t < n; ++t) {
            vector3 a = sub(o1[t], c1), b = sub(o2[t], c2), line = sub(o2[t], o1[t]);
            EXPECT_NEAR(len(a), k.r1, 1e-9) << t;
            EXPECT_NEAR(len(b), k.r2, 1e-9) << t;
            EXPECT_NEAR(dot(a, axis), 0, 1e-9);
            // Where the circles touch, both points coincide and line has no direction, so dividing
            // by its length would be meaningless. With radii 1 and 1 at distance 2, one of the
            // three tangents is of this kind.
            if (len(line) > 1e-9) {
                EXPECT_NEAR(dot(a, line) / len(line), 0, 1e-9) << k.distance << " " << t;
                EXPECT_NEAR(dot(b, line) / len(line), 0, 1e-9) << k.distance << " " << t;
            } else {
                // The tangent at a touching point: both radii along one line.
                EXPECT_NEAR(len(sub(o1[t], o2[t])), 0, 1e-12);
            }
        }
    }
    // At distance 3 two unit circles in one plane would have 4 tangents; axes that are not
    // parallel give 0.
    const vector3 c1{0, 0, 0}, z{0, 0, 1}, tilted{0, 1, 1};
    vector3 c2{3, 0, 0}, o1[4], o2[4];
    EXPECT_EQ(circle_circle_tangents(&c1, &z, 1, &c2, &tilted, 1, o1, o2), 0);
}

}  // namespace
