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
// The appends run in turns of a few microseconds per side, the sides' order
// rotating, and each side's time is the median of its turns' CPU time (a
// loaded machine's slow spells and preemption then fall on all sides alike).
// getmem and calloc are repeated in random interleaved order, medians of CPU
// time. The ratios (base library / standard) are printed at the end with
// their comparator and goal: xar_append at most 1.5x the plain vector at
// every size, getmem+rlsmem at most 1.5x calloc+free.

#include "btk/xar.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace {

long pageFaults() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_minflt + ru.ru_majflt;
}

double threadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

void xarAppends(int n) {
    int* arr = static_cast<int*>(xar_alloc(0, sizeof(int), 1));
    for (int i = 0; i < n; ++i)
        xar_append(&arr, 1, &i);
    benchmark::DoNotOptimize(arr);
    xar_free(&arr);
}

// The goal's comparator.
void vectorAppends(int n) {
    std::vector<int> v;
    for (int i = 0; i < n; ++i)
        v.push_back(i);
    benchmark::DoNotOptimize(v.data());
}

// An array grown by realloc to twice its capacity when full.
void reallocAppends(int n) {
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
}

// The three sides in turns of a few microseconds each, their order rotating,
// so that a loaded machine's slow spells fall on all of them alike. Each
// side's time per run is the median of its turns (this thread's CPU time);
// the iteration time is xar_append's. Page faults are counted per side.
struct Side {
    const char* name;
    void (*run)(int);
};

// Every turn of every repetition, by "side/n": ns per run; and page faults
// and runs.
std::map<std::string, std::vector<double>> gTurns;
std::map<std::string, double> gFaultCount, gRunCount;

double medianOf(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_Append(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Side sides[] = {
        {"xar_append", xarAppends}, {"vector", vectorAppends}, {"realloc", reallocAppends}};
    const int batch = std::max(1, 32768 / n);  // runs per turn
    for (const Side& s : sides)
        s.run(n);  // warm: the heap holds the sizes the runs take
    long rounds = 0;
    for (auto _ : state) {
        double xarTurn = 0;
        for (int k = 0; k < 3; ++k) {
            const Side& s = sides[(k + rounds) % 3];
            const std::string key = std::string(s.name) + "/" + std::to_string(n);
            const long f0 = pageFaults();
            const double t0 = threadCpuNs();
            for (int b = 0; b < batch; ++b)
                s.run(n);
            const double t = (threadCpuNs() - t0) / batch;
            gFaultCount[key] += static_cast<double>(pageFaults() - f0);
            gRunCount[key] += batch;
            gTurns[key].push_back(t);
            if (s.run == xarAppends)
                xarTurn = t;
        }
        ++rounds;
        state.SetIterationTime(xarTurn * 1e-9);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_Append)->Arg(16)->Arg(1024)->Arg(65536)->UseManualTime()->Iterations(301);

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
                times[r.run_name.str()] = r.GetAdjustedCPUTime();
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
    std::string reps = "--benchmark_repetitions=5";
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
    std::map<std::string, double> perRun, faults;
    for (const auto& [key, turns] : gTurns) {
        perRun[key] = medianOf(turns);
        faults[key] = gFaultCount[key] / std::max(1.0, gRunCount[key]);
    }
    for (const char* n : {"16", "1024", "65536"}) {
        const std::string x = std::string("xar_append/") + n;
        for (const char* other : {"vector", "realloc"}) {
            const std::string o = std::string(other) + "/" + n;
            if (!perRun.count(x) || perRun[o] <= 0)
                continue;
            const double ratio = perRun[x] / perRun[o];
            std::printf("ratio %-42s %6.2f  (%.0f / %.0f ns per run; faults/run %.2f vs %.2f)",
                        (std::string("xar_append / ") +
                         (other[0] == 'v' ? "vector push_back, " : "realloc array, ") + n)
                            .c_str(),
                        ratio, perRun[x], perRun[o], faults[x], faults[o]);
            if (other[0] == 'v')
                std::printf("  goal <= 1.5: %s\n", ratio <= 1.5 ? "met" : "NOT met");
            else
                std::printf("  goal: none (shown)\n");
        }
    }
    for (const char* n : {"32", "4096"})
        printRow(reporter, std::string("getmem+rlsmem / calloc+free, ") + n,
                 std::string("BM_GetmemRlsmem/") + n, std::string("BM_CallocFree/") + n, 1.5);
    benchmark::Shutdown();
    return 0;
}
