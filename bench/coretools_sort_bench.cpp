// The shell sort of ints and the element sort (pointer sort plus in-place
// permutation) beside std::sort, 10 to 10^6 elements of seeded data; heap
// pushes into a queue made with capacity 0 (it grows by one element per push)
// beside std::priority_queue. The ratios (core / standard) are printed at the
// end.

#include "coretools/ctsort.h"
#include "coretools/pqueue.h"

#include "ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <queue>
#include <random>
#include <vector>

namespace {

// Four ints, so 16 bytes where int has 4. Only the key takes part in comparisons; the payload
// makes each move cost more than that of a bare int.
struct Record {
    int key;
    int payload[3];
};

std::vector<int> seededInts(int n) {
    // The fixed seed gives the same sequence on each call, so both sides of a pair sort identical
    // input.
    std::mt19937 random(12345);
    std::vector<int> v(static_cast<size_t>(n));
    for (int& x : v)
        x = static_cast<int>(random());
    return v;
}

std::vector<Record> seededRecords(int n) {
    std::vector<Record> v(static_cast<size_t>(n));
    const std::vector<int> keys = seededInts(n);
    for (int i = 0; i < n; ++i)
        v[i] = {keys[i], {i, i, i}};
    return v;
}

// Answers by comparing, not by subtracting: keys span the whole int range, and 2000000000 -
// (-2000000000) would overflow an int.
int recordCompare(const void* a, const void* b) {
    const int x = static_cast<const Record*>(a)->key;
    const int y = static_cast<const Record*>(b)->key;
    return x < y ? -1 : (x > y ? 1 : 0);
}

void BM_SortInts(benchmark::State& state) {
    const std::vector<int> input = seededInts(static_cast<int>(state.range(0)));
    std::vector<int> v;
    for (auto _ : state) {
        // Each pass needs unsorted input again, as the sort works in place. The copy is inside the
        // timed loop, and the std::sort runs make the same copy, so it weighs on both sides of the
        // ratio.
        v = input;
        sort_ints(v.data(), static_cast<int>(v.size()));
        benchmark::DoNotOptimize(v.data());
    }
}
// Runs 10, 100 and so on up to 1000000. The library appends the size to the name, as in
// BM_SortInts/10, and main looks the results up by that form.
BENCHMARK(BM_SortInts)->RangeMultiplier(10)->Range(10, 1000000);

void BM_StdSortInts(benchmark::State& state) {
    const std::vector<int> input = seededInts(static_cast<int>(state.range(0)));
    std::vector<int> v;
    for (auto _ : state) {
        v = input;
        std::sort(v.begin(), v.end());
        benchmark::DoNotOptimize(v.data());
    }
}
BENCHMARK(BM_StdSortInts)->RangeMultiplier(10)->Range(10, 1000000);

void BM_SortElements(benchmark::State& state) {
    const std::vector<Record> input = seededRecords(static_cast<int>(state.range(0)));
    std::vector<Record> v;
    for (auto _ : state) {
        v = input;
        sort_elements(static_cast<int>(v.size()), recordCompare, v.data(), sizeof(Record));
        benchmark::DoNotOptimize(v.data());
    }
}
BENCHMARK(BM_SortElements)->RangeMultiplier(10)->Range(10, 1000000);

void BM_StdSortRecords(benchmark::State& state) {
    const std::vector<Record> input = seededRecords(static_cast<int>(state.range(0)));
    std::vector<Record> v;
    for (auto _ : state) {
        v = input;
        std::sort(v.begin(), v.end(),
                  [](const Record& a, const Record& b) { return a.key < b.key; });
        benchmark::DoNotOptimize(v.data());
    }
}
BENCHMARK(BM_StdSortRecords)->RangeMultiplier(10)->Range(10, 1000000);

void BM_PqueuePush(benchmark::State& state) {
    const std::vector<int> input = seededInts(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // The queue is created and freed within each pass, so growth from empty is measured again
        // every time.
        pqueue* q = pqueue_create(nullptr, nullptr, 0, 0);
        for (int x : input)
            pqueue_push(q, x);
        benchmark::DoNotOptimize(q->values);
        pqueue_free(&q);
    }
}
BENCHMARK(BM_PqueuePush)->RangeMultiplier(10)->Range(10, 1000000);

void BM_StdPriorityQueuePush(benchmark::State& state) {
    const std::vector<int> input = seededInts(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // std::greater puts the smallest value on top. The queue is local to the pass, so its
        // allocation and destruction are timed, as they are for the other queue.
        std::priority_queue<intptr_t, std::vector<intptr_t>, std::greater<>> q;
        for (int x : input)
            q.push(x);
        benchmark::DoNotOptimize(q.top());
    }
}
BENCHMARK(BM_StdPriorityQueuePush)->RangeMultiplier(10)->Range(10, 1000000);

}  // namespace

int main(int argc, char** argv) {
    initInterleaved(argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRowsHeader();
    // Each row holds the printed label, the core's benchmark, the comparator's display name and
    // the comparator's benchmark. The benchmark names must match the functions registered above.
    const char* pairs[][4] = {
        {"sort_ints / std::sort", "BM_SortInts", "std::sort", "BM_StdSortInts"},
        {"sort_elements / std::sort", "BM_SortElements", "std::sort", "BM_StdSortRecords"},
        {"pqueue_push / priority_queue", "BM_PqueuePush", "priority_queue",
         "BM_StdPriorityQueuePush"},
    };
    for (const auto& pair : pairs)
        for (int n = 10; n <= 1000000; n *= 10) {
            // The longest label, "pqueue_push / priority_queue 1000000", takes 36 characters and
            // the longest benchmark name 31, so neither is cut short.
            char label[80], a[64], b[64];
            std::snprintf(label, sizeof label, "%s %d", pair[0], n);
            std::snprintf(a, sizeof a, "%s/%d", pair[1], n);
            std::snprintf(b, sizeof b, "%s/%d", pair[3], n);
            printRow(reporter, label, a, pair[2], b, Goal::none(), Clock::kCpu);
        }
    benchmark::Shutdown();
    return 0;
}
