// Fuzz entry for the triangulation of polygons: one input is up to four
// loops of up to 40 vertices. A coordinate byte below 240 is a point of a
// 16 by 15 grid, so duplicates, collinear runs, touching and crossing loops
// and zero areas come often; a byte from 240 up takes the next eight bytes
// as a raw double (NaN, infinities, huge and tiny values). Every input must
// end with status 0 or 100, and every triangle handed over must be three
// linked nodes whose points are the input's.

#include "fuzz_entry.h"

#include "coretools/math/triangulate.h"
#include "coretools/memutil.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

void check(bool condition) {
    if (!condition)
        __builtin_trap();
}

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t byte() { return at < size ? data[at++] : 0; }
    double coordinate() {
        const uint8_t b = byte();
        if (b < 240)
            return b % 16 + (b / 16) * 0.0625;
        double d = 0;
        uint8_t raw[8] = {};
        for (uint8_t& r : raw)
            r = byte();
        std::memcpy(&d, raw, sizeof d);
        return d;
    }
};

struct Seen {
    const std::vector<double*>* points;
    int triangles = 0;
};

bool known(const Seen* s, const double* p) {
    for (const double* q : *s->points)
        if (q == p)
            return true;
    return false;
}

void triangle(tri_node* node, void* a, void*) {
    auto* seen = static_cast<Seen*>(a);
    check(node && node->prev && node->next);
    check(known(seen, node->point) && known(seen, node->prev->point) &&
          known(seen, node->next->point));
    ++seen->triangles;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool zone = (w_zone_thread_start(), true);
    (void)zone;
    Reader in{data, size};
    const int loopCount = 1 + in.byte() % 4;
    std::vector<std::vector<double>> coords;
    std::vector<int> sizes;
    for (int l = 0; l < loopCount; ++l) {
        const int n = in.byte() % 41;
        sizes.push_back(n);
        for (int i = 0; i < n; ++i)
            coords.push_back({0, in.coordinate(), in.coordinate()});
    }
    std::vector<double*> points;
    for (auto& c : coords)
        points.push_back(c.data());
    std::vector<tri_node> nodes(coords.size());
    std::vector<tri_loop> loops(static_cast<size_t>(loopCount));
    size_t at = 0;
    for (int l = 0; l < loopCount; ++l) {
        const size_t n = static_cast<size_t>(sizes[l]);
        for (size_t i = 0; i < n; ++i)
            nodes[at + i] = {0, points[at + i], &nodes[at + (i + 1) % n],
                             &nodes[at + (i + n - 1) % n], 0};
        loops[l] = {n ? &nodes[at] : nullptr, l + 1 < loopCount ? &loops[l + 1] : nullptr};
        at += n;
    }
    tri_loop* first = &loops[0];
    Seen seen{&points};
    const int status = tri_triangulate(&first, triangle, &seen, nullptr);
    check(status == 0 || status == 100);
    // Each triangle takes one vertex away, and diagonals add two each: the
    // count stays within reach of the vertices.
    check(seen.triangles <= 3 * static_cast<int>(coords.size()) + 2);
    return 0;
}

std::vector<std::string> fuzzSeeds() {
    using Loop = std::vector<std::pair<int, int>>;
    // Grid points (u, v), u and v below 15.
    auto make = [](const std::vector<Loop>& loops) {
        std::string seed(1, static_cast<char>(loops.size() - 1));
        for (const Loop& l : loops) {
            seed.push_back(static_cast<char>(l.size()));
            for (auto [u, v] : l) {
                seed.push_back(static_cast<char>(u));
                seed.push_back(static_cast<char>(v * 16));
            }
        }
        return seed;
    };
    std::vector<std::string> seeds = {
        make({{{0, 0}, {0, 4}, {4, 4}, {4, 0}}, {{1, 1}, {3, 1}, {3, 3}, {1, 3}}}),
        make({{{0, 0}, {0, 6}, {2, 3}, {4, 6}, {6, 3}, {8, 6}, {8, 0}}}),
        make({{{0, 0}, {4, 4}, {4, 0}, {0, 4}}}),
        make({{{0, 0}, {0, 2}, {0, 2}, {2, 2}, {2, 0}, {2, 0}}}),
        make({{{0, 0}, {0, 4}, {4, 4}, {4, 0}}, {{0, 1}, {2, 2}, {0, 3}}}),
    };
    std::mt19937 random(8513);
    for (int s = 0; s < 4; ++s) {
        std::string seed;
        for (int i = 0; i < 200; ++i)
            seed.push_back(static_cast<char>(random() % 240));
        seeds.push_back(seed);
    }
    return seeds;
}
