// Object-type look-up by id, the same id again and again and in random
// order, beside std::lower_bound over a sorted array and std::unordered_map
// holding the same rows, in one run; prints the ratios.

#include "coretools/objtype.h"

#include "ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

using Entry = std::pair<int, const obj_type_record*>;

// Every id the table holds, found by asking for each id of its range.
const std::vector<Entry>& rows() {
    // Built on the first call and shared afterwards. The ids are tried in ascending order, which
    // leaves the rows sorted as byLowerBound needs.
    static const std::vector<Entry> all = [] {
        std::vector<Entry> out;
        for (int id = -10; id < 250000; ++id) {
            const obj_type_record* row = obj_type_get_record(id);
            // An id the table lacks still yields a row, but one with a different id, so this test
            // keeps just the real entries. It relies on the look-up returning a non-null pointer
            // for every id tried.
            if (row->id == id)
                out.emplace_back(id, row);
        }
        return out;
    }();
    return all;
}

// Draws 4,096 ids from those the table holds, repeats allowed, so each look-up is a hit. The fixed
// seed gives all three methods the same sequence.
std::vector<int> randomIds() {
    std::vector<int> ids;
    for (const Entry& e : rows())
        ids.push_back(e.first);
    std::mt19937 rng(7);
    std::vector<int> out;
    for (int i = 0; i < 4096; ++i)
        out.push_back(ids[std::uniform_int_distribution<size_t>(0, ids.size() - 1)(rng)]);
    return out;
}

// A missing id gets the last row instead of null, so the array must not be empty.
const obj_type_record* byLowerBound(const std::vector<Entry>& sorted, int id) {
    auto it = std::lower_bound(sorted.begin(), sorted.end(), id,
                               [](const Entry& e, int key) { return e.first < key; });
    return it != sorted.end() && it->first == id ? it->second : sorted.back().second;
}

// Walks the ids in a ring. The mask replaces a division and needs a power-of-two length: with
// 4,096 ids, index 4095 goes to 4096 & 4095 = 0. Another length would leave some ids unvisited.
template <typename Lookup>
void run(benchmark::State& state, const std::vector<int>& ids, Lookup lookup) {
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(lookup(ids[i]));
        i = (i + 1) & (ids.size() - 1);
    }
}

// As long as the random list, so both cases do the same index work and differ only in the ids. The
// id must be in the table, because the map benchmark dereferences what find returns without
// comparing it with end.
const std::vector<int> kRepeated(4096, 925);

void BM_ObjTypeRepeated(benchmark::State& state) { run(state, kRepeated, obj_type_get_record); }
void BM_ObjTypeRandom(benchmark::State& state) { run(state, randomIds(), obj_type_get_record); }

void BM_LowerBoundRepeated(benchmark::State& state) {
    // The copy is made before run starts the timed loop, as are the maps and the random ids in the
    // other benchmarks.
    std::vector<Entry> sorted = rows();
    run(state, kRepeated, [&](int id) { return byLowerBound(sorted, id); });
}
void BM_LowerBoundRandom(benchmark::State& state) {
    std::vector<Entry> sorted = rows();
    run(state, randomIds(), [&](int id) { return byLowerBound(sorted, id); });
}

void BM_UnorderedMapRepeated(benchmark::State& state) {
    std::unordered_map<int, const obj_type_record*> map(rows().begin(), rows().end());
    run(state, kRepeated, [&](int id) { return map.find(id)->second; });
}
void BM_UnorderedMapRandom(benchmark::State& state) {
    std::unordered_map<int, const obj_type_record*> map(rows().begin(), rows().end());
    run(state, randomIds(), [&](int id) { return map.find(id)->second; });
}

BENCHMARK(BM_ObjTypeRepeated);
BENCHMARK(BM_LowerBoundRepeated);
BENCHMARK(BM_UnorderedMapRepeated);
BENCHMARK(BM_ObjTypeRandom);
BENCHMARK(BM_LowerBoundRandom);
BENCHMARK(BM_UnorderedMapRandom);

}  // namespace

int main(int argc, char** argv) {
    initInterleaved(argc, argv);
    // Fills the table of rows now; otherwise the first benchmark to need it would do the 250,010
    // probing look-ups during its own setup.
    rows();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRowsHeader();
    printRow(reporter, "obj type repeated / lower_bound", "BM_ObjTypeRepeated", "lower_bound",
             "BM_LowerBoundRepeated", Goal::none(), Clock::kCpu);
    printRow(reporter, "obj type repeated / unordered_map", "BM_ObjTypeRepeated", "unordered_map",
             "BM_UnorderedMapRepeated", Goal::none(), Clock::kCpu);
    printRow(reporter, "obj type random / lower_bound", "BM_ObjTypeRandom", "lower_bound",
             "BM_LowerBoundRandom", Goal::none(), Clock::kCpu);
    printRow(reporter, "obj type random / unordered_map", "BM_ObjTypeRandom", "unordered_map",
             "BM_UnorderedMapRandom", Goal::none(), Clock::kCpu);
    benchmark::Shutdown();
    return 0;
}
