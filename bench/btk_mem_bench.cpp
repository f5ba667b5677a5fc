// Appending to an expandable array beside a plain std::vector<int>
// push_back and a realloc array (doubling, one int stored per append), and a
// getmem/rlsmem pair beside calloc/free (getmem's blocks start zeroed), on
// one thread and on 8 and 64 threads at once (every thread its own manager,
// and its own seat in the manager table).
//
// All sides take their memory from the C library's heap. So that no side's
// growth is served by fresh pages from the system (each one a page fault,
// which would measure the kernel instead of the code), the program raises
// the allocator's mapping and trimming thresholds at start: large blocks
// come from the heap and freed memory stays there. Each benchmark counts
// its page faults per iteration.
//
// Every row is judged through ratio_reporter.h: each side is a benchmark of
// its own, repeated in random interleaved order in this one process, so the
// sides run in the same allocator state and every iteration of every side
// starts from a fresh array; the ratio is taken repetition by repetition, by
// the threads' CPU time (the one-thread rows before any second thread runs:
// see main). The goals: xar_append at most 1.5x the plain
// std::vector push_back at every size (the realloc array informs only), and
// getmem+rlsmem at most 1.5x calloc+free at every size and thread count.

#include "btk/xar.h"

#include "ratio_reporter.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

long pageFaults() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_minflt + ru.ru_majflt;
}

// Runs one side's iterations and counts their page faults.
template <class Run>
void timed(benchmark::State& state, Run run) {
    const long before = pageFaults();
    for (auto _ : state)
        run();
    state.counters["faults"] = benchmark::Counter(static_cast<double>(pageFaults() - before),
                                                  benchmark::Counter::kAvgIterations);
}

void BM_XarAppend(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    timed(state, [n] {
        int* arr = static_cast<int*>(xar_alloc(0, sizeof(int), 1));
        for (int i = 0; i < n; ++i)
            xar_append(&arr, 1, &i);
        benchmark::DoNotOptimize(arr);
        xar_free(&arr);
    });
    state.SetItemsProcessed(state.iterations() * n);
}

// The goal's comparator.
void BM_VectorAppend(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    timed(state, [n] {
        std::vector<int> v;
        for (int i = 0; i < n; ++i)
            v.push_back(i);
        benchmark::DoNotOptimize(v.data());
    });
    state.SetItemsProcessed(state.iterations() * n);
}

// An array grown by realloc to twice its capacity when full.
void BM_ReallocAppend(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    timed(state, [n] {
        int* arr = nullptr;
        int count = 0, capacity = 0;
        for (int i = 0; i < n; ++i) {
            if (count == capacity) {
                capacity = capacity ? 2 * capacity : 4;
                auto* grown = static_cast<int*>(std::realloc(arr, sizeof(int) * capacity));
                if (!grown)
                    std::abort();
                arr = grown;
            }
            arr[count++] = i;
        }
        benchmark::DoNotOptimize(arr);
        std::free(arr);
    });
    state.SetItemsProcessed(state.iterations() * n);
}

constexpr int kSizes[] = {16, 1024, 65536};
BENCHMARK(BM_XarAppend)->Arg(kSizes[0])->Arg(kSizes[1])->Arg(kSizes[2]);
BENCHMARK(BM_VectorAppend)->Arg(kSizes[0])->Arg(kSizes[1])->Arg(kSizes[2]);
BENCHMARK(BM_ReallocAppend)->Arg(kSizes[0])->Arg(kSizes[1])->Arg(kSizes[2]);

void BM_GetmemRlsmem(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    timed(state, [size] {
        void* p = getmem(size);
        benchmark::DoNotOptimize(p);
        rlsmem(p);
    });
}

void BM_CallocFree(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    timed(state, [size] {
        void* p = std::calloc(1, size);
        benchmark::DoNotOptimize(p);
        std::free(p);
    });
}

// One thread; then 8 and 64 live threads, each on its own manager.
constexpr int kThreadCounts[] = {8, 64};
BENCHMARK(BM_GetmemRlsmem)->Arg(32)->Arg(4096);
BENCHMARK(BM_CallocFree)->Arg(32)->Arg(4096);
BENCHMARK(BM_GetmemRlsmem)->Arg(32)->Threads(kThreadCounts[0])->Threads(kThreadCounts[1]);
BENCHMARK(BM_CallocFree)->Arg(32)->Threads(kThreadCounts[0])->Threads(kThreadCounts[1]);

}  // namespace

int main(int argc, char** argv) {
    // Large blocks from the heap, and freed memory kept there (see above).
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    initInterleaved(argc, argv);
    RatioReporter reporter;
    // The one-thread rows first, while this is a process of one thread: the
    // C library's calloc takes its arena's lock only once a second thread
    // has run (about 13 against 35 ns a pair here), and malloc's per-thread
    // cache, which getmem uses, is the same either way. Then the rows of 8
    // and 64 threads.
    benchmark::RunSpecifiedBenchmarks(&reporter, "^BM_[A-Za-z]+/[0-9]+$");
    benchmark::RunSpecifiedBenchmarks(&reporter, "/threads:");
    printRowsHeader();
    // (Texts joined by append: a literal + std::string here trips g++ 12's
    // -Wrestrict at -O3.)
    auto joined = [](std::string a, const std::string& b) { return a.append(b); };
    for (int n : kSizes) {
        const std::string size = std::to_string(n);
        const std::string arg = joined("/", size);
        printRow(reporter, joined("xar_append / vector push_back, ", size),
                 joined("BM_XarAppend", arg), "vector push_back", joined("BM_VectorAppend", arg),
                 Goal::atMost(1.5), Clock::kCpu);
        printRow(reporter, joined("xar_append / realloc array, ", size),
                 joined("BM_XarAppend", arg), "realloc array", joined("BM_ReallocAppend", arg),
                 Goal::none(), Clock::kCpu);
    }
    for (int n : {32, 4096}) {
        const std::string size = std::to_string(n);
        const std::string arg = joined("/", size);
        printRow(reporter, joined("getmem+rlsmem / calloc+free, ", size),
                 joined("BM_GetmemRlsmem", arg), "calloc+free", joined("BM_CallocFree", arg),
                 Goal::atMost(1.5), Clock::kCpu);
    }
    for (int threads : kThreadCounts) {
        const std::string count = std::to_string(threads);
        const std::string arg = joined("/32/threads:", count);
        printRow(reporter, joined(joined("getmem+rlsmem / calloc+free, 32, ", count), " threads"),
                 joined("BM_GetmemRlsmem", arg), "calloc+free", joined("BM_CallocFree", arg),
                 Goal::atMost(1.5), Clock::kCpu);
    }
    benchmark::Shutdown();
    return 0;
}
