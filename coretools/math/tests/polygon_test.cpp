// Polylines and polygons: ray parity with its boundary rules, orientation
// against exact areas computed by Python's fractions, point in triangle on
// both sides of its tolerances, and simple loops of closed polylines
// checked by brute force.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "btk/xar.h"
#include "coretools/math/polygon.h"
#include "oracle.h"
#include "report_capture.h"

namespace {

// Takes the points by value, so the caller's list keeps its length. The list must not be empty,
// because front() needs an element. n points become n + 1, which is why later code gets the edge
// count as size() - 1.
std::vector<vector3> closed(std::vector<vector3> p) {
    p.push_back(p.front());
    return p;
}

// Five stored points for four edges. The point tests below are given 5, closing point included,
// while the orientation tests are given 4.
const std::vector<vector3> kSquare = closed({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});

TEST(PointInPolygon, BoundaryRulesByTable) {
    struct Case {
        double x, y;
        int plain, bound;
    };
    // The plain test is half-open: left and top edges count as inside, right and bottom as
    // outside. The bound variant returns -1 on all four. The offsets around x = 1 bracket the
    // threshold: 5e-10 short of the edge is already on it, so plain gives 0, while 2e-9 short is
    // still inside.
    const Case cases[] = {
        {0.5, 0.5, 1, 1},        {0, 0.5, 1, -1},  // left edge: inside
        {1, 0.5, 0, -1},         {2, 0.5, 0, 0},   // right edge: outside
        {0.5, 1.5, 0, 0},        {-0.5, 0.5, 0, 0},     {0.5, -1e-12, 0, -1},
        {1 + 2e-9, 0.5, 0, 0},   {1 - 2e-9, 0.5, 1, 1}, {0.5, 0, 0, -1},  // bottom edge: outside
        {0.5, 1, 1, -1},                                                  // top edge: inside
        {1 - 5e-10, 0.5, 0, -1},  // within the crossing threshold
    };
    for (const Case& c : cases) {
        double p[2] = {c.x, c.y};
        EXPECT_EQ(point_in_polygon2(p, 5, kSquare.data()), c.plain) << c.x << "," << c.y;
        EXPECT_EQ(point_in_polygon2_bound(p, 5, kSquare.data()), c.bound) << c.x << "," << c.y;
    }
    // The centre is 0.5 from each edge, so a tolerance of 0.6 reaches the boundary and gives -1,
    // while 0.4 does not and leaves the ordinary inside answer.
    double mid[2] = {0.5, 0.5};
    EXPECT_EQ(point_in_polygon2_bound_tol(mid, 5, kSquare.data(), 0.6), -1);
    EXPECT_EQ(point_in_polygon2_bound_tol(mid, 5, kSquare.data(), 0.4), 1);
    EXPECT_EQ(point_in_polygon2(mid, 1, kSquare.data()), 0);  // no edge
}

// Winding number: an inside test independent of ray parity.
int winding(const std::vector<vector3>& p, double x, double y) {
    int w = 0;
    for (size_t i = 0; i + 1 < p.size(); ++i) {
        const vector3 &a = p[i], &b = p[i + 1];
        // Twice the signed area of a, b and the query point, positive when the point lies left of
        // the edge.
        double side = (b.x - a.x) * (y - a.y) - (x - a.x) * (b.y - a.y);
        // An upward edge includes its lower end and excludes its upper one, and downward edges
        // mirror this, so a vertex level with y is not counted twice. For kSquare and (0.5, 0.5),
        // the right edge rises with side = 0.5 and adds one; the left edge falls with side = 0.5,
        // not negative, and adds nothing. The result is 1.
        if (a.y <= y && b.y > y && side > 0) {
            ++w;
        } else if (a.y > y && b.y <= y && side < 0) {
            --w;
        }
    }
    return w;
}

// Distance in the xy plane from p to the segment, ignoring z. Clamping t to 0..1 makes points
// beyond an end measure to that end, and a zero-length segment falls back to the distance to a.
double segDist(const vector3& p, const vector3& a, const vector3& b) {
    double dx = b.x - a.x, dy = b.y - a.y, l = dx * dx + dy * dy;
    double t = l > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / l : 0;
    t = std::fmax(0, std::fmin(1, t));
    return std::hypot(a.x + t * dx - p.x, a.y + t * dy - p.y);
}

std::vector<vector3> randomStar(std::mt19937& rng, int n) {
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<vector3> p;
    for (int i = 0; i < n; ++i) {
        // Vertex i stays in the first 80% of its own angular slot, so angles strictly increase.
        // From four vertices up, neighbours are at most 1.8 slots apart, 162 degrees for n = 4, so
        // the outline runs counterclockwise around the origin without crossing itself. With n = 3
        // the gap can pass 180 degrees and the orientation is not assured.
        double a = 2 * M_PI * (i + 0.8 * unit(rng)) / n, r = 1 + 4 * unit(rng);
        p.push_back({r * std::cos(a), r * std::sin(a), unit(rng)});
    }
    return closed(p);
}

TEST(PointInPolygon, RandomPointsAgreeWithTheWindingNumber) {
    std::mt19937 rng(5);
    // Radii stay below 5, so this box also yields points outside every star.
    std::uniform_real_distribution<double> box(-6, 6);
    int inside = 0;
    for (int round = 0; round < 200; ++round) {
        std::vector<vector3> poly = randomStar(rng, 4 + static_cast<int>(rng() % 30));
        // Odd rounds run clockwise, where an inside point has winding number -1; hence the
        // comparison with zero below rather than with 1.
        if (round % 2) {
            std::reverse(poly.begin(), poly.end());
        }
        for (int k = 0; k < 50; ++k) {
            vector3 q{box(rng), box(rng), 0};
            double nearest = 1e9;
            for (size_t i = 0; i + 1 < poly.size(); ++i) {
                nearest = std::fmin(nearest, segDist(q, poly[i], poly[i + 1]));
            }
            // Close to an edge the edge rules decide the answer, and the winding number does not
            // model them.
            if (nearest < 1e-6) {
                continue;
            }
            double p[2] = {q.x, q.y};
            int expected = winding(poly, q.x, q.y) != 0 ? 1 : 0;
            inside += expected;
            int n = static_cast<int>(poly.size());
            ASSERT_EQ(point_in_polygon2(p, n, poly.data()), expected) << round;
            ASSERT_EQ(point_in_polygon2_bound(p, n, poly.data()), expected) << round;
            // The two tolerances bracket the measured distance by 1%. With nearest = 0.5, 0.505
            // must report the boundary and 0.495 must not.
            ASSERT_EQ(point_in_polygon2_bound_tol(p, n, poly.data(), nearest * 1.01), -1);
            ASSERT_EQ(point_in_polygon2_bound_tol(p, n, poly.data(), nearest * 0.99), expected);
        }
    }
    // Of at most 10000 queries, enough must fall inside, or agreement on outside points alone
    // would pass the test.
    EXPECT_GT(inside, 1000);
}

TEST(PolygonOrientation, ByTable) {
    // Reversing a closed list leaves it closed, since its first and last points are equal.
    std::vector<vector3> ccw = kSquare, cw(kSquare.rbegin(), kSquare.rend());
    std::vector<vector3> flat = closed({{0, 1, 0}, {2, 1, 0}, {5, 1, 0}});
    EXPECT_EQ(polygon2_orientation(4, ccw.data()), 0);
    EXPECT_EQ(polygon2_orientation(4, cw.data()), 1);
    EXPECT_EQ(polygon2_orientation(3, flat.data()), -1);
    EXPECT_EQ(polygon2_orientation_wrap(4, ccw.data()), 0);
    EXPECT_EQ(polygon2_orientation_wrap(4, cw.data()), 1);
    EXPECT_EQ(polygon2_orientation_wrap(3, flat.data()), -1);
    EXPECT_EQ(polygon2_orientation(0, ccw.data()), -1);
}

// Python's exact rational shoelace decides each polygon's orientation.
TEST(PolygonOrientation, RandomPolygonsAgreeWithExactAreas) {
    std::mt19937 rng(9);
    std::vector<std::vector<vector3>> polys;
    std::ostringstream text;
    // Seventeen significant digits tell any two doubles apart, so the text keeps each coordinate's
    // identity.
    text.precision(17);
    for (int round = 0; round < 120; ++round) {
        std::vector<vector3> poly = randomStar(rng, 3 + static_cast<int>(rng() % 40));
        if (rng() % 2) {
            std::reverse(poly.begin(), poly.end());
        }
        // Stops before the closing point, because the script wraps around with its modulo.
        for (size_t i = 0; i + 1 < poly.size(); ++i) {
            text << poly[i].x << " " << poly[i].y << " ";
        }
        text << "\n";
        polys.push_back(poly);
    }
    // Prints the same codes the C++ functions return: 0 counterclockwise, 1 clockwise, -1 for zero
    // area. It reads a file named by its first argument, which the command below does not list, so
    // runOracle has to supply it.
    const char* script =
        "import sys\n"
        "from fractions import Fraction as F\n"
        "for line in open(sys.argv[1]):\n"
        "    v = [F(x) for x in line.split()]\n"
        "    p = list(zip(v[0::2], v[1::2]))\n"
        "    a = sum(p[i][0] * p[(i + 1) % len(p)][1] - p[(i + 1) % len(p)][0] * p[i][1]\n"
        "            for i in range(len(p)))\n"
        "    print(0 if a > 0 else (1 if a < 0 else -1))\n";
    OracleResult python = runOracle({MHVX_PYTHON, "-c", script}, text.str());
    ASSERT_EQ(python.status, 0);
    std::istringstream answers(python.out);
    for (const auto& poly : polys) {
        // Not a code the script prints. If the output ends early, the extraction leaves -2 in
        // place and the comparisons fail.
        int expected = -2;
        answers >> expected;
        int n = static_cast<int>(poly.size()) - 1;
        EXPECT_EQ(polygon2_orientation(n, poly.data()), expected);
        EXPECT_EQ(polygon2_orientation_wrap(n, poly.data()), expected);
    }
}

TEST(PointInTriangle, BothSidesOfTheTolerances) {
    // For a = (0, 0), b = (1, 0), c = (0, 1), lambda is x and mu is y.
    const double a[2] = {0, 0}, b[2] = {1, 0}, c[2] = {0, 1};
    struct Case {
        double x, y;
        int expected;
    };
    // Results are 1 inside, 2 on an edge or vertex, 0 outside. Each edge is probed 5e-10 away,
    // which still counts as on it, and 2e-9 away, which does not. On the slanted edge the sum x +
    // y matters: 0.5 + 0.4999999995 gives 2, 0.5 + 0.499999998 gives 1.
    const Case cases[] = {
        {0.25, 0.25, 1},  {0.5, 0.5, 2},          {0.5 + 5e-10, 0.5, 2}, {0.5 + 2e-9, 0.5, 0},
        {-5e-10, 0.5, 2}, {-2e-9, 0.5, 0},        {2e-9, 0.5, 1},        {0.5, -5e-10, 2},
        {0.5, 2e-9, 1},   {0.5, 0.4999999995, 2}, {0.5, 0.499999998, 1}, {2, 2, 0},
        {0, 0, 2},
    };
    for (const Case& k : cases) {
        double p[2] = {k.x, k.y};
        EXPECT_EQ(point_in_triangle2(p, a, b, c), k.expected) << k.x << "," << k.y;
    }
    // Collinear corners, and then three equal ones, enclose no area and have their own result, 3.
    const double line[2] = {2, 0}, p[2] = {0.5, 0.5};
    EXPECT_EQ(point_in_triangle2(p, a, b, line), 3);
    EXPECT_EQ(point_in_triangle2(p, a, a, a), 3);
}

// Loops from extract_polyline_loops, released by the helper.
struct Loops {
    void** loops = nullptr;
    int count = 0;
    // Each loop must go before the outer array, which holds the only pointers to them. Pass Loops
    // by pointer, as run does: a copy would free the same arrays again.
    ~Loops() {
        for (int i = 0; i < xar_count(loops); ++i) {
            xar_free(&loops[i]);
        }
        xar_free(&loops);
    }
    std::vector<vector3> at(int i) const {
        auto* p = static_cast<vector3*>(loops[i]);
        return std::vector<vector3>(p, p + xar_count(p));
    }
};

vector3* makeXar(const std::vector<vector3>& points) {
    auto* x = static_cast<vector3*>(xar_alloc(0, sizeof(vector3), 4));
    xar_append(&x, static_cast<int>(points.size()), points.data());
    return x;
}

// Fills input after the extraction, not before, so a test can see whether a closing point was
// appended. The copy has to be taken before x is freed.
int run(std::vector<vector3> points, Loops* out, std::vector<vector3>* input = nullptr) {
    vector3* x = makeXar(points);
    out->count = extract_polyline_loops(&x, &out->loops);
    if (input) {
        input->assign(x, x + xar_count(x));
    }
    xar_free(&x);
    return out->count;
}

bool samePoint(const vector3& a, double x, double y) {
    return std::fabs(a.x - x) < 1e-12 && std::fabs(a.y - y) < 1e-12;
}

TEST(ExtractPolylineLoops, FigureEightAndClosingSegment) {
    {
        Loops l;
        std::vector<vector3> input;
        ASSERT_EQ(run({{0, 0, 0}, {2, 2, 0}, {2, 0, 0}, {0, 2, 0}}, &l, &input), 2);
        EXPECT_EQ(input.size(), 5u);  // the closing point went onto the input
        std::vector<vector3> split = l.at(1), rest = l.at(0);
        // The crossing, interior to both segments, opens and closes the split
        // loop and appears once in the rest.
        EXPECT_TRUE(samePoint(split.front(), 1, 1));
        EXPECT_TRUE(samePoint(split.back(), 1, 1));
        int inRest = 0;
        for (const vector3& p : rest) {
            inRest += samePoint(p, 1, 1) ? 1 : 0;
        }
        EXPECT_EQ(inRest, 1);
    }
    {
        // The closing segment (3,1)-(0,0) crosses (2,0)-(2,2) at (2, 2/3).
        Loops l;
        ASSERT_EQ(run({{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {3, 1, 0}}, &l), 2);
        // Either loop may hold the crossing; this case does not depend on their order.
        bool found = false;
        for (int i = 0; i < 2; ++i) {
            for (const vector3& p : l.at(i)) {
                found = found || samePoint(p, 2, 2.0 / 3);
            }
        }
        EXPECT_TRUE(found);
    }
    {
        // Ends differing only in z: not closed again.
        Loops l;
        std::vector<vector3> input;
        ASSERT_EQ(run({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 7}}, &l, &input), 1);
        EXPECT_EQ(input.size(), 4u);
        EXPECT_EQ(l.at(0).size(), 4u);
    }
    {
        ReportCapture capture(1, true);
        vector3* x = makeXar({{0, 0, 0}, {1, 0, 0}});
        EXPECT_EQ(extract_polyline_loops(&x, nullptr), 0);
        EXPECT_NE(capture.text().find("bad inputs"), std::string::npos) << capture.text();
        xar_free(&x);
    }
}

// Segments cross properly (inside both, with a margin).
bool crosses(const vector3& a, const vector3& b, const vector3& c, const vector3& d) {
    auto side = [](const vector3& o, const vector3& p, const vector3& q) {
        return (p.x - o.x) * (q.y - o.y) - (p.y - o.y) * (q.x - o.x);
    };
    double d1 = side(a, b, c), d2 = side(a, b, d), d3 = side(c, d, a), d4 = side(c, d, b);
    // Compared with cross products, not distances. Segments that merely share or touch an endpoint
    // give a value near zero and do not count as crossing.
    const double eps = 1e-9;
    return ((d1 > eps && d2 < -eps) || (d1 < -eps && d2 > eps)) &&
           ((d3 > eps && d4 < -eps) || (d3 < -eps && d4 > eps));
}

TEST(ExtractPolylineLoops, RandomPolylinesGiveSimpleLoopsCoveringTheInput) {
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> box(0, 10);
    int splits = 0;
    for (int round = 0; round < 300; ++round) {
        std::vector<vector3> points;
        int n = 4 + static_cast<int>(rng() % 10);
        for (int i = 0; i < n; ++i) {
            points.push_back({box(rng), box(rng), 0});
        }
        Loops l;
        std::vector<vector3> input;
        int count = run(points, &l, &input);
        ASSERT_GE(count, 1);
        splits += count - 1;
        std::vector<std::pair<vector3, vector3>> segs;
        for (int i = 0; i < count; ++i) {
            std::vector<vector3> loop = l.at(i);
            int m = static_cast<int>(loop.size()) - 1;  // segments, the closing one included
            ASSERT_GE(m, 1);
            EXPECT_TRUE(samePoint(loop.front(), loop.back().x, loop.back().y)) << round;
            for (int a = 0; a < m; ++a) {
                segs.push_back({loop[a], loop[a + 1]});
                // Starts at a + 2 because neighbouring segments share a vertex.
                for (int b = a + 2; b < m; ++b) {
                    if (a == 0 && b == m - 1) {
                        continue;  // they share the closing point
                    }
                    EXPECT_FALSE(crosses(loop[a], loop[a + 1], loop[b], loop[b + 1]))
                        << round << " loop " << i << " segments " << a << " " << b;
                }
            }
        }
        // The input was read back after the call, so its closing segment is sampled too. Ten
        // points along each segment must lie on some loop, which shows that splitting dropped no
        // part of the outline.
        for (size_t i = 0; i + 1 < input.size(); ++i) {
            for (double t = 0.05; t < 1; t += 0.1) {
                vector3 q{input[i].x + t * (input[i + 1].x - input[i].x),
                          input[i].y + t * (input[i + 1].y - input[i].y), 0};
                double nearest = 1e9;
                for (const auto& s : segs) {
                    nearest = std::fmin(nearest, segDist(q, s.first, s.second));
                }
                EXPECT_LT(nearest, 1e-7) << round;
            }
        }
    }
    // Demands more than one split per round on average, so returning the polylines whole would
    // fail.
    EXPECT_GT(splits, 300);
}

}  // namespace
