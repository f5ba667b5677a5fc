// Allocation throughput of a memory manager with debug memory tracking on
// (style 2: a slot per allocation, taken and released) and off, in the same
// binary; then the partial-order sort for 100 to 5,000 items beside Kahn's algorithm that
// asks the same relation function for every pair to build its edges and
// takes the smallest free index first (the same order). One relation for
// both: a seeded hidden order, about one pair in sixteen related. The ratios
// (partial-order sort / Kahn) are printed at the end.

#include "coretools/memdebug.h"
#include "coretools/partorder.h"

#include "btk/cthread.h"
#include "btk/mem.h"
#include "btk/memdebug.h"

#include "ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <queue>
#include <random>
#include <vector>

namespace {

// Rounds of 256 allocations of mixed sizes, then their release.
constexpr int kBlocks = 256;

// Sets the process up for one mode, times the rounds and puts the old settings back, so that the
// next benchmark doesn't inherit them. The style is chosen before the manager is made, and
// tracking starts only once the manager exists.
void allocationRounds(benchmark::State& state, bool tracking) {
    const int oldStyle = btkSetMemmgrStyle(tracking ? 2 : 1);
    const int oldMT = btkSetMTSection(0);
    btkMemMgr* manager = alloc_memmgr(0, -1);
    if (tracking)
        debugmem_tracking_start();
    void* blocks[kBlocks];
    for (auto _ : state) {
        // Sizes cycle through 16, 40, 64 and so on up to 184 bytes, 32 blocks of each, which makes
        // 25,600 bytes a round.
        for (int i = 0; i < kBlocks; ++i)
            blocks[i] = memmgr_getmem(manager, static_cast<size_t>(16 + (i % 8) * 24));
        benchmark::DoNotOptimize(blocks);
        // Blocks go back in the reverse of the order they were taken, the last one first.
        for (int i = kBlocks - 1; i >= 0; --i)
            rlsmem(blocks[i]);
    }
    // One item is an allocation together with its release.
    state.SetItemsProcessed(state.iterations() * kBlocks);
    // Asked before tracking is stopped below. Without this check a run in which tracking never
    // began would be reported as a valid "on" figure.
    if (tracking && debugmem_tracker_state(manager) != DEBUGMEM_TRACKING)
        state.SkipWithError("tracking did not start");
    debugmem_tracking_stop();
    debugmem_tracking_free();
    btkSetMTSection(oldMT);
    btkSetMemmgrStyle(oldStyle);
}

void BM_AllocTrackingOff(benchmark::State& state) { allocationRounds(state, false); }
BENCHMARK(BM_AllocTrackingOff);

void BM_AllocTrackingOn(benchmark::State& state) { allocationRounds(state, true); }
BENCHMARK(BM_AllocTrackingOn);

struct Items {
    std::vector<int> rank;
};

// Gives each item its place in the hidden order: a permutation of 0 to n - 1, so no two ranks are
// equal. The fixed seed gives both sorts the same ranks for the same n.
Items seeded(int n) {
    Items items;
    items.rank.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        items.rank[i] = i;
    std::shuffle(items.rank.begin(), items.rank.end(), std::mt19937(12345));
    return items;
}

// A pair is related when four bits of a hash of its indices are all zero. For i = 0, j = 1 the
// hash is 40503, shifted 316, remainder 12: unrelated. For j = 58 it is 2349174, shifted 18352,
// remainder 0: related. Direction comes from the ranks alone, so the relations can't form a cycle.
int relation(void* base, int i, int j, void*) {
    const auto* rank = static_cast<const int*>(base);
    const uint32_t h = static_cast<uint32_t>(i) * 2654435761u ^ static_cast<uint32_t>(j) * 40503u;
    if ((h >> 7) % 16 != 0)
        return 0;
    const int field = ORDER_REGULAR;
    return rank[i] < rank[j] ? field * ORDER_I_BEFORE_J : field * ORDER_J_BEFORE_I;
}

void BM_PartialOrder(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Items items = seeded(n);
    for (auto _ : state) {
        void** order = nullptr;
        // The call hands back an array in order, which is released in each iteration; otherwise
        // memory would grow with the iteration count.
        get_partial_order_with_circles(items.rank.data(), n, sizeof(int), relation, nullptr,
                                       nullptr, nullptr, nullptr, nullptr, &order);
        benchmark::DoNotOptimize(order);
        rlsmem(order);
    }
}
BENCHMARK(BM_PartialOrder)->Arg(100)->Arg(500)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_Kahn(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Items items = seeded(n);
    for (auto _ : state) {
        // The edges are rebuilt in every iteration, inside the timing, because the parent counts
        // are used up by the sort. Asking about each pair once takes n(n - 1) / 2 calls,
        // 12,497,500 for 5,000 items.
        std::vector<std::vector<int>> children(static_cast<size_t>(n));
        std::vector<int> parents(static_cast<size_t>(n), 0);
        for (int i = 0; i < n; ++i)
            for (int j = i + 1; j < n; ++j) {
                const int code = relation(items.rank.data(), i, j, nullptr);
                // The code carries a strength for each direction at its own scale, so each is
                // divided down and masked. An unrelated pair has code 0, both strengths are 0, and
                // no edge is added.
                const int s1 = (code / ORDER_I_BEFORE_J) & ORDER_STRENGTH_MASK;
                const int s2 = (code / ORDER_J_BEFORE_I) & ORDER_STRENGTH_MASK;
                if (s1 > s2) {
                    children[i].push_back(j);
                    ++parents[j];
                } else if (s2 > s1) {
                    children[j].push_back(i);
                    ++parents[i];
                }
            }
        // std::greater turns the queue into a min-heap; the default would hand out the largest
        // free index first and give another order.
        std::priority_queue<int, std::vector<int>, std::greater<>> ready;
        for (int v = 0; v < n; ++v)
            if (parents[v] == 0)
                ready.push(v);
        std::vector<void*> order;
        order.reserve(static_cast<size_t>(n));
        // An item enters the queue once, when its last parent has been placed. As the relation has
        // no cycles, all n items come out.
        while (!ready.empty()) {
            const int v = ready.top();
            ready.pop();
            order.push_back(&items.rank[v]);
            for (int c : children[v])
                if (--parents[c] == 0)
                    ready.push(c);
        }
        benchmark::DoNotOptimize(order.data());
    }
}
BENCHMARK(BM_Kahn)->Arg(100)->Arg(500)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    initInterleaved(argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRowsHeader();
    printRow(reporter, "allocation tracking on / off", "BM_AllocTrackingOn", "tracking off",
             "BM_AllocTrackingOff", Goal::none(), Clock::kCpu);
    // These sizes must be among the Arg values registered above, since the row names are built
    // from them.
    for (int n : {100, 500, 1000, 5000}) {
        char label[64], a[64], b[64];
        std::snprintf(label, sizeof label, "partial order / Kahn %d", n);
        std::snprintf(a, sizeof a, "BM_PartialOrder/%d", n);
        std::snprintf(b, sizeof b, "BM_Kahn/%d", n);
        printRow(reporter, label, a, "Kahn", b, Goal::none(), Clock::kCpu);
    }
    benchmark::Shutdown();
    return 0;
}
