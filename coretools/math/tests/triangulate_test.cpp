// Triangulation of polygons: the documented examples, invariants over
// random simple polygons with and without holes, level snapping, and the
// orientation marks of nested loops.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <deque>
#include <random>
#include <vector>

#include "coretools/math/triangulate.h"
#include "coretools/memutil.h"
#include "report_capture.h"

namespace {

using Pt = std::vector<std::pair<double, double>>;  // (u, v)

// Loops built over caller-owned point records and nodes.
struct Region {
    std::deque<std::array<double, 3>> points;
    std::deque<tri_node> nodes;
    std::deque<tri_loop> loops;
    tri_loop* first = nullptr;

    void add(const Pt& loop) {
        size_t base = nodes.size();
        for (auto [u, v] : loop) {
            points.push_back({0, u, v});
            nodes.push_back(tri_node{1, points.back().data(), nullptr, nullptr, 0});
        }
        size_t n = loop.size();
        for (size_t i = 0; i < n; ++i) {
            nodes[base + i].next = &nodes[base + (i + 1) % n];
            nodes[base + i].prev = &nodes[base + (i + n - 1) % n];
        }
        loops.push_back(tri_loop{&nodes[base], nullptr});
        if (loops.size() > 1) {
            loops[loops.size() - 2].next = &loops.back();
        } else {
            first = &loops.back();
        }
    }
};

struct Tri {
    double u[3], v[3];
    double signedArea() const {  // counter-clockwise positive
        return 0.5 * ((u[1] - u[0]) * (v[2] - v[0]) - (u[2] - u[0]) * (v[1] - v[0]));
    }
};

void collect(tri_node* node, void* a, void*) {
    auto* out = static_cast<std::vector<Tri>*>(a);
    const tri_node* t[3] = {node->prev, node, node->next};
    Tri tri;
    for (int i = 0; i < 3; ++i) {
        tri.u[i] = t[i]->point[1];
        tri.v[i] = t[i]->point[2];
    }
    out->push_back(tri);
}

// The calling thread's zone exists between these calls.
struct ThreadZone {
    ThreadZone() { w_zone_thread_start(); }
    ~ThreadZone() { w_zone_thread_end(); }
};

std::vector<Tri> run(Region& r, int* status) {
    ThreadZone zone;
    std::vector<Tri> out;
    *status = tri_triangulate(&r.first, collect, &out, nullptr);
    return out;
}

double shoelace(const Pt& p) {  // counter-clockwise positive
    double s = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        const auto& a = p[i];
        const auto& b = p[(i + 1) % p.size()];
        s += a.first * b.second - b.first * a.second;
    }
    return s / 2;
}

// Winding number of the loop around (u, v): an independent inside test.
int winding(const Pt& p, double u, double v) {
    int w = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        auto [u0, v0] = p[i];
        auto [u1, v1] = p[(i + 1) % p.size()];
        double side = (u1 - u0) * (v - v0) - (u - u0) * (v1 - v0);
        if (v0 <= v && v1 > v && side > 0) {
            ++w;
        } else if (v0 > v && v1 <= v && side < 0) {
            --w;
        }
    }
    return w;
}

Pt square(double u0, double v0, double size, bool clockwise) {
    Pt p{{u0, v0}, {u0, v0 + size}, {u0 + size, v0 + size}, {u0 + size, v0}};
    if (!clockwise) {
        std::reverse(p.begin(), p.end());
    }
    return p;
}

TEST(Triangulate, DocumentedExamples) {
    ReportCapture quiet(0);
    struct Case {
        const char* name;
        std::vector<Pt> loops;
        int status;
        size_t triangles;
        double area;  // of the triangles, clockwise positive
    };
    const std::vector<Case> cases = {
        {"clockwise square", {square(0, 0, 1, true)}, 0, 2, 1},
        {"square with a hole", {square(0, 0, 4, true), square(1, 1, 2, false)}, 0, 8, 12},
        {"clockwise triangle", {{{0, 0}, {0, 1}, {1, 0.5}}}, 0, 1, 0.5},
        {"counter-clockwise triangle", {{{0, 0}, {1, 0.5}, {0, 1}}}, 100, 0, 0},
        {"two-node loop", {{{0, 0}, {1, 1}}}, 100, 0, 0},
        {"W shape", {{{0, 0}, {0, 3}, {1, 1.5}, {2, 3}, {3, 1.6}, {4, 3}, {4, 0}}}, 0, 5, 9.1},
    };
    for (const Case& c : cases) {
        Region r;
        for (const Pt& loop : c.loops) {
            r.add(loop);
        }
        int status = -1;
        std::vector<Tri> tris = run(r, &status);
        EXPECT_EQ(status, c.status) << c.name;
        EXPECT_EQ(tris.size(), c.triangles) << c.name;
        double area = 0;
        for (const Tri& t : tris) {
            EXPECT_LE(t.signedArea(), 1e-12) << c.name;  // clockwise
            area -= t.signedArea();
        }
        EXPECT_NEAR(area, c.area, 1e-9) << c.name;
    }
}

TEST(Triangulate, DegenerateLoopIsReportedOutsideNormalMode) {
    ReportCapture capture(1);
    Region r;
    r.add({{0, 0}, {1, 1}});
    tri_set_surface_id(42);
    int status = -1;
    run(r, &status);
    EXPECT_EQ(status, MATH_E_INCONSISTENT);
    EXPECT_EQ(tri_get_surface_id(), 42);
    EXPECT_NE(capture.text().find("tri_unim_pol: degenerate loop. surface id 42.\n"),
              std::string::npos)
        << capture.text();
    tri_set_surface_id(0);
}

TEST(Triangulate, NearLevelsSnapToTheirRoundedMean) {
    ReportCapture quiet(0);
    // v extent 1, band 1e-6: 0.5 and 0.5 + 1e-8 go onto one level.
    Region r;
    r.add({{0, 0}, {0, 1}, {1, 0.5 + 1e-8}, {2, 1}, {2, 0}, {1, 0.5}});
    // The loop's v values run 0 .. 1, and only the two near 0.5 are close.
    int status = -1;
    run(r, &status);
    double level = 1e-6 * std::floor((0.5 + 0.5 + 1e-8) / 2 / 1e-6 + 0.5);
    EXPECT_EQ(r.points[2][2], level);
    EXPECT_EQ(r.points[5][2], level);
    EXPECT_EQ(r.points[1][2], 1.0);
    EXPECT_EQ(r.points[0][2], 0.0);
}

// A loop around (cu, cv) with radii in [r0, r1] at jittered, increasing
// angles whose gaps stay below 2 pi 1.8 / n: for n >= 4 every gap is below
// pi, so the loop is star-shaped about the centre and simple. For n >= 8
// its edges stay further than 0.77 r0 from the centre. Clockwise when asked.
Pt star(std::mt19937& rng, int n, double cu, double cv, double r0, double r1, bool clockwise) {
    std::uniform_real_distribution<double> unit(0, 1);
    double turn = 2 * M_PI * unit(rng);
    Pt p;
    for (int i = 0; i < n; ++i) {
        double a = turn + 2 * M_PI * (i + 0.8 * unit(rng)) / n;
        double r = r0 + (r1 - r0) * unit(rng);
        p.push_back({cu + r * std::cos(a), cv + r * std::sin(a)});
    }
    if (clockwise) {
        std::reverse(p.begin(), p.end());
    }
    return p;
}

bool levelsApart(const std::vector<Pt>& loops) {
    std::vector<double> v;
    for (const Pt& l : loops) {
        for (auto [a, b] : l) {
            v.push_back(b);
        }
    }
    std::sort(v.begin(), v.end());
    double band = 1e-6 * (v.back() - v.front());
    for (size_t i = 1; i < v.size(); ++i) {
        if (v[i] - v[i - 1] <= 10 * band) {
            return false;
        }
    }
    return true;
}

TEST(Triangulate, RandomPolygonsWithAndWithoutHoles) {
    ReportCapture quiet(0);
    std::mt19937 rng(2024);
    int tried = 0;
    for (int round = 0; round < 300; ++round) {
        int holes = round % 5;
        int n = (holes ? 8 : 4) + static_cast<int>(rng() % 60);
        std::vector<Pt> loops{star(rng, n, 0, 0, 5, 10, true)};
        for (int h = 0; h < holes; ++h) {
            double a = 2 * M_PI * h / 4 + 0.3;
            loops.push_back(star(rng, 4 + static_cast<int>(rng() % 12), 2.5 * std::cos(a),
                                 2.5 * std::sin(a), 0.3, 1.0, false));
        }
        if (!levelsApart(loops) || std::fabs(shoelace(loops[0])) < 1e-6) {
            continue;
        }
        ++tried;
        double area = -shoelace(loops[0]);
        size_t total = 0;
        for (size_t h = 1; h < loops.size(); ++h) {
            area -= shoelace(loops[h]);
        }
        for (const Pt& l : loops) {
            total += l.size();
        }
        Region r;
        for (const Pt& l : loops) {
            r.add(l);
        }
        int status = -1;
        std::vector<Tri> tris = run(r, &status);
        ASSERT_EQ(status, 0) << round;
        EXPECT_EQ(tris.size(), total - 2 + 2 * (loops.size() - 1)) << round;
        double sum = 0;
        for (const Tri& t : tris) {
            EXPECT_LE(t.signedArea(), 1e-12) << round;
            sum -= t.signedArea();
            double cu = (t.u[0] + t.u[1] + t.u[2]) / 3, cv = (t.v[0] + t.v[1] + t.v[2]) / 3;
            int w = winding(loops[0], cu, cv);
            for (size_t h = 1; h < loops.size(); ++h) {
                w -= winding(loops[h], cu, cv);
            }
            EXPECT_EQ(w, -1) << round << " centroid " << cu << " " << cv;
        }
        EXPECT_NEAR(sum, area, 1e-9 * area) << round;
    }
    EXPECT_GT(tried, 200);
}

// Shapes for the recorded order table, from basic arithmetic only (no
// library trigonometry) so the points are the same wherever it runs.
struct Lcg {  // std::mt19937's integers are fixed by the standard
    std::mt19937 rng;
    explicit Lcg(unsigned seed) : rng(seed) {}
    double unit() { return (rng() >> 8) * (1.0 / (1 << 24)); }
};

// A loop around (cu, cv) at increasing positions along the perimeter of a
// square of directions, each scaled by a radius in [r0, r1]: star-shaped
// about the centre and simple.
Pt squareStar(Lcg& g, int n, double cu, double cv, double r0, double r1, bool clockwise) {
    Pt p;
    for (int i = 0; i < n; ++i) {
        double s = 8 * (i + 0.8 * g.unit()) / n, r = r0 + (r1 - r0) * g.unit();
        int side = static_cast<int>(s / 2);
        double t = s - 2 * side - 1;  // -1 .. 1 along the side
        double du[4] = {1, -t, -1, t}, dv[4] = {t, 1, -t, -1};
        p.push_back({cu + r * du[side], cv + r * dv[side]});
    }
    if (clockwise) {
        std::reverse(p.begin(), p.end());
    }
    return p;
}

// A bar with `teeth` teeth up and as many down: all tips and all gaps of a
// side on one level. Clockwise.
Pt comb(int teeth) {
    Pt p;
    for (int k = 0; k < teeth; ++k) {
        p.push_back({2.0 * k, 2});
        p.push_back({2.0 * k + 1, 2});
        if (k + 1 < teeth) {
            p.push_back({2.0 * k + 1, 1});
            p.push_back({2.0 * k + 2, 1});
        }
    }
    for (int k = teeth - 1; k >= 0; --k) {
        p.push_back({2.0 * k + 1, -2});
        p.push_back({2.0 * k, -2});
        if (k > 0) {
            p.push_back({2.0 * k, -1});
            p.push_back({2.0 * k - 1, -1});
        }
    }
    return p;
}

// A square outer loop around a grid of side by side star holes.
std::vector<Pt> holed(Lcg& g, int side, int each) {
    double half = side + 0.5;
    std::vector<Pt> loops{squareStar(g, 4 * each, 0, 0, half * 1.2, half * 1.3, true)};
    for (int i = 0; i < side; ++i) {
        for (int j = 0; j < side; ++j) {
            loops.push_back(
                squareStar(g, each, 2 * i - side + 1, 2 * j - side + 1, 0.3, 0.8, false));
        }
    }
    return loops;
}

// Loops of points on a small grid: duplicates, collinear runs, crossings.
std::vector<Pt> scribble(Lcg& g) {
    std::vector<Pt> loops(1 + g.rng() % 3);
    for (Pt& l : loops) {
        int n = 2 + static_cast<int>(g.rng() % 30);
        for (int i = 0; i < n; ++i) {
            l.push_back({static_cast<double>(g.rng() % 8), static_cast<double>(g.rng() % 7)});
        }
    }
    return loops;
}

// The triangles as the caller receives them: point record indices of
// node->prev, node and node->next, folded in order into one FNV-1a hash.
struct OrderHash {
    const double* base;
    uint64_t hash = 14695981039346656037ull;
    long triangles = 0;
    void add(uint64_t x) {
        for (int i = 0; i < 8; ++i, x >>= 8) {
            hash = (hash ^ (x & 0xff)) * 1099511628211ull;
        }
    }
};

void hashTriangle(tri_node* node, void* a, void*) {
    auto* h = static_cast<OrderHash*>(a);
    for (const tri_node* t : {node->prev, node, node->next}) {
        h->add(static_cast<uint64_t>(t->point - h->base) / 3);
    }
    ++h->triangles;
}

void hashRun(const std::vector<Pt>& loops, OrderHash* h) {
    std::vector<std::array<double, 3>> points;
    std::vector<tri_node> nodes;
    std::vector<tri_loop> heads(loops.size());
    for (const Pt& l : loops) {
        for (auto [u, v] : l) {
            points.push_back({0, u, v});
        }
    }
    nodes.resize(points.size());
    size_t at = 0;
    for (size_t k = 0; k < loops.size(); ++k) {
        size_t n = loops[k].size();
        for (size_t i = 0; i < n; ++i) {
            nodes[at + i] = {1, points[at + i].data(), &nodes[at + (i + 1) % n],
                             &nodes[at + (i + n - 1) % n], 0};
        }
        heads[k] = {&nodes[at], k + 1 < loops.size() ? &heads[k + 1] : nullptr};
        at += n;
    }
    h->base = points[0].data();
    tri_loop* first = &heads[0];
    ThreadZone zone;
    h->add(static_cast<uint64_t>(tri_triangulate(&first, hashTriangle, h, nullptr)));
}

// Recorded from the linear trapezoid and ear scans: the faster look-ups
// must hand the same triangles over in the same order, also where the
// loops are inconsistent.
TEST(Triangulate, SameTrianglesInTheRecordedOrder) {
    ReportCapture quiet(0);
    struct Case {
        const char* name;
        std::vector<std::vector<Pt>> runs;
        long triangles;
        uint64_t hash;
    };
    Lcg g(7);
    std::vector<std::vector<Pt>> scribbles;
    for (int i = 0; i < 300; ++i) {
        scribbles.push_back(scribble(g));
    }
    const std::vector<Case> cases = {
        {"star 1000", {{squareStar(g, 1000, 0, 0, 5, 10, true)}}, 998, 0xd1309607a30426acull},
        {"star 10000", {{squareStar(g, 10000, 0, 0, 5, 10, true)}}, 9998, 0x03ce60fc003e9628ull},
        {"comb 996", {{comb(125)}}, 994, 0x6aeac8037ec17a2bull},
        {"comb 9996", {{comb(1250)}}, 9994, 0x0403299f797fa0abull},
        {"holed 928", {holed(g, 5, 32)}, 976, 0xc0887b9e212bce3cull},
        {"holed 8320", {holed(g, 16, 32)}, 8830, 0x0357704de33f1a47ull},
        {"scribbles", scribbles, 3314, 0xc12a60275f85e2efull},
    };
    for (const Case& c : cases) {
        OrderHash h;
        for (const auto& loops : c.runs) {
            hashRun(loops, &h);
        }
        EXPECT_EQ(h.triangles, c.triangles) << c.name;
        EXPECT_EQ(h.hash, c.hash) << c.name;
    }
}

// Loops whose v (and some u) lie a few tolerances off whole numbers: the
// tolerant comparison chains across them, so the sweep order is the one
// the merge on that comparison gives; recorded from the linear scans.
TEST(Triangulate, TolerantChainsKeepTheRecordedOrder) {
    ReportCapture quiet(0);
    Lcg g(11);
    OrderHash h;
    for (int run = 0; run < 10; ++run) {
        Pt p = squareStar(g, 300, 0, 0, 5, 10, true);
        for (auto& [u, v] : p) {
            v = std::round(v) + static_cast<double>(g.rng() % 3) * 4e-13;
            if (g.rng() % 4 == 0) {
                u = std::round(u) + static_cast<double>(g.rng() % 3) * 1e-13;
            }
        }
        hashRun({p}, &h);
    }
    EXPECT_EQ(h.triangles, 1180);
    EXPECT_EQ(h.hash, 0x7917e728127e9f5cull);
}

// Coverage and containment on combs, whose tips and gaps share levels.
TEST(Triangulate, CombsAreCoveredByTrianglesInside) {
    ReportCapture quiet(0);
    for (int teeth : {1, 2, 7, 40}) {
        Pt p = comb(teeth);
        Region r;
        r.add(p);
        int status = -1;
        std::vector<Tri> tris = run(r, &status);
        ASSERT_EQ(status, 0) << teeth;
        EXPECT_EQ(tris.size(), p.size() - 2) << teeth;
        double sum = 0;
        for (const Tri& t : tris) {
            EXPECT_LT(t.signedArea(), 0) << teeth;
            sum -= t.signedArea();
            double cu = (t.u[0] + t.u[1] + t.u[2]) / 3, cv = (t.v[0] + t.v[1] + t.v[2]) / 3;
            EXPECT_EQ(winding(p, cu, cv), -1) << teeth << " centroid " << cu << " " << cv;
        }
        EXPECT_NEAR(sum, -shoelace(p), 1e-9) << teeth;
    }
}

// A star of n vertices at equal angles with random radii in [r0, r1] about
// the origin, clockwise: valid and simple at any n.
Pt evenStar(std::mt19937& rng, int n, double r0, double r1) {
    std::uniform_real_distribution<double> radius(r0, r1);
    Pt p;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n;
        const double r = radius(rng);
        p.push_back({r * std::cos(a), r * std::sin(a)});
    }
    std::reverse(p.begin(), p.end());
    return p;
}

// Many vertices close together (at 100,000, neighbouring levels 2e-5 apart
// on average, and snapped within 2e-6): every star is finished, its
// triangles clockwise and covering its area. Also closed by repeating its
// first vertex, and a thousand times smaller (every convexity below the ear
// threshold).
TEST(Triangulate, ManyVertexStarsAreFinished) {
    struct Case {
        int n;
        unsigned seed;
        double scale;
        bool closed;  // the first vertex repeated at the end
    };
    for (const Case& c :
         {Case{2000, 1, 1, false}, Case{20000, 7, 1, false}, Case{100000, 117, 1, false},
          Case{100000, 115, 1, true}, Case{2000, 1, 1e-3, false}, Case{20000, 7, 1e-3, true}}) {
        std::mt19937 rng(c.seed);
        Pt p = evenStar(rng, c.n, 0.5 * c.scale, c.scale);
        if (c.closed) {
            p.push_back(p.front());
        }
        Region r;
        r.add(p);
        int status = -1;
        const std::vector<Tri> tris = run(r, &status);
        EXPECT_EQ(status, 0) << c.n << " " << c.scale << " " << c.closed;
        EXPECT_EQ(tris.size(), static_cast<size_t>(c.n) - 2) << c.n << " " << c.scale;
        double sum = 0;
        int anticlockwise = 0;
        for (const Tri& t : tris) {
            anticlockwise += t.signedArea() > 0;
            sum -= t.signedArea();
        }
        EXPECT_EQ(anticlockwise, 0) << c.n << " " << c.scale;
        // The area of the loop as triangulated (near levels snapped).
        Pt snapped;
        for (const auto& point : r.points) {
            snapped.push_back({point[1], point[2]});
        }
        EXPECT_NEAR(sum, -shoelace(snapped), 1e-9 * c.scale * c.scale) << c.n << " " << c.scale;
    }
}

// A vertex repeated in place (a loop closed by repeating its first vertex,
// or a point given twice or three times) is a zero-length edge: the
// repeats are dropped and the loop is cut as if each point came once.
TEST(Triangulate, RepeatedNeighboursAreDropped) {
    ReportCapture quiet(0);
    const Pt w = {{0, 0}, {0, 3}, {1, 1.5}, {2, 3}, {3, 1.6}, {4, 3}, {4, 0}};
    struct Case {
        const char* name;
        std::vector<Pt> loops;
        size_t triangles;
        double area;  // clockwise positive
    };
    const std::vector<Case> cases = {
        {"square", {square(0, 0, 1, true)}, 2, 1},
        {"W shape", {w}, 5, 9.1},
        {"square with a hole", {square(0, 0, 4, true), square(1, 1, 2, false)}, 8, 12},
    };
    // Each point of each loop in turn given twice and three times; at the
    // loop's size, the loop closed by its first point once or twice more.
    for (const Case& c : cases) {
        for (size_t loop = 0; loop < c.loops.size(); ++loop) {
            for (size_t at = 0; at <= c.loops[loop].size(); ++at) {
                for (int times : {1, 2}) {
                    std::vector<Pt> loops = c.loops;
                    Pt& l = loops[loop];
                    const auto repeated = l[at % l.size()];
                    l.insert(l.begin() + static_cast<long>(at), static_cast<size_t>(times),
                             repeated);
                    Region r;
                    for (const Pt& each : loops) {
                        r.add(each);
                    }
                    int status = -1;
                    const std::vector<Tri> tris = run(r, &status);
                    EXPECT_EQ(status, 0) << c.name << " point " << at << " x" << times + 1;
                    EXPECT_EQ(tris.size(), c.triangles) << c.name << " point " << at;
                    double sum = 0;
                    for (const Tri& t : tris) {
                        EXPECT_LT(t.signedArea(), 0) << c.name << " point " << at;
                        sum -= t.signedArea();
                    }
                    // The area as triangulated: the repeats' level is snapped.
                    double area = 0;
                    size_t from = 0;
                    for (const Pt& each : loops) {
                        Pt snapped;
                        for (size_t k = 0; k < each.size(); ++k) {
                            snapped.push_back({r.points[from + k][1], r.points[from + k][2]});
                        }
                        area -= shoelace(snapped);
                        from += each.size();
                    }
                    EXPECT_NEAR(sum, area, 1e-12) << c.name << " point " << at;
                    EXPECT_NEAR(area, c.area, 1e-5) << c.name << " point " << at;
                }
            }
        }
    }
}

TEST(Triangulate, InCallersZoneLeavesTheThreadZoneAlone) {
    ReportCapture quiet(0);
    btkZone* zone = alloc_zone(nullptr, 0, 4);
    ASSERT_NE(zone, nullptr);
    Region r;
    r.add(square(0, 0, 3, true));
    r.add(square(1, 1, 1, false));
    std::vector<Tri> out;
    EXPECT_EQ(tri_triangulate_in_zone(&r.first, collect, &out, nullptr, zone), 0);
    EXPECT_EQ(out.size(), 8u);
    free_zone(zone);
}

TEST(LoopsMarkOrientation, NestedSquares) {
    Pt outer = square(0, 0, 4, true), inner = square(1, 1, 2, false);
    auto closed = [](const Pt& p) {
        std::vector<vector3> out;
        for (auto [x, y] : p) {
            out.push_back({x, y, 0});
        }
        out.push_back(out.front());
        return out;
    };
    struct Case {
        bool innerReversed;
        int nested;
        int outerFlag, innerFlag;
    };
    // Clockwise (1) outer at depth 0 and counter-clockwise (0) inner at depth
    // 1: both mismatch the cleared rule, so both bits are set.
    for (Case c : {Case{false, 1, 8, 8}, Case{true, 1, 8, 0}, Case{false, 0, 8, 0}}) {
        Pt in = inner;
        if (c.innerReversed) {
            std::reverse(in.begin(), in.end());
        }
        std::vector<vector3> a = closed(outer), b = closed(in);
        int fa = 0, fb = 0;
        tri_orient_loop loops[2] = {{4, &fa, a.data()}, {4, &fb, b.data()}};
        loops_mark_orientation(loops, 2, c.nested, 8);
        EXPECT_EQ(fa, c.outerFlag) << c.innerReversed << c.nested;
        EXPECT_EQ(fb, c.innerFlag) << c.innerReversed << c.nested;
    }
}

}  // namespace
