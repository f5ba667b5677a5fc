// Appending to an expandable array beside a plain std::vector<int>
// push_back and a realloc array (doubling, one int stored per append), and a
// getmem/rlsmem pair beside calloc/free (getmem's blocks start zeroed).
//
// All sides take their memory from the C library's heap. So that no side's
// growth is served by fresh pages from the system (each one a page fault,
// which would measure the kernel instead of the code), the program raises
// the allocator's mapping and trimming thresholds at start: large blocks
// come from the heap and freed memory stays there. Each row also prints its
// page faults per iteration beside its time.
//
// Runs are repeated in random interleaved order; the ratios (base library /
// standard, medians of the repetitions) are printed at the end with their
// comparator and goal: xar_append at most 1.5x the plain vector at every
// size, getmem+rlsmem at most 1.5x calloc+free.

#include "btk/xar.h"


#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

long pageFaults() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_minflt + ru.ru_majflt;
}

// Runs body once per iteration and records the page faults per iteration.
template <typename Body>
void timedAppends(benchmark::State& state, Body body) {
    const int n = static_cast<int>(state.range(0));
    body(n);  // warm: the heap holds the sizes the loop takes
    const long before = pageFaults();
    for (auto _ : state)
        body(n);
    state.counters["faults/iter"] =
        static_cast<double>(pageFaults() - before) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_XarAppend(benchmark::State& state) {
    timedAppends(state, [](int n) {
        int* arr = static_cast<int*>(xar_alloc(0, sizeof(int), 1));
        for (int i = 0; i < n; ++i)
            xar_append(&arr, 1, &i);
        benchmark::DoNotOptimize(arr);
        xar_free(&arr);
    });
}

// The goal's comparator.
void BM_VectorPushBack(benchmark::State& state) {
    timedAppends(state, [](int n) {
        std::vector<int> v;
        for (int i = 0; i < n; ++i)
            v.push_back(i);
        benchmark::DoNotOptimize(v.data());
    });
}

// An array grown by realloc to twice its capacity when full.
void BM_ReallocAppend(benchmark::State& state) {
    timedAppends(state, [](int n) {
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
}

BENCHMARK(BM_XarAppend)->Arg(16)->Arg(1024)->Arg(65536);
BENCHMARK(BM_VectorPushBack)->Arg(16)->Arg(1024)->Arg(65536);
BENCHMARK(BM_ReallocAppend)->Arg(16)->Arg(1024)->Arg(65536);

void BM_GetmemRlsmem(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        void* p = getmem(size);
        benchmark::DoNotOptimize(p);
        rlsmem(p);
    }
}
BENCHMARK(BM_GetmemRlsmem)->Arg(32)->Arg(4096);

void BM_CallocFree(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        void* p = std::calloc(1, size);
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
}
BENCHMARK(BM_CallocFree)->Arg(32)->Arg(4096);

// Keeps the median of each benchmark's repetitions, and its faults.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.error_occurred)
                continue;
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if (median || (r.run_type == Run::RT_Iteration && !times.count(r.run_name.str()))) {
                times[r.run_name.str()] = r.GetAdjustedRealTime();
                auto f = r.counters.find("faults/iter");
                faults[r.run_name.str()] = f == r.counters.end() ? 0 : f->second.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times, faults;
};

void printRow(const MedianReporter& r, const std::string& label, const std::string& ours,
              const std::string& theirs, double goal) {
    auto a = r.times.find(ours);
    auto b = r.times.find(theirs);
    if (a == r.times.end() || b == r.times.end() || b->second <= 0)
        return;
    const double ratio = a->second / b->second;
    std::printf("ratio %-42s %6.2f  faults/iter %.2f vs %.2f  (%s / %s)", label.c_str(), ratio,
                r.faults.at(ours), r.faults.at(theirs), ours.c_str(), theirs.c_str());
    if (goal > 0)
        std::printf("  goal <= %.1f: %s\n", goal, ratio <= goal ? "met" : "NOT met");
    else
        std::printf("  goal: none (shown)\n");
}

}  // namespace

int main(int argc, char** argv) {
    // Large blocks from the heap, and freed memory kept there (see above).
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    // Repeated, interleaved, medians only; flags given here come later and win.
    std::vector<char*> args{argv[0]};
    std::string reps = "--benchmark_repetitions=7";
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::string aggregates = "--benchmark_report_aggregates_only=true";
    args.push_back(reps.data());
    args.push_back(interleave.data());
    args.push_back(aggregates.data());
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    for (const char* n : {"16", "1024", "65536"}) {
        const std::string x = std::string("BM_XarAppend/") + n;
        printRow(reporter, std::string("xar_append / vector push_back, ") + n, x,
                 std::string("BM_VectorPushBack/") + n, 1.5);
        printRow(reporter, std::string("xar_append / realloc array, ") + n, x,
                 std::string("BM_ReallocAppend/") + n, 0);
    }
    for (const char* n : {"32", "4096"})
        printRow(reporter, std::string("getmem+rlsmem / calloc+free, ") + n,
                 std::string("BM_GetmemRlsmem/") + n, std::string("BM_CallocFree/") + n, 1.5);
    benchmark::Shutdown();
    return 0;
}
